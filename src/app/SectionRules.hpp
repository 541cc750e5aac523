#pragma once

// Rules of the main window's frame: what a section change does to the gallery filter, which
// inspector the selection calls for, the sidebar's groups and the status dot's colour.

#include "models/AppSection.hpp"
#include "models/SearchFilter.hpp"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace orvalis {

class AppState;

// The filter a change of section installs, or none when the filter stays as it is: entering
// the trash or favourites gives the empty filter with that one flag; leaving them gives the
// empty filter. Every returned filter is followed by a reload of the first page.
std::optional<SearchFilter> filterForSectionChange(AppSection from, AppSection to);

// Gallery, favourites and trash share the one gallery screen.
bool showsGalleryScreen(AppSection section);

enum class InspectorKind { batch, single, none };

// Two or more selected ids give the batch editor; else a focused record, or else any resolved
// selected record, gives the single-image inspector; else the placeholder.
InspectorKind inspectorChoice(qsizetype selectedIdCount, bool hasFocusedRecord, bool hasSelectedRecords);

enum class StatusLight { orange, green, red };

// Orange while the vector index fills, else green with an open library, else red.
StatusLight statusLight(bool isIndexingVectors, bool isDatabaseOpen);
QString statusLightColor(StatusLight light);

struct SidebarGroup {
    QString title;
    QList<AppSection> sections;
};

// "Mediathek", "Verwaltung" and "Werkzeuge" with their sections in display order.
const QList<SidebarGroup> &sidebarGroups();

// Runs the section change rule for every change of the current section, by the sidebar or by
// code, and reloads the first page whenever it installs a filter.
class SectionChangeHandler : public QObject {
    Q_OBJECT
public:
    explicit SectionChangeHandler(AppState &state, QObject *parent = nullptr);

private:
    void onSectionChanged();

    QPointer<AppState> state_;
    AppSection previous_;
};

}  // namespace orvalis
