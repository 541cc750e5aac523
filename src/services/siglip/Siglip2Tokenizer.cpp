/*
 * Loads a SentencePiece model with two optional flags and encodes text into ids framed by the
 * special tokens the flags ask for. The constructor is private, so instances come from load(),
 * which sets the processor and flags before handing the object over; the const methods then only
 * read them.
 */
#include "services/siglip/Siglip2Tokenizer.hpp"

#include "support/RegularFile.hpp"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>
#include <sentencepiece_processor.h>

namespace orvalis {

QString Siglip2Tokenizer::TokenizerError::errorDescription() const
{
    return QStringLiteral("Tokenizer nicht lesbar: ") + QString::fromStdString(what());
}

Siglip2Tokenizer::Siglip2Tokenizer() : processor_(std::make_unique<sentencepiece::SentencePieceProcessor>()) {}

// Defined here because the header only forward-declares the processor, and unique_ptr needs the
// complete type to delete it.
Siglip2Tokenizer::~Siglip2Tokenizer() = default;

std::unique_ptr<Siglip2Tokenizer> Siglip2Tokenizer::load(const QString &modelFolder)
{
    const QDir folder(modelFolder);
    // The private constructor is out of reach for std::make_unique, hence the plain new.
    std::unique_ptr<Siglip2Tokenizer> tokenizer(new Siglip2Tokenizer);
    const QString modelPath = folder.filePath(QStringLiteral("tokenizer.model"));
    if (!QFile::exists(modelPath))
        throw TokenizerError("tokenizer.model not found in " + modelFolder.toStdString());
    QString error;
    const std::optional<QByteArray> model = readRegularFile(modelPath, &error);
    if (!model)
        throw TokenizerError("tokenizer.model: " + error.toStdString());
    // The view points into model's buffer, which has to stay alive until the call returns.
    const auto status =
        tokenizer->processor_->LoadFromSerializedProto(std::string_view(model->constData(), size_t(model->size())));
    if (!status.ok())
        throw TokenizerError(status.ToString());

    const QString configPath = folder.filePath(QStringLiteral("tokenizer_config.json"));
    // The file is optional: without it the member defaults stay, which equal the fallbacks below.
    if (QFile::exists(configPath)) {
        const std::optional<QByteArray> read = readRegularFile(configPath, &error);
        if (!read)
            throw TokenizerError("tokenizer_config.json: " + error.toStdString());
        const QByteArray &text = *read;
        // The last argument turns parser exceptions off, so malformed text comes back as a
        // discarded value and is reported as a TokenizerError.
        const auto json = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
        if (json.is_discarded() || !json.is_object())
            throw TokenizerError("tokenizer_config.json is not a JSON object");
        // A missing key and an explicit null both take the fallback; any other non-boolean, such
        // as 1 or "true", throws.
        const auto flag = [&json](const char *key, bool fallback) {
            const auto found = json.find(key);
            if (found == json.end() || found->is_null())
                return fallback;
            if (!found->is_boolean())
                throw TokenizerError(std::string("tokenizer_config.json: ") + key + " is not a boolean");
            return found->get<bool>();
        };
        tokenizer->addBos_ = flag("add_bos_token", true);
        tokenizer->addEos_ = flag("add_eos_token", false);
    }
    return tokenizer;
}

std::vector<int> Siglip2Tokenizer::encode(const std::string &text) const
{
    std::vector<int> pieces;
    const auto status = processor_->Encode(text, &pieces);
    if (!status.ok())
        throw TokenizerError(status.ToString());
    std::vector<int> ids;
    ids.reserve(pieces.size() + 2);
    // SentencePiece reports a negative id when the model defines no such token, and the flag then
    // has no effect. With default flags, a beginning id of 2 and pieces 5, 9, the result is 2, 5,
    // 9.
    if (addBos_ && processor_->bos_id() >= 0)
        ids.push_back(processor_->bos_id());
    ids.insert(ids.end(), pieces.begin(), pieces.end());
    if (addEos_ && processor_->eos_id() >= 0)
        ids.push_back(processor_->eos_id());
    return ids;
}

std::optional<int> Siglip2Tokenizer::tokenId(const std::string &piece) const
{
    // The id is turned back into its piece and compared. Asking for the unknown token by its own
    // spelling therefore still finds its id.
    const int id = processor_->PieceToId(piece);
    // Unknown pieces map to the unknown token's id.
    if (id < 0 || processor_->IdToPiece(id) != piece)
        return std::nullopt;
    return id;
}

}  // namespace orvalis
