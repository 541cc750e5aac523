/*
 * Turns the state of the persons screen into a flat list of rows and keeps a Qt view in step with
 * it. Rebuilding reads the screen afresh into a new row vector, compares that with the current one
 * by row key, and tells the view about the smallest middle block to remove and insert, then about
 * kept rows whose content differs. The summary counts are refreshed last. Column setters feed the
 * same path, because the column counts decide how the grids are cut.
 */
#include "views/Persons/PersonsRowModel.hpp"

#include "app/AppState.hpp"
#include "views/Persons/PersonsViewModel.hpp"

#include <algorithm>
#include <cmath>

namespace orvalis {

namespace {

// A 32-bit fraction as a whole percentage, halves away from zero.
int percent(float fraction) { return int(std::lround(fraction * 100.0f)); }

// Wraps the cells one by one as QVariant, so that QML can read their gadget properties; an empty
// vector gives an empty list.
template <typename T> QVariantList variants(const std::vector<T> &cells)
{
    QVariantList list;
    list.reserve(qsizetype(cells.size()));
    for (const T &cell : cells)
        list.append(QVariant::fromValue(cell));
    return list;
}

}  // namespace

// The screen is both data source and QObject parent, so it deletes the model and the reference
// stays valid for the model's life. No rows exist until the first rebuild.
PersonsRowModel::PersonsRowModel(PersonsViewModel &screen) : QAbstractListModel(&screen), screen_(screen) {}

// n columns need n * minimum + (n - 1) * spacing. Adding one spacing to the width makes that a
// plain division: width 500, minimum 150 and spacing 16 give 516 / 166 = 3.1, so 3 columns.
int PersonsRowModel::adaptiveColumns(double width, double minimum, double spacing)
{
    // Written as negated comparisons so that NaN ends here too, along with zero and negative
    // sizes.
    if (!(width > 0) || !(minimum > 0))
        return 1;
    // A width below one minimum floors to 0, for example 116 / 166, and is raised to 1.
    return std::max(1, int(std::floor((width + spacing) / (minimum + spacing))));
}

void PersonsRowModel::setPersonColumns(int columns)
{
    // buildRows divides by this count and steps by it, so a zero would break the division and the
    // loop could not advance.
    columns = std::max(1, columns);
    if (columns == personColumns_)
        return;
    personColumns_ = columns;
    emit columnsChanged();
    // The new count must be stored before this, because buildRows reads the member.
    rebuild();
}

void PersonsRowModel::setFaceColumns(int columns)
{
    // Same lower bound as for the person columns, since the face grid divides and steps by this
    // value.
    columns = std::max(1, columns);
    if (columns == faceColumns_)
        return;
    faceColumns_ = columns;
    emit columnsChanged();
    rebuild();
}

std::vector<PersonsRowModel::Row> PersonsRowModel::buildRows() const
{
    std::vector<Row> rows;
    // Called while a head row is being put together, before it is pushed, so whichever section
    // comes first gets no gap above it.
    const auto sectionGap = [&rows] { return rows.empty() ? 0 : kSectionGap; };

    const std::vector<PersonSummary> &persons = screen_.namedPersons();
    if (!persons.empty()) {
        rows.push_back({PersonsHead, QStringLiteral("persons"), sectionGap(), {}, {}, {}});
        // Seven persons in 3 columns start rows at 0, 3 and 6, with the keys persons:0 to
        // persons:2; the last row holds one card. Keys name the position and not the persons, so a
        // renamed person changes content under a kept key.
        for (size_t start = 0; start < persons.size(); start += size_t(personColumns_)) {
            Row row{PersonRow,
                    QStringLiteral("persons:%1").arg(start / size_t(personColumns_)),
                    start == 0 ? kHeadGap : kPersonRowGap,
                    {},
                    {},
                    {}};
            for (size_t i = start; i < std::min(persons.size(), start + size_t(personColumns_)); ++i)
                row.persons.push_back({persons[i].name, persons[i].faceCount, persons[i].sampleFace.id});
            rows.push_back(std::move(row));
        }
    }

    const std::vector<PersonsViewModel::Cluster> clusters = screen_.visibleClusters();
    // While a grouping runs the head is shown even without a group to list.
    if (!clusters.empty() || screen_.isClustering()) {
        rows.push_back({ClustersHead, QStringLiteral("clusters"), sectionGap(), {}, {}, {}});
        bool first = true;
        for (const PersonsViewModel::Cluster &cluster : clusters) {
            Row row{ClusterCard, QStringLiteral("cluster:") + cluster.id, first ? kHeadGap : kClusterGap, {}, {}, {}};
            first = false;
            ClusterCardData &card = row.cluster;
            // A group without an entry yields an empty set, so its faces count as included.
            const QSet<int64_t> excluded = screen_.excludedClusterFaces().value(cluster.id);
            card.id = cluster.id;
            card.faceCount = int(cluster.faces.size());
            card.excludedCount = int(excluded.size());
            // Counted from the faces themselves, so an excluded id that is not in the group does
            // not lower the number.
            for (const FaceRecord &face : cluster.faces)
                if (!excluded.contains(face.id))
                    ++card.includedCount;
            card.cohesionPercent = percent(cluster.cohesion);
            card.hasSuggestion = cluster.suggestedName.has_value();
            card.suggestedName = cluster.suggestedName.value_or(QString());
            // A missing score becomes -1, which keeps it apart from a real score of 0 percent.
            card.suggestionPercent = cluster.suggestionScore ? percent(*cluster.suggestionScore) : -1;
            // With the limit of 12, a group of 12 faces shows them all and cannot expand; from 13
            // on it can.
            card.expandable = cluster.faces.size() > size_t(kPreviewLimit);
            card.expanded = screen_.isClusterExpanded(cluster.id);
            card.nameInput = screen_.clusterNameInput(cluster.id);
            const size_t shown =
                card.expanded ? cluster.faces.size() : std::min(cluster.faces.size(), size_t(kPreviewLimit));
            for (size_t i = 0; i < shown; ++i) {
                const FaceRecord &face = cluster.faces[i];
                card.faces.push_back(
                    {face.id, screen_.clusterImages().contains(face.imageId), excluded.contains(face.id)});
            }
            rows.push_back(std::move(row));
        }
    }

    // Tests the full unnamed list and not the displayed one, so the head stays when a narrowing or
    // the groups leave nothing to display.
    if (!screen_.unnamedFaces().empty()) {
        rows.push_back({FacesHead, QStringLiteral("faces"), sectionGap(), {}, {}, {}});
        const std::vector<FaceOnImage> faces = screen_.displayedUnnamedFaces();
        const QSet<int64_t> &selection = screen_.selectedFaceIds();
        // The notice belongs to a narrowing without hits. If the list is empty because the faces
        // sit in visible groups, the loop below adds nothing and the head stands alone.
        if (faces.empty() && screen_.filteredPersonName()) {
            rows.push_back({NoMatch, QStringLiteral("noMatch"), kHeadGap, {}, {}, {}});
        } else {
            for (size_t start = 0; start < faces.size(); start += size_t(faceColumns_)) {
                Row row{FaceRow,
                        QStringLiteral("faces:%1").arg(start / size_t(faceColumns_)),
                        start == 0 ? kHeadGap : kFaceRowGap,
                        {},
                        {},
                        {}};
                for (size_t i = start; i < std::min(faces.size(), start + size_t(faceColumns_)); ++i)
                    row.faces.push_back(
                        {faces[i].face.id, faces[i].image.displayTitle(), selection.contains(faces[i].face.id)});
                rows.push_back(std::move(row));
            }
        }
    }
    return rows;
}

void PersonsRowModel::rebuild()
{
    // The rows are replaced before the counts, so a listener of summaryChanged already finds the
    // new rows.
    replaceRows(buildRows());
    const int displayed = int(screen_.displayedUnnamedFaces().size());
    const int selected = int(screen_.selectedFaceIds().size());
    const int visible = int(screen_.visibleClusters().size());
    // The hidden groups that showing them again would bring back; ids of groups gone since
    // (named, or changed by a regrouping) count for nothing.
    const int dismissed = int(screen_.faceClusters().size()) - visible;
    // The counts are cached so that the signal is raised only when one of them differs.
    if (displayed != displayedFaceCount_ || selected != selectedFaceCount_ || visible != visibleClusterCount_ ||
        dismissed != dismissedClusterCount_) {
        displayedFaceCount_ = displayed;
        selectedFaceCount_ = selected;
        visibleClusterCount_ = visible;
        dismissedClusterCount_ = dismissed;
        emit summaryChanged();
    }
}

// Old keys a, b, c, d and new keys a, x, d give a prefix of 1 and a suffix of 1: rows 1 to 2 are
// removed and one row is inserted at 1.
void PersonsRowModel::replaceRows(std::vector<Row> rows)
{
    // Rows with the same keys at the start and at the end stay; those between are replaced.
    const size_t oldCount = rows_.size();
    const size_t newCount = rows.size();
    size_t prefix = 0;
    while (prefix < oldCount && prefix < newCount && rows_[prefix].key == rows[prefix].key)
        ++prefix;
    size_t suffix = 0;
    // Bounding the suffix by what the prefix left over keeps a row from being counted twice, which
    // would make the unsigned middle sizes below wrap around.
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           rows_[oldCount - 1 - suffix].key == rows[newCount - 1 - suffix].key)
        ++suffix;

    // The comparison has to happen before rows_ is altered, while old positions still hold. What
    // is stored are positions in the new list, which apply once the middle has been replaced.
    std::vector<int> changed;
    for (size_t i = 0; i < prefix; ++i)
        if (!(rows_[i] == rows[i]))
            changed.push_back(int(i));
    for (size_t i = 0; i < suffix; ++i)
        if (!(rows_[oldCount - 1 - i] == rows[newCount - 1 - i]))
            changed.push_back(int(newCount - 1 - i));

    const size_t oldMiddle = oldCount - prefix - suffix;
    const size_t newMiddle = newCount - prefix - suffix;
    if (oldMiddle > 0) {
        // Qt takes the last row inclusively, hence the -1, and an empty middle must be skipped.
        // The vector may change only between the begin and end calls, or the view's row count goes
        // wrong.
        beginRemoveRows({}, int(prefix), int(prefix + oldMiddle - 1));
        rows_.erase(rows_.begin() + qsizetype(prefix), rows_.begin() + qsizetype(prefix + oldMiddle));
        endRemoveRows();
    }
    if (newMiddle > 0) {
        beginInsertRows({}, int(prefix), int(prefix + newMiddle - 1));
        // Moves out just the middle; the new prefix and suffix rows stay intact for the loop
        // below.
        rows_.insert(rows_.begin() + qsizetype(prefix), std::make_move_iterator(rows.begin() + qsizetype(prefix)),
                     std::make_move_iterator(rows.begin() + qsizetype(prefix + newMiddle)));
        endInsertRows();
    }
    // rows_ now has the length and key order of the new list, so one index fits both vectors.
    for (int i : changed) {
        rows_[size_t(i)] = std::move(rows[size_t(i)]);
        emit dataChanged(index(i), index(i));
    }
    // A middle replaced by one of equal length leaves the count as it was and raises no signal.
    if (oldCount != newCount)
        emit countChanged();
}

// A list has no children, so a valid parent reports zero rows.
int PersonsRowModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant PersonsRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const Row &row = rows_[size_t(index.row())];
    const ClusterCardData &card = row.cluster;
    switch (role) {
    case KindRole:
        return int(row.kind);
    case KeyRole:
        return row.key;
    case TopGapRole:
        return row.topGap;
    case CellsRole:
        // Heads, group cards and the notice have no face cells, so they answer with an empty list;
        // the tiles of a group card come through ClusterFacesRole.
        return row.kind == PersonRow ? variants(row.persons) : variants(row.faces);
    // The card roles can be asked of other row kinds too and then give the defaults, such as -1
    // for the suggestion percent.
    case ClusterIdRole:
        return card.id;
    case FaceCountRole:
        return card.faceCount;
    case ExcludedCountRole:
        return card.excludedCount;
    case IncludedCountRole:
        return card.includedCount;
    case CohesionPercentRole:
        return card.cohesionPercent;
    case SuggestedNameRole:
        return card.suggestedName;
    case HasSuggestionRole:
        return card.hasSuggestion;
    case SuggestionPercentRole:
        return card.suggestionPercent;
    case ClusterFacesRole:
        return variants(card.faces);
    case ExpandableRole:
        return card.expandable;
    case ExpandedRole:
        return card.expanded;
    case NameInputRole:
        return card.nameInput;
    default:
        return {};
    }
}

QHash<int, QByteArray> PersonsRowModel::roleNames() const
{
    // These names are what QML delegates bind to, so changing one breaks its bindings without a
    // C++ error.
    return {
        {KindRole, "kind"},
        {KeyRole, "key"},
        {TopGapRole, "topGap"},
        {CellsRole, "cells"},
        {ClusterIdRole, "clusterId"},
        {FaceCountRole, "faceCount"},
        {ExcludedCountRole, "excludedCount"},
        {IncludedCountRole, "includedCount"},
        {CohesionPercentRole, "cohesionPercent"},
        {SuggestedNameRole, "suggestedName"},
        {HasSuggestionRole, "hasSuggestion"},
        {SuggestionPercentRole, "suggestionPercent"},
        {ClusterFacesRole, "clusterFaces"},
        {ExpandableRole, "expandable"},
        {ExpandedRole, "expanded"},
        {NameInputRole, "nameInput"},
    };
}

}  // namespace orvalis
