#pragma once

// German tags for images by zero-shot comparison: each concept of a fixed table has an English
// prompt whose text vector stands for it, and an image gets the tags of the concepts whose
// vector lies close enough to the image's stored vector.
//
// Thread safety: every member may be called from any thread but the text encoder's own. The
// concept cache is guarded by a lock; the long calls block the calling thread while they wait
// for the encoder or the database and hold no lock meanwhile, so classify() can run between two
// of their steps. The cache is filled once and then kept for the life of the object.

#include "services/embedding/AutoTagBatchResult.hpp"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace orvalis {

class DatabaseService;
class SigLIPService;

struct TaxonomyConcept {
    const char *tag;     // UTF-8
    const char *prompt;  // passed to the text encoder as it stands
};

class AutoTaggingService {
public:
    using BatchResult = AutoTagBatchResult;
    // Fraction done (0 to 1) and a German text; called on the thread running the batch.
    using Progress = std::function<void(float, const QString &)>;

    static const std::array<TaxonomyConcept, 36> defaultTaxonomy;

    explicit AutoTaggingService(SigLIPService &encoder);
    static AutoTaggingService &shared();

    // Encodes every prompt once the cache is empty; prompts that fail are left out. Never throws.
    void ensureConceptVectors(const QString &modelsDir);
    // Tags of the cached concepts scoring at least `threshold` against the vector, best first,
    // ties in table order, at most maxTags (none for a negative count). Concepts of another
    // length are skipped. Uses the cache as it is.
    QStringList classify(std::span<const float> imageVector, float threshold, int maxTags) const;
    // Tags every image of the unfiltered gallery that has a stored vector with up to three new
    // tags, using the model of dataDirectory + "/models". Progress after every twentieth image
    // and the last. Only successful tag writes are counted. Never throws. When stillCurrent is
    // given, it is asked before every write; once it says false the run stops there with the
    // counts so far (the library it read from has been closed or replaced).
    BatchResult batchAutoTagLibrary(DatabaseService &database, const QString &dataDirectory, float threshold,
                                    const Progress &onProgress, const std::function<bool()> &stillCurrent = {});

    // The cached (tag, vector) pairs.
    std::vector<std::pair<QString, std::vector<float>>> cachedConceptVectors() const;
    void setConceptVectorsForTesting(std::vector<std::pair<QString, std::vector<float>>> concepts);

private:
    SigLIPService &encoder_;
    mutable std::mutex mutex_;
    std::vector<std::pair<QString, std::vector<float>>> cache_;
};

}  // namespace orvalis
