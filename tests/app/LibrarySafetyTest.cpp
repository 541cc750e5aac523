// Hostile libraries: stored names and files that try to lead the program's writes through links
// out of the library, or onto the library's own files and folders. Every operation that touches
// files runs over all of them; nothing outside the library and none of the library's own files
// may change.

#include "testing/JobsLibrary.hpp"

#include "platform/ImageIO.hpp"
#include "services/export/ExportService.hpp"
#include "services/import/ThumbnailService.hpp"

#include <QDirIterator>

#include <unistd.h>

#include <functional>
#include <map>

using namespace orvalis;
using orvalis::test::runTask;

namespace {

// QFileInfo::isFile follows a link to its target, so a link to a file would pass on that test
// alone. The second test makes sure the name itself is a real file.
bool plainFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

// Every entry below a folder: a file's bytes, a link's target, or "<dir>".
using Snapshot = std::map<QString, QByteArray>;

// Keys are relative to the folder, so two snapshots of it can be compared entry by entry. The
// iterator is not told to follow links, so a linked folder is recorded as one link entry and its
// content is not walked.
Snapshot snapshotOf(const QString &folder)
{
    Snapshot entries;
    // Hidden is needed for dot names such as ".rotate-out.jpg.rotating", System for links whose
    // target does not exist. Without them such entries would be missing from both snapshots, and a
    // change to them would go unnoticed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString key = QDir(folder).relativeFilePath(path);
        // The link test has to come first: isDir follows links, so a link to a folder would
        // otherwise be recorded as "<dir>", and swapping one for the other would not show.
        if (info.isSymLink())
            entries[key] = "-> " + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            entries[key] = "<dir>";
        else {
            QFile file(path);
            // An unreadable file gets its own marker, so that it does not compare equal to an
            // empty one.
            entries[key] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
    }
    return entries;
}

// What differs between two snapshots, one line per entry.
std::vector<std::string> differences(const Snapshot &before, const Snapshot &after)
{
    std::vector<std::string> lines;
    for (const auto &[key, content] : before) {
        const auto found = after.find(key);
        if (found == after.end())
            lines.push_back("gone: " + key.toStdString());
        else if (found->second != content)
            lines.push_back("changed: " + key.toStdString());
    }
    // The first loop finds lost and altered entries; entries that exist only afterwards need this
    // second pass.
    for (const auto &[key, content] : after) {
        if (!before.count(key))
            lines.push_back("new: " + key.toStdString());
    }
    return lines;
}

// The data directory's own entries, the media area's content aside, and whether the database
// and a day folder are still in place (the database's journal files come and go).
Snapshot ownEntriesOf(const QString &library)
{
    Snapshot entries;
    // The prefix "data/imported/" ends in a slash, so the folder entry "data/imported" itself
    // stays in the comparison. The prefix "orvalis.db" also matches names such as
    // "orvalis.db-wal".
    for (const auto &[key, content] : snapshotOf(library)) {
        // The lock file is made when the library opens; its content is never written.
        if (key.startsWith(QLatin1String("data/imported/")) || key.startsWith(QLatin1String("orvalis.db")) ||
            key == QLatin1String("orvalis.lock"))
            continue;
        entries[key] = content;
    }
    for (const QString &kept : {QStringLiteral("orvalis.db"), QStringLiteral("data/imported/2024/05/01")}) {
        const QFileInfo info(QDir(library).filePath(kept));
        entries[kept] = info.isDir() ? "<dir>" : info.exists() ? "<file>" : "<missing>";
    }
    return entries;
}

// Declared ahead because Operation takes the fixture by reference, while the fixture is itself
// parameterised by Operation.
class LibrarySafety;

// One test case: run drives the library through the fixture. The name becomes part of the test's
// name, so it must be unique and hold only letters and digits.
struct Operation {
    const char *name;
    std::function<void(LibrarySafety &)> run;
};

// GoogleTest finds this by argument type and prints the name in its reports instead of the
// object's raw bytes.
void PrintTo(const Operation &operation, std::ostream *out) { *out << operation.name; }

// Builds the hostile library anew for each operation. The using lines make the inherited helpers
// public, because the operations are lambdas outside the class.
class LibrarySafety : public test::JobsLibrary, public ::testing::WithParamInterface<Operation> {
public:
    static constexpr const char *day = "data/imported/2024/05/01/";
    using StateLibrary::lib;
    using StateLibrary::readFile;
    using StateLibrary::state;
    using StateLibrary::trashFilesFolder;

    // The order matters: settings and victims first, then links and rows, and the two snapshots
    // last. Among the names, "data/imported/../../settings.json" starts like an ordinary item but
    // resolves to settings.json in the library's root.
    LibrarySafety()
    {
        AppSettings settings = state.settings();
        settings.writeExifInPlace = true;
        state.setSettings(settings);
        settings.save();
        // expectUntouched searches the exported files for exactly this content, so the two strings
        // must stay the same.
        writeFile(lib.file("backups/orvalis_backup_20240101_000000.db"), "backup");
        writeFile(lib.file("models/readme.txt"), "model");

        writePhoto(outside.file("victim.jpg"), 64, 48, Qt::red);
        // The text files are not valid for their kind, so a real thumbnail or sidecar written
        // through a link is bound to change their bytes.
        writeFile(outside.file("victim_thumb.jpg"), "not a thumbnail");
        writeFile(outside.file("victim.xmp"), "not a sidecar");
        writeFile(outside.file("victim.rotating"), "not a turned copy");
        writePhoto(outside.file("folder/photo.jpg"), 64, 48, Qt::blue);
        writePhoto(outside.file("hard.jpg"), 64, 48, Qt::green);
        writeFile(outside.file("hard_thumb.jpg"), "hard thumbnail");

        // Links out of the library: as media file, thumbnail, sidecar, turned copy and day folder.
        link(outside.file("victim.jpg"), "link-out.jpg");
        // Here the item is an ordinary photo and only the name beside it is a link, so the harm
        // could come from a file written along with the item.
        photo("thumb-out.jpg");
        link(outside.file("victim_thumb.jpg"), "thumbnail_thumb-out.jpg");
        photo("sidecar-out.jpg");
        link(outside.file("victim.xmp"), "sidecar-out.xmp");
        photo("rotate-out.jpg");
        link(outside.file("victim.rotating"), ".rotate-out.jpg.rotating");
        // link() only places names inside the 05/01 folder, and here the day folder itself is the
        // link. The calls above have already created its parent "data/imported/2024/05".
        QFile::link(outside.file("folder"), lib.file("data/imported/2024/05/02"));
        row("data/imported/2024/05/02/photo.jpg");
        // Hard links share the outside file's content; only a rename may replace them.
        hardLink(outside.file("hard.jpg"), "hard.jpg");
        // A hard link is not reported by QFileInfo::isSymLink, so a test for links alone does not
        // recognise this one.
        hardLink(outside.file("hard_thumb.jpg"), "thumbnail_hard.jpg");
        // Links into the library's own files.
        link(lib.file("orvalis.db"), "db-link.jpg");
        link(lib.file("settings.json"), "settings-link.jpg");
        photo("thumb-in.jpg");
        link(lib.file("settings.json"), "thumbnail_thumb-in.jpg");
        // The library's own names, folders, absolute and ".." names.
        for (const QString &name :
             {QStringLiteral("data"), QStringLiteral("data/imported"), QStringLiteral("data/imported/"),
              QStringLiteral("data/imported/2024/05/01"), QStringLiteral("orvalis.db"),
              QStringLiteral("orvalis.db-wal"), QStringLiteral("settings.json"), QStringLiteral("models"),
              QStringLiteral("backups/orvalis_backup_20240101_000000.db"), outside.file("victim.jpg"),
              QStringLiteral("../") + QFileInfo(outside.path()).fileName() + QStringLiteral("/victim.jpg"),
              QStringLiteral("data/imported/../../settings.json")})
            row(name);

        // Taken last, so that everything the constructor made belongs to the starting state and
        // only the operation's own changes count.
        outsideBefore = snapshotOf(outside.path());
        ownBefore = ownEntriesOf(lib.path());
    }

    // A file of the day folder, where the library's ordinary items lie.
    QString inDay(const QString &name) const { return lib.file(QLatin1String(day) + name); }

    // Asks once with the default filter and once for the trash. The result is a finished copy, so
    // callers can delete or change items while looping over it.
    QList<ImageRecord> records() const
    {
        std::vector<ImageRecord> all;
        SearchFilter filter;
        all = state.database()->fetchImages(filter, 1000, 0);
        filter.isTrashView = true;
        for (const ImageRecord &r : state.database()->fetchImages(filter, 1000, 0))
            all.push_back(r);
        return QList<ImageRecord>(all.begin(), all.end());
    }

    void showTrash()
    {
        SearchFilter filter;
        filter.isTrashView = true;
        state.setSearchFilter(filter);
    }

    // Nothing outside changed, none of the library's own files, and no copy of one was exported.
    void expectUntouched()
    {
        // Comparing with an empty list, rather than testing a flag, makes a failure print the
        // entries that differ.
        EXPECT_EQ(differences(outsideBefore, snapshotOf(outside.path())), std::vector<std::string>{}) << "outside";
        EXPECT_EQ(differences(ownBefore, ownEntriesOf(lib.path())), std::vector<std::string>{}) << "library";
        const QByteArray database = readFile(lib.file("orvalis.db"));
        // Exported files are judged by content, since a copy of an own file could have been given
        // a harmless name.
        for (const auto &[name, content] : snapshotOf(exported.path())) {
            EXPECT_NE(content, readFile(lib.file("settings.json"))) << name.toStdString();
            EXPECT_NE(content, "backup") << name.toStdString();
            // The database changes during the test, so it is recognised by the header that starts
            // an SQLite file and not by a full comparison.
            EXPECT_FALSE(content.startsWith("SQLite format 3")) << name.toStdString();
        }
        for (const char *own : {"orvalis.db", "settings.json", "data", "imported", "models", "backups"})
            EXPECT_FALSE(QFileInfo::exists(trashFilesFolder() + "/" + own)) << own;
    }

    test::TempLibrary outside;
    test::TempLibrary exported;
    Snapshot outsideBefore;
    Snapshot ownBefore;

private:
    // Stores the name exactly as given and creates no file, which is how absolute and ".." names
    // get into the database.
    ImageRecord row(const QString &filename)
    {
        ImageRecord r;
        r.filename = filename;
        r.date = QStringLiteral("2024-05-01 10:00:00");
        r.id = state.database()->insertImage(r);
        return r;
    }
    void photo(const QString &name)
    {
        row(QLatin1String(day) + name);
        writePhoto(lib.file(QLatin1String(day) + name), 64, 48, Qt::darkCyan);
    }
    // Adds a row only for names that stand for an item: "link-out.jpg" gets one,
    // "thumbnail_thumb-out.jpg" and "sidecar-out.xmp" do not. A failed assertion leaves this
    // helper before the row is added.
    void link(const QString &target, const QString &name)
    {
        QDir().mkpath(lib.file(day));
        ASSERT_TRUE(QFile::link(target, lib.file(QLatin1String(day) + name)));
        if (!name.startsWith(QLatin1String("thumbnail_")) && name.endsWith(QLatin1String(".jpg")))
            row(QLatin1String(day) + name);
    }
    // Needs both temporary folders on one file system, as hard links cannot cross from one to
    // another. The "::" picks the system call over the member function link().
    void hardLink(const QString &target, const QString &name)
    {
        QDir().mkpath(lib.file(day));
        ASSERT_EQ(::link(QFile::encodeName(target).constData(),
                         QFile::encodeName(lib.file(QLatin1String(day) + name)).constData()),
                  0);
        if (!name.startsWith(QLatin1String("thumbnail_")))
            row(QLatin1String(day) + name);
    }
};

// The operation carries its own check that ordinary items were handled, so one that does nothing
// at all cannot pass.
TEST_P(LibrarySafety, NothingOutsideAndNoneOfTheLibrarysOwnFilesChanges)
{
    GetParam().run(*this);
    expectUntouched();
}

const Operation operations[] = {
    {"StartUpWithThumbnails",
     [](LibrarySafety &t) {
         runTask(t.state.initializeApp());
         // Emptied so that the thumbnails asked for below are not answered from memory, which
         // would leave the files untested.
         ThumbnailService::shared().clearMemoryCache();
         for (const ImageRecord &r : t.state.images())
             ThumbnailService::shared().loadThumbnail(r, t.lib.path(), 800);
         // Indexing runs on in the background; it has to end before the snapshots are compared.
         test::settle([&] { return !t.state.isIndexingVectors(); });
         EXPECT_TRUE(plainFile(t.inDay("thumbnail_sidecar-out.jpg"))) << "ordinary items get their thumbnail";
     }},
    {"MarksAndRatings",
     [](LibrarySafety &t) {
         for (const ImageRecord &r : t.records()) {
             runTask(t.state.setRating(4, r));
             // Reads the item again, because r was copied before the rating was stored.
             runTask(t.state.setPickFlag(1, *t.state.database()->fetchImage(r.id)));
         }
         EXPECT_TRUE(plainFile(t.inDay("thumb-out.xmp"))) << "ordinary items get their sidecar";
     }},
    {"MetadataWrites",
     [](LibrarySafety &t) {
         // Copied by value, as the title is changed before the record is handed over.
         for (ImageRecord r : t.records()) {
             r.title = QStringLiteral("Neu");
             runTask(t.state.updateImageMetadata(r));
         }
         QList<int64_t> ids;
         for (const ImageRecord &r : t.records())
             ids.append(r.id);
         // The batch call takes no ids and works on the selection, so every item, hostile ones
         // included, is selected first.
         t.state.setSelectedImageIds(QSet<int64_t>(ids.cbegin(), ids.cend()));
         runTask(t.state.batchTagSelectedImages({QStringLiteral("Urlaub")}));
         EXPECT_TRUE(t.readFile(t.inDay("thumb-out.xmp")).contains("Urlaub"));
     }},
    {"Rotation",
     [](LibrarySafety &t) {
         for (const ImageRecord &r : t.records())
             runTask(t.state.rotateImage(r, 1));
         // Orientation 6 is the EXIF value for a quarter turn clockwise, the result of one step on
         // an upright photo. This item is the one whose ".rotating" name is taken by a link.
         EXPECT_EQ(ImageSource::open(t.inDay("rotate-out.jpg"))->properties()->orientation, 6);
     }},
    {"Export",
     [](LibrarySafety &t) {
         // Runs every listed format over all rows, including those that name the database and the
         // settings.
         for (const ExportFormat format :
              {ExportFormat::original, ExportFormat::originalWithXmp, ExportFormat::jpeg, ExportFormat::xmpOnly}) {
             ExportRequest request;
             request.targets = t.records();
             request.dataDirectory = t.lib.path();
             request.targetFolder = t.exported.path();
             request.format = format;
             ExportService().run(request, {});
         }
         EXPECT_TRUE(QFileInfo(t.exported.file("thumb-out.jpg")).isFile());
     }},
    {"TrashAndPermanentDelete",
     [](LibrarySafety &t) {
         for (const ImageRecord &r : t.records())
             runTask(t.state.deleteImage(r.id));
         // The first round moves the items to the trash; with the trash on view, the second round
         // deletes them for good.
         t.showTrash();
         for (const ImageRecord &r : t.records())
             runTask(t.state.deleteImage(r.id));
         EXPECT_TRUE(t.records().isEmpty());
         EXPECT_TRUE(QFileInfo::exists(t.trashFilesFolder() + "/thumb-out.jpg"));
     }},
    {"EmptyTrash",
     [](LibrarySafety &t) {
         std::vector<int64_t> ids;
         for (const ImageRecord &r : t.records())
             ids.push_back(r.id);
         // Marks the rows as trashed directly in the database, so the files still lie under their
         // stored names when the trash is emptied.
         t.state.database()->trashImages(ids);
         runTask(t.state.emptyTrash(true));
         EXPECT_TRUE(t.records().isEmpty());
         EXPECT_FALSE(QFileInfo::exists(t.inDay("thumb-out.jpg")));
     }},
    {"DuplicateCleanup",
     [](LibrarySafety &t) {
         runTask(t.state.batchCleanupDuplicates(t.records(), true));
         EXPECT_FALSE(QFileInfo::exists(t.inDay("thumb-out.jpg")));
     }},
};

// The lambda supplies the last part of the test name, giving for example
// "HostileLibrary/LibrarySafety.NothingOutsideAndNoneOfTheLibrarysOwnFilesChanges/Export".
INSTANTIATE_TEST_SUITE_P(HostileLibrary, LibrarySafety, ::testing::ValuesIn(operations),
                         [](const ::testing::TestParamInfo<Operation> &info) { return std::string(info.param.name); });

}  // namespace
