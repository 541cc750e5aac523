// The bulk cleanup sheet as drawn: the kept originals' tile shows its mark, not a plain badge.

#include "app/AppState.hpp"
#include "views/Duplicates/DuplicatesViewModel.hpp"

#include "testing/QuickItems.hpp"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvalis;

TEST(BulkCleanupSheet, TheKeptTileShowsAWhiteCheckOnItsGreenBadge)
{
    // Has to be set before the first window is created; software drawing lets the test read pixels
    // without a graphics device.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    DuplicatesViewModel model;
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    // Must come before setSource(), which creates the sheet and takes these values for its
    // properties.
    view.setInitialProperties({{"viewModel", QVariant::fromValue<QObject *>(&model)}});
    view.setSource(QUrl(QStringLiteral("qrc:/Orvalis/views/Duplicates/BulkCleanupSheet.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.resize(640, 520);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QQuickItem *tile = test::findItem(view.rootObject(), QStringLiteral("keptTile"));
    QQuickItem *symbol = test::findItem(tile, QStringLiteral("tileSymbol"));
    ASSERT_TRUE(symbol && symbol->isVisible());
    QTest::qWait(100);

    const QImage shot = view.grabWindow();
    // The scene rectangle is used directly as pixel positions in the shot, which fits at a device
    // pixel ratio of 1.
    const QRectF area = symbol->mapRectToScene(QRectF(0, 0, symbol->width(), symbol->height()));
    int white = 0;
    int green = 0;
    for (int y = int(area.top()); y < int(area.bottom()); ++y) {
        for (int x = int(area.left()); x < int(area.right()); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Near-white pixels count for the mark; green ones must lead red by more than 60 and
            // blue by more than 40. Blended edge pixels may count for neither, so the limits below
            // ask for a minimum and not an exact number.
            if (c.red() > 245 && c.green() > 245 && c.blue() > 245)
                ++white;
            else if (c.green() > c.red() + 60 && c.green() > c.blue() + 40)
                ++green;
        }
    }
    EXPECT_GT(green, 100) << "the badge";
    EXPECT_GT(white, 20) << "the check mark on it";
}
