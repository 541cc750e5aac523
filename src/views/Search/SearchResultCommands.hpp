#pragma once

// The tile commands of the text search panel's hits: select, open, find similar, favourite,
// rating and tags go to the panel; album, delete, pick flag, colour label, multi-selection and
// person exclusion do nothing here. The tiles' file actions work on the hit's record.

#include "views/Gallery/GalleryCommands.hpp"

#include <QPointer>

namespace orvalis {

class SemanticSearchViewModel;

class SearchResultCommands : public GalleryCommands {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit SearchResultCommands(SemanticSearchViewModel *panel);

    void select(qint64 id) override;
    void toggleMultiSelect(qint64) override {}
    void openViewer(qint64 id) override;
    void findSimilar(qint64 id) override;
    void addToAlbum(qint64, qint64) override {}
    void requestDelete(qint64) override {}
    void toggleFavorite(qint64 id) override;
    void setRating(qint64 id, int rating) override;
    void setPickFlag(qint64, int) override {}
    void setColorLabel(qint64, const QString &) override {}
    void excludeFromPerson(qint64) override {}
    void editTags(qint64 id) override;
    std::optional<ImageRecord> cellRecord(int64_t id) const override;

private:
    QPointer<SemanticSearchViewModel> panel_;
};

}  // namespace orvalis
