/*
 * Reads and writes image metadata through exiv2: EXIF tags into plain property structs, and XMP
 * through XmpMetadata, which wraps the exiv2 container and addresses it by "prefix:name" paths.
 * The functions working on files go through openImage, which sets the library up once and loads
 * the metadata. Writers change that loaded copy and store it with one writeMetadata call at the
 * end. Exceptions in these functions end in false or in empty XMP.
 */
#include "platform/Exiv2Metadata.hpp"

#include <QFile>

// exiv2 0.27 hands its images out as std::auto_ptr; this file is the only user.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <cmath>
#include <mutex>
#include <set>
#include <string>

namespace orvalis {

struct XmpMetadata::Impl {
    Exiv2::XmpData data;
};

namespace {

std::mutex xmpToolkitMutex;

// The callback exiv2 runs around its use of the XMP toolkit, with true to enter and false to
// leave. data is the mutex registered in ensureExiv2.
void lockXmpToolkit(void *data, bool lock)
{
    auto *mutex = static_cast<std::mutex *>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

// Has to run before any other use of exiv2 here, so openImage and keyForPath both call it.
// call_once makes threads arriving together wait until the setup is complete.
void ensureExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmpToolkit, &xmpToolkitMutex);
        // Without this exiv2 does not open files in the ISO base media format, such as HEIF.
        Exiv2::enableBMFF(true);
    });
}

Exiv2::Image::AutoPtr openImage(const QString &path)
{
    ensureExiv2();
    const QByteArray name = QFile::encodeName(path);
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(std::string(name.constData(), name.size()));
    // Opening only recognises the format; the tags are loaded here. Writers depend on it too,
    // because writeMetadata stores the set in memory and would otherwise drop what the file had.
    if (image.get())
        image->readMetadata();
    return image;
}

// Splits at the first colon, so "dc:title" becomes the key Xmp.dc.title. exiv2 throws for a prefix
// it does not know, and that comes back as nullopt.
std::optional<Exiv2::XmpKey> keyForPath(const QString &path)
{
    const qsizetype colon = path.indexOf(QLatin1Char(':'));
    // Covers a missing colon (-1), an empty prefix and an empty name.
    if (colon <= 0 || colon == path.size() - 1)
        return std::nullopt;
    try {
        ensureExiv2();
        return Exiv2::XmpKey(path.left(colon).toStdString(), path.mid(colon + 1).toStdString());
    } catch (...) {
        return std::nullopt;
    }
}

// Goes on after a match, as XmpData can hold a key more than once. erase returns the next entry,
// so the iterator advances only when nothing was erased.
void eraseKey(Exiv2::XmpData &data, const std::string &key)
{
    for (auto it = data.begin(); it != data.end();) {
        if (it->key() == key)
            it = data.erase(it);
        else
            ++it;
    }
}

std::optional<QString> text(const Exiv2::ExifData &exif, const char *key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->typeId() != Exiv2::asciiString)
        return std::nullopt;
    // EXIF text can carry zero bytes as terminator or padding, which a QString would keep as
    // characters.
    return QString::fromStdString(it->toString()).remove(QChar(0));
}

std::optional<int> integer(const Exiv2::ExifData &exif, const char *key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0)
        return std::nullopt;
    // Only whole-number types are taken, so a rational or text under the same tag counts as
    // missing instead of being converted. Of several values the first is used.
    switch (it->typeId()) {
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::unsignedByte:
        return int(it->toLong(0));
    default:
        return std::nullopt;
    }
}

// Degrees from the three rationals of a GPS coordinate.
std::optional<double> degrees(const Exiv2::ExifData &exif, const char *key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0 ||
        (it->typeId() != Exiv2::unsignedRational && it->typeId() != Exiv2::signedRational))
        return std::nullopt;
    // Each part counts a sixtieth of the one before: 48, 30 and 36 give 48 + 0.5 + 0.01 = 48.51.
    // Fewer parts work as well, so 48 and 306/10 give the same. The hemisphere is not applied
    // here; readProperties passes it on as the Ref text.
    double value = 0;
    double scale = 1;
    for (long i = 0; i < std::min<long>(it->count(), 3); ++i) {
        const Exiv2::Rational part = it->toRational(i);
        if (part.second == 0)
            return std::nullopt;
        value += double(part.first) / double(part.second) / scale;
        scale *= 60;
    }
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The first rational as a quotient, such as 12345/100 for 123.45; a zero denominator gives
// nothing.
std::optional<double> number(const Exiv2::ExifData &exif, const char *key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0 ||
        (it->typeId() != Exiv2::unsignedRational && it->typeId() != Exiv2::signedRational))
        return std::nullopt;
    const Exiv2::Rational value = it->toRational(0);
    if (value.second == 0)
        return std::nullopt;
    return double(value.first) / double(value.second);
}

// Lets readProperties tell a missing block, left unset, from a present block whose tags are empty.
bool hasGroup(const Exiv2::ExifData &exif, const char *group)
{
    for (const auto &datum : exif) {
        if (datum.groupName() == group)
            return true;
    }
    return false;
}

// Sets the EXIF tag, creating it if needed, but changes the XMP copy only where one exists, so
// that the two agree and no XMP is added for this alone.
void setOrientation(Exiv2::Image &image, int orientation)
{
    Exiv2::UShortValue value;
    value.value_.push_back(static_cast<uint16_t>(orientation));
    image.exifData()["Exif.Image.Orientation"].setValue(&value);
    Exiv2::XmpData &xmp = image.xmpData();
    if (xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != xmp.end())
        xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
}

// Tags that describe the layout of a file's own image data, or the size of its pixels.
bool isLayoutTag(const Exiv2::Exifdatum &datum)
{
    static const std::set<std::string> imageTags = {
        "ImageWidth",
        "ImageLength",
        "BitsPerSample",
        "Compression",
        "PhotometricInterpretation",
        "StripOffsets",
        "SamplesPerPixel",
        "RowsPerStrip",
        "StripByteCounts",
        "PlanarConfiguration",
        "TileWidth",
        "TileLength",
        "TileOffsets",
        "TileByteCounts",
        "JPEGInterchangeFormat",
        "JPEGInterchangeFormatLength",
        "SubIFDs",
        "NewSubfileType",
        "SubfileType",
        "ExtraSamples",
        "SampleFormat",
        "Predictor",
        "FillOrder",
        "CFARepeatPatternDim",
        "CFAPattern",
    };
    const std::string group = datum.groupName();
    // Of the camera's own data only the pixel size is held back, since the target may have other
    // dimensions.
    if (group == "Photo")
        return datum.tagName() == "PixelXDimension" || datum.tagName() == "PixelYDimension";
    // rfind with position 0 tests for a prefix, so all tags starting with DNG count as layout.
    if (group == "Image")
        return imageTags.count(datum.tagName()) > 0 || datum.tagName().rfind("DNG", 0) == 0;
    // Thumbnails, sub-images and maker notes belong to the source's own layout.
    return group != "GPSInfo" && group != "Iop";
}

}  // namespace

XmpMetadata::XmpMetadata() : impl_(std::make_unique<Impl>()) {}
XmpMetadata::~XmpMetadata() = default;
// Copies the container itself, so changes to one object do not show in the other.
XmpMetadata::XmpMetadata(const XmpMetadata &other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
XmpMetadata &XmpMetadata::operator=(const XmpMetadata &other)
{
    // The new container is complete before the old one goes, so a failed copy leaves this object
    // as it was.
    if (this != &other)
        impl_ = std::make_unique<Impl>(*other.impl_);
    return *this;
}
XmpMetadata::XmpMetadata(XmpMetadata &&other) noexcept : impl_(std::move(other.impl_))
{
    // The methods use impl_ without a null test, so the moved-from object gets a fresh, empty
    // container.
    other.impl_ = std::make_unique<Impl>();
}
XmpMetadata &XmpMetadata::operator=(XmpMetadata &&other) noexcept
{
    // Swapping leaves neither side null; the other object ends up with this one's former content.
    std::swap(impl_, other.impl_);
    return *this;
}

bool XmpMetadata::isEmpty() const { return impl_->data.empty(); }

bool XmpMetadata::setValue(const QString &path, const QString &text)
{
    const auto key = keyForPath(path);
    if (!key)
        return false;
    try {
        // The schema decides the form of the value: language alternative, array or plain text.
        const Exiv2::TypeId type = Exiv2::XmpProperties::propertyType(*key);
        if (type == Exiv2::langAlt) {
            // Set as the default entry directly: read() would take a leading lang="…" of the
            // text as the entry's language.
            Exiv2::LangAltValue alternative;
            alternative.value_["x-default"] = text.toStdString();
            // add appends rather than replaces, so the old entry has to go first or the key would
            // stand twice.
            eraseKey(impl_->data, key->key());
            impl_->data.add(*key, &alternative);
            return true;
        }
        Exiv2::Value::AutoPtr value;
        // For an array property the whole text becomes its single item.
        if (type == Exiv2::xmpBag || type == Exiv2::xmpSeq || type == Exiv2::xmpAlt)
            value = Exiv2::Value::create(type);
        else
            value = Exiv2::Value::create(Exiv2::xmpText);
        // Checked before the old value is erased, so text that exiv2 rejects leaves the property
        // unchanged.
        if (value->read(text.toStdString()) != 0)
            return false;
        eraseKey(impl_->data, key->key());
        impl_->data.add(*key, value.get());
        return true;
    } catch (...) {
        return false;
    }
}

bool XmpMetadata::setValue(const QString &path, const QStringList &items)
{
    const auto key = keyForPath(path);
    if (!key)
        return false;
    try {
        // Keeps an ordered or alternative array where the schema asks for one and stores
        // everything else as an unordered bag: dc:creator stays a sequence, dc:subject a bag.
        Exiv2::TypeId type = Exiv2::XmpProperties::propertyType(*key);
        if (type != Exiv2::xmpSeq && type != Exiv2::xmpAlt)
            type = Exiv2::xmpBag;
        Exiv2::XmpArrayValue value(type);
        // Each read appends one item. An empty list runs none, yet the old value is still replaced
        // by an empty array.
        for (const QString &item : items)
            value.read(item.toStdString());
        eraseKey(impl_->data, key->key());
        impl_->data.add(*key, &value);
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<QString> XmpMetadata::value(const QString &path) const
{
    const auto key = keyForPath(path);
    if (!key)
        return std::nullopt;
    const auto it = impl_->data.findKey(*key);
    if (it == impl_->data.end())
        return std::nullopt;
    // Prefers the default language and otherwise takes the first entry in the map's order.
    if (it->typeId() == Exiv2::langAlt) {
        const auto &alt = static_cast<const Exiv2::LangAltValue &>(it->value());
        const auto entry = alt.value_.find("x-default");
        if (entry != alt.value_.end())
            return QString::fromStdString(entry->second);
        if (alt.value_.empty())
            return std::nullopt;
        return QString::fromStdString(alt.value_.begin()->second);
    }
    // Item 0 is asked for explicitly, because toString without an index would join all items into
    // one text.
    if (it->typeId() == Exiv2::xmpBag || it->typeId() == Exiv2::xmpSeq || it->typeId() == Exiv2::xmpAlt)
        return it->count() > 0 ? std::optional<QString>(QString::fromStdString(it->toString(0))) : std::nullopt;
    return QString::fromStdString(it->toString());
}

QStringList XmpMetadata::values(const QString &path) const
{
    const auto key = keyForPath(path);
    QStringList result;
    if (!key)
        return result;
    const auto it = impl_->data.findKey(*key);
    if (it == impl_->data.end())
        return result;
    if (it->typeId() == Exiv2::xmpBag || it->typeId() == Exiv2::xmpSeq || it->typeId() == Exiv2::xmpAlt) {
        for (long i = 0; i < it->count(); ++i)
            result.append(QString::fromStdString(it->toString(i)));
        return result;
    }
    // A property that is no array gives a list of one, for a language alternative the text that
    // value picks.
    if (const auto single = value(path))
        result.append(*single);
    return result;
}

namespace Exiv2Metadata {

bool readProperties(const QString &path, ImageProperties &properties)
{
    try {
        const auto image = openImage(path);
        if (!image.get())
            return false;
        const Exiv2::ExifData &exif = image->exifData();
        // Set only when the tag is there, so a value the caller already had survives.
        if (const auto orientation = integer(exif, "Exif.Image.Orientation"))
            properties.orientation = orientation;
        if (hasGroup(exif, "Image")) {
            TiffProperties tiff;
            tiff.orientation = integer(exif, "Exif.Image.Orientation");
            tiff.dateTime = text(exif, "Exif.Image.DateTime");
            tiff.artist = text(exif, "Exif.Image.Artist");
            properties.tiff = tiff;
        }
        if (hasGroup(exif, "Photo"))
            properties.exif = ExifProperties{text(exif, "Exif.Photo.DateTimeOriginal")};
        // Runs only if a dimension is missing, and then sets both from the same pair of tags, so
        // width and height never come from different sources.
        if (!properties.pixelWidth || !properties.pixelHeight) {
            const auto width = integer(exif, "Exif.Photo.PixelXDimension");
            const auto height = integer(exif, "Exif.Photo.PixelYDimension");
            const auto imageWidth = integer(exif, "Exif.Image.ImageWidth");
            const auto imageLength = integer(exif, "Exif.Image.ImageLength");
            // An empty optional compares as less than any number, so these tests reject missing
            // values along with zero and negative ones.
            if (width > 0 && height > 0) {
                properties.pixelWidth = width;
                properties.pixelHeight = height;
            } else if (imageWidth > 0 && imageLength > 0) {
                properties.pixelWidth = imageWidth;
                properties.pixelHeight = imageLength;
            }
        }
        if (hasGroup(exif, "GPSInfo")) {
            GpsProperties gps;
            gps.latitude = degrees(exif, "Exif.GPSInfo.GPSLatitude");
            gps.latitudeRef = text(exif, "Exif.GPSInfo.GPSLatitudeRef");
            gps.longitude = degrees(exif, "Exif.GPSInfo.GPSLongitude");
            gps.longitudeRef = text(exif, "Exif.GPSInfo.GPSLongitudeRef");
            gps.altitude = number(exif, "Exif.GPSInfo.GPSAltitude");
            properties.gps = gps;
        }
        return true;
    } catch (...) {
        // Fields filled before the exception keep their new values.
        return false;
    }
}

XmpMetadata readXmp(const QString &path)
{
    XmpMetadata metadata;
    try {
        const auto image = openImage(path);
        if (image.get())
            metadata.impl().data = image->xmpData();
    } catch (...) {
        // An unreadable file gives no XMP, as the header says.
    }
    return metadata;
}

bool writeOrientation(const QString &path, int orientation)
{
    try {
        auto image = openImage(path);
        if (!image.get())
            return false;
        setOrientation(*image, orientation);
        image->writeMetadata();
        return true;
    } catch (...) {
        return false;
    }
}

bool writeXmp(const QString &path, const XmpMetadata &metadata, bool merge)
{
    try {
        auto image = openImage(path);
        if (!image.get())
            return false;
        Exiv2::XmpData &xmp = image->xmpData();
        // Clears the XMP alone; EXIF and IPTC stay as loaded and are written back.
        if (!merge)
            xmp.clear();
        // Replaces key by key. If the file has a title and keywords and metadata only a title,
        // merging changes the title and keeps the keywords.
        for (const auto &datum : metadata.impl().data) {
            eraseKey(xmp, datum.key());
            xmp.add(datum);
        }
        image->writeMetadata();
        return true;
    } catch (...) {
        return false;
    }
}

bool copyProperties(const QString &fromPath, const QString &toPath, int orientation)
{
    try {
        auto target = openImage(toPath);
        if (!target.get())
            return false;
        // An empty fromPath copies nothing and only sets the orientation of the target.
        if (!fromPath.isEmpty()) {
            // Opened before the target is changed, so an unreadable source leaves the target file
            // untouched.
            const auto source = openImage(fromPath);
            if (!source.get())
                return false;
            Exiv2::ExifData exif;
            for (const auto &datum : source->exifData()) {
                if (!isLayoutTag(datum))
                    exif.add(datum);
            }
            // A copy, from which the XMP twins of the pixel size are removed for the same reason
            // isLayoutTag drops the EXIF ones.
            Exiv2::XmpData xmp = source->xmpData();
            for (const char *key : {"Xmp.exif.PixelXDimension", "Xmp.exif.PixelYDimension", "Xmp.tiff.ImageWidth",
                                    "Xmp.tiff.ImageLength"})
                eraseKey(xmp, key);
            // These calls replace the target's whole sets; nothing is merged with the tags it had.
            target->setExifData(exif);
            target->setIptcData(source->iptcData());
            target->setXmpData(xmp);
        }
        // Must follow the copying, which brings in the source's orientation; the one passed in has
        // to win.
        setOrientation(*target, orientation);
        target->writeMetadata();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace Exiv2Metadata

}  // namespace orvalis
