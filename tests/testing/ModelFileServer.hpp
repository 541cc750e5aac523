/*
 * Runs an HTTP server on its own thread so that a test can steer what a download receives. The
 * constructor fills in a complete answer for each required file and returns once the server is
 * listening. Each request is noted and its answer looked up under one mutex, because handlers run
 * on server threads while the test reads the records and replaces answers.
 */
#pragma once

// A local HTTP server for the model download: serves the model files under /repo/<name> on
// 127.0.0.1, each fully, cut short or endlessly, and records the requests.

#include "services/embedding/ModelDownloadService.hpp"

#include <httplib.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::test {

// Serves the model files under /repo/<name> on 127.0.0.1.
class FileServer {
public:
    // Only full sends the body; truncated and endless make up their own bytes.
    enum class Mode { full, truncated, endless };
    struct Answer {
        int status = 200;
        std::string body;
        Mode mode = Mode::full;
    };

    FileServer()
    {
        for (const auto &info : ModelDownloadService::requiredFiles)
            answers_[info.fileName] = Answer{200, std::string("body of ") + info.fileName, Mode::full};
        // The pattern takes a single path segment, and that name without "/repo/" is what gets
        // recorded.
        server_.Get(R"(/repo/([^/]+))", [this](const httplib::Request &request, httplib::Response &response) {
            Answer answer;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request.matches[1]);
                userAgents_.push_back(request.get_header_value("User-Agent"));
                // Copied so that the lock is not held while responding. A name without an entry
                // gets a default Answer: status 200 and an empty body.
                answer = answers_[request.matches[1]];
            }
            response.status = answer.status;
            switch (answer.mode) {
            case Mode::full:
                response.set_content(answer.body, "application/octet-stream");
                break;
            case Mode::truncated:
                // Announces 1000 bytes, sends 500 and closes the connection.
                response.set_content_provider(1000, "application/octet-stream",
                                              [](size_t offset, size_t, httplib::DataSink &sink) {
                                                  // The first call sends 500 bytes, so the second
                                                  // comes with offset 500 and ends the transfer short
                                                  // of the announced length.
                                                  if (offset > 0)
                                                      return false;
                                                  const std::string half(500, 'x');
                                                  return sink.write(half.data(), half.size());
                                              });
                break;
            case Mode::endless:
                // The length is finite: 64 MiB in 1024 chunks of 64 KiB, each after 20 ms, so at
                // least 20 seconds.
                response.set_content_provider(size_t(64) << 20, "application/octet-stream",
                                              [this](size_t, size_t, httplib::DataSink &sink) {
                                                  const std::string chunk(64 * 1024, 'w');
                                                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                                  return !stopping_ && sink.write(chunk.data(), chunk.size());
                                              });
                break;
            }
        });
        // Binding comes before the thread starts, so port_ is set before baseUrl() can be called.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Without this wait, a quick destruction could call stop() before the server listens, and
        // join() would then hang.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    ~FileServer()
    {
        // Set before the join, so that an endless response gives up at its next chunk instead of
        // delaying the end of the thread.
        stopping_ = true;
        server_.stop();
        thread_.join();
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/repo").arg(port_); }
    void answer(const std::string &name, Answer answer)
    {
        // Takes effect from the next request; a response under way keeps its copy.
        std::lock_guard lock(mutex_);
        answers_[name] = std::move(answer);
    }
    std::vector<std::string> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> userAgents()
    {
        std::lock_guard lock(mutex_);
        return userAgents_;
    }
    void clearRequests()
    {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> requests_;
    std::vector<std::string> userAgents_;
};

}  // namespace orvalis::test
