// The status line under the sections: every text can be read, on up to two lines in the column
// and, when it is cut, whole in a popup that a click on the line or on the button beside it opens.

#include "app/AppState.hpp"

#include "testing/ScreenHarness.hpp"

#include <QQuickItem>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

namespace orvalis::test {

namespace {

QRectF boxIn(const QQuickItem *item, const QQuickItem *root)
{
    return item->mapRectToItem(root, QRectF(0, 0, item->width(), item->height()));
}

void click(QQuickWindow *window, const QQuickItem *item)
{
    QTest::mouseClick(window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

}  // namespace

TEST(SidebarStatus, LongTextsWrapToTwoLinesAndOpenWholeInAPopup)
{
    AppState state;
    const QString model = QStringLiteral(
        "KI-Suche nicht verfügbar (SigLIP2-Modell nicht gefunden unter /home/nutzer/.local/share/Orvalis/models) – "
        "3 Stichworttreffer für \"Hund am Strand\"");
    QString manyLines = QStringLiteral("Export abgeschlossen: 3 von 43 Dateien nicht exportiert");
    for (int i = 1; i <= 40; ++i)
        manyLines += QStringLiteral("\n/home/nutzer/Bilder/Urlaub/IMG_%1.jpg: Keine Schreibrechte")
                         .arg(i, 4, 10, QLatin1Char('0'));
    struct Case {
        const char *name;
        QString text;
        int width;  // the sidebar's least and widest column
        bool cut;
    };
    for (const Case &c : {Case{"short", QStringLiteral("Bereit"), 200, false},
                          Case{"fits", QStringLiteral("Sammlung 'Reisen' erstellt"), 200, false},
                          Case{"model missing, narrow", model, 200, true},
                          Case{"model missing, wide", model, 300, true}, Case{"many lines", manyLines, 200, true}}) {
        SCOPED_TRACE(c.name);
        state.setStatusMessage(c.text);
        ScreenHarness screen(state, QStringLiteral("Sidebar/SidebarView.qml"), QSize(c.width, 600));
        ASSERT_TRUE(screen.root);
        QQuickItem *label = screen.item("statusMessage");
        ASSERT_NE(label, nullptr);
        // Laid out in its column, not at its least width.
        ASSERT_TRUE(ScreenHarness::waitFor([&] { return label->width() > c.width / 2; }));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(screen.view.get()));
        const QRectF box = boxIn(label, screen.root);
        EXPECT_GE(box.left(), 0);
        EXPECT_LE(box.right(), c.width);
        EXPECT_LE(box.bottom(), 600);
        EXPECT_LE(label->property("lineCount").toInt(), 2);
        EXPECT_EQ(label->property("truncated").toBool(), c.cut);
        if (c.cut) {
            EXPECT_EQ(label->property("lineCount").toInt(), 2) << "a cut text uses both lines";
        }

        // At the end of a cut line a button says that there is more, in room the text leaves it.
        QQuickItem *more = screen.item("statusMoreButton");
        ASSERT_NE(more, nullptr);
        EXPECT_EQ(more->isVisible(), c.cut);
        if (c.cut) {
            const QRectF button = boxIn(more, screen.root);
            EXPECT_GE(button.left(), box.right() - label->property("rightPadding").toDouble());
            EXPECT_LE(button.right(), box.right());
            EXPECT_LE(button.bottom(), box.bottom());
        }

        // A click on the line opens the whole text where the line stands, to read and select.
        auto *popup = screen.root->findChild<QObject *>(QStringLiteral("statusPopup"));
        ASSERT_NE(popup, nullptr);
        click(screen.view.get(), label);
        if (!c.cut) {
            QTest::qWait(100);
            EXPECT_FALSE(popup->property("visible").toBool()) << "a line shown whole opens nothing";
            continue;
        }
        ASSERT_TRUE(ScreenHarness::waitFor([&] { return popup->property("opened").toBool(); }));
        QQuickItem *whole = screen.overlayItem("statusFullText");
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(whole->property("text").toString(), c.text);
        EXPECT_TRUE(whole->property("readOnly").toBool());
        EXPECT_TRUE(whole->property("selectByMouse").toBool());
        auto *frame = popup->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(frame, nullptr);
        const QRectF shown = boxIn(frame, screen.view->contentItem());
        EXPECT_GE(shown.left(), 0);
        EXPECT_GE(shown.top(), 0);
        EXPECT_LE(shown.right(), c.width);
        EXPECT_LE(shown.bottom(), 600);
        // Every line wraps inside the popup; one taller than the window scrolls in it.
        EXPECT_LE(whole->width(), frame->width() + 0.5);
        EXPECT_GT(whole->property("lineCount").toInt(), 2);
        screen.screenshot(QStringLiteral("Sidebar"), QStringLiteral("status-%1.png").arg(QString::fromLatin1(c.name)));

        // The button opens it as well.
        QTest::keyClick(screen.view.get(), Qt::Key_Escape);
        ASSERT_TRUE(ScreenHarness::waitFor([&] { return !popup->property("visible").toBool(); }));
        click(screen.view.get(), more);
        ASSERT_TRUE(ScreenHarness::waitFor([&] { return popup->property("opened").toBool(); }));
    }
}

}  // namespace orvalis::test
