#pragma once

#include "tensor/Tensor.hpp"

#include <QString>

#include <map>
#include <stdexcept>
#include <string>

namespace orvalis::tensor {

// Thrown when a weight file cannot be read or is not a valid safetensors file of float32 tensors.
class SafetensorsError : public std::runtime_error {
public:
    enum class Kind {
        cannotOpen,        // missing, unreadable or not a regular file
        invalidHeader,     // header length, JSON or layout malformed
        unsupportedDtype,  // a tensor that is not F32
        invalidTensor,     // shape or byte range inconsistent or outside the file
        duplicateTensor,   // a name that occurs twice
    };
    SafetensorsError(Kind kind, std::string tensorName, const std::string &message);
    Kind kind() const { return kind_; }
    // The tensor concerned, empty for errors of the whole file.
    const std::string &tensorName() const { return tensorName_; }
    QString errorDescription() const;

private:
    Kind kind_;
    std::string tensorName_;
};

// Reads a safetensors file by memory-mapping it: the returned float32 tensors are read-only
// views into the mapping, which stays mapped while any of them is alive. Every count, offset
// and shape is checked against the mapped size before use. Throws std::bad_alloc when the
// file does not fit into the address space. Thread-safe; blocks on file I/O.
std::map<std::string, Tensor> loadSafetensors(const std::string &path);

}  // namespace orvalis::tensor
