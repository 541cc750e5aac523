/*
 * Holds the main window's rules as plain functions, plus the handler that applies the section rule
 * to the state. The handler remembers the section it saw last, because the rule needs both the old
 * and the new one. It then installs the resulting filter, if there is one, and reloads.
 */
#include "app/SectionRules.hpp"

#include "app/AppState.hpp"

namespace orvalis {

std::optional<SearchFilter> filterForSectionChange(AppSection from, AppSection to)
{
    if (to == AppSection::trash) {
        SearchFilter filter;
        filter.isTrashView = true;
        return filter;
    }
    if (to == AppSection::favorites) {
        SearchFilter filter;
        filter.onlyFavorites = true;
        return filter;
    }
    // The target was tested first, so going from trash to favourites has already returned the
    // favourites filter. Here trash to gallery clears the filter, while gallery to map returns
    // none and leaves the user's filter alone.
    if (from == AppSection::favorites || from == AppSection::trash)
        return SearchFilter();
    return std::nullopt;
}

bool showsGalleryScreen(AppSection section)
{
    return section == AppSection::gallery || section == AppSection::favorites || section == AppSection::trash;
}

InspectorKind inspectorChoice(qsizetype selectedIdCount, bool hasFocusedRecord, bool hasSelectedRecords)
{
    if (selectedIdCount >= 2)
        return InspectorKind::batch;
    if (hasFocusedRecord || hasSelectedRecords)
        return InspectorKind::single;
    return InspectorKind::none;
}

StatusLight statusLight(bool isIndexingVectors, bool isDatabaseOpen)
{
    if (isIndexingVectors)
        return StatusLight::orange;
    return isDatabaseOpen ? StatusLight::green : StatusLight::red;
}

QString statusLightColor(StatusLight light)
{
    switch (light) {
    case StatusLight::orange:
        return QStringLiteral("#FF9500");
    case StatusLight::green:
        return QStringLiteral("#34C759");
    // Red leaves the switch for the final return, which thereby also covers a value outside the
    // enum.
    case StatusLight::red:
        break;
    }
    return QStringLiteral("#FF3B30");
}

const QList<SidebarGroup> &sidebarGroups()
{
    using S = AppSection;
    // Built once on first use, so the returned reference stays valid for later callers.
    static const QList<SidebarGroup> groups{
        {QStringLiteral("Mediathek"),
         {S::gallery, S::favorites, S::persons, S::semanticSearch, S::imageSearch, S::advancedSearch, S::map}},
        {QStringLiteral("Verwaltung"), {S::tagging, S::collections, S::duplicates, S::trash}},
        {QStringLiteral("Werkzeuge"), {S::importer, S::settings}},
    };
    return groups;
}

SectionChangeHandler::SectionChangeHandler(AppState &state, QObject *parent)
    : QObject(parent),
      state_(&state),
      previous_(state.currentSection())
{
    // previous_ was taken from the state in the initialiser list, so the first signal is compared
    // with the section current at construction.
    connect(&state, &AppState::currentSectionChanged, this, &SectionChangeHandler::onSectionChanged);
}

void SectionChangeHandler::onSectionChanged()
{
    if (!state_)
        return;
    const AppSection from = previous_;
    const AppSection to = state_->currentSection();
    // Updated before the state is called, so a section change set off by those calls would compare
    // against the right section.
    previous_ = to;
    if (auto filter = filterForSectionChange(from, to)) {
        state_->setSearchFilter(*filter);
        state_->reloadFirstPage();
    }
}

}  // namespace orvalis
