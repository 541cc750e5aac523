/*
 * Tests the reader of compiled gettext catalogues with files built in memory. moFile lays out a
 * well-formed catalogue in either byte order, and the broken cases are mainly copies of it with
 * one word overwritten or the end cut off. Malformed content and an unreadable file must raise
 * GettextCatalogError with different kinds. The last test reads the German place names installed
 * on the system and so depends on that catalogue being there.
 */
#include "platform/GeonamesEntries.hpp"
#include "platform/GettextCatalog.hpp"

#include "testing/TempLibrary.hpp"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

using namespace orvalis;

namespace {

using Entries = std::vector<std::pair<QByteArray, QByteArray>>;

void putWord(QByteArray &bytes, qsizetype offset, uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i) {
        // The value 28 (0x1c) is stored as 00 00 00 1c in big endian and as 1c 00 00 00 in little
        // endian.
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        bytes[offset + i] = static_cast<char>((value >> shift) & 0xff);
    }
}

// A catalogue in the layout msgfmt writes: header, both tables, then the NUL-terminated strings.
QByteArray moFile(const Entries &entries, bool bigEndian = false)
{
    const uint32_t count = static_cast<uint32_t>(entries.size());
    // The header is seven words long. Five are written below; the last two, for the optional hash
    // table, stay zero from the fill.
    const uint32_t originals = 28;
    // A table entry takes 8 bytes, length and offset. Five entries put the originals at 28, the
    // translations at 68 and the first string at 108.
    const uint32_t translations = originals + 8 * count;
    QByteArray bytes(translations + 8 * count, '\0');
    putWord(bytes, 0, 0x950412de, bigEndian);
    putWord(bytes, 4, 0, bigEndian);
    putWord(bytes, 8, count, bigEndian);
    putWord(bytes, 12, originals, bigEndian);
    putWord(bytes, 16, translations, bigEndian);
    for (uint32_t i = 0; i < count; ++i) {
        for (const auto &[table, text] :
             {std::pair(originals, entries[i].first), std::pair(translations, entries[i].second)}) {
            // The length leaves out the closing NUL. Both words must be written before the append,
            // while the size of bytes is still the offset where the text will land.
            putWord(bytes, table + 8 * i, static_cast<uint32_t>(text.size()), bigEndian);
            putWord(bytes, table + 8 * i + 4, static_cast<uint32_t>(bytes.size()), bigEndian);
            bytes.append(text).append('\0');
        }
    }
    return bytes;
}

// The originals stand in byte order, as the format asks. Plural forms are separated by a NUL, so
// these texts need explicit lengths: 4 + 1 + 6 = 11, and 5 + 1 + 7 = 13 because ä takes two bytes
// in UTF-8.
const Entries sampleEntries{
    {"", "Content-Type: text/plain; charset=UTF-8\n"},
    {"2886242", "Köln"},
    {"DE.07", "Nordrhein-Westfalen"},
    {QByteArray("city\0cities", 11), QByteArray("Stadt\0Städte", 13)},
    {"untranslated", ""},
};

}  // namespace

TEST(GettextCatalog, ReadsEntriesInEitherByteOrder)
{
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
        const GettextCatalog catalog = GettextCatalog::parse(moFile(sampleEntries, bigEndian));
        EXPECT_EQ(catalog.translate("2886242"), QStringLiteral("Köln"));
        EXPECT_EQ(catalog.translate("DE.07"), QStringLiteral("Nordrhein-Westfalen"));
        EXPECT_EQ(catalog.translate("city"), QStringLiteral("Stadt"));  // plural: the first form
        EXPECT_TRUE(catalog.translate("untranslated").isEmpty());
        EXPECT_TRUE(catalog.translate("").isEmpty());  // the header is no message
        EXPECT_TRUE(catalog.translate("missing").isEmpty());
        // Of the five entries the header and the untranslated one do not count.
        EXPECT_EQ(catalog.size(), 3);
    }
}

TEST(GettextCatalog, RejectsBrokenFiles)
{
    const QByteArray good = moFile(sampleEntries);
    // Each change starts from a fresh copy, so a case has just its own damage. good is little
    // endian, hence the false in the putWord calls.
    const auto changed = [&](const std::function<void(QByteArray &)> &change) {
        QByteArray bytes = good;
        change(bytes);
        return bytes;
    };
    // Several values are chosen to wrap in 32-bit arithmetic: 0x40000000 entries of 8 bytes come
    // to 0 there, which would pass a naive size check. Offset 28 + 8 is the length word of the
    // second original, and 4 further on is its offset.
    const std::vector<std::pair<const char *, QByteArray>> cases{
        {"empty", QByteArray()},
        {"truncated header", good.left(20)},
        {"wrong magic", changed([](QByteArray &b) { putWord(b, 0, 0x12345678, false); })},
        {"unknown major revision", changed([](QByteArray &b) { putWord(b, 4, 0x00020000, false); })},
        {"count beyond the file", changed([](QByteArray &b) { putWord(b, 8, 0x40000000, false); })},
        {"count that overflows", changed([](QByteArray &b) { putWord(b, 8, 0xffffffff, false); })},
        {"originals table beyond the file", changed([](QByteArray &b) { putWord(b, 12, 0xfffffff0, false); })},
        {"translations table cut off",
         changed([](QByteArray &b) { putWord(b, 16, static_cast<uint32_t>(b.size() - 4), false); })},
        {"string offset beyond the file", changed([](QByteArray &b) { putWord(b, 28 + 8 + 4, 0xffffff00, false); })},
        {"string length beyond the file", changed([](QByteArray &b) { putWord(b, 28 + 8, 0xfffffff0, false); })},
        {"strings cut off", good.left(good.size() - 10)},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        try {
            GettextCatalog::parse(bytes, QStringLiteral("x.mo"));
            // Reached only if parse did not throw.
            ADD_FAILURE() << "parsed";
        } catch (const GettextCatalogError &error) {
            EXPECT_EQ(error.kind(), GettextCatalogError::Kind::malformed);
            // The name passed to parse comes back in the message.
            EXPECT_EQ(error.errorDescription(), QStringLiteral("Der Sprachkatalog „x.mo“ ist beschädigt."));
        }
    }
}

TEST(GettextCatalog, ReadsFilesAndReportsUnreadableOnes)
{
    test::TempLibrary folder;
    QFile file(folder.file(QStringLiteral("geonames.mo")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(moFile(sampleEntries));
    // Closing flushes the data, so the read below finds the complete file.
    file.close();
    EXPECT_EQ(GettextCatalog::read(file.fileName()).translate("2886242"), QStringLiteral("Köln"));

    try {
        GettextCatalog::read(folder.file(QStringLiteral("missing.mo")));
        ADD_FAILURE() << "read a missing file";
    } catch (const GettextCatalogError &error) {
        EXPECT_EQ(error.kind(), GettextCatalogError::Kind::unreadable);
    }
}

TEST(GettextCatalog, ReadsTheInstalledGermanPlaceNames)
{
    // The three keys cover a city by number, a region and a country.
    const GettextCatalog german = GettextCatalog::read(geonamesCataloguePath(QStringLiteral("de")));
    EXPECT_EQ(german.translate("2886242"), QStringLiteral("Köln"));
    EXPECT_EQ(german.translate("DE.07"), QStringLiteral("Nordrhein-Westfalen"));
    EXPECT_EQ(german.translate("DE"), QStringLiteral("Deutschland"));
}
