// Marks: favourite, rating, colour label and pick flag for one item or the selection, the
// pruning of a page filtered by marks, and undo of label and flag changes (one item or the selection).

#include "app/AppState.hpp"

#include "app/IdLists.hpp"
#include "database/DatabaseService.hpp"
#include "models/PickFlag.hpp"
#include "support/Async.hpp"

#include <QMap>
#include <QPointer>
#include <QTimer>
#include <QUndoCommand>

#include <algorithm>

namespace orvalis {

namespace {

// Records an action without doing anything on push: the change is already under way when it
// is registered. Undo runs the handler; a redo after an undo does nothing of its own.
class RecordedUndo : public QUndoCommand {
public:
    // The name becomes the command's text in the undo stack. The handler is kept as long as the
    // command, so whatever it captures must stay valid for that time.
    RecordedUndo(const QString &name, std::function<void()> handler) : QUndoCommand(name), handler_(std::move(handler))
    {
    }
    void undo() override { handler_(); }
    // QUndoStack::push calls redo itself, so a body here would carry out the change a second time.
    void redo() override {}

private:
    std::function<void()> handler_;
};

// A number that is no known flag is shown with the title for unflagged.
QString pickFlagTitle(int flag)
{
    const auto known = PickFlags::fromRawValue(flag);
    return PickFlags::title(known.value_or(PickFlag::unflagged));
}

using StoreWrite = std::function<void(DatabaseService &)>;

// Runs the write on a worker; on failure sets prefix + description and gives the failure.
// When the state is gone by the time the write ends (an undo still writing at shutdown), it
// gives a failure too, so that callers stop before they touch the state.
QCoro::Task<OperationResult> writeToStore(AppState *state, StoreWrite write, QString errorPrefix)
{
    // Asked before a worker is started, so a refused write never reaches the database.
    if (const std::optional<QString> refusal = state->libraryWriteRefusal()) {
        state->setStatusMessage(errorPrefix + *refusal);
        co_return OperationResult::failure(*refusal);
    }
    // Taken before the wait, because the raw pointer tells nothing about whether the state still
    // exists afterwards.
    const QPointer<AppState> self(state);
    const auto db = state->database();
    try {
        auto writing = runOnWorker([db, write] { write(*db); });
        co_await std::move(writing);
    } catch (const std::exception &error) {
        const QString description = localizedDescription(error);
        if (self)
            self->setStatusMessage(errorPrefix + description);
        co_return OperationResult::failure(description);
    }
    // The write itself went through, but no one is left to show a text to, so the description
    // stays empty.
    if (!self)
        co_return OperationResult::failure(QString());
    co_return OperationResult::success();
}

// A QSet has no defined order, so the list comes in arbitrary order but holds no id twice.
QList<int64_t> toIdList(const QSet<int64_t> &ids) { return QList<int64_t>(ids.cbegin(), ids.cend()); }

}  // namespace

// The stack takes ownership of the command. Pushing also discards commands that were undone but
// not redone.
void AppState::registerMarkUndo(const QString &actionName, std::function<void()> handler)
{
    undoManager_->push(new RecordedUndo(actionName, std::move(handler)));
}

// The new value is the opposite of the passed record's, not of the stored one. The store is
// written first; if that fails, the loaded page keeps its old value and the failure goes back to
// the caller.
QCoro::Task<OperationResult> AppState::toggleFavorite(ImageRecord record)
{
    const bool now = !record.isFavorite;
    const int64_t id = record.id;
    auto writing = writeToStore(
        this, [id, now](DatabaseService &db) { db.setImageFavorite(id, now); }, QStringLiteral("Fehler: "));
    const OperationResult written = co_await std::move(writing);
    if (!written)
        co_return written;
    record.isFavorite = now;
    applyLocally(record);
    // Has to follow applyLocally, because pruning judges the records as they are loaded now. With
    // the favourites filter on, an item just removed from the favourites leaves the page here.
    pruneImagesNoLongerMatchingFilter();
    setStatusMessage(now ? QStringLiteral("Zu Favoriten hinzugefügt") : QStringLiteral("Aus Favoriten entfernt"));
    co_return written;
}

// Works like toggleFavorite but sets no status text on success; the changed rating is the
// feedback.
QCoro::Task<OperationResult> AppState::setRating(int rating, ImageRecord record)
{
    const int64_t id = record.id;
    auto writing = writeToStore(
        this, [id, rating](DatabaseService &db) { db.setImageRating(id, rating); },
        QStringLiteral("Fehler beim Bewerten: "));
    const OperationResult written = co_await std::move(writing);
    if (!written)
        co_return written;
    record.rating = rating;
    applyLocally(record);
    pruneImagesNoLongerMatchingFilter();
    co_return written;
}

QCoro::Task<OperationResult> AppState::setColorLabel(std::optional<QString> label, ImageRecord record)
{
    // Read from the record before it is changed below; this is the label that undo puts back.
    const std::optional<QString> previous = record.colorLabel;
    registerMarkUndo(QStringLiteral("Farbmarkierung ändern"), [this, previous, record] {
        // setColorLabel pushes a command itself, which must not happen while the stack is still
        // inside undo. The zero timer runs it from the event loop after undo has returned, and
        // with this as context it is dropped if the state is destroyed first.
        QTimer::singleShot(0, this, [this, previous, record] { setColorLabel(previous, record); });
    });
    const int64_t id = record.id;
    auto writing = writeToStore(
        this, [id, label](DatabaseService &db) { db.setImageColorLabel(id, label); }, QStringLiteral("Fehler: "));
    const OperationResult written = co_await std::move(writing);
    if (!written)
        co_return written;
    record.colorLabel = label;
    applyLocally(record);
    pruneImagesNoLongerMatchingFilter();
    setStatusMessage(label ? QStringLiteral("Farbmarkierung gesetzt") : QStringLiteral("Farbmarkierung entfernt"));
    co_return written;
}

// Follows the same steps as setColorLabel: note the old value, register the undo, write, then
// update the page and prune.
QCoro::Task<OperationResult> AppState::setPickFlag(int flag, ImageRecord record)
{
    // An item without a flag counts as 0, so undo writes 0 for it.
    const int previous = record.pickFlag.value_or(0);
    registerMarkUndo(QStringLiteral("Markierungsstatus ändern"), [this, previous, record] {
        QTimer::singleShot(0, this, [this, previous, record] { setPickFlag(previous, record); });
    });
    const int64_t id = record.id;
    auto writing = writeToStore(
        this, [id, flag](DatabaseService &db) { db.setImagePickFlag(id, flag); }, QStringLiteral("Fehler: "));
    const OperationResult written = co_await std::move(writing);
    if (!written)
        co_return written;
    record.pickFlag = flag;
    applyLocally(record);
    pruneImagesNoLongerMatchingFilter();
    setStatusMessage(QStringLiteral("Status: ") + pickFlagTitle(flag));
    co_return written;
}

// Applies the same change to loaded records without reading them again. Ids that are not on the
// loaded page are skipped, as their change is already in the database.
void AppState::patchMarks(const QList<int64_t> &ids, const std::function<void(ImageRecord &)> &patch)
{
    for (const int64_t id : ids) {
        const int row = images_->indexOfId(id);
        if (row < 0)
            continue;
        // The row is changed through a copy and replaceAt, so the model takes part in the change.
        ImageRecord record = images_->records().at(row);
        patch(record);
        images_->replaceAt(row, record);
    }
    // The focused item is a copy of its own and need not be on the page, so it is patched
    // separately.
    if (selectedImage_ && ids.contains(selectedImage_->id)) {
        ImageRecord focused = *selectedImage_;
        patch(focused);
        setSelectedImage(focused);
    }
}

// The three steps of a batch are one write for the whole list, patchMarks for what is loaded, and
// pruning. An empty selection is a success without a write or a message.
QCoro::Task<OperationResult> AppState::batchSetFavorite(bool isFavorite)
{
    // The ids are fixed before the wait, so a selection changed meanwhile affects neither the
    // patch nor the count in the message.
    const QList<int64_t> ids = toIdList(selectedImageIds_);
    if (ids.isEmpty())
        co_return OperationResult::success();
    const auto list = toVector(ids);
    auto writing = writeToStore(
        this, [list, isFavorite](DatabaseService &db) { db.batchSetFavorite(list, isFavorite); },
        QStringLiteral("Fehler: "));
    const OperationResult written = co_await std::move(writing);
    if (!written)
        co_return written;
    patchMarks(ids, [isFavorite](ImageRecord &r) { r.isFavorite = isFavorite; });
    pruneImagesNoLongerMatchingFilter();
    setStatusMessage(QStringLiteral("%1 Bilder ").arg(ids.size()) +
                     (isFavorite ? QStringLiteral("als Favorit markiert") : QStringLiteral("aus Favoriten entfernt")));
    co_return written;
}

QCoro::Task<OperationResult> AppState::batchSetRating(int rating)
{
    const QList<int64_t> ids = toIdList(selectedImageIds_);
    if (ids.isEmpty())
        co_return OperationResult::success();
    const auto list = toVector(ids);
    auto writing = writeToStore(
        this, [list, rating](DatabaseService &db) { db.batchSetRating(list, rating); }, QStringLiteral("Fehler: "));
    const OperationResult written = co_await std::move(writing);
    if (!written)
        co_return written;
    patchMarks(ids, [rating](ImageRecord &r) { r.rating = rating; });
    pruneImagesNoLongerMatchingFilter();
    setStatusMessage(QStringLiteral("%1 Bilder mit %2 Sternen bewertet").arg(ids.size()).arg(rating));
    co_return written;
}

// Writes one label, or none, to a list of items. With a list in before it also records the old
// state there; undo passes none, as it needs no further snapshot.
QCoro::Task<OperationResult> AppState::writeColorLabels(QList<int64_t> ids, std::optional<QString> label,
                                                        StoredRecords before)
{
    const auto list = toVector(ids);
    // The store's batch label write is silent when closed; a closed store must not read as success.
    auto writing = writeToStore(
        this,
        [list, label, before](DatabaseService &db) {
            if (!db.isOpen())
                throw DatabaseError::notOpen();
            // Read in the same worker job and ahead of the write, since afterwards the old labels
            // would be gone.
            if (before)
                *before = db.fetchImagesByIds(list);
            db.batchSetColorLabel(list, label);
        },
        QStringLiteral("Fehler: "));
    const OperationResult written = co_await std::move(writing);
    if (!written)
        co_return written;
    patchMarks(ids, [label](ImageRecord &r) { r.colorLabel = label; });
    pruneImagesNoLongerMatchingFilter();
    co_return written;
}

// The pick-flag counterpart of writeColorLabels, with the same meaning of before. It sets no
// success text, so batchSetPickFlag adds its own and undo keeps the one it set.
QCoro::Task<OperationResult> AppState::writePickFlags(QList<int64_t> ids, int flag, StoredRecords before)
{
    const auto list = toVector(ids);
    auto writing = writeToStore(
        this,
        [list, flag, before](DatabaseService &db) {
            // As with the labels, the old flags have to be read before the write replaces them.
            if (before)
                *before = db.fetchImagesByIds(list);
            db.batchSetPickFlag(list, flag);
        },
        QStringLiteral("Fehler: "));
    const OperationResult written = co_await std::move(writing);
    if (!written)
        co_return written;
    patchMarks(ids, [flag](ImageRecord &r) { r.pickFlag = flag; });
    pruneImagesNoLongerMatchingFilter();
    co_return written;
}

namespace {

// The ids of the stored records grouped by one of their marks.
template <typename Value, typename Mark>
QMap<Value, QList<int64_t>> idsByMark(const std::vector<ImageRecord> &records, Mark mark)
{
    // Records 1 and 3 with "red" and record 2 without a label give "" -> {2} and "red" -> {1, 3}.
    // Undo then needs one write per former value instead of one per item.
    QMap<Value, QList<int64_t>> groups;
    for (const ImageRecord &r : records)
        groups[mark(r)].append(r.id);
    return groups;
}

}  // namespace

// The undo is registered after the write has succeeded, because the old labels are known from then
// on and a failed batch leaves nothing to take back.
QCoro::Task<OperationResult> AppState::batchSetColorLabel(std::optional<QString> label)
{
    const QList<int64_t> ids = toIdList(selectedImageIds_);
    if (ids.isEmpty())
        co_return OperationResult::success();
    // Shared between this coroutine and the worker that fills it; it is read here after the write
    // has ended.
    const auto before = std::make_shared<std::vector<ImageRecord>>();
    const OperationResult written = co_await writeColorLabels(ids, label, before);
    if (!written)
        co_return written;
    // Keyed by the label, "" for none; undo restores each group.
    const auto previous =
        idsByMark<QString>(*before, [](const ImageRecord &r) { return r.colorLabel.value_or(QString()); });
    registerMarkUndo(QStringLiteral("Farbmarkierung ändern"), [this, previous] {
        // Uses the ids stored in the groups, not the selection at the time of the undo.
        // writeColorLabels registers no undo, so going back adds nothing to the stack; the timer
        // lets undo return before the writes begin.
        QTimer::singleShot(0, this, [this, previous] {
            for (auto group = previous.cbegin(); group != previous.cend(); ++group)
                writeColorLabels(group.value(), group.key().isEmpty() ? std::nullopt : std::optional(group.key()));
        });
    });
    if (label)
        setStatusMessage(QStringLiteral("%1 Bildern Farbmarkierung zugewiesen").arg(ids.size()));
    else
        setStatusMessage(QStringLiteral("Farbmarkierung bei %1 Bildern entfernt").arg(ids.size()));
    co_return written;
}

QCoro::Task<OperationResult> AppState::batchSetPickFlag(int flag)
{
    const QList<int64_t> ids = toIdList(selectedImageIds_);
    if (ids.isEmpty())
        co_return OperationResult::success();
    const auto before = std::make_shared<std::vector<ImageRecord>>();
    const OperationResult written = co_await writePickFlags(ids, flag, before);
    if (!written)
        co_return written;
    // Items without a flag fall into group 0 together with those that hold 0, and undo gives both
    // the value 0.
    const auto previous = idsByMark<int>(*before, [](const ImageRecord &r) { return r.pickFlag.value_or(0); });
    registerMarkUndo(QStringLiteral("Markierungsstatus ändern"), [this, previous] {
        QTimer::singleShot(0, this, [this, previous] {
            for (auto group = previous.cbegin(); group != previous.cend(); ++group)
                writePickFlags(group.value(), group.key());
        });
    });
    setStatusMessage(QStringLiteral("%1 Bilder als %2 markiert").arg(ids.size()).arg(pickFlagTitle(flag)));
    co_return written;
}

// Takes items off the loaded page that a mark change has put outside the current filter, without
// asking the database. It looks at the mark filters alone; the other search terms cannot be
// affected by a changed mark.
void AppState::pruneImagesNoLongerMatchingFilter()
{
    const SearchFilter &filter = searchFilter_;
    const bool byFavorite = filter.onlyFavorites;
    // A minimum below 1 counts as no rating filter.
    const bool byRating = filter.minRating && *filter.minRating >= 1;
    const bool byLabel = filter.colorLabel && !filter.colorLabel->isEmpty();
    // Unlike the rating, 0 is a real choice here: it asks for items without a flag, so the
    // presence of the value decides.
    const bool byPick = filter.pickFlag.has_value();
    if (!byFavorite && !byRating && !byLabel && !byPick)
        return;

    QSet<int64_t> failing;
    // Failing any one active mark filter is enough. With a minimum of 3, an item just rated 2 is
    // collected here, while one rated 3 stays.
    for (const ImageRecord &r : images()) {
        if ((byFavorite && !r.isFavorite) || (byRating && r.rating < *filter.minRating) ||
            (byLabel && r.colorLabel != filter.colorLabel) || (byPick && r.pickFlag.value_or(0) != *filter.pickFlag))
            failing.insert(r.id);
    }
    if (failing.isEmpty())
        return;
    // Runs from the last row to the first, because removing a row shifts those after it: taking
    // out row 5 before row 2 leaves the number 2 valid.
    for (int row = images_->count() - 1; row >= 0; --row) {
        if (failing.contains(images_->records().at(row).id))
            images_->removeAt(row);
    }
    // The total covers the whole filtered result, not just the loaded page: 120 hits minus 2
    // removed gives 118. The lower bound keeps it from turning negative.
    setFilteredTotalCount(std::max<qint64>(0, filteredTotalCount_ - failing.size()));
    // Removed items also leave the selection, so that a following batch does not change items no
    // longer shown.
    setSelectedImageIds(selectedImageIds_ - failing);
    if (selectedImage_ && failing.contains(selectedImage_->id))
        setSelectedImage(std::nullopt);
}

void AppState::undo()
{
    if (!undoManager_->canUndo())
        return;
    // The handlers registered here just set a timer, so the actual writes start after this method
    // has returned and may replace the status text set below, for example with an error.
    undoManager_->undo();
    setStatusMessage(QStringLiteral("Rückgängig ausgeführt"));
}

void AppState::redo()
{
    if (!undoManager_->canRedo())
        return;
    undoManager_->redo();
    setStatusMessage(QStringLiteral("Wiederholen ausgeführt"));
}

}  // namespace orvalis
