#pragma once

// Child processes of the update client, always from an argument array (never a shell).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace orvalis {

struct ProcessResult {
    int status = 0;  // the exit status; 128 + the signal when a signal ended it
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs the program with the arguments, standard input from /dev/null, both outputs read to
// their end, and waits for it. Blocks the calling thread. Throws UpdatePlatformError when the
// program cannot be started.
ProcessResult runProcess(const QString &executablePath, const QStringList &arguments);

// Starts the program in a new session with the inherited streams, environment and working
// folder and does not wait for it. Returns its process id; throws UpdatePlatformError with the
// system's reason when it cannot be started (missing, not executable).
pid_t spawnDetached(const QString &executablePath, const QStringList &arguments);

}  // namespace orvalis
