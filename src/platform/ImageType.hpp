#pragma once

#include <QByteArray>
#include <QString>

namespace orvalis {

// Type identifiers of the image files the library reads. The type of a file comes from its
// content; the extension only tells raw formats apart that share the TIFF container.
namespace ImageType {

inline const QString jpeg = QStringLiteral("public.jpeg");
inline const QString png = QStringLiteral("public.png");
inline const QString tiff = QStringLiteral("public.tiff");
inline const QString webp = QStringLiteral("org.webmproject.webp");
inline const QString heic = QStringLiteral("public.heic");
inline const QString heif = QStringLiteral("public.heif");

inline const QString dng = QStringLiteral("com.adobe.raw-image");
inline const QString cr2 = QStringLiteral("com.canon.cr2-raw-image");
inline const QString cr3 = QStringLiteral("com.canon.cr3-raw-image");
inline const QString nef = QStringLiteral("com.nikon.raw-image");
inline const QString arw = QStringLiteral("com.sony.arw-raw-image");
inline const QString raf = QStringLiteral("com.fuji.raw-image");
inline const QString orf = QStringLiteral("com.olympus.raw-image");
inline const QString rw2 = QStringLiteral("com.panasonic.rw2-raw-image");
inline const QString pef = QStringLiteral("com.pentax.raw-image");

// The type of the file at path from its first bytes (and, for TIFF containers, its first
// directory and extension); empty when it is no image this layer reads.
QString detect(const QString &path);

// The same from the file's leading bytes; `head` should hold at least the first 64 KiB where
// the file is that long. A TIFF container is only looked into as far as `head` reaches.
QString detect(const QByteArray &head, const QString &fileName);

// True for the camera raw types above. Raw files are decoded but never written.
bool isRaw(const QString &type);

// True for HEIC and HEIF.
bool isHeif(const QString &type);

}  // namespace ImageType

}  // namespace orvalis
