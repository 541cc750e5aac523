/*
 * Exports an image record as an XMP sidecar file beside its media file. The directory variant
 * first resolves the record's file name to a media path and makes its folder, then hands over to
 * the plain export, which picks the sidecar name, ensures the folder, builds the packet and writes
 * it. Failures reported by these steps are thrown as XMPWriteError. The sidecar name depends on
 * which other files lie in the folder at that moment, so it is worked out anew for each export.
 */
#include "services/metadata/XMPService.hpp"

#include "support/AtomicFile.hpp"
#include "support/DataPath.hpp"

#include <QDir>
#include <QFileInfo>

namespace orvalis {

namespace {

// Expects the extension already in lower case, as the list holds lower-case entries and the
// comparison is exact.
bool isRawExtension(const QString &lowerExt) { return XMPService::rawExtensions().contains(lowerExt); }

// XML 1.0 forbids the remaining code points, such as most control characters, even as character
// references. They therefore have to be dropped, not escaped.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

XMPService &XMPService::shared()
{
    static XMPService instance;
    return instance;
}

const QStringList &XMPService::rawExtensions()
{
    static const QStringList extensions{"dng", "cr2", "cr3", "nef", "arw", "raf", "orf", "rw2", "pef"};
    return extensions;
}

// Walks code points, not UTF-16 units, so a character stored as a surrogate pair is judged as one.
// The input is taken as plain text: "A&B" becomes "A&amp;B", and text that is already escaped is
// escaped once more.
QString XMPService::escape(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (char32_t c : value.toUcs4()) {
        if (!isXmlChar(c))
            continue;
        switch (c) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&apos;");
            break;
        default:
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

QString XMPService::generateXMP(const ImageRecord &r) const
{
    // A present description wins even when it is empty; the information text is used only when
    // there is no description at all.
    QString description;
    if (r.description)
        description = *r.description;
    else if (r.information)
        description = *r.information;

    QString date = r.date.value_or(QString());
    // Trim blanks but not line breaks.
    qsizetype begin = 0;
    qsizetype end = date.size();
    auto isBlank = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r'); };
    while (begin < end && isBlank(date[begin]))
        ++begin;
    // For a date of blanks alone the first loop has already moved begin up to end, so this one
    // does not run and the date becomes empty.
    while (end > begin && isBlank(date[end - 1]))
        --end;
    // Trimming has to come first, because each space still left turns into a T: " 2024-05-01
    // 12:30:00 " gives "2024-05-01T12:30:00". The format of the date is not checked.
    date = escape(date.mid(begin, end - begin).replace(QLatin1Char(' '), QLatin1Char('T')));

    QStringList lines;
    // Text from the record must pass through escape() before it is joined in, or a "<" in a title
    // would break the document. The elements are written even when their value is missing, and
    // then stay empty.
    lines << QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>")
          << QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Orvalis AI XMP Exporter\">")
          << QStringLiteral(" <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">")
          << QStringLiteral("  <rdf:Description rdf:about=\"\"")
          << QStringLiteral("    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"")
          << QStringLiteral("    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"")
          << QStringLiteral("    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"")
          << QStringLiteral("    xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\"")
          << QStringLiteral("    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">") << QStringLiteral("   <dc:title>")
          << QStringLiteral("    <rdf:Alt>")
          << QStringLiteral("     <rdf:li xml:lang=\"x-default\">") + escape(r.displayTitle()) +
                 QStringLiteral("</rdf:li>")
          << QStringLiteral("    </rdf:Alt>") << QStringLiteral("   </dc:title>")
          << QStringLiteral("   <dc:description>") << QStringLiteral("    <rdf:Alt>")
          << QStringLiteral("     <rdf:li xml:lang=\"x-default\">") + escape(description) + QStringLiteral("</rdf:li>")
          << QStringLiteral("    </rdf:Alt>") << QStringLiteral("   </dc:description>")
          << QStringLiteral("   <dc:creator>") << QStringLiteral("    <rdf:Seq>")
          << QStringLiteral("     <rdf:li>") + escape(r.photographer.value_or(QString())) + QStringLiteral("</rdf:li>")
          << QStringLiteral("    </rdf:Seq>") << QStringLiteral("   </dc:creator>") << QStringLiteral("   <dc:subject>")
          << QStringLiteral("    <rdf:Bag>");
    for (const QString &tag : r.tagList())
        lines << QStringLiteral("     <rdf:li>") + escape(tag) + QStringLiteral("</rdf:li>");
    // The date was escaped above and must not be escaped again here; the rating is a number and
    // needs no escaping.
    lines << QStringLiteral("    </rdf:Bag>") << QStringLiteral("   </dc:subject>")
          << QStringLiteral("   <xmp:Rating>") + QString::number(r.rating) + QStringLiteral("</xmp:Rating>")
          << QStringLiteral("   <xmp:CreateDate>") + date + QStringLiteral("</xmp:CreateDate>")
          << QStringLiteral("   <photoshop:DateCreated>") + date + QStringLiteral("</photoshop:DateCreated>")
          << QStringLiteral("  </rdf:Description>") << QStringLiteral(" </rdf:RDF>") << QStringLiteral("</x:xmpmeta>")
          << QStringLiteral("<?xpacket end=\"w\"?>");
    return lines.join(QLatin1Char('\n'));
}

// Returns BASE.xmp, or the full file name plus .xmp when a sibling with the same base name would
// compete for it. A raw file gives way only to another raw type, other files to nearly any type.
// So with IMG_1.NEF beside IMG_1.JPG, the raw file gets IMG_1.xmp and the JPEG gets IMG_1.JPG.xmp.
QString XMPService::sidecarURL(const QString &mediaPath) const
{
    const QFileInfo info(mediaPath);
    const QString name = info.fileName();
    const auto [base, rawExt] = splitFileName(name);
    const QString ext = rawExt.toLower();
    const QString folder = info.path();
    const QString plain = folder + QLatin1Char('/') + base + QStringLiteral(".xmp");
    const QString full = folder + QLatin1Char('/') + name + QStringLiteral(".xmp");

    // Hidden and system files count as siblings too. A folder that does not exist lists nothing,
    // which leads to the plain name.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    if (isRawExtension(ext)) {
        // Two raw files of one shot (IMG_1.NEF beside IMG_1.CR2) would share BASE.xmp: each then
        // keeps its full name.
        for (const QString &other : names) {
            const auto [otherBase, otherExt] = splitFileName(other);
            const QString lower = otherExt.toLower();
            // Requiring a different extension keeps the media file, which is in the listing
            // itself, from counting as its own rival.
            if (otherBase == base && lower != ext && isRawExtension(lower))
                return full;
        }
        return plain;
    }
    for (const QString &other : names) {
        const auto [otherBase, otherExt] = splitFileName(other);
        const QString lower = otherExt.toLower();
        // An xmp file is no rival; otherwise the sidecar of a first export would push the next one
        // to a different name.
        if (otherBase == base && !lower.isEmpty() && lower != QLatin1String("xmp") && lower != ext)
            return full;
    }
    return plain;
}

QString XMPService::exportXMP(const ImageRecord &record, const QString &mediaPath) const
{
    const QString sidecar = sidecarURL(mediaPath);
    const QString folder = QFileInfo(sidecar).path();
    // A library folder that moved away is not made again.
    if (QString error; !makeFolderAndParents(folder, &error))
        throw XMPWriteError(QStringLiteral("Ordner kann nicht angelegt werden: ") + error);
    QString error;
    // The packet comes from the record alone; nothing is read from a sidecar that already exists.
    if (!writeFileAtomically(sidecar, generateXMP(record).toUtf8(), &error))
        throw XMPWriteError(error);
    return sidecar;
}

QString XMPService::exportXMPToDirectory(const ImageRecord &record, const QString &dataDirectory) const
{
    // The record's file name is used only through this lookup; when it yields no path, the export
    // stops before a folder is made or a file written.
    const std::optional<QString> media = mediaFilePath(dataDirectory, record.filename);
    if (!media)
        throw XMPWriteError(QStringLiteral("Die Datei liegt nicht im Medienordner der Bibliothek: ") + record.filename);
    // The sidecar goes into the media file's own folder, so this has to succeed before
    // exportXMP(), whose own folder step then finds the folder in place.
    if (QString error; !makeFolderInDataDirectory(dataDirectory, QFileInfo(*media).path(), &error))
        throw XMPWriteError(QStringLiteral("Ordner kann nicht angelegt werden: ") + error);
    return exportXMP(record, *media);
}

}  // namespace orvalis
