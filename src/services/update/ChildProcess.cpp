#include "services/update/ChildProcess.hpp"

#include "services/update/NativeUpdateError.hpp"

#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace orvalis {

namespace {

struct Argv {
    explicit Argv(const QString &executable, const QStringList &arguments)
    {
        storage.push_back(QFile::encodeName(executable).toStdString());
        for (const QString &argument : arguments)
            storage.push_back(QFile::encodeName(argument).toStdString());
        for (std::string &item : storage)
            pointers.push_back(item.data());
        pointers.push_back(nullptr);
    }
    std::vector<std::string> storage;
    std::vector<char *> pointers;
};

QByteArray readToEnd(int fd)
{
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        data.append(buffer, got);
    }
    return data;
}

UpdatePlatformError startFailure(const QString &executable, int error)
{
    return UpdatePlatformError(QStringLiteral("The program %1 could not be started: %2")
                                   .arg(executable, QString::fromLocal8Bit(std::strerror(error))));
}

}  // namespace

ProcessResult runProcess(const QString &executablePath, const QStringList &arguments)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw startFailure(executablePath, errno);
    if (pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(out[0]);
        ::close(out[1]);
        throw startFailure(executablePath, error);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    Argv argv(executablePath, arguments);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv.pointers[0], &actions, nullptr, argv.pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw startFailure(executablePath, spawned);
    }
    ProcessResult result;
    std::thread errorReader([&] { result.standardError = readToEnd(err[0]); });
    result.standardOutput = readToEnd(out[0]);
    errorReader.join();
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

pid_t spawnDetached(const QString &executablePath, const QStringList &arguments)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    Argv argv(executablePath, arguments);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv.pointers[0], nullptr, &attributes, argv.pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        throw startFailure(executablePath, spawned);
    return pid;
}

}  // namespace orvalis
