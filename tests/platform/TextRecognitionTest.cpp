/*
 * Draws known German text into an image and checks that the recognizer returns it as one string,
 * with umlauts and ß intact and one space between the lines, and that it returns no value for a
 * page without text.
 */
#include "platform/TextRecognition.hpp"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace orvalis;

namespace {

// Black lines of text on white, one line per entry.
QImage printedText(const QStringList &lines)
{
    // Each line takes 110 px and 40 px are left over: two lines make a height of 260, with
    // baselines at 90 and 200.
    QImage image(900, 110 * int(lines.size()) + 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(56);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(40, 90 + 110 * int(i), lines[i]);
    return image;
}

}  // namespace

TEST(TextRecognition, GermanLinesJoinedBySpaces)
{
    TextRecognizer recognizer;
    const auto text =
        recognizer.recognize(printedText({QStringLiteral("Grüße aus Köln"), QStringLiteral("Straße und Brücke")}));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, QStringLiteral("Grüße aus Köln Straße und Brücke"));

    // A blank page, and no page at all, give nothing.
    QImage blank(400, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_FALSE(recognizer.recognize(blank));
    EXPECT_FALSE(recognizer.recognize(QImage()));
}
