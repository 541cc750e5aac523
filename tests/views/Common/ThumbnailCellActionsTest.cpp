// Copying a tile's image: the file is decoded on a worker thread, the clipboard is set on the
// main thread, and only when the image was read and its requester is still there.

#include "views/Common/ThumbnailCellActions.hpp"

#include "testing/WaitUntil.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace orvalis;

TEST(ThumbnailCellActions, CopyImageDecodesOffTheMainThread)
{
    struct Case {
        const char *name;
        bool readable;
        bool requesterStays;
        bool copied;
    };
    for (const Case &c : {Case{"copied", true, true, true}, Case{"unreadable", false, true, false},
                          Case{"requester gone", true, false, false}}) {
        SCOPED_TRACE(c.name);
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("vorher"));
        QSemaphore release;
        std::atomic_bool decodedOnMainThread{true};
        auto decoder = [&, readable = c.readable](const QString &) -> std::optional<QImage> {
            decodedOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            release.acquire();
            if (!readable)
                return std::nullopt;
            QImage image(3, 2, QImage::Format_RGB32);
            image.fill(Qt::red);
            return image;
        };
        auto requester = std::make_unique<QObject>();
        std::optional<bool> copied;
        auto copying = [&]() -> QCoro::Task<> {
            auto task =
                ThumbnailCellActions::copyImage(QStringLiteral("/library/data/a.jpg"), requester.get(), decoder);
            copied = co_await std::move(task);
        };
        auto running = copying();

        // The main thread goes on while the file is decoded.
        QTest::qWait(50);
        EXPECT_FALSE(copied.has_value());
        EXPECT_EQ(clipboard->text(), "vorher");
        if (!c.requesterStays)
            requester.reset();
        release.release();
        ASSERT_TRUE(test::waitUntil([&] { return copied.has_value(); }));
        EXPECT_FALSE(decodedOnMainThread);
        EXPECT_EQ(*copied, c.copied);
        if (c.copied)
            EXPECT_EQ(clipboard->image().size(), QSize(3, 2));
        else
            EXPECT_EQ(clipboard->text(), "vorher");
    }
}
