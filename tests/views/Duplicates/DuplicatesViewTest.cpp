// The duplicates screen as drawn after a scan: with no vector to compare it says what the scan
// needs instead of reporting no duplicates.

#include "views/Duplicates/DuplicatesViewModel.hpp"

#include "testing/JobsLibrary.hpp"
#include "testing/QuickItems.hpp"
#include "testing/RunTask.hpp"
#include "testing/StateWindow.hpp"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace orvalis::test {
namespace {

class DuplicatesViewScreen : public JobsLibrary {
protected:
    // The screen in a window of the given size, as the main window holds it.
    std::unique_ptr<QObject> open(QSize size)
    {
        return createStateWindow(engine, R"(
            import QtQuick
            import QtQuick.Controls
            import Orvalis
            ApplicationWindow {
                id: window
                required property QtObject appState
                visible: true
                DuplicatesView { anchors.fill: parent; appState: window.appState }
            }
        )",
                                 &state, size);
    }
    static QQuickItem *item(QObject *root, const char *name)
    {
        return findItem(qobject_cast<QQuickWindow *>(root)->contentItem(), QString::fromLatin1(name));
    }
    static bool shown(QObject *root, const char *name)
    {
        QQuickItem *found = item(root, name);
        return found && found->isVisible();
    }
    static DuplicatesViewModel *modelOf(QObject *root)
    {
        return item(root, "duplicatesView")->property("viewModel").value<DuplicatesViewModel *>();
    }

    QQmlEngine engine;
};

TEST_F(DuplicatesViewScreen, AScanOverNoVectorsShowsWhatItNeedsNotANegativeResult)
{
    const ImageRecord a = addPhoto("a.jpg");
    const ImageRecord b = addPhoto("b.jpg");
    runTask(state.loadVectorEmbeddings());
    ASSERT_TRUE(state.isVectorEngineReady());
    std::unique_ptr<QObject> root = open({900, 550});
    ASSERT_TRUE(root);
    EXPECT_TRUE(shown(root.get(), "introView"));
    runTask(modelOf(root.get())->scan());
    EXPECT_TRUE(shown(root.get(), "noVectorsView"));
    EXPECT_FALSE(shown(root.get(), "emptyView"));
    EXPECT_FALSE(shown(root.get(), "groupCount")) << "no groups were counted";
    EXPECT_EQ(findItem(item(root.get(), "noVectorsView"), QStringLiteral("emptyTitle"))->property("text").toString(),
              "Keine Vektor-Embeddings vorhanden");

    // With vectors the scan compares them; one that leaves no group is the green result.
    storeVector(a.id, {1, 0, 0, 0});
    storeVector(b.id, {0, 1, 0, 0});
    runTask(state.loadVectorEmbeddings());
    runTask(modelOf(root.get())->scan());
    EXPECT_TRUE(shown(root.get(), "emptyView"));
    EXPECT_FALSE(shown(root.get(), "noVectorsView"));
    EXPECT_TRUE(shown(root.get(), "groupCount"));
}

}  // namespace
}  // namespace orvalis::test
