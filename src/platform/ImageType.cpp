/*
 * Names an image's type from its leading bytes by testing fixed signatures in turn. The overload
 * taking a path reads the head of the file and hands it on, with the path as the file name. Most
 * signatures settle the type at once; those of TIFF and ISO media are shared by several formats,
 * so helpers look further into the head, and for TIFF finally at the extension. An empty string
 * stands for both an unreadable file and an unknown type.
 */
#include "platform/ImageType.hpp"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cstdint>
#include <cstring>

namespace orvalis::ImageType {

namespace {

// Also bounds the DNG search: a first directory lying beyond this is not seen, and the extension
// then decides.
constexpr qint64 kHeadBytes = 64 * 1024;
constexpr uint16_t kDngVersionTag = 0xC612;

// The length is passed because some signatures contain zero bytes, where a C string would end.
// Data too short for the comparison gives false.
bool startsWith(const QByteArray &data, const char *magic, qsizetype length, qsizetype at = 0)
{
    return data.size() >= at + length && std::memcmp(data.constData() + at, magic, length) == 0;
}

// Checks no bounds: the caller makes sure that at + bytes lies within data. Little-endian input is
// walked from its last byte down, so 2A 00 gives 0x002A.
uint32_t readUInt(const QByteArray &data, qsizetype at, int bytes, bool bigEndian)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed, and
        // spoil the value.
        const auto byte = static_cast<uint8_t>(data[at + (bigEndian ? i : bytes - 1 - i)]);
        value = (value << 8) | byte;
    }
    return value;
}

// Whether the first directory of a TIFF container carries the DNG version tag.
bool hasDngVersionTag(const QByteArray &head)
{
    // Relies on the caller having matched a TIFF header and at least 8 bytes.
    const bool bigEndian = head[0] == 'M';
    const uint32_t ifd = readUInt(head, 4, 4, bigEndian);
    // An offset below 8 would point into the header itself.
    if (ifd < 8 || qsizetype(ifd) + 2 > head.size())
        return false;
    const uint32_t count = readUInt(head, ifd, 2, bigEndian);
    for (uint32_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the 2-byte count: with the directory at 8, entry 2 starts at
        // 8 + 2 + 24 = 34.
        const qsizetype entry = qsizetype(ifd) + 2 + qsizetype(i) * 12;
        if (entry + 12 > head.size())
            return false;
        if (readUInt(head, entry, 2, bigEndian) == kDngVersionTag)
            return true;
    }
    return false;
}

QString rawTypeForExtension(const QString &fileName)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    static const std::array<std::pair<const char *, const QString *>, 9> types = {{
        {"dng", &dng},
        {"cr2", &cr2},
        {"cr3", &cr3},
        {"nef", &nef},
        {"arw", &arw},
        {"raf", &raf},
        {"orf", &orf},
        {"rw2", &rw2},
        {"pef", &pef},
    }};
    for (const auto &[name, type] : types) {
        if (extension == QLatin1String(name))
            return *type;
    }
    return {};
}

QString detectTiffContainer(const QByteArray &head, const QString &fileName)
{
    // Canon CR2 marks itself right after the TIFF header.
    if (startsWith(head, "CR\x02", 3, 8))
        return cr2;
    // Content outranks the name: a file with this tag is a DNG even when it is called x.nef.
    if (hasDngVersionTag(head))
        return dng;
    // NEF, ARW, PEF and others are plain TIFF containers; a raw extension decides, so that a
    // write path never treats a user's raw file as an ordinary TIFF.
    const QString raw = rawTypeForExtension(fileName);
    return raw.isEmpty() ? tiff : raw;
}

QString detectIsoMedia(const QByteArray &head)
{
    if (head.size() < 12)
        return {};
    const QByteArray major = head.mid(8, 4);
    if (major == "crx ")
        return cr3;
    if (major == "heic" || major == "heix" || major == "heim" || major == "heis" || major == "hevc" || major == "hevx")
        return heic;
    if (major == "mif1" || major == "msf1" || major == "heif") {
        // A generic brand; a compatible HEVC brand still makes it HEIC.
        const uint32_t boxSize = readUInt(head, 0, 4, true);
        // Compatible brands start after the minor version at 12; a box size of 24 gives brands at
        // 16 and 20.
        for (qsizetype at = 16; at + 4 <= qMin<qsizetype>(boxSize, head.size()); at += 4) {
            const QByteArray brand = head.mid(at, 4);
            if (brand == "heic" || brand == "heix")
                return heic;
        }
        return heif;
    }
    return {};
}

}  // namespace

QString detect(const QByteArray &head, const QString &fileName)
{
    if (startsWith(head, "\xFF\xD8\xFF", 3))
        return jpeg;
    if (startsWith(head, "\x89PNG\r\n\x1A\n", 8))
        return png;
    if (startsWith(head, "IIRO", 4) || startsWith(head, "IIRS", 4) || startsWith(head, "MMOR", 4))
        return orf;
    if (startsWith(head, "IIU\0", 4))
        return rw2;
    // The directory offset occupies bytes 4 to 7 and is read unchecked, so a shorter head is
    // turned away here.
    if (startsWith(head, "II*\0", 4) || startsWith(head, "MM\0*", 4))
        return head.size() >= 8 ? detectTiffContainer(head, fileName) : QString();
    if (startsWith(head, "FUJIFILMCCD-RAW", 15))
        return raf;
    if (startsWith(head, "RIFF", 4) && startsWith(head, "WEBP", 4, 8))
        return webp;
    if (startsWith(head, "ftyp", 4, 4))
        return detectIsoMedia(head);
    return {};
}

QString detect(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return detect(file.read(kHeadBytes), path);
}

// A raw type added to the extension table must be added here too, or callers would take it for a
// writable one.
bool isRaw(const QString &type)
{
    return type == dng || type == cr2 || type == cr3 || type == nef || type == arw || type == raf || type == orf ||
           type == rw2 || type == pef;
}

bool isHeif(const QString &type) { return type == heic || type == heif; }

}  // namespace orvalis::ImageType
