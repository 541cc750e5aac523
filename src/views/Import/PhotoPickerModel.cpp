/*
 * Lists the media files below a folder and keeps the user's picks in the order they were made.
 * load() has a worker run listMedia() and then replaces the entries in one model reset. toggle()
 * changes the picks, and finish() closes the picker and hands the picked files to the application
 * state. Picks are stored as row numbers, so they are valid only for the current entries.
 */
#include "views/Import/PhotoPickerModel.hpp"

#include "app/AppState.hpp"
#include "models/MediaExtensions.hpp"
#include "support/Async.hpp"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QStandardPaths>

#include <algorithm>

namespace orvalis {

PhotoPickerModel::PhotoPickerModel(QObject *parent)
    : QAbstractListModel(parent),
      folder_(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
{
}

void PhotoPickerModel::setFolder(const QString &folder)
{
    if (folder_ == folder)
        return;
    // Only the path changes here; the entries stay those of the last load() until another one
    // finishes.
    folder_ = folder;
    emit folderChanged();
}

void PhotoPickerModel::setIsLoading(bool value)
{
    if (isLoading_ == value)
        return;
    isLoading_ = value;
    emit isLoadingChanged();
}

// A flat list: an entry has no children of its own.
int PhotoPickerModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant PhotoPickerModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const Entry &entry = entries_[static_cast<size_t>(index.row())];
    switch (role) {
    case PathRole:
        return entry.path;
    case Qt::DisplayRole:
    case FileNameRole:
        return entry.fileName;
    case IsVideoRole:
        return entry.isVideo;
    case PickNumberRole:
        // indexOf() gives -1 for a row not picked, which becomes 0. With picks 7 and 2, row 7
        // shows 1 and row 2 shows 2.
        return static_cast<int>(picked_.indexOf(index.row())) + 1;
    default:
        return {};
    }
}

QHash<int, QByteArray> PhotoPickerModel::roleNames() const
{
    return {{PathRole, "path"}, {FileNameRole, "fileName"}, {IsVideoRole, "isVideo"}, {PickNumberRole, "pickNumber"}};
}

// Static, and run on a worker by load(), so it must not use the model's members.
std::vector<PhotoPickerModel::Entry> PhotoPickerModel::listMedia(const QString &folder)
{
    std::vector<Entry> entries;
    if (folder.isEmpty())
        return entries;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!isImportableFile(path) || info.fileName().startsWith(QLatin1String("thumbnail_")))
            continue;
        // Only the part below the chosen folder is checked: "a/.cache/b.jpg" is left out, but a
        // dot folder above the root does not matter.
        const QStringList parts = root.relativeFilePath(path).split(QLatin1Char('/'));
        if (std::any_of(parts.cbegin(), parts.cend(), [](const QString &p) { return p.startsWith(QLatin1Char('.')); }))
            continue;
        entries.push_back({info.absoluteFilePath(), info.fileName(), isImportableVideo(path), info.lastModified()});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        // Newest first; the path settles equal times, so the order is the same on each load.
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.path < b.path;
    });
    return entries;
}

void PhotoPickerModel::load()
{
    const int64_t generation = ++loadGeneration_;
    setIsLoading(true);
    auto *watcher = new QFutureWatcher<std::vector<Entry>>(this);
    connect(watcher, &QFutureWatcher<std::vector<Entry>>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // If load() was called again meanwhile, this older result is dropped. isLoading_ then
        // stays true until the latest load finishes.
        if (generation != loadGeneration_)
            return;
        beginResetModel();
        entries_ = watcher->result();
        // The old row numbers would point at other files, so they go within the same reset.
        picked_.clear();
        endResetModel();
        emit countChanged();
        emit selectionChanged();
        setIsLoading(false);
    });
    watcher->setFuture(startOnWorker([folder = folder_] { return listMedia(folder); }));
}

void PhotoPickerModel::toggle(int row)
{
    if (row < 0 || row >= count())
        return;
    // With picks 4, 9, 1, toggling 9 leaves 4, 1 and reports rows 9, 4 and 1: row 9 drops to 0 and
    // row 1 goes from 3 to 2.
    QList<int> changedRows{row};
    if (picked_.removeOne(row))
        changedRows.append(picked_);  // the later picks move up one number
    else
        picked_.append(row);
    for (int changedRow : std::as_const(changedRows))
        emit dataChanged(index(changedRow), index(changedRow), {PickNumberRole});
    emit selectionChanged();
}

QStringList PhotoPickerModel::pickedPaths() const
{
    QStringList paths;
    // The rows need no range check: toggle() admits only existing ones and a reload clears them.
    for (int row : picked_)
        paths.append(entries_[static_cast<size_t>(row)].path);
    return paths;
}

ItemProviderList PhotoPickerModel::pickedProviders() const
{
    ItemProviderList providers;
    for (const QString &path : pickedPaths())
        providers.append(std::make_shared<FileItemProvider>(path));
    return providers;
}

void PhotoPickerModel::finish(QObject *stateObject, bool confirmed)
{
    QPointer<AppState> state = qobject_cast<AppState *>(stateObject);
    if (!state)
        return;
    // Gathered before the picker closes, so nothing that closing sets off can lose the picks.
    const ItemProviderList providers = confirmed ? pickedProviders() : ItemProviderList();
    state->setShowPhotosPicker(false);
    // Tested again because the QPointer becomes null if the state is destroyed during the call
    // above. Cancelling or picking nothing only closes the picker.
    if (state && !providers.isEmpty())
        state->importPhotosProviders(providers);
}

}  // namespace orvalis
