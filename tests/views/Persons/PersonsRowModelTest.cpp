// The persons screen's rows and the actions of its sections: which sections show and in what
// order, the grid rows, the group cards' exclusions, expansion and naming, selecting all or none,
// the narrowing's strictness, the file reveal and the screen's number texts.

#include "views/Persons/PersonsViewModel.hpp"

#include "services/faces/FaceDetectionService.hpp"
#include "services/faces/FaceFeatureExtractor.hpp"

#include "testing/JobsLibrary.hpp"
#include "testing/PersonsSetup.hpp"

#include <QSettings>

#include <cmath>

using namespace orvalis;
using orvalis::test::runTask;

namespace {

// The colour at the face's centre as its vector.
class CentreColour : public FaceFeatureExtractor {
public:
    std::optional<QString> prepare(const QString &) override { return std::nullopt; }
    // One pixel decides the vector, so faces in a picture of one colour get the same vector and
    // group, while pure red, green and blue point in directions at right angles. Yellow lies
    // halfway between red and green, too far from either to join a group.
    std::optional<std::vector<float>> extract(const QImage &cutOut, const QRect &face) const override
    {
        const QColor c = cutOut.pixelColor(face.center());
        return std::vector<float>{float(c.red()), float(c.green()), float(c.blue())};
    }
};

using Kind = PersonsRowModel::Kind;

class PersonsRows : public test::JobsLibrary {
protected:
    // The stored strictness goes before the view model is built, because a new one takes its value
    // from the settings and a leftover would change which faces group. The detector finds no
    // faces, so those in these tests come from picture().
    PersonsRows()
        : clustering(std::make_shared<CentreColour>()),
          detection([](const QImage &) { return std::vector<DetectedFace>{}; }, 1)
    {
        QSettings().remove(QLatin1String(PersonsViewModel::kClusterThresholdKey));
        model = std::make_unique<PersonsViewModel>();
        test::handInPersons(state, detection, clustering);
        model->setAppState(&state);
    }
    // Running tasks may still use the services, so they finish first. The state belongs to the
    // base class and outlives the members here, so its pointer is cleared before clustering and
    // detection are destroyed.
    ~PersonsRows() override
    {
        test::drainPendingTasks();
        state.setPersons(nullptr);
    }

    // A picture of one colour with `count` unnamed faces (or named ones); the faces' ids in order.
    std::vector<int64_t> picture(const QString &name, QColor colour, int count,
                                 std::optional<QString> person = std::nullopt)
    {
        const ImageRecord r = addPhoto(name, 400, 400, colour);
        std::vector<FaceRecord> faces;
        // Positions step by 0.02 and wrap after twenty, and the quality falls by 0.01 a face: face
        // 19 sits at x 0.88, y 0.5 with quality 0.81, and face 20 would start again at x 0.5, y
        // 0.52.
        for (int i = 0; i < count; ++i)
            faces.push_back(FaceRecord{0, 0, 0.5 + 0.02 * (i % 20), 0.5 + 0.02 * (i / 20), 0.1, 0.1, 1.0 - 0.01 * i,
                                       person, std::nullopt});
        // The records go in with zero ids and the store gives the real ones, so they are read back
        // for the tests to refer to.
        state.database()->saveFaces(r.id, faces);
        std::vector<int64_t> ids;
        for (const FaceRecord &f : state.database()->fetchFaces(r.id))
            ids.push_back(f.id);
        return ids;
    }
    std::vector<Kind> kinds() const
    {
        std::vector<Kind> list;
        for (const auto &row : model->rows()->rows())
            list.push_back(row.kind);
        return list;
    }
    std::vector<int> gaps() const
    {
        std::vector<int> list;
        for (const auto &row : model->rows()->rows())
            list.push_back(row.topGap);
        return list;
    }
    // The result points at the row itself, not at a copy, so it holds only until the rows are
    // rebuilt. nullptr means that no group card is laid out.
    const PersonsRowModel::Row *clusterRow() const
    {
        for (const auto &row : model->rows()->rows())
            if (row.kind == PersonsRowModel::ClusterCard)
                return &row;
        return nullptr;
    }
    // Reads the stored name, not the screen's lists, so it shows whether a write reached the
    // database. The id must exist, as the fetched face is dereferenced unchecked.
    std::optional<QString> nameOf(int64_t faceId) { return state.database()->fetchFace(faceId)->personName; }
    // start() loads the lists and groups the faces in one run; tests that need no groups call
    // reloadData() instead.
    void load() { runTask(model->start()); }

    // Members are destroyed in reverse order, so the view model, declared last, goes before the
    // two services that were handed in for it.
    FaceClusteringService clustering;
    FaceDetectionService detection;
    std::unique_ptr<PersonsViewModel> model;
};

}  // namespace

TEST_F(PersonsRows, SectionsShowInOrderEachUnderItsOwnCondition)
{
    EXPECT_TRUE(kinds().empty()) << "nothing loaded";
    // Two columns are set before loading so that three persons, and later three loose faces, each
    // need a second, partly filled row.
    model->rows()->setPersonColumns(2);
    model->rows()->setFaceColumns(2);
    picture("anna.jpg", Qt::gray, 1, QStringLiteral("Anna"));
    picture("berta.jpg", Qt::gray, 1, QStringLiteral("Berta"));
    picture("carl.jpg", Qt::gray, 1, QStringLiteral("Carl"));
    load();
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::PersonsHead, Kind::PersonRow, Kind::PersonRow}))
        << "every face named: persons alone";

    // Two columns cut three persons into two rows; faces: a red group of two and three loose.
    picture("red.jpg", Qt::red, 2);
    picture("green.jpg", Qt::green, 1);
    picture("blue.jpg", Qt::blue, 1);
    picture("yellow.jpg", Qt::yellow, 1);
    // picture() writes straight to the database, so the screen sees the new faces only after
    // another load.
    load();
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::PersonsHead, Kind::PersonRow, Kind::PersonRow, Kind::ClustersHead,
                                          Kind::ClusterCard, Kind::FacesHead, Kind::FaceRow, Kind::FaceRow}));
    // The gaps go with the rows above: 0 over the first, 14 between a head and its content and
    // between face rows, 16 between person rows, and 28 over each later section head.
    EXPECT_EQ(gaps(), (std::vector<int>{0, 14, 16, 28, 14, 28, 14, 14}));
    EXPECT_EQ(model->rows()->rows()[2].persons.size(), 1u);
    EXPECT_EQ(model->rows()->rows()[1].persons[0].name, "Anna");
    EXPECT_EQ(model->rows()->rows()[7].faces.size(), 1u);
    // The two grouped red faces are not counted here; green, blue and yellow are.
    EXPECT_EQ(model->rows()->displayedFaceCount(), 3);
    EXPECT_EQ(model->rows()->visibleClusterCount(), 1);

    // Hiding the only group removes its section, also after a regrouping.
    model->dismissCluster(clusterRow()->cluster.id);
    // The two red faces return to the grid, which makes five, so two columns now need three rows.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::PersonsHead, Kind::PersonRow, Kind::PersonRow, Kind::FacesHead,
                                          Kind::FaceRow, Kind::FaceRow, Kind::FaceRow}));
    EXPECT_EQ(model->rows()->dismissedClusterCount(), 1);
    // Regrouping the same faces gives the group the same id, and by that id it stays dismissed.
    runTask(model->refreshClusters(false));
    EXPECT_EQ(kinds()[3], Kind::FacesHead) << "the same members stay hidden";

    // Wider: one row per grid.
    model->rows()->setPersonColumns(4);
    // Five faces fit in eight columns and three persons in four, and the new column counts take
    // effect without a reload.
    model->rows()->setFaceColumns(8);
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::PersonsHead, Kind::PersonRow, Kind::FacesHead, Kind::FaceRow}));
    // Six columns of 160 with five gaps of 16 take 1040 of the 1068; a seventh would need 1216.
    EXPECT_EQ(PersonsRowModel::adaptiveColumns(1068, 160, 16), 6);
    // A width too small for a single column, even zero, still gives one, so the grid can be cut
    // into rows by this number.
    EXPECT_EQ(PersonsRowModel::adaptiveColumns(100, 160, 16), 1);
    EXPECT_EQ(PersonsRowModel::adaptiveColumns(0, 140, 14), 1);
}

TEST_F(PersonsRows, ANarrowingWithoutMatchesShowsTheNoticeInsteadOfTheGrid)
{
    const auto anna = picture("anna.jpg", Qt::gray, 1, QStringLiteral("Anna"));
    const auto loose = picture("loose.jpg", Qt::red, 1);
    // The two vectors stand at right angles, a similarity of 0, so the loose face stays below
    // whatever strictness the narrowing picks. They must be stored before loadVectorEmbeddings()
    // reads them.
    storeVector(state.database()->fetchFace(anna[0])->imageId, {1, 0, 0});
    storeVector(state.database()->fetchFace(loose[0])->imageId, {0, 1, 0});
    runTask(state.loadVectorEmbeddings());
    runTask(model->reloadData());
    runTask(model->narrow(QStringLiteral("Anna"), model->namedPersons()[0].sampleImage));
    // The faces' head stays although no face is left, and the notice takes the place of the face
    // rows.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::PersonsHead, Kind::PersonRow, Kind::FacesHead, Kind::NoMatch}));
    EXPECT_EQ(model->rows()->displayedFaceCount(), 0);
    EXPECT_TRUE(model->selectsNone()) << "nothing selected, nothing shown";

    // A new strictness while the narrowing is shown narrows again by itself.
    state.setStatusMessage(QString());
    model->setFilterThreshold(0.7);
    // No recalculation is started by hand, and the status was emptied before, so a text that
    // appears here comes from the run the setter began.
    ASSERT_TRUE(test::waitUntil([&] { return !state.statusMessage().isEmpty(); }));
    EXPECT_EQ(state.statusMessage(), "Keine unbenannten Gesichter mit Ähnlichkeit >= 0.70 zu 'Anna'.");
    model->clearFaceFilter();
    // Runs still under way must end before the check, so that it also shows that none of them
    // brings the narrowing back.
    test::drainPendingTasks();
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::PersonsHead, Kind::PersonRow, Kind::FacesHead, Kind::FaceRow}));
}

TEST_F(PersonsRows, SelectAllOrNoneComparesOnlyTheCounts)
{
    const auto faces = picture("a.jpg", Qt::red, 1);
    const auto others = picture("b.jpg", Qt::green, 1);
    runTask(model->reloadData());
    model->setSelectedFaceIds({faces[0]});
    EXPECT_FALSE(model->selectsNone());
    // One of two faces is selected, so the counts differ and the call selects every face shown;
    // with equal counts it would clear the selection.
    model->selectAllOrNone();
    EXPECT_EQ(model->selectedFaceIds(), (QSet<int64_t>{faces[0], others[0]}));
    // No person is named, so row 0 is the faces' head and row 1 the first row of the grid.
    EXPECT_EQ(model->rows()->rows()[1].faces[0].selected, true);
    EXPECT_TRUE(model->selectsNone());

    // Two ids selected that are not shown still count as "all".
    model->setSelectedFaceIds({998, 999});
    EXPECT_TRUE(model->selectsNone());
    // Two selected against two shown is enough for clearing, although none of the ids match.
    model->selectAllOrNone();
    EXPECT_TRUE(model->selectedFaceIds().isEmpty());
}

TEST_F(PersonsRows, AGroupCardExcludesExpandsAndNamesItsFaces)
{
    picture("anna.jpg", Qt::gray, 1, QStringLiteral("Anna"));
    // Twenty faces along a short arc: neighbours chain them into one group.
    std::vector<FaceVector> arc;
    // The size is read before the push, so face k gets the angle 0.01 * k. Neighbours are 0.01
    // radians apart and the ends 0.19, a cosine of about 0.98.
    for (const int64_t face : picture("red.jpg", Qt::red, 20))
        arc.push_back({face, {std::cos(0.01f * float(arc.size())), std::sin(0.01f * float(arc.size())), 0}});
    // The vectors are saved under the service's current feature revision and before load(), which
    // does the grouping.
    state.database()->saveFaceEmbeddings(arc, FaceClusteringService::featureRevision);
    load();
    const PersonsRowModel::Row *row = clusterRow();
    ASSERT_NE(row, nullptr);
    // Id and size are copied because the toggles below can rebuild the rows; later checks fetch
    // the card anew.
    const QString id = row->cluster.id;
    const int size = row->cluster.faceCount;
    ASSERT_EQ(size, 20);
    // A collapsed card carries twelve faces at most here, while faceCount still gives all twenty.
    EXPECT_EQ(row->cluster.faces.size(), 12u) << "collapsed";
    EXPECT_TRUE(row->cluster.expandable);
    EXPECT_FALSE(row->cluster.hasSuggestion) << "grey is far from red";
    EXPECT_EQ(model->knownNames(), QStringList{QStringLiteral("Anna")});
    model->toggleClusterExpanded(id);
    EXPECT_EQ(clusterRow()->cluster.faces.size(), size_t(size));

    // Excluding a face: counted apart, left out of the naming; a second click takes it back.
    const int64_t first = clusterRow()->cluster.faces[0].faceId;
    const int64_t second = clusterRow()->cluster.faces[1].faceId;
    model->toggleClusterFaceExclusion(id, first);
    model->toggleClusterFaceExclusion(id, second);
    model->toggleClusterFaceExclusion(id, second);
    EXPECT_EQ(clusterRow()->cluster.excludedCount, 1);
    EXPECT_EQ(clusterRow()->cluster.includedCount, size - 1);
    EXPECT_TRUE(clusterRow()->cluster.faces[0].excluded);
    EXPECT_FALSE(clusterRow()->cluster.faces[1].excluded);
    // Taken before the naming, since afterwards the group no longer exists to be asked for its
    // faces.
    const QList<int64_t> included = model->includedClusterFaceIds(id);
    EXPECT_EQ(included.size(), size - 1);

    // A blank name does nothing; a typed one is trimmed, names the included faces and hides the card.
    model->setClusterNameInput(id, QStringLiteral("   "));
    model->assignClusterTypedName(id);
    EXPECT_NE(clusterRow(), nullptr);
    // The input is kept as typed; trimming happens only when the name is assigned.
    EXPECT_EQ(clusterRow()->cluster.nameInput, "   ");
    model->setClusterNameInput(id, QStringLiteral(" Berta "));
    model->assignClusterTypedName(id);
    // The card goes before the write has finished, so this is checked without waiting. The status
    // text for the 19 faces comes later and has to be waited for.
    EXPECT_EQ(clusterRow(), nullptr) << "hidden at once";
    EXPECT_TRUE(model->dismissedClusterIds().contains(id));
    const QString named = QString::number(size - 1) + QStringLiteral(" Gesichter als 'Berta' benannt");
    ASSERT_TRUE(test::waitUntil([&] { return state.statusMessage() == named; }));
    test::drainPendingTasks();
    // The excluded face took no name, though it belonged to the group when the other nineteen were
    // named.
    EXPECT_EQ(nameOf(first), std::nullopt);
    for (int64_t face : included)
        EXPECT_EQ(nameOf(face), QStringLiteral("Berta"));
    // The names are not in alphabetical order: Berta, now with nineteen faces, comes before Anna
    // with one.
    EXPECT_EQ(model->knownNames(), (QStringList{QStringLiteral("Berta"), QStringLiteral("Anna")}));

    // The named group is gone: its id stays stored, but the restore button counts only
    // groups that showing them again would bring back.
    EXPECT_TRUE(model->dismissedClusterIds().contains(id));
    EXPECT_EQ(model->rows()->dismissedClusterCount(), 0);
    model->showDismissedClusters();
    EXPECT_EQ(clusterRow(), nullptr);
    EXPECT_EQ(model->rows()->dismissedClusterCount(), 0);
}

TEST_F(PersonsRows, TheSuggestionNamesTheGroupWithTheStoredName)
{
    // Anna's faces are red like the group's, so she is suggested.
    picture("anna.jpg", Qt::red, 2, QStringLiteral("Anna"));
    const auto red = picture("red.jpg", Qt::red, 2);
    load();
    const PersonsRowModel::Row *row = clusterRow();
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->cluster.hasSuggestion);
    EXPECT_EQ(row->cluster.suggestedName, "Anna");
    EXPECT_GE(row->cluster.suggestionPercent, 0);
    // A different typed name is put in first to show that the suggestion button ignores the input
    // field.
    model->setClusterNameInput(row->cluster.id, QStringLiteral("Zoe"));
    model->assignClusterSuggestion(row->cluster.id);
    // The count is two, the group's own faces; Anna's two earlier ones are not counted again.
    ASSERT_TRUE(test::waitUntil([&] { return state.statusMessage() == "2 Gesichter als 'Anna' benannt"; }));
    test::drainPendingTasks();
    EXPECT_EQ(nameOf(red[0]), QStringLiteral("Anna"));
    EXPECT_EQ(nameOf(red[1]), QStringLiteral("Anna"));
}

TEST_F(PersonsRows, RevealShowsTheFaceFileInItsOwnFolder)
{
    const auto faces = picture("sub/folder/a.jpg", Qt::red, 1);
    runTask(model->reloadData());
    QStringList shown;
    // The first function stands in for the file manager and records what it is given; the second
    // returns false, so a true result has to come from the first.
    model->setRevealBackendForTesting({[&](const QStringList &uris) {
                                           shown = uris;
                                           return true;
                                       },
                                       [](const QUrl &) { return false; }});
    EXPECT_TRUE(model->revealFace(faces[0]));
    // The path keeps its subfolders, and the file is handed over as a file URL in text form.
    EXPECT_EQ(shown, QStringList{QUrl::fromLocalFile(lib.file("data/imported/sub/folder/a.jpg")).toString()});
    EXPECT_FALSE(model->revealFace(12345)) << "not an unnamed face";
}

TEST(PersonsTexts, CountsPercentagesAndStrictness)
{
    EXPECT_EQ(PersonsViewModel::formatCount(12345), "12.345");
    EXPECT_EQ(PersonsViewModel::formatCount(1), "1");
    struct Case {
        double progress;
        int percent;
    };
    // The percentage is cut, not rounded: 0.456 gives 45, and 0.999999 stays at 99, so 100 shows
    // only for a finished scan. NaN gives 0, as turning it into an int would be undefined.
    for (const Case &c : {Case{0.456, 45}, Case{0, 0}, Case{1, 100}, Case{0.999999, 99}, Case{NAN, 0}})
        EXPECT_EQ(PersonsViewModel::scanPercent(c.progress), c.percent) << c.progress;
    // Two decimals are kept even when the last is zero, with a point where formatCount groups
    // thousands by dots.
    EXPECT_EQ(PersonsViewModel::formatStrictness(0.8), "0.80");
    EXPECT_EQ(PersonsViewModel::formatStrictness(0.9), "0.90");
}
