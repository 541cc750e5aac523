#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace orvalis {

// The text tokenizer of the model folder: SentencePiece on "tokenizer.model", with the
// beginning- and end-of-text tokens added as "tokenizer_config.json" asks ("add_bos_token",
// default true; "add_eos_token", default false, the defaults of the model's tokenizer class).
// Immutable after load; encode() may be called from any thread.
class Siglip2Tokenizer {
public:
    // SentencePiece's message, or the configuration file's parse error.
    class TokenizerError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
        QString errorDescription() const;
    };

    ~Siglip2Tokenizer();

    // Throws TokenizerError when "tokenizer.model" is missing or unusable, or when
    // "tokenizer_config.json" exists but is not a JSON object with boolean flags.
    static std::unique_ptr<Siglip2Tokenizer> load(const QString &modelFolder);

    // Token ids of UTF-8 text, with the configured special tokens.
    std::vector<int> encode(const std::string &text) const;
    // The id of a piece, none when the vocabulary lacks it.
    std::optional<int> tokenId(const std::string &piece) const;

    bool addsBos() const { return addBos_; }
    bool addsEos() const { return addEos_; }

private:
    Siglip2Tokenizer();

    std::unique_ptr<sentencepiece::SentencePieceProcessor> processor_;
    bool addBos_ = true;
    bool addEos_ = false;
};

}  // namespace orvalis
