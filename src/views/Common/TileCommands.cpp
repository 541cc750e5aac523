/*
 * Serves what a tile asks for by record id. Calls that act on a record look it up through
 * cellRecord, which a screen overrides, and the file actions go on through mediaPath to find the
 * file under the data directory. An unknown id or a missing state ends such a call with an empty
 * or false result, or with nothing done. Adding to an album and copying an image run as coroutines
 * that the plain invokable methods start without waiting for them.
 */
#include "views/Common/TileCommands.hpp"

#include "app/AppState.hpp"
#include "app/gallery/SidecarExport.hpp"
#include "models/ColorLabel.hpp"
#include "support/DataPath.hpp"
#include "views/Common/ThumbnailCellActions.hpp"
#include "views/Gallery/GalleryTexts.hpp"

namespace orvalis {

TileCommands::TileCommands(QObject *parent) : AppStateViewModel(parent) {}

QString TileCommands::scoreText(double score) const { return GalleryTexts::scoreText(static_cast<float>(score)); }

QVariantList TileCommands::colorLabelChoices() const
{
    QVariantList choices;
    for (ColorLabel label : ColorLabels::allCases) {
        choices.append(QVariantMap{{QStringLiteral("value"), ColorLabels::rawValue(label)},
                                   {QStringLiteral("title"), ColorLabels::title(label)},
                                   {QStringLiteral("color"), ColorLabels::displayColor(label)}});
    }
    return choices;
}

QCoro::Task<> TileCommands::addToAlbumTask(ImageRecord record, int64_t albumId)
{
    if (AppState *state = appState()) {
        auto adding = state->addImageToAlbum(record.id, albumId);
        co_await std::move(adding);
    }
}

void TileCommands::addToAlbum(qint64 id, qint64 albumId)
{
    // The task takes its record by value, because this optional is gone when the function returns
    // while the coroutine may still be waiting.
    if (const auto record = cellRecord(id))
        addToAlbumTask(*record, albumId);
}

std::optional<QString> TileCommands::mediaPath(int64_t id) const
{
    const auto record = cellRecord(id);
    // A path needs both the record for its file name and the state for the data directory. Callers
    // read an empty result as "no file", whether one of these is missing or the name was refused.
    if (!record || !appState())
        return std::nullopt;
    return mediaFilePath(appState()->settings().dataDirectoryPath, record->filename);
}

QUrl TileCommands::mediaUrl(qint64 id) const
{
    const auto path = mediaPath(id);
    return path ? QUrl::fromLocalFile(*path) : QUrl();
}

QUrl TileCommands::sidecarSuggestion(qint64 id) const
{
    const auto path = mediaPath(id);
    return path ? ThumbnailCellActions::sidecarSuggestion(*path, defaultDialogFolder()) : QUrl();
}

bool TileCommands::exportSidecar(qint64 id, const QUrl &target) const
{
    const auto record = cellRecord(id);
    AppState *state = appState();
    // An empty url is not a local file either, so a call without a chosen target also ends here
    // and nothing is written.
    if (!record || !state || !target.isLocalFile())
        return false;
    return exportSidecarTo(*state, *record, target.toLocalFile()).ok;
}

bool TileCommands::revealInFileManager(qint64 id) const
{
    const auto path = mediaPath(id);
    return path && ThumbnailCellActions::revealInFileManager(*path);
}

QCoro::Task<bool> TileCommands::copyImageTask(qint64 id)
{
    const auto path = mediaPath(id);
    if (!path)
        co_return false;
    // The guarded pointer turns null if this object is destroyed while the copy is still running.
    auto copying = ThumbnailCellActions::copyImage(*path, QPointer<QObject>(this));
    co_return co_await std::move(copying);
}

void TileCommands::copyImage(qint64 id) { copyImageTask(id); }

void TileCommands::copyTags(qint64 id) const
{
    // A record without tags passes on an empty string; an unknown id does not reach copyText at
    // all.
    if (const auto record = cellRecord(id))
        ThumbnailCellActions::copyText(record->tags.value_or(QString()));
}

}  // namespace orvalis
