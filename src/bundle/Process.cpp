/*
 * Runs a program to its end and collects its exit status and both outputs. runProgram joins two
 * pipes to the child, drain empties them until both are closed, and the child is reaped after
 * that; waiting first could block for good on a child stuck at a full pipe.
 */
#include "bundle/Process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char **environ;

namespace orvalis::bundle {

namespace {

[[noreturn]] void startFailure(int error) { throw std::system_error(error, std::generic_category()); }

// Takes over both read ends and closes them, also when poll fails.
void drain(int outFd, int errFd, ProcessOutput &result)
{
    // Both pipes read together, so a program that fills one never stalls.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string *sinks[2] = {&result.standardOutput, &result.standardError};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ::close(fds[i].fd);
                // poll passes over negative descriptors, so the finished pipe no longer wakes the
                // loop.
                fds[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(buffer, size_t(got));
            }
        }
    }
    for (const pollfd &fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
}

}  // namespace

ProcessOutput runProgram(const std::string &program, const std::vector<std::string> &arguments)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        startFailure(errno);
    if (pipe2(err, O_CLOEXEC) != 0) {
        // Saved because the closes below may change errno.
        const int error = errno;
        ::close(out[0]);
        ::close(out[1]);
        startFailure(error);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // argv points into these strings, so storage must be complete first; growing it later could
    // move them.
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write ends are closed before drain, since a pipe reports its end when no writer
    // is left.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // posix_spawn returns its error instead of setting errno.
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        startFailure(spawned);
    }
    ProcessOutput result;
    drain(out[0], err[0], result);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace orvalis::bundle
