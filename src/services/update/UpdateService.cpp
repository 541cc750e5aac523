/*
 * Checks an update feed over https, downloads the disk image of a newer version, examines it and
 * hands the installation to a separate helper process. The UpdateInfo from check() goes to
 * prepareForInstallation(), whose PreparedUpdate goes to scheduleInstallation(); that puts a
 * helper copy and a plan file beside the image, and launchScheduledInstaller() starts the helper.
 * consumeInstallStatus() later reads the outcome from the file the plan names. Network calls are
 * coroutines on one access manager, while hashing and image inspection go to a worker. The
 * scheduled paths are guarded by lock_, extraction folders by extractionMutex.
 */
#include "services/update/UpdateService.hpp"

#include "bundle/InstallLeftovers.hpp"
#include "bundle/InstallPlan.hpp"
#include "services/update/ApplicationBundle.hpp"
#include "services/update/ChildProcess.hpp"
#include "services/update/NativeUpdateError.hpp"
#include "support/Async.hpp"
#include "support/AtomicFile.hpp"
#include "support/RegularFile.hpp"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTimer>

#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace orvalis {

namespace {

// One read of sha256() takes at most this many bytes, so its memory use does not grow with the
// image.
constexpr qint64 hashChunk = 1048576;
// What the network thread may hold of a reply before the main thread reads it.
constexpr qint64 feedReadBuffer = 256 * 1024;
constexpr qint64 downloadReadBuffer = 1048576;
constexpr const char *userAgent = "Orvalis/1.0 (Linux)";

// Guards the override below, which is shared by the whole process and may be read and set from
// different threads.
std::mutex osVersionMutex;
std::optional<QString> testOperatingSystemVersion;
// Held while this process extracts an image or removes extraction folders.
std::mutex extractionMutex;

std::optional<int> httpStatus(QNetworkReply *reply)
{
    // The attribute is invalid as long as no HTTP response has arrived, as after a failed
    // connection. Callers must tell that apart from a bad status, so it is returned as empty and
    // not as 0.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

// One piece of a version: its leading run of numeric characters read as a signed 64-bit
// decimal; 0 when the run is empty or is no such number (other scripts, fractions, overflow).
int64_t versionPiece(const QString &piece)
{
    std::string digits;
    bool asciiOnly = true;
    // Working on code points keeps a character outside the basic plane in one piece instead of two
    // surrogates, which isNumber() could not classify.
    const QList<uint> codePoints = piece.toUcs4();
    for (const uint code : codePoints) {
        // "12beta" stops at the "b" and gives 12. isNumber() also accepts superscripts and digits
        // of other scripts, so "1²" runs to its end but clears asciiOnly and gives 0 rather than
        // 1.
        if (!QChar::isNumber(char32_t(code)))
            break;
        if (code >= '0' && code <= '9')
            digits += char(code);
        else
            asciiOnly = false;
    }
    if (digits.empty() || !asciiOnly)
        return 0;
    int64_t value = 0;
    // from_chars reports a number beyond 64 bits as an error, so a piece of twenty nines counts as
    // 0 instead of wrapping round.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return 0;
    return value;
}

// Turns "v1.2.0-beta " into {1, 2, 0}: the "v" and the spaces go from both ends, the rest is split
// at the dots and each piece keeps its leading number. Empty pieces are dropped, so "1..2" gives
// {1, 2}, and a text without pieces gives an empty list, which compareVersions() reads as zeros.
std::vector<int64_t> versionNumbers(const QString &text)
{
    auto trimmable = [](QChar c) { return c == u'v' || c == u'V' || c == u' '; };
    qsizetype start = 0, end = text.size();
    while (start < end && trimmable(text[start]))
        ++start;
    while (end > start && trimmable(text[end - 1]))
        --end;
    std::vector<int64_t> numbers;
    const QStringList pieces = text.mid(start, end - start).split(u'.', Qt::SkipEmptyParts);
    for (const QString &piece : pieces)
        numbers.push_back(versionPiece(piece));
    return numbers;
}

// A version or build used inside a file name: one plain path component.
void requireFolderName(const QString &name)
{
    // A slash would split the name into several path components, and a null character would end it
    // early in the C calls that take the path.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/') ||
        name.contains(QChar(0)))
        throw UpdatePlatformError(QStringLiteral("The update's version or build cannot name a folder: ") + name);
}

QString makeFolder(const QString &path)
{
    // mkpath() also succeeds for a folder that is already there; the second test makes sure that
    // what stands at the path now is a folder.
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        throw UpdatePlatformError(QStringLiteral("The folder %1 could not be created.").arg(path));
    return path;
}

// updateDirectory() and removeInstallerLeftovers() both start from this path, so the cleanup looks
// where the downloads are put.
QString cacheRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') +
           QLatin1String(UpdateService::cacheFolderName) + QStringLiteral("/Updates");
}

// Version 2.1 without a build gives "Orvalis-2.1-0.dmg". Both parts must have passed
// requireFolderName() before, as updateDirectory() sees to.
QString imageName(const UpdateInfo &info)
{
    return QStringLiteral("Orvalis-") + info.version + QLatin1Char('-') + info.buildOrZero() + QStringLiteral(".dmg");
}

// A mount of removable media or a file system mounted read-only.
bool onReadOnlyOrRemovableVolume(const QString &path)
{
    if (path.startsWith(QLatin1String("/media/")) || path.startsWith(QLatin1String("/run/media/")))
        return true;
    struct statvfs info {};
    // If statvfs() fails the answer is false: a volume that cannot be queried does not count as
    // read-only.
    return statvfs(QFile::encodeName(path).constData(), &info) == 0 && (info.f_flag & ST_RDONLY);
}

// The result is dropped on purpose of the callers' flow: a missing file is an ordinary case, and a
// name that must be free is tested by the step that uses it, such as the NewOnly open in
// download().
void removeFile(const QString &path) { QFile::remove(path); }

std::optional<int64_t> availableBytes(const QString &folder)
{
    struct statvfs info {};
    if (statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. The product is
    // capped before the cast, so a huge volume cannot come out negative.
    const unsigned long long bytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
    return int64_t(std::min<unsigned long long>(bytes, uint64_t(std::numeric_limits<int64_t>::max())));
}

// "60 minutes", "1 minute", "0.8 seconds".
QString durationText(std::chrono::milliseconds duration)
{
    // Only whole minutes are written as minutes: 3600000 gives "60 minutes", while 90000 gives "90
    // seconds". The test for ms > 0 keeps 0 from becoming "0 minutes".
    const auto ms = duration.count();
    if (ms > 0 && ms % 60000 == 0)
        return ms == 60000 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(ms / 60000);
    return QStringLiteral("%1 seconds").arg(QString::number(double(ms) / 1000.0));
}

// Aborts the reply once the limit has passed, and remembers that it did.
void abortAfter(QNetworkReply *reply, std::chrono::milliseconds limit, const std::shared_ptr<bool> &expired)
{
    // The reply is the timer's context object, so the callback is dropped when the reply is
    // destroyed first and never touches a dead pointer.
    QTimer::singleShot(limit, reply, [reply, expired] {
        if (reply->isFinished())
            return;
        *expired = true;
        // The flag is set before this call because abort() finishes the reply, and the waiting
        // coroutine may then run on and read the flag at once.
        reply->abort();
    });
}

// Deletes a reply later unless the access manager took it with it already.
struct ReplyOwner {
    // Turns null when the reply is destroyed elsewhere, as when closeNetwork() deletes the manager
    // that is its parent.
    QPointer<QNetworkReply> reply;
    ~ReplyOwner()
    {
        // The owning coroutine may be running inside the reply's own finished signal, where an
        // immediate delete would destroy the sender in the middle of its emission.
        if (reply)
            reply->deleteLater();
    }
};

}  // namespace

QByteArray encodeInstallPlan(const UpdateInstallPlan &plan)
{
    // Paths are written in the file system's encoding, the other fields as UTF-8. The initialiser
    // below is positional, so a change of order in the bundle-side struct must be followed here.
    const auto text = [](const QString &value) { return QFile::encodeName(value).toStdString(); };
    return QByteArray::fromStdString(bundle::encodeInstallPlan(
        {text(plan.dmgPath), text(plan.targetAppPath), plan.expectedBundleIdentifier.toStdString(),
         plan.expectedTeamIdentifier.toStdString(), plan.expectedVersion.toStdString(),
         plan.expectedBuild.toStdString(), plan.expectedSHA256.toStdString(), text(plan.statusPath)}));
}

UpdateService::UpdateService(QObject *parent) : QObject(parent), network_(new QNetworkAccessManager(this)) {}

UpdateService::~UpdateService() = default;

UpdateService &UpdateService::shared()
{
    // The instance is never deleted, so no destructor of it runs during static teardown, after the
    // Qt application object has gone.
    static auto *instance = new UpdateService;
    return *instance;
}

void UpdateService::closeNetwork()
{
    // Deleting the manager also destroys the replies it still owns. The null pointer left behind
    // is what check() and download() test before a request, so later calls end as cancelled.
    delete network_;
    network_ = nullptr;
}

QString UpdateService::defaultFeedURL()
{
    return QStringLiteral("https://updates.dorvek.com/updates/Orvalis/appcast.json");
}

QString UpdateService::feedURLString() const
{
    // The default applies only when nothing is stored. An empty stored text is returned as it is
    // and makes check() fail with an invalid address.
    const QVariant stored = QSettings().value(QLatin1String(feedURLKey));
    return stored.isValid() ? stored.toString() : defaultFeedURL();
}

void UpdateService::setFeedURLString(const QString &value) { QSettings().setValue(QLatin1String(feedURLKey), value); }

bool UpdateService::checksAtLaunch() const
{
    // A setting that was never stored counts as on.
    const QVariant stored = QSettings().value(QLatin1String(checkAtLaunchKey));
    return stored.isValid() ? stored.toBool() : true;
}

void UpdateService::setChecksAtLaunch(bool value) { QSettings().setValue(QLatin1String(checkAtLaunchKey), value); }

QString UpdateService::currentVersion() const
{
    // Outside a bundle, or in one without this key, the version compiled into the program is used,
    // so there is a value to compare in every case.
    const auto bundle = ApplicationBundle::mainBundle();
    const auto value = bundle ? bundle->string(QStringLiteral("CFBundleShortVersionString")) : std::nullopt;
    return value.value_or(QStringLiteral(ORVALIS_BUILT_VERSION));
}

QString UpdateService::currentBuild() const
{
    const auto bundle = ApplicationBundle::mainBundle();
    const auto value = bundle ? bundle->string(QStringLiteral("CFBundleVersion")) : std::nullopt;
    return value.value_or(QStringLiteral(ORVALIS_BUILT_BUILD));
}

bool UpdateService::hasMainBundle() { return ApplicationBundle::mainBundle().has_value(); }

VersionOrder UpdateService::compareVersions(const QString &a, const QString &b)
{
    // Numbers are compared from left to right and the first difference decides, so "1.10" is above
    // "1.9". The shorter list is filled up with zeros, which makes "1.2" and "1.2.0" the same.
    const std::vector<int64_t> left = versionNumbers(a), right = versionNumbers(b);
    const size_t length = std::max(left.size(), right.size());
    for (size_t i = 0; i < length; ++i) {
        const int64_t x = i < left.size() ? left[i] : 0;
        const int64_t y = i < right.size() ? right[i] : 0;
        if (x != y)
            return x > y ? VersionOrder::descending : VersionOrder::ascending;
    }
    return VersionOrder::same;
}

QCoro::Task<UpdateService::UpdateCheckResult> UpdateService::check()
{
    const QString text = feedURLString();
    const QUrl url(text, QUrl::StrictMode);
    // Only https is fetched, whatever the stored setting says.
    if (text.isEmpty() || !url.isValid() || url.isRelative() || url.scheme().toLower() != QLatin1String("https") ||
        url.host().isEmpty())
        co_return UpdateCheckResult::failed(QStringLiteral("Invalid update URL: ") + text);

    QNetworkRequest request(url);
    // A cached copy of the feed could hide a release that came out since.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Redirects are followed unless they lead from https to plain http. The download applies a
    // stricter rule, since it also checks the host of each target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(int(times_.feedIdle.count()));
    request.setRawHeader("User-Agent", userAgent);
    if (!testCertificates_.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The test certificates are added to the default authorities and do not replace them.
        tls.addCaCertificates(testCertificates_);
        request.setSslConfiguration(tls);
    }
    if (!network_)
        co_return UpdateCheckResult::failed(QStringLiteral("The update check was cancelled."));
    // The service may be destroyed while the coroutine waits. After the wait no member may be
    // touched until this pointer has been tested.
    QPointer<UpdateService> self(this);
    QNetworkReply *reply = network_->get(request);
    const ReplyOwner owner{reply};
    reply->setReadBufferSize(feedReadBuffer);

    // The body is taken as it arrives and cut off at the cap, so an endless one ends the check.
    struct Feed {
        QByteArray body;
        bool tooLarge = false;
    };
    // The reply is only deleted later, so its connected handler can outlive the coroutine's frame.
    // Shared ownership keeps the buffer alive for as long as either needs it.
    auto feed = std::make_shared<Feed>();
    auto take = [reply, feed] {
        // The last take() after the wait also runs when the reply was aborted, and an aborted
        // reply is closed and cannot be read.
        if (feed->tooLarge || !reply->isOpen())
            return;
        const qint64 available = reply->bytesAvailable();
        // The test comes before the read, so the body never grows beyond the cap; a feed of
        // exactly maximumFeedBytes still passes.
        if (feed->body.size() + available > maximumFeedBytes) {
            feed->tooLarge = true;
            reply->abort();
            return;
        }
        feed->body += reply->read(available);
    };
    connect(reply, &QNetworkReply::readyRead, reply, take);
    const auto expired = std::make_shared<bool>(false);
    abortAfter(reply, times_.feedTotal, expired);
    // Waiting for a finished signal that was already sent would suspend the coroutine for good.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    if (!self)
        co_return UpdateCheckResult::failed(QStringLiteral("The update check was cancelled."));
    // Fetches bytes that were still in the reply's buffer when it finished.
    take();

    // The order of these tests picks the message. An HTTP status names a failed request best, and
    // the size cap and the time limit come before error() because both abort the reply, which
    // would then be reported as a mere cancellation.
    const std::optional<int> status = httpStatus(reply);
    if (status && (*status < 200 || *status > 299))
        co_return UpdateCheckResult::failed(QStringLiteral("Update feed responded with status %1.").arg(*status));
    if (feed->tooLarge)
        co_return UpdateCheckResult::failed(
            QStringLiteral("Update feed is larger than %1 MiB.").arg(maximumFeedBytes >> 20));
    if (*expired)
        co_return UpdateCheckResult::failed(
            QStringLiteral("Update feed did not load within %1.").arg(durationText(times_.feedTotal)));
    if (reply->error() != QNetworkReply::NoError)
        co_return UpdateCheckResult::failed(reply->errorString());

    UpdateInfo info;
    try {
        info = decodeUpdateInfo(feed->body);
    } catch (const UpdateInfoDecodingError &error) {
        co_return UpdateCheckResult::failed(QStringLiteral("Update feed has an unexpected format: ") +
                                            QString::fromUtf8(error.what()));
    }
    // The build matters only between equal versions: 2.0 build 5 is newer than 2.0 build 4, but
    // 1.9 build 99 is not. An entry without a build counts as build 0, so it is offered only for a
    // higher version or over a build below 0.
    const VersionOrder version = compareVersions(info.version, currentVersion());
    const VersionOrder build = compareVersions(info.buildOrZero(), currentBuild());
    if (version == VersionOrder::descending || (version == VersionOrder::same && build == VersionOrder::descending))
        co_return UpdateCheckResult::updateAvailable(info);
    co_return UpdateCheckResult::upToDate(currentVersion());
}

bool UpdateService::isTrustedDownloadURL(const QUrl &url, const QString &feedURLString)
{
    if (url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
        return false;
    const QUrl feed(feedURLString, QUrl::StrictMode);
    if (!feed.isValid() || feed.scheme().toLower() != QLatin1String("https") || feed.host().isEmpty())
        return false;
    // Hosts must be equal apart from case: a subdomain of the feed's host counts as another host.
    // The first address, each redirect target and the final address of a download all go through
    // this test.
    return url.host().toLower() == feed.host().toLower();
}

QString UpdateService::sha256(const QString &path)
{
    RegularFile file(QFile::encodeName(path));
    if (!file.isOpen())
        throw UpdatePlatformError(QStringLiteral("The file %1 could not be opened: %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(hashChunk);
    for (;;) {
        // A read may return fewer bytes than asked for, so only the bytes received are hashed. An
        // interrupted call is repeated, and 0 marks the end of the file.
        const ssize_t got = ::read(file.descriptor(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw UpdatePlatformError(QStringLiteral("The file %1 could not be read: %2")
                                          .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.data(), got));
    }
    // toHex() writes lower-case digits, which is why prepareForInstallation() lowers the feed's
    // digest before it compares the two.
    return QString::fromLatin1(hash.result().toHex());
}

QString UpdateService::updateDirectory(const UpdateInfo &info, QStringList &made)
{
    // Both parts are checked before they enter a path, so a bad name throws while the made list is
    // still empty.
    requireFolderName(info.version);
    requireFolderName(info.buildOrZero());
    const QString root = cacheRoot();
    const QString folder = root + QLatin1Char('/') + info.version + QLatin1Char('-') + info.buildOrZero();
    // Climbs from the version folder to the first ancestor that exists and notes each missing one,
    // innermost first. With only /c present, /c/a/b gives "/c/a/b", "/c/a". They are noted before
    // they are created, so the caller can also tidy up when creation fails halfway. The second
    // condition stops at the root, whose parent is itself.
    for (QString at = folder; !QFileInfo::exists(at) && at != QFileInfo(at).path(); at = QFileInfo(at).path())
        made.append(at);
    makeFolder(root);
    return makeFolder(folder);
}

void UpdateService::setOperatingSystemVersionForTesting(const std::optional<QString> &version)
{
    std::lock_guard lock(osVersionMutex);
    testOperatingSystemVersion = version;
}

QString UpdateService::operatingSystemVersion()
{
    {
        // The lock is held only while the override is copied, not during the library call below.
        std::lock_guard lock(osVersionMutex);
        if (testOperatingSystemVersion)
            return *testOperatingSystemVersion;
    }
    // The C library's version number is what an entry's minimum_macos is compared with in
    // prepareForInstallation().
    return QString::fromLatin1(gnu_get_libc_version());
}

// The entry is taken by value because the coroutine suspends, and a reference could outlast the
// caller's object. Checks that need neither disk space nor network come first, then the download,
// the size, the digest, the move to the final name and last the look inside the image.
QCoro::Task<PreparedUpdate> UpdateService::prepareForInstallation(UpdateInfo info)
{
    // No bundle comes near maximumImageBytes: a larger announced size is no valid size.
    if (!info.supportsAutomaticInstallation() || *info.size > maximumImageBytes)
        throw NativeUpdateError::missingVerificationMetadata();
    const QString expectedDigest = info.sha256->toLower();
    const int64_t expectedSize = *info.size;
    const QString feed = feedURLString();
    if (!isTrustedDownloadURL(info.downloadURL, feed))
        throw NativeUpdateError::invalidDownloadURL();
    // Ascending means that the running system is below the required version; an equal version
    // passes.
    if (info.minimumMacOS && compareVersions(operatingSystemVersion(), *info.minimumMacOS) == VersionOrder::ascending)
        throw NativeUpdateError::incompatibleSystem(*info.minimumMacOS);
    const auto bundle = ApplicationBundle::mainBundle();
    // Without a bundle of its own the program cannot replace itself.
    if (!bundle)
        throw NativeUpdateError::missingDeveloperSignature();
    // The installer has to replace the bundle where it stands, which cannot work on a read-only
    // volume.
    if (onReadOnlyOrRemovableVolume(bundle->path()))
        throw NativeUpdateError::appRunningFromDiskImage();

    // Whatever ends the preparation early leaves neither the working file nor a folder it made
    // that is still empty.
    QStringList made;
    // Declared outside the try block so that the handler can see how far the work got: an empty
    // workingPath means that it failed before there was a file to remove.
    QString dmgPath, workingPath;
    try {
        const QString folder = updateDirectory(info, made);
        dmgPath = folder + QLatin1Char('/') + imageName(info);
        workingPath = folder + QStringLiteral("/download.tmp");
        // A working file left by an interrupted run has to go first, because download() refuses to
        // open a name that exists.
        removeFile(workingPath);
        // Asked before the first byte is fetched, so a full disk is reported at once and not after
        // a long transfer.
        requireFreeSpace(folder, expectedSize);
        auto downloading = download(info, workingPath, feed, expectedSize);
        const QUrl finalURL = co_await std::move(downloading);

        // A transfer that ended short without a network error is caught here, before the whole
        // file is read for its digest.
        const int64_t actualSize = QFileInfo(workingPath).size();
        if (actualSize != expectedSize)
            throw NativeUpdateError::sizeMismatch(expectedSize, actualSize, finalURL);
        // Reading the whole image would block the calling thread, so it runs on a worker. The path
        // is captured by copy and does not depend on this frame.
        auto hashing = runOnWorker([workingPath] { return sha256(workingPath); });
        const QString digest = co_await std::move(hashing);
        if (digest != expectedDigest)
            throw NativeUpdateError::checksumMismatch();
        removeFile(dmgPath);
        // Both names lie in the same folder, so this is a plain rename without copying. It comes
        // after the size and digest checks, so a partly written file does not get the final name.
        if (::rename(QFile::encodeName(workingPath).constData(), QFile::encodeName(dmgPath).constData()) != 0)
            throw UpdatePlatformError(QStringLiteral("The file %1 could not be moved into place: %2")
                                          .arg(dmgPath, QString::fromLocal8Bit(std::strerror(errno))));
        auto checking = runOnWorker([dmgPath, info] { preflightDiskImage(dmgPath, info); });
        try {
            co_await std::move(checking);
        } catch (...) {
            // After the rename the outer handler's workingPath no longer names the image, so it is
            // removed here. Otherwise it would stay behind and keep the version folder from being
            // removed as empty.
            removeFile(dmgPath);
            throw;
        }
    } catch (...) {
        if (!workingPath.isEmpty())
            removeFile(workingPath);
        // Innermost first; a folder that holds anything (an earlier image or schedule of this
        // version, another program's cache) stays.
        for (const QString &folder : made)
            QDir().rmdir(folder);
        throw;
    }
    co_return PreparedUpdate{info, dmgPath};
}

int64_t UpdateService::requiredFreeSpace(int64_t imageSize)
{
    // Extraction is reckoned at three times the image, up to the extraction limit. Dividing the
    // limit instead of multiplying the size keeps 3 * imageSize from overflowing. A 100 MiB image
    // below that limit needs 100 + 300 MiB plus the reserve.
    const int64_t extraction =
        imageSize > DiskImageLimits{}.maximumBytes / 3 ? DiskImageLimits{}.maximumBytes : 3 * imageSize;
    return imageSize + extraction + freeSpaceReserve;
}

void UpdateService::requireFreeSpace(const QString &folder, int64_t imageSize) const
{
    // A probe set in freeSpace_ takes the place of the file system's answer. An empty answer is an
    // error and does not pass as enough space.
    const std::optional<int64_t> available = freeSpace_ ? freeSpace_(folder) : availableBytes(folder);
    if (!available)
        throw UpdatePlatformError(QStringLiteral("The free space in %1 could not be read.").arg(folder));
    const int64_t needed = requiredFreeSpace(imageSize);
    constexpr int64_t mebibyte = int64_t(1) << 20;
    // For the message the need is rounded up and the space down. With 10.5 needed and 10.2
    // available it says 11 and 10; rounding both down would show 10 and 10 and explain nothing.
    if (*available < needed)
        throw UpdatePlatformError(
            QStringLiteral("There is not enough free space for the update in %1 (%2 MB needed, %3 MB available).")
                .arg(folder)
                .arg((needed + mebibyte - 1) / mebibyte)
                .arg(*available / mebibyte));
}

// The parameters are values so that they live in the coroutine's frame across the wait. Returns
// the address after redirects; each failure throws, and removing the partial file is left to
// prepareForInstallation().
QCoro::Task<QUrl> UpdateService::download(UpdateInfo info, QString workingPath, QString feed, int64_t expectedSize)
{
    QFile working(workingPath);
    // A new file: never written through whatever else might stand at the name.
    if (!working.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw UpdatePlatformError(
            QStringLiteral("The file %1 could not be created: %2").arg(workingPath, working.errorString()));

    QNetworkRequest request(info.downloadURL);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Under this policy Qt holds each redirect until redirectAllowed() is emitted, which the
    // handler below does only for a target that passes isTrustedDownloadURL().
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(int(times_.downloadIdle.count()));
    request.setRawHeader("User-Agent", userAgent);
    // The announced size and digest are those of the file itself, so a body compressed for
    // transport would match neither.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!testCertificates_.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(testCertificates_);
        request.setSslConfiguration(tls);
    }
    if (!network_)
        throw UpdatePlatformError(QStringLiteral("The update download was cancelled."));
    QPointer<UpdateService> self(this);
    QNetworkReply *reply = network_->get(request);
    const ReplyOwner owner{reply};
    reply->setReadBufferSize(downloadReadBuffer);

    // Notes why the reply was aborted. Its own error() says only that the operation was cancelled,
    // so these flags choose the exception after the wait.
    struct Transfer {
        int64_t received = 0;
        bool untrustedRedirect = false;
        bool writeFailed = false;
        bool tooLong = false;
    };
    auto transfer = std::make_shared<Transfer>();
    connect(reply, &QNetworkReply::redirected, reply, [reply, transfer, feed](const QUrl &target) {
        if (isTrustedDownloadURL(target, feed)) {
            emit reply->redirectAllowed();
        } else {
            transfer->untrustedRedirect = true;
            reply->abort();
        }
    });
    auto consume = [reply, transfer, &working, expectedSize] {
        const std::optional<int> status = httpStatus(reply);
        // Without a 2xx status the body is an error page or belongs to a redirect and must not
        // reach the file. The flags and the open test also make the final consume() do nothing
        // after an abort.
        if (transfer->writeFailed || transfer->tooLong || !status || *status < 200 || *status > 299 || !reply->isOpen())
            return;
        const QByteArray data = reply->readAll();
        if (data.isEmpty())
            return;
        // More than announced can only end in a size mismatch: only what fits is written.
        const int64_t room = expectedSize - transfer->received;
        // With 100 bytes announced and 90 received, a block of 30 has room for 10: those are
        // written, received becomes 120 and the transfer is stopped as too long. room cannot be
        // negative, because tooLong blocks further calls.
        const qint64 length = data.size() > room ? qint64(room) : data.size();
        if (working.write(data.constData(), length) != length) {
            transfer->writeFailed = true;
            reply->abort();
            return;
        }
        // Counts what arrived and not what was written; otherwise the surplus would go unnoticed
        // and the size error could not state it.
        transfer->received += data.size();
        if (transfer->received > expectedSize) {
            transfer->tooLong = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::readyRead, reply, consume);
    const auto expired = std::make_shared<bool>(false);
    abortAfter(reply, times_.downloadTotal, expired);
    // As in check(), a reply that has already finished must not be waited for.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    if (!self)
        throw UpdatePlatformError(QStringLiteral("The update download was cancelled."));
    // Takes what was still buffered when the reply finished, before the file is closed.
    consume();
    // Closing flushes QFile's own buffer, so the caller measures and hashes the complete file
    // through its path.
    working.close();

    const std::optional<int> status = httpStatus(reply);
    // The reasons noted by the handlers are tested before error(), which would report each of
    // these aborts as a plain cancellation.
    if (transfer->writeFailed)
        throw UpdatePlatformError(
            QStringLiteral("The file %1 could not be written: %2").arg(workingPath, working.errorString()));
    if (transfer->untrustedRedirect)
        throw NativeUpdateError::unexpectedResponse();
    const QUrl finalURL = reply->url().isEmpty() ? info.downloadURL : reply->url();
    if (transfer->tooLong)
        throw NativeUpdateError::sizeMismatch(expectedSize, transfer->received, finalURL);
    if (*expired)
        throw UpdatePlatformError(
            QStringLiteral("The update download did not finish within %1.").arg(durationText(times_.downloadTotal)));
    // Qt also sets an error for statuses such as 404. Those are left to the next test, so this one
    // reports only transport failures, including a connection that breaks after a 200.
    if (reply->error() != QNetworkReply::NoError && !(status && (*status < 200 || *status > 299)))
        throw UpdatePlatformError(reply->errorString());
    // The feed setting is read again here, so a change of the feed's host during the download
    // makes the result an unexpected response.
    if (!status || *status < 200 || *status > 299 || !isTrustedDownloadURL(finalURL, feedURLString()))
        throw NativeUpdateError::unexpectedResponse();
    co_return finalURL;
}

// Extracts the image, looks for the application in it and compares that with the running one. It
// blocks, so prepareForInstallation() runs it on a worker. Returning normally means that
// identifier, version, build and team matched.
void UpdateService::preflightDiskImage(const QString &dmgPath, const UpdateInfo &info)
{
    const auto bundle = ApplicationBundle::mainBundle();
    if (!bundle)
        throw NativeUpdateError::missingDeveloperSignature();
    // The running program's team is what the candidate is measured against, so without one there
    // is no point in extracting anything.
    const CodeSignatureInfo running = signatureInfo(bundle->path());
    if (!running.teamIdentifier || running.teamIdentifier->isEmpty())
        throw NativeUpdateError::missingDeveloperSignature();
    // Held until the function returns, so removeInstallerLeftovers() cannot delete the extraction
    // folder while it is being examined.
    std::lock_guard extracting(extractionMutex);
    const MountedImage mounted = attachDiskImage(dmgPath);
    const QString identifier = bundle->identifier().value_or(QString::fromLatin1(fallbackBundleIdentifier));
    // The failure is kept and not thrown at once, so that the image is detached first in either
    // case. It is thrown again at the end.
    std::exception_ptr failure;
    try {
        const QString app = findApplication(mounted.mountPath, identifier);
        validateApplication(app, identifier, *running.teamIdentifier, info.version, info.build);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        detachDiskImage(mounted);
    } catch (const NativeUpdateError &) {
        // The check's answer stands; what stays is removed at the next start.
    }
    if (failure)
        std::rethrow_exception(failure);
}

QString UpdateService::findApplication(const QString &mountPath, const QString &bundleIdentifier)
{
    // The usual name is tried first to spare the search, but it counts only if the identifier
    // matches too.
    const QString preferred = QDir(mountPath).filePath(QStringLiteral("Orvalis AI.app"));
    if (const auto bundle = ApplicationBundle::open(preferred); bundle && bundle->identifier() == bundleIdentifier)
        return preferred;
    // Depth first in name order; hidden entries and links are passed over and no bundle is entered.
    std::vector<QString> pending{mountPath};
    while (!pending.empty()) {
        const QString folder = pending.back();
        pending.pop_back();
        // The listing is reversed because the stack hands out the last entry first: folders A, B
        // and C are pushed as C, B, A, so A is entered next.
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                                 QDir::Name | QDir::Reversed);
        for (const QFileInfo &entry : entries) {
            if (entry.suffix().toLower() == QLatin1String("app")) {
                if (const auto bundle = ApplicationBundle::open(entry.filePath());
                    bundle && bundle->identifier() == bundleIdentifier)
                    return entry.filePath();
                continue;
            }
            pending.push_back(entry.filePath());
        }
    }
    // Reached once each folder has been visited without a match, which includes an empty image.
    throw NativeUpdateError::invalidApplication(QStringLiteral("No application with bundle identifier ") +
                                                bundleIdentifier + QStringLiteral(" was found in the disk image."));
}

void UpdateService::validateApplication(const QString &appPath, const QString &bundleIdentifier,
                                        const QString &teamIdentifier, const QString &version,
                                        const std::optional<QString> &build)
{
    const auto bundle = ApplicationBundle::open(appPath);
    // A bundle without an identifier compares unequal to the expected text and is refused as well.
    if (!bundle || bundle->identifier() != bundleIdentifier)
        throw NativeUpdateError::invalidApplication(QStringLiteral("Bundle identifier does not match."));
    // This compares the exact text, unlike compareVersions(): "1.2" in the feed and "1.2.0" in the
    // bundle do not match. The build is compared only when the feed names one.
    if (bundle->string(QStringLiteral("CFBundleShortVersionString")) != version ||
        (build && bundle->string(QStringLiteral("CFBundleVersion")) != *build))
        throw NativeUpdateError::invalidApplication(QStringLiteral("Version or build does not match the update feed."));
    // A missing identifier or team in the signature compares unequal to the expected text, so it
    // fails like a wrong one.
    const CodeSignatureInfo signature = signatureInfo(appPath);
    if (signature.identifier != bundleIdentifier || signature.teamIdentifier != teamIdentifier)
        throw NativeUpdateError::invalidApplication(
            QStringLiteral("Developer ID identity does not match the installed Orvalis AI application."));
}

// Puts the helper and its plan beside the prepared image and remembers both paths. Nothing is
// started here; that waits for launchScheduledInstaller(). Each failure on the way throws before
// the remembered paths are changed.
void UpdateService::scheduleInstallation(const PreparedUpdate &prepared)
{
    if (!prepared.info.sha256 || !prepared.info.build)
        throw NativeUpdateError::missingVerificationMetadata();
    const QString digest = prepared.info.sha256->toLower();
    const QString build = *prepared.info.build;
    const auto bundle = ApplicationBundle::mainBundle();
    if (!bundle)
        throw NativeUpdateError::missingDeveloperSignature();
    // Links are resolved so that the plan names the real bundle folder. canonicalFilePath() is
    // empty when the path no longer exists, which the next test catches.
    const QString target = QDir::cleanPath(QFileInfo(bundle->path()).canonicalFilePath());
    if (target.isEmpty())
        throw NativeUpdateError::missingDeveloperSignature();
    const CodeSignatureInfo signature = signatureInfo(target);
    if (!signature.teamIdentifier || signature.teamIdentifier->isEmpty())
        throw NativeUpdateError::missingDeveloperSignature();
    // The helper comes from the installed bundle, not from the downloaded image. It is run from a
    // copy, so it does not depend on the bundle it is to replace.
    const QString source = target + QStringLiteral("/Contents/Helpers/OrvalisUpdater");
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isFile() || !sourceInfo.isExecutable())
        throw NativeUpdateError::missingInstallerHelper();

    const QString folder = QFileInfo(prepared.dmgPath).absolutePath();
    const QString helper = folder + QStringLiteral("/OrvalisUpdater");
    const QString planPath = folder + QStringLiteral("/install-plan.json");
    removeFile(helper);
    // -T: never into a folder of that name; --dereference: the helper's content, not a link.
    const ProcessResult copy =
        runProcess(QStringLiteral("/usr/bin/cp"),
                   {QStringLiteral("-a"), QStringLiteral("--no-preserve=ownership"), QStringLiteral("--dereference"),
                    QStringLiteral("-T"), QStringLiteral("--"), source, helper});
    if (copy.status != 0)
        throw NativeUpdateError::installerPreparationFailed(QString::fromLocal8Bit(copy.standardError).trimmed());
    // cp -a carries the source's mode over, so the permissions are set explicitly to something
    // that can be run.
    if (::chmod(QFile::encodeName(helper).constData(), 0755) != 0)
        throw NativeUpdateError::installerPreparationFailed(QString::fromLocal8Bit(std::strerror(errno)));

    // The plan is how the helper learns what to install and what to expect; the command line adds
    // only the plan's path and a process id.
    UpdateInstallPlan plan;
    plan.dmgPath = prepared.dmgPath;
    plan.targetAppPath = target;
    plan.expectedBundleIdentifier = bundle->identifier().value_or(QString::fromLatin1(fallbackBundleIdentifier));
    plan.expectedTeamIdentifier = *signature.teamIdentifier;
    plan.expectedVersion = prepared.info.version;
    plan.expectedBuild = build;
    plan.expectedSHA256 = digest;
    // The same path is read by consumeInstallStatus(), which is how the outcome gets back to the
    // program.
    plan.statusPath = installStatusPath();
    QString error;
    // An atomic write means that the helper finds a whole plan at this path or none from this
    // call.
    if (!writeFileAtomically(planPath, encodeInstallPlan(plan), &error))
        throw NativeUpdateError::installerPreparationFailed(error);

    // Taken only after the helper and the plan are on disk. Both paths are set under one lock, so
    // the launcher cannot see one without the other.
    std::lock_guard lock(lock_);
    scheduledPlanPath_ = planPath;
    scheduledHelperPath_ = helper;
}

void UpdateService::cancelScheduledInstallation()
{
    // Only the remembered paths are forgotten; the image, the helper and the plan stay on disk.
    std::lock_guard lock(lock_);
    scheduledPlanPath_.reset();
    scheduledHelperPath_.reset();
}

bool UpdateService::hasScheduledInstallationForTesting() const
{
    std::lock_guard lock(lock_);
    return scheduledPlanPath_ && scheduledHelperPath_;
}

void UpdateService::launchScheduledInstaller(pid_t parentPID)
{
    QString plan, helper;
    {
        std::lock_guard lock(lock_);
        // With nothing scheduled the call does nothing, so it can be made on each exit.
        if (!scheduledPlanPath_ || !scheduledHelperPath_)
            return;
        plan = *scheduledPlanPath_;
        helper = *scheduledHelperPath_;
        // Cleared under the same lock that read them, so a second call, even from another thread,
        // does not start a second helper. The lock is released before the process is spawned.
        scheduledPlanPath_.reset();
        scheduledHelperPath_.reset();
    }
    lastLaunchedPid_ = spawnDetached(helper, {QStringLiteral("--plan"), plan, QStringLiteral("--parent-pid"),
                                              QString::number(parentPID)});
}

std::optional<UpdateInstallResult> UpdateService::consumeInstallStatus()
{
    const QString path = installStatusPath();
    // Without a readable file, or with one that does not decode, there is no result and the file
    // is left alone.
    const std::optional<QByteArray> data = readRegularFile(path);
    if (!data)
        return std::nullopt;
    const std::optional<bundle::InstallStatus> status = bundle::decodeInstallStatus(data->toStdString());
    if (!status)
        return std::nullopt;
    const UpdateInstallResult result{status->succeeded, QString::fromStdString(status->message),
                                     QString::fromStdString(status->version)};
    // Removed only after it was decoded and copied, so one installation is reported once.
    removeFile(path);
    return result;
}

QString UpdateService::installStatusPath()
{
    // The status goes under the data location, apart from the cache folders that hold the images,
    // so clearing the cache does not lose it.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
                           QLatin1String(cacheFolderName) + QStringLiteral("/Updates");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/last-install.json");
}

// Returns the paths that were removed. The list is empty outside a bundle and when the folder lock
// is not obtained.
QStringList UpdateService::removeInstallerLeftovers()
{
    const auto bundle = ApplicationBundle::mainBundle();
    if (!bundle)
        return {};
    const QString target = QFileInfo(bundle->path()).canonicalFilePath();
    if (target.isEmpty())
        return {};
    const auto lock =
        bundle::FolderLock::acquire(QFile::encodeName(QFileInfo(target).absolutePath()).toStdString(), false);
    // The lock covers the folder that holds the bundle. If it is not to be had, nothing is touched
    // in this run.
    if (!lock)
        return {};
    std::vector<std::string> imageFolders;
    // Collects one folder for each downloaded version. Hidden ones are included and links left
    // out, so the cleanup is not led outside the cache folder.
    const QFileInfoList versions =
        QDir(cacheRoot()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo &folder : versions)
        imageFolders.push_back(QFile::encodeName(folder.absoluteFilePath()).toStdString());
    // Keeps the removal apart from preflightDiskImage(), whose extraction folder may be in use at
    // this moment.
    std::lock_guard extracting(extractionMutex);
    // The running bundle is never swapped out under the program.
    const bundle::LeftoverReport report =
        bundle::removeInstallLeftovers(QFile::encodeName(target).toStdString(), imageFolders,
                                       {.restoreOverInvalidTarget = false, .exchangeUnsupported = false});
    QStringList removed;
    // The report holds raw file system bytes; decodeName() reverses the encodeName() used for the
    // paths that went in.
    for (const std::string &path : report.removed)
        removed << QFile::decodeName(QByteArray::fromStdString(path));
    return removed;
}

}  // namespace orvalis
