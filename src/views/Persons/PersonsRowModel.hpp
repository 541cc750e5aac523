#pragma once

// The persons screen's scrolling content as rows of one list, so that the view builds only the
// rows in sight: the persons section (head, then rows of person cards), the suggested groups
// (head, then one card per visible group) and the unnamed faces (head with the narrowing
// banner, then rows of face cards or the no-match notice). The grids are cut into rows by the
// column counts the view sets. After every change of the screen's state the rows are built
// again; rows that keep their key stay in place and redraw only when their content changed.

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace orvalis {

class PersonsViewModel;

// One person card of the person grid.
class PersonCell {
    Q_GADGET
    QML_VALUE_TYPE(personCell)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(qint64 faceId MEMBER faceId)
public:
    QString name;
    int count = 0;
    qint64 faceId = 0;
    bool operator==(const PersonCell &) const = default;
};

// One unnamed face card of the face grid.
class FaceCell {
    Q_GADGET
    QML_VALUE_TYPE(faceCell)
    Q_PROPERTY(qint64 faceId MEMBER faceId)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(bool selected MEMBER selected)
public:
    qint64 faceId = 0;
    QString title;
    bool selected = false;
    bool operator==(const FaceCell &) const = default;
};

// One tile of a group card's face strip.
class ClusterFaceCell {
    Q_GADGET
    QML_VALUE_TYPE(clusterFaceCell)
    Q_PROPERTY(qint64 faceId MEMBER faceId)
    Q_PROPERTY(bool hasImage MEMBER hasImage)
    Q_PROPERTY(bool excluded MEMBER excluded)
public:
    qint64 faceId = 0;
    bool hasImage = false;
    bool excluded = false;
    bool operator==(const ClusterFaceCell &) const = default;
};

// What a group card shows.
struct ClusterCardData {
    QString id;
    int faceCount = 0;
    int excludedCount = 0;
    int includedCount = 0;
    int cohesionPercent = 0;
    QString suggestedName;
    bool hasSuggestion = false;
    int suggestionPercent = -1;          // -1: no score
    std::vector<ClusterFaceCell> faces;  // the tiles shown: the first 12, or all when expanded
    bool expandable = false;
    bool expanded = false;
    QString nameInput;
    bool operator==(const ClusterCardData &) const = default;
};

class PersonsRowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the persons screen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int personColumns READ personColumns WRITE setPersonColumns NOTIFY columnsChanged)
    Q_PROPERTY(int faceColumns READ faceColumns WRITE setFaceColumns NOTIFY columnsChanged)
    Q_PROPERTY(int displayedFaceCount READ displayedFaceCount NOTIFY summaryChanged)
    Q_PROPERTY(int selectedFaceCount READ selectedFaceCount NOTIFY summaryChanged)
    Q_PROPERTY(int visibleClusterCount READ visibleClusterCount NOTIFY summaryChanged)
    Q_PROPERTY(int dismissedClusterCount READ dismissedClusterCount NOTIFY summaryChanged)

public:
    enum Kind {
        PersonsHead,
        PersonRow,
        ClustersHead,
        ClusterCard,
        FacesHead,
        FaceRow,
        NoMatch,
    };
    Q_ENUM(Kind)

    enum Roles {
        KindRole = Qt::UserRole + 1,
        KeyRole,
        TopGapRole,
        CellsRole,
        ClusterIdRole,
        FaceCountRole,
        ExcludedCountRole,
        IncludedCountRole,
        CohesionPercentRole,
        SuggestedNameRole,
        HasSuggestionRole,
        SuggestionPercentRole,
        ClusterFacesRole,
        ExpandableRole,
        ExpandedRole,
        NameInputRole,
    };

    // Points between the sections, between a head and its content, between grid rows and
    // between group cards.
    static constexpr int kSectionGap = 28;
    static constexpr int kHeadGap = 14;
    static constexpr int kPersonRowGap = 16;
    static constexpr int kFaceRowGap = 14;
    static constexpr int kClusterGap = 12;
    static constexpr int kPreviewLimit = 12;

    struct Row {
        Kind kind = PersonsHead;
        QString key;
        int topGap = 0;
        std::vector<PersonCell> persons;
        std::vector<FaceCell> faces;
        ClusterCardData cluster;
        bool operator==(const Row &) const = default;
    };

    explicit PersonsRowModel(PersonsViewModel &screen);

    int count() const { return int(rows_.size()); }
    const std::vector<Row> &rows() const { return rows_; }
    int personColumns() const { return personColumns_; }
    void setPersonColumns(int columns);
    int faceColumns() const { return faceColumns_; }
    void setFaceColumns(int columns);
    int displayedFaceCount() const { return displayedFaceCount_; }
    int selectedFaceCount() const { return selectedFaceCount_; }
    int visibleClusterCount() const { return visibleClusterCount_; }
    // The hidden groups among the current ones (not every hidden id).
    int dismissedClusterCount() const { return dismissedClusterCount_; }

    // Columns of an adaptive grid: as many of the narrowest width as fit, at least one.
    Q_INVOKABLE static int adaptiveColumns(double width, double minimum, double spacing);
    // Builds the rows again from the screen's state.
    void rebuild();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    void columnsChanged();
    void summaryChanged();

private:
    std::vector<Row> buildRows() const;
    void replaceRows(std::vector<Row> rows);

    PersonsViewModel &screen_;
    std::vector<Row> rows_;
    int personColumns_ = 1;
    int faceColumns_ = 1;
    int displayedFaceCount_ = 0;
    int selectedFaceCount_ = 0;
    int visibleClusterCount_ = 0;
    int dismissedClusterCount_ = 0;
};

}  // namespace orvalis
