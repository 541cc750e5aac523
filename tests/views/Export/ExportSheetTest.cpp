/*
 * Checks the export sheet from its view model up to the drawn form with real clicks and keys. A
 * fixture lays out a temporary library of three pictures and a second folder as the target, and
 * the shared application state ties the records to the view model under test. Several tests drive
 * the view model alone and run its export task to the end; the others open the sheet in a window,
 * choose a folder through the file dialog or set it directly, and wait for the result to appear.
 * The written files are read back from the target folder, so a success message alone does not
 * pass.
 */
#include "testing/ExportFixtures.hpp"

#include "app/AppState.hpp"
#include "views/Common/StrayPopupCloser.hpp"
#include "views/Export/ExportSheetViewModel.hpp"

#include "testing/Patience.hpp"
#include "testing/RunTask.hpp"
#include "testing/StateWindow.hpp"
#include "testing/TempLibrary.hpp"

#include <QCoreApplication>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QSize>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

using namespace orvalis;

namespace {

// The folders are declared before the state and so outlive it: members are destroyed in reverse
// order, and the state goes while its files are still there.
class ExportSheetTest : public ::testing::Test {
protected:
    ExportSheetTest()
    {
        AppSettings settings = state.settings();
        // The records hold paths relative to the data directory, so it has to point at the
        // temporary library before an export looks for the files.
        settings.dataDirectoryPath = lib.path();
        state.setSettings(settings);
        QList<ImageRecord> records;
        for (int i = 1; i <= 3; ++i) {
            ImageRecord r;
            r.id = i;
            r.filename = QStringLiteral("data/imported/2024/05/01/IMG_%1.jpg").arg(i);
            QDir().mkpath(QFileInfo(lib.file(r.filename)).path());
            // The pictures grow with the number, 64 × 48, 128 × 96 and 192 × 144, so no two files
            // are alike.
            EXPECT_TRUE(test::writeJpeg(lib.file(r.filename), test::quadrantImage(64 * i, 48 * i)));
            records.append(r);
        }
        // The records live in the state's list only; no database is involved here.
        state.setImages(records);
    }

    static QList<int64_t> idsOf(const QList<ImageRecord> &records)
    {
        QList<int64_t> ids;
        for (const ImageRecord &r : records)
            ids.append(r.id);
        return ids;
    }

    // The visible file dialog of the application, if any.
    static QFileDialog *shownFileDialog()
    {
        // Goes through the application's top-level widgets, because the dialog is a widget of its
        // own and not part of the QML window. A dialog that exists but is hidden is passed over,
        // so null also means that it was closed.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }

    // A window (900×550 unless told) with the sheet opened in it; none when it cannot be made.
    std::unique_ptr<QObject> openSheet(QQmlEngine &engine, QSize size = {900, 550})
    {
        // The alias makes the sheet reachable from C++ as a property of the window. The engine
        // belongs to the caller and must outlive the returned window, so the tests declare it
        // first.
        std::unique_ptr<QObject> root = test::createStateWindow(engine, R"(
            import QtQuick
            import QtQuick.Controls
            import Orvalis
            ApplicationWindow {
                id: window
                required property QtObject appState
                property alias sheet: sheet
                visible: true
                ExportSheet { id: sheet; appState: window.appState }
            }
        )",
                                                                &state, size);
        QObject *sheet = root ? root->property("sheet").value<QObject *>() : nullptr;
        if (!sheet)
            return nullptr;
        QMetaObject::invokeMethod(sheet, "open");
        // A popup counts as opened only once its opening transition has ended; clicks sent earlier
        // could land on a form still moving.
        if (!QTest::qWaitFor([&] { return sheet->property("opened").toBool(); }))
            return nullptr;
        return root;
    }

    test::TempLibrary lib;
    test::TempLibrary out;
    AppState state;
};

}  // namespace

TEST_F(ExportSheetTest, StartsFromTheDefaultsWithTheScopeOfTheSelection)
{
    ExportSheetViewModel sheet;
    sheet.setAppState(&state);
    EXPECT_EQ(sheet.selectedFormat(), ExportFormat::original);
    EXPECT_EQ(sheet.formatTitles().first(), "Originaldateien");
    EXPECT_FALSE(sheet.exportSelectedOnly());
    EXPECT_FALSE(sheet.enableScaling());
    EXPECT_EQ(sheet.selectedScalePreset(), 1920);
    EXPECT_EQ(sheet.scalePresetLabels().at(sheet.selectedScalePresetIndex()), "1920 px (Full HD Web)");
    EXPECT_FALSE(sheet.enableWatermark());
    EXPECT_EQ(sheet.watermarkText(), "© Orvalis");
    EXPECT_EQ(sheet.watermarkPositionTitles().at(sheet.watermarkPositionIndex()), "Unten rechts");
    EXPECT_EQ(sheet.opacityText(), "Deckkraft: 60%");
    EXPECT_EQ(sheet.scopeText(), "Nur ausgewählte Bilder exportieren (0 ausgewählt)");
    EXPECT_EQ(sheet.targetCountText(), "3 Bilder werden exportiert.");
    EXPECT_FALSE(sheet.canStartExport());
    EXPECT_EQ(sheet.startHint(), "Bitte zuerst einen Zielordner wählen.");
    // Choosing the folder must announce the change exactly once, not again for each value that
    // depends on it.
    QSignalSpy hints(&sheet, &ExportSheetViewModel::canStartExportChanged);
    sheet.setTargetFolder(out.path());
    EXPECT_TRUE(sheet.canStartExport());
    EXPECT_EQ(sheet.startHint(), "");
    EXPECT_EQ(hints.count(), 1);

    // Built with a selection, the sheet exports the selected loaded records in gallery order.
    state.setSelectedImageIds({3, 1, 99});
    ExportSheetViewModel limited;
    limited.setAppState(&state);
    // The scope is settled when the state is handed over: this sheet got it with a selection
    // present, the first one without.
    EXPECT_TRUE(limited.exportSelectedOnly());
    EXPECT_EQ(idsOf(limited.targetImages()), (QList<int64_t>{1, 3}));
    EXPECT_EQ(limited.scopeText(), "Nur ausgewählte Bilder exportieren (3 ausgewählt)");
    QSignalSpy targets(&limited, &ExportSheetViewModel::targetsChanged);
    state.setSelectedImageIds({});
    EXPECT_EQ(targets.count(), 1);
    // With the selection gone, a sheet limited to it falls back to all images and does not end up
    // with nothing to export.
    EXPECT_EQ(idsOf(limited.targetImages()), (QList<int64_t>{1, 2, 3}));

    // The folder of the first sheet is still set, so the hint now names the missing images as the
    // only obstacle.
    state.setImages({});
    EXPECT_EQ(sheet.targetCountText(), "0 Bilder werden exportiert.");
    EXPECT_FALSE(sheet.canStartExport());
    EXPECT_EQ(sheet.startHint(), "Keine Bilder zum Exportieren.");
}

TEST_F(ExportSheetTest, KeepsItsValuesWithinTheirRanges)
{
    ExportSheetViewModel sheet;
    // The opacity is held between 10% and 100%, and the text cuts off and does not round: 0.999
    // shows as 99%.
    for (const auto &[value, text] : std::vector<std::pair<double, const char *>>{
             {0.0, "Deckkraft: 10%"}, {2.0, "Deckkraft: 100%"}, {0.55, "Deckkraft: 55%"}, {0.999, "Deckkraft: 99%"}}) {
        sheet.setWatermarkOpacity(value);
        EXPECT_EQ(sheet.opacityText(), text);
    }
    // Only values from the preset list are taken; any other leaves the current one as it was.
    sheet.setSelectedScalePreset(1234);
    EXPECT_EQ(sheet.selectedScalePreset(), 1920);
    for (int i = 0; i < sheet.formatTitles().size(); ++i) {
        sheet.setSelectedFormatIndex(i);
        // Scaling and watermark apply to the formats at positions 0, 1 and 3; the others hide that
        // section.
        const bool images = i == 0 || i == 1 || i == 3;
        EXPECT_EQ(sheet.showsImageAdjustments(), images) << i;
    }
    // A cancelled folder dialog hands over no folder.
    sheet.chooseFolder(QUrl::fromLocalFile(out.path()));
    sheet.chooseFolder(QUrl());
    EXPECT_EQ(sheet.targetFolder(), out.path());
}

TEST_F(ExportSheetTest, RunsTheExportWithProgressAndAResult)
{
    ExportSheetViewModel sheet;
    sheet.setAppState(&state);
    sheet.setSelectedFormatIndex(1);
    sheet.setTargetFolder(out.path());
    QList<qint64> counts;
    // Collects the count at each change. It starts at 0, so three images must give exactly 1, 2,
    // 3.
    QObject::connect(&sheet, &ExportSheetViewModel::exportedCountChanged,
                     [&] { counts.append(sheet.exportedCount()); });
    QSignalSpy exporting(&sheet, &ExportSheetViewModel::isExportingChanged);

    test::runTask(sheet.performExport(out.path()));
    // One change to true at the start and one to false at the end.
    EXPECT_EQ(exporting.count(), 2);
    EXPECT_FALSE(sheet.isExporting());
    EXPECT_EQ(sheet.exportProgress(), 1.0);
    EXPECT_EQ(counts, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(sheet.resultMessage(), "3 Einträge erfolgreich exportiert!");
    EXPECT_TRUE(sheet.resultIsSuccess());
    EXPECT_EQ(state.statusMessage(), "3 Bilder/Metadaten exportiert");
    // The format at position 1 puts an .xmp file beside each picture.
    EXPECT_EQ(test::entriesOf(out.path()),
              (QStringList{"IMG_1.jpg", "IMG_1.xmp", "IMG_2.jpg", "IMG_2.xmp", "IMG_3.jpg", "IMG_3.xmp"}));

    // Into the library it is refused, and the result says so.
    const QByteArray original = test::readAll(lib.file("data/imported/2024/05/01/IMG_1.jpg"));
    test::runTask(sheet.performExport(lib.file("data/imported/2024/05/01")));
    EXPECT_FALSE(sheet.resultIsSuccess());
    EXPECT_EQ(sheet.resultMessage(),
              "Der Zielordner liegt im Datenverzeichnis der Bibliothek. Bitte einen Ordner außerhalb wählen.");
    EXPECT_EQ(state.statusMessage(), "Export nicht möglich: Der Zielordner liegt im Datenverzeichnis der Bibliothek.");
    EXPECT_EQ(test::entriesOf(lib.file("data/imported/2024/05/01")),
              (QStringList{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
    EXPECT_EQ(test::readAll(lib.file("data/imported/2024/05/01/IMG_1.jpg")), original);
}

TEST_F(ExportSheetTest, TheRunGoesOnAfterTheSheetHasGone)
{
    auto sheet = std::make_unique<ExportSheetViewModel>();
    sheet->setAppState(&state);
    // The format at position 5 writes a single table for all records, which makes the result easy
    // to check.
    sheet->setSelectedFormatIndex(5);
    auto running = sheet->performExport(out.path());
    EXPECT_TRUE(sheet->isExporting());
    // Destroys the view model while its task is suspended. The task must go on without it and
    // report through the state, which outlives both.
    sheet.reset();
    test::runTask(std::move(running));
    EXPECT_EQ(state.statusMessage(), "3 Bilder/Metadaten exportiert");
    EXPECT_EQ(test::entriesOf(out.path()), QStringList{"orvalis_export.csv"});
}

TEST_F(ExportSheetTest, TheSheetShowsItsSectionsOffscreen)
{
    QQmlEngine engine;
    // The test opens the sheet itself, so the flag is set by hand here; closing with Escape at the
    // end has to clear it.
    state.setShowExportSheet(true);
    state.setSelectedImageIds({2});
    std::unique_ptr<QObject> root = openSheet(engine, {640, 760});
    ASSERT_TRUE(root);
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    auto *sheet = root->property("sheet").value<QObject *>();
    ASSERT_TRUE(window && sheet);
    auto *vm = sheet->property("viewModel").value<ExportSheetViewModel *>();
    ASSERT_TRUE(vm);

    // Looks an element up by its object name and records a failure with that name, since a bare
    // null would not say which one is missing.
    auto item = [&](const char *name) {
        auto *found = root->findChild<QQuickItem *>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    };
    auto shown = [&](const char *name) { return item(name) && item(name)->isVisible(); };

    EXPECT_TRUE(vm->exportSelectedOnly());
    EXPECT_EQ(item("targetCountLabel")->property("text").toString(), "1 Bilder werden exportiert.");
    EXPECT_EQ(item("targetFolderLabel")->property("text").toString(), "Kein Ordner ausgewählt");
    EXPECT_TRUE(shown("adjustmentsSection"));
    EXPECT_FALSE(shown("scaleRow"));
    EXPECT_FALSE(shown("watermarkRows"));
    EXPECT_FALSE(shown("progressSection"));
    EXPECT_FALSE(shown("resultSection"));
    EXPECT_FALSE(item("startButton")->isEnabled());
    EXPECT_TRUE(shown("startHint")) << "the sheet says what is missing";
    EXPECT_EQ(item("startHint")->property("text").toString(), "Bitte zuerst einen Zielordner wählen.");
    // Return starts nothing while the button is disabled.
    QTest::keyClick(window, Qt::Key_Return);
    // That nothing happens only shows after events have had time to run; asked at once, the check
    // would pass even if an export had just begun.
    QTest::qWait(100);
    EXPECT_FALSE(vm->hasResult());

    // The folder dialog is the standard file dialog: a path typed into its field and confirmed
    // is taken, a cancel keeps the folder.
    auto *dialog = root->findChild<QObject *>(QStringLiteral("folderDialog"));
    ASSERT_TRUE(dialog);
    // The cancel comes first, while no folder is set, so it must leave the path empty. In the
    // other order the folder chosen before would remain and the expectation below would not fit.
    for (const bool confirm : {false, true}) {
        QMetaObject::invokeMethod(item("chooseFolderButton"), "clicked");
        QFileDialog *files = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                files = shownFileDialog();
                return files != nullptr;
            },
            test::kEventLimitMs));
        EXPECT_EQ(files->windowTitle(), "Zielordner wählen");
        EXPECT_EQ(files->labelText(QFileDialog::Accept), "Zielordner wählen");
        // This is the name of the path field inside Qt's own widget dialog; finding it also shows
        // that no native dialog was opened.
        auto *pathField = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(pathField && pathField->isVisible());
        if (confirm) {
            pathField->setText(out.path());
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs and checks the typed path.
            static_cast<QDialog *>(files)->accept();
        } else {
            files->reject();
        }
        // The QML side learns of the closing through events, so the folder is read only once it
        // has seen the dialog go.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }, test::kEventLimitMs));
        EXPECT_EQ(vm->targetFolder(), confirm ? out.path() : QString());
    }
    // The dialog's window took the activation; a window manager hands it back, offscreen the test does.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Set on the view model; the rows must follow through their bindings without a click on the
    // switches.
    vm->setEnableScaling(true);
    vm->setEnableWatermark(true);
    EXPECT_TRUE(shown("scaleRow"));
    EXPECT_TRUE(shown("watermarkRows"));
    EXPECT_EQ(item("opacityLabel")->property("text").toString(), "Deckkraft: 60%");
    EXPECT_EQ(item("targetFolderLabel")->property("text").toString(), out.path());
    EXPECT_TRUE(item("startButton")->isEnabled());
    EXPECT_FALSE(shown("startHint"));

    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->hasResult(); }, 20000));
    EXPECT_TRUE(shown("resultSection"));
    EXPECT_FALSE(shown("progressSection"));
    EXPECT_EQ(item("resultLabel")->property("text").toString(), "1 Einträge erfolgreich exportiert!");
    // Only the selected image is written, and as an original it gets no file beside it.
    EXPECT_EQ(test::entriesOf(out.path()), QStringList{"IMG_2.jpg"});

    // Screenshots of the top of the form and of its end with the result.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    // The content item of the scroll view is the Flickable, whose contentY does the scrolling.
    auto *flickable = item("formScroller")->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(flickable);
    for (const char *name : {"export_sheet.png", "export_sheet_result.png"}) {
        QTest::qWait(50);
        const QImage shot = window->grabWindow();
        ASSERT_FALSE(shot.isNull());
        // Every fourth pixel in both directions is enough to tell a drawn form from a blank one,
        // which would show only a few colours.
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 4)
            for (int x = 0; x < shot.width(); x += 4)
                colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 10) << "a blank window";
        EXPECT_TRUE(shot.save(folder + QLatin1Char('/') + QLatin1String(name)));
        std::cout << "screenshot: " << (folder + QLatin1Char('/') + QLatin1String(name)).toStdString() << std::endl;
        // Scrolls to the end for the second picture; content height less visible height is the
        // last position.
        flickable->setProperty("contentY", flickable->property("contentHeight").toReal() - flickable->height());
    }

    vm->setSelectedFormatIndex(4);
    EXPECT_FALSE(shown("adjustmentsSection"));

    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->property("opened").toBool(); }));
    // Closing by key must reach the state too, or the application would go on taking the sheet for
    // open.
    EXPECT_FALSE(state.showExportSheet());
}

// A folder typed into the dialog and confirmed with Return, as users do: the path field's
// completer list is open then, and the first click after the dialog starts the export.
TEST_F(ExportSheetTest, TheFirstClickAfterTypingAFolderStartsTheExport)
{
    StrayPopupCloser::install();
    QQmlEngine engine;
    std::unique_ptr<QObject> root = openSheet(engine);
    ASSERT_TRUE(root);
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    auto *sheet = root->property("sheet").value<QObject *>();
    auto *vm = sheet->property("viewModel").value<ExportSheetViewModel *>();
    auto item = [&](const char *name) { return root->findChild<QQuickItem *>(QLatin1String(name)); };
    // Works out the centre at the moment of the click, since the form may have moved, and moves
    // the pointer there first as a real mouse would.
    auto clickItem = [&](QQuickItem *target) {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseMove(window, centre.toPoint());
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    };

    QMetaObject::invokeMethod(item("chooseFolderButton"), "clicked");
    QFileDialog *files = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (files = shownFileDialog()) != nullptr; }, test::kEventLimitMs));
    auto *pathField = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(pathField);
    // Key presses reach the path field only when its window is active and the field has the focus,
    // in this order.
    files->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(files));
    pathField->setFocus();
    // Through the dialog's window, as typed keys go: the open completion list sees them first.
    QWindow *typing = files->windowHandle();
    ASSERT_TRUE(typing);
    // The closing slash makes the field offer the folder's content. Each character goes through
    // Latin-1, so the temporary path must not contain others.
    for (const QChar c : out.path() + QLatin1Char('/'))
        QTest::keyClick(typing, c.toLatin1());
    QTest::qWait(200);
    // The completion must not have added to or replaced the typed text before Return confirms it.
    ASSERT_EQ(pathField->text(), out.path() + QLatin1Char('/'));
    QTest::keyClick(typing, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownFileDialog() == nullptr; }, test::kEventLimitMs));
    // The folder arrives without the slash that was typed.
    ASSERT_EQ(vm->targetFolder(), out.path());
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    clickItem(item("startButton"));
    // Three small files may be done between two looks, so a finished result counts as a start as
    // well.
    EXPECT_TRUE(QTest::qWaitFor([&] { return vm->isExporting() || vm->hasResult(); }, 2000))
        << "the first click was lost";
    // Waits for the end, so that the window and the folders are not taken down in the middle of
    // the run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->hasResult(); }, 20000));
}

// Switched at the end of the scrolled form, a switch whose rows come and go stays under the
// pointer, both ways.
TEST_F(ExportSheetTest, AToggledSwitchStaysUnderThePointer)
{
    QQmlEngine engine;
    std::unique_ptr<QObject> root = openSheet(engine);
    ASSERT_TRUE(root);
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    auto *sheet = root->property("sheet").value<QObject *>();
    auto item = [&](const char *name) { return root->findChild<QQuickItem *>(QLatin1String(name)); };
    QQuickItem *toggle = item("scalingToggle");
    ASSERT_TRUE(toggle);
    auto *flick = item("formScroller")->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(flick);
    // Scaling is off at first, so each click flips it to the expected value; the third pass
    // repeats the first after a full round.
    for (const bool on : {true, false, true}) {
        QTest::qWait(50);
        // At the very end of the form a change of height shows most: when rows vanish, the old
        // scroll position lies past the new end.
        flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
        QTest::qWait(50);
        const QPointF before = toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, before.toPoint());
        auto *vm = sheet->property("viewModel").value<ExportSheetViewModel *>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm->enableScaling() == on; }));
        // The value changes before the layout does, so the position is compared only after the
        // rows have settled.
        QTest::qWait(100);
        EXPECT_EQ(toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2)), before)
            << (on ? "switched on" : "switched off");
    }
}

// A run with failures keeps its summary and names each failed record with its reason behind
// "Details anzeigen", the way the import names its skipped files; the details scroll into view.
TEST_F(ExportSheetTest, TheResultNamesTheFailedRecordsInItsDetails)
{
    QList<ImageRecord> records = state.images();
    ImageRecord undecodable;
    undecodable.id = 4;
    undecodable.filename = QStringLiteral("data/imported/2024/05/01/IMG_4.heic");
    // The file exists but holds plain text, so it fails on decoding. The next record gets no file
    // at all, which gives the second kind of failure.
    test::writeAll(lib.file(undecodable.filename), "no picture");
    ImageRecord gone;
    gone.id = 5;
    gone.filename = QStringLiteral("data/imported/2024/05/01/IMG_5.jpg");
    records << undecodable << gone;
    state.setImages(records);

    QQmlEngine engine;
    std::unique_ptr<QObject> root = openSheet(engine);
    ASSERT_TRUE(root);
    auto *sheet = root->property("sheet").value<QObject *>();
    auto *vm = sheet->property("viewModel").value<ExportSheetViewModel *>();
    ASSERT_TRUE(vm);
    auto item = [&](const char *name) { return root->findChild<QQuickItem *>(QLatin1String(name)); };
    auto shown = [&](const char *name) { return item(name) && item(name)->isVisible(); };
    vm->setSelectedFormatIndex(3);
    vm->setTargetFolder(out.path());
    // Starts the run as the sheet does, without a task to wait for; the result has to be awaited
    // through the event loop.
    vm->startExport();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->hasResult(); }, 20000));

    EXPECT_EQ(item("resultLabel")->property("text").toString(),
              "3 von 5 Einträgen exportiert – 2 fehlgeschlagen (Datei fehlt oder nicht lesbar).");
    EXPECT_TRUE(shown("resultDetailsButton"));
    EXPECT_FALSE(shown("resultDetails")) << "closed while something was exported";
    QQuickItem *scroller = item("formScroller");
    // Measures the element in the scroller's own coordinates, where 0 to its height is the visible
    // part; it must fit completely.
    const auto inView = [&](QQuickItem *target) {
        const QRectF box = target->mapRectToItem(scroller, QRectF(0, 0, target->width(), target->height()));
        return box.top() >= 0 && box.bottom() <= scroller->height();
    };
    QQuickItem *button = item("resultDetailsButton");
    // The form scrolls only after the result is laid out, and the click below would miss a button
    // still out of view.
    ASSERT_TRUE(QTest::qWaitFor([&] { return inView(button); })) << "the result was scrolled into view";
    QTest::qWait(50);
    QTest::mouseClick(qobject_cast<QQuickWindow *>(root.get()), Qt::LeftButton, Qt::NoModifier,
                      button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("resultDetails"); }));
    EXPECT_EQ(item("resultDetails")->property("text").toString(),
              "Fehlgeschlagen:\n"
              "data/imported/2024/05/01/IMG_4.heic – Die Datei ließ sich nicht als Bild lesen.\n"
              "data/imported/2024/05/01/IMG_5.jpg – Die Datei fehlt.");
    EXPECT_TRUE(QTest::qWaitFor([&] { return inView(item("resultDetails")); }))
        << "the opened details lie below the fold";

    // A run that exported nothing opens its details at once; one without failures has none.
    state.setImages({undecodable});
    test::runTask(vm->performExport(out.path()));
    EXPECT_TRUE(vm->detailsExpanded());
    EXPECT_TRUE(shown("resultDetails"));
    // The first record has a readable file, so nothing fails and the details button has to
    // disappear again.
    state.setImages(records.mid(0, 1));
    test::runTask(vm->performExport(out.path()));
    EXPECT_EQ(vm->resultDetails(), "");
    EXPECT_FALSE(shown("resultDetailsButton"));
}
