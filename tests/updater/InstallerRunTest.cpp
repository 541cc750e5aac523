// Whole installer runs into a temporary applications folder: the update from 1.0 to 1.1
// installs, relaunches and cleans up; every failure leaves the old bundle runnable at its place
// and says why in the status file.

#include "../services/update/UpdateFixtures.hpp"

#include "services/update/CodeSignature.hpp"
#include "services/update/UpdateService.hpp"
#include "testing/KillMoments.hpp"
#include "testing/WaitUntil.hpp"
#include "updater/InstallPlan.hpp"
#include "updater/Installer.hpp"
#include "updater/InstallerChecks.hpp"
#include "updater/InstallerError.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

// POSIX leaves this declaration to the program. Passing it to posix_spawn hands variables set with
// setenv to the children, among them the launch log's path.
extern char **environ;

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Starts a program without waiting and returns its id, or -1 if it could not be started. The first
// argument must be a path, since posix_spawn does not search PATH. With an empty stderrPath the
// child shares this process's standard error.
pid_t spawn(const std::vector<std::string> &arguments, const std::string &stderrPath = {})
{
    // The argv pointers need writable characters and point into this copy, which must not change
    // size until the spawn is done.
    std::vector<std::string> storage = arguments;
    std::vector<char *> argv;
    for (std::string &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits for the child, reaps it and folds both kinds of ending into one number as a shell does: an
// exit code stays as it is, and death by signal gives 128 plus the signal, so SIGKILL (9) gives
// 137.
int exitStatus(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The children of this process, zombies included.
std::set<pid_t> childProcesses()
{
    std::set<pid_t> children;
    DIR *tasks = opendir("/proc/self/task");
    // Linux lists children per thread, so the lists of all threads are joined. The entries "." and
    // ".." have no children file and add nothing. If the folder cannot be opened, the set stays
    // empty.
    while (dirent *task = tasks ? readdir(tasks) : nullptr) {
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        pid_t pid = 0;
        while (list >> pid)
            children.insert(pid);
    }
    if (tasks)
        closedir(tasks);
    return children;
}

// A process id that no process has.
pid_t goneProcess()
{
    // The child must be reaped, not just finished, because a zombie still holds its id. An
    // installer given this id has no parent to wait for.
    const pid_t pid = spawn({"/bin/true"});
    exitStatus(pid);
    return pid;
}

// The unprivileged user the permission tests run as, when this process may switch to it.
std::optional<std::pair<uid_t, gid_t>> unprivilegedUser()
{
    // Switching user and group ids takes root, and setpriv does the switching. Without either of
    // them the result is empty and the tests that need it are skipped.
    if (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        return std::nullopt;
    const passwd *user = getpwnam("nobody");
    if (!user)
        return std::nullopt;
    return std::make_pair(user->pw_uid, user->pw_gid);
}

// Sets up what an update finds on a machine: version 1.0 installed under apps_, and a cache folder
// with the 1.1 image, the plan and a copy of the installer. The members share these paths and one
// signing key. A new image makes the digest in the plan stale, so makeImage has to be followed by
// writePlan unless the mismatch is wanted.
class InstallerRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Under /tmp and open to all, so that a run as another user reaches it.
        char pattern[] = "/tmp/orvalis-installer-XXXXXX";
        // mkdtemp replaces the X characters in the array itself, which then holds the real folder
        // name.
        ASSERT_TRUE(mkdtemp(pattern));
        root_ = pattern;
        ::chmod(pattern, 0755);
        apps_ = root_ + "/Applications";
        cache_ = root_ + "/cache/1.1-110";
        statusPath_ = root_ + "/data/com.dorvek.Orvalis/Updates/last-install.json";
        launches_ = root_ + "/launches";
        QDir().mkpath(apps_);
        QDir().mkpath(cache_);
        // The bundles' programs append to this path when launched. They inherit the variable
        // through the installer, so it must be set before a run starts.
        setenv("ORVALIS_TEST_LAUNCHES", QFile::encodeName(launches_).constData(), 1);
        key_ = generateSigningKey();

        // The old bundle carries the real installer binary as its helper, so the copy taken from
        // it below is the program that the spawning tests run.
        const QByteArray installer = readAll(ORVALIS_UPDATER_PATH);
        ASSERT_FALSE(installer.isEmpty());
        target_ = makeApp(apps_, "1.0", "100", key_, installer);
        // The application copies its installer out of its bundle before it quits.
        ASSERT_TRUE(QFile::copy(target_ + "/Contents/Helpers/OrvalisUpdater", cache_ + "/OrvalisUpdater"));
        ::chmod(QFile::encodeName(cache_ + "/OrvalisUpdater").constData(), 0755);
        // Image first, plan second: the plan records the digest of the image that exists at that
        // moment.
        makeImage(key_);
        writePlan();
    }

    void TearDown() override
    {
        unsetenv("ORVALIS_TEST_LAUNCHES");
        for (const pid_t child : childProcesses())
            if (child != parent_) {
                ::kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
        stopParent();
        updater::removeTree(str(root_));
    }

    // A bundle whose program records its version in the launch log.
    QString makeApp(const QString &folder, const QString &version, const QString &build, const QByteArray &key,
                    const std::optional<QByteArray> &helper = QByteArray("#!/bin/sh\n"))
    {
        const QString bundle =
            makeBundle(folder, BundleContents{.version = version, .build = build, .helperScript = helper});
        // Each launch appends one line with the version, so the log tells which bundle was
        // started. The program is replaced before signing, because the seal has to cover the final
        // contents.
        writeAll(bundle + "/Contents/MacOS/orvalis",
                 "#!/bin/sh\necho " + version.toUtf8() + " >> \"$ORVALIS_TEST_LAUNCHES\"\n");
        ::chmod(QFile::encodeName(bundle + "/Contents/MacOS/orvalis").constData(), programMode_);
        signBundle(bundle, "com.dorvek.Orvalis", key);
        return bundle;
    }

    // Builds a signed bundle with build 110 in a folder of its own, packs it to dmgPath() and
    // removes the folder. The counter gives each call a new folder name.
    void makeImage(const QByteArray &key, const QString &version = "1.1")
    {
        const QString source = root_ + "/build-" + QString::number(++images_);
        const QString bundle = makeApp(source, version, "110", key);
        archiveFolder(bundle, dmgPath());
        QDir(source).removeRecursively();
    }

    QString dmgPath() const { return cache_ + "/Orvalis-1.1-110.dmg"; }
    QString planPath() const { return cache_ + "/install-plan.json"; }

    // Writes a plan that fits the present image and installation. The change runs last, on the
    // complete plan, so a test can spoil one field and keep the others valid.
    void writePlan(const std::function<void(UpdateInstallPlan &)> &change = {})
    {
        UpdateInstallPlan plan{dmgPath(),
                               target_,
                               "com.dorvek.Orvalis",
                               teamIdentifierForKey(key_),
                               "1.1",
                               "110",
                               UpdateService::sha256(dmgPath()),
                               statusPath_};
        if (change)
            change(plan);
        writeAll(planPath(), encodeInstallPlan(plan));
    }

    void startParent()
    {
        // Sleeps far longer than a test takes, so it ends only when a test stops it.
        parent_ = spawn({"/bin/sleep", "600"});
        ASSERT_GT(parent_, 1);
    }
    void stopParent()
    {
        // The check for 0 matters, since kill with id 0 would signal this whole process group.
        // Resetting parent_ lets a test and TearDown both call this.
        if (parent_ > 0) {
            ::kill(parent_, SIGKILL);
            // Reaps the process as well. This also works when a test has already killed it and
            // left it as a zombie.
            waitpid(parent_, nullptr, 0);
            parent_ = 0;
        }
    }

    std::vector<std::string> arguments(pid_t pid) const
    {
        // Element 0 is the cached copy of the installer. spawn executes that path, while runHere
        // passes the same list straight to runInstaller.
        return {str(cache_ + "/OrvalisUpdater"), "--plan", str(planPath()), "--parent-pid", std::to_string(pid)};
    }

    // Runs the installer in this process; returns the exit status and the standard-error text.
    std::pair<int, std::string> runHere(pid_t pid, const updater::InstallerOptions &options = {})
    {
        testing::internal::CaptureStderr();
        // Running in this process lets a test set the options. It also makes a relaunched program
        // a child of the test, which childProcesses can see.
        const int status = updater::runInstaller(arguments(pid), options);
        return {status, testing::internal::GetCapturedStderr()};
    }

    std::string status() const { return str(QString::fromUtf8(readAll(statusPath_))); }
    // The status file's expected text for a failure. The version is the one the plan asked for,
    // which is why a case that changes expectedVersion passes its own.
    std::string failureStatus(const std::string &reason, const std::string &version = "1.1") const
    {
        return updater::encodeInstallStatus({false, "Update von Orvalis AI fehlgeschlagen: " + reason, version});
    }
    std::string installedVersion() const { return updater::applicationMetadata(str(target_)).shortVersion; }
    bool launchedVersion(const QByteArray &version)
    {
        // The launched program writes its line on its own time, after the installer may have
        // returned, so the log is polled.
        return waitUntil([&] { return readAll(launches_).contains(version); });
    }
    // Staging copies and backups get names with a leading dot beside the target, so an empty list
    // means that the run cleaned up.
    QStringList hiddenBesideTarget() const
    {
        return QDir(apps_)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
            .filter(QRegularExpression("^\\."));
    }
    QStringList cacheEntries() const
    {
        return QDir(cache_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QString root_, apps_, cache_, statusPath_, launches_, target_;
    QByteArray key_;
    pid_t parent_ = 0;
    int images_ = 0;
    // Applied to the program of the next bundle that makeApp builds. Without the execute bits the
    // bundle is still valid and signed, but cannot be launched.
    mode_t programMode_ = 0755;
};

TEST_F(InstallerRunTest, InstallsAfterTheParentQuitsAndRelaunches)
{
    startParent();
    const std::string errors = str(root_ + "/stderr");
    const pid_t installer = spawn(arguments(parent_), errors);
    ASSERT_GT(installer, 0);
    // While the parent lives, nothing is touched.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // With WNOHANG a result of 0 means that the child is still running, so the installer is
    // waiting for the parent.
    EXPECT_EQ(waitpid(installer, nullptr, WNOHANG), 0);
    EXPECT_EQ(installedVersion(), "1.0");
    // Killed but not reaped: a zombie counts as gone.
    ::kill(parent_, SIGKILL);
    // The parent is reaped only after this wait. If a zombie counted as running, the installer
    // would go on waiting here instead of installing.
    EXPECT_EQ(exitStatus(installer), 0);
    stopParent();

    EXPECT_EQ(readAll(QString::fromStdString(errors)), "");
    EXPECT_EQ(
        status(),
        R"({"succeeded":true,"message":"Orvalis AI wurde erfolgreich auf Version 1.1 (Build 110) aktualisiert.","version":"1.1"})");
    EXPECT_EQ(installedVersion(), "1.1");
    EXPECT_EQ(updater::signatureInfo(str(target_)).teamIdentifier, str(teamIdentifierForKey(key_)));
    EXPECT_TRUE(launchedVersion("1.1"));
    // The bundle the installer came from is gone, backup included, and the run still ended well.
    EXPECT_EQ(hiddenBesideTarget(), QStringList{});
    EXPECT_EQ(QDir(apps_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Orvalis AI.app"});
    // A successful run removes the image, the plan and the extraction folder, and leaves the
    // installer's own copy.
    EXPECT_EQ(cacheEntries(), QStringList{"OrvalisUpdater"});
}

TEST_F(InstallerRunTest, EveryFailureLeavesTheOldBundleInPlace)
{
    // A second key gives a bundle that is correctly signed but by another identity.
    const QByteArray otherKey = generateSigningKey();
    const QString halfCopy = root_ + "/half-copy";
    // Stands in for the copy program, which gets the source as its fifth argument and the
    // destination as its sixth. It leaves a partial copy holding only Info.plist and then fails,
    // so the run has to remove an incomplete staging bundle and report the text from standard
    // error.
    writeAll(halfCopy, "#!/bin/sh\nmkdir -p \"$6/Contents\" && cp \"$5/Contents/Info.plist\" \"$6/Contents/\"\n"
                       "echo 'cp: error writing: No space left on device' >&2\nexit 1\n");
    ::chmod(QFile::encodeName(halfCopy).constData(), 0755);
    // setUp runs after a good image and plan are in place and changes one thing, on disk or in the
    // options. The reason must appear word for word on standard error and in the status file.
    struct Case {
        const char *name;
        std::function<void(updater::InstallerOptions &)> setUp;
        std::string reason;
    };
    const Case cases[] = {
        {"wrong digest",
         [&](auto &) { writePlan([](UpdateInstallPlan &plan) { plan.expectedSHA256 = QString(64, '0'); }); },
         "The downloaded DMG no longer matches its verified SHA-256 checksum."},
        {"wrong team",
         [&](auto &) {
             // The plan is written again so that the digest fits the new image. Otherwise the run
             // would stop at the checksum and never reach the identity check.
             makeImage(otherKey);
             writePlan();
         },
         "The update application is invalid: Developer ID identity does not match the installed app."},
        {"other version", [&](auto &) { writePlan([](UpdateInstallPlan &plan) { plan.expectedVersion = "1.1.0"; }); },
         "The update application is invalid: Version does not match the feed (expected 1.1.0, found 1.1)."},
        {"damaged image",
         [&](auto &) {
             // Again with a matching digest, so that the error comes from opening the archive.
             writeAll(dmgPath(), "not an archive");
             writePlan();
         },
         "The update DMG is invalid: Unrecognized archive format"},
        {"copy fails half-way", [&](auto &options) { options.copyProgram = str(halfCopy); },
         "The application could not be replaced: cp: error writing: No space left on device"},
        {"check after the swap fails",
         [&](auto &options) {
             // Changes a sealed file once the new bundle stands at the target. This failure comes
             // after the swap, so the old bundle has to be moved back.
             options.afterSwap = [](const std::string &target) {
                 writeAll(QString::fromStdString(target) + "/Contents/lib/libexample.so.1", "changed");
             };
         },
         "The update application is invalid: Code signature validation failed: file modified: "
         "Contents/lib/libexample.so.1"},
        {"target not a bundle",
         [&](auto &) { writePlan([&](UpdateInstallPlan &plan) { plan.targetAppPath = apps_ + "/Orvalis AI"; }); },
         "The updater received invalid arguments."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeImage(key_);
        writePlan();
        // Clears the launch log, so that a "1.0" found below was written in this case.
        QFile::remove(launches_);
        updater::InstallerOptions options;
        c.setUp(options);
        const auto [exit, errors] = runHere(goneProcess(), options);
        EXPECT_EQ(exit, 1);
        EXPECT_EQ(errors, "OrvalisUpdater: " + c.reason + "\n");
        EXPECT_EQ(status(), failureStatus(c.reason, std::string(c.name) == "other version" ? "1.1.0" : "1.1"));
        EXPECT_EQ(installedVersion(), "1.0");
        EXPECT_EQ(updater::signatureInfo(str(target_)).teamIdentifier, str(teamIdentifierForKey(key_)));
        EXPECT_EQ(hiddenBesideTarget(), QStringList{});
        // Unlike a success, a failure keeps the plan and the image in the cache. Only the
        // extraction folder goes.
        EXPECT_TRUE(cacheEntries().contains("install-plan.json"));
        EXPECT_TRUE(cacheEntries().contains("Orvalis-1.1-110.dmg"));
        EXPECT_EQ(cacheEntries().filter(".mount"), QStringList{});
        // That case's plan names a path without ".app" at which no bundle stands, so no relaunch
        // is expected of it.
        if (std::string(c.name) != "target not a bundle") {
            EXPECT_TRUE(launchedVersion("1.0"));
        }
    }
}

TEST_F(InstallerRunTest, ARelaunchThatFailsRollsBack)
{
    // The mode is lowered only while the image is built. The installed 1.0 bundle was made earlier
    // with 0755 and can still be launched after the rollback.
    programMode_ = 0644;  // the new bundle's program cannot be started
    makeImage(key_);
    writePlan();
    programMode_ = 0755;
    const auto [exit, errors] = runHere(goneProcess());
    EXPECT_EQ(exit, 1);
    // The path in the message is the target, not the staging name, which shows that the launch was
    // tried after the swap.
    const std::string reason =
        "The application could not be replaced: " + str(target_) + "/Contents/MacOS/orvalis: Permission denied";
    EXPECT_EQ(errors, "OrvalisUpdater: " + reason + "\n");
    EXPECT_EQ(status(), failureStatus(reason));
    EXPECT_EQ(installedVersion(), "1.0");
    EXPECT_EQ(hiddenBesideTarget(), QStringList{});
    EXPECT_TRUE(launchedVersion("1.0"));
}

TEST_F(InstallerRunTest, SwapsWithTwoRenamesWhereNoExchangeExists)
{
    updater::InstallerOptions options;
    // Makes the installer behave as if the file system could not exchange two names in one step:
    // it moves the old bundle to the backup name, then the new one to the target.
    options.exchangeUnsupported = true;
    const auto [exit, errors] = runHere(goneProcess(), options);
    EXPECT_EQ(exit, 0) << errors;
    EXPECT_EQ(installedVersion(), "1.1");
    EXPECT_EQ(hiddenBesideTarget(), QStringList{});
    EXPECT_TRUE(launchedVersion("1.1"));

    // Two renames: when the second fails, the first is undone.
    const std::string folder = str(root_ + "/swap");
    auto exists = [&](const char *name) { return QFileInfo::exists(QString::fromStdString(folder + name)); };
    QDir().mkpath(QString::fromStdString(folder + "/target.app/old"));
    // The staging bundle is missing. Moving target.app to backup.app works, the second rename
    // finds nothing to move, and the old bundle has to return to its name before the error is
    // thrown.
    EXPECT_THROW(updater::swapIntoPlace(folder + "/missing.app", folder + "/target.app", folder + "/backup.app", true),
                 updater::PlatformError);
    EXPECT_TRUE(exists("/target.app/old"));
    EXPECT_FALSE(exists("/backup.app"));
    // An exchange whose backup name is taken keeps the previous bundle hidden at the staging name.
    QDir().mkpath(QString::fromStdString(folder + "/staging.app/new"));
    // The entry inside matters: a rename may replace an empty folder, but not one that has
    // contents.
    QDir().mkpath(QString::fromStdString(folder + "/backup.app/taken"));
    // The result names the place where the previous bundle ended up. The exchange itself succeeded
    // and only the later move to the backup name failed, so that place is the staging name.
    EXPECT_EQ(updater::swapIntoPlace(folder + "/staging.app", folder + "/target.app", folder + "/backup.app"),
              folder + "/staging.app");
    EXPECT_TRUE(exists("/target.app/new"));
    EXPECT_TRUE(exists("/staging.app/old"));
}

TEST_F(InstallerRunTest, AParentThatStaysIsNotJoinedByASecondInstance)
{
    startParent();
    // Taken after startParent, so the sleeping parent belongs to both sets and only a newly
    // started program would make them differ.
    const std::set<pid_t> before = childProcesses();
    updater::InstallerOptions options;
    // Short times keep the test quick: the wait gives up after 300 ms and looks every 20 ms.
    options.waitTimeout = std::chrono::milliseconds(300);
    options.pollInterval = std::chrono::milliseconds(20);
    const auto [exit, errors] = runHere(parent_, options);
    EXPECT_EQ(exit, 1);
    EXPECT_EQ(errors, "OrvalisUpdater: Orvalis AI did not terminate in time.\n");
    EXPECT_EQ(status(), failureStatus("Orvalis AI did not terminate in time."));
    EXPECT_EQ(installedVersion(), "1.0");
    // No program was started: a relaunch would be a child of this process.
    EXPECT_EQ(childProcesses(), before);
}

TEST_F(InstallerRunTest, UnusableCommandLineOrPlanWritesNoStatus)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
    };
    // Valid JSON without a status path. The installer thus has nowhere to write a status, and
    // standard error is the only place for the reason.
    writeAll(root_ + "/no-status.json", R"({"dmgPath":"\/x"})");
    const Case cases[] = {
        {{"u", "--parent-pid", "99", "--plan"}, "The updater received invalid arguments."},
        {{"u", "--plan", str(planPath()), "--parent-pid", "1"}, "The updater received invalid arguments."},
        {{"u", "--plan", str(root_ + "/missing.json"), "--parent-pid", "99"},
         "The install plan " + str(root_) + "/missing.json could not be read: No such file or directory."},
        {{"u", "--plan", str(root_ + "/no-status.json"), "--parent-pid", "99"},
         "The install plan has no value for the key \"targetAppPath\"."},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(updater::runInstaller(c.arguments), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "OrvalisUpdater: " + c.reason + "\n");
        // SetUp creates no status file, so its presence would mean that one of these runs wrote
        // it.
        EXPECT_FALSE(QFile::exists(statusPath_));
        EXPECT_EQ(installedVersion(), "1.0");
    }
}

// Killed at each step, with and without the exchange: the next run finds a valid bundle at the
// target or puts the previous one back, removes every leftover and installs.
TEST_F(InstallerRunTest, AKillAtAnyStepIsFinishedByTheNextRun)
{
    // These names must match what runInstaller reports through options.step. For an unknown name
    // the child would run to its end, and the check for SIGKILL below would fail.
    const char *steps[] = {"extracted", "staged", "swapped", "status written", "launched"};
    for (const bool twoRenames : {false, true}) {
        for (const char *step : steps) {
            SCOPED_TRACE(std::string(step) + (twoRenames ? ", two renames" : ""));
            makeImage(key_);
            writePlan();
            // The run happens in a forked child, so that the step callback can kill it at an exact
            // point without ending the test program.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                updater::InstallerOptions options;
                options.exchangeUnsupported = twoRenames;
                options.step = [step](const char *reached) {
                    if (std::string(reached) == step)
                        ::raise(SIGKILL);
                };
                // Leaves without the exit handlers and test framework state inherited from the
                // parent process.
                _exit(updater::runInstaller(arguments(goneProcess()), options));
            }
            ASSERT_EQ(exitStatus(child), 128 + SIGKILL);
            // A valid sealed bundle stands at the target after every kill.
            EXPECT_NO_THROW(updater::signatureInfo(str(target_)));
            // No step lies between the two renames, so that state is made by hand: the target is
            // moved to a backup name after the kill. The next run must find it there and put it
            // back.
            if (std::string(step) == "staged") {
                // Two renames, killed between them: only the backup holds the previous bundle.
                ASSERT_EQ(::rename(QFile::encodeName(target_).constData(),
                                   QFile::encodeName(apps_ + "/.orvalis-backup-KILLED.app").constData()),
                          0);
            }
            // A kill at a late step may come after the image was removed, and the next run needs
            // both image and plan.
            if (!QFile::exists(dmgPath())) {
                makeImage(key_);
                writePlan();
            }
            updater::InstallerOptions again;
            again.exchangeUnsupported = twoRenames;
            const auto [exit, errors] = runHere(goneProcess(), again);
            EXPECT_EQ(exit, 0) << errors;
            EXPECT_EQ(installedVersion(), "1.1");
            EXPECT_NO_THROW(updater::signatureInfo(str(target_)));
            EXPECT_EQ(hiddenBesideTarget(), QStringList{});
            EXPECT_EQ(cacheEntries().filter(".mount"), QStringList{});
            // Back to the old version for the next kill.
            updater::removeTree(str(target_));
            // The same key and installer as in SetUp, so that each round starts from an equal 1.0
            // bundle.
            target_ = makeApp(apps_, "1.0", "100", key_, readAll(ORVALIS_UPDATER_PATH));
        }
    }
}

// The installer program killed at random moments, half of them swapping with two renames; after
// each kill a valid sealed bundle stands at the target (or, between the two renames, the backup
// holds it), and the next run leaves no staging copy, backup or extraction folder.
// ORVALIS_INSTALLER_KILL_ROUNDS sets the number of kills (4 unless set) and
// ORVALIS_INSTALLER_KILL_SEED the seed of their moments (printed when random).
TEST_F(InstallerRunTest, RandomKillsLeaveNoLeftoversAndASealedBundle)
{
    const int rounds = qEnvironmentVariableIsSet("ORVALIS_INSTALLER_KILL_ROUNDS")
                           ? qEnvironmentVariableIntValue("ORVALIS_INSTALLER_KILL_ROUNDS")
                           : 4;
    // Setting the printed seed again repeats the same sequence of random choices, though the
    // timing of the runs still varies.
    const unsigned seed = qEnvironmentVariableIsSet("ORVALIS_INSTALLER_KILL_SEED")
                              ? qEnvironmentVariable("ORVALIS_INSTALLER_KILL_SEED").toUInt()
                              : std::random_device()();
    std::cout << "installer kill seed " << seed << ", " << rounds << " kills" << std::endl;
    const std::string errors = str(root_ + "/stderr");
    // Starts one installer run and returns its id without waiting. It rebuilds the image and plan
    // when a finished run has removed them.
    auto start = [&](bool twoRenames) {
        if (!QFile::exists(dmgPath())) {
            makeImage(key_);
            writePlan();
        }
        // The variable is set only around the spawn. The child keeps its copy of the environment,
        // and later runs do not inherit it.
        if (twoRenames)
            setenv("ORVALIS_UPDATER_NO_EXCHANGE_FOR_TESTING", "1", 1);
        const pid_t pid = spawn(arguments(goneProcess()), errors);
        unsetenv("ORVALIS_UPDATER_NO_EXCHANGE_FOR_TESTING");
        return pid;
    };
    // An uninterrupted run gives the span the kills are spread over.
    const auto began = std::chrono::steady_clock::now();
    // This run also installs 1.1, so the rounds below replace one 1.1 bundle with another.
    ASSERT_EQ(exitStatus(start(false)), 0) << str(QString::fromUtf8(readAll(QString::fromStdString(errors))));
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);

    test::KillMoments moments(span.count(), seed);
    int kills = 0, withLeftovers = 0, withoutTarget = 0;
    // Runs that finish before their kill do not count, so the loop may go beyond the wanted
    // number, but no further than three times: 4 kills allow at most 12 installs. Odd installs use
    // two renames.
    for (int install = 0; kills < rounds && install < 3 * rounds; ++install) {
        const bool twoRenames = install % 2 == 1;
        SCOPED_TRACE("install " + std::to_string(install) + (twoRenames ? ", two renames" : ""));
        const pid_t installer = start(twoRenames);
        ASSERT_GT(installer, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moments.next()));
        ::kill(installer, SIGKILL);
        // An exit status other than 137 means that the installer ended first. KillMoments is told
        // so, and the round is repeated with another moment.
        if (exitStatus(installer) != 128 + SIGKILL) {
            moments.endedBeforeTheKill();
            continue;
        }
        ++kills;
        const QStringList backups = hiddenBesideTarget().filter(QRegularExpression("^\\.orvalis-backup-"));
        withLeftovers += !hiddenBesideTarget().isEmpty() || !cacheEntries().filter(".mount").isEmpty();
        withoutTarget += !QFileInfo::exists(target_);
        if (QFileInfo::exists(target_)) {
            EXPECT_NO_THROW(updater::signatureInfo(str(target_)));
        } else {
            // Only the two-rename swap has a moment without a target. The exchange never leaves
            // the name empty.
            EXPECT_TRUE(twoRenames);
            // Must hold before backups[0] is read. Two backups would also leave it unclear which
            // one holds the previous bundle.
            ASSERT_EQ(backups.size(), 1);
            EXPECT_NO_THROW(updater::signatureInfo(str(apps_ + "/" + backups[0])));
        }
        // The next run (with a fresh image where the killed one had removed it).
        EXPECT_EQ(exitStatus(start(false)), 0) << str(QString::fromUtf8(readAll(QString::fromStdString(errors))));
        EXPECT_EQ(hiddenBesideTarget(), QStringList{});
        EXPECT_EQ(cacheEntries().filter(".mount"), QStringList{});
        const updater::SignatureInfo seal = updater::signatureInfo(str(target_));
        EXPECT_EQ(seal.teamIdentifier, str(teamIdentifierForKey(key_)));
        EXPECT_EQ(installedVersion(), "1.1");
    }
    std::cout << kills << " kills, " << withLeftovers << " left something behind, " << withoutTarget
              << " left no bundle at the target" << std::endl;
    // Fails when too many runs ended early and the limit on installs was reached first.
    EXPECT_EQ(kills, rounds);
}

// Runs the installer binary as the unprivileged user; skips when this process cannot.
class UnprivilegedRunTest : public InstallerRunTest {
protected:
    void SetUp() override
    {
        user_ = unprivilegedUser();
        // The skip returns before the base class has built its folders, and the test body does not
        // run.
        if (!user_)
            GTEST_SKIP() << "needs root, setpriv and the user nobody to refuse a permission";
        // The base class builds everything as root, so ownership is handed over afterwards, once
        // the files exist.
        InstallerRunTest::SetUp();
        // Cache, status and launch log belong to the user. The applications folder is open to
        // all but sticky, so the user may add the staged copy but not move the root's bundle.
        for (const QString &path : {root_ + "/cache", cache_, root_ + "/data"})
            QDir().mkpath(path);
        std::error_code error;
        // The iterator yields what lies inside the two folders but not the folders themselves,
        // which the loop further down covers.
        for (const char *folder : {"/cache", "/data"})
            for (auto it = std::filesystem::recursive_directory_iterator(str(root_) + folder, error);
                 it != std::filesystem::recursive_directory_iterator(); ++it)
                ::lchown(it->path().c_str(), user_->first, user_->second);
        ::chmod(QFile::encodeName(apps_).constData(), 01777);
        for (const QString &path : {root_ + "/cache", root_ + "/data"})
            ::chown(QFile::encodeName(path).constData(), user_->first, user_->second);
        // Created in advance, because the user may not add files to root_, which belongs to root
        // with mode 0755.
        writeAll(launches_, {});
        ::chown(QFile::encodeName(launches_).constData(), user_->first, user_->second);
    }

    // setpriv replaces itself with the installer, so the returned id is the installer's own and
    // can be waited for. Clearing the groups drops the group rights inherited from root. Standard
    // error is opened by spawn before the switch, while the child is still root.
    pid_t spawnAsUser(pid_t parent)
    {
        std::vector<std::string> command{"/usr/bin/setpriv", "--reuid=" + std::to_string(user_->first),
                                         "--regid=" + std::to_string(user_->second), "--clear-groups"};
        for (const std::string &argument : arguments(parent))
            command.push_back(argument);
        return spawn(command, str(root_ + "/data/stderr"));
    }

    std::optional<std::pair<uid_t, gid_t>> user_;
};

TEST_F(UnprivilegedRunTest, AnotherUsersProcessCountsAsRunning)
{
    startParent();  // runs as root: the probe answers EPERM
    const pid_t installer = spawnAsUser(parent_);
    ASSERT_GT(installer, 0);
    // Long enough for an installer that mistook the refused probe for a gone parent to have moved
    // on.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(waitpid(installer, nullptr, WNOHANG), 0);
    EXPECT_EQ(installedVersion(), "1.0");
    // Kills and reaps the parent, so its id is gone and the probe no longer answers EPERM.
    stopParent();
    // Then it goes on, and fails at the bundle it may not move.
    EXPECT_EQ(exitStatus(installer), 1);
    const std::string reason =
        "The application could not be replaced: The new application could not be swapped into place: Operation "
        "not permitted. If Orvalis AI is owned by another user, install the DMG manually or correct the application "
        "permissions.";
    EXPECT_EQ(str(QString::fromUtf8(readAll(root_ + "/data/stderr"))), "OrvalisUpdater: " + reason + "\n");
    EXPECT_EQ(status(), failureStatus(reason));
    EXPECT_EQ(installedVersion(), "1.0");
    // The user owns the staged copy and may delete it despite the sticky folder, so even this
    // failure leaves nothing hidden behind.
    EXPECT_EQ(hiddenBesideTarget(), QStringList{});
}

}  // namespace
