/*
 * Turns texts and images into unit vectors with a model that is loaded on demand. The encode calls
 * only queue a lambda on executor_; there ensureLoaded() brings in model and tokenizer, and
 * encodeVariants() or encodePrepared() runs the model and scales its output to length one. Model,
 * tokenizer and loaded folder are touched on that one thread and so need no lock, whereas the
 * static text helpers and prepareImage() use none of these members.
 */
#include "services/embedding/SigLIPService.hpp"

#include "services/siglip/Siglip2Model.hpp"
#include "services/siglip/Siglip2Tokenizer.hpp"
#include "tensor/Threads.hpp"

#include <QDir>
#include <QFileInfo>

#include <cassert>
#include <cmath>

namespace orvalis {

namespace {

// The space belongs to the set because cutting a mark can bare one: "hund !" loses the mark and
// then the space.
bool isTrimmed(QChar c)
{
    switch (c.unicode()) {
    case u' ':
    case u'"':
    case u'\'':
    case u'`':
    case u'.':
    case u',':
    case u';':
    case u':':
    case u'!':
    case u'?':
    case u'-':
    case 0x2013:
    case 0x2014:
    case u'(':
    case u')':
    case u'[':
    case u']':
    case u'{':
    case u'}':
        return true;
    default:
        return false;
    }
}

// Divides by the Euclidean norm (a zero vector stays zero).
void normalize(std::vector<float> &values)
{
    double sum = 0;
    for (float v : values)
        sum += double(v) * double(v);
    const float norm = float(std::sqrt(sum));
    if (norm > 0)
        for (float &v : values)
            v /= norm;
}

}  // namespace

QString SigLIPService::ServiceError::errorDescription() const
{
    return QStringLiteral("SigLIP2-Modell nicht gefunden unter ") + folder_;
}

// Defined here because the header only declares the model and tokenizer classes, and unique_ptr
// needs the full types to delete them.
SigLIPService::SigLIPService() = default;

SigLIPService::~SigLIPService() = default;

SigLIPService &SigLIPService::shared()
{
    static SigLIPService instance;
    return instance;
}

QString SigLIPService::modelDirectory(const QString &modelsDir)
{
    return QDir(modelsDir).filePath(QString::fromLatin1(modelFolderName));
}

bool SigLIPService::isAvailable(const QString &modelsDir)
{
    return QFileInfo::exists(QDir(modelDirectory(modelsDir)).filePath(QStringLiteral("model.safetensors")));
}

// A quoted "Zwei  Hunde!" is first reduced to one inner space, then loses quotes and mark and ends
// as zwei hunde. Punctuation and spaces alone give an empty text, which encodeText() answers with
// none.
QString SigLIPService::canonicalize(const QString &text)
{
    QString collapsed;
    collapsed.reserve(text.size());
    bool pendingSpace = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            // The space is written only once another character follows, so white space at either
            // end leaves none.
            pendingSpace = !collapsed.isEmpty();
            continue;
        }
        if (pendingSpace)
            collapsed += QLatin1Char(' ');
        pendingSpace = false;
        collapsed += c;
    }
    qsizetype begin = 0, end = collapsed.size();
    while (begin < end && isTrimmed(collapsed[begin]))
        ++begin;
    while (end > begin && isTrimmed(collapsed[end - 1]))
        --end;
    return collapsed.mid(begin, end - begin).toLower();
}

// Expects canonicalised text, as the prefixes are compared in lower case. "dog" gives "dog" and "a
// photo of dog"; "a photo of a dog" stays alone.
std::vector<QString> SigLIPService::queryVariants(const QString &canonical)
{
    if (canonical.isEmpty())
        return {};
    for (const char *prefix : {"a photo of", "this is a photo", "a picture of", "an image of"})
        if (canonical.startsWith(QLatin1String(prefix)))
            return {canonical};
    return {canonical, QStringLiteral("a photo of ") + canonical};
}

// Gives each text a row of equal length for the batch: 5 ids get 59 pads behind them, and of 70
// the last 6 are dropped.
std::vector<int32_t> SigLIPService::paddedTokens(const QString &text, const Siglip2Tokenizer &tokenizer)
{
    std::vector<int> ids = tokenizer.encode(text.toStdString());
    if (ids.size() > size_t(tokenCount))
        ids.resize(tokenCount);
    const int32_t pad = int32_t(tokenizer.tokenId("<pad>").value_or(0));
    std::vector<int32_t> tokens(ids.begin(), ids.end());
    tokens.resize(tokenCount, pad);
    return tokens;
}

// Must run before either encode helper, as they use the pointers unchecked. The folder path alone
// decides about reloading, so files changed inside the loaded folder go unnoticed.
void SigLIPService::ensureLoaded(const QString &modelsDir)
{
    assert(executor_.isCurrent());
    tensor::useModelThreads();
    const QString folder = modelDirectory(modelsDir);
    if (model_ && tokenizer_ && loadedDirectory_ == folder)
        return;
    if (!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("model.safetensors"))))
        throw ServiceError(ServiceError::Kind::modelNotFound, folder);
    // Both load before anything is replaced, so a failure keeps the earlier pair.
    auto model = Siglip2Model::load(folder);
    auto tokenizer = Siglip2Tokenizer::load(folder);
    model_ = std::move(model);
    tokenizer_ = std::move(tokenizer);
    loadedDirectory_ = folder;
    ++loadCount_;
}

// Runs the variants as one batch, two of them making 128 ids, and averages the output rows. A mean
// of unit vectors is generally shorter than one, hence the scaling: (0.5, 0.5) becomes about
// (0.71, 0.71). variants must not be empty, since the sum is divided by their number.
SigLIPService::TextEncoding SigLIPService::encodeVariants(const std::vector<QString> &variants) const
{
    std::vector<int32_t> ids;
    ids.reserve(variants.size() * tokenCount);
    for (const QString &variant : variants) {
        const auto tokens = paddedTokens(variant, *tokenizer_);
        ids.insert(ids.end(), tokens.begin(), tokens.end());
    }
    const int64_t count = int64_t(variants.size());
    const tensor::Tensor outputs = model_->textModel(ids, count, tokenCount);
    const int64_t width = outputs.dim(1);
    std::vector<float> average(size_t(width), 0.0f);
    const float *data = outputs.data();
    for (int64_t row = 0; row < count; ++row)
        for (int64_t i = 0; i < width; ++i)
            average[size_t(i)] += data[row * width + i];
    for (float &v : average)
        v /= float(count);
    normalize(average);
    return {std::move(average), model_->calibration()};
}

// A batch of one image. The division yields the values per patch: 196608 values over 256 patches
// make 768 each.
std::vector<float> SigLIPService::encodePrepared(const Siglip2ImagePreprocessor::Result &prepared) const
{
    const int64_t count = int64_t(prepared.pixelValues.size());
    const tensor::Tensor pixels({1, patchCount, count / patchCount}, prepared.pixelValues);
    const std::vector<Siglip2SpatialShape> shapes{{prepared.spatialShape.height, prepared.spatialShape.width}};
    const tensor::Tensor output = model_->visionModel(pixels, prepared.attentionMask, shapes);
    std::vector<float> vector(output.data(), output.data() + output.dim(1));
    normalize(vector);
    return vector;
}

// The lambda holds copies of the arguments, since it may run after the call has returned. The text
// is canonicalised before the load, so an empty query costs none.
QFuture<std::optional<SigLIPService::TextEncoding>> SigLIPService::encodeText(const QString &query,
                                                                              const QString &modelsDir)
{
    return executor_.submit([this, query, modelsDir]() -> std::optional<TextEncoding> {
        const auto variants = queryVariants(canonicalize(query));
        if (variants.empty())
            return std::nullopt;
        ensureLoaded(modelsDir);
        return encodeVariants(variants);
    });
}

QFuture<std::vector<float>> SigLIPService::encodeImage(const QImage &image, const QString &modelsDir)
{
    return executor_.submit([this, image, modelsDir] {
        ensureLoaded(modelsDir);
        return encodePrepared(preprocessor_.preprocess(image));
    });
}

QFuture<std::optional<std::vector<float>>> SigLIPService::encodeImage(const QString &filePath, const QString &modelsDir)
{
    return executor_.submit([this, filePath, modelsDir]() -> std::optional<std::vector<float>> {
        if (!QFileInfo::exists(filePath))
            return std::nullopt;
        ensureLoaded(modelsDir);
        return encodePrepared(preprocessor_.preprocess(filePath));
    });
}

QFuture<std::optional<std::vector<float>>>
SigLIPService::encodeImage(QFuture<std::optional<Siglip2ImagePreprocessor::Result>> prepared, const QString &modelsDir)
{
    return executor_.submit([this, prepared, modelsDir]() mutable -> std::optional<std::vector<float>> {
        // Waits for the preparation and holds up the queue meanwhile, so the preparation must not
        // depend on a job of this service. An exception stored in it is thrown again here and ends
        // in the returned future. The result is moved out, so the passed future serves one call.
        std::optional<Siglip2ImagePreprocessor::Result> input = prepared.takeResult();
        if (!input)
            return std::nullopt;
        ensureLoaded(modelsDir);
        return encodePrepared(*input);
    });
}

// Uses the constant preprocessor_ alone, neither model nor tokenizer, and so needs no turn on the
// executor.
std::optional<Siglip2ImagePreprocessor::Result> SigLIPService::prepareImage(const QString &filePath) const
{
    if (!QFileInfo::exists(filePath))
        return std::nullopt;
    return preprocessor_.preprocess(filePath);
}

}  // namespace orvalis
