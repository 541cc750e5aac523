#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

namespace orvalis {

// Who a written file is for, which decides what may stand at its path.
enum class FileOwner {
    // The program's own files inside the library (settings, thumbnails, sidecars, copies,
    // downloads): a target that is a symbolic link or anything but a regular file is refused,
    // so that no write ever goes through a link to a file elsewhere.
    library,
    // Files written for the user outside the library (exports): whatever entry stands at the
    // path is replaced by the new file (a link itself, never the file it names).
    user,
};

// A file written under a temporary name in the target's folder and renamed into place, so a
// reader sees either the old or the new content. The temporary is created afresh (never
// through a link) with the usual mode for new files (0666 masked by the umask); when a
// regular file is replaced, the new one takes its permissions. What stands at the target is
// checked without following links after the temporary is written and just before the
// rename. Not thread-safe; one writer per object.
class AtomicFile {
public:
    explicit AtomicFile(QString path, FileOwner owner = FileOwner::library);
    // Removes the temporary file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Creates the temporary file and opens device() on it for writing.
    bool open(QString *error = nullptr);
    QFile &device() { return file_; }
    // Flushes the data to disk and renames the temporary onto the target. False with *error
    // set (and the temporary removed) when anything fails; the target is then unchanged.
    bool commit(QString *error = nullptr);
    // Drops the temporary file.
    void cancel();

private:
    QString path_;
    FileOwner owner_;
    QString temporary_;
    QFile file_;
};

// For a name in the shape of an AtomicFile temporary (".<target>.<random>"), the target's
// name; nullopt otherwise. Long targets are written under a stand-in name and give that.
std::optional<QString> temporaryTargetName(const QString &fileName);

// Writes data through an AtomicFile. Returns false and sets *error on failure; the original
// file is then unchanged.
bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error = nullptr,
                         FileOwner owner = FileOwner::library);

// Copies what is left of from into to, a megabyte at a time. False with *error set to the
// failing device's text when a read or write fails.
bool copyContents(QIODevice &from, QIODevice &to, QString *error);

// Puts a finished temporary file (written in the target's folder by someone else) in place of
// path, with the checks and permissions of AtomicFile::commit. False with *error set when the
// target is refused or the rename fails; the temporary then stays where it is.
bool moveIntoPlace(const QString &temporaryPath, const QString &path, FileOwner owner, QString *error = nullptr);

}  // namespace orvalis
