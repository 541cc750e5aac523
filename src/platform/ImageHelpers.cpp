/*
 * Loads upright images within a size bound, turns images by quarter turns and reads colours from
 * hexadecimal text. Loading tries ImageSource first and falls back to Qt's own loader; turning
 * leaves the pixel work to turnedPixels. Colour text is trimmed, scanned into one number and split
 * into channels according to its length.
 */
#include "platform/ImageHelpers.hpp"

#include "platform/ImageIO.hpp"
#include "platform/PixelTurn.hpp"

#include <cstdint>

namespace orvalis {

std::optional<QImage> loadOriented(const QString &path, int maxPixelSize)
{
    // A source that opens may still fail to decode, so a null thumbnail also falls through to Qt's
    // loader below.
    if (const auto source = ImageSource::open(path)) {
        QImage image = source->decodeThumbnail(maxPixelSize);
        if (!image.isNull())
            return image;
    }
    QImage whole(path);
    if (whole.isNull())
        return std::nullopt;
    return whole;
}

QImage rotated(const QImage &image, int quarters)
{
    // The mask handles negative counts too: -2 gives 2, and 5 gives 1.
    const int m = quarters & 3;
    if (m == 0 || image.isNull())
        return image;
    QImage turned = turnedPixels(image, m);
    return turned.isNull() ? image : turned;
}

namespace {

bool isAlphanumeric(QChar c) { return c.isLetterOrNumber() || c.isMark(); }

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// A hexadecimal number from the start of text: an optional 0x, then digits up to the first
// other character; 0 when there are none. Too many digits saturate, as the scanner does.
uint64_t scanHex(const QString &text)
{
    qsizetype at = 0;
    if (text.size() > 2 && text[0] == QLatin1Char('0') &&
        (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X')) && hexDigit(text[2]) >= 0)
        at = 2;
    uint64_t value = 0;
    bool overflow = false;
    for (; at < text.size(); ++at) {
        const int digit = hexDigit(text[at]);
        if (digit < 0)
            break;
        // Once value needs more than 60 bits, the shift below drops its top bits, so the loss is
        // recorded first.
        if (value > (UINT64_MAX >> 4))
            overflow = true;
        value = (value << 4) | uint64_t(digit);
    }
    return overflow ? UINT64_MAX : value;
}

}  // namespace

QColor colorFromHex(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !isAlphanumeric(text[begin]))
        ++begin;
    while (end > begin && !isAlphanumeric(text[end - 1]))
        --end;
    const QString trimmed = text.mid(begin, end - begin);
    const uint64_t v = scanHex(trimmed);
    int a = 255;
    int r = 0;
    int g = 0;
    int b = 0;
    switch (trimmed.size()) {
    case 3:
        // Multiplying by 17 doubles a digit into a byte, so f80 gives 255, 136 and 0.
        r = int((v >> 8) * 17);
        g = int(((v >> 4) & 15) * 17);
        b = int((v & 15) * 17);
        break;
    case 6:
        // Six digits fill at most 24 bits, so the top channel needs no mask: 3366CC gives 51, 102
        // and 204.
        r = int(v >> 16);
        g = int((v >> 8) & 255);
        b = int(v & 255);
        break;
    case 8:
        a = int(v >> 24);
        r = int((v >> 16) & 255);
        g = int((v >> 8) & 255);
        b = int(v & 255);
        break;
    default:
        break;
    }
    return QColor::fromRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255), qBound(0, a, 255));
}

}  // namespace orvalis
