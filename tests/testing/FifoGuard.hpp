#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <thread>

namespace orvalis::test {

// Replaces whatever is at path with a FIFO; false when it cannot be made.
inline bool makeFifo(const QString &path)
{
    QFile::remove(path);
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Runs call on a thread of its own; false when it has not returned within `limit`. A call that
// is still waiting on the FIFO then gets a writer that opens and closes it until the call
// returns, so that a regression fails the test instead of hanging it. An exception of the call
// is rethrown here.
inline bool returnsWithoutWriter(const QString &fifo, const std::function<void()> &call,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    std::exception_ptr error;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        try {
            call();
        } catch (...) {
            error = std::current_exception();
        }
        done.set_value();
    });
    const bool inTime = finished.wait_for(limit) == std::future_status::ready;
    const QByteArray name = QFile::encodeName(fifo);
    while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    worker.join();
    if (error)
        std::rethrow_exception(error);
    return inTime;
}

// A writer that waits on a FIFO until some reader opens it: tells whether anything did. The
// destructor opens it for reading itself, so that the writer ends.
class WaitingWriter {
public:
    explicit WaitingWriter(const QString &fifo)
        : path_(QFile::encodeName(fifo)),
          thread_([this] {
              const int fd = ::open(path_.constData(), O_WRONLY | O_CLOEXEC);
              opened_ = true;
              if (fd >= 0)
                  ::close(fd);
          })
    {
        // Until the writer waits, a reader that comes and goes would pass unseen.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~WaitingWriter()
    {
        const int reader = ::open(path_.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        thread_.join();
        if (reader >= 0)
            ::close(reader);
    }
    WaitingWriter(const WaitingWriter &) = delete;
    WaitingWriter &operator=(const WaitingWriter &) = delete;

    bool readerCame() const { return opened_; }

private:
    QByteArray path_;
    std::atomic_bool opened_{false};
    std::thread thread_;
};

}  // namespace orvalis::test
