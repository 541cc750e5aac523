#pragma once

// The weight files of the face-recognition network: a JSON manifest (one group listing every
// tensor's name, shape, dtype and optional uint8 quantisation, and the one binary file that
// holds them in manifest order) and that binary file. Only the expected tensors, in the
// expected order and shapes, are accepted; the binary must be exactly as long as the manifest
// says (checked before it is read), and every weight finite and of a sane size. Thread-safe;
// blocks on file I/O.

#include "tensor/Tensor.hpp"

#include <QString>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalis {

class FaceModelError : public std::runtime_error {
public:
    enum class Kind {
        notFound,             // a file is missing, unreadable or not a regular file
        invalidManifest,      // not the JSON layout of a weights manifest
        unexpectedTensor,     // a name, order or shape that the network does not have
        unsupportedEncoding,  // a dtype or quantisation other than float32 and uint8
        invalidLength,        // the binary's length differs from the manifest's sum
        invalidWeights,       // a weight that is not finite or of no sane size
        cannotLoad,           // loading failed otherwise
    };
    FaceModelError(Kind kind, const std::string &message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }
    QString errorDescription() const;

private:
    Kind kind_;
};

struct FaceWeightLayout {
    std::string name;
    tensor::Shape shape;
};

// Reads folder/manifestName and the binary it names (which must be binaryName, in the same
// folder), checks them against `expected` and returns the tensors by name, dequantised as
// q · scale + min in double precision. Throws FaceModelError.
std::map<std::string, tensor::Tensor> loadFaceModelWeights(const QString &folder, const QString &manifestName,
                                                           const QString &binaryName,
                                                           const std::vector<FaceWeightLayout> &expected);

}  // namespace orvalis
