// The status line under the sections: every text can be read, on up to two lines in the column
// and whole in its tooltip when it is cut.

#include "app/AppState.hpp"

#include "testing/ScreenHarness.hpp"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace orvalis::test {

TEST(SidebarStatus, LongTextsWrapToTwoLinesAndShowWholeInATooltip)
{
    AppState state;
    const QString model = QStringLiteral(
        "KI-Suche nicht verfügbar (SigLIP2-Modell nicht gefunden unter /home/nutzer/.local/share/Orvalis/models) – "
        "3 Stichworttreffer für \"Hund am Strand\"");
    struct Case {
        const char *name;
        QString text;
        int width;  // the sidebar's least and widest column
        bool cut;
    };
    for (const Case &c :
         {Case{"short", QStringLiteral("Bereit"), 200, false},
          Case{"fits", QStringLiteral("Sammlung 'Reisen' erstellt"), 200, false},
          Case{"model missing, narrow", model, 200, true}, Case{"model missing, wide", model, 300, true}}) {
        SCOPED_TRACE(c.name);
        state.setStatusMessage(c.text);
        ScreenHarness screen(state, QStringLiteral("Sidebar/SidebarView.qml"), QSize(c.width, 600));
        ASSERT_TRUE(screen.root);
        QQuickItem *label = screen.item("statusMessage");
        ASSERT_NE(label, nullptr);
        // Laid out in its column, not at its least width.
        ASSERT_TRUE(ScreenHarness::waitFor([&] { return label->width() > c.width / 2; }));
        const QRectF box = label->mapRectToItem(screen.root, QRectF(0, 0, label->width(), label->height()));
        EXPECT_GE(box.left(), 0);
        EXPECT_LE(box.right(), c.width);
        EXPECT_LE(box.bottom(), 600);
        EXPECT_LE(label->property("lineCount").toInt(), 2);
        EXPECT_EQ(label->property("truncated").toBool(), c.cut);
        if (c.cut) {
            EXPECT_EQ(label->property("lineCount").toInt(), 2) << "a cut text uses both lines";
        }

        // The tooltip, shown while the line is hovered and cut, holds the whole text.
        auto *tip = label->findChild<QObject *>(QStringLiteral("statusToolTip"));
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->property("text").toString(), c.text);
        EXPECT_FALSE(tip->property("visible").toBool()) << "not before the line is hovered";
    }
}

}  // namespace orvalis::test
