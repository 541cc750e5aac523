#pragma once

// StateLibrary with what the background jobs need: real image files, stored vectors and, on
// request, a tiny embedding model in the library's models folder.

#include "testing/Patience.hpp"
#include "testing/StateLibrary.hpp"

#include "models/EmbeddingRecord.hpp"
#include "testing/TinySiglipFolder.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>
#include <memory>

namespace orvalis::test {

// Runs the event loop until the condition holds or the event limit has passed.
inline bool settle(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < kEventLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

class JobsLibrary : public StateLibrary {
protected:
    // Inserts a record whose media file is a real JPEG of width x height.
    ImageRecord addPhoto(const QString &name, int width = 64, int height = 48, QColor color = Qt::darkCyan)
    {
        ImageRecord r;
        r.filename = QStringLiteral("data/imported/") + name;
        r.date = QStringLiteral("2024-05-01 10:00:00");
        r.width = width;
        r.height = height;
        r.id = state.database()->insertImage(r);
        writePhoto(mediaPath(r), width, height, color);
        return *state.database()->fetchImage(r.id);
    }

    static void writePhoto(const QString &path, int width, int height, QColor color)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(color);
        QPainter painter(&image);
        painter.fillRect(0, 0, width / 3, height / 2, Qt::yellow);
        painter.end();
        ASSERT_TRUE(image.save(path, "JPEG", 90));
    }

    void storeVector(int64_t id, std::vector<float> vector)
    {
        double norm = 0;
        for (float v : vector)
            norm += double(v) * v;
        for (float &v : vector)
            v = float(v / std::sqrt(norm));
        state.database()->saveEmbedding({id, std::move(vector), EmbeddingRecord::standardKind(), std::nullopt});
    }
    std::optional<std::vector<float>> storedVector(int64_t id)
    {
        const auto record = state.database()->fetchEmbedding(id, EmbeddingRecord::standardKind());
        return record ? std::optional(record->vector) : std::nullopt;
    }

    // Puts a tiny model where the state looks for it (data directory + "models").
    void installModel()
    {
        const TinySiglipFolder tiny;
        ASSERT_TRUE(QDir().rename(tiny.modelsDir(), lib.file(QStringLiteral("models"))));
    }

    // Every status text from now on, in order.
    std::shared_ptr<QStringList> recordStatusTexts()
    {
        auto texts = std::make_shared<QStringList>();
        QObject::connect(&state, &AppState::statusMessageChanged, &state,
                         [this, texts] { texts->append(state.statusMessage()); });
        return texts;
    }
};

}  // namespace orvalis::test
