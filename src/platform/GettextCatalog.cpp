/*
 * Turns the bytes of a compiled gettext catalogue into a hash from original text to translation.
 * read() loads the file and hands it to parse(), where a Reader first settles the byte order from
 * the header, then checks both string tables, then resolves each pair of entries. Failures leave
 * as GettextCatalogError, so a caller gets a whole catalogue or none.
 */
#include "platform/GettextCatalog.hpp"

#include <QFile>

#include <cstdint>
#include <cstring>

namespace orvalis {

namespace {

constexpr uint32_t magicNumber = 0x950412de;
constexpr uint32_t swappedMagicNumber = 0xde120495;
constexpr size_t headerSize = 28;
constexpr size_t tableEntrySize = 8;

// Keeps references to the bytes and the path, so both must outlive it. readHeader() comes before
// word() and string(), which depend on the byte order it finds.
class Reader {
public:
    Reader(const QByteArray &bytes, const QString &path) : bytes_(bytes), path_(path) {}

    void readHeader()
    {
        if (size() < headerSize)
            fail();
        const uint32_t magic = rawWord(0);
        if (magic == magicNumber)
            swapped_ = false;
        else if (magic == swappedMagicNumber)
            swapped_ = true;
        else
            fail();
        // Major revisions 0 and 1 share the layout read here.
        if ((word(4) >> 16) > 1)
            fail();
    }

    uint32_t word(size_t offset) const
    {
        const uint32_t value = rawWord(offset);
        return swapped_ ? __builtin_bswap32(value) : value;
    }

    // The string that the table entry at entryOffset points to.
    QByteArrayView string(size_t entryOffset) const
    {
        const uint64_t length = word(entryOffset);
        const uint64_t offset = word(entryOffset + 4);
        // An empty string at the very end of the file passes; a length of 10 at offset 95 of 100
        // bytes does not, as 5 remain.
        if (offset > size() || length > size() - offset)
            fail();
        return QByteArrayView(bytes_.constData() + offset, static_cast<qsizetype>(length));
    }

    void checkTable(uint64_t offset, uint64_t count) const
    {
        // A table at offset 28 of a 100-byte file leaves 72 bytes, so at most 9 entries of 8 bytes
        // pass.
        if (offset > size() || count > (size() - offset) / tableEntrySize)
            fail();
    }

    size_t size() const { return static_cast<size_t>(bytes_.size()); }

    [[noreturn]] void fail() const { throw GettextCatalogError(GettextCatalogError::Kind::malformed, path_); }

private:
    uint32_t rawWord(size_t offset) const
    {
        if (offset > size() || size() - offset < 4)
            fail();
        uint32_t value;
        // Copied because an offset taken from the file need not be aligned for a 32-bit read.
        std::memcpy(&value, bytes_.constData() + offset, sizeof value);
        return value;
    }

    const QByteArray &bytes_;
    const QString &path_;
    bool swapped_ = false;
};

// A plural entry holds its forms separated by NUL; the first form stands for the entry.
QByteArrayView firstForm(QByteArrayView text)
{
    const qsizetype end = text.indexOf('\0');
    return end < 0 ? text : text.first(end);
}

}  // namespace

// what_ is built by errorDescription(), which reads kind_ and path_, so those two must stay
// declared before it.
GettextCatalogError::GettextCatalogError(Kind kind, QString path)
    : kind_(kind),
      path_(std::move(path)),
      what_(errorDescription().toStdString())
{
}

QString GettextCatalogError::errorDescription() const
{
    switch (kind_) {
    case Kind::unreadable:
        return QStringLiteral("Der Sprachkatalog „%1“ konnte nicht gelesen werden.").arg(path_);
    case Kind::malformed:
        return QStringLiteral("Der Sprachkatalog „%1“ ist beschädigt.").arg(path_);
    }
    return {};
}

GettextCatalog GettextCatalog::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw GettextCatalogError(GettextCatalogError::Kind::unreadable, path);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw GettextCatalogError(GettextCatalogError::Kind::unreadable, path);
    return parse(bytes, path);
}

GettextCatalog GettextCatalog::parse(const QByteArray &bytes, const QString &path)
{
    Reader reader(bytes, path);
    reader.readHeader();
    const uint64_t count = reader.word(8);
    const uint64_t originals = reader.word(12);
    const uint64_t translations = reader.word(16);
    reader.checkTable(originals, count);
    reader.checkTable(translations, count);

    GettextCatalog catalog;
    // The table checks above bound count by the file size, so a damaged count cannot ask for a
    // huge reservation.
    catalog.entries_.reserve(static_cast<qsizetype>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const QByteArrayView key = firstForm(reader.string(originals + i * tableEntrySize));
        const QByteArrayView value = firstForm(reader.string(translations + i * tableEntrySize));
        // The empty key holds the catalogue's header, not a message.
        if (key.isEmpty() || value.isEmpty())
            continue;
        const QByteArray keyBytes = key.toByteArray();
        // Keys cut at their first NUL can coincide; the first entry in table order wins.
        if (!catalog.entries_.contains(keyBytes))
            catalog.entries_.insert(keyBytes, QString::fromUtf8(value));
    }
    return catalog;
}

}  // namespace orvalis
