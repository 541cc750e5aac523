#pragma once

// The tile commands of a search panel's hits. Select, open, find similar, favourite, rating and
// tags go to the panel's actions; multi-selection, album and delete go there too when the panel
// offers them (a panel that does not keeps the defaults, which do nothing); pick flag, colour
// label and person exclusion do nothing here. The tiles' file actions work on the hit's record.

#include "views/Gallery/GalleryCommands.hpp"

#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace orvalis {

class AppState;

// Tags the items through the state (store, page, sidecars, status line), then reads their
// records afresh for a panel's hits; nothing when there is nothing to tag, the tagging failed,
// the state went or the read failed (the hits keep their copies then).
QCoro::Task<std::optional<QList<ImageRecord>>> tagAndReread(QPointer<AppState> state, QList<int64_t> ids,
                                                            QStringList tags);

// What a search panel does for the tiles of its hits, by the hit's record id.
class SearchResultActions {
public:
    virtual ~SearchResultActions() = default;

    virtual void selectResult(int64_t id) = 0;
    virtual void toggleResultSelection(int64_t) {}
    virtual void openResult(int64_t id) = 0;
    virtual void findSimilar(int64_t id) = 0;
    virtual void addResultToAlbum(int64_t, int64_t) {}
    virtual void deleteResult(int64_t) {}
    virtual void toggleFavorite(int64_t id) = 0;
    virtual void setRating(int64_t id, int rating) = 0;
    virtual void editTags(int64_t id) = 0;
    virtual std::optional<ImageRecord> resultRecord(int64_t id) const = 0;
};

class SearchResultCommands : public GalleryCommands {
    Q_OBJECT
    QML_ANONYMOUS

public:
    // The panel owns the commands; its actions are used only while it exists.
    SearchResultCommands(QObject *panel, SearchResultActions *actions);

    void select(qint64 id) override;
    void toggleMultiSelect(qint64 id) override;
    void openViewer(qint64 id) override;
    void findSimilar(qint64 id) override;
    void addToAlbum(qint64 id, qint64 albumId) override;
    void requestDelete(qint64 id) override;
    void toggleFavorite(qint64 id) override;
    void setRating(qint64 id, int rating) override;
    void setPickFlag(qint64, int) override {}
    void setColorLabel(qint64, const QString &) override {}
    void excludeFromPerson(qint64) override {}
    void editTags(qint64 id) override;
    std::optional<ImageRecord> cellRecord(int64_t id) const override;

private:
    SearchResultActions *actions() const { return panel_ ? actions_ : nullptr; }

    QPointer<QObject> panel_;
    SearchResultActions *actions_;
};

}  // namespace orvalis
