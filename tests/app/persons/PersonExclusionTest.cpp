/*
 * Checks what taking images away from a person does to the gallery on screen. Each test puts a
 * page, a total and a selection into the state, runs excludeImages and reads back the status text
 * and what is left. The page is pruned only while its filter names exactly that person, and a
 * failed write leaves it as it was.
 */
#include "testing/StateLibrary.hpp"

#include "models/FaceRecord.hpp"

using namespace orvalis;
using orvalis::test::runTask;

namespace {

class PersonsTest : public test::StateLibrary {
protected:
    PersonsTest()
    {
        a = add("a.jpg");
        b = add("b.jpg");
        c = add("c.jpg");
        // Only a and b get a face named Anna; c stays without one.
        for (const auto &r : {a, b})
            state.database()->saveFaces(r.id, {FaceRecord{0, 0, 0.1, 0.1, 0.2, 0.2, 0.9, QStringLiteral("Anna"), {}}});
    }
    // The page and selection include c on purpose, so an image without Anna's face can be excluded
    // too. The total of 2 counts just a and b.
    void showPerson(const QString &name)
    {
        SearchFilter filter;
        filter.personName = name;
        state.setSearchFilter(filter);
        state.setImages({a, b, c});
        state.setFilteredTotalCount(2);
        state.setSelectedImageIds({a.id, c.id});
        state.setSelectedImage(b);
    }
    ImageRecord a, b, c;
};

}  // namespace

TEST_F(PersonsTest, ExclusionPrunesTheGalleryOfThatPerson)
{
    runTask(state.excludeImages({}, "Anna"));
    EXPECT_EQ(state.statusMessage(), "Bereit");

    showPerson("Anna");
    runTask(state.excludeImages({a.id, b.id, c.id}, "Anna"));
    EXPECT_EQ(state.statusMessage(), "3 Bild(er) aus „Anna“ entfernt");
    EXPECT_TRUE(state.images().isEmpty());
    // Three images leave a total of 2, and it ends at 0 rather than below.
    EXPECT_EQ(state.filteredTotalCount(), 0);
    EXPECT_TRUE(state.selectedImageIds().isEmpty());
    EXPECT_FALSE(state.selectedImage());
    EXPECT_TRUE(state.database()->fetchImageIdsForPerson("Anna").empty());

    // No face of that person left: the other text, and the page is still pruned.
    showPerson("Anna");
    runTask(state.excludeImages({c.id}, "Anna"));
    EXPECT_EQ(state.statusMessage(), "Auf den gewählten Bildern war „Anna“ nicht zugeordnet");
    EXPECT_EQ(idsOf(state.images()), (QList<int64_t>{a.id, b.id}));
}

TEST_F(PersonsTest, OtherViewsKeepThePageAndFailuresChangeNothing)
{
    showPerson("anna");
    runTask(state.excludeImages({a.id}, "Anna"));
    EXPECT_EQ(state.statusMessage(), "1 Bild(er) aus „Anna“ entfernt");
    EXPECT_EQ(state.images().size(), 3) << "a filter differing in case is another person";
    EXPECT_EQ(state.filteredTotalCount(), 2);

    showPerson("Anna");
    // Closing the database makes the write fail; page and selection must survive that.
    state.database()->close();
    runTask(state.excludeImages({b.id}, "Anna"));
    EXPECT_EQ(state.statusMessage(),
              "Zuordnung konnte nicht entfernt werden: Verbindungsfehler: Datenbank nicht geöffnet.");
    EXPECT_EQ(state.images().size(), 3);
    EXPECT_EQ(state.selectedImageIds().size(), 2);
}
