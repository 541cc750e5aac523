// The section table: each section shows its screen, or the placeholder when it has none yet,
// and a section the table does not know is reported rather than shown silently.

#include "app/AppState.hpp"
#include "models/AppSection.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

using namespace orvalis;

namespace {

// A function-local static, so the list exists from its first use and the plain handler function
// below can reach it.
QStringList &warnings()
{
    static QStringList list;
    return list;
}

// Set when SetUp installs recordWarning and put back by TearDown. It is global because a Qt
// message handler is a plain function with no object to carry state.
QtMessageHandler previousHandler = nullptr;

// Collects warnings alone but passes each message on to the earlier handler, so the test's log
// stays complete.
void recordWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        warnings() << message;
    previousHandler(type, context, message);
}

// The QML singleton AppState of this test binary; it lives as long as the process.
AppState &sharedState()
{
    // The static's initialiser runs once per process, so the QML type is registered once however
    // many tests ask for the state. The inner pointer is static too, which lets the provider
    // lambda use it without a capture.
    static AppState *state = [] {
        static AppState *created = new AppState;
        qmlRegisterSingletonType<AppState>("Orvalis", 1, 0, "AppState", [](QQmlEngine *, QJSEngine *) -> QObject * {
            // Each test has its own engine, and an engine deletes the singletons it owns when it
            // goes. C++ ownership keeps this object alive for the next test.
            QQmlEngine::setObjectOwnership(created, QQmlEngine::CppOwnership);
            return created;
        });
        return created;
    }();
    return *state;
}

// Loads SectionScreens.qml into a new engine for each test, while the AppState behind it is shared
// by the whole process.
class SectionScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shared state still has the section the previous test left, so it is set back before
        // the QML is loaded and its bindings are evaluated.
        state.setCurrentSection(AppSection::gallery);
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Orvalis/views/Main/SectionScreens.qml")));
        root.reset(qobject_cast<QQuickItem *>(component.create()));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        // Warnings from loading are dropped and the handler goes in afterwards, so the list holds
        // what the test body itself causes.
        warnings().clear();
        previousHandler = qInstallMessageHandler(recordWarning);
    }
    void TearDown() override { qInstallMessageHandler(previousHandler); }

    // The screen shown now.
    QObject *shownScreen() const
    {
        // The loader is found by its objectName. Its item is null while nothing is loaded, so
        // callers must check the result.
        auto *loader = root->findChild<QObject *>(QStringLiteral("sectionScreen"));
        return loader ? loader->property("item").value<QObject *>() : nullptr;
    }

    AppState &state = sharedState();
    // Declared before root, so the items are destroyed before the engine they were created in.
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> root;
};

}  // namespace

TEST_F(SectionScreens, EverySectionHasItsScreenOrIsListedAsToCome)
{
    // Keys are section numbers as text, since a JavaScript object turns its keys into strings.
    const QVariantMap table = root->property("table").toMap();
    QList<int> placeholders;
    for (const QVariant &section : root->property("placeholderSections").toList())
        placeholders << section.toInt();
    // Every key of the table is a section (a mistyped one reads "undefined").
    for (const QString &key : table.keys()) {
        bool isNumber = false;
        const int value = key.toInt(&isNumber);
        // The upper bound is the number of sections, which works as long as the enum counts up
        // from 0 without gaps.
        EXPECT_TRUE(isNumber && value >= 0 && value < int(AppSections::allCases.size())) << key.toStdString();
    }
    // A set drops repeated values, so equal sizes mean that no section is listed twice.
    EXPECT_EQ(placeholders.size(), QSet<int>(placeholders.cbegin(), placeholders.cend()).size());

    // Expected objectName for each section. Three sections share the gallery screen, and a section
    // left out here is expected to show the placeholder.
    const QMap<AppSection, QString> screens{{AppSection::gallery, "galleryScreen"},
                                            {AppSection::favorites, "galleryScreen"},
                                            {AppSection::trash, "galleryScreen"},
                                            {AppSection::importer, "importScreen"},
                                            {AppSection::persons, "personsScreen"},
                                            {AppSection::duplicates, "duplicatesScreen"},
                                            {AppSection::collections, "collectionsScreen"},
                                            {AppSection::tagging, "tagManagerScreen"},
                                            {AppSection::semanticSearch, "semanticSearchScreen"},
                                            {AppSection::advancedSearch, "advancedSearchScreen"},
                                            {AppSection::imageSearch, "imageSearchScreen"},
                                            {AppSection::settings, "settingsScreen"},
                                            {AppSection::map, "mapScreen"}};
    for (AppSection section : AppSections::allCases) {
        const QString title = AppSections::title(section);
        SCOPED_TRACE(title.toStdString());
        const bool hasScreen = table.contains(QString::number(int(section)));
        // Two booleans that must differ: a section is either in the table or in the placeholder
        // list, never in both and never in neither.
        EXPECT_NE(hasScreen, placeholders.contains(int(section))) << "a screen, or listed as to come";
        state.setCurrentSection(section);
        // Read straight after the section was set, with no event loop in between, so the loader
        // has to load synchronously.
        QObject *screen = shownScreen();
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->objectName(), screens.value(section, QStringLiteral("sectionPlaceholder")));
        if (!hasScreen) {
            QObject *placeholder = screen;
            EXPECT_EQ(placeholder->property("title").toString(), title);
            EXPECT_FALSE(placeholder->property("hint").toString().isEmpty());
        }
    }
    // Checked after the loop, so one look covers all sections visited.
    EXPECT_FALSE(warnings().join('\n').contains("No screen for section")) << warnings().join('\n').toStdString();
}

TEST_F(SectionScreens, AnUnknownSectionIsReported)
{
    QVariant screen;
    // Functions written in QML take and return QVariant when called from C++, so both the argument
    // and the result are wrapped in one. 99 lies outside the section numbers.
    ASSERT_TRUE(QMetaObject::invokeMethod(root.get(), "screenOf", Q_RETURN_ARG(QVariant, screen), Q_ARG(QVariant, 99)));
    EXPECT_EQ(screen.toUrl(), root->property("placeholder").toUrl());
    EXPECT_TRUE(warnings().join('\n').contains("No screen for section 99")) << warnings().join('\n').toStdString();
}

// The menu's reset entry is enabled in every section; only its key leaves the gallery to the
// gallery toolbar.
TEST_F(SectionScreens, TheResetEntryIsAlwaysEnabled)
{
    // The commands are built from inline QML. AppState in it is the registered singleton, the same
    // object as state, so changing the section below drives these bindings.
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Orvalis
        MainCommands { windowModel: MainWindowModel { appState: AppState } }
    )",
                      QUrl());
    std::unique_ptr<QObject> commands(component.create());
    ASSERT_TRUE(commands) << component.errorString().toStdString();
    auto *reset = commands->property("resetView").value<QObject *>();
    ASSERT_TRUE(reset);
    QObject *key = nullptr;
    // The shortcut is found by its key sequence. Children without such a property give an empty
    // string and are passed over.
    for (QObject *child : commands->findChildren<QObject *>()) {
        if (child->property("sequence").toString() == "Ctrl+0")
            key = child;
    }
    ASSERT_TRUE(key);
    // Gallery and trash both show the gallery screen, where the key must be off; importer stands
    // for the other screens, where it must be on.
    for (const AppSection section : {AppSection::gallery, AppSection::importer, AppSection::trash}) {
        state.setCurrentSection(section);
        EXPECT_TRUE(reset->property("enabled").toBool()) << AppSections::title(section).toStdString();
        EXPECT_EQ(key->property("enabled").toBool(), section == AppSection::importer)
            << AppSections::title(section).toStdString();
    }
}
