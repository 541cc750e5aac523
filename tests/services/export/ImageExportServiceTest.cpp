/*
 * Runs the export service on small generated pictures and fake videos and checks the written files
 * for size, orientation, metadata, watermark and errors. The fixture keeps sources and targets in
 * two separate temporary directories, so listing one of them shows exactly what an export created,
 * replaced or left behind. Exported pictures are decoded again without automatic rotation and
 * compared by corner colours or by pixels. The layout and watermark tests call static functions on
 * sizes and images in memory, which keeps JPEG losses out of their pixel checks.
 */
#include "testing/ExportFixtures.hpp"

#include "platform/HeifDecoder.hpp"
#include "platform/ImageIO.hpp"
#include "services/export/ImageExportService.hpp"

#include "testing/TempLibrary.hpp"

#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

using namespace orvalis;

namespace {

// Pins only the JPEG quality and the watermark opacity. Scaling and the watermark switch keep the
// struct's defaults, so a test about either sets it itself.
ImageExportOptions plainOptions()
{
    ImageExportOptions options;
    options.jpegQuality = 0.9f;
    options.watermarkOpacity = 0.6;
    return options;
}

ImageExportOptions watermarked(const QString &text, WatermarkPosition position = WatermarkPosition::bottomTrailing)
{
    ImageExportOptions options = plainOptions();
    options.enableWatermark = true;
    options.watermarkText = text;
    options.watermarkPosition = position;
    return options;
}

// Automatic rotation is off so that the pixels come back as stored. With it on, an export that
// merely kept the orientation tag would look the same as one that turned the pixels. A failed read
// gives a null image, which the size checks then catch.
QImage decoded(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

QImage uniform(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Bounding box of the pixels for which the test holds.
QRect boxOf(const QImage &image, const std::function<bool(QRgb)> &test)
{
    // Starts as a null rectangle, which adds nothing to a union. If no pixel passes the test it
    // stays null, and callers see that through isEmpty().
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (test(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// The largest difference over red, green and blue; alpha is ignored. 0 means the same colour.
int channelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Checks code, text and domain together. A call that returns normally is recorded as a failure,
// and an exception of another type passes through and fails the test in the framework.
void expectExportError(const std::function<void()> &call, ImageExportError::Code code, const QString &text)
{
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const ImageExportError &error) {
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.errorDescription(), text);
        EXPECT_EQ(ImageExportError::domain(), "ImageExportService");
    }
}

class ImageExportServiceTest : public ::testing::Test {
protected:
    QString source(const QString &name) const { return sources.file(name); }
    QString target(const QString &name) const { return targets.file(name); }

    // The framework builds a new fixture for each test, so files from one test don't show up in
    // the listings of another.
    test::TempLibrary sources;
    test::TempLibrary targets;
    // The service is one shared instance that outlives the fixture, so whatever a test needs goes
    // into the options of its own call.
    ImageExportService &service = ImageExportService::shared();
};

}  // namespace

TEST_F(ImageExportServiceTest, ScalesToTheBoundKeepingTheAspectAndNeverEnlarges)
{
    ASSERT_TRUE(HeifDecoder::encode(test::quadrantImage(400, 300), source("large.heic"), 0.8, 1));
    ASSERT_TRUE(HeifDecoder::encode(test::quadrantImage(120, 80), source("small.heic"), 0.8, 1));
    ASSERT_TRUE(test::writeJpeg(source("photo.jpg"), test::quadrantImage(400, 300)));

    struct Case {
        const char *file;
        bool scaling;
        int64_t bound;
        QSize expected;
    };
    // 400 x 300 bound to 192 scales by 192/400 = 0.48 and gives 192 x 144. 120 x 80 already fits
    // and keeps its size. A bound of 0 means no limit even with scaling on, and with scaling off
    // the bound of 192 is ignored.
    for (const Case &c : {Case{"large.heic", true, 192, {192, 144}}, Case{"small.heic", true, 192, {120, 80}},
                          Case{"photo.jpg", true, 0, {400, 300}}, Case{"photo.jpg", false, 192, {400, 300}}}) {
        SCOPED_TRACE(std::string(c.file) + " bound " + std::to_string(c.bound));
        ImageExportOptions options = plainOptions();
        options.enableScaling = c.scaling;
        options.maxDimension = c.bound;
        const QString written = service.exportImage(source(c.file), target("out.jpg"), options);
        EXPECT_EQ(written, target("out.jpg"));
        const QImage image = decoded(written);
        EXPECT_EQ(image.size(), c.expected);
        // Corners are read as top left, top right, bottom left, bottom right, so a flip or turn
        // during scaling would change the order.
        EXPECT_EQ(test::corners(image), (std::vector<QString>{"red", "green", "blue", "white"}));
    }
    // The four exports share one target name: later ones replace earlier ones, and no temporary
    // file may remain beside the result.
    EXPECT_EQ(test::entriesOf(targets.path()), QStringList{"out.jpg"});
}

TEST_F(ImageExportServiceTest, AppliesTheStoredOrientationWithAndWithoutScaling)
{
    ASSERT_TRUE(test::writeJpeg(source("portrait.jpg"), test::quadrantImage(64, 48)));
    // Orientation 6 means the stored 64 x 48 pixels are shown a quarter turn clockwise, as 48 x
    // 64.
    test::setExifTags(source("portrait.jpg"), {{"Exif.Image.Orientation", "6"}});
    for (const int64_t bound : {int64_t(0), int64_t(32)}) {
        ImageExportOptions options = plainOptions();
        options.enableScaling = bound > 0;
        options.maxDimension = bound;
        const QImage image = decoded(service.exportImage(source("portrait.jpg"), target("portrait.jpg"), options));
        // The bound applies to the longer side of the turned picture: 64 becomes 32 and 48 becomes
        // 24.
        EXPECT_EQ(image.size(), bound > 0 ? QSize(24, 32) : QSize(48, 64));
        // A quarter turn clockwise: the bottom left quadrant comes to the top left.
        EXPECT_EQ(test::corners(image), (std::vector<QString>{"blue", "red", "white", "green"}));
    }
}

TEST_F(ImageExportServiceTest, WritesPixelsWithoutAnyMetadata)
{
    ASSERT_TRUE(test::writeJpeg(source("geo.jpg"), test::quadrantImage(64, 48)));
    test::setExifTags(source("geo.jpg"), {{"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                          {"Exif.GPSInfo.GPSLatitude", "48/1 8/1 0/1"},
                                          {"Exif.Image.Artist", "Ada"},
                                          {"Exif.Image.Orientation", "1"}});
    const QString written = service.exportImage(source("geo.jpg"), target("geo.jpg"), plainOptions());
    // The raw segment markers are checked as well as the parsed properties, since a reader could
    // skip a segment that is still in the file.
    const QList<int> markers = test::jpegMarkers(test::readAll(written));
    EXPECT_FALSE(markers.contains(0xE1)) << "EXIF or XMP segment";
    EXPECT_FALSE(markers.contains(0xED)) << "IPTC segment";
    EXPECT_FALSE(markers.contains(0xFE)) << "comment segment";
    // The source has a GPS position, so its absence here comes from the export. The properties
    // must exist first, otherwise the check below would dereference nothing.
    const auto properties = ImageSource::open(written)->properties();
    ASSERT_TRUE(properties);
    EXPECT_FALSE(properties->gps);
}

TEST_F(ImageExportServiceTest, CopiesVideosUnderTheirOwnExtensionAndDecodesOtherFiles)
{
    // The bytes are no real movie, so success proves that the file is copied and not decoded. The
    // upper-case extension must be recognised and kept.
    test::writeAll(source("clip.MOV"), "movie bytes");
    test::writeAll(target("clip.MOV"), "older export");
    ImageExportOptions options = watermarked("© Test");
    options.enableScaling = true;
    options.maxDimension = 10;
    // Asks for clip.jpg but gets clip.MOV, replacing the older export there. Scaling and watermark
    // options have no effect on a copy.
    const QString written = service.exportImage(source("clip.MOV"), target("clip.jpg"), options);
    EXPECT_EQ(written, target("clip.MOV"));
    EXPECT_EQ(test::readAll(written), "movie bytes");
    EXPECT_EQ(test::entriesOf(targets.path()), QStringList{"clip.MOV"});

    // Only mov, mp4 and m4v are copied; an avi takes the image path and is no image.
    test::writeAll(source("clip.avi"), "movie bytes");
    expectExportError([&] { service.exportImage(source("clip.avi"), target("clip.jpg"), options); },
                      ImageExportError::cannotRead, "Bild konnte nicht gelesen werden.");
    // The failed export must leave neither clip.jpg nor a partial file.
    EXPECT_EQ(test::entriesOf(targets.path()), QStringList{"clip.MOV"});
}

TEST_F(ImageExportServiceTest, AMissingSourceFailsAndLeavesTheDestination)
{
    // The same name exists only on the target side, so an export that opened or removed its
    // destination before checking the source would lose this content.
    test::writeAll(target("gone.jpg"), "kept");
    expectExportError([&] { service.exportImage(source("gone.jpg"), target("gone.jpg"), plainOptions()); },
                      ImageExportError::sourceMissing, "Quelldatei existiert nicht.");
    EXPECT_EQ(test::readAll(target("gone.jpg")), "kept");
}

TEST_F(ImageExportServiceTest, NeverWritesOverItsSource)
{
    ASSERT_TRUE(test::writeJpeg(source("IMG_1.jpg"), test::quadrantImage(32, 24)));
    const QByteArray photo = test::readAll(source("IMG_1.jpg"));
    test::writeAll(source("clip.mov"), "movie");
    // Comparing path strings would miss this case: the paths differ, yet writing through the link
    // would destroy the source.
    ASSERT_TRUE(QFile::link(source("IMG_1.jpg"), target("IMG_1.jpg")));

    // The third case needs the check to run after the extension is swapped: clip.jpg is a free
    // name, but a video asked for there lands on clip.mov, its own source.
    const std::vector<std::pair<QString, QString>> cases{
        {source("IMG_1.jpg"), source("IMG_1.jpg")},  // the same path
        {source("IMG_1.jpg"), target("IMG_1.jpg")},  // a link to the source
        {source("clip.mov"), source("clip.jpg")},    // a video's own name beside it
    };
    for (const auto &[from, to] : cases) {
        SCOPED_TRACE(to.toStdString());
        expectExportError([&] { service.exportImage(from, to, watermarked("X")); },
                          ImageExportError::destinationIsSource, "Zieldatei ist die Quelldatei.");
    }
    // Called directly, copyFile has to refuse the link by itself, without the checks of
    // exportImage.
    EXPECT_THROW(ImageExportService::copyFile(source("IMG_1.jpg"), target("IMG_1.jpg")), ImageExportError);
    EXPECT_EQ(test::readAll(source("IMG_1.jpg")), photo);
    EXPECT_EQ(test::readAll(source("clip.mov")), "movie");
    EXPECT_EQ(test::entriesOf(sources.path()), (QStringList{"IMG_1.jpg", "clip.mov"}));
}

TEST(WatermarkLayout, FontAndMarginFollowTheImageHeight)
{
    struct Case {
        int height;
        double font;
        double margin;
    };
    // The font is 2.8 % of the height, held between 16 and 72: 300 gives 8.4, raised to 16, and
    // 4000 gives 112, cut to 72. The margin is 2.5 % with a minimum of 16 and no cap at these
    // heights: 480 gives 12, raised to 16, and 4000 gives 100.
    for (const Case &c :
         {Case{1000, 28, 25}, Case{300, 16, 16}, Case{480, 16, 16}, Case{1080, 30.24, 27}, Case{4000, 72, 100}}) {
        SCOPED_TRACE(c.height);
        const WatermarkLayout layout =
            ImageExportService::watermarkLayout(QSize(800, c.height), "© Orvalis", WatermarkPosition::bottomTrailing);
        EXPECT_NEAR(layout.fontSize, c.font, 1e-9);
        EXPECT_NEAR(layout.margin, c.margin, 1e-9);
        // The text's right edge and lower edge lie one margin inside the borders.
        EXPECT_NEAR(layout.textRect.right(), 800 - c.margin, 1e-6);
        EXPECT_NEAR(layout.textRect.bottom(), c.height - c.margin, 1e-6);
        EXPECT_GT(layout.textRect.width(), 0);
    }
}

TEST(Watermark, IsDrawnInsideItsRectangleAtEveryPosition)
{
    const QImage grey = uniform(400, 300, QColor(90, 90, 90));
    for (WatermarkPosition position : WatermarkPositions::allCases) {
        SCOPED_TRACE(WatermarkPositions::rawValue(position).toStdString());
        const QImage marked =
            ImageExportService::applyWatermark(grey, "© Orvalis", position, 1.0).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(marked.size(), grey.size());
        const QRectF rect = ImageExportService::watermarkLayout(grey.size(), "© Orvalis", position).textRect;
        // On a grey of 90 only strongly covered glyph pixels exceed 200, which leaves out the
        // shadow and the soft edges. The next box takes in every changed pixel, shadow included.
        const QRect text = boxOf(marked, [](QRgb p) { return qGray(p) > 200; });
        const QRect changed = boxOf(marked, [&](QRgb p) { return channelDifference(p, grey.pixel(0, 0)) > 0; });
        ASSERT_FALSE(text.isEmpty());
        EXPECT_TRUE(rect.adjusted(-1, -1, 1, 1).contains(QRectF(text)));
        // The shadow reaches a few pixels around the text, right and down most.
        EXPECT_TRUE(rect.adjusted(-6, -6, 8, 8).contains(QRectF(changed)));
        EXPECT_GT(changed.bottom(), text.bottom());
    }
}

TEST(Watermark, OpacityIsTheTextAlphaAndLeadingSpacesAreKept)
{
    const QImage black = uniform(400, 300, Qt::black);
    for (const double opacity : {1.0, 0.6, 0.3}) {
        const QImage marked = ImageExportService::applyWatermark(black, "IIII", WatermarkPosition::center, opacity);
        int brightest = 0;
        for (int y = 0; y < marked.height(); ++y)
            for (int x = 0; x < marked.width(); ++x)
                brightest = std::max(brightest, qGray(marked.pixel(x, y)));
        // White text over black leaves 255 times the opacity where a glyph covers a pixel fully:
        // 255, 153 and 76.5.
        EXPECT_NEAR(brightest, 255 * opacity, 4) << opacity;
    }
    // The text is anchored on the left, so kept spaces push the X to the right. If they were
    // trimmed, both calls would give the same left edge.
    auto inkLeft = [&](const QString &text) {
        const QImage marked = ImageExportService::applyWatermark(black, text, WatermarkPosition::bottomLeading, 1.0);
        return boxOf(marked, [](QRgb p) { return qGray(p) > 128; }).left();
    };
    EXPECT_GT(inkLeft("  X"), inkLeft("X") + 4);
}

TEST_F(ImageExportServiceTest, TheExportCarriesTheWatermarkOnlyWhenItsTextIsNotBlank)
{
    ASSERT_TRUE(test::writeJpeg(source("grey.jpg"), uniform(400, 300, QColor(90, 90, 90)), 95));
    const QString plain = service.exportImage(source("grey.jpg"), target("plain.jpg"), plainOptions());
    const QString marked = service.exportImage(source("grey.jpg"), target("marked.jpg"), watermarked("© Orvalis"));
    const QString blank = service.exportImage(source("grey.jpg"), target("blank.jpg"), watermarked("  \n "));
    // Equal bytes mean that a text of only spaces and line breaks skips the watermark step
    // altogether.
    EXPECT_EQ(test::readAll(blank), test::readAll(plain));

    const QImage a = decoded(plain);
    const QImage b = decoded(marked);
    ASSERT_EQ(a.size(), b.size());
    // Widened by 10 pixels for the shadow and for JPEG errors, which spread over whole blocks
    // around the text.
    const QRectF rect = ImageExportService::watermarkLayout(a.size(), "© Orvalis", WatermarkPosition::bottomTrailing)
                            .textRect.adjusted(-10, -10, 10, 10);
    int changedInside = 0;
    int changedOutside = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            // Both files went through lossy encoding, so small differences are noise; only those
            // above 40 count as watermark.
            if (channelDifference(a.pixel(x, y), b.pixel(x, y)) > 40)
                ++(rect.contains(QPointF(x, y)) ? changedInside : changedOutside);
        }
    }
    EXPECT_GT(changedInside, 100);
    EXPECT_EQ(changedOutside, 0);
}
