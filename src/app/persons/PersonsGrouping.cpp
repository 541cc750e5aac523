// The regrouping: missing face vectors, the groups (or the last ones when nothing they are
// made of changed) and the records of the members' items.

#include "app/persons/PersonsOperations.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "support/Async.hpp"

#include <QCryptographicHash>
#include <QStringList>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace orvalis {

namespace {

// Feeds the value's bytes as they lie in memory, so T must be a plain type without pointers or
// padding. The digest thus depends on the machine's type sizes and byte order, which is enough for
// comparing groupings held in memory.
template <typename T> void addValue(QCryptographicHash &hash, const T &value)
{
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(&value), sizeof value));
}

// Puts a presence flag and the UTF-8 length before the bytes. Without the flag a missing text and
// an empty one would be harder to tell apart; without the length, "ab" followed by "c" would feed
// the same letters as "a" followed by "bc".
void addText(QCryptographicHash &hash, const std::optional<QString> &text)
{
    addValue(hash, text.has_value());
    if (!text)
        return;
    const QByteArray utf8 = text->toUtf8();
    addValue(hash, utf8.size());
    hash.addData(utf8);
}

}  // namespace

// Covers what is stored but not the threshold, which regroup compares separately. Faces are hashed
// in the order the store gives them, so a changed order alone yields another digest and costs a
// new grouping.
QByteArray PersonsOperations::groupingInputs(DatabaseService &database)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const FaceWithVector &pair : database.fetchFaceEmbeddings(FaceClusteringService::featureRevision)) {
        const FaceRecord &face = pair.face;
        for (const int64_t value : {face.id, face.imageId})
            addValue(hash, value);
        for (const double value : {face.boxX, face.boxY, face.boxW, face.boxH})
            addValue(hash, value);
        // The flag keeps a missing quality apart from a stored 0, since both feed the value 0 on
        // the next line.
        addValue(hash, face.quality.has_value());
        addValue(hash, face.quality.value_or(0));
        addText(hash, face.personName);
        addValue(hash, pair.vector.size());
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(pair.vector.data()),
                                    qsizetype(pair.vector.size() * sizeof(float))));
    }
    const auto rejections = database.fetchPersonRejections();
    std::vector<int64_t> rejected;
    for (const auto &entry : rejections)
        rejected.push_back(entry.first);
    // The ids, and further down each face's names, are sorted so that the digest depends on which
    // rejections exist and not on the order their containers give them in.
    std::sort(rejected.begin(), rejected.end());
    for (const int64_t faceId : rejected) {
        QStringList names(rejections.at(faceId).cbegin(), rejections.at(faceId).cend());
        names.sort();
        addValue(hash, faceId);
        for (const QString &name : names)
            addText(hash, name);
    }
    return hash.result();
}

QCoro::Task<PersonsOperations::Grouping> PersonsOperations::regroup(bool computeMissing, QSet<int64_t> knownImages,
                                                                    StatusText status, std::function<float()> threshold,
                                                                    FaceClusteringService::Cancelled cancelled)
{
    // This object can be destroyed during a co_await below. What the workers need is therefore
    // copied into locals first, and self is tested after a suspension before a member is used
    // again.
    const QPointer<PersonsOperations> self(this);
    const auto db = state_.database();
    const QString root = state_.settings().dataDirectoryPath;
    FaceClusteringService *clustering = &clustering_;
    Grouping grouping;

    if (computeMissing) {
        status(QStringLiteral("Analysiere Gesichter…"));
        const FaceClusteringService::Progress progress = [self, status](int64_t done, int64_t total) {
            postToMain(self, [status, done, total] {
                status(QStringLiteral("Analysiere Gesichter %1/%2…").arg(done).arg(total));
            });
        };
        int computed = 0;
        QString failure;
        try {
            auto computing = runOnWorker([clustering, db, root, progress, cancelled] {
                return clustering->computeMissingEmbeddings(*db, root, progress, cancelled);
            });
            computed = co_await std::move(computing);
        } catch (const std::exception &error) {
            failure = localizedDescription(error);
        }
        if (!self)
            co_return grouping;
        // Neither outcome ends the regrouping: after a failure the groups are made from the
        // vectors already stored. A run that computed nothing leaves the status line as it is.
        if (!failure.isEmpty())
            state_.setStatusMessage(QStringLiteral("Gesichter konnten nicht analysiert werden: ") + failure);
        else if (computed >= 1)
            state_.setStatusMessage(QString::number(computed) +
                                    QStringLiteral(" Gesichter für die automatische Gruppierung analysiert"));
    }

    status(QStringLiteral("Gruppiere…"));
    // Read only now, so a strictness changed while the vectors were being computed still takes
    // effect. From here on this one value serves both the comparison and the grouping.
    const float strictness = threshold();
    struct Outcome {
        std::shared_ptr<const LastGrouping> made;
        bool reused = false;
    };
    // The worker compares against its own reference and so does not read the member from another
    // thread. The object it points to is const and can be shared without a lock.
    const std::shared_ptr<const LastGrouping> last = lastGrouping_;
    Outcome outcome;
    try {
        auto making = runOnWorker([clustering, db, strictness, last] {
            auto made = std::make_shared<LastGrouping>();
            // The digest is taken before the groups are made. If the library changes in between,
            // the kept digest is the older one, so the next regrouping sees a difference and
            // groups again. Taken afterwards, it could vouch for groups that lack the change.
            made->inputs = groupingInputs(*db);
            made->threshold = strictness;
            if (last && last->threshold == strictness && last->inputs == made->inputs)
                return Outcome{last, true};
            made->clusters = clustering->clusters(*db, strictness, kMinClusterSize, kMaxClusterFaces);
            return Outcome{std::move(made), false};
        });
        outcome = co_await std::move(making);
    } catch (const std::exception &error) {
        if (self)
            state_.setStatusMessage(QStringLiteral("Gesichter konnten nicht gruppiert werden: ") +
                                    localizedDescription(error));
    }
    // After an error made is null: the caller gets no groups, and lastGrouping_ keeps the earlier
    // result for the next comparison.
    if (!self || !outcome.made)
        co_return grouping;
    lastGrouping_ = outcome.made;
    grouping.clusters = outcome.made->clusters;
    grouping.reused = outcome.reused;

    std::vector<int64_t> missing;
    for (const Cluster &group : grouping.clusters)
        for (const FaceRecord &face : group.faces)
            if (!knownImages.contains(face.imageId)) {
                // Marking the item as known at once keeps it from being requested twice: with item
                // 9 known, faces on items 7, 7 and 9 leave just 7 to read.
                knownImages.insert(face.imageId);
                missing.push_back(face.imageId);
            }
    if (!missing.empty()) {
        try {
            auto reading = runOnWorker([db, missing] { return db->fetchImagesByIds(missing); });
            // No member is used after this suspension, so self needs no further test.
            grouping.images = co_await std::move(reading);
        } catch (const std::exception &) {
            // Members whose records cannot be read stay in their groups without them; the
            // cards show no picture for those.
        }
    }
    co_return grouping;
}

}  // namespace orvalis
