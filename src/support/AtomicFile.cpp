/*
 * Replaces files whole: the data goes into a temporary beside the target, is synced to disk and
 * then renamed over it. After open the caller writes through device(), and commit syncs, closes
 * and lets moveIntoPlace check the target and rename. While temporary_ holds a name, the object
 * owes its removal, which cancel does, also from the destructor. writeFileAtomically runs the
 * whole sequence for data in memory.
 */
#include "support/AtomicFile.hpp"
#include "support/RegularFile.hpp"

#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orvalis {

namespace {

QString refusedTarget(const QString &path)
{
    return QStringLiteral("Das Ziel ist keine reguläre Datei: ") + QFileInfo(path).fileName();
}

// A hidden name beside the target that nothing uses yet. Long names are shortened so that the
// temporary stays within the file system's limit for one name.
constexpr int kMaximumTargetBytes = 200;
// The largest, 4294967295, is "1z141z3".
constexpr qsizetype kMaximumRandomChars = 7;  // a 32-bit number in base 36

QString temporaryNameFor(const QString &path, int attempt)
{
    const QFileInfo info(path);
    QString name = info.fileName();
    // Measured in encoded bytes, not characters: 150 umlauts take 300 bytes in UTF-8.
    if (QFile::encodeName(name).size() > kMaximumTargetBytes)
        name = QStringLiteral("orvalis");
    const quint32 random = QRandomGenerator::global()->generate();
    return info.path() + QStringLiteral("/.") + name + QLatin1Char('.') +
           QString::number(random ^ quint32(attempt), 36);
}

}  // namespace

std::optional<QString> temporaryTargetName(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // For ".cat.png.k3f9" the last dot is at 8, the ending has 4 characters and the result is
    // "cat.png". A dot below 2 would leave no target name. Only the shape counts: ".notes.old"
    // gives "notes".
    if (!fileName.startsWith(QLatin1Char('.')) || dot < 2 || fileName.size() - dot - 1 > kMaximumRandomChars ||
        dot == fileName.size() - 1)
        return std::nullopt;
    for (qsizetype i = dot + 1; i < fileName.size(); ++i) {
        const QChar c = fileName.at(i);
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && !(c >= QLatin1Char('a') && c <= QLatin1Char('z')))
            return std::nullopt;
    }
    return fileName.mid(1, dot - 1);
}

AtomicFile::AtomicFile(QString path, FileOwner owner) : path_(std::move(path)), owner_(owner) {}

AtomicFile::~AtomicFile() { cancel(); }

bool AtomicFile::open(QString *error)
{
    cancel();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = temporaryNameFor(path_, attempt);
        // O_EXCL fails on whatever already has the name, even a link, so the file is surely new; a
        // taken name only costs another attempt.
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            if (error)
                *error = systemErrorText(errno);
            return false;
        }
        // Recorded before the QFile opens, so that cancel can remove the file if that fails.
        temporary_ = candidate;
        if (!file_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            if (error)
                *error = file_.errorString();
            cancel();
            return false;
        }
        return true;
    }
    if (error)
        *error = systemErrorText(EEXIST);
    return false;
}

bool AtomicFile::commit(QString *error)
{
    if (temporary_.isEmpty() || !file_.isOpen()) {
        if (error)
            *error = systemErrorText(EBADF);
        return false;
    }
    // flush empties QFile's own buffer first, since fsync only covers what the kernel already has.
    // errno is saved before later calls can change it.
    bool written = file_.flush() && ::fsync(file_.handle()) == 0;
    const int syncError = errno;
    if (!written && error)
        *error = file_.error() != QFileDevice::NoError ? file_.errorString() : systemErrorText(syncError);
    file_.close();
    // Closing can fail as well, and then the rename must not happen.
    if (written && file_.error() != QFileDevice::NoError) {
        written = false;
        if (error)
            *error = file_.errorString();
    }
    if (!written || !moveIntoPlace(temporary_, path_, owner_, error)) {
        cancel();
        return false;
    }
    // The name no longer belongs to this object, so the destructor must not unlink it.
    temporary_.clear();
    return true;
}

void AtomicFile::cancel()
{
    if (file_.isOpen())
        file_.close();
    if (!temporary_.isEmpty()) {
        ::unlink(QFile::encodeName(temporary_).constData());
        temporary_.clear();
    }
}

bool moveIntoPlace(const QString &temporaryPath, const QString &path, FileOwner owner, QString *error)
{
    const QByteArray from = QFile::encodeName(temporaryPath);
    const QByteArray to = QFile::encodeName(path);
    struct stat target {};
    if (::lstat(to.constData(), &target) == 0) {
        // The mask keeps the permission bits and drops the file type: 0100640 becomes 0640.
        // Otherwise a library file accepts no other entry, while a user's file may replace a link
        // but not a folder.
        if (S_ISREG(target.st_mode)) {
            ::chmod(from.constData(), target.st_mode & 07777);
        } else if (owner == FileOwner::library || S_ISDIR(target.st_mode)) {
            if (error)
                *error = refusedTarget(path);
            return false;
        }
    } else if (errno != ENOENT) {
        // A missing target is fine and leaves the temporary's mode as it was created; other lstat
        // errors end here.
        if (error)
            *error = systemErrorText(errno);
        return false;
    }
    if (std::rename(from.constData(), to.constData()) != 0) {
        if (error)
            *error = systemErrorText(errno);
        return false;
    }
    return true;
}

bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error, FileOwner owner)
{
    AtomicFile file(path, owner);
    if (!file.open(error))
        return false;
    if (file.device().write(data) != data.size()) {
        // Leaving without commit lets the destructor of file remove the temporary.
        if (error)
            *error = file.device().errorString();
        return false;
    }
    return file.commit(error);
}

bool copyContents(QIODevice &from, QIODevice &to, QString *error)
{
    const auto fail = [error](const QIODevice &device) {
        if (error)
            *error = device.errorString();
        return false;
    };
    constexpr qint64 chunk = qint64(1) << 20;
    QByteArray buffer(chunk, Qt::Uninitialized);
    while (true) {
        const qint64 read = from.read(buffer.data(), chunk);
        // Zero bytes count as the end, so from must not be a device that merely has nothing to
        // read yet.
        if (read == 0)
            return true;
        if (read < 0)
            return fail(from);
        if (to.write(buffer.constData(), read) != read)
            return fail(to);
    }
}

}  // namespace orvalis
