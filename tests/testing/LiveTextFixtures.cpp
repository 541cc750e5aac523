/*
 * Draws pictures in memory whose words or code text the caller knows, and scores recognised text
 * against expected words. printedPage notes each word as it lays it out, so its list can be the
 * expected side of wordRecall. Fonts are asked for by family name, so line breaks and the page's
 * word list can differ between machines with different fonts.
 */
#include "testing/LiveTextFixtures.hpp"

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

namespace orvalis::test {

namespace {

// Split at spaces, so punctuation stays with its word, as in "entlang.". Each piece but the last
// needs its final space, or two sentences would join into one word.
const char *const kProse =
    "Über den Dächern der Altstadt läuft ein schmaler Weg an der Stadtmauer entlang. "
    "Früh am Morgen öffnen die Bäcker ihre Läden, und der Duft von frischem Brot zieht durch die Gassen. "
    "Am Marktplatz stehen grüne Bänke unter alten Bäumen, wo Besucher gern eine Pause einlegen. "
    "Die Brücke über den Fluss wurde im vorigen Jahrhundert erbaut und später sorgfältig erneuert. "
    "Im Museum zeigen zwölf Säle Gemälde, Münzen und Werkzeuge aus fünf Jahrhunderten. "
    "Führungen beginnen täglich um zehn Uhr am Haupteingang neben der Kasse. "
    "Wer möchte, kann danach mit der Fähre zur Insel übersetzen und dort am Ufer spazieren gehen. "
    "Für Familien gibt es ermäßigte Karten, für Schulklassen besondere Angebote. "
    "Bitte beachten Sie, dass Hunde im Gebäude nicht erlaubt sind. "
    "Die Öffnungszeiten ändern sich im Winter, genaue Angaben finden Sie am Aushang. "
    "Nördlich des Bahnhofs liegt ein ruhiges Viertel mit kleinen Gärten und gepflegten Häusern. "
    "Abends spielen Musiker auf dem Platz, und in den Straßencafés sitzen die Gäste bis spät.";

}  // namespace

QImage printedLines(const QStringList &lines, int width, int pixelSize)
{
    // For n lines the last baseline is at 110 * n - 20, which leaves 60 pixels below it. Nothing
    // wraps: text wider than the image is cut off.
    QImage image(width, 110 * int(lines.size()) + 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(40, 90 + 110 * int(i), lines[i]);
    return image;
}

PrintedPage printedPage(int width, int height, int pixelSize)
{
    PrintedPage page;
    page.image = QImage(width, height, QImage::Format_RGB32);
    page.image.fill(QColor(120, 118, 112));
    QPainter painter(&page.image);
    // At 6000 x 4000 the sheet starts at (500, 250) and measures 5000 x 3500; the margin is then
    // 357, and 44 pixel type gives a line height of 70.
    const QRect sheet(width / 12, height / 16, width * 10 / 12, height * 14 / 16);
    painter.fillRect(sheet, QColor(244, 241, 232));
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 34));
    const QFontMetrics metrics(font);
    const int margin = sheet.width() / 14;
    const int lineHeight = pixelSize * 8 / 5;
    const int right = sheet.right() - margin;
    int y = sheet.top() + margin + metrics.ascent();
    const QStringList words = QString::fromUtf8(kProse).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    qsizetype next = 0;
    while (y + metrics.descent() < sheet.bottom() - margin) {
        QString line;
        while (true) {
            // The prose starts again from its first word when the sheet holds more than one pass.
            const QString word = words[next % words.size()];
            const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // A word that does not fit stays unconsumed for the next line. The first word is taken
            // whatever its width, or a narrow sheet would loop for ever.
            if (!line.isEmpty() && sheet.left() + margin + metrics.horizontalAdvance(candidate) > right)
                break;
            line = candidate;
            page.words << word;
            ++next;
        }
        painter.drawText(sheet.left() + margin, y, line);
        y += lineHeight;
    }
    painter.end();
    // Sensor noise.
    QRandomGenerator random(7);
    for (int row = 0; row < height; ++row) {
        auto *pixels = reinterpret_cast<QRgb *>(page.image.scanLine(row));
        for (int x = 0; x < width; ++x) {
            // One offset from -6 to 6 serves all three channels, and the clamp holds 252 + 6 at
            // 255. The fixed seed repeats the same noise in each call.
            const int n = int(random.bounded(13)) - 6;
            const QRgb p = pixels[x];
            pixels[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                             std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    return page;
}

QImage qrCode(const QString &text, int modulePixels)
{
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    // The writer adds no margin, since the quiet zone of 4 modules is drawn below: 21 modules at 8
    // pixels give (21 + 8) * 8 = 232 pixels.
    writer.setMargin(0);
    const ZXing::BitMatrix matrix = writer.encode(text.toStdString(), 0, 0);
    const int quiet = 4;
    QImage image((matrix.width() + 2 * quiet) * modulePixels, (matrix.height() + 2 * quiet) * modulePixels,
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < matrix.height(); ++y) {
        for (int x = 0; x < matrix.width(); ++x) {
            if (matrix.get(x, y))
                painter.fillRect((x + quiet) * modulePixels, (y + quiet) * modulePixels, modulePixels, modulePixels,
                                 Qt::black);
        }
    }
    return image;
}

double wordRecall(const QStringList &expected, const QString &recognised)
{
    // Nothing expected counts as fully found, which also avoids a division by zero.
    if (expected.isEmpty())
        return 1.0;
    QHash<QString, int> found;
    for (const QString &word : recognised.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        ++found[word];
    int hits = 0;
    for (const QString &word : expected) {
        auto it = found.find(word);
        // Each recognised occurrence is used up once: expected "a a b" against "b a" scores 2/3.
        // Order and surplus words do not matter, but case and punctuation do.
        if (it != found.end() && *it > 0) {
            --*it;
            ++hits;
        }
    }
    return double(hits) / double(expected.size());
}

}  // namespace orvalis::test
