// The face picture provider's answers and its rounded corners.

#include "views/Persons/FaceThumbnailProvider.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"

#include "testing/Patience.hpp"
#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickTextureFactory>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace orvalis;

namespace {

// Asks the provider for face pictures as a QML engine would and checks the images that come back.
// The first test fills a temporary library with one picture and two face boxes, given as fractions
// of the picture, and fetches the provider from the engine it was registered with; finish turns
// each asynchronous answer into a plain image. The second test needs no library, as it calls the
// static helpers for ids and corners directly.
FaceRecord box(double x, double y, double w, double h)
{
    return FaceRecord{1, 1, x, y, w, h, 0.9, std::nullopt, std::nullopt};
}

QImage finish(FaceThumbnailProvider &provider, const QString &id, QSize requested = {})
{
    QQuickImageResponse *response = provider.requestImageResponse(id, requested);
    QSignalSpy done(response, &QQuickImageResponse::finished);
    // QSignalSpy::wait only sees a new emission, so a response that has already finished must not
    // be waited for.
    if (done.isEmpty()) {
        EXPECT_TRUE(done.wait(test::kEventLimitMs));
    }
    // The caller owns the factory. Without one the result is a null image, which is how the tests
    // recognise a failed request.
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    const QImage image = factory ? factory->image() : QImage();
    delete response;
    return image;
}

}  // namespace

TEST(FaceThumbnail, ProviderAnswersByFaceId)
{
    test::TempLibrary lib;
    AppState state;
    AppSettings settings = state.settings();
    settings.dataDirectoryPath = lib.path();
    state.setSettings(settings);
    state.database()->open(lib.file("orvalis.db"));
    ASSERT_TRUE(QDir(lib.path()).mkpath("data/imported"));
    ImageRecord image;
    image.filename = QStringLiteral("data/imported/a.jpg");
    image.id = state.database()->insertImage(image);
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(lib.file(image.filename), "JPEG"));
    state.database()->saveFaces(image.id, {box(0.4, 0.4, 0.2, 0.2), box(1.5, 0.1, 0.1, 0.1)});
    // Read back because box() gives both faces the id 1, while the requests need the ids they were
    // stored under.
    const auto faces = state.database()->fetchFaces(image.id);
    ASSERT_EQ(faces.size(), 2u);

    QQmlEngine engine;
    registerFaceThumbnailProvider(engine, state);
    auto *provider = static_cast<FaceThumbnailProvider *>(engine.imageProvider(QStringLiteral("face")));
    ASSERT_NE(provider, nullptr);
    // The box covers 80 × 40 of the 400 × 200 pixels; the answer is 1.7 times that each way, so it
    // shows some surroundings too.
    EXPECT_EQ(finish(*provider, QString::number(faces[0].id)).size(), QSize(136, 68));
    EXPECT_EQ(finish(*provider, QString::number(faces[0].id), {130, 130}).size(), QSize(130, 130))
        << "drawn into the square asked for";
    EXPECT_TRUE(finish(*provider, QString::number(faces[1].id)).isNull()) << "box past the edge";
    EXPECT_TRUE(finish(*provider, QString::number(faces[1].id + 10)).isNull()) << "no such face";
    EXPECT_TRUE(finish(*provider, QStringLiteral("abc")).isNull());
}

TEST(FaceThumbnail, RoundedCornersFromTheUrl)
{
    struct Case {
        const char *id;
        double fraction;
    };
    for (const Case &c :
         {Case{"12", 0}, Case{"12/corner/0.5", 0.5}, Case{"12/corner/0.1", 0.1}, Case{"12/corner/3", 0.5},
          Case{"12/corner/-1", 0}, Case{"12/corner/x", 0}, Case{"12/other/0.2", 0}}) {
        EXPECT_DOUBLE_EQ(FaceThumbnailProvider::cornerFraction(QString::fromLatin1(c.id)), c.fraction) << c.id;
        EXPECT_EQ(FaceThumbnailProvider::faceId(QString::fromLatin1(c.id)), 12) << c.id;
    }

    // A circle: the corners transparent, the middle and the edges' centres kept.
    QImage square(40, 40, QImage::Format_RGB32);
    square.fill(Qt::red);
    // Half of 40 gives a radius of 20. Pixel (20, 1) lies just inside the circle, clear of the
    // blended edge. RGB32 has no alpha, so the result needs another format.
    const QImage round = FaceThumbnailProvider::roundCorners(square, 0.5);
    EXPECT_EQ(qAlpha(round.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(round.pixel(39, 39)), 0);
    EXPECT_EQ(round.pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(round.pixelColor(20, 1), QColor(Qt::red));
    EXPECT_EQ(FaceThumbnailProvider::roundCorners(square, 0), square);
}
