/*
 * Checks the XMP sidecar export: the packet text built from a record, the escaping of its values,
 * the choice of the sidecar's name and the writing to disk. The first tests work on strings alone,
 * and the later ones use temporary folders because the name depends on which files lie beside the
 * media file. Export combines these parts: it picks the name, makes missing folders and writes the
 * generated packet. A library folder that is held open but has been moved away must not be created
 * again.
 */
#include "services/metadata/XMPService.hpp"

#include "support/DataPath.hpp"
#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace orvalis;

namespace {
// The smallest record the tests need. The filename is a path relative to the library, and its last
// part without the extension, IMG_1, serves as title when none is set.
ImageRecord record()
{
    ImageRecord r;
    r.id = 1;
    r.filename = QStringLiteral("data/imported/2024/05/01/IMG_1.jpg");
    return r;
}

// Creates an empty file along with its parent folders. ASSERT_TRUE needs a function returning void
// and leaves only this helper, so the calling test goes on after a failure.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}
}  // namespace

TEST(XMPService, PacketWithNoFieldsSet)
{
    const QString packet = XMPService::shared().generateXMP(record());
    // Compared as a whole, so order, indentation and line ends are fixed too. Missing values still
    // produce their elements: empty text for description, creator and dates, an empty bag for the
    // tags and 0 for the rating. Only the title has a fallback, the base name of the file. No line
    // end follows the closing line.
    const QString expected =
        QString::fromUtf8("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Orvalis AI XMP Exporter\">\n"
                          " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                          "  <rdf:Description rdf:about=\"\"\n"
                          "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                          "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                          "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
                          "    xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\"\n"
                          "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">\n"
                          "   <dc:title>\n"
                          "    <rdf:Alt>\n"
                          "     <rdf:li xml:lang=\"x-default\">IMG_1</rdf:li>\n"
                          "    </rdf:Alt>\n"
                          "   </dc:title>\n"
                          "   <dc:description>\n"
                          "    <rdf:Alt>\n"
                          "     <rdf:li xml:lang=\"x-default\"></rdf:li>\n"
                          "    </rdf:Alt>\n"
                          "   </dc:description>\n"
                          "   <dc:creator>\n"
                          "    <rdf:Seq>\n"
                          "     <rdf:li></rdf:li>\n"
                          "    </rdf:Seq>\n"
                          "   </dc:creator>\n"
                          "   <dc:subject>\n"
                          "    <rdf:Bag>\n"
                          "    </rdf:Bag>\n"
                          "   </dc:subject>\n"
                          "   <xmp:Rating>0</xmp:Rating>\n"
                          "   <xmp:CreateDate></xmp:CreateDate>\n"
                          "   <photoshop:DateCreated></photoshop:DateCreated>\n"
                          "  </rdf:Description>\n"
                          " </rdf:RDF>\n"
                          "</x:xmpmeta>\n"
                          "<?xpacket end=\"w\"?>");
    EXPECT_EQ(packet, expected);
}

TEST(XMPService, PacketFieldsAndEscaping)
{
    ImageRecord r = record();
    r.title = QStringLiteral("Tom & Jerry <1>");
    r.description = QString();
    r.information = QStringLiteral("Info");
    // The text already contains an entity. Its ampersand is escaped again to &amp;amp;, so a
    // reader gets back exactly what was typed.
    r.photographer = QStringLiteral("O'Neil \"Pix\" &amp;");
    // Splitting leaves two names among blank parts; only a and b may become list items, without
    // their spaces.
    r.tags = QStringLiteral(", a ,, , b,");
    r.rating = 4;
    // The outer spaces are trimmed and the one between date and time becomes a T, as the XMP date
    // format requires. Both date elements get the same text.
    r.date = QStringLiteral(" 2024-05-01 12:30:00 ");
    r.latitude = 52.5;
    r.longitude = 13.4;
    r.locationName = QStringLiteral("Berlin");
    const QString packet = XMPService::shared().generateXMP(r);
    EXPECT_TRUE(packet.contains("<rdf:li xml:lang=\"x-default\">Tom &amp; Jerry &lt;1&gt;</rdf:li>"));
    EXPECT_TRUE(packet.contains("     <rdf:li xml:lang=\"x-default\"></rdf:li>\n    </rdf:Alt>\n   </dc:description>"))
        << "present but empty description wins over information";
    EXPECT_TRUE(packet.contains("<rdf:li>O&apos;Neil &quot;Pix&quot; &amp;amp;</rdf:li>"));
    EXPECT_TRUE(packet.contains("    <rdf:Bag>\n     <rdf:li>a</rdf:li>\n     <rdf:li>b</rdf:li>\n    </rdf:Bag>"));
    EXPECT_TRUE(packet.contains("<xmp:Rating>4</xmp:Rating>"));
    EXPECT_TRUE(packet.contains("<xmp:CreateDate>2024-05-01T12:30:00</xmp:CreateDate>"));
    EXPECT_TRUE(packet.contains("<photoshop:DateCreated>2024-05-01T12:30:00</photoshop:DateCreated>"));
    // Place name and coordinates are left out of the sidecar although the record has them.
    EXPECT_FALSE(packet.contains("Berlin"));
    EXPECT_FALSE(packet.contains("52.5"));
    EXPECT_FALSE(packet.endsWith('\n'));

    // Without any description the information text takes its place. An empty description is still
    // a description and blocks this, as checked above.
    r.description.reset();
    EXPECT_TRUE(XMPService::shared().generateXMP(r).contains(">Info</rdf:li>"));
    // A title of spaces counts as missing and falls back to the file name, unlike the empty
    // description, which has no such rule.
    r.title = QStringLiteral("   ");
    EXPECT_TRUE(XMPService::shared().generateXMP(r).contains(">IMG_1</rdf:li>"));
}

TEST(XMPService, DropsCharactersXmlForbids)
{
    // The literal is split because a hex escape takes in every hex digit that follows: "\x01b"
    // would be one character, and the b and c after the escapes are such digits. Control
    // characters are dropped, but tab and line feed are allowed in XML and stay.
    EXPECT_EQ(XMPService::escape(QString("a\x01"
                                         "b\x1f"
                                         "c\td\ne")),
              "abc\td\ne");
    // A lone surrogate cannot be encoded in UTF-8 and arrives as the replacement character.
    EXPECT_EQ(XMPService::escape(QString(QChar(0xFFFE)) + "x" + QChar(0xD800)), QString("x") + QChar(0xFFFD));
    EXPECT_EQ(XMPService::escape(QStringLiteral("Äpfel 🍎")), QStringLiteral("Äpfel 🍎"));
}

TEST(XMPService, SidecarNames)
{
    // One row per situation; the sidecar is normally named after the base name alone, and the full
    // file name is kept only where two media files would otherwise share one sidecar.
    struct Case {
        const char *name;
        QStringList present;  // files in the folder besides the media file
        const char *media;
        const char *sidecar;
    };
    // IMG_1.jpg beside IMG_1.mov gives IMG_1.jpg.xmp. A raw file beside a JPEG still gets the
    // short name, but beside another raw format it does not. Base names are compared with case, so
    // img_1.mov is no sibling of IMG_1.jpg, while extensions are compared without it. Thumbnails
    // and existing sidecars do not count.
    const Case cases[] = {
        {"raw upper case", {"DSC_1.jpg"}, "DSC_1.NEF", "DSC_1.xmp"},
        {"alone", {}, "IMG_1.jpg", "IMG_1.xmp"},
        {"thumbnail and sidecar are no siblings", {"thumbnail_IMG_1.jpg", "IMG_1.xmp"}, "IMG_1.jpg", "IMG_1.xmp"},
        {"video sibling", {"IMG_1.mov"}, "IMG_1.jpg", "IMG_1.jpg.xmp"},
        {"image sibling", {"IMG_1.jpg"}, "IMG_1.mov", "IMG_1.mov.xmp"},
        {"same extension other case", {"IMG_1.JPG"}, "IMG_1.jpg", "IMG_1.xmp"},
        {"raw beside raw", {"IMG_1.CR2"}, "IMG_1.NEF", "IMG_1.NEF.xmp"},
        {"other base", {"IMG_10.mov", "img_1.mov"}, "IMG_1.jpg", "IMG_1.xmp"},
    };
    int n = 0;
    for (const auto &c : cases) {
        test::TempLibrary lib;
        // Each case gets a new library, so that files of one row cannot become siblings in the
        // next.
        const QString folder = lib.file(QString("f%1").arg(n++));
        touch(folder + "/" + c.media);
        for (const QString &other : c.present)
            touch(folder + "/" + other);
        EXPECT_EQ(XMPService::shared().sidecarURL(folder + "/" + c.media), folder + "/" + c.sidecar) << c.name;
    }
    test::TempLibrary lib;
    // A folder that does not exist has no siblings, so the short name results and no error is
    // raised.
    EXPECT_EQ(XMPService::shared().sidecarURL(lib.file("missing/IMG_2.heic")), lib.file("missing/IMG_2.xmp"));
}

TEST(XMPService, ExportWritesBesideTheMediaFile)
{
    test::TempLibrary lib;
    ImageRecord r = record();
    r.rating = 3;
    // The record's relative filename is appended to the given directory. None of its subfolders
    // exist yet, so the export has to create them.
    const QString sidecar = XMPService::shared().exportXMPToDirectory(r, lib.path());
    EXPECT_EQ(sidecar, lib.file("data/imported/2024/05/01/IMG_1.xmp"));
    QFile f(sidecar);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), XMPService::shared().generateXMP(r));

    // A file where the folder should be: the folder cannot be created.
    touch(lib.file("blocked"));
    // A plain file cannot contain another one, so creating the folder fails and the export throws
    // instead of returning a path.
    EXPECT_THROW(XMPService::shared().exportXMP(r, lib.file("blocked/IMG_1.jpg")), XMPWriteError);
}

// Missing folders of the sidecar are made, also in an open library; a library folder that
// moved away is never made again.
TEST(XMPService, ExportMakesTheMissingFoldersButNoLibraryThatMovedAway)
{
    test::TempLibrary base;
    const ImageRecord r = record();
    const QString outside = XMPService::shared().exportXMP(r, base.file("Export/2024/IMG_1.jpg"));
    EXPECT_EQ(outside, base.file("Export/2024/IMG_1.xmp"));
    EXPECT_TRUE(QFileInfo(outside).isFile());

    const QString library = base.file("Orvalis");
    ASSERT_TRUE(QDir().mkpath(library + "/data/imported"));
    // While this object lives, the library counts as open. The folders 2024/05/01 below it are
    // still missing and may be created by the export that follows.
    const DataDirectoryHold hold(library);
    const QString media = library + "/" + r.filename;
    EXPECT_TRUE(QFileInfo(XMPService::shared().exportXMP(r, media)).isFile());

    // The hold still refers to the old path. Making all missing folders at this point would start
    // a second, nearly empty library where the real one used to be.
    ASSERT_TRUE(QDir().rename(library, library + " alt"));
    try {
        XMPService::shared().exportXMP(r, media);
        ADD_FAILURE() << "written into a library that moved away";
    } catch (const XMPWriteError &error) {
        // The message joins the general failure with its cause and names the library folder, not
        // the subfolder that was to be made.
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  "Ordner kann nicht angelegt werden: Der Datenordner fehlt oder wurde verschoben: " + library);
    }
    EXPECT_FALSE(QFileInfo::exists(library));
}
