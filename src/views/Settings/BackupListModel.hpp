#pragma once

// The rows of the backup list: file name, size text (read at each draw) and path.

#include <QAbstractListModel>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace orvalis {

class BackupListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Roles { FileNameRole = Qt::UserRole + 1, SizeTextRole, PathRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QStringList &paths() const { return paths_; }
    void setPaths(const QStringList &paths);

signals:
    void countChanged();

private:
    QStringList paths_;
};

}  // namespace orvalis
