// The gallery in the main window at the smallest and at larger window sizes, inspector shown:
// toolbar and selection bar never overlap or run under the inspector, every action is on the
// bar or in its overflow menu, two rows of tiles show, and the sidebar reaches its last entry.

#include "ShellWindow.hpp"

#include <QDir>

#include <span>

namespace orvalis::test {
namespace {

// A control of a bar and the overflow menu's entry that stands in for it.
struct Action {
    const char *control;
    const char *entry;
};

const Action kToolbarActions[] = {
    {"searchBox", nullptr},
    {"sortPicker", "overflow_sort"},
    {"viewModePicker", "overflow_viewMode_Raster"},
    {"showAllButton", "overflow_showAll"},
    {"exportButton", "overflow_export"},
    {"countText", "overflow_count"},
    {"sizeControl", "overflow_size"},
};
const Action kSelectionActions[] = {
    {"selectionCount", nullptr},
    {"deselectButton", "overflow_deselect"},
    {"compareButton", "overflow_compare"},
    {"batchExportButton", "overflow_export"},
    {"tagsButton", "overflow_tags"},
    {"descriptionButton", "overflow_description"},
    {"favoriteButton", "overflow_favorite"},
    {"batchRatingButton", "overflow_rating"},
    {"trashButton", "overflow_trash"},
};

class GalleryLayout : public ShellWindow {
protected:
    void SetUp() override
    {
        ShellWindow::SetUp();
        QList<ImageRecord> records;
        for (int i = 1; i <= 30; ++i) {
            ImageRecord r;
            r.id = i;
            r.filename = QStringLiteral("data/imported/bild%1.jpg").arg(i);
            r.date = QStringLiteral("2024-05-01 10:00:00");
            records.append(r);
        }
        state().setImages(records);
        state().setTotalImageCount(records.size());
        state().setFilteredTotalCount(records.size());
        state().setSelectedImageIds({1, 2});
        ASSERT_TRUE(QTest::qWaitFor([&] { return find("tile_0") != nullptr; }));
    }

    QRectF sceneRect(QQuickItem *item) const { return QRectF(item->mapToScene(QPointF(0, 0)), item->size()); }

    // The bar's visible controls lie inside it, none over another, and each hidden one has its
    // entry in the overflow menu.
    void checkBar(const QString &barName, const QString &menuName, const QString &overflowName,
                  std::span<const Action> actions)
    {
        SCOPED_TRACE(barName.toStdString());
        QQuickItem *bar = find(barName);
        ASSERT_NE(bar, nullptr);
        const QRectF barRect = sceneRect(bar);
        QList<QPair<QString, QRectF>> shown;
        QStringList collapsed;
        for (const Action &action : actions) {
            QQuickItem *control = find(QString::fromLatin1(action.control));
            ASSERT_NE(control, nullptr) << action.control;
            if (control->isVisible() && control->width() > 0)
                shown.append({QString::fromLatin1(action.control), sceneRect(control)});
            else if (action.entry)
                collapsed.append(QString::fromLatin1(action.entry));
            else
                ADD_FAILURE() << action.control << " is hidden and has no menu entry";
        }
        if (QQuickItem *overflow = find(overflowName); overflow && overflow->isVisible())
            shown.append({overflowName, sceneRect(overflow)});

        for (int i = 0; i < shown.size(); ++i) {
            const QRectF &rect = shown[i].second;
            EXPECT_TRUE(barRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect)) << shown[i].first.toStdString();
            for (int j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(rect.intersects(shown[j].second))
                    << shown[i].first.toStdString() << " overlaps " << shown[j].first.toStdString();
        }

        QQuickItem *overflow = find(overflowName);
        ASSERT_NE(overflow, nullptr);
        EXPECT_EQ(overflow->isVisible(), !collapsed.isEmpty());
        if (collapsed.isEmpty())
            return;
        click(overflow);
        QObject *menu = window->findChild<QObject *>(menuName);
        ASSERT_NO_FATAL_FAILURE(waitUntilShown(menu));
        for (const QString &entry : collapsed) {
            QQuickItem *item = find(entry);
            ASSERT_NE(item, nullptr) << entry.toStdString();
            EXPECT_TRUE(item->isVisible() && item->height() > 0) << entry.toStdString();
        }
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->property("opened").toBool(); }));
    }
};

TEST_F(GalleryLayout, EveryWindowSizeShowsEveryActionWithoutOverlap)
{
    const QSize sizes[] = {{900, 550}, {1100, 700}, {1350, 850}, {1920, 1080}};
    for (const QSize size : sizes) {
        const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
        SCOPED_TRACE(name);
        window->resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->size() == size; }));
        QTest::qWait(200);
        ASSERT_TRUE(find("inspectorPane")->isVisible());

        // Nothing of the gallery runs under the inspector.
        const QRectF inspector = sceneRect(find("inspectorPane"));
        const QRectF toolbar = sceneRect(find("galleryToolbar"));
        EXPECT_LE(toolbar.right(), inspector.left() + 0.5);

        checkBar("galleryToolbar", "toolbarOverflowMenu", "toolbarOverflowButton", kToolbarActions);
        checkBar("selectionBar", "selectionOverflowMenu", "selectionOverflowButton", kSelectionActions);

        // Two full rows of tiles in the list.
        auto *list = find("galleryList");
        auto *screen = find("galleryScreen");
        const int columns = screen->property("viewModel").value<QObject *>()->property("columns").toInt();
        QQuickItem *secondRow = find(QStringLiteral("tile_%1").arg(columns));
        ASSERT_NE(secondRow, nullptr);
        EXPECT_LE(sceneRect(secondRow).bottom(), sceneRect(list).bottom() + 0.5);

        // The sidebar's last entry shows, or the list scrolls to it.
        auto *sections = find("sectionList");
        auto *last = find("sectionRow:Einstellungen");
        ASSERT_NE(last, nullptr);
        if (sceneRect(last).bottom() > sceneRect(sections).bottom() + 0.5) {
            EXPECT_TRUE(find("sectionScrollBar")->isVisible());
        }

        QDir().mkpath(ORVALIS_ARTIFACTS_DIR);
        EXPECT_TRUE(window->grabWindow().save(
            QStringLiteral(ORVALIS_ARTIFACTS_DIR "/gallery-%1.png").arg(QString::fromStdString(name))));
    }
}

}  // namespace
}  // namespace orvalis::test
