#pragma once

#include "app/AppState.hpp"
#include "services/import/ImportService.hpp"

#include <QFile>
#include <QMutex>

#include <memory>

namespace orvalis::test {

// Records each run's request and the paths of its files as they were during the run.
struct RecordingImportRunner {
    struct Run {
        ImportRequest request;
        QStringList existingFiles;
        QList<QByteArray> contents;  // of the existing files
    };
    std::shared_ptr<QMutex> mutex = std::make_shared<QMutex>();
    std::shared_ptr<QList<Run>> runs = std::make_shared<QList<Run>>();

    int count() const
    {
        QMutexLocker lock(mutex.get());
        return static_cast<int>(runs->size());
    }
    Run run(int i) const
    {
        QMutexLocker lock(mutex.get());
        return runs->at(i);
    }
    void record(const ImportRequest &request) const
    {
        Run run{request, {}, {}};
        for (const QUrl &url : request.urls)
            if (QFile file(url.toLocalFile()); file.open(QIODevice::ReadOnly)) {
                run.existingFiles.append(url.toLocalFile());
                run.contents.append(file.readAll());
            }
        QMutexLocker lock(mutex.get());
        runs->append(run);
    }
    // A runner that records each run and reports every handed file as imported.
    AppState::ImportRunner importingAll() const
    {
        return [recorder = *this](const ImportRequest &request, const ImportService::ProgressHandler &) {
            recorder.record(request);
            return ImportService::ImportResult{static_cast<int>(request.urls.size()), 0};
        };
    }
};

}  // namespace orvalis::test
