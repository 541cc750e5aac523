/*
 * Tags images by comparing their stored embeddings with the embeddings of a fixed list of text
 * prompts. ensureConceptVectors encodes the prompts and fills the cache, which classify scores an
 * image vector against; with an empty cache classify finds no tags, so the filling has to come
 * first. batchAutoTagLibrary runs both over the library, writes the tags an image lacks and counts
 * what was stored. The mutex guards the cache and is not held during encoding or database work.
 */
#include "services/embedding/AutoTaggingService.hpp"

#include "database/DatabaseService.hpp"
#include "models/EmbeddingRecord.hpp"
#include "models/SearchFilter.hpp"
#include "services/embedding/SigLIPService.hpp"

#include <QDir>
#include <QSet>

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace orvalis {

// The prompt goes to the encoder, while the tag is what an image receives. Row order matters,
// since it decides between equal scores in classify. The row count is part of the type, so an
// added row needs a larger number here and in the declaration.
const std::array<TaxonomyConcept, 36> AutoTaggingService::defaultTaxonomy{{
    {"Landschaft", "a scenic landscape photo"},
    {"Berge", "mountains and alpine landscape"},
    {"Meer", "ocean, sea, and coast with waves"},
    {"Strand", "a sunny sandy beach and coast"},
    {"Wald", "forest, woods, and green trees"},
    {"Sonnenuntergang", "sunset with warm golden red sky"},
    {"Sonnenaufgang", "sunrise early morning soft light"},
    {"Schnee", "snow, winter landscape, and frost"},
    {"Blumen", "flowers, blooming blossoms, and garden flora"},
    {"Wasserfall", "waterfall and flowing river cascade"},
    {"Tiere", "wildlife animals in nature"},
    {"Hund", "a dog or puppy pet"},
    {"Katze", "a cat or kitten pet"},
    {"Vögel", "birds in flight or perched in nature"},
    {"Pferde", "horses running in pasture"},
    {"Porträt", "a portrait photo of a person close-up"},
    {"Menschen", "people, friends, crowd, human faces"},
    {"Feier", "celebration, party, wedding, festival"},
    {"Sport", "sports, athlete, workout, physical action"},
    {"Architektur", "architecture, facade, modern buildings"},
    {"Stadt", "cityscape, city streets, urban skyline"},
    {"Kirche", "historic church, cathedral, or temple"},
    {"Brücke", "a large bridge over water or valley"},
    {"Innenraum", "interior room design, cozy indoors"},
    {"Fahrzeuge", "vehicles and automotive transport"},
    {"Auto", "a car, sports automobile, vehicle"},
    {"Flugzeug", "an airplane, aviation, aircraft"},
    {"Boot", "a boat, sailboat, ship on water"},
    {"Fahrrad", "a bicycle or cyclist"},
    {"Essen", "delicious food, restaurant meal, cuisine"},
    {"Kaffee", "cup of coffee, cafe latte, espresso"},
    {"Dokument", "document, paper, book page, written text"},
    {"Nachtaufnahme", "night photography, dark night sky, illuminated city"},
    {"Schwarz-Weiß", "black and white monochrome photography"},
    {"Makroaufnahme", "macro close-up photography of tiny details"},
    {"Luftaufnahme", "aerial drone photography viewed from above"},
}};

AutoTaggingService::AutoTaggingService(SigLIPService &encoder) : encoder_(encoder) {}

AutoTaggingService &AutoTaggingService::shared()
{
    static AutoTaggingService instance(SigLIPService::shared());
    return instance;
}

// Returns a copy made under the lock, so the caller's list is unaffected by later changes to the
// cache.
std::vector<std::pair<QString, std::vector<float>>> AutoTaggingService::cachedConceptVectors() const
{
    std::lock_guard lock(mutex_);
    return cache_;
}

// A non-empty list also keeps ensureConceptVectors from calling the encoder.
void AutoTaggingService::setConceptVectorsForTesting(std::vector<std::pair<QString, std::vector<float>>> concepts)
{
    std::lock_guard lock(mutex_);
    cache_ = std::move(concepts);
}

void AutoTaggingService::ensureConceptVectors(const QString &modelsDir)
{
    {
        // This lock covers just the check, so that classify is not blocked while the prompts are
        // encoded.
        std::lock_guard lock(mutex_);
        if (!cache_.empty())
            return;
    }
    std::vector<std::pair<QString, std::vector<float>>> concepts;
    for (const TaxonomyConcept &row : defaultTaxonomy) {
        try {
            auto encoding = encoder_.encodeText(QString::fromUtf8(row.prompt), modelsDir).result();
            if (encoding)
                concepts.emplace_back(QString::fromUtf8(row.tag), std::move(encoding->vector));
        } catch (...) {
            // A prompt that cannot be encoded is left out.
        }
    }
    std::lock_guard lock(mutex_);
    // Checked again because another thread may have filled the cache in the meantime; the first
    // list stays and this one is discarded. If no prompt could be encoded, the cache remains empty
    // and the next call tries again.
    if (cache_.empty())
        cache_ = std::move(concepts);
}

QStringList AutoTaggingService::classify(std::span<const float> imageVector, float threshold, int maxTags) const
{
    std::lock_guard lock(mutex_);
    // Turning away a negative maxTags matters for the loop below, where the cast to size_t would
    // make it a huge limit.
    if (cache_.empty() || imageVector.empty() || maxTags <= 0)
        return {};
    // Points at the tags inside cache_, which is valid because the lock is held until they have
    // been copied into the result.
    std::vector<std::pair<const QString *, float>> kept;
    for (const auto &[tag, vector] : cache_) {
        // The dot product reads as many floats from both vectors, so a different length would run
        // past the end of the shorter one.
        if (vector.size() != imageVector.size())
            continue;
        // Nothing is normalised here: the score is a cosine, and the threshold comparable between
        // images, only if both vectors have unit length.
        const float score = cblas_sdot(int(vector.size()), vector.data(), 1, imageVector.data(), 1);
        if (score >= threshold)
            kept.emplace_back(&tag, score);
    }
    // Best score first; the stable sort leaves equal scores in cache order. With scores 0.31, 0.22
    // and 0.27, threshold 0.25 and maxTags 1, only the first tag is returned.
    std::stable_sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    QStringList tags;
    for (size_t i = 0; i < kept.size() && i < size_t(maxTags); ++i)
        tags << *kept[i].first;
    return tags;
}

AutoTaggingService::BatchResult AutoTaggingService::batchAutoTagLibrary(DatabaseService &database,
                                                                        const QString &dataDirectory, float threshold,
                                                                        const Progress &onProgress,
                                                                        const std::function<bool()> &stillCurrent)
{
    ensureConceptVectors(QDir(dataDirectory).filePath(QStringLiteral("models")));
    {
        // The lock ends with this block, because classify takes the same mutex for each image.
        std::lock_guard lock(mutex_);
        if (cache_.empty())
            return {};
    }

    std::vector<ImageRecord> images;
    try {
        images = database.fetchImages(SearchFilter(), 1000000, 0);
    } catch (...) {
        return {};
    }
    if (images.empty())
        return {};

    std::unordered_map<int64_t, std::vector<float>> vectors;
    try {
        for (auto &record : database.fetchAllEmbeddings(EmbeddingRecord::standardKind()))
            vectors.emplace(record.imageId, std::move(record.vector));
    } catch (...) {
        // Without vectors no image is tagged, but the loop still runs and reports progress to the
        // end.
        vectors.clear();
    }

    BatchResult result;
    const size_t n = images.size();
    for (size_t i = 0; i < n; ++i) {
        const ImageRecord &image = images[i];
        const auto found = vectors.find(image.id);
        if (found != vectors.end()) {
            // Tags are compared in lower case, so an existing "hund" keeps "Hund" from being
            // added.
            QSet<QString> present;
            for (const QString &tag : image.tagList())
                present.insert(tag.toLower());
            QStringList added;
            // The limit of three applies before known tags are removed: an image that already has
            // two of its three best gets at most one more, not the fourth best.
            for (const QString &tag : classify(found->second, threshold, 3))
                if (!present.contains(tag.toLower()))
                    added << tag;
            // Asked right before a write, and only when there is something to write. On a no the
            // run stops with the counts so far and no closing progress call; without a callback it
            // goes on.
            if (!added.isEmpty() && stillCurrent && !stillCurrent())
                return result;
            if (!added.isEmpty()) {
                // The store skips an item whose write fails without saying so: count what the
                // image carries afterwards.
                try {
                    database.batchAddTags(added, {image.id});
                    const std::optional<ImageRecord> written = database.fetchImage(image.id);
                    QSet<QString> now;
                    if (written)
                        for (const QString &tag : written->tagList())
                            now.insert(tag.toLower());
                    // If "Hund" and "Tiere" were to be added and only "Hund" is found afterwards,
                    // the image counts once and the total grows by one.
                    const auto stored = std::count_if(added.begin(), added.end(), [&now](const QString &tag) {
                        return now.contains(tag.toLower());
                    });
                    if (stored > 0) {
                        ++result.taggedImages;
                        result.totalTagsAdded += int(stored);
                    }
                } catch (...) {
                    // Not counted: the image did not get its tags.
                }
            }
        }
        // Placed outside the vector check so that images without an embedding advance the progress
        // too. With 45 images the calls come after number 1, 21, 41 and 45.
        if (onProgress && (i % 20 == 0 || i == n - 1))
            onProgress(float(i + 1) / float(n), QStringLiteral("%1 von %2 Bildern klassifiziert (%3 Tags)...")
                                                    .arg(i + 1)
                                                    .arg(n)
                                                    .arg(result.totalTagsAdded));
    }
    return result;
}

}  // namespace orvalis
