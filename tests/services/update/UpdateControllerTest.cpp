// The update controller's states with a fake window host.

#include "UpdateFixtures.hpp"

#include "services/update/ApplicationBundle.hpp"
#include "services/update/CodeSignature.hpp"
#include "services/update/UpdateController.hpp"
#include "testing/RunTask.hpp"
#include "testing/WaitUntil.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <mutex>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Runs the update controller against a recording window host, a loopback HTTPS server and a signed
// bundle that plays the installed application. The server offers version 1.1, and tests follow it
// from the check through download and scheduling to the quit, polling with waitUntil because
// results arrive later. FakeHost counts what the controller asks for and, while linked to it,
// answers a quit request at once by launching the scheduled installer. The helper in the bundle is
// a shell script that only writes down its arguments, so a start can be observed without
// installing anything. Feed and image are shared with the server's threads and guarded by mutex_.
struct FakeHost : UpdateWindowHost {
    void showWindow() override
    {
        ++shows;
        open = true;
    }
    void closeWindow() override
    {
        ++closes;
        open = false;
    }
    bool hasAttachedSheet() const override { return sheet; }
    void requestTerminate() override
    {
        ++terminations;
        // Without a controller the request is only counted, which lets a test change something
        // between the quit request and the launch of the installer.
        if (controller)
            lastReply = controller->launchScheduledInstallerIfNeeded();
    }
    void showAlert(const QString &message, const QString &informative) override
    {
        alerts << message + " | " + informative;
    }
    UpdateController *controller = nullptr;
    int shows = 0, closes = 0, terminations = 0;
    bool open = false, sheet = false;
    // Stays empty until a quit is requested while a controller is linked.
    std::optional<UpdateController::TerminateReply> lastReply;
    QStringList alerts;
};

class UpdateControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The cache folder and the status file have fixed places outside this test's own folder,
        // so remains of an earlier test would otherwise be taken for this one's.
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/com.dorvek.Orvalis")
            .removeRecursively();
        QFile::remove(UpdateService::installStatusPath());
        certificates_ = makeTestCertificates(dir_.path());
        key_ = generateSigningKey();
        BundleContents running;
        // Writes one argument per line to a file named after the script itself, so a copy called
        // OrvalisUpdater leaves OrvalisUpdater.args beside it.
        running.helperScript = QByteArray("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
        installed_ = makeBundle(dir_.path() + "/install", running);
        signBundle(installed_, "com.dorvek.Orvalis", key_);
        // Makes the updater take this bundle for the running application; TearDown takes the
        // setting back because it outlives the fixture.
        ApplicationBundle::setMainBundlePathForTesting(installed_);

        const QString fresh = makeBundle(dir_.path() + "/new", {"com.dorvek.Orvalis", "1.1", "110", {}});
        // Signed with the same identifier and key as the installed copy, so both bundles carry the
        // same team identifier.
        signBundle(fresh, "com.dorvek.Orvalis", key_);
        archiveFolder(fresh, dir_.path() + "/image.tar.xz");
        image_ = readAll(dir_.path() + "/image.tar.xz");

        server_ = std::make_unique<LoopbackHttpsServer>(certificates_);
        // The handlers run on the server's own threads and reach into the fixture through this,
        // hence the lock here and the server's shutdown in TearDown before the members go away.
        server_->get("/appcast.json", [this](const httplib::Request &, httplib::Response &response) {
            std::lock_guard lock(mutex_);
            ++feedRequests_;
            response.set_content(feedBody_, "application/json");
        });
        server_->get("/image.tar.xz", [this](const httplib::Request &, httplib::Response &response) {
            std::lock_guard lock(mutex_);
            response.set_content(image_.toStdString(), "application/octet-stream");
        });
        server_->start();
        UpdateInfo info;
        info.version = "1.1";
        info.build = "110";
        info.downloadURL = QUrl(server_->url("/image.tar.xz"));
        // Size and digest are taken from the very bytes being served, so the download passes
        // verification until a test alters image_.
        info.size = image_.size();
        info.sha256 = QString::fromLatin1(QCryptographicHash::hash(image_, QCryptographicHash::Sha256).toHex());
        setFeed(encodeUpdateInfo(info));

        // The server presents a test certificate, so the service has to be given the matching
        // authority before its first request.
        service_.setCaCertificatesForTesting(certificates_.caCertificates());
        service_.setFeedURLString(server_->url("/appcast.json"));
        service_.setChecksAtLaunch(true);
        controller_ = std::make_unique<UpdateController>(service_);
        controller_->setWindowHost(&host_);
        // Shortens the pause before the launch check and the wait for an open sheet, so that tests
        // need not sit through the normal delays.
        controller_->setLaunchCheckDelayForTesting(10);
        controller_->setSheetWaitIntervalForTesting(5);
        host_.controller = controller_.get();
    }
    void TearDown() override
    {
        // Pending tasks finish while the controller and the server they may use still exist. Then
        // the controller goes, and only after it the server.
        drainPendingTasks();
        controller_.reset();
        server_.reset();
        ApplicationBundle::setMainBundlePathForTesting(std::nullopt);
        // The setting is stored outside the service object, so a test that turned it off would
        // change the tests after it.
        service_.setChecksAtLaunch(true);
        // Collects helper processes that have ended, so they do not stay behind as zombies.
        // WNOHANG returns 0 while children are still running and -1 when there are none, and both
        // end the loop.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    void setFeed(const QByteArray &body)
    {
        std::lock_guard lock(mutex_);
        feedBody_ = body.toStdString();
    }
    // Also true when no check is running at all, so it belongs after checkForUpdates, which sets
    // the checking state before it returns. After handleLaunch, whose check starts with a delay,
    // it could succeed too early.
    bool checkDone()
    {
        return waitUntil([&] { return !controller_->isCheckingForUpdates(); });
    }

    QTemporaryDir dir_;
    TestCertificates certificates_;
    QByteArray key_;
    QString installed_;
    QByteArray image_;
    std::mutex mutex_;
    std::string feedBody_;
    // Atomic because tests read it without taking mutex_.
    std::atomic<int> feedRequests_{0};
    std::unique_ptr<LoopbackHttpsServer> server_;
    UpdateService service_;
    FakeHost host_;
    // Declared last so that it is destroyed before service_ and host_, both of which it was given
    // in SetUp.
    std::unique_ptr<UpdateController> controller_;
};

TEST_F(UpdateControllerTest, SilentLaunchCheckOpensTheWindowOnlyForAnUpdate)
{
    controller_->handleLaunch();
    EXPECT_EQ(host_.shows, 0);
    // Waits for the result of the check, since the checking state is still false until the launch
    // delay has passed.
    ASSERT_TRUE(waitUntil([&] { return controller_->lastCheck().has_value(); }));
    ASSERT_TRUE(controller_->hasAvailableUpdate());
    EXPECT_EQ(controller_->availableVersion(), "1.1");
    EXPECT_FALSE(controller_->hasUpdateCheckMessage());
    EXPECT_EQ(host_.shows, 1);

    // Up to date: the message stays for the settings section, the window stays closed.
    UpdateInfo same;
    // The same version as the installed bundle. Build, size and digest can stay out because
    // nothing is going to be downloaded.
    same.version = "1.0";
    same.downloadURL = QUrl("https://127.0.0.1/x");
    setFeed(encodeUpdateInfo(same));
    // The update found above has already opened the window once; starting again from 0 makes the
    // later count speak for this check alone.
    host_.shows = 0;
    controller_->checkForUpdates(true);
    ASSERT_TRUE(checkDone());
    EXPECT_FALSE(controller_->hasAvailableUpdate());
    EXPECT_EQ(controller_->updateCheckMessage(), "Orvalis AI ist aktuell (Version 1.0).");
    EXPECT_EQ(host_.shows, 0);
}

TEST_F(UpdateControllerTest, LaunchReportsTheLastInstallation)
{
    // With the launch check off, whatever handleLaunch shows can only come from the status file.
    service_.setChecksAtLaunch(false);
    writeAll(UpdateService::installStatusPath(),
             R"({"succeeded":false,"message":"Update von Orvalis AI fehlgeschlagen: kaputt","version":"1.1"})");
    controller_->handleLaunch();
    EXPECT_EQ(controller_->updateInstallMessage(), "Update von Orvalis AI fehlgeschlagen: kaputt");
    EXPECT_TRUE(controller_->updateInstallFailed());
    // Installation and check keep separate failure states, so a failed installation must not look
    // like a failed check.
    EXPECT_FALSE(controller_->updateCheckFailed());
    EXPECT_EQ(host_.shows, 1);
    // Gives queued work a turn first, as a count of 0 right after handleLaunch would prove little.
    QCoreApplication::processEvents();
    drainPendingTasks();
    EXPECT_EQ(feedRequests_, 0);

    writeAll(UpdateService::installStatusPath(), R"({"succeeded":true,"message":"Fertig","version":"1.1"})");
    controller_->handleLaunch();
    EXPECT_EQ(controller_->updateInstallMessage(), "Fertig");
    EXPECT_FALSE(controller_->updateInstallFailed());
    // Still 1 from the failure above: a successful installation leaves its message but does not
    // open the window.
    EXPECT_EQ(host_.shows, 1);
}

TEST_F(UpdateControllerTest, ManualCheckShowsProgressAndFailures)
{
    controller_->checkForUpdates(false);
    // Nothing has been waited for yet, so the state, the message and the window must all be set
    // before checkForUpdates returns.
    EXPECT_TRUE(controller_->isCheckingForUpdates());
    EXPECT_EQ(controller_->updateCheckMessage(), "Suche nach Updates…");
    EXPECT_EQ(host_.shows, 1);
    // A second request only brings the window forward.
    controller_->checkForUpdates(false);
    controller_->checkForUpdates(true);
    // The manual repeat takes the count from 1 to 2 and the silent one adds nothing. The request
    // count below shows that neither started a second check.
    EXPECT_EQ(host_.shows, 2);
    ASSERT_TRUE(checkDone());
    EXPECT_EQ(feedRequests_, 1);
    EXPECT_TRUE(controller_->hasAvailableUpdate());

    // No server is expected on port 1, so the connection fails. The offer found before must then
    // be withdrawn.
    service_.setFeedURLString("https://127.0.0.1:1/appcast.json");
    controller_->checkForUpdates(false);
    ASSERT_TRUE(checkDone());
    EXPECT_FALSE(controller_->hasAvailableUpdate());
    EXPECT_TRUE(controller_->updateCheckFailed());
    EXPECT_TRUE(controller_->updateCheckMessage()->startsWith("Update-Prüfung fehlgeschlagen: "));
}

TEST_F(UpdateControllerTest, InstallDownloadsSchedulesQuitsAndStartsTheHelper)
{
    controller_->checkForUpdates(false);
    ASSERT_TRUE(checkDone());
    ASSERT_TRUE(controller_->hasAvailableUpdate());
    controller_->downloadInstallAndRelaunchUpdate();
    EXPECT_TRUE(controller_->isPreparingUpdate());
    EXPECT_EQ(controller_->updateInstallMessage(), "Lade und prüfe Orvalis AI 1.1…");
    controller_->downloadInstallAndRelaunchUpdate();  // ignored while preparing
    // The controller asks for the quit only after download, verification and scheduling, so this
    // one wait covers the whole preparation; on a timeout its message tells where it stopped.
    ASSERT_TRUE(waitUntil([&] { return host_.terminations > 0; }))
        << controller_->updateInstallMessageText().toStdString();
    EXPECT_FALSE(controller_->isPreparingUpdate());
    EXPECT_EQ(controller_->updateInstallMessage(),
              "Update geprüft. Orvalis AI wird jetzt beendet, installiert und neu gestartet.");
    EXPECT_FALSE(host_.open);
    EXPECT_EQ(host_.lastReply, UpdateController::TerminateReply::terminateNow);
    // The helper is started from a folder named after version and build, here 1.1-110, and its
    // script writes the arguments there.
    const QString args = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                         "/com.dorvek.Orvalis/Updates/1.1-110/OrvalisUpdater.args";
    // The helper runs as its own process and may still be writing. Four line ends mean all four
    // arguments have arrived, the last two being --parent-pid and the number of this process.
    ASSERT_TRUE(waitUntil([&] { return readAll(args).count('\n') == 4; }));
    EXPECT_TRUE(
        readAll(args).endsWith("--parent-pid\n" + QByteArray::number(QCoreApplication::applicationPid()) + "\n"));
    // Quitting again starts nothing.
    EXPECT_EQ(controller_->launchScheduledInstallerIfNeeded(), UpdateController::TerminateReply::terminateNow);
}

TEST_F(UpdateControllerTest, AnOpenSheetCancelsTheScheduleAndAFailedStartCancelsTheQuit)
{
    controller_->checkForUpdates(false);
    ASSERT_TRUE(checkDone());
    host_.sheet = true;
    controller_->downloadInstallAndRelaunchUpdate();
    ASSERT_TRUE(waitUntil([&] { return controller_->updateInstallFailed(); }));
    EXPECT_EQ(controller_->updateInstallMessage(),
              "Ein offener Dialog verhindert das Beenden. Bitte andere Dialoge schließen und erneut versuchen.");
    EXPECT_EQ(host_.terminations, 0);
    // The schedule has to go with the failed attempt, or a later ordinary quit would install the
    // update unexpectedly. The offer stays so that the user can try again.
    EXPECT_FALSE(service_.hasScheduledInstallationForTesting());
    EXPECT_TRUE(host_.open);
    EXPECT_TRUE(controller_->hasAvailableUpdate());

    // The helper copy vanished before the quit: the quit is cancelled with an alert.
    host_.sheet = false;
    // Unlinking the host keeps the schedule waiting after the quit request, which leaves time to
    // delete the helper before the launch is tried by hand below.
    host_.controller = nullptr;
    controller_->downloadInstallAndRelaunchUpdate();
    ASSERT_TRUE(waitUntil([&] { return host_.terminations > 0; }));
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                  "/com.dorvek.Orvalis/Updates/1.1-110/OrvalisUpdater");
    EXPECT_EQ(controller_->launchScheduledInstallerIfNeeded(), UpdateController::TerminateReply::terminateCancel);
    EXPECT_TRUE(controller_->updateInstallFailed());
    // Only the beginning is compared, because the rest carries the reason for the failed start.
    EXPECT_TRUE(
        controller_->updateInstallMessage()->startsWith("Der Update-Installer konnte nicht gestartet werden: "));
    ASSERT_EQ(host_.alerts.size(), 1);
    EXPECT_TRUE(host_.alerts[0].startsWith("Orvalis Updater konnte nicht gestartet werden | "));
    // With the schedule dropped, the next quit is not held up by the same failure.
    EXPECT_FALSE(service_.hasScheduledInstallationForTesting());
}

TEST_F(UpdateControllerTest, FailedPreparationKeepsTheOfferAndPostponeCancels)
{
    controller_->checkForUpdates(false);
    ASSERT_TRUE(checkDone());
    {
        std::lock_guard lock(mutex_);
        // Flipping one bit leaves the size unchanged, so the download gets past the size check and
        // fails on the digest.
        image_[10] = char(image_[10] ^ 1);  // the digest no longer matches
    }
    controller_->downloadInstallAndRelaunchUpdate();
    // The preparing state is set before downloadInstallAndRelaunchUpdate returns, so this cannot
    // succeed before the attempt has begun.
    ASSERT_TRUE(waitUntil([&] { return !controller_->isPreparingUpdate(); }));
    EXPECT_TRUE(controller_->updateInstallFailed());
    EXPECT_EQ(controller_->updateInstallMessage(), "The downloaded update failed SHA-256 verification.");
    EXPECT_TRUE(controller_->hasAvailableUpdate());
    EXPECT_EQ(host_.terminations, 0);

    // A non-silent check clears the install message but keeps the offer until its answer.
    controller_->checkForUpdates(false);
    // Checked before any waiting, so the message must be cleared when the check starts and not
    // when its answer comes.
    EXPECT_FALSE(controller_->hasUpdateInstallMessage());
    EXPECT_FALSE(controller_->updateInstallFailed());
    EXPECT_TRUE(controller_->hasAvailableUpdate());
    ASSERT_TRUE(checkDone());

    // Postponing closes the window but does not discard the offer.
    controller_->postpone();
    EXPECT_FALSE(host_.open);
    EXPECT_TRUE(controller_->hasAvailableUpdate());
}

TEST_F(UpdateControllerTest, QuittingWithNothingScheduledStartsNothing)
{
    EXPECT_EQ(controller_->launchScheduledInstallerIfNeeded(), UpdateController::TerminateReply::terminateNow);
    // The path for a forced quit must cope with an empty schedule too, without an alert and
    // without a helper; a pid of 0 means none was launched.
    controller_->launchScheduledInstallerBeforeForcedQuit("SIGTERM");
    EXPECT_EQ(service_.lastLaunchedPidForTesting(), 0);
    EXPECT_TRUE(host_.alerts.isEmpty());
}

}  // namespace
