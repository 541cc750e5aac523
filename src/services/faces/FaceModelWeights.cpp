/*
 * Loads a network's weights from a JSON manifest and the binary file beside it. The manifest is
 * compared entry by entry with the layout the caller expects, and the byte count that follows from
 * it must equal the binary's length. Only then are the tensors read one after another, decoded to
 * float and checked for range. Any mismatch throws a FaceModelError, so a caller gets either the
 * full set of tensors or none.
 */
#include "services/faces/FaceModelWeights.hpp"

#include "support/RegularFile.hpp"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace orvalis {

namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(FaceModelError::Kind kind, const std::string &message) { throw FaceModelError(kind, message); }

// The real model's largest |weight| is 23.2 (conv32_down/scale/weights); 1000 leaves a margin of 40.
constexpr double kMaxWeightMagnitude = 1000.0;
// The real manifest holds 19.6 KB.
constexpr int64_t kMaxManifestBytes = 1024 * 1024;

bool saneWeight(double value) { return std::isfinite(value) && std::fabs(value) <= kMaxWeightMagnitude; }

// The size is checked first, so an oversized file is reported as an invalid manifest rather than
// as unreadable. Exactly 1 MiB still passes.
QByteArray readManifest(const QString &path)
{
    RegularFile file(QFile::encodeName(path));
    if (!file.isOpen())
        fail(FaceModelError::Kind::notFound,
             QDir::toNativeSeparators(path).toStdString() + ": " + file.errorString().toStdString());
    if (file.size() > kMaxManifestBytes)
        fail(FaceModelError::Kind::invalidManifest, QDir::toNativeSeparators(path).toStdString() + " holds " +
                                                        std::to_string(file.size()) + " bytes, more than a manifest");
    std::optional<QByteArray> bytes = file.readAll(kMaxManifestBytes);
    if (!bytes)
        fail(FaceModelError::Kind::notFound,
             QDir::toNativeSeparators(path).toStdString() + ": " + file.errorString().toStdString());
    return std::move(*bytes);
}

// Reads exactly `length` bytes from the descriptor; false at an early end of the file.
bool readExactly(int fd, void *out, size_t length, const std::string &name)
{
    auto *at = static_cast<char *>(out);
    // read() may deliver less than asked, so the loop advances by what arrived; with at most 1 MiB
    // per call, 2.5 MiB take at least three calls. A call interrupted by a signal is repeated. A
    // length of 0 returns true without reading.
    while (length > 0) {
        const ssize_t n = ::read(fd, at, std::min<size_t>(length, size_t(1) << 20));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(FaceModelError::Kind::notFound, name + ": " + systemErrorText(errno).toStdString());
        if (n == 0)
            return false;
        at += n;
        length -= size_t(n);
    }
    return true;
}

double finiteNumber(const Json &object, const char *key, const std::string &name)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number() || !std::isfinite(it->get<double>()))
        fail(FaceModelError::Kind::unsupportedEncoding, name + ": quantisation " + key + " is not a finite number");
    return it->get<double>();
}

// scale and min have a meaning only when quantised is true; otherwise the tensor is stored as
// plain floats.
struct Entry {
    std::string name;
    tensor::Shape shape;
    bool quantised = false;
    double scale = 0, min = 0;
};

// Compares one manifest entry with the layout at the same position, so the order of the manifest
// counts as well as its content. An entry is returned only when name, shape and encoding have all
// passed.
Entry readEntry(const Json &weight, const FaceWeightLayout &layout)
{
    if (!weight.is_object() || !weight.contains("name") || !weight["name"].is_string())
        fail(FaceModelError::Kind::invalidManifest, "a weight entry has no name");
    Entry entry;
    entry.name = weight["name"].get<std::string>();
    if (entry.name != layout.name)
        fail(FaceModelError::Kind::unexpectedTensor, "expected " + layout.name + ", found " + entry.name);
    const auto shape = weight.find("shape");
    if (shape == weight.end() || !shape->is_array())
        fail(FaceModelError::Kind::invalidManifest, entry.name + ": no shape");
    for (const Json &size : *shape) {
        // A size written as 3.0 is refused because it is not an integer. An unsigned value beyond
        // int64_t turns negative in the conversion and is refused too.
        if (!size.is_number_integer() || size.get<int64_t>() < 0)
            fail(FaceModelError::Kind::invalidManifest, entry.name + ": shape holds no sizes");
        entry.shape.push_back(size.get<int64_t>());
    }
    if (entry.shape != layout.shape)
        fail(FaceModelError::Kind::unexpectedTensor, entry.name + ": shape " + tensor::shapeText(entry.shape) +
                                                         ", expected " + tensor::shapeText(layout.shape));
    const auto dtype = weight.find("dtype");
    if (dtype == weight.end() || *dtype != "float32")
        fail(FaceModelError::Kind::unsupportedEncoding, entry.name + ": dtype is not float32");
    const auto quantization = weight.find("quantization");
    // An explicit null counts as no quantisation. For a quantised tensor the outer dtype is still
    // float32, the type after decoding, while the inner one names the stored type.
    if (quantization != weight.end() && !quantization->is_null()) {
        // is_object() has to come first: value() throws a JSON exception on anything but an
        // object, and that would not be a FaceModelError.
        if (!quantization->is_object() || quantization->value("dtype", Json()) != "uint8")
            fail(FaceModelError::Kind::unsupportedEncoding, entry.name + ": quantisation is not uint8");
        entry.quantised = true;
        entry.scale = finiteNumber(*quantization, "scale", entry.name);
        entry.min = finiteNumber(*quantization, "min", entry.name);
        // q · scale + min is linear in q, so its ends (q = 0 and 255) bound every weight.
        for (const double q : {0.0, 255.0})
            if (!saneWeight(q * entry.scale + entry.min))
                fail(FaceModelError::Kind::unsupportedEncoding,
                     entry.name + ": quantisation scale and min give weights beyond " +
                         std::to_string(int(kMaxWeightMagnitude)));
    }
    return entry;
}

}  // namespace

QString FaceModelError::errorDescription() const
{
    if (kind_ == Kind::notFound)
        return QStringLiteral("Gesichtsmodell nicht gefunden: ") + QString::fromStdString(what());
    return QStringLiteral("Das Gesichtsmodell ist ungültig: ") + QString::fromStdString(what());
}

std::map<std::string, tensor::Tensor> loadFaceModelWeights(const QString &folder, const QString &manifestName,
                                                           const QString &binaryName,
                                                           const std::vector<FaceWeightLayout> &expected)
{
    const QDir dir(folder);
    const QByteArray manifestBytes = readManifest(dir.filePath(manifestName));
    Json manifest;
    try {
        manifest = Json::parse(manifestBytes.constBegin(), manifestBytes.constEnd());
    } catch (const Json::exception &error) {
        fail(FaceModelError::Kind::invalidManifest, manifestName.toStdString() + ": " + error.what());
    }
    if (!manifest.is_array() || manifest.size() != 1 || !manifest[0].is_object())
        fail(FaceModelError::Kind::invalidManifest, "the manifest does not hold exactly one group");
    const Json &group = manifest[0];
    // The binary is always the expected file beside the manifest; the manifest's path only has
    // to name it, so it can never point anywhere else.
    const auto paths = group.find("paths");
    if (paths == group.end() || !paths->is_array() || paths->size() != 1 || (*paths)[0] != binaryName.toStdString())
        fail(FaceModelError::Kind::invalidManifest, "the manifest does not name " + binaryName.toStdString());
    const auto weights = group.find("weights");
    if (weights == group.end() || !weights->is_array())
        fail(FaceModelError::Kind::invalidManifest, "the manifest lists no weights");
    // The loop below indexes the manifest's list by positions in expected, so the two lengths must
    // agree before it starts.
    if (weights->size() != expected.size())
        fail(FaceModelError::Kind::unexpectedTensor, "the manifest lists " + std::to_string(weights->size()) +
                                                         " tensors, expected " + std::to_string(expected.size()));

    std::vector<Entry> entries;
    uint64_t totalBytes = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        entries.push_back(readEntry((*weights)[i], expected[i]));
        const uint64_t count = uint64_t(tensor::elementCount(entries.back().shape));
        // A quantised element takes one byte, a float four: a shape of 3 × 3 × 3 × 32 has 864
        // elements and takes 864 or 3456 bytes.
        const uint64_t bytes = entries.back().quantised ? count : count * 4;
        // Compares with the room that is left instead of adding first, because an unsigned sum
        // would wrap round to a small number unnoticed.
        if (bytes > std::numeric_limits<uint64_t>::max() - totalBytes)
            fail(FaceModelError::Kind::invalidManifest, "the tensor sizes overflow");
        totalBytes += bytes;
    }

    // The length is checked before anything is read, and each tensor is read straight into
    // its own buffer: no copy of the whole file, and no read past what the manifest describes.
    const QString binaryPath = dir.filePath(binaryName);
    const std::string binaryText = binaryName.toStdString();
    RegularFile binary(QFile::encodeName(binaryPath));
    if (!binary.isOpen())
        fail(FaceModelError::Kind::notFound,
             QDir::toNativeSeparators(binaryPath).toStdString() + ": " + binary.errorString().toStdString());
    // Always throws, since fail() does not return. The calls below rely on that: code after them
    // would otherwise go on with bytes that were never read.
    const auto lengthError = [&](int64_t length) {
        fail(FaceModelError::Kind::invalidLength, binaryText + " holds " + std::to_string(length) +
                                                      " bytes, the manifest describes " + std::to_string(totalBytes));
    };
    if (uint64_t(binary.size()) != totalBytes)
        lengthError(binary.size());

    std::map<std::string, tensor::Tensor> tensors;
    // Shared by all tensors, so its memory is reused from one quantised tensor to the next.
    std::vector<unsigned char> quantised;
    int64_t offset = 0;
    // The file is read front to back without seeking, so the entries' order is also the order of
    // the tensors' bytes. offset counts the bytes consumed and serves the error texts.
    for (const Entry &entry : entries) {
        tensor::Tensor t(entry.shape);
        float *out = t.mutableData();
        const int64_t count = t.size();
        const size_t bytes = size_t(count) * (entry.quantised ? 1 : 4);
        quantised.resize(entry.quantised ? size_t(count) : 0);
        // Plain floats go straight into the tensor's memory; quantised bytes go to the side buffer
        // and are expanded below.
        if (!readExactly(binary.descriptor(), entry.quantised ? static_cast<void *>(quantised.data()) : out, bytes,
                         binaryText))
            lengthError(offset);  // shrunk since its length was checked
        offset += int64_t(bytes);
        for (int64_t i = 0; i < count; ++i) {
            // With a scale of 0.01 and a min of −1.2, byte 0 becomes −1.2, byte 120 becomes 0 and
            // byte 255 becomes 1.35.
            if (entry.quantised)
                out[i] = float(double(quantised[size_t(i)]) * entry.scale + entry.min);
            // For plain floats this is the first check of the values; the manifest says nothing
            // about their range. NaN and infinity fail it as well.
            if (!saneWeight(out[i]))
                fail(FaceModelError::Kind::invalidWeights, entry.name + ": weight " + std::to_string(i) +
                                                               " is not finite or beyond " +
                                                               std::to_string(int(kMaxWeightMagnitude)));
        }
        // emplace() keeps the first tensor of a repeated name, so the names in expected must
        // differ for each tensor to reach the result.
        tensors.emplace(entry.name, std::move(t));
    }
    // Here the end of the file is the wanted outcome: one more readable byte means the length no
    // longer matches the manifest.
    char extra = 0;
    if (readExactly(binary.descriptor(), &extra, 1, binaryText))
        lengthError(offset + 1);  // grew since its length was checked
    return tensors;
}

}  // namespace orvalis
