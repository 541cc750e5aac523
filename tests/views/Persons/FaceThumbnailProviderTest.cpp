// The face picture: the crop rules on bitmaps of several sizes, the choice of thumbnail or
// original, and the provider's answers.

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

FaceRecord box(double x, double y, double w, double h)
{
    return FaceRecord{1, 1, x, y, w, h, 0.9, std::nullopt, std::nullopt};
}

QImage finish(FaceThumbnailProvider &provider, const QString &id, QSize requested = {})
{
    QQuickImageResponse *response = provider.requestImageResponse(id, requested);
    QSignalSpy done(response, &QQuickImageResponse::finished);
    if (done.isEmpty()) {
        EXPECT_TRUE(done.wait(test::kEventLimitMs));
    }
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    const QImage image = factory ? factory->image() : QImage();
    delete response;
    return image;
}

}  // namespace

TEST(FaceThumbnail, CropRules)
{
    struct Case {
        FaceRecord face;
        QSize bitmap;
        std::optional<QRect> crop;
    };
    const Case cases[] = {
        {box(0.4, 0.4, 0.2, 0.2), {1000, 1000}, QRect(330, 330, 340, 340)},   // centred
        {box(0, 0, 0.2, 0.2), {1000, 800}, QRect(0, 0, 340, 272)},           // start held at 0
        {box(0.8, 0.4, 0.2, 0.2), {1000, 1000}, QRect(730, 330, 270, 340)},  // cut at the right edge
        {box(0.4, 0.85, 0.2, 0.15), {1000, 1000}, QRect(330, 797, 340, 203)},  // cut at the bottom edge
        {box(1.0, 0.4, 0.2, 0.2), {1000, 1000}, QRect(930, 330, 70, 340)},   // box starting at the edge
        {box(1.2, 0.4, 0.1, 0.1), {1000, 1000}, std::nullopt},               // past the right edge
        {box(0.4, 1.5, 0.2, 0.2), {1000, 1000}, std::nullopt},               // past the bottom edge
        {box(0.4, 0.4, 0, 0.2), {1000, 1000}, std::nullopt},                 // no width
        {box(0.4, 0.4, 0.2, -0.1), {1000, 1000}, std::nullopt},              // negative height
        {box(-0.5, -0.5, 0.2, 0.2), {1000, 1000}, QRect(0, 0, 340, 340)},    // left of and above the picture
        {box(0.4, 0.4, 0.2, 0.2), {0, 0}, std::nullopt},                     // no picture
    };
    for (const Case &c : cases)
        EXPECT_EQ(FaceThumbnailProvider::cropRect(c.face, c.bitmap), c.crop)
            << c.face.boxX << "," << c.face.boxY << " " << c.face.boxW << "x" << c.face.boxH << " on "
            << c.bitmap.width() << "x" << c.bitmap.height();
}

TEST(FaceThumbnail, ReadsTheThumbnailByItsContentElseTheOriginal)
{
    test::TempLibrary lib;
    ASSERT_TRUE(QDir(lib.path()).mkpath("data/imported"));
    ImageRecord image;
    image.id = 3;
    image.filename = QStringLiteral("data/imported/foto.png");
    // The original: 2000 x 1000 pixels, decoded at 1024 x 512.
    QImage original(2000, 1000, QImage::Format_RGB32);
    original.fill(Qt::darkGreen);
    ASSERT_TRUE(original.save(lib.file(image.filename), "PNG"));
    const FaceRecord face = box(0.4, 0.4, 0.2, 0.2);
    const QImage fromOriginal = FaceThumbnailProvider::loadAndCropFace(face, image, lib.path());
    EXPECT_EQ(fromOriginal.size(), QSize(350, 176));  // 348.16 x 174.08 from (337.92, 168.96), whole pixels

    // A thumbnail of JPEG data under the original's extension wins.
    QImage small(600, 300, QImage::Format_RGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(lib.file("data/imported/thumbnail_foto.png"), "JPEG"));
    const QImage fromThumbnail = FaceThumbnailProvider::loadAndCropFace(face, image, lib.path());
    EXPECT_EQ(fromThumbnail.size(), QSize(204, 102));
    EXPECT_GT(qRed(fromThumbnail.pixel(100, 50)), 200);

    // A damaged thumbnail is still the source; a name outside the library reads nothing.
    QFile damaged(lib.file("data/imported/thumbnail_foto.png"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("kein Bild");
    damaged.close();
    EXPECT_TRUE(FaceThumbnailProvider::loadAndCropFace(face, image, lib.path()).isNull());
    image.filename = QStringLiteral("../foto.png");
    EXPECT_TRUE(FaceThumbnailProvider::loadAndCropFace(face, image, lib.path()).isNull());
}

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
    const auto faces = state.database()->fetchFaces(image.id);
    ASSERT_EQ(faces.size(), 2u);

    QQmlEngine engine;
    registerFaceThumbnailProvider(engine, state);
    auto *provider = static_cast<FaceThumbnailProvider *>(engine.imageProvider(QStringLiteral("face")));
    ASSERT_NE(provider, nullptr);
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
    for (const Case &c : {Case{"12", 0}, Case{"12/corner/0.5", 0.5}, Case{"12/corner/0.1", 0.1},
                          Case{"12/corner/3", 0.5}, Case{"12/corner/-1", 0}, Case{"12/corner/x", 0},
                          Case{"12/other/0.2", 0}}) {
        EXPECT_DOUBLE_EQ(FaceThumbnailProvider::cornerFraction(QString::fromLatin1(c.id)), c.fraction) << c.id;
        EXPECT_EQ(FaceThumbnailProvider::faceId(QString::fromLatin1(c.id)), 12) << c.id;
    }

    // A circle: the corners transparent, the middle and the edges' centres kept.
    QImage square(40, 40, QImage::Format_RGB32);
    square.fill(Qt::red);
    const QImage round = FaceThumbnailProvider::roundCorners(square, 0.5);
    EXPECT_EQ(qAlpha(round.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(round.pixel(39, 39)), 0);
    EXPECT_EQ(round.pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(round.pixelColor(20, 1), QColor(Qt::red));
    EXPECT_EQ(FaceThumbnailProvider::roundCorners(square, 0), square);
}
