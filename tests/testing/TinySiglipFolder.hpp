/*
 * Builds a loadable model folder in a temporary library, without real weights. The constructor
 * writes the configuration first, then builds a model from it and takes the parameter names and
 * shapes from that model for the random tensors, so weights and configuration agree. The files
 * vanish with the object, which must outlive their use.
 */
#pragma once

#include "services/embedding/SigLIPService.hpp"
#include "services/siglip/Siglip2Model.hpp"

#include "testing/SafetensorsWriter.hpp"
#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <random>

namespace orvalis::test {

// A models directory holding a tiny model folder: the service's fixed 64 tokens, 16-pixel
// patches and 256 patches, narrow towers, random weights, and the fixture tokenizer.
struct TinySiglipFolder {
    // Each hidden size divides evenly by its two heads: 16 / 2 = 8 for text and 12 / 2 = 6 for
    // vision.
    static constexpr const char *config = R"({
  "text_config": {"hidden_size": 16, "intermediate_size": 24, "num_hidden_layers": 1, "num_attention_heads": 2,
                  "vocab_size": 64, "max_position_embeddings": 64, "projection_size": 12, "layer_norm_eps": 1e-6},
  "vision_config": {"hidden_size": 12, "intermediate_size": 16, "num_hidden_layers": 1, "num_attention_heads": 2,
                    "num_channels": 3, "patch_size": 16, "num_patches": 256, "layer_norm_eps": 1e-6}
})";

    explicit TinySiglipFolder(const char *tokenizerConfig = R"({"add_bos_token": false, "add_eos_token": true})")
    {
        QDir().mkpath(folder());
        write("config.json", config);
        write("tokenizer_config.json", tokenizerConfig);
        EXPECT_TRUE(QFile::copy(QStringLiteral(ORVALIS_FIXTURES_DIR "/siglip_tokenizer/tokenizer.model"),
                                folder() + QStringLiteral("/tokenizer.model")));
        // Loads from the folder, so the configuration must be written by now. Only this model's
        // parameter names and shapes are used.
        const Siglip2Model shape(Siglip2Configuration::load(folder()));
        // The fixed seed gives the same weights on every run with the same standard library.
        std::mt19937 rng(5);
        std::vector<std::pair<std::string, tensor::Tensor>> weights;
        for (const auto &[key, parameter] : shape.namedParameters())
            weights.emplace_back(key, randomTensor(parameter->shape(), rng));
        writeSafetensors((folder() + QStringLiteral("/model.safetensors")).toStdString(), weights);
    }

    QString modelsDir() const { return library.file(QStringLiteral("models")); }
    QString folder() const { return SigLIPService::modelDirectory(modelsDir()); }
    void write(const char *name, const QByteArray &content) const
    {
        QFile file(folder() + QLatin1Char('/') + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Constructed before the constructor's body runs, which already needs its path.
    TempLibrary library;
};

}  // namespace orvalis::test
