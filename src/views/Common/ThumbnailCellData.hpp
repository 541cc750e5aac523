#pragma once

// What a thumbnail tile shows of a record, as the QML tile reads it. The map also carries the
// record itself under "record"; the tile hands only its id to the commands.

#include "models/AlbumRecord.hpp"
#include "models/ImageRecord.hpp"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace orvalis {

// "image://thumbnail/<id>/<updatedAt>": a new update time gives a new image. The text is the
// url as QML renders it back.
QString thumbnailSource(const ImageRecord &record);

QVariantMap thumbnailCellData(const ImageRecord &record);

// The albums a tile's menu offers, as maps of "id" and "name".
QVariantList albumChoices(const QList<AlbumRecord> &albums);

}  // namespace orvalis
