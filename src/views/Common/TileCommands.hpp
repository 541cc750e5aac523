#pragma once

// What a library tile (ImageThumbnailCell.qml) asks of the screen that shows it, by the record's
// id. Each screen's commands derive from this and override the gestures it offers; the others do
// nothing. The file actions and "Zu Album hinzufügen" work on cellRecord(), the record the screen
// shows under that id, and need no override.

#include "models/ImageRecord.hpp"
#include "views/Common/AppStateViewModel.hpp"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <QVariantList>

#include <optional>

namespace orvalis {

class TileCommands : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit TileCommands(QObject *parent = nullptr);

    // The tile's score badge text.
    Q_INVOKABLE QString scoreText(double score) const;
    // The colour labels in menu order, each {value, title, color}.
    Q_INVOKABLE QVariantList colorLabelChoices() const;

    // Gestures and menu entries.
    Q_INVOKABLE virtual void select(qint64) {}
    Q_INVOKABLE virtual void toggleMultiSelect(qint64) {}
    Q_INVOKABLE virtual void openViewer(qint64) {}
    Q_INVOKABLE virtual void findSimilar(qint64) {}
    Q_INVOKABLE virtual void requestDelete(qint64) {}
    Q_INVOKABLE virtual void toggleFavorite(qint64) {}
    Q_INVOKABLE virtual void setRating(qint64, int) {}
    Q_INVOKABLE virtual void setPickFlag(qint64, int) {}
    // An empty label removes it.
    Q_INVOKABLE virtual void setColorLabel(qint64, const QString &) {}
    Q_INVOKABLE virtual void excludeFromPerson(qint64) {}
    Q_INVOKABLE virtual void editTags(qint64) {}
    // Adds the tile's record to the album through the state, which reports the outcome.
    Q_INVOKABLE virtual void addToAlbum(qint64 id, qint64 albumId);

    // The tile's own file actions. Paths come from the data directory and the record's stored
    // file name; names that would leave the data directory are refused.
    // File URL of the media file; empty when the name is refused.
    Q_INVOKABLE QUrl mediaUrl(qint64 id) const;
    Q_INVOKABLE QUrl sidecarSuggestion(qint64 id) const;
    // Writes the record's XMP packet to the chosen file; a failure goes to the status line.
    Q_INVOKABLE bool exportSidecar(qint64 id, const QUrl &target) const;
    Q_INVOKABLE bool revealInFileManager(qint64 id) const;
    // Puts the decoded image on the clipboard; the file is decoded off the main thread.
    Q_INVOKABLE void copyImage(qint64 id);
    // The stored tag text, unchanged.
    Q_INVOKABLE void copyTags(qint64 id) const;

    // The record a tile shows under this id; none by default.
    virtual std::optional<ImageRecord> cellRecord(int64_t) const { return std::nullopt; }

    // The running operations, for tests that wait for them.
    QCoro::Task<> addToAlbumTask(ImageRecord record, int64_t albumId);
    QCoro::Task<bool> copyImageTask(qint64 id);

private:
    std::optional<QString> mediaPath(int64_t id) const;
};

}  // namespace orvalis
