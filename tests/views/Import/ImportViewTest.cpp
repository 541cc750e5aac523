/*
 * Checks the import screen as a user sees it: the real QML view is loaded from the resources and
 * bound to an AppState. The tests change the state and look at the visibility and texts of items
 * found by object name, or send the signals of buttons and of the view model and look at the
 * state. Imports go through a runner put in by the test, so no file is read. A last test loads the
 * view without the fixture, to catch warnings while it is built.
 */
#include "app/AppState.hpp"
#include "app/TemporaryImportFolder.hpp"
#include "services/import/ImportService.hpp"

#include "testing/WaitUntil.hpp"
#include "testing/WarningRecorder.hpp"

#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace orvalis;

namespace {

// The import screen in an offscreen window, bound to a state of its own.
class ImportScreen : public ::testing::Test {
protected:
    // Leaves view null if the QML does not load. A constructor cannot use ASSERT_TRUE, so each
    // test checks view first.
    ImportScreen()
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine, QUrl("qrc:/Orvalis/views/Import/ImportView.qml"));
        // The state is given as an initial property, so it is set before the bindings are first
        // evaluated.
        view.reset(qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{"appState", QVariant::fromValue<QObject *>(&state)}})));
        EXPECT_TRUE(view) << component.errorString().toStdString();
        if (!view)
            return;
        window.resize(1000, 700);
        // Sets the visual parent; the item still belongs to the unique_ptr.
        view->setParentItem(window.contentItem());
        view->setSize(QSizeF(1000, 700));
        window.show();
    }

    QQuickItem *item(const char *name) const { return view->findChild<QQuickItem *>(name); }
    // A missing item counts as not shown, and isVisible() is also false when a parent is hidden. A
    // check for "not shown" therefore cannot tell a hidden item from a renamed one.
    bool shown(const char *name) const { return item(name) && item(name)->isVisible(); }
    QString text(const char *name) const { return item(name) ? item(name)->property("text").toString() : QString(); }

    // Destroyed in reverse order: the view goes first, while the window, the engine and the state
    // it is bound to still exist.
    AppState state;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;
};

TEST_F(ImportScreen, ShowsTheStateOfTheImport)
{
    ASSERT_TRUE(view);
    using Progress = ImportService::ImportProgress;
    struct Case {
        const char *name;
        bool importing;
        std::optional<ImportPreparationProgress> preparation;
        std::optional<Progress> progress;
        QString title;  // empty: the start panel shows
        QString detail;
        QString skipped;  // empty: no skipped label
    };
    // The numbers of Progress are files done, total, added and skipped, with the name in between:
    // {2, 5, "x.jpg", 1, 1} reads "2 von 5: x.jpg", one added and one skipped. Preparation goes
    // before import progress when both are set, and neither shows while no import runs.
    const Case cases[] = {
        {"idle with stale values", false, ImportPreparationProgress{1, 2, "a"}, Progress{1, 2, "b", 0, 0}, "", "", ""},
        {"nothing reported yet", true, std::nullopt, std::nullopt, "Bilder werden verarbeitet...", "", ""},
        {"preparation wins", true, ImportPreparationProgress{3, 12, "IMG_0042.HEIC"}, Progress{1, 2, "b", 0, 0},
         "Bilder werden aus der Mediathek vorbereitet...", "3 von 12: IMG_0042.HEIC", ""},
        {"import, none skipped", true, std::nullopt, Progress{2, 5, "x.jpg", 1, 0}, "Bilder werden importiert...",
         "2 von 5: x.jpg", ""},
        {"import, one skipped", true, std::nullopt, Progress{2, 5, "x.jpg", 1, 1}, "Bilder werden importiert...",
         "2 von 5: x.jpg", "1 übersprungen"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one state, so each sets all three values. isImporting comes last, when
        // the values for the card are in place.
        state.setImportPreparationProgress(c.preparation);
        state.setImportProgress(c.progress);
        state.setIsImporting(c.importing);
        EXPECT_EQ(shown("startPanel"), c.title.isEmpty());
        EXPECT_EQ(shown("progressCard"), !c.title.isEmpty());
        if (c.title.isEmpty())
            continue;
        EXPECT_EQ(text("progressTitle"), c.title);
        // Without a count to report there is a title but no bar.
        EXPECT_EQ(shown("progressBar"), !c.detail.isEmpty());
        EXPECT_EQ(text("progressDetail"), c.detail);
        // The added label belongs to the import proper, so it stays hidden during preparation.
        EXPECT_EQ(shown("addedLabel"), c.progress && !c.preparation);
        EXPECT_EQ(shown("skippedLabel"), !c.skipped.isEmpty());
        if (!c.skipped.isEmpty()) {
            EXPECT_EQ(text("skippedLabel"), c.skipped);
        }
    }
    // Relies on the last row of the table, which is still set and has one file added.
    EXPECT_EQ(text("addedLabel"), "1 hinzugefügt");

    state.setImportProgress(Progress{0, 0, "leer", 0, 0});
    EXPECT_EQ(item("progressBar")->property("to").toInt(), 1) << "a total of 0 is drawn against 1";
}

TEST_F(ImportScreen, ShowsResultAndErrorBadgesUnderTheStartPanel)
{
    ASSERT_TRUE(view);
    EXPECT_FALSE(shown("resultBadge"));
    EXPECT_FALSE(shown("errorBadge"));

    // The binding follows the setter at once, so these checks need no waiting.
    state.setLastImportResult(ImportResult{4, 0});
    EXPECT_TRUE(shown("resultBadge"));
    EXPECT_EQ(text("resultText"), "4 Bilder erfolgreich importiert");
    state.setLastImportResult(ImportResult{4, 1});
    EXPECT_EQ(text("resultText"), "4 Bilder erfolgreich importiert (1 übersprungen)");

    state.setIsImporting(true);
    // The result itself is kept: it is hidden while importing and can be seen again afterwards.
    EXPECT_FALSE(shown("resultBadge")) << "never on the progress card";
    state.setIsImporting(false);

    // Starts from the import section, so that the button has something to change.
    state.setCurrentSection(AppSection::importer);
    // Sends the button's signal directly, without a mouse event or a position in the window.
    QMetaObject::invokeMethod(item("showGalleryButton"), "clicked");
    EXPECT_EQ(state.currentSection(), AppSection::gallery);
    EXPECT_TRUE(shown("resultBadge")) << "stays for the next visit";

    // The message contains markup on purpose: as plain text the tags must appear as written and
    // not make the word bold.
    state.setImportErrorMessage(QStringLiteral("Fehler beim Import: <b>kaputt</b>"));
    EXPECT_TRUE(shown("errorBadge"));
    EXPECT_EQ(text("errorText"), "Fehler beim Import: <b>kaputt</b>");
    EXPECT_EQ(item("errorText")->property("textFormat").toInt(), Qt::PlainText);

    // Replaces the real import, so the path below need not exist.
    state.setImportRunnerForTesting(
        [](const ImportRequest &, const ImportService::ProgressHandler &) { return ImportService::ImportResult{}; });
    state.startUserImport({QUrl::fromLocalFile("/nirgends/a.jpg")});
    EXPECT_FALSE(shown("resultBadge")) << "a new import removes both badges";
    EXPECT_FALSE(shown("errorBadge"));
    // The import must be over before the fixture is torn down.
    ASSERT_TRUE(test::waitUntil([&] { return !state.isImporting(); }));
}

TEST_F(ImportScreen, ButtonsAndDropReportsReachTheState)
{
    ASSERT_TRUE(view);
    QMetaObject::invokeMethod(item("photosButton"), "clicked");
    EXPECT_TRUE(state.showPhotosPicker());

    // The view model is recognised among the view's children by its progressTitle property.
    QObject *viewModel = nullptr;
    for (QObject *child : view->children())
        if (child->property("progressTitle").isValid())
            viewModel = child;
    ASSERT_NE(viewModel, nullptr);

    // Image data being received: the preparation progress shows.
    QMetaObject::invokeMethod(viewModel, "dropProgress", Q_ARG(int, 0), Q_ARG(int, 1),
                              Q_ARG(QString, QStringLiteral("Wird vorbereitet...")));
    EXPECT_TRUE(shown("progressCard"));
    EXPECT_EQ(text("progressDetail"), "0 von 1: Wird vorbereitet...");

    // Nothing arrived: the folder goes, the start panel returns with a status text.
    const QString folder = createTemporaryImportFolder(kDropImportFolderPrefix);
    // An empty list ends the preparation without an import, so the state must not stay at
    // importing.
    QMetaObject::invokeMethod(viewModel, "dropFinished", Q_ARG(QList<QUrl>, {}), Q_ARG(QString, folder));
    EXPECT_FALSE(state.isImporting());
    EXPECT_FALSE(state.importPreparationProgress());
    EXPECT_EQ(state.statusMessage(), "Es konnten keine Dateien übernommen werden");
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(shown("startPanel"));

    // Dropped files start a user import at once.
    QList<QUrl> imported;
    // Keeps the URLs of the request. They are read after the result has arrived, when the runner
    // has returned.
    state.setImportRunnerForTesting([&imported](const ImportRequest &request, const ImportService::ProgressHandler &) {
        imported = request.urls;
        return ImportService::ImportResult{1, 0};
    });
    const QList<QUrl> dropped{QUrl::fromLocalFile("/daten/a.jpg")};
    // The folder is empty because files from disk need no temporary copy.
    QMetaObject::invokeMethod(viewModel, "dropFinished", Q_ARG(QList<QUrl>, dropped), Q_ARG(QString, QString()));
    // Already importing when the signal returns; the result follows later and has to be waited
    // for.
    EXPECT_TRUE(state.isImporting());
    EXPECT_EQ(state.statusMessage(), "Importiere 1 Bild(er)...");
    ASSERT_TRUE(test::waitUntil([&] { return state.lastImportResult().has_value(); }));
    EXPECT_EQ(imported, dropped);
}

TEST_F(ImportScreen, TheSummaryLeadsToTheSkippedFilesAndWhy)
{
    ASSERT_TRUE(view);
    test::WarningRecorder recorder;
    // 60 skipped, of which the run kept the first 50 with their reasons.
    ImportResult result{4, 60};
    // The list ends at the limit while the count says 60, so the view has to work out the rest
    // itself.
    for (int i = 0; i < ImportResult::detailLimit; ++i)
        result.skippedFiles.append({QStringLiteral("/Bilder/leer_%1.jpg").arg(i), "Die Datei ist leer (0 Byte)."});
    // The doubled backslash puts the four characters \xFF into the path, standing for a byte that
    // is no valid UTF-8. They must appear unchanged.
    result.skippedFiles[1] = {"/Bilder/caf\\xFF.jpg", "Der Dateiname ist kein gültiges UTF-8."};
    result.unsearchedFolders = {{"/Bilder/privat", "Der Ordner ist nicht lesbar: Permission denied"}};
    // The count is a field of its own beside the list, as for the skipped files, so both are set.
    result.unsearchedCount = 1;
    state.setLastImportResult(result);

    EXPECT_EQ(text("resultText"), "4 Bilder erfolgreich importiert (60 übersprungen)") << "the text stays as it was";
    EXPECT_EQ(item("resultSymbol")->property("name").toString(), "checkmark.circle.fill");
    EXPECT_TRUE(shown("resultDetailsButton"));
    // Closed at first because 4 files were imported; the click below opens the details and changes
    // the button's text.
    EXPECT_FALSE(shown("resultDetails")) << "closed while something was imported";
    EXPECT_EQ(text("resultDetailsButton"), "Details anzeigen");
    QMetaObject::invokeMethod(item("resultDetailsButton"), "clicked");
    EXPECT_TRUE(shown("resultDetails"));
    EXPECT_EQ(text("resultDetailsButton"), "Details ausblenden");
    const QStringList lines = text("resultDetails").split('\n');
    // A heading, 50 files, the line for the rest, then a heading and one folder: 54 lines,
    // numbered 0 to 53.
    ASSERT_EQ(lines.size(), 1 + 50 + 1 + 2);
    EXPECT_EQ(lines[0], "Übersprungen:");
    EXPECT_EQ(lines[1], "/Bilder/leer_0.jpg – Die Datei ist leer (0 Byte).");
    EXPECT_EQ(lines[2], "/Bilder/caf\\xFF.jpg – Der Dateiname ist kein gültiges UTF-8.");
    EXPECT_EQ(lines[51], "… und 10 weitere");
    EXPECT_EQ(lines[52], "Nicht durchsucht:");
    EXPECT_EQ(lines[53], "/Bilder/privat – Der Ordner ist nicht lesbar: Permission denied");
    // Paths and system messages are shown as they are, so they must not be read as markup.
    EXPECT_EQ(item("resultDetails")->property("textFormat").toInt(), Qt::PlainText);

    // Nothing found: the badge says so, as a warning, and the details are open at once.
    ImportResult nothing;
    // Nothing imported and nothing skipped, just a folder left out. The text below therefore has
    // one heading and no line for a rest.
    nothing.unsearchedFolders = {{"/proc", "Der Ordner ist ein Systemordner des Kernels und wird nicht durchsucht."}};
    nothing.unsearchedCount = 1;
    state.setLastImportResult(nothing);
    EXPECT_EQ(text("resultText"), "Keine importierbaren Bilder oder Videos gefunden");
    EXPECT_EQ(item("resultSymbol")->property("name").toString(), "exclamationmark.triangle.fill");
    EXPECT_TRUE(shown("resultDetails"));
    EXPECT_EQ(text("resultDetails"),
              "Nicht durchsucht:\n/proc – Der Ordner ist ein Systemordner des Kernels und wird nicht durchsucht.");

    // No details, no button.
    state.setLastImportResult(ImportResult{3, 0});
    EXPECT_FALSE(shown("resultDetailsButton"));
    EXPECT_FALSE(shown("resultDetails"));
    // Lets queued work run first, so that warnings it causes are recorded too.
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.warnings().isEmpty()) << recorder.warnings().join('\n').toStdString();
}

// In the narrowest column of the main window and in a wide one, the start panel and the
// progress card keep inside the screen.
TEST_F(ImportScreen, PanelsKeepInsideNarrowAndWideScreens)
{
    ASSERT_TRUE(view);
    // Set before the loop, so the card has a detail and shows its bar once importing is switched
    // on.
    state.setImportProgress(ImportService::ImportProgress{2, 5, "x.jpg", 1, 1});
    for (const int width : {420, 1000}) {
        SCOPED_TRACE(width);
        window.resize(width, 550);
        // The view has no binding to the window's size, so both are resized.
        view->setSize(QSizeF(width, 550));
        for (const bool importing : {false, true}) {
            state.setIsImporting(importing);
            // The start panel and the card replace each other, so only the controls that are
            // showing are measured.
            const auto names = importing ? QList<const char *>{"progressCard", "progressBar", "progressTitle"}
                                         : QList<const char *>{"photosButton", "filesButton", "foldersButton"};
            for (const char *name : names) {
                QQuickItem *control = item(name);
                ASSERT_NE(control, nullptr) << name;
                // The layout sets widths after the change of state, and an item still at width 0
                // would pass the checks unnoticed.
                ASSERT_TRUE(test::waitUntil([&] { return control->width() > 0; })) << name;
                const QRectF box =
                    control->mapRectToItem(view.get(), QRectF(0, 0, control->width(), control->height()));
                // Keeps a margin of 24 on both sides: at a width of 420 the controls must lie
                // between 24 and 396, at 1000 between 24 and 976.
                EXPECT_GE(box.left(), 24) << name;
                EXPECT_LE(box.right(), width - 24) << name;
            }
        }
    }
    state.setIsImporting(false);
}

}  // namespace

// Each start button shows its symbol, and building the screen warns of nothing.
TEST(ImportScreenLoad, StartButtonsShowTheirIconsWithoutWarnings)
{
    AppState state;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // Begins before the component is loaded, to catch warnings from loading as well. The optional
    // lets the test end the recording early.
    std::optional<test::WarningRecorder> recorder(std::in_place);
    QQmlComponent component(&engine, QUrl("qrc:/Orvalis/views/Import/ImportView.qml"));
    std::unique_ptr<QQuickItem> view(qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({{"appState", QVariant::fromValue<QObject *>(&state)}})));
    QCoreApplication::processEvents();
    // Copied out before the recorder goes, so the assertions below run with recording ended.
    const QStringList warnings = recorder->warnings();
    recorder.reset();
    ASSERT_TRUE(view) << component.errorString().toStdString();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    for (const char *name : {"photosButton", "filesButton", "foldersButton"}) {
        QQuickItem *button = view->findChild<QQuickItem *>(name);
        ASSERT_NE(button, nullptr) << name;
        // icon is a grouped property, so its source is read through QQmlProperty, which
        // understands the dotted name.
        const QUrl icon = QQmlProperty::read(button, QStringLiteral("icon.source")).toUrl();
        EXPECT_TRUE(icon.toString().startsWith(QStringLiteral("qrc:/Orvalis/icons/")))
            << name << ": " << icon.toString().toStdString();
        // Turns the URL into a resource path for QFile: qrc:/Orvalis/icons/x becomes
        // :/Orvalis/icons/x. A well-formed address alone would not prove that the icon was built
        // in.
        QFile file(QLatin1Char(':') + icon.path());
        EXPECT_TRUE(file.exists()) << name << ": " << icon.toString().toStdString();
    }
}
