/*
 * Turns SIGTERM, SIGINT and SIGHUP into a regular end of the Qt event loop and runs a callback for
 * quits nobody requested. The signal handler passes the signal number through a socket pair to a
 * notifier, whose slot records the reason and calls quit(); aboutToQuit then decides whether the
 * callback runs.
 */
#include "shell/QuitSignals.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace orvalis {

namespace {

int signalPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int number)
{
    // Only write() is called here because it is async-signal-safe; SIGTERM, 15 on Linux, later
    // reads as "Signal 15".
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(const QString &)> onForcedQuit, QObject *parent)
    : QObject(parent),
      onForcedQuit_(std::move(onForcedQuit))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::handleSignal);
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int number : kSignals)
            ::sigaction(number, &action, nullptr);
    }
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &QuitSignals::handleAboutToQuit);
}

QuitSignals::~QuitSignals()
{
    // Default handling returns before the sockets close, so a late signal cannot make onSignal
    // write to a closed descriptor.
    for (const int number : kSignals)
        std::signal(number, SIG_DFL);
    if (signalPipe[0] >= 0) {
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
}

void QuitSignals::handleSignal()
{
    unsigned char byte = 0;
    if (::read(signalPipe[0], &byte, 1) != 1)
        return;
    reason_ = QStringLiteral("Signal %1").arg(int(byte));
    std::printf("[Shell] Beenden durch %s: lässt sich nicht abbrechen.\n", reason_.toUtf8().constData());
    std::fflush(stdout);
    QCoreApplication::quit();
}

void QuitSignals::handleAboutToQuit()
{
    if (requested_)
        return;
    // Set before the callback, so a repeated aboutToQuit does not run it twice.
    requested_ = true;
    if (onForcedQuit_)
        onForcedQuit_(reason_);
}

}  // namespace orvalis
