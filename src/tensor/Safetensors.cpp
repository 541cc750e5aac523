/*
 * Turns a weight file into named tensors without copying aligned data. The file is mapped whole,
 * its length prefix and JSON header are checked, and each header entry is then checked against the
 * data area behind the header before a pointer is formed. The mapping sits in a shared_ptr that
 * each borrowed tensor also holds, so it outlives the loader. Failures leave as SafetensorsError
 * with a kind, which selects the German text for the user.
 */
#include "tensor/Safetensors.hpp"

#include "support/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <vector>

namespace orvalis::tensor {

namespace {

// Bounds what the JSON parser is given: 104,857,600 bytes, even when the file itself is larger.
constexpr uint64_t kMaxHeaderLength = 100u * 1024u * 1024u;

// A read-only private mapping of a whole file, unmapped on destruction.
class MappedFile {
public:
    explicit MappedFile(const std::string &path)
    {
        const RegularFile file(QByteArray::fromStdString(path));
        if (!file.isOpen())
            throw SafetensorsError(SafetensorsError::Kind::cannotOpen, {},
                                   path + ": " + file.errorString().toStdString());
        size_ = uint64_t(file.size());
        // mmap refuses a length of zero, so an empty file keeps a null data_ and size 0;
        // loadSafetensors rejects it by its size before reading a byte.
        if (size_ > 0) {
            void *p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.descriptor(), 0);
            if (p == MAP_FAILED) {
                // Saved at once, because building the message below may change errno.
                const int error = errno;
                // The address space has no room for the file: memory ran out, the file is fine.
                if (error == ENOMEM)
                    throw std::bad_alloc();
                throw SafetensorsError(SafetensorsError::Kind::cannotOpen, {}, path + ": " + std::strerror(error));
            }
            data_ = static_cast<const unsigned char *>(p);
            ::madvise(p, size_, MADV_WILLNEED);  // start reading the weights in ahead of use
        }
    }
    ~MappedFile()
    {
        if (data_)
            ::munmap(const_cast<unsigned char *>(data_), size_);
    }
    // A copy would unmap the same range a second time.
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    const unsigned char *data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    const unsigned char *data_ = nullptr;
    uint64_t size_ = 0;
};

[[noreturn]] void fail(SafetensorsError::Kind kind, const std::string &name, const std::string &message)
{
    throw SafetensorsError(kind, name, message);
}

// Accepts an integer stored as either signed or unsigned, as long as it is not negative. A value
// such as -1, 4.0 or "4" raises invalidTensor, with what naming the offending field.
uint64_t unsignedValue(const nlohmann::json &value, const std::string &name, const char *what)
{
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0))
        fail(SafetensorsError::Kind::invalidTensor, name, std::string(what) + " is not a non-negative integer");
    return value.get<uint64_t>();
}

}  // namespace

// The base class is initialised before the members, so the message reads tensorName before it is
// moved into tensorName_.
SafetensorsError::SafetensorsError(Kind kind, std::string tensorName, const std::string &message)
    : std::runtime_error(tensorName.empty() ? "safetensors: " + message
                                            : "safetensors: tensor \"" + tensorName + "\": " + message),
      kind_(kind),
      tensorName_(std::move(tensorName))
{
}

QString SafetensorsError::errorDescription() const
{
    switch (kind_) {
    case Kind::cannotOpen:
        return QStringLiteral("Die Gewichtsdatei kann nicht gelesen werden.");
    case Kind::unsupportedDtype:
        return QStringLiteral("Die Gewichtsdatei enthält einen nicht unterstützten Datentyp: ") +
               QString::fromStdString(tensorName_);
    // The remaining kinds all mean a damaged file; what() already carries the tensor name where
    // there is one.
    default:
        return QStringLiteral("Die Gewichtsdatei ist beschädigt: ") + QString::fromStdString(what());
    }
}

std::map<std::string, Tensor> loadSafetensors(const std::string &path)
{
    auto file = std::make_shared<MappedFile>(path);
    const uint64_t size = file->size();
    if (size < 8)
        fail(SafetensorsError::Kind::invalidHeader, {}, "file shorter than its header length");
    // The first eight bytes hold the header length, lowest byte first. Going from byte 7 down to
    // byte 0 makes the result independent of the host's byte order: bytes 02 01 followed by six
    // zeros give 1 * 256 + 2 = 258.
    uint64_t headerLength = 0;
    for (int i = 7; i >= 0; --i)
        headerLength = (headerLength << 8) | file->data()[i];
    // Comparing with size - 8, which cannot wrap after the check above, avoids the sum
    // headerLength + 8, which could overflow for a huge length.
    if (headerLength > size - 8 || headerLength > kMaxHeaderLength)
        fail(SafetensorsError::Kind::invalidHeader, {},
             "header length " + std::to_string(headerLength) + " does not fit a file of " + std::to_string(size) +
                 " bytes");
    const char *headerText = reinterpret_cast<const char *>(file->data() + 8);

    // Duplicate names are refused: the JSON parser alone would keep the last one silently.
    std::set<std::string> names;
    std::string duplicate;
    const nlohmann::json::parser_callback_t onEvent = [&](int depth, nlohmann::json::parse_event_t event,
                                                          nlohmann::json &parsed) {
        // Depth 1 is the level of the tensor names. Deeper keys such as "dtype" recur in every
        // entry and must not count as duplicates. The first repeated name is remembered and
        // reported after parsing, so malformed JSON is reported first.
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string() &&
            !names.insert(parsed.get<std::string>()).second && duplicate.empty())
            duplicate = parsed.get<std::string>();
        return true;
    };
    nlohmann::json header;
    try {
        header = nlohmann::json::parse(headerText, headerText + headerLength, onEvent);
    } catch (const nlohmann::json::exception &error) {
        fail(SafetensorsError::Kind::invalidHeader, {}, std::string("header is not valid JSON: ") + error.what());
    }
    // items() also walks arrays, giving their indexes as names, so other JSON values are refused
    // here.
    if (!header.is_object())
        fail(SafetensorsError::Kind::invalidHeader, {}, "header is not a JSON object");
    if (!duplicate.empty())
        fail(SafetensorsError::Kind::duplicateTensor, duplicate, "occurs more than once");

    // Offsets in the header count from here, not from the start of the file. The length check
    // above guarantees that dataStart is at most size, so the subtraction cannot wrap.
    const uint64_t dataStart = 8 + headerLength;
    const uint64_t dataSize = size - dataStart;
    std::map<std::string, Tensor> tensors;
    for (const auto &[name, entry] : header.items()) {
        // The format reserves this name for free-form text; it describes no tensor.
        if (name == "__metadata__")
            continue;
        if (!entry.is_object())
            fail(SafetensorsError::Kind::invalidTensor, name, "entry is not an object");
        const auto dtype = entry.find("dtype");
        const auto shapeValue = entry.find("shape");
        const auto offsets = entry.find("data_offsets");
        if (dtype == entry.end() || !dtype->is_string() || shapeValue == entry.end() || !shapeValue->is_array() ||
            offsets == entry.end() || !offsets->is_array() || offsets->size() != 2)
            fail(SafetensorsError::Kind::invalidTensor, name, "dtype, shape or data_offsets missing or malformed");
        if (dtype->get<std::string>() != "F32")
            fail(SafetensorsError::Kind::unsupportedDtype, name, "dtype " + dtype->get<std::string>() + " is not F32");

        Shape shape;
        // Starts at 1, so an empty shape is a scalar of one value and needs four bytes.
        uint64_t count = 1;
        for (const auto &dimension : *shapeValue) {
            const uint64_t d = unsignedValue(dimension, name, "a shape size");
            // Shape stores int64_t, hence the first limit. The second keeps count at no more than
            // 2^61, so that count * 4 below still fits into 64 bits: for [2^31, 2^31] the second
            // step compares 2^31 with 2^61 / 2^31 = 2^30 and refuses. A zero size skips the
            // division and makes the count 0.
            if (d > uint64_t(std::numeric_limits<int64_t>::max()) || (d != 0 && count > (uint64_t(1) << 61) / d))
                fail(SafetensorsError::Kind::invalidTensor, name, "shape too large");
            count *= d;
            shape.push_back(int64_t(d));
        }
        const uint64_t begin = unsignedValue((*offsets)[0], name, "data_offsets[0]");
        const uint64_t end = unsignedValue((*offsets)[1], name, "data_offsets[1]");
        // begin <= end <= dataSize keeps both the subtraction below and the pointer into the
        // mapping within range.
        if (begin > end || end > dataSize)
            fail(SafetensorsError::Kind::invalidTensor, name,
                 "byte range " + std::to_string(begin) + "…" + std::to_string(end) + " outside the data of " +
                     std::to_string(dataSize) + " bytes");
        // The range must match exactly: a [2, 3] tensor has 6 values and needs 24 bytes, no more
        // and no fewer.
        if (end - begin != count * 4)
            fail(SafetensorsError::Kind::invalidTensor, name,
                 "byte range of " + std::to_string(end - begin) + " bytes does not hold shape " + shapeText(shape));

        const unsigned char *bytes = file->data() + dataStart + begin;
        // The mapping starts on a page boundary, so alignment depends on 8 + headerLength + begin.
        // With a header of 61 bytes and begin 0 the data starts at byte 69, one past a multiple of
        // 4, and is copied.
        if (reinterpret_cast<uintptr_t>(bytes) % alignof(float) == 0) {
            tensors.emplace(name, Tensor::borrowed(shape, reinterpret_cast<const float *>(bytes), file));
        } else {
            // A file whose data is not 4-byte aligned: copy this tensor rather than read it misaligned.
            std::vector<float> values(count);
            // An empty vector may have a null data(), which memcpy must not be given even for zero
            // bytes.
            if (count > 0)
                std::memcpy(values.data(), bytes, count * 4);
            tensors.emplace(name, Tensor(shape, std::move(values)));
        }
    }
    return tensors;
}

}  // namespace orvalis::tensor
