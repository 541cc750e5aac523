#pragma once

// The gallery's commands over AppState: the toolbar's search and filters, the selection, the
// tiles' actions and the selection bar's batch actions. Stateless: every command reads the
// selection and the loaded page when it runs, and tiles name their record by id (an id that is
// not on the loaded page does nothing). Library operations start as main-thread tasks that are
// not awaited. Commands that need the user's answer first (deleting one record, editing its
// tags) are asked for with a signal; the gallery view model opens the dialog. The tiles' file
// actions and album entry work on the record on the loaded page.

#include "app/SelectionRules.hpp"
#include "models/ImageRecord.hpp"
#include "views/Common/TileCommands.hpp"
#include "views/Gallery/GalleryKeyRules.hpp"

#include <QCoro/QCoroTask>
#include <QList>
#include <QUrl>

#include <optional>

namespace orvalis {

class GalleryCommands : public TileCommands {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit GalleryCommands(QObject *parent = nullptr);

    // Toolbar
    // Clears the selection, takes the text as the query (untrimmed) and reloads.
    Q_INVOKABLE void submitSearch(const QString &input);
    // Empties the query and the selection and reloads.
    Q_INVOKABLE void clearSearch();
    // "Alle anzeigen": every filter is reset.
    Q_INVOKABLE void showAll();
    Q_INVOKABLE void endSimilarSearch();
    Q_INVOKABLE void clearPerson();
    // The sort option at this index of SortOptions::allCases; others do nothing.
    Q_INVOKABLE void sortBy(int index);

    // Selection
    void select(qint64 id) override;
    void toggleMultiSelect(qint64 id) override;
    Q_INVOKABLE void clearSelection();
    // "Auswahl aufheben": the ids first, then the focus.
    Q_INVOKABLE void deselectAll();
    Q_INVOKABLE void navigateSelected(int offset);

    // Tiles
    void openViewer(qint64 id) override;
    void findSimilar(qint64 id) override;
    // Asks for the confirmation (deleteConfirmationRequested); nothing is deleted yet.
    void requestDelete(qint64 id) override;
    void toggleFavorite(qint64 id) override;
    // To the whole selection when the tile is part of it, else to the tile.
    void setRating(qint64 id, int rating) override;
    void setPickFlag(qint64 id, int flag) override;
    void setColorLabel(qint64 id, const QString &label) override;
    void excludeFromPerson(qint64 id) override;
    // Asks for the tag dialog of the record (tagEditRequested).
    void editTags(qint64 id) override;

    // Selection bar and dialogs
    Q_INVOKABLE void excludeSelection(const QString &personName);
    Q_INVOKABLE void addSelectionToAlbum(qint64 albumId);
    // The pieces between commas exactly as typed.
    Q_INVOKABLE void tagSelection(const QString &input);
    Q_INVOKABLE void describeSelection(const QString &text, bool append);
    Q_INVOKABLE void restoreSelection();
    Q_INVOKABLE void favoriteSelection();
    Q_INVOKABLE void rateSelection(int rating);
    Q_INVOKABLE void deleteSelection();
    Q_INVOKABLE void deleteImage(qint64 id);
    Q_INVOKABLE void emptyTrash();
    // The tag dialog's save: the pieces between commas, trimmed, empty ones dropped; nothing
    // happens without tags or ids.
    Q_INVOKABLE void tagImages(const QList<qint64> &ids, const QString &input);

    // Keys
    // The focused record, else the first selected one, opens in the viewer.
    void openFocusedOrFirstSelected();
    // A pick flag, rating or colour key: to the whole selection when ids are selected, else
    // to the focused record, else nowhere.
    void markByKey(const GalleryKeyAction &action);
    void undo();
    void redo();
    void showShortcuts();

    // The record on the loaded page, else none.
    std::optional<ImageRecord> recordOnPage(int64_t id) const;
    std::optional<ImageRecord> cellRecord(int64_t id) const override { return recordOnPage(id); }
    // The focused record, else the first selected one.
    std::optional<ImageRecord> focusedOrFirstSelected() const;

signals:
    void deleteConfirmationRequested(qint64 id);
    void tagEditRequested(qint64 id);

private:
    GallerySelection selection() const;
    void applySelection(const GallerySelection &selection);
};

}  // namespace orvalis
