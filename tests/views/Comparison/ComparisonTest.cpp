/*
 * Checks how two images are compared side by side, first as plain rules and then through the view
 * model on a real library. The rule tests feed bare records, of which only id, width and height
 * are set, into the pixel count, winner, text, zoom and star functions. The model tests store
 * pictures and records in the database, hand them to the model, run its tasks to their end and
 * read the outcome both from the model and from the database. The model works on the shared
 * application state, so images and selection have to be set there before a selection is shown.
 */
#include "testing/StateLibrary.hpp"
#include "views/Comparison/ComparisonRules.hpp"
#include "views/Comparison/ComparisonViewerModel.hpp"

#include <QCoreApplication>
#include <QImage>

#include <limits>

using namespace orvalis;
using namespace orvalis::ComparisonRules;
using orvalis::test::runTask;
using orvalis::test::waitUntil;

namespace {

// A missing width or height stays nullopt, which is how the tests stand for an image of unknown
// size.
ImageRecord sized(std::optional<int> w, std::optional<int> h, int64_t id = 1)
{
    ImageRecord r;
    r.id = id;
    r.width = w;
    r.height = h;
    return r;
}

}  // namespace

TEST(ComparisonRules, PixelCountsAndWinner)
{
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int intMax = std::numeric_limits<int>::max();
    EXPECT_EQ(pixelCount(sized(4000, 3000)), 12'000'000);
    EXPECT_EQ(pixelCount(sized(std::nullopt, 3000)), 0);
    // Far beyond 32 bits: computed in 64.
    EXPECT_EQ(pixelCount(sized(intMax, intMax)), int64_t(intMax) * intMax);
    // A product beyond the range stops at the limit on the side of its sign: two negative factors
    // overflow upwards, so -max times -2 gives max.
    EXPECT_EQ(saturatedProduct(max, 2), max);
    EXPECT_EQ(saturatedProduct(std::numeric_limits<int64_t>::min(), 2), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(saturatedProduct(-max, -2), max);
    EXPECT_EQ(saturatedProduct(3, 4), 12);

    struct Case {
        ImageRecord a, b;
        Winner expected;
    };
    // 100 × 200 and 200 × 100 both make 20,000 pixels and tie. A record with one side missing
    // counts as 0, so it ties with another such record and loses even to 1 × 1.
    const Case cases[] = {
        {sized(4000, 3000), sized(1920, 1080), Winner::a},
        {sized(1920, 1080), sized(4000, 3000), Winner::b},
        {sized(100, 200), sized(200, 100), Winner::none},
        {sized(std::nullopt, std::nullopt), sized(std::nullopt, 5), Winner::none},
        {sized(std::nullopt, 5), sized(1, 1), Winner::b},
        {sized(intMax, intMax), sized(intMax, intMax - 1), Winner::a},
    };
    for (const Case &c : cases)
        EXPECT_EQ(higherResolution(c.a, c.b), c.expected);
}

TEST(ComparisonRules, TextsZoomAndStars)
{
    // Megapixels are rounded to one decimal: 1920 × 1080 is 2,073,600 pixels, shown as 2.1.
    EXPECT_EQ(resolutionText(sized(4000, 3000)), QString("4000 × 3000 px (12.0 MP)"));
    EXPECT_EQ(resolutionText(sized(1920, 1080)), QString("1920 × 1080 px (2.1 MP)"));
    EXPECT_EQ(resolutionText(sized(1920, std::nullopt)), std::nullopt);

    // A step is 0.25 and the range runs from 1.0 to 5.0; at either end a further step changes
    // nothing.
    EXPECT_EQ(zoomedOut(1.25), 1.0);
    EXPECT_EQ(zoomedOut(1.0), 1.0);
    EXPECT_EQ(zoomedIn(5.0), 5.0);
    EXPECT_EQ(zoomedIn(1.5), 1.75);
    EXPECT_EQ(zoomText(1.75), "175%");
    EXPECT_EQ(zoomText(1.0), "100%");

    // Tapping the star that equals the current rating clears it, any other star becomes the
    // rating.
    EXPECT_EQ(ratingAfterTap(3, 3), 0);
    EXPECT_EQ(ratingAfterTap(3, 5), 5);
    EXPECT_EQ(ratingAfterTap(0, 1), 1);
}

namespace {

class ComparisonModelTest : public test::StateLibrary {
protected:
    ComparisonModelTest() { model.setAppState(&state); }
    // Runs before the model and the base's state are destroyed, so tasks still pending can finish
    // while both exist.
    ~ComparisonModelTest() override { test::drainPendingTasks(); }

    // Stores a picture a tenth of the stated size, 400 × 300 for 4000 × 3000, to keep the files
    // small. The resolutions the tests expect therefore come from the record, not from the decoded
    // file.
    ImageRecord addPicture(const QString &name, int w, int h)
    {
        ImageRecord r = add(name);
        QImage picture(w / 10, h / 10, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        EXPECT_TRUE(picture.save(mediaPath(r), "PNG"));
        r.width = w;
        r.height = h;
        state.database()->updateImage(r);
        return *state.database()->fetchImage(r.id);
    }

    ComparisonViewerModel model;
};

}  // namespace

TEST_F(ComparisonModelTest, SecondClicksActOnFreshRecords)
{
    const ImageRecord a = addPicture("a.png", 4000, 3000);
    const ImageRecord b = addPicture("b.png", 1920, 1080);
    state.setImages({a, b});
    model.setRecords(a, b);

    runTask(model.toggleFavoriteTask(0));
    EXPECT_TRUE(model.favoriteA());
    // Turns the flag off only if the model took over the record changed by the first click; with
    // the old one it would set the flag again.
    runTask(model.toggleFavoriteTask(0));
    EXPECT_FALSE(model.favoriteA());
    EXPECT_FALSE(state.database()->fetchImage(a.id)->isFavorite);

    runTask(model.tapStarTask(1, 4));
    EXPECT_EQ(model.ratingB(), 4);
    // The same star again clears the rating, because the sheet now knows it is 4.
    runTask(model.tapStarTask(1, 4));
    EXPECT_EQ(model.ratingB(), 0);
    EXPECT_EQ(state.database()->fetchImage(b.id)->rating, 0);
}

TEST_F(ComparisonModelTest, LoadsBothImagesAndKeepsTheBest)
{
    const ImageRecord a = addPicture("a.png", 4000, 3000);
    ImageRecord b = add("broken.jpg");  // not an image
    b.width = 1920;
    b.height = 1080;
    state.database()->updateImage(b);
    b = *state.database()->fetchImage(b.id);
    state.setImages({a, b});
    state.setSelectedImageIds({a.id, b.id});

    ASSERT_TRUE(model.showSelection());
    EXPECT_TRUE(model.isLoadingA());
    ASSERT_TRUE(waitUntil([&] { return !model.isLoadingA(); }));
    EXPECT_TRUE(model.hasImageA());
    EXPECT_FALSE(model.hasImageB());
    // The winner follows from the recorded sizes, 12,000,000 against 2,073,600 pixels; that b
    // cannot be decoded plays no part.
    EXPECT_EQ(model.winner(), 1);
    EXPECT_EQ(model.keepBestLabel(), QStringLiteral("Bestes behalten (#%1)").arg(a.id));
    EXPECT_EQ(model.resolutionA(), "4000 × 3000 px (12.0 MP)");

    model.zoomIn();
    model.zoomIn();
    // Each drag counts from its own start and is added to the pan that the last one left: 5 + 1
    // gives 6. The zoom stands at 1.5 after two steps, so panning is allowed.
    model.dragChanged(5, 6);
    model.dragEnded(5, 6);
    model.dragChanged(1, 1);
    model.dragEnded(1, 1);
    EXPECT_EQ(model.zoomText(), "150%");
    EXPECT_EQ(model.offsetX(), 6);
    model.zoomOut();
    EXPECT_EQ(model.offsetX(), 6);  // the pan survives above 100 %
    model.zoomOut();
    EXPECT_EQ(model.offsetX(), 0);
    model.dragChanged(9, 9);
    EXPECT_EQ(model.offsetX(), 0);  // no pan at 100 %

    bool dismissed = false;
    QObject::connect(&model, &ComparisonViewerModel::dismissRequested, [&] { dismissed = true; });
    runTask(model.keepBestTask());
    EXPECT_TRUE(dismissed);
    EXPECT_TRUE(state.database()->fetchImage(b.id)->isTrashed());
    EXPECT_FALSE(state.database()->fetchImage(a.id)->isTrashed());

    // One image makes no pair: the call returns false and also drops the two images shown before.
    state.setSelectedImageIds({a.id});
    EXPECT_FALSE(model.showSelection());
    EXPECT_FALSE(model.hasContent());
}
