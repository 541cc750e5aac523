// The weights manifest reader on tiny files, one corruption per case; the network against the
// descriptors the model package's own JavaScript computed (tests/fixtures/face_reference); the
// whole extractor on fixture faces. The last two need the installed model files.

#include "services/faces/FaceClusteringService.hpp"
#include "services/faces/FaceDetectionService.hpp"
#include "services/faces/FaceFeatureExtractor.hpp"
#include "services/faces/FaceModelWeights.hpp"
#include "services/faces/FaceRecognitionNetwork.hpp"

#include "FailingAllocations.hpp"

#include "database/DatabaseService.hpp"
#include "platform/FaceDetector.hpp"
#include "testing/ImageFixtures.hpp"
#include "testing/TempLibrary.hpp"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

using namespace orvalis;
using namespace orvalis::test;
using Json = nlohmann::json;

namespace {

// What the loader is told to expect, in file order: six values for the filters, then four for the
// bias.
const std::vector<FaceWeightLayout> kTinyLayout{{"block/filters", {2, 3}}, {"block/bias", {4}}};

// A manifest that matches kTinyLayout: one group with one binary, a tensor quantised to bytes and
// a plain float tensor. The tests damage copies of it, so each failure comes from a single known
// change.
Json tinyManifest()
{
    return Json::array({{{"paths", {"w.bin"}},
                         {"weights",
                          {{{"name", "block/filters"},
                            {"shape", {2, 3}},
                            {"dtype", "float32"},
                            {"quantization", {{"dtype", "uint8"}, {"scale", 0.5}, {"min", -1.0}}}},
                           {{"name", "block/bias"}, {"shape", {4}}, {"dtype", "float32"}}}}}});
}

// The binary that belongs to tinyManifest: six quantised bytes, then four floats of four bytes, 22
// bytes in all. Tests that overwrite a float rely on the bias starting at byte 6.
QByteArray tinyBinary()
{
    QByteArray bytes;
    // A byte q stands for q · 0.5 − 1 under the manifest's scale and min: 0 gives −1, 3 gives 0.5
    // and 255, the largest byte, gives 126.5.
    for (unsigned char q : {0, 1, 2, 3, 4, 255})
        bytes.append(char(q));
    for (float f : {1.5f, -2.0f, 0.25f, 8.0f})
        bytes.append(reinterpret_cast<const char *>(&f), 4);
    return bytes;
}

// The two file names must stay the same as in loadTiny and in the manifest's paths entry.
void writeTiny(const TempLibrary &dir, const Json &manifest, const QByteArray &binary)
{
    writeAll(dir.file(QStringLiteral("m.json")), QByteArray::fromStdString(manifest.dump()));
    writeAll(dir.file(QStringLiteral("w.bin")), binary);
}

std::map<std::string, tensor::Tensor> loadTiny(const TempLibrary &dir)
{
    return loadFaceModelWeights(dir.path(), QStringLiteral("m.json"), QStringLiteral("w.bin"), kTinyLayout);
}

// Why the tiny files are refused; nothing when they load.
std::optional<FaceModelError::Kind> refusalOf(const TempLibrary &dir)
{
    try {
        loadTiny(dir);
    } catch (const FaceModelError &error) {
        // Only the model's own error type is turned into a kind; any other exception escapes and
        // fails the test.
        return error.kind();
    }
    return std::nullopt;
}

// The first default folder that holds the model files, or an empty string, on which the tests that
// need the model skip themselves.
QString installedModel()
{
    for (const QString &folder : FaceNetworkExtractor::defaultFolders())
        if (FaceRecognitionNetwork::hasModelFiles(folder))
            return folder;
    return {};
}

// A made-up picture of 150 × 150 pixels, row by row with three channels side by side. The
// reference file holds a descriptor for exactly these bytes under the name "pattern", so the
// formula cannot change without it. Row 1, column 2, channel 0 gives 7 + 26 + 0 + 2 = 35.
std::vector<uint8_t> patternChip()
{
    std::vector<uint8_t> pixels(150 * 150 * 3);
    for (int r = 0; r < 150; ++r)
        for (int c = 0; c < 150; ++c)
            for (int ch = 0; ch < 3; ++ch)
                pixels[size_t((r * 150 + c) * 3 + ch)] = uint8_t((r * 7 + c * 13 + ch * 71 + (r * c) % 17) % 256);
    return pixels;
}

// Cosine of the angle between two vectors, 1 for the same direction. The second must be at least
// as long as the first, and neither may be all zeros, which would divide by zero. The sums are
// kept in double to limit rounding.
float cosine(const std::vector<float> &a, const std::vector<float> &b)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return float(ab / std::sqrt(aa * bb));
}

}  // namespace

TEST(FaceModelWeights, ReadsFloatAndQuantisedTensors)
{
    TempLibrary dir;
    writeTiny(dir, tinyManifest(), tinyBinary());
    const auto tensors = loadTiny(dir);
    // Exact comparison is possible because all of these values are multiples of a quarter, which
    // float holds without rounding.
    EXPECT_EQ(tensors.at("block/filters").values(), (std::vector<float>{-1, -0.5, 0, 0.5, 1, 126.5}));
    EXPECT_EQ(tensors.at("block/filters").shape(), (tensor::Shape{2, 3}));
    EXPECT_EQ(tensors.at("block/bias").values(), (std::vector<float>{1.5f, -2.0f, 0.25f, 8.0f}));
}

TEST(FaceModelWeights, RefusesEveryCorruption)
{
    using Kind = FaceModelError::Kind;
    struct Case {
        const char *what;
        // Changes the manifest and the binary in place; a case touches only the part it is about.
        std::function<void(Json &, QByteArray &)> corrupt;
        Kind kind;
    };
    // The kinds follow the stage that notices the damage: the manifest's structure, the comparison
    // with the expected layout, the encoding of a tensor, the float values themselves and the
    // length of the binary.
    const Case cases[] = {
        {"two groups", [](Json &m, QByteArray &) { m.push_back(m[0]); }, Kind::invalidManifest},
        {"not an array", [](Json &m, QByteArray &) { m = m[0]; }, Kind::invalidManifest},
        {"path elsewhere", [](Json &m, QByteArray &) { m[0]["paths"] = {"../w.bin"}; }, Kind::invalidManifest},
        {"two paths",
         [](Json &m, QByteArray &) {
             // Both entries name the right file, so it is the number of paths that must be
             // refused.
             m[0]["paths"] = {"w.bin", "w.bin"};
         },
         Kind::invalidManifest},
        {"no weights", [](Json &m, QByteArray &) { m[0].erase("weights"); }, Kind::invalidManifest},
        {"negative size", [](Json &m, QByteArray &) { m[0]["weights"][1]["shape"] = {-4}; }, Kind::invalidManifest},
        {"text size", [](Json &m, QByteArray &) { m[0]["weights"][1]["shape"] = {"4"}; }, Kind::invalidManifest},
        {"nameless", [](Json &m, QByteArray &) { m[0]["weights"][0].erase("name"); }, Kind::invalidManifest},
        {"order", [](Json &m, QByteArray &) { std::swap(m[0]["weights"][0], m[0]["weights"][1]); },
         Kind::unexpectedTensor},
        {"unknown name", [](Json &m, QByteArray &) { m[0]["weights"][1]["name"] = "block/other"; },
         Kind::unexpectedTensor},
        {"shape",
         [](Json &m, QByteArray &) {
             // Still six values, so the length of the binary fits; only the comparison with the
             // expected shape can notice it.
             m[0]["weights"][0]["shape"] = {3, 2};
         },
         Kind::unexpectedTensor},
        {"missing tensor", [](Json &m, QByteArray &) { m[0]["weights"].erase(1); }, Kind::unexpectedTensor},
        {"extra tensor", [](Json &m, QByteArray &) { m[0]["weights"].push_back(m[0]["weights"][1]); },
         Kind::unexpectedTensor},
        {"int32", [](Json &m, QByteArray &) { m[0]["weights"][1]["dtype"] = "int32"; }, Kind::unsupportedEncoding},
        {"uint16", [](Json &m, QByteArray &) { m[0]["weights"][0]["quantization"]["dtype"] = "uint16"; },
         Kind::unsupportedEncoding},
        {"scale text", [](Json &m, QByteArray &) { m[0]["weights"][0]["quantization"]["scale"] = "0.5"; },
         Kind::unsupportedEncoding},
        {"no min", [](Json &m, QByteArray &) { m[0]["weights"][0]["quantization"].erase("min"); },
         Kind::unsupportedEncoding},
        // Finite in the manifest, infinite once dequantised (255 · scale or the float cast overflows).
        {"huge scale", [](Json &m, QByteArray &) { m[0]["weights"][0]["quantization"]["scale"] = 1e308; },
         Kind::unsupportedEncoding},
        {"scale beyond float", [](Json &m, QByteArray &) { m[0]["weights"][0]["quantization"]["scale"] = 1e37; },
         Kind::unsupportedEncoding},
        {"min beyond float", [](Json &m, QByteArray &) { m[0]["weights"][0]["quantization"]["min"] = -1e39; },
         Kind::unsupportedEncoding},
        {"sum beyond float",
         [](Json &m, QByteArray &) {
             // Scale and min each fit into a float, and so does 255 · 1e36 = 2.55e38. Adding
             // 3.3e38 gives 5.85e38, beyond the largest float of about 3.4e38.
             m[0]["weights"][0]["quantization"]["scale"] = 1e36;
             m[0]["weights"][0]["quantization"]["min"] = 3.3e38;
         },
         Kind::unsupportedEncoding},
        {"scale 1e36", [](Json &m, QByteArray &) { m[0]["weights"][0]["quantization"]["scale"] = 1e36; },
         Kind::unsupportedEncoding},
        // 255 · 4 − 1 = 1019: finite, but no weight of a real model comes near it.
        {"scale beyond any weight", [](Json &m, QByteArray &) { m[0]["weights"][0]["quantization"]["scale"] = 4.0; },
         Kind::unsupportedEncoding},
        {"min beyond any weight", [](Json &m, QByteArray &) { m[0]["weights"][0]["quantization"]["min"] = -2000.0; },
         Kind::unsupportedEncoding},
        // The float tensor (the bias) starts after the six quantised bytes.
        {"NaN weight", [](Json &, QByteArray &b) { b.replace(6, 4, QByteArray::fromHex("0000c07f")); },
         Kind::invalidWeights},
        {"infinite weight", [](Json &, QByteArray &b) { b.replace(10, 4, QByteArray::fromHex("0000807f")); },
         Kind::invalidWeights},
        {"negative infinite weight", [](Json &, QByteArray &b) { b.replace(18, 4, QByteArray::fromHex("000080ff")); },
         Kind::invalidWeights},
        {"huge weight", [](Json &, QByteArray &b) { b.replace(14, 4, QByteArray::fromHex("cdcccc7d")); },
         Kind::invalidWeights},
        {"short binary", [](Json &, QByteArray &b) { b.chop(1); }, Kind::invalidLength},
        {"empty binary", [](Json &, QByteArray &b) { b.clear(); }, Kind::invalidLength},
        {"long binary", [](Json &, QByteArray &b) { b.append('\0'); }, Kind::invalidLength},
    };
    for (const Case &c : cases) {
        // A new folder and new copies for each case, so no damage carries over into the next one.
        TempLibrary dir;
        Json manifest = tinyManifest();
        QByteArray binary = tinyBinary();
        c.corrupt(manifest, binary);
        writeTiny(dir, manifest, binary);
        try {
            loadTiny(dir);
            // Reached only when the load did not throw. The loop goes on, so one run shows every
            // case that is wrongly accepted.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const FaceModelError &error) {
            EXPECT_EQ(error.kind(), c.kind) << c.what << ": " << error.what();
            // The text shown to the user opens the same way for every kind of damage.
            EXPECT_TRUE(error.errorDescription().startsWith(QStringLiteral("Das Gesichtsmodell ist ungültig: ")));
        }
    }
}

namespace {

// Bytes this process has read through read() so far.
int64_t bytesRead()
{
    // Linux counts here the bytes that read calls returned, whether from disk or from the cache,
    // so even reading a sparse file would show up.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    return -1;
}

}  // namespace

TEST(FaceModelWeights, FarTooLongFilesAreRefusedUnread)
{
    TempLibrary dir;
    writeTiny(dir, tinyManifest(), tinyBinary());
    // Sparse: a gigabyte on record, nothing on the disk.
    constexpr qint64 kGigabyte = qint64(1) << 30;
    // Growing the file leaves its first 22 bytes valid, so the length alone is the reason to
    // refuse it.
    ASSERT_TRUE(QFile::resize(dir.file(QStringLiteral("w.bin")), kGigabyte));
    const int64_t before = bytesRead();
    // Without the counter the result would be -1 and the comparison at the end would mean nothing,
    // so the test stops here.
    ASSERT_GE(before, 0);
    // The length can be judged from the file's size, with no need to read the content.
    EXPECT_EQ(refusalOf(dir), FaceModelError::Kind::invalidLength);
    // A manifest as long is refused the same way.
    ASSERT_TRUE(QFile::resize(dir.file(QStringLiteral("m.json")), kGigabyte));
    // Both files are too long now, and the error names the manifest: it is checked before the
    // binary.
    EXPECT_EQ(refusalOf(dir), FaceModelError::Kind::invalidManifest);
    // Both refusals together may read less than one mebibyte, against two files of a gigabyte
    // each. The allowance covers the reads of the counter itself.
    EXPECT_LT(bytesRead() - before, 1 << 20);
}

TEST(FaceModelWeights, MissingFilesAndBrokenJson)
{
    TempLibrary dir;
    EXPECT_EQ(refusalOf(dir), FaceModelError::Kind::notFound);
    // JSON that breaks off is an invalid manifest, reported even though the binary does not exist
    // yet either.
    writeAll(dir.file(QStringLiteral("m.json")), "[{\"paths\": ");
    EXPECT_EQ(refusalOf(dir), FaceModelError::Kind::invalidManifest);
    // With a good manifest in place, the absent binary is the next thing to be noticed.
    writeAll(dir.file(QStringLiteral("m.json")), QByteArray::fromStdString(tinyManifest().dump()));
    EXPECT_EQ(refusalOf(dir), FaceModelError::Kind::notFound);
    QDir().mkpath(dir.file(QStringLiteral("w.bin")));  // a folder where the binary should be
    EXPECT_EQ(refusalOf(dir), FaceModelError::Kind::notFound);

    // The network wants every one of its tensors.
    std::map<std::string, tensor::Tensor> weights;
    // Tensors with the right names and shapes are enough to build the network; their values do not
    // matter here.
    for (const FaceWeightLayout &layout : FaceRecognitionNetwork::weightLayouts())
        weights.emplace(layout.name, tensor::Tensor(layout.shape));
    EXPECT_NO_THROW(FaceRecognitionNetwork{weights});
    // Taking away a single tensor must already be refused when the network is built, not later
    // when it runs.
    weights.erase("fc");
    EXPECT_THROW(FaceRecognitionNetwork{weights}, FaceModelError);
    // Pins the number of tensors, so that an entry lost from the layout list or added to it is
    // noticed.
    EXPECT_EQ(FaceRecognitionNetwork::weightLayouts().size(), 117u);
}

TEST(FaceRecognitionNetwork, MatchesThePackageReference)
{
    const QString folder = installedModel();
    if (folder.isEmpty())
        GTEST_SKIP() << "face model not installed (scripts/install-deps)";
    const FaceRecognitionNetwork network = FaceRecognitionNetwork::load(folder);
    QFile file(QStringLiteral(ORVALIS_FIXTURES_DIR "/face_reference/face_reference.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Json reference = Json::parse(file.readAll().toStdString());
    const QByteArray chip = readAll(QStringLiteral(ORVALIS_FIXTURES_DIR "/face_reference/astronaut_chip.rgb"));
    // Raw pixels without a header: the size is the only thing to check before the network is
    // handed a bare pointer, and it must be 67500 bytes.
    ASSERT_EQ(chip.size(), 150 * 150 * 3);
    const std::vector<uint8_t> pattern = patternChip();
    const std::pair<const char *, const uint8_t *> inputs[] = {{"astronaut_chip",
                                                                reinterpret_cast<const uint8_t *>(chip.constData())},
                                                               {"pattern", pattern.data()}};
    // A real face and the pattern go through the same comparison. The names are also the keys of
    // the descriptors in the reference file.
    for (const auto &[name, pixels] : inputs) {
        const std::vector<float> expected = reference["descriptors"][name].get<std::vector<float>>();
        const std::vector<float> actual = network.descriptor(pixels);
        // The sizes must agree before the loop below indexes both vectors.
        ASSERT_EQ(actual.size(), expected.size()) << name;
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(actual[i], expected[i], 1e-4) << name << " component " << i;
    }
    // A picture one pixel too narrow gives an empty descriptor; it is not scaled to fit.
    EXPECT_TRUE(network.descriptor(QImage(149, 150, QImage::Format_RGB888)).empty());
}

namespace {

// Encodes the picture in memory and decodes it again, so the copy carries the losses of the given
// JPEG quality without a file on disk.
QImage jpegCopy(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return QImage::fromData(bytes, "JPEG");
}

// Multiplies each colour channel by the factor, drops the fraction and stops at 255: with 1.35 a
// value of 200 would become 270 and ends at 255, with 0.6 it becomes 120. There is no lower limit,
// so the factor must not be negative.
QImage brightened(const QImage &image, double factor)
{
    // Converting first gives a format in which any pixel can be set to any colour, and it leaves
    // the caller's picture as it was.
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QColor c = out.pixelColor(x, y);
            out.setPixelColor(x, y,
                              QColor(std::min(255, int(c.red() * factor)), std::min(255, int(c.green() * factor)),
                                     std::min(255, int(c.blue() * factor))));
        }
    return out;
}

// The name is more than a label for messages: LibraryOfTwoPeopleGivesOneGroupEach picks transforms
// by it, so renaming one here silently drops it there until the counts fail.
struct Transform {
    const char *name;
    std::function<QImage(const QImage &)> apply;
};

// The same face as another picture: what the calibration and the library check use.
const std::vector<Transform> &transforms()
{
    // Built on the first call and shared from then on. The crop takes 24 pixels off the left, 16
    // off the right, 12 off the top and 18 off the bottom, so the face moves within the frame
    // while staying in the picture.
    static const std::vector<Transform> all{
        {"mirrored", [](const QImage &i) { return i.mirrored(true, false); }},
        {"scaled 0.6", [](const QImage &i) { return i.scaledToWidth(i.width() * 6 / 10, Qt::SmoothTransformation); }},
        {"scaled 1.5", [](const QImage &i) { return i.scaledToWidth(i.width() * 3 / 2, Qt::SmoothTransformation); }},
        {"cropped", [](const QImage &i) { return i.copy(24, 12, i.width() - 40, i.height() - 30); }},
        {"brighter", [](const QImage &i) { return brightened(i, 1.35); }},
        {"darker", [](const QImage &i) { return brightened(i, 0.6); }},
        {"greyscale", [](const QImage &i) { return i.convertToFormat(QImage::Format_Grayscale8); }},
        {"jpeg 20", [](const QImage &i) { return jpegCopy(i, 20); }},
    };
    return all;
}

}  // namespace

TEST(FaceRecognitionNetwork, SamePersonScoresAboveDifferentPeople)
{
    const QString folder = installedModel();
    if (folder.isEmpty())
        GTEST_SKIP() << "face model not installed (scripts/install-deps)";
    // The service and the test share one extractor: the service computes the vectors, the test
    // asks the same object for the calibrated score.
    auto extractor = std::make_shared<FaceNetworkExtractor>();
    // prepare returns the reason for a failure, so an empty optional means that the model is
    // loaded.
    ASSERT_FALSE(extractor->prepare(QString()));
    FaceClusteringService service(extractor);
    const FaceDetectionService detection;
    // Detects the one face of a picture and computes its vector. When either step fails the vector
    // is empty, which the callers catch by checking for 128 components. The lambda returns a
    // value, so it can use EXPECT but not ASSERT.
    const auto vectorOf = [&](const QImage &picture, const std::string &what) {
        const std::vector<FaceRecord> faces = detection.detectFaces(picture, 1);
        EXPECT_EQ(faces.size(), 1u) << what;
        if (faces.empty())
            return std::vector<float>();
        return service.featureVector(faces[0], picture).value_or(std::vector<float>());
    };
    // Indexed by person, then by copy; copy 0 is the untouched picture.
    std::vector<std::vector<std::vector<float>>> people;
    for (const char *file : {"astronaut.jpg", "grace_hopper.jpg"}) {
        const QImage picture(QStringLiteral(ORVALIS_FIXTURES_DIR "/faces/") + QString::fromLatin1(file));
        std::vector<std::vector<float>> copies{vectorOf(picture, file)};
        ASSERT_EQ(copies[0].size(), 128u) << file;
        for (const Transform &t : transforms()) {
            copies.push_back(vectorOf(t.apply(picture), std::string(file) + " " + t.name));
            ASSERT_EQ(copies.back().size(), 128u) << file << " " << t.name;
            // Each changed copy is compared with the original only, not with the other copies.
            const float same = cosine(copies[0], copies.back());
            // The limits apply to the calibrated score, not to the raw cosine, which is printed to
            // help when a limit is missed.
            EXPECT_GE(extractor->calibratedSimilarity(same), 0.95f) << file << " " << t.name << ": " << same;
        }
        people.push_back(std::move(copies));
    }
    // The lowest value a cosine can have, so the first pair always replaces it.
    float highest = -1;
    // Nine copies of each person make 81 pairs. Keeping the highest cosine tests the worst pair,
    // which stands for the rest as long as the calibration rises with the cosine.
    for (const auto &a : people[0])
        for (const auto &b : people[1])
            highest = std::max(highest, cosine(a, b));
    EXPECT_LT(extractor->calibratedSimilarity(highest), 0.81f) << highest;
}

TEST(FaceRecognitionNetwork, ExtractorSaysWhatIsMissing)
{
    TempLibrary empty;
    // The given list takes the place of the default folders, so an installed model cannot hide the
    // failure.
    FaceNetworkExtractor noModel(QStringList{empty.path()});
    const std::optional<QString> reason = noModel.prepare(empty.file(QStringLiteral("models")));
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->contains(QStringLiteral("scripts/install-deps"))) << reason->toStdString();
    // Neither the landmarks nor the model can be found here, and the message names the package for
    // the landmarks: they are looked for first.
    FaceNetworkExtractor noPredictor(QStringList{empty.path()}, empty.file(QStringLiteral("missing.dat")));
    ASSERT_TRUE(noPredictor.prepare(QString()));
    // A second attempt has to report the failure again, and must not take the earlier try as done.
    EXPECT_TRUE(noPredictor.prepare(QString())->contains(QStringLiteral("libdlib-data")));
}

// Memory that runs out while a part of the model loads is said to be that, not a missing file:
// dlib's reading of the landmarks, then the network's weights, each meet allocations that fail.
TEST(FaceRecognitionNetwork, ExtractorSaysWhenMemoryRanOut)
{
    // Both parts must be installed, since otherwise prepare would stop at an absent file and not
    // reach the large allocations.
    const QString installed = installedModel();
    const QString predictor = QString::fromLatin1(FaceAligner::defaultPredictorPath);
    if (installed.isEmpty() || !QFileInfo(predictor).isFile())
        GTEST_SKIP() << "face model or landmarks not installed (scripts/install-deps)";
    // Larger than any allocation on the way to the models, smaller than their parts.
    constexpr size_t kLarge = 16 * 1024;
    FaceNetworkExtractor extractor(QStringList{installed});
    std::optional<QString> reason;
    // The counter is compared with this earlier value, so refusals from before do not count.
    int refused = FailingAllocations::refused();
    {
        // Allocations fail only while this object exists. The block ends right after prepare, so
        // the checks and their messages can allocate again.
        const FailingAllocations failing(kLarge);
        reason = extractor.prepare(QString());
    }
    // Proves that an allocation really was refused; without that the reason checked next could
    // have come from something else.
    EXPECT_GT(FailingAllocations::refused(), refused);
    EXPECT_EQ(reason,
              "Gesichtsmodell nicht geladen: zu wenig Arbeitsspeicher für die Landmarken-Datei " + predictor + ".")
        << reason.value_or("").toStdString();

    // With the landmarks loaded, the network's weights run out of memory in their turn.
    TempLibrary models;
    // A second copy in another folder makes prepare load the weights again, although the installed
    // model is already loaded by then.
    const QString copy = models.file(QString::fromLatin1(FaceNetworkExtractor::modelFolderName));
    for (const char *name : {FaceRecognitionNetwork::manifestFileName, FaceRecognitionNetwork::weightsFileName})
        writeAll(QDir(copy).filePath(QString::fromLatin1(name)),
                 readAll(QDir(installed).filePath(QString::fromLatin1(name))));
    // Loads everything with memory available, so that only the network's weights are left to fail
    // in the next attempt.
    ASSERT_FALSE(extractor.prepare(QString()));
    refused = FailingAllocations::refused();
    {
        const FailingAllocations failing(kLarge);
        // The landmarks are kept from the call before, so the message must name the recognition
        // model and its folder this time.
        reason = extractor.prepare(models.path());
    }
    EXPECT_GT(FailingAllocations::refused(), refused);
    EXPECT_EQ(reason,
              "Gesichtsmodell nicht geladen: zu wenig Arbeitsspeicher für das Erkennungsmodell in " + copy + ".")
        << reason.value_or("").toStdString();
    // Memory back, the same model loads.
    EXPECT_FALSE(extractor.prepare(models.path()));
}

TEST(FaceRecognitionNetwork, ExtractorRefusesADamagedCopyOfTheModel)
{
    const QString installed = installedModel();
    if (installed.isEmpty())
        GTEST_SKIP() << "face model not installed (scripts/install-deps)";
    const QString manifestName = QString::fromLatin1(FaceRecognitionNetwork::manifestFileName);
    const QString binaryName = QString::fromLatin1(FaceRecognitionNetwork::weightsFileName);
    // The damage is done to the real model, so its places have to be worked out from the real
    // manifest and not written down as fixed numbers.
    const Json manifest = Json::parse(readAll(QDir(installed).filePath(manifestName)).toStdString());
    const QByteArray binary = readAll(QDir(installed).filePath(binaryName));
    // Where the first float tensor starts, and the index of the first quantised one.
    int64_t floatOffset = -1, offset = 0;
    size_t quantised = 0;
    bool quantisedFound = false;
    // Walks the tensors in file order and adds up their sizes, which gives the byte at which each
    // one starts.
    for (size_t i = 0; i < manifest[0]["weights"].size(); ++i) {
        const Json &w = manifest[0]["weights"][i];
        int64_t count = 1;
        // The product of the sizes is the number of values: a shape of 3 × 3 × 3 × 32 has 864.
        for (const Json &size : w["shape"])
            count *= size.get<int64_t>();
        const bool isQuantised = w.contains("quantization");
        if (!isQuantised && floatOffset < 0)
            floatOffset = offset;
        if (isQuantised && !quantisedFound) {
            quantised = i;
            quantisedFound = true;
        }
        // A quantised value takes one byte and a float four, so those 864 values fill 864 or 3456
        // bytes.
        offset += isQuantised ? count : count * 4;
    }
    ASSERT_GE(floatOffset, 0);
    ASSERT_TRUE(quantisedFound);
    // If the sum meets the length of the file exactly, the offsets above can be relied on; a wrong
    // one would put the damage in the wrong tensor.
    ASSERT_EQ(offset, binary.size());

    const QImage picture(QStringLiteral(ORVALIS_FIXTURES_DIR "/faces/astronaut.jpg"));
    const std::vector<FaceRecord> faces = FaceDetectionService().detectFaces(picture, 1);
    ASSERT_EQ(faces.size(), 1u);
    // The box is stored in fractions of the picture, while extract wants whole pixels; the
    // conversion drops the remainder.
    const QRect faceRect(int(faces[0].boxX * picture.width()), int(faces[0].boxY * picture.height()),
                         int(faces[0].boxW * picture.width()), int(faces[0].boxH * picture.height()));

    struct Case {
        const char *what;
        std::function<void(Json &, QByteArray &)> corrupt;
    };
    // The lambdas that aim at a tensor capture the offset and the index found above. The intact
    // case is the control: it shows that the refusals come from the damage and not from copying
    // the model.
    const Case cases[] = {
        {"intact", [](Json &, QByteArray &) {}},
        {"NaN", [&](Json &, QByteArray &b) { b.replace(floatOffset, 4, QByteArray::fromHex("0000c07f")); }},
        {"infinity", [&](Json &, QByteArray &b) { b.replace(floatOffset + 8, 4, QByteArray::fromHex("0000807f")); }},
        {"scale 1e36", [&](Json &m, QByteArray &) { m[0]["weights"][quantised]["quantization"]["scale"] = 1e36; }},
        {"too long", [](Json &, QByteArray &b) { b.append(QByteArray(4096, '\0')); }},
        {"too short", [](Json &, QByteArray &b) { b.chop(4); }},
    };
    for (const Case &c : cases) {
        TempLibrary models;
        // The extractor is given the parent folder and looks for this subfolder, so its name must
        // be the extractor's own constant.
        const QString folder = models.file(QString::fromLatin1(FaceNetworkExtractor::modelFolderName));
        ASSERT_TRUE(QDir().mkpath(folder));
        Json m = manifest;
        QByteArray b = binary;
        c.corrupt(m, b);
        writeAll(QDir(folder).filePath(manifestName), QByteArray::fromStdString(m.dump()));
        writeAll(QDir(folder).filePath(binaryName), b);
        // With an empty list there is no default folder to fall back on, so a damaged copy cannot
        // be replaced by an installed model.
        FaceNetworkExtractor extractor(QStringList{});
        const std::optional<QString> reason = extractor.prepare(models.path());
        // Asked for even after a failed prepare: the extractor must then give nothing, not a
        // vector from a half-loaded network.
        const std::optional<std::vector<float>> vector = extractor.extract(picture, faceRect);
        if (std::string(c.what) == "intact") {
            EXPECT_FALSE(reason) << reason->toStdString();
            ASSERT_TRUE(vector);
            // One NaN or infinite component would spoil every similarity computed from the vector.
            EXPECT_TRUE(std::all_of(vector->begin(), vector->end(), [](float v) { return std::isfinite(v); }));
            continue;
        }
        ASSERT_TRUE(reason) << c.what << ": accepted";
        EXPECT_TRUE(reason->startsWith(QStringLiteral("Das Gesichtsmodell ist ungültig: ")))
            << c.what << ": " << reason->toStdString();
        EXPECT_FALSE(vector) << c.what;
    }
}

TEST(FaceRecognitionNetwork, LibraryOfTwoPeopleGivesOneGroupEach)
{
    if (installedModel().isEmpty())
        GTEST_SKIP() << "face model not installed (scripts/install-deps)";
    TempLibrary library;
    DatabaseService db;
    db.open(library.file(QStringLiteral("orvalis.db")));
    QDir().mkpath(library.file(QStringLiteral("data/imported/2024/01/01")));
    // Maps the id of each image to the fixture it came from, which is how the groups are checked
    // for mixed people below.
    std::map<int64_t, QString> personOf;
    for (const char *file : {"astronaut.jpg", "grace_hopper.jpg"}) {
        const QImage picture(QStringLiteral(ORVALIS_FIXTURES_DIR "/faces/") + QString::fromLatin1(file));
        std::vector<QImage> copies{picture};
        // Three of the transforms and the original make four pictures per person, eight in the
        // library.
        for (const char *name : {"mirrored", "scaled 0.6", "jpeg 20"})
            for (const Transform &t : transforms())
                if (std::string(t.name) == name)
                    copies.push_back(t.apply(picture));
        for (size_t i = 0; i < copies.size(); ++i) {
            // The index keeps the names apart; with equal names a copy would overwrite the one
            // before.
            const QString name =
                QStringLiteral("data/imported/2024/01/01/%1-%2.jpg").arg(QString::fromLatin1(file)).arg(i);
            ASSERT_TRUE(copies[i].save(library.file(name), "JPEG", 95));
            ImageRecord record;
            record.filename = name;
            personOf[db.insertImage(record)] = QString::fromLatin1(file);
        }
    }
    FaceDetectionService detection;
    const auto scanned = detection.scanLibraryForFaces(db, library.path(), {});
    ASSERT_TRUE(scanned);
    // Eight items, one face in each, all newly scanned. Grouping needs these stored faces, so the
    // scan has to come first.
    EXPECT_EQ(*scanned, (FaceDetectionService::ScanResult{8, 8, 8}));

    FaceClusteringService clustering(std::make_shared<FaceNetworkExtractor>());
    // Nothing has called prepare in this test: the clustering gets the model ready by itself. The
    // eight vectors are stored before clusters compares them.
    EXPECT_EQ(clustering.computeMissingEmbeddings(db, library.path(), {}), 8);
    // The 0.85 lies between the two limits of SamePersonScoresAboveDifferentPeople, at least 0.95
    // for the same person and below 0.81 for different ones.
    const auto groups = clustering.clusters(db, 0.85f, 2, 6000);
    // Stops here on a wrong number of groups, before the members are compared.
    ASSERT_EQ(groups.size(), 2u);
    for (const auto &group : groups) {
        // Four faces in each of two groups account for all eight, so no picture was left out or
        // split off.
        EXPECT_EQ(group.faces.size(), 4u);
        for (const FaceRecord &face : group.faces)
            EXPECT_EQ(personOf[face.imageId], personOf[group.faces[0].imageId]);
    }

    // Without the model the scan still stores faces, and the grouping says why it cannot run.
    TempLibrary empty;
    // This extractor searches only an empty folder, so the reason is the same whether or not a
    // model is installed.
    FaceClusteringService noModel(std::make_shared<FaceNetworkExtractor>(QStringList{empty.path()}));
    const std::optional<QString> reason = noModel.modelUnavailableReason(library.path());
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->startsWith(QStringLiteral("Gesichtsmodell fehlt"))) << reason->toStdString();
}
