#pragma once

// The photo picker's list: every image and video below the pictures folder (hidden folders
// left out), newest first, with the picked items in the order they were picked.

#include "app/ItemProvider.hpp"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <vector>

namespace orvalis {

class PhotoPickerModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The listed folder; the user's pictures folder unless set.
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

public:
    struct Entry {
        QString path;
        QString fileName;
        bool isVideo = false;
        QDateTime modified;
    };
    enum Roles {
        PathRole = Qt::UserRole + 1,
        FileNameRole,
        IsVideoRole,
        // 1 for the first picked item, 2 for the second, …; 0 when not picked.
        PickNumberRole,
    };

    explicit PhotoPickerModel(QObject *parent = nullptr);

    const QString &folder() const { return folder_; }
    void setFolder(const QString &folder);
    int count() const { return static_cast<int>(entries_.size()); }
    int selectedCount() const { return static_cast<int>(picked_.size()); }
    bool isLoading() const { return isLoading_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Lists the folder again on a worker; the selection starts empty.
    Q_INVOKABLE void load();
    // Picks the item, or takes it out of the picked ones.
    Q_INVOKABLE void toggle(int row);
    // The picked files in picking order.
    QStringList pickedPaths() const;
    ItemProviderList pickedProviders() const;
    // Closes the picker (the state's showPhotosPicker becomes false) and, when confirmed with
    // at least one pick, hands the picked items to the state's photo import.
    Q_INVOKABLE void finish(QObject *state, bool confirmed);

    // Blocking listing of a folder, as load() runs it.
    static std::vector<Entry> listMedia(const QString &folder);

signals:
    void folderChanged();
    void countChanged();
    void selectionChanged();
    void isLoadingChanged();

private:
    void setIsLoading(bool value);

    QString folder_;
    std::vector<Entry> entries_;
    QList<int> picked_;
    bool isLoading_ = false;
    int64_t loadGeneration_ = 0;
};

}  // namespace orvalis
