/*
 * Tests the two halves of weight loading separately: a module tree that must take a complete set
 * of tensors or refuse it unchanged, and a safetensors reader that must report a fitting kind of
 * error for each broken file. The module test builds its tensors in memory and spoils one entry at
 * a time. The reader tests write files into a temporary folder, some of them byte by byte, so that
 * header length, JSON and data size can disagree. The test for exhausted address space runs in a
 * child process and is judged by its exit code.
 */
#include "tensor/Layers.hpp"
#include "tensor/Safetensors.hpp"

#include "testing/FifoGuard.hpp"
#include "testing/ProcessMemory.hpp"
#include "testing/SafetensorsWriter.hpp"
#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <new>

using namespace orvalis;
using tensor::Tensor;

namespace {
// The tree refers to the members themselves, so an update of a Pair shows in first and norm. Keys
// come out in registration order, and a registered name may hold a dot, which gives norm the
// prefix layers.0 without a container in between.
class Pair : public tensor::Module {
public:
    Pair() : first(3, 2), norm(2, 1e-6f)
    {
        registerModule("first", first);
        registerModule("layers.0", norm);
    }
    tensor::LinearLayer first;
    tensor::LayerNormLayer norm;
};

// A complete, correctly shaped set for Pair. A weight is outputs by inputs, hence 2 by 3 for a
// layer of 3 inputs and 2 outputs. Each call builds a new map, so a test can spoil its own.
std::map<std::string, Tensor> fullSet()
{
    return {{"first.weight", Tensor({2, 3})},
            {"first.bias", Tensor({2})},
            {"layers.0.weight", Tensor({2})},
            {"layers.0.bias", Tensor({2})}};
}

// Loads the file under an address-space limit a little above what the process holds, and ends
// the process: with 0 for std::bad_alloc, another code for anything else.
[[noreturn]] void loadUnderAddressSpaceLimit(const std::string &path)
{
    // The limit lies 256 MiB above the current size, which leaves room for small allocations but
    // not for mapping 4 GiB.
    const int64_t held = test::statusKilobytes("VmSize:") * 1024;
    const auto limit = rlim_t(held + (int64_t(256) << 20));
    const rlimit addressSpace{limit, limit};
    // A size that cannot be read or a refused limit ends with 2, so a failed set-up does not pass
    // for the expected lack of memory.
    if (held <= 0 || ::setrlimit(RLIMIT_AS, &addressSpace) != 0)
        std::_Exit(2);
    try {
        tensor::loadSafetensors(path);
        std::_Exit(3);
    } catch (const std::bad_alloc &) {
        std::_Exit(0);
    } catch (...) {
        std::_Exit(4);
    }
}

// Padding uses spaces, which JSON allows after the value, to reach a multiple of 8: the seven
// characters of {"a":5} become 8. The data is zeros, and its size is independent of the offsets in
// the header, so the two can contradict each other.
void writeRaw(const std::string &path, const std::string &header, size_t dataBytes, bool padLength = true)
{
    std::string text = header;
    if (padLength)
        while (text.size() % 8)
            text += ' ';
    std::ofstream out(path, std::ios::binary);
    const uint64_t length = text.size();
    // Lowest byte first, whatever the machine's own order: a length of 1000 becomes E8 03 and six
    // zero bytes.
    for (int i = 0; i < 8; ++i)
        out.put(char((length >> (8 * i)) & 0xff));
    out << text << std::string(dataBytes, '\0');
}
}  // namespace

TEST(ModuleTree, KeysAndStrictUpdate)
{
    Pair module;
    std::vector<std::string> keys;
    for (const auto &[key, parameter] : module.namedParameters())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"first.weight", "first.bias", "layers.0.weight", "layers.0.bias"}));

    auto missing = fullSet();
    missing.erase("layers.0.bias");
    auto extra = fullSet();
    extra["layers.1.weight"] = Tensor({2});
    auto misshaped = fullSet();
    // Both shapes hold 6 values, so comparing element counts alone would let this through.
    misshaped["first.weight"] = Tensor({3, 2});
    for (const auto &tensors : {missing, extra, misshaped}) {
        try {
            module.update(tensors);
            ADD_FAILURE() << "update accepted a wrong set";
        } catch (const tensor::ModuleUpdateError &error) {
            EXPECT_FALSE(error.errorDescription().isEmpty());
        }
        EXPECT_FALSE(module.first.weight.hasStorage()) << "a failed update changes nothing";
    }
    // The loop above already fails when nothing is thrown, so these blocks only look at the
    // details of the error.
    try {
        module.update(missing);
    } catch (const tensor::ModuleUpdateError &error) {
        EXPECT_EQ(error.missingKeys(), std::vector<std::string>{"layers.0.bias"});
    }
    try {
        module.update(extra);
    } catch (const tensor::ModuleUpdateError &error) {
        EXPECT_EQ(error.unknownKeys(), std::vector<std::string>{"layers.1.weight"});
    }
    try {
        module.update(misshaped);
    } catch (const tensor::ModuleUpdateError &error) {
        ASSERT_EQ(error.mismatched().size(), 1u);
        EXPECT_EQ(error.mismatched()[0].key, "first.weight");
        EXPECT_EQ(error.mismatched()[0].expected, (tensor::Shape{2, 3}));
    }

    const auto good = fullSet();
    module.update(good);
    EXPECT_EQ(module.first.weight.data(), good.at("first.weight").data()) << "weights are shared, not copied";
}

TEST(Safetensors, ReadsTensorsInPlace)
{
    test::TempLibrary lib;
    const std::string path = lib.file("w.safetensors").toStdString();
    test::writeSafetensors(path, {{"a", Tensor({2, 3}, {1, 2, 3, 4, 5, 6})},
                                  {"b.c", Tensor({1}, {-7})},
                                  {"empty", Tensor({0, 4})}});
    const auto tensors = tensor::loadSafetensors(path);
    ASSERT_EQ(tensors.size(), 3u);
    EXPECT_EQ(tensors.at("a").shape(), (tensor::Shape{2, 3}));
    EXPECT_EQ(tensors.at("a").values(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(tensors.at("b.c").values(), std::vector<float>{-7});
    EXPECT_FALSE(tensors.at("a").isWritable()) << "a view into the mapping";

    // Data that does not start on a 4-byte boundary is still read correctly, an empty tensor too.
    const std::string odd = lib.file("odd.safetensors").toStdString();
    {
        const std::string header = R"({"x":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                                   R"("e":{"dtype":"F32","shape":[0,5],"data_offsets":[8,8]}}  )";
        std::ofstream out(odd, std::ios::binary);
        const uint64_t length = header.size();
        // The header is 111 bytes, so the data starts at byte 119, 3 past a multiple of 4. This
        // check stops an edited header from quietly aligning the data.
        ASSERT_NE((8 + length) % 4, 0u);
        for (int i = 0; i < 8; ++i)
            out.put(char((length >> (8 * i)) & 0xff));
        const float values[2] = {1.5f, -2.5f};
        out << header;
        out.write(reinterpret_cast<const char *>(values), 8);
    }
    const auto oddTensors = tensor::loadSafetensors(odd);
    EXPECT_EQ(oddTensors.at("x").values(), (std::vector<float>{1.5f, -2.5f}));
    EXPECT_EQ(oddTensors.at("e").shape(), (tensor::Shape{0, 5}));
}

// A file that the address space has no room for is memory that ran out, not a file that cannot
// be read: under an address-space limit a little above what the process holds, a sparse file of
// 4 GiB does not map.
TEST(Safetensors, AFileTheAddressSpaceCannotHoldIsMemoryThatRanOut)
{
    // A child of its own, started afresh: a limit set in a fork of this threaded process could
    // meet a lock that another thread held.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempLibrary lib;
    const QString path = lib.file("large.safetensors");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(int64_t(4) << 30));
    }
    // In the threadsafe style the child runs this test again from its start, so it makes its own
    // file before the limit is set.
    EXPECT_EXIT(loadUnderAddressSpaceLimit(path.toStdString()), ::testing::ExitedWithCode(0), "");
}

TEST(Safetensors, RefusesBrokenFiles)
{
    using Kind = tensor::SafetensorsError::Kind;
    test::TempLibrary lib;
    struct Case {
        const char *name;
        std::string header;
        size_t dataBytes;
        Kind kind;
    };
    // Describes 4 floats, 16 bytes, so [0,16] is the range that fits, provided the file holds that
    // much data.
    const std::string ok = R"("dtype":"F32","shape":[2,2])";
    // The overflowing shape asks for 2^32 · 2^32 · 16 = 2^68 elements, which wraps to 0 in 64 bits
    // and would then match its empty range [0,0]; the product needs an overflow check to be
    // refused.
    const Case cases[] = {
        {"not json", "{not json", 0, Kind::invalidHeader},
        {"array", "[1,2]", 0, Kind::invalidHeader},
        {"entry not object", R"({"a":5})", 0, Kind::invalidTensor},
        {"half precision", R"({"a":{"dtype":"F16","shape":[2],"data_offsets":[0,4]}})", 4, Kind::unsupportedDtype},
        {"range beyond file", "{\"a\":{" + ok + R"(,"data_offsets":[0,16]}})", 8, Kind::invalidTensor},
        {"reversed range", "{\"a\":{" + ok + R"(,"data_offsets":[16,0]}})", 16, Kind::invalidTensor},
        {"short range", "{\"a\":{" + ok + R"(,"data_offsets":[0,12]}})", 16, Kind::invalidTensor},
        {"negative size", R"({"a":{"dtype":"F32","shape":[-1,4],"data_offsets":[0,16]}})", 16, Kind::invalidTensor},
        {"fractional size", R"({"a":{"dtype":"F32","shape":[1.5],"data_offsets":[0,4]}})", 4, Kind::invalidTensor},
        {"overflowing shape", R"({"a":{"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,0]}})", 0,
         Kind::invalidTensor},
        {"missing offsets", "{\"a\":{" + ok + "}}", 16, Kind::invalidTensor},
        {"three offsets", "{\"a\":{" + ok + R"(,"data_offsets":[0,8,16]}})", 16, Kind::invalidTensor},
        {"duplicate name", "{\"a\":{" + ok + R"(,"data_offsets":[0,16]},"a":{)" + ok + R"(,"data_offsets":[0,16]}})",
         16, Kind::duplicateTensor},
    };
    for (const Case &c : cases) {
        const std::string path = lib.file(QString::fromUtf8(c.name) + ".safetensors").toStdString();
        writeRaw(path, c.header, c.dataBytes);
        try {
            tensor::loadSafetensors(path);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const tensor::SafetensorsError &error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name << ": " << error.what();
        }
    }

    auto expectKind = [](const std::string &path, Kind kind) {
        try {
            tensor::loadSafetensors(path);
            ADD_FAILURE() << path << ": accepted";
        } catch (const tensor::SafetensorsError &error) {
            EXPECT_EQ(error.kind(), kind) << path << ": " << error.what();
        }
    };
    expectKind(lib.file("missing.safetensors").toStdString(), Kind::cannotOpen);
    // On POSIX systems a folder can be opened for reading, so a successful open alone does not
    // make a path acceptable.
    QDir(lib.path()).mkdir("folder.safetensors");
    expectKind(lib.file("folder.safetensors").toStdString(), Kind::cannotOpen);
    // A FIFO is refused at once, not waited on until something writes to it.
    const QString fifo = lib.file("fifo.safetensors");
    ASSERT_TRUE(test::makeFifo(fifo));
    const auto load = [&] { expectKind(fifo.toStdString(), Kind::cannotOpen); };
    EXPECT_TRUE(test::returnsWithoutWriter(fifo, load));
    const std::string tiny = lib.file("tiny.safetensors").toStdString();
    // Three bytes cannot even hold the eight-byte header length.
    std::ofstream(tiny, std::ios::binary) << "abc";
    expectKind(tiny, Kind::invalidHeader);
    // A header length larger than the file.
    const std::string longHeader = lib.file("long.safetensors").toStdString();
    {
        std::ofstream out(longHeader, std::ios::binary);
        const uint64_t length = 1000;
        for (int i = 0; i < 8; ++i)
            out.put(char((length >> (8 * i)) & 0xff));
        out << "{}";
    }
    expectKind(longHeader, Kind::invalidHeader);
    const std::string hugeHeader = lib.file("huge.safetensors").toStdString();
    {
        std::ofstream out(hugeHeader, std::ios::binary);
        // With all bits set the length is 2^64 - 1. Adding the 8 bytes of the length field wraps
        // to 7, less than the file's 10 bytes, so a bounds check that adds first would accept it.
        for (int i = 0; i < 8; ++i)
            out.put(char(0xff));
        out << "{}";
    }
    expectKind(hugeHeader, Kind::invalidHeader);
}
