// The narrowing of the unnamed faces to a person's look-alikes.

#include "views/Persons/PersonsViewModel.hpp"

#include "app/AppState.hpp"

#include <QPointer>

#include <algorithm>

namespace orvalis {

// Sets the threshold a margin below the best probe score, then holds it between floor and ceiling.
// Without a probe hit there is nothing to measure from, so a fixed value is used.
float PersonsViewModel::narrowingStrictness(std::optional<float> bestProbeScore)
{
    if (!bestProbeScore)
        return kStrictnessWithoutProbeHits;
    return std::max(std::min(*bestProbeScore - kStrictnessMargin, kStrictnessCeiling), kStrictnessFloor);
}

QString PersonsViewModel::strictnessText(float threshold) { return QString::number(double(threshold), 'f', 2); }

void PersonsViewModel::filterUnnamedFaces(const QString &name, const ImageRecord &sampleImage)
{
    narrow(name, sampleImage);
}

void PersonsViewModel::filterUnnamedFacesForPerson(const QString &name)
{
    // The first person of that name supplies the sample image; an unknown name changes nothing.
    for (const PersonSummary &person : namedPersons_) {
        if (person.name == name) {
            narrow(person.name, person.sampleImage);
            return;
        }
    }
}

// Takes its arguments by value, because the callers drop the task and their references may be gone
// when the coroutine resumes.
QCoro::Task<> PersonsViewModel::narrow(QString name, ImageRecord sampleImage)
{
    // The view model or the state may be destroyed during a co_await, so self is tested after each
    // one before any member is touched.
    const QPointer<PersonsViewModel> self(this);
    const QPointer<AppState> state = appState();
    PersonsOperations *operations = persons();
    if (!state || !operations)
        co_return;
    setNarrowing(true);
    setScanStatus(std::nullopt, QStringLiteral("Ermittle Bildmerkmale für '") + name + QStringLiteral("'..."));

    auto gathering = operations->personCentroid(name, sampleImage);
    std::optional<std::vector<float>> centroid = co_await std::move(gathering);
    if (!self)
        co_return;
    // Nothing has been stored yet, so an earlier narrowing stays in force.
    if (!centroid) {
        setNarrowing(false);
        if (state)
            state->setStatusMessage(QStringLiteral("Keine Bildvektoren für '") + name + QStringLiteral("' gefunden."));
        co_return;
    }

    // This first search only measures how close the best match comes. Its front hit is taken as
    // the best, so the results must arrive in descending score.
    auto probing = operations->similarImages(*centroid, kProbeThreshold, kSearchLimit);
    const auto probe = co_await std::move(probing);
    if (!self)
        co_return;
    const float strictness =
        narrowingStrictness(probe.empty() ? std::nullopt : std::optional<float>(probe.front().score));

    // Stored together, with no co_await in between, so that recalculate finds a centroid, name and
    // threshold that belong to one another.
    activeCentroidVector_ = std::move(centroid);
    filteredPersonName_ = name;
    filterThreshold_ = strictness;
    emit narrowingChanged();
    setNarrowing(false);
    co_await recalculate();
}

// Searches with the stored centroid and threshold, so it can run again without gathering the
// centroid anew.
QCoro::Task<> PersonsViewModel::recalculate()
{
    const QPointer<PersonsViewModel> self(this);
    const QPointer<AppState> state = appState();
    PersonsOperations *operations = persons();
    if (!activeCentroidVector_ || !filteredPersonName_ || !state || !operations)
        co_return;
    // Copied before the wait, so the closing message names the values this search ran with.
    const QString name = *filteredPersonName_;
    const float threshold = filterThreshold_;

    auto searching = operations->similarImages(*activeCentroidVector_, threshold, kSearchLimit);
    const auto hits = co_await std::move(searching);
    // A narrowing that ended meanwhile takes no result.
    if (!self || !activeCentroidVector_ || !filteredPersonName_)
        co_return;

    // An image may be hit more than once; its first score counts.
    QHash<int64_t, float> imageScores;
    for (const PersonsOperations::ImageScore &hit : hits)
        if (!imageScores.contains(hit.imageId))
            imageScores.insert(hit.imageId, hit.score);
    struct Match {
        int64_t faceId;
        float score;
    };
    std::vector<Match> matches;
    QHash<int64_t, float> scores;
    // Scores belong to images, not faces: two unnamed faces on an image scored 0.81 both get 0.81.
    for (const FaceOnImage &entry : unnamedFaces_) {
        const auto found = imageScores.constFind(entry.image.id);
        if (found == imageScores.cend())
            continue;
        matches.push_back({entry.face.id, *found});
        scores.insert(entry.face.id, *found);
    }
    // Stable, so equal scores keep the order of unnamedFaces_, which then decides who falls within
    // the limit.
    std::stable_sort(matches.begin(), matches.end(), [](const Match &a, const Match &b) { return a.score > b.score; });
    QSet<int64_t> narrowed;
    for (size_t i = 0; i < matches.size() && i < size_t(kMaxNarrowedFaces); ++i)
        narrowed.insert(matches[i].faceId);

    // The scores cover all matches, including those beyond the limit. With no match the filter
    // becomes an empty set, which differs from the reset state of no filter.
    faceSimilarityScores_ = std::move(scores);
    filteredFaceIds_ = narrowed;
    emit narrowingChanged();
    setSelectedFaceIds(narrowed);
    // The state is needed only for the message, so the result is applied even if it is gone.
    if (!state)
        co_return;
    if (!narrowed.isEmpty())
        state->setStatusMessage(QString::number(narrowed.size()) + QStringLiteral(" ähnliche Gesichter zu '") + name +
                                QStringLiteral("' eingegrenzt (Strenge: ") + strictnessText(threshold) +
                                QStringLiteral(")."));
    else
        state->setStatusMessage(QStringLiteral("Keine unbenannten Gesichter mit Ähnlichkeit >= ") +
                                strictnessText(threshold) + QStringLiteral(" zu '") + name + QStringLiteral("'."));
}

void PersonsViewModel::clearFaceFilter()
{
    // Worked out before the resets, which would hide whether a filter was set.
    const bool changed =
        filteredPersonName_ || filteredFaceIds_ || activeCentroidVector_ || !faceSimilarityScores_.isEmpty();
    // A recalculate still waiting for its search that finds name or centroid empty drops its hits.
    filteredPersonName_.reset();
    filteredFaceIds_.reset();
    activeCentroidVector_.reset();
    faceSimilarityScores_.clear();
    if (changed)
        emit narrowingChanged();
    // The selection is emptied even when no filter was active.
    setSelectedFaceIds({});
}

}  // namespace orvalis
