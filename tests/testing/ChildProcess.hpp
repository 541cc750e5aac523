#pragma once

// Waiting on a child process of a kill test and on the bytes it writes to a pipe.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace orvalis::test {

// The child's wait status once it has ended.
inline int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Blocks until the child's next byte on the pipe; false when the child ended first.
inline bool awaitSignal(int fd)
{
    char byte = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

}  // namespace orvalis::test
