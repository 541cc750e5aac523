#pragma once

// The tile commands of a search panel's hits. Select, open, find similar, favourite, rating,
// tags, multi-selection, delete and the album entry go to the hits' actions; pick flag, colour
// label and person exclusion do nothing here. The tiles' file actions work on the hit's record.

#include "views/Common/TileCommands.hpp"

#include <QPointer>

namespace orvalis {

// What a search panel's hits do for their tiles, by the hit's record id.
class SearchResultActions {
public:
    virtual ~SearchResultActions() = default;

    virtual void selectResult(int64_t id) = 0;
    virtual void toggleResultSelection(int64_t id) = 0;
    virtual void openResult(int64_t id) = 0;
    virtual void findSimilar(int64_t id) = 0;
    virtual void deleteResult(int64_t id) = 0;
    virtual void toggleFavorite(int64_t id) = 0;
    virtual void setRating(int64_t id, int rating) = 0;
    virtual void editTags(int64_t id) = 0;
    virtual void addResultToAlbum(int64_t id, int64_t albumId) = 0;
    virtual std::optional<ImageRecord> resultRecord(int64_t id) const = 0;
};

class SearchResultCommands : public TileCommands {
    Q_OBJECT
    QML_ANONYMOUS

public:
    // The owner of the actions owns the commands; its actions are used only while it exists.
    SearchResultCommands(QObject *owner, SearchResultActions *actions);

    void select(qint64 id) override;
    void toggleMultiSelect(qint64 id) override;
    void openViewer(qint64 id) override;
    void findSimilar(qint64 id) override;
    void requestDelete(qint64 id) override;
    void toggleFavorite(qint64 id) override;
    void setRating(qint64 id, int rating) override;
    void editTags(qint64 id) override;
    void addToAlbum(qint64 id, qint64 albumId) override;
    std::optional<ImageRecord> cellRecord(int64_t id) const override;

private:
    SearchResultActions *actions() const { return owner_ ? actions_ : nullptr; }

    QPointer<QObject> owner_;
    SearchResultActions *actions_;
};

}  // namespace orvalis
