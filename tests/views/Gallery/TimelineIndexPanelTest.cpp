// The month index as the timeline first shows it: made while the grid hid it, it comes up with
// the current month in view, not under the pinned year header.

#include "testing/QuickItems.hpp"
#include "testing/WaitUntil.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using orvalis::test::findItem;
using orvalis::test::waitUntil;

TEST(TimelineIndexPanel, ShownAfterTheGridItShowsTheCurrentMonth)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Layouts
        import Orvalis
        Window {
            width: 300
            height: 500
            visible: true
            property alias panel: panel
            RowLayout {
                anchors.fill: parent
                TimelineIndexPanel {
                    id: panel
                    visible: false
                    Layout.fillHeight: true
                    Layout.preferredWidth: 104
                }
                Item { Layout.fillWidth: true }
            }
        }
    )",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *panel = root->property("panel").value<QQuickItem *>();
    QVariantMap counts;
    // 120 months, with keys padded like "2015-01", make a list far longer than the 500 pixel
    // window, so a month in the middle can be reached only by scrolling.
    for (int year = 2015; year <= 2024; ++year)
        for (int month = 1; month <= 12; ++month)
            counts.insert(QStringLiteral("%1-%2").arg(year).arg(month, 2, 10, QLatin1Char('0')), 1);
    panel->setProperty("monthCounts", counts);

    struct Case {
        const char *key;
        bool atTop;
    };
    // The newest month stands first, so for 2024-12 the list stays at its beginning, while 2019-06
    // needs it to have scrolled. The panel is hidden before each key is set, so both cases go
    // through being shown with a key that changed meanwhile.
    for (const Case c : {Case{"2024-12", true}, Case{"2019-06", false}}) {
        panel->setVisible(false);
        QTest::qWait(50);
        panel->setProperty("currentKey", QString::fromLatin1(c.key));
        panel->setVisible(true);
        QQuickItem *list = findItem(panel, QStringLiteral("timelineIndexList"));
        QQuickItem *month = nullptr;
        // The month is searched anew in each round, since its item may not exist until the list
        // has laid out that part.
        ASSERT_TRUE(waitUntil([&] {
            month = findItem(panel, QStringLiteral("month_") + QString::fromLatin1(c.key));
            return list->height() > 0 && month && month->isVisible();
        })) << c.key;
        // Gives a late layout or scroll time to move the list before the position is measured.
        QTest::qWait(300);
        // In the list's coordinates 0 is its upper edge, so a top of 20 or more clears the header.
        const QRectF box = month->mapRectToItem(list, QRectF(0, 0, month->width(), month->height()));
        // The pinned header of the year covers the top of the list.
        EXPECT_GE(box.top(), 20) << c.key;
        EXPECT_LE(box.bottom(), list->height()) << c.key;
        EXPECT_EQ(list->property("atYBeginning").toBool(), c.atTop) << c.key;
    }
}
