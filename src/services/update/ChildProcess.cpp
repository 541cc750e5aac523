/*
 * Starts programs from Qt strings in two ways. runProcess hands the work to bundle::runProgram and
 * returns the status with both outputs, while spawnDetached calls posix_spawn itself and returns
 * only the process id. Both encode the path and arguments with QFile::encodeName, so file names
 * reach the child in the form the file system uses. A failed start leaves either function as an
 * UpdatePlatformError built by startFailure.
 */
#include "services/update/ChildProcess.hpp"

#include "services/update/NativeUpdateError.hpp"

#include "bundle/Process.hpp"

#include <QFile>

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

// POSIX leaves the declaration of environ to the program; spawnDetached passes it on so that the
// child gets this process's environment.
extern char **environ;

namespace orvalis {

namespace {

// Owns the strings behind a C argument vector. It must outlive the spawn call and must not be
// copied, because a copy's pointers would still lead into the first object's strings.
struct Argv {
    explicit Argv(const QString &executable, const QStringList &arguments)
    {
        storage.push_back(QFile::encodeName(executable).toStdString());
        for (const QString &argument : arguments)
            storage.push_back(QFile::encodeName(argument).toStdString());
        // Pointers are taken only once storage is complete: a push_back that reallocates moves the
        // strings and would leave earlier pointers dangling. A program with two arguments gives
        // three strings and, with the closing null, four pointers.
        for (std::string &item : storage)
            pointers.push_back(item.data());
        pointers.push_back(nullptr);
    }
    std::vector<std::string> storage;
    std::vector<char *> pointers;
};

// The two-argument arg() fills both places in one pass, so a "%2" inside the path is not replaced
// by the error text.
UpdatePlatformError startFailure(const QString &executable, int error)
{
    return UpdatePlatformError(QStringLiteral("The program %1 could not be started: %2")
                                   .arg(executable, QString::fromLocal8Bit(std::strerror(error))));
}

}  // namespace

ProcessResult runProcess(const QString &executablePath, const QStringList &arguments)
{
    std::vector<std::string> encoded;
    for (const QString &argument : arguments)
        encoded.push_back(QFile::encodeName(argument).toStdString());
    try {
        bundle::ProcessOutput output = bundle::runProgram(QFile::encodeName(executablePath).toStdString(), encoded);
        // A non-zero exit status is an ordinary result here, not an exception; callers have to
        // look at status themselves.
        return {output.status, QByteArray::fromStdString(output.standardOutput),
                QByteArray::fromStdString(output.standardError)};
    } catch (const std::system_error &error) {
        throw startFailure(executablePath, error.code().value());
    }
}

pid_t spawnDetached(const QString &executablePath, const QStringList &arguments)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The new session detaches the child from this program's terminal and process group, so a
    // hangup or interrupt sent to that group does not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    Argv argv(executablePath, arguments);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so a bare name is taken relative to the working folder. It
    // returns the error number instead of setting errno, which is why spawned itself goes to
    // startFailure.
    const int spawned = posix_spawn(&pid, argv.pointers[0], nullptr, &attributes, argv.pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        throw startFailure(executablePath, spawned);
    return pid;
}

}  // namespace orvalis
