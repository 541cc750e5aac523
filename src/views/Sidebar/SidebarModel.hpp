#pragma once

// The sidebar's rows (every section once, in its group) and its status footer.

#include "models/AppSection.hpp"
#include "views/Common/AppStateViewModel.hpp"

#include <QAbstractListModel>

namespace orvalis {

// Every section once, in the order and groups of the sidebar; the rows never change.
class SidebarRows : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Roles {
        SectionRole = Qt::UserRole + 1,  // the AppSection value, the row's identity
        TitleRole,
        SymbolRole,
        GroupRole,
    };
    Q_ENUM(Roles)

    explicit SidebarRows(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Row of a section, or -1.
    int rowOf(AppSection section) const;
    std::optional<AppSection> sectionAt(int row) const;

private:
    struct Row {
        AppSection section;
        QString group;
    };
    QList<Row> rows_;
};

class SidebarModel : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(orvalis::SidebarRows *rows READ rows CONSTANT)
    Q_PROPERTY(int count READ count CONSTANT)
    Q_PROPERTY(QString statusColor READ statusColor NOTIFY statusChanged)

public:
    explicit SidebarModel(QObject *parent = nullptr);

    SidebarRows *rows() const { return rows_; }
    int count() const { return rows_->rowCount(); }
    QString statusColor() const;

    // Row of a section, or -1.
    Q_INVOKABLE int rowOf(orvalis::AppSection section) const { return rows_->rowOf(section); }
    // Makes the section of the row the current one; a row out of range does nothing.
    Q_INVOKABLE void select(int row);

signals:
    void statusChanged();

protected:
    Connections connectAppState(AppState &state) override;
    void appStateReplaced() override;

private:
    SidebarRows *rows_;
};

}  // namespace orvalis
