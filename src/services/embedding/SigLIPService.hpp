#pragma once

// The one entry point to the SigLIP 2 model: loads the model and its tokenizer from the model
// folder of a models directory on the first call that needs them, keeps them until a model of
// another folder replaces them, and turns texts and images into unit vectors of one space.
//
// Serialised: every call runs on the service's own thread, one at a time, in the order of
// submission; a call that arrives while a load runs waits behind it and then uses its model.
// The calls return at once with a QFuture (co_await it, or wait for it on a worker thread, never
// on the service's thread). Errors are stored in the future: ServiceError, the loading errors
// of Siglip2Model::load and Siglip2Tokenizer::load unchanged, and the preprocessing's
// PreprocessingError for an image file that cannot be decoded.

#include "services/embedding/VectorSearchEngine.hpp"
#include "services/siglip/Siglip2ImagePreprocessor.hpp"
#include "support/SerialExecutor.hpp"

#include <QFuture>
#include <QImage>
#include <QString>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace orvalis {

class Siglip2Model;
class Siglip2Tokenizer;

class SigLIPService {
public:
    struct TextEncoding {
        std::vector<float> vector;
        Calibration calibration;
    };

    class ServiceError : public std::exception {
    public:
        enum class Kind { modelNotFound };
        ServiceError(Kind kind, QString folder) : kind_(kind), folder_(std::move(folder)) {}
        Kind kind() const { return kind_; }
        const QString &folder() const { return folder_; }
        QString errorDescription() const;
        const char *what() const noexcept override { return "modelNotFound"; }

    private:
        Kind kind_;
        QString folder_;
    };

    static constexpr const char *modelFolderName = "siglip2-so400m-patch16-naflex";
    static constexpr int tokenCount = 64;
    static constexpr int patchSize = 16;
    static constexpr int patchCount = 256;

    SigLIPService();
    ~SigLIPService();

    static SigLIPService &shared();

    // modelsDir + "/siglip2-so400m-patch16-naflex".
    static QString modelDirectory(const QString &modelsDir);
    // The model folder holds "model.safetensors".
    static bool isAvailable(const QString &modelsDir);

    // None when the query is empty after canonicalisation (nothing is loaded then).
    QFuture<std::optional<TextEncoding>> encodeText(const QString &query, const QString &modelsDir);
    // An upright, decoded image.
    QFuture<std::vector<float>> encodeImage(const QImage &image, const QString &modelsDir);
    // None when no file exists at the path (nothing is loaded then).
    QFuture<std::optional<std::vector<float>>> encodeImage(const QString &filePath, const QString &modelsDir);
    // The same for a file that prepareImage decoded and preprocessed beforehand, on a thread of
    // the caller's choosing; its errors come out as the encoding's.
    QFuture<std::optional<std::vector<float>>>
    encodeImage(QFuture<std::optional<Siglip2ImagePreprocessor::Result>> prepared, const QString &modelsDir);
    // On any thread: none when no file exists at the path.
    std::optional<Siglip2ImagePreprocessor::Result> prepareImage(const QString &filePath) const;

    // White space collapsed to single spaces, the punctuation set trimmed from both ends,
    // lower-cased.
    static QString canonicalize(const QString &text);
    // The canonical query, and "a photo of " + it unless it already reads as a photo prompt.
    static std::vector<QString> queryVariants(const QString &canonical);
    // Exactly tokenCount ids: the text's tokens cut to tokenCount, padded with "<pad>" (0 when
    // the vocabulary has none).
    static std::vector<int32_t> paddedTokens(const QString &text, const Siglip2Tokenizer &tokenizer);

    // Number of successful model loads so far.
    int loadCountForTesting() const { return loadCount_; }

private:
    // On the service's thread.
    void ensureLoaded(const QString &modelsDir);
    std::vector<float> encodePrepared(const Siglip2ImagePreprocessor::Result &prepared) const;
    TextEncoding encodeVariants(const std::vector<QString> &variants) const;

    std::unique_ptr<Siglip2Model> model_;
    std::unique_ptr<Siglip2Tokenizer> tokenizer_;
    QString loadedDirectory_;
    const Siglip2ImagePreprocessor preprocessor_{patchSize, patchCount};
    std::atomic<int> loadCount_ = 0;
    // Last, so that it finishes its queue before the state above goes.
    SerialExecutor executor_{QStringLiteral("SigLIPService")};
};

}  // namespace orvalis
