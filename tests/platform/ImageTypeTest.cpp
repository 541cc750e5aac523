/*
 * Feeds hand-built file heads to ImageType::detect and compares the type it names. Two helpers
 * build the TIFF and ftyp heads; most others are literals with an explicit length, as many hold
 * zero bytes. Content decides first, and the file name then tells apart heads that all look like
 * plain TIFF. Heads cut short must still give an answer.
 */
#include "platform/ImageType.hpp"

#include <gtest/gtest.h>

namespace orvalis {
namespace {

// A little-endian TIFF header whose first directory holds one entry with the given tag.
QByteArray tiffWithTag(uint16_t tag)
{
    QByteArray data("II*\0\x08\0\0\0", 8);
    data.append("\x01\0", 2);
    // Low byte first, to match the II mark: 0xC612 goes in as 0x12, 0xC6.
    data.append(char(tag & 0xFF));
    data.append(char(tag >> 8));
    data.append("\x01\0\x04\0\0\0\x01\x04\0\0", 10);
    data.append("\0\0\0\0", 4);
    return data;
}

QByteArray isoMedia(const char *major, const char *compatible = nullptr)
{
    QByteArray box;
    // Size, ftyp, major brand and a zero version take 16 bytes, a compatible brand 4 more. The
    // size field is big-endian, so three zero bytes and one low byte suffice for 16 or 20.
    const int size = 16 + (compatible ? 4 : 0);
    box.append("\0\0\0", 3);
    box.append(char(size));
    box.append("ftyp", 4);
    box.append(major, 4);
    box.append("\0\0\0\0", 4);
    if (compatible)
        box.append(compatible, 4);
    return box;
}

TEST(ImageType, DetectsTheTypeFromContentNotFromTheName)
{
    // The same TIFF head yields nef, arw, pef or tiff by its extension, while tag 0xC612 and the
    // CR mark win over a .tif name. mif1 becomes heic only with heic as a compatible brand,
    // whatever the extension. An empty expected value means that no type is recognised.
    const struct {
        QByteArray head;
        const char *name;
        QString expected;
    } cases[] = {
        {QByteArray("\xFF\xD8\xFF\xE0", 4), "thumbnail_a.HEIC", ImageType::jpeg},
        {QByteArray("\x89PNG\r\n\x1A\n", 8), "a.jpg", ImageType::png},
        {tiffWithTag(0x0100), "a.tif", ImageType::tiff},
        {tiffWithTag(0x0100), "a.NEF", ImageType::nef},
        {tiffWithTag(0x0100), "a.arw", ImageType::arw},
        {tiffWithTag(0x0100), "a.pef", ImageType::pef},
        {tiffWithTag(0xC612), "a.tif", ImageType::dng},
        {QByteArray("II*\0\x10\0\0\0CR\x02\0", 12), "a.tif", ImageType::cr2},
        {QByteArray("IIRO\x08\0\0\0", 8), "a.orf", ImageType::orf},
        {QByteArray("IIU\0\x08\0\0\0", 8), "a.rw2", ImageType::rw2},
        {QByteArray("FUJIFILMCCD-RAW 0201", 20), "a.raf", ImageType::raf},
        {QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), "a.webp", ImageType::webp},
        {isoMedia("heic"), "a.jpg", ImageType::heic},
        {isoMedia("mif1", "heic"), "a.heif", ImageType::heic},
        {isoMedia("mif1"), "a.heic", ImageType::heif},
        {isoMedia("crx "), "a.cr3", ImageType::cr3},
        {isoMedia("qt  "), "a.mov", QString()},
        {QByteArray("plain text"), "a.jpg", QString()},
        {QByteArray(), "a.png", QString()},
        {QByteArray("II*\0", 4), "a.tif", QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ImageType::detect(c.head, QString::fromLatin1(c.name)), c.expected) << c.name;
}

TEST(ImageType, RawTypesAreNeverPlainTiff)
{
    for (const QString &type : {ImageType::dng, ImageType::cr2, ImageType::cr3, ImageType::nef, ImageType::arw,
                                ImageType::raf, ImageType::orf, ImageType::rw2, ImageType::pef}) {
        EXPECT_TRUE(ImageType::isRaw(type)) << type.toStdString();
        EXPECT_NE(type, ImageType::tiff);
    }
    EXPECT_FALSE(ImageType::isRaw(ImageType::tiff));
    EXPECT_FALSE(ImageType::isRaw(ImageType::jpeg));
}

TEST(ImageType, DirectoryOutsideTheHeadIsNoDng)
{
    // The offset 0xFFFF points far past these 8 bytes. The header alone is enough for tiff,
    // whereas the 4 bytes of the last case above are not.
    QByteArray data("II*\0\xFF\xFF\0\0", 8);
    EXPECT_EQ(ImageType::detect(data, QStringLiteral("a.tif")), ImageType::tiff);
    // A directory that claims more entries than the head holds stops at its end.
    QByteArray truncated("II*\0\x08\0\0\0\xFF\xFF", 10);
    EXPECT_EQ(ImageType::detect(truncated, QStringLiteral("a.tif")), ImageType::tiff);
}

}  // namespace
}  // namespace orvalis
