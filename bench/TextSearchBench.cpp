// The hybrid text search end to end on a generated library of 100,000 items with 100,000
// vectors, limit 500 (the text tower of the full so400m shape with random weights encodes the
// query), against the sum of its bare parts run directly in the same process: the encode, the
// adaptive vector search, one batched read of the hits' records, the keyword query and the
// merge. The ratio is what the state's orchestration costs on top.

#include "BenchSupport.hpp"
#include "GeneratedLibrary.hpp"

#include "app/AppState.hpp"
#include "app/TextSearchRules.hpp"
#include "services/siglip/Siglip2Configuration.hpp"
#include "services/siglip/Siglip2TextModel.hpp"
#include "support/OpenBlas.hpp"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>

using namespace orvalis;
using tensor::Tensor;

namespace {

constexpr int kItems = 100000;
constexpr int kLimit = 500;
constexpr float kThreshold = 0.05f;
const QString kQuery = QStringLiteral("Strand");

void loadRandomWeights(tensor::Module &module)
{
    std::map<std::string, Tensor> weights;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (const auto &[key, parameter] : module.namedParameters()) {
        Tensor t(parameter->shape());
        const float scale = t.shape().size() == 2 ? 1.0f / std::sqrt(float(t.shape()[1])) : 0.02f;
        float *p = t.mutableData();
        for (int64_t i = 0; i < t.size(); ++i)
            p[i] = uniform(rng) * scale;
        weights.emplace(key, std::move(t));
    }
    module.update(weights);
}

// The query and its "a photo of" variant through the text tower, averaged and normalised, with
// a calibration that lets every row pass the threshold (so the limit decides the hit count).
SigLIPService::TextEncoding encodeWith(const Siglip2TextModel &model, const QString &text)
{
    std::vector<float> sum;
    for (const QString &variant : {text, QStringLiteral("a photo of ") + text}) {
        std::vector<int32_t> ids(SigLIPService::tokenCount, 0);
        const QByteArray bytes = variant.toUtf8();
        for (qsizetype i = 0; i < bytes.size() && i < qsizetype(ids.size()); ++i)
            ids[size_t(i)] = int32_t(uint8_t(bytes[i])) + 3;
        const Tensor pooled = model(ids, 1, SigLIPService::tokenCount);
        sum.resize(size_t(pooled.size()), 0.0f);
        for (int64_t i = 0; i < pooled.size(); ++i)
            sum[size_t(i)] += pooled.data()[i];
    }
    double norm = 0;
    for (float v : sum)
        norm += double(v) * v;
    for (float &v : sum)
        v = float(v / std::sqrt(norm));
    return {sum, {1.0f, 0.0f}};
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    openblas::checkBuild();
    std::printf("OpenBLAS kernel %s\n", openblas::coreName().c_str());

    Siglip2TextModel model(Siglip2Configuration::so400mPatch16NaFlex.text);
    loadRandomWeights(model);

    QTemporaryDir dir;
    AppState state;
    AppSettings settings = state.settings();
    settings.dataDirectoryPath = dir.path();
    state.setSettings(settings);
    const auto db = state.database();
    db->open(dir.filePath("orvalis.db"));
    bench::generateImages(*db, kItems);
    bench::writeRandomVectors(dir.filePath("orvalis.db"), kItems, 11);
    state.setIsDatabaseOpen(true);
    bench::wait([&]() -> QCoro::Task<bool> {
        co_await state.loadVectorEmbeddings();
        co_return true;
    }());
    std::printf("index %d vectors\n", state.vectorEngine()->count());

    state.setTextEncoderForTesting([&model](const QString &text, const QString &) {
        return QtConcurrent::run([&model, text] { return std::optional(encodeWith(model, text)); });
    });

    // The bare parts, one after another.
    const auto engine = state.vectorEngine();
    size_t hitCount = 0, keywordCount = 0, mergedCount = 0;
    const double bare = bench::medianSeconds([&] {
        const SigLIPService::TextEncoding encoding = encodeWith(model, kQuery);
        const auto hits = engine->searchAdaptive(encoding.vector, kThreshold, kLimit, encoding.calibration);
        std::vector<int64_t> ids;
        for (const auto &hit : hits)
            ids.push_back(hit.imageId);
        const std::vector<ImageRecord> records = db->fetchImagesByIds(ids);
        QList<SemanticSearchResult> vectorResults;
        for (size_t i = 0; i < records.size(); ++i)
            vectorResults.append({records[i], hits[i].score});
        SearchFilter filter;
        filter.query = kQuery;
        const std::vector<ImageRecord> keyword = db->fetchImages(filter, kLimit, 0);
        const auto merged = TextSearchRules::merge(vectorResults, QList<ImageRecord>(keyword.cbegin(), keyword.cend()),
                                                   kThreshold, kLimit);
        hitCount = hits.size();
        keywordCount = keyword.size();
        mergedCount = size_t(merged.size());
    });
    size_t published = 0;
    const double full = bench::medianSeconds([&] {
        const auto outcome = bench::wait(state.hybridTextSearch(kQuery, kThreshold, kLimit));
        published = size_t(outcome.results.size());
    });
    std::printf("%zu vector hits, %zu keyword hits, %zu merged; the state published %zu\n", hitCount, keywordCount,
                mergedCount, published);
    bench::printRatio("hybridTextSearch() vs encode + search + hit reads + keyword + merge", full, bare);
    return 0;
}
