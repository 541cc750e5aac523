#pragma once

// The gallery's commands over AppState: the toolbar's search and filters, the selection, the
// tiles' actions and the selection bar's batch actions. Stateless: every command reads the
// selection and the loaded page when it runs, and tiles name their record by id (an id that is
// not on the loaded page does nothing). Library operations start as main-thread tasks that are
// not awaited. Commands that need the user's answer first (deleting one record, editing its
// tags) are asked for with a signal; the gallery view model opens the dialog. Other screens that
// show library tiles override the tile commands and the record lookup of the file actions.

#include "app/SelectionRules.hpp"
#include "models/ImageRecord.hpp"
#include "views/Common/AppStateViewModel.hpp"
#include "views/Gallery/GalleryKeyRules.hpp"

#include <QCoro/QCoroTask>
#include <QList>
#include <QUrl>

#include <optional>

namespace orvalis {

class GalleryCommands : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit GalleryCommands(QObject *parent = nullptr);

    // The tile's score badge text.
    Q_INVOKABLE QString scoreText(double score) const;
    // The colour labels in menu order, each {value, title, color}.
    Q_INVOKABLE QVariantList colorLabelChoices() const;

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
    Q_INVOKABLE virtual void select(qint64 id);
    Q_INVOKABLE virtual void toggleMultiSelect(qint64 id);
    Q_INVOKABLE void clearSelection();
    // "Auswahl aufheben": the ids first, then the focus.
    Q_INVOKABLE void deselectAll();
    Q_INVOKABLE void navigateSelected(int offset);

    // Tiles
    Q_INVOKABLE virtual void openViewer(qint64 id);
    Q_INVOKABLE virtual void findSimilar(qint64 id);
    Q_INVOKABLE virtual void addToAlbum(qint64 id, qint64 albumId);
    // Asks for the confirmation (deleteConfirmationRequested); nothing is deleted yet.
    Q_INVOKABLE virtual void requestDelete(qint64 id);
    Q_INVOKABLE virtual void toggleFavorite(qint64 id);
    Q_INVOKABLE virtual void setRating(qint64 id, int rating);
    Q_INVOKABLE virtual void setPickFlag(qint64 id, int flag);
    // An empty label removes it.
    Q_INVOKABLE virtual void setColorLabel(qint64 id, const QString &label);
    Q_INVOKABLE virtual void excludeFromPerson(qint64 id);
    // Asks for the tag dialog of the record (tagEditRequested).
    Q_INVOKABLE virtual void editTags(qint64 id);

    // The tile's own file actions. Paths come from the data directory and the record's stored
    // file name; names that would leave the data directory are refused.
    // File URL of the media file; empty when the name is refused.
    Q_INVOKABLE QUrl mediaUrl(qint64 id) const;
    Q_INVOKABLE QUrl sidecarSuggestion(qint64 id) const;
    Q_INVOKABLE bool exportSidecar(qint64 id, const QUrl &target) const;
    Q_INVOKABLE bool revealInFileManager(qint64 id) const;
    // Puts the decoded image on the clipboard; the file is decoded off the main thread.
    Q_INVOKABLE void copyImage(qint64 id);
    // The stored tag text, unchanged.
    Q_INVOKABLE void copyTags(qint64 id) const;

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
    // The record a tile's file actions work on: the one on the loaded page.
    virtual std::optional<ImageRecord> cellRecord(int64_t id) const { return recordOnPage(id); }
    // The focused record, else the first selected one.
    std::optional<ImageRecord> focusedOrFirstSelected() const;

    // The running operations, for tests that wait for them.
    QCoro::Task<> addToAlbumTask(ImageRecord record, int64_t albumId);
    QCoro::Task<bool> copyImageTask(qint64 id);

signals:
    void deleteConfirmationRequested(qint64 id);
    void tagEditRequested(qint64 id);

private:
    std::optional<QString> mediaPath(int64_t id) const;
    GallerySelection selection() const;
    void applySelection(const GallerySelection &selection);
};

}  // namespace orvalis
