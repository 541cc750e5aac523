#pragma once

// The sidebar's rows (every section once, in its group) and its status footer.

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace orvalis {

class AppState;

class SidebarModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *state READ stateObject WRITE setStateObject NOTIFY stateChanged)
    Q_PROPERTY(QString statusColor READ statusColor NOTIFY statusChanged)
    Q_PROPERTY(int count READ count CONSTANT)

public:
    enum Roles {
        TitleRole = Qt::UserRole + 1,  // the section's title, also its identity
        SymbolRole,
        GroupRole,
    };
    Q_ENUM(Roles)

    explicit SidebarModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

    QObject *stateObject() const;
    void setStateObject(QObject *state);
    QString statusColor() const;

    // Row of a section title, or -1.
    Q_INVOKABLE int rowOf(const QString &title) const;
    Q_INVOKABLE QString titleAt(int row) const;

signals:
    void stateChanged();
    void statusChanged();

private:
    struct Row {
        QString title;
        QString symbol;
        QString group;
    };
    QList<Row> rows_;
    QPointer<AppState> state_;
};

}  // namespace orvalis
