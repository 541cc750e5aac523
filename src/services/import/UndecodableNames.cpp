/*
 * Tells raw file name bytes that form UTF-8 from those that do not, and renders the latter in
 * readable form. The check and the printing walk the bytes with the same sequence decoder, so the
 * same bytes pass the check exactly when printing escapes none of them. The printed path is then
 * meant for the German message line built at the end.
 */
#include "services/import/UndecodableNames.hpp"

#include <cstring>

namespace orvalis {

namespace {

// The length of the valid UTF-8 sequence at the start of bytes (shortest form, no surrogates,
// at most U+10FFFF); 0 when it is none.
qsizetype utf8SequenceLength(const unsigned char *bytes, qsizetype available)
{
    // The first byte is read before the available count is looked at, so callers must pass at
    // least one byte; both loops below stop at the end first.
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    char32_t point = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07, smallest = 0x10000;
    } else {
        return 0;
    }
    // Must precede the loop, or a sequence cut off at the end would be read past its last byte.
    if (available < length)
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (bytes[i] & 0x3F);
    }
    // Rejects overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach.
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

bool isUtf8Name(const char *name)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(name);
    const qsizetype size = qsizetype(std::strlen(name));
    for (qsizetype i = 0; i < size;) {
        const qsizetype length = utf8SequenceLength(bytes + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

QString printablePath(const QByteArray &path)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(path.constData());
    QString text;
    for (qsizetype i = 0; i < path.size();) {
        const qsizetype length = utf8SequenceLength(bytes + i, path.size() - i);
        if (length == 0) {
            text += QStringLiteral("\\x") +
                    QString::number(uint(bytes[i]), 16).toUpper().rightJustified(2, QLatin1Char('0'));
            // Only one byte is given up, so decoding resumes right behind it: the bytes 61 E4 62
            // print as a\xE4b.
            ++i;
        } else {
            text += QString::fromUtf8(path.constData() + i, length);
            i += length;
        }
    }
    return text;
}

QString undecodableNameReason() { return QStringLiteral("Der Dateiname ist kein gültiges UTF-8."); }

QString undecodableNameLine(const QString &printable)
{
    return QStringLiteral("Import-Namensfehler für ") + printable + QStringLiteral(": ") + undecodableNameReason();
}

}  // namespace orvalis
