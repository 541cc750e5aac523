// Every sidebar section and every sheet of the main window, each opened once, sends no warning
// at all (not only none of the kinds the QML warning rule fails every test for).

#include "ShellWindow.hpp"
#include "testing/Patience.hpp"
#include "testing/QmlWarnings.hpp"

namespace orvalis::test {
namespace {

using QuietScreens = ShellWindow;

// Walks the sections first, then opens and closes each sheet and the settings window in turn, and
// looks at the collected messages only at the very end.
TEST_F(QuietScreens, EverySectionAndEverySheetOpensWithoutAWarning)
{
    // Declared before the first section switch, so that the messages read at the end can cover
    // every screen opened below.
    QmlWarningLog log;
    // Gives null while the loader is not found or has no item yet, so the wait below can call it
    // at any moment.
    const auto shownScreen = [this] {
        auto *loader = find<QObject>(QStringLiteral("sectionScreen"));
        return loader ? loader->property("item").value<QObject *>() : nullptr;
    };
    for (AppSection section : AppSections::allCases) {
        state().setCurrentSection(section);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownScreen() != nullptr; }, kEventLimitMs))
            << AppSections::title(section).toStdString();
        // Lets events queued by the new screen run before the next section replaces it; a warning
        // sent from such an event would otherwise be missed.
        QCoreApplication::processEvents();
    }

    state().setShowKeyboardShortcutsSheet(true);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return find<QObject>(QStringLiteral("shortcutsModel")) != nullptr; }, kEventLimitMs));
    state().setShowKeyboardShortcutsSheet(false);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return find<QObject>(QStringLiteral("shortcutsModel")) == nullptr; }, kEventLimitMs));

    // This object is there before the picker is ever shown, so opening and closing are read from
    // its properties, not from whether it exists.
    auto *picker = find<QObject>(QStringLiteral("photoPickerSheet"));
    ASSERT_NE(picker, nullptr);
    state().setShowPhotosPicker(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return picker->property("opened").toBool(); }, kEventLimitMs));
    state().setShowPhotosPicker(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !picker->property("visible").toBool(); }, kEventLimitMs));

    state().setCurrentSection(AppSection::gallery);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("galleryScreen")) != nullptr; }, kEventLimitMs));
    state().setShowExportSheet(true);
    QObject *exportSheet = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Looked up anew at each poll, because the sheet may not exist when the wait begins.
            exportSheet = find<QObject>(QStringLiteral("exportSheet"));
            return exportSheet && exportSheet->property("opened").toBool();
        },
        kEventLimitMs));
    state().setShowExportSheet(false);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // A sheet that is gone counts as closed just like one that is hidden.
            auto *sheet = find<QObject>(QStringLiteral("exportSheet"));
            return !sheet || !sheet->property("visible").toBool();
        },
        kEventLimitMs));

    auto *settings = find<QQuickWindow>(QStringLiteral("settingsWindow"));
    ASSERT_NE(settings, nullptr);
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings->isVisible(); }, kEventLimitMs));
    settings->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !settings->isVisible(); }, kEventLimitMs));

    // The platform plugin's own notes (offscreen has no raise()) are no warnings of the program.
    QStringList found;
    for (const QString &message : log.messages())
        if (message.contains(QLatin1String(".qml")) || message.contains(QLatin1String("QML")))
            found.append(message);
    // Comparing the joined text with an empty string makes a failure print the messages
    // themselves.
    EXPECT_EQ(found.join('\n').toStdString(), "");
}

}  // namespace
}  // namespace orvalis::test
