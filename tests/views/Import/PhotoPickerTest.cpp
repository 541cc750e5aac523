/*
 * Lists the images and videos below a temporary folder through PhotoPickerModel, numbers the
 * picked ones and checks what reaches the app state. The fixture writes the files, and each test
 * then sets the folder, calls load and waits, because loading ends later than the call. Rows are
 * found by file name, so the picking tests need no fixed listing order. Picks leave the model
 * through finish, which closes the picker and starts an import only when told to; a recording
 * runner stands in for the real import. The last test drives the same model from inside the QML
 * sheet.
 */
#include "app/AppState.hpp"
#include "views/Import/PhotoPickerModel.hpp"

#include "testing/RecordingImportRunner.hpp"
#include "testing/TempLibrary.hpp"
#include "testing/WaitUntil.hpp"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace orvalis;
using orvalis::test::waitUntil;

namespace {

// Three of the seven files should be listed: a.jpg, b.HEIC and c.mp4. The others each give one
// reason to be left out: a thumbnail_ name, a folder starting with a dot, a GIF and a text file. A
// new file here changes the expected names and the count of 3 that the sheet test waits for.
class PhotoPicker : public ::testing::Test {
protected:
    PhotoPicker()
    {
        for (const char *name : {"a.jpg", "Urlaub/b.HEIC", "Urlaub/c.mp4", "Urlaub/thumbnail_a.jpg", ".versteckt/d.jpg",
                                 "e.gif", "notiz.txt"})
            write(name);
    }
    // Kept apart from the constructor because ASSERT_TRUE returns from its function, which a
    // constructor does not allow. A failed open therefore ends only this call, and the remaining
    // files are still written.
    void write(const QString &name)
    {
        const QString path = pictures.file(name);
        // QFile::open creates no folders, so "Urlaub" and ".versteckt" must exist first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes of " + name.toUtf8());
    }
    QStringList loadedNames(PhotoPickerModel &model)
    {
        model.setFolder(pictures.path());
        model.load();
        // Rows are read only after loading has ended. EXPECT is used since ASSERT cannot return
        // from a function with a result; after a timeout the names present so far are returned.
        EXPECT_TRUE(waitUntil([&] { return !model.isLoading(); }));
        QStringList names;
        for (int row = 0; row < model.rowCount(); ++row)
            names.append(model.data(model.index(row), PhotoPickerModel::FileNameRole).toString());
        return names;
    }
    // Looks the row up anew at each call, so callers hold no row number across model changes.
    // Returns -1 when no row has that name.
    int rowOf(PhotoPickerModel &model, const QString &name)
    {
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.data(model.index(row), PhotoPickerModel::FileNameRole).toString() == name)
                return row;
        return -1;
    }

    test::TempLibrary pictures;
    AppState state;
};

TEST_F(PhotoPicker, ListsImagesAndVideosBelowTheFolder)
{
    PhotoPickerModel model;
    QStringList names = loadedNames(model);
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.jpg", "b.HEIC", "c.mp4"}));
    EXPECT_TRUE(model.data(model.index(rowOf(model, "c.mp4")), PhotoPickerModel::IsVideoRole).toBool());
    EXPECT_FALSE(model.data(model.index(rowOf(model, "a.jpg")), PhotoPickerModel::IsVideoRole).toBool());
}

TEST_F(PhotoPicker, HandsThePickedFilesOverInPickingOrder)
{
    test::RecordingImportRunner recorder;
    state.setImportRunnerForTesting(recorder.importingAll());
    PhotoPickerModel model;
    loadedNames(model);
    // The picks go c.mp4 = 1, a.jpg = 2, b.HEIC = 3. The second a.jpg takes it back, so b.HEIC
    // becomes 2, and the third puts a.jpg at the end as 3.
    for (const char *name : {"c.mp4", "a.jpg", "b.HEIC", "a.jpg", "a.jpg"})
        model.toggle(rowOf(model, name));
    // Row 99 lies far beyond the three rows; the checks below expect the picks to be unaffected.
    model.toggle(99);
    EXPECT_EQ(model.data(model.index(rowOf(model, "c.mp4")), PhotoPickerModel::PickNumberRole).toInt(), 1);
    EXPECT_EQ(model.data(model.index(rowOf(model, "b.HEIC")), PhotoPickerModel::PickNumberRole).toInt(), 2)
        << "moves up when an earlier pick is taken back";
    EXPECT_EQ(model.data(model.index(rowOf(model, "a.jpg")), PhotoPickerModel::PickNumberRole).toInt(), 3);
    EXPECT_EQ(model.pickedPaths(),
              (QStringList{pictures.file("Urlaub/c.mp4"), pictures.file("Urlaub/b.HEIC"), pictures.file("a.jpg")}));

    state.setShowPhotosPicker(true);
    // The cancelled run comes first and leaves the picks in place, so the accepted run below can
    // use the same model without picking again.
    model.finish(&state, false);
    EXPECT_FALSE(state.showPhotosPicker());
    EXPECT_FALSE(state.isImporting()) << "cancelling hands nothing over";

    state.setShowPhotosPicker(true);
    model.finish(&state, true);
    EXPECT_FALSE(state.showPhotosPicker());
    EXPECT_TRUE(state.isImporting());
    // Waits for both the recorded run and the end of the import. It must be an ASSERT, since
    // run(0) below exists only once the count is 1.
    ASSERT_TRUE(waitUntil([&] { return recorder.count() == 1 && !state.isImporting(); }));
    QStringList imported;
    for (const QUrl &url : recorder.run(0).request.urls)
        imported.append(url.fileName());
    EXPECT_EQ(imported, (QStringList{"c.mp4", "b.HEIC", "a.jpg"}));
}

TEST_F(PhotoPicker, SheetOpensAFreshPickerEachTimeAndFertigClosesIt)
{
    QQmlEngine engine;
    QQuickWindow window;
    window.resize(1200, 800);
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine, QUrl("qrc:/Orvalis/views/Import/PhotoPickerSheet.qml"));
    // The state goes in as an initial property, so bindings in the sheet already see it while the
    // object is being created. Declared after engine and window, the sheet is also destroyed
    // before them.
    std::unique_ptr<QObject> sheet(
        component.createWithInitialProperties({{"appState", QVariant::fromValue<QObject *>(&state)}}));
    ASSERT_TRUE(sheet) << component.errorString().toStdString();
    sheet->setProperty("parent", QVariant::fromValue<QObject *>(window.contentItem()));
    window.show();

    // Searches again at each call, because the view and its model come and go with the sheet. A
    // null result means no picker exists at that moment.
    const auto pickerModel = [&]() -> PhotoPickerModel * {
        auto *picker = sheet->findChild<QObject *>("photoPickerView");
        return picker ? picker->findChild<PhotoPickerModel *>() : nullptr;
    };
    EXPECT_FALSE(sheet->property("visible").toBool());
    EXPECT_EQ(pickerModel(), nullptr);

    // The second round is the real check: round one leaves row 0 picked, so a count of 0 in round
    // two shows that the picks did not survive closing.
    for (int presentation = 0; presentation < 2; ++presentation) {
        state.setShowPhotosPicker(true);
        ASSERT_TRUE(waitUntil([&] { return pickerModel() != nullptr; }));
        PhotoPickerModel *model = pickerModel();
        EXPECT_EQ(model->selectedCount(), 0) << "nothing picked at presentation " << presentation;
        model->setFolder(pictures.path());
        model->load();
        ASSERT_TRUE(waitUntil([&] { return model->count() == 3; }));
        model->toggle(0);

        // Emits the button's signal directly, so no mouse position or layout is involved. Row 0 is
        // still picked here, which makes the missing import meaningful.
        QMetaObject::invokeMethod(sheet->findChild<QObject *>("pickerDoneButton"), "clicked");
        EXPECT_FALSE(state.showPhotosPicker());
        EXPECT_FALSE(state.isImporting()) << "Fertig hands nothing over";
        // The picker goes away some time after the state flag changes. Without this wait the next
        // round could find the old model.
        ASSERT_TRUE(waitUntil([&] { return pickerModel() == nullptr; }));
    }
}

}  // namespace
