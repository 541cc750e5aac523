#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace orvalis {

// Shape of the SigLIP 2 dual encoder, read from "config.json" of the model folder. Every field
// defaults to the shipped so400m model.
struct Siglip2Configuration {
    // Thrown by load(): invalidJson when "config.json" is readable but not a JSON object or
    // array (the parser's message is kept); invalidValue when a size cannot build a model.
    class ConfigurationError : public std::runtime_error {
    public:
        enum class Kind { invalidJson, invalidValue };
        ConfigurationError(Kind kind, const std::string &message) : std::runtime_error(message), kind_(kind) {}
        Kind kind() const { return kind_; }
        QString errorDescription() const;

    private:
        Kind kind_;
    };

    struct Tower {
        int hiddenSize = 1152;
        int intermediateSize = 4304;
        int layerCount = 27;
        int headCount = 16;
        float layerNormEpsilon = 1e-6f;

        int headDimension() const { return headCount ? hiddenSize / headCount : 0; }
        friend bool operator==(const Tower &, const Tower &) = default;
    };

    struct Text {
        Tower tower;
        int vocabularySize = 256000;
        int maxPositionEmbeddings = 64;
        int projectionSize = 1152;
        friend bool operator==(const Text &, const Text &) = default;
    };

    struct Vision {
        Tower tower;
        int channelCount = 3;
        int patchSize = 16;
        int patchCount = 256;

        // Side of the square grid of learned position embeddings.
        int positionGridSize() const;
        int patchDimension() const { return channelCount * patchSize * patchSize; }
        friend bool operator==(const Vision &, const Vision &) = default;
    };

    Text text;
    Vision vision;

    static const Siglip2Configuration so400mPatch16NaFlex;

    // Reads "config.json" from the model folder; a missing or unreadable file gives the
    // defaults. Throws ConfigurationError (see above).
    static Siglip2Configuration load(const QString &modelFolder);

    // Throws ConfigurationError(invalidValue) for sizes that cannot build a working model:
    // non-positive sizes, a hidden size the head count does not divide, a patch count that is
    // not a square, or sizes beyond what any real model of this kind uses.
    void validate() const;

    friend bool operator==(const Siglip2Configuration &, const Siglip2Configuration &) = default;
};

}  // namespace orvalis
