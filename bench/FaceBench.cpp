// Face services against their bare parts, measured in the same run:
// - one descriptor (the 150 × 150 chip through the network) against the matrix products of its
//   convolutions replayed alone;
// - dlib's detection on one 2048 × 1536 picture against decoding that picture, against dlib's
//   own detector run on the enlarged picture, and against OpenCV's Haar cascade on one thread
//   when python3-opencv and opencv-data are installed; its HOG features against dlib's
//   extractor;
// - a scan of 1,000 small pictures on every core against the same scan on one core;
// - grouping 6,000 unit vectors of 128 floats against the block products it makes.

#include "BenchSupport.hpp"
#include "KernelChoice.hpp"

#include "database/DatabaseService.hpp"
#include "platform/FaceDetector.hpp"
#include "platform/FaceHog.hpp"
#include "platform/ImageHelpers.hpp"
#include "services/faces/FaceClusteringService.hpp"
#include "services/faces/FaceDetectionService.hpp"
#include "services/faces/FaceFeatureExtractor.hpp"
#include "services/faces/FaceRecognitionNetwork.hpp"
#include "support/CpuIsa.hpp"
#include "support/OpenBlas.hpp"
#include "tensor/Gemm.hpp"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <random>

using namespace orvalis;

namespace {

// The fixture faces of the tests.
const QString kFixtures = QStringLiteral(ORVALIS_FIXTURES_DIR "/faces/");

// Runs the recorded products again with their own shapes, strides and factors, all on the same
// three scratch buffers. Only the time counts, so it does not matter that one call overwrites the
// output of another. The buffers must first be sized by sizeFor for the same calls.
void replay(const std::vector<tensor::GemmCall> &calls, std::vector<float> &a, std::vector<float> &b,
            std::vector<float> &c)
{
    for (const auto &call : calls)
        tensor::gemm(call.transposeA, call.transposeB, call.m, call.n, call.k, call.alpha, a.data(), call.lda, b.data(),
                     call.ldb, call.beta, c.data(), call.ldc);
}

// Scratch operands as large as the largest recorded product needs.
void sizeFor(const std::vector<tensor::GemmCall> &calls, std::vector<float> &a, std::vector<float> &b,
             std::vector<float> &c)
{
    // An operand takes its stored rows times its row stride. Transposing swaps the stored rows: a
    // has m of them as it is and k when transposed, b has k or n. With m = 2, k = 3 and a stride
    // of 3, a plain a needs 6 floats.
    size_t na = 0, nb = 0, nc = 0;
    for (const auto &call : calls) {
        na = std::max(na, size_t((call.transposeA ? call.k : call.m) * call.lda));
        nb = std::max(nb, size_t((call.transposeB ? call.n : call.k) * call.ldb));
        nc = std::max(nc, size_t(call.m * call.ldc));
    }
    a.assign(na, 0.01f);
    b.assign(nb, 0.01f);
    c.assign(nc, 0.0f);
}

// Times the whole descriptor against only the matrix products it makes, so the ratio shows what
// everything else in the network costs. The products are not listed by hand but recorded from a
// real call, and so follow the network when its layers change.
void descriptorBench()
{
    // Random weights in the shapes the network asks for stand in for a trained model; the
    // descriptors mean nothing, but the products have their real sizes.
    std::map<std::string, tensor::Tensor> weights;
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 0.05f);
    for (const FaceWeightLayout &layout : FaceRecognitionNetwork::weightLayouts()) {
        tensor::Tensor t(layout.shape);
        for (int64_t i = 0; i < t.size(); ++i)
            t.mutableData()[i] = normal(rng);
        weights.emplace(layout.name, std::move(t));
    }
    const FaceRecognitionNetwork network(std::move(weights));
    std::vector<uint8_t> chip(150 * 150 * 3);
    // A fixed pattern of bytes from 0 to 250; element 9, for example, is 279 % 251 = 28.
    for (size_t i = 0; i < chip.size(); ++i)
        chip[i] = uint8_t(i * 31 % 251);
    // An untimed call before the trace, so that anything done on a first call alone is not
    // recorded.
    network.descriptor(chip.data());
    std::vector<tensor::GemmCall> calls;
    {
        // The trace lives only in this block, and its calls are copied out before it ends; the
        // replays and the timed calls below run without it.
        tensor::GemmTrace trace;
        network.descriptor(chip.data());
        calls = trace.calls();
    }
    // Each inner step is one multiplication and one addition, hence the factor 2: a 64 × 100
    // product over k = 32 counts 409,600 operations.
    double flops = 0;
    for (const auto &call : calls)
        flops += 2.0 * double(call.m) * double(call.n) * double(call.k);
    std::printf("    products per descriptor: %zu, %.2f GFLOP\n", calls.size(), flops / 1e9);
    std::vector<float> a, b, c;
    sizeFor(calls, a, b, c);
    // One untimed replay touches the fresh buffers, so the first timed one does not pay for that.
    replay(calls, a, b, c);
    const double baseline = bench::medianSeconds([&] { replay(calls, a, b, c); }, 15);
    const double full = bench::medianSeconds([&] { network.descriptor(chip.data()); }, 15);
    bench::printRatio("descriptor of one chip vs its convolution products", full, baseline);
}

// Draws the face at its own size with its top left corner at the given point, on a plain ground;
// whatever reaches past the picture's edge is cut off.
QImage pictureWithFace(QSize size, const QImage &face, QPoint at)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(QColor(140, 150, 160));
    QPainter painter(&picture);
    painter.drawImage(at, face);
    return picture;
}

// OpenCV's frontal Haar cascade on one thread, from the decoded colour picture (grey conversion
// included), run by Python in rounds taken in turns with dlib's detection; skipped when
// python3-opencv or opencv-data is not installed.
void haarBench(const QString &path, FaceDetector &detector, const QImage &picture)
{
    const QString cascade = QStringLiteral("/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml");
    // The script makes one untimed detection, then three timed ones, and prints the middle time,
    // the number of faces and the CPU features. Spaces in the features become underscores, so the
    // answer splits into exactly three words.
    const char *script = R"PY(
import sys, time, cv2
cv2.setNumThreads(1)
picture = cv2.imread(sys.argv[1])
cascade = cv2.CascadeClassifier(sys.argv[2])
cascade.detectMultiScale(cv2.cvtColor(picture, cv2.COLOR_BGR2GRAY))
times = []
for _ in range(3):
    start = time.perf_counter()
    faces = cascade.detectMultiScale(cv2.cvtColor(picture, cv2.COLOR_BGR2GRAY))
    times.append(time.perf_counter() - start)
times.sort()
# Dispatched features are starred, disabled ones marked with "?".
print(repr(times[1]), len(faces), cv2.getCPUFeaturesLine().replace(' ', '_'))
)PY";
    if (!QFileInfo::exists(cascade)) {
        std::printf("    Haar cascade: skipped (opencv-data is not installed)\n");
        return;
    }
    // One entry per round from each side. The final figures are medians over five rounds, and a
    // round that fails ends the benchmark without a ratio.
    std::vector<double> haar;
    std::vector<double> dlibTimes;
    int haarFaces = 0;
    QString haarKernels, haarDisabled;
    for (int round = 0; round < 5; ++round) {
        QProcess python;
        // The system's interpreter, where Debian's python3-opencv lives.
        const QString interpreter = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                                        ? QStringLiteral("/usr/bin/python3")
                                        : QStringLiteral("python3");
        // Under a cap the cascade runs no wider kernels than the detector may.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A value already set in the environment wins over this list. Without one, a cap below
        // AVX-512 turns off the AVX-512 features, and a cap below AVX2 the AVX ones as well.
        if (maxCpuIsa() < CpuIsa::avx512 && !environment.contains(QStringLiteral("OPENCV_CPU_DISABLE")))
            environment.insert(QStringLiteral("OPENCV_CPU_DISABLE"),
                               QStringLiteral("AVX512F,AVX512-COMMON,AVX512-SKX,AVX512BW,AVX512DQ,AVX512VL,AVX512CD") +
                                   (maxCpuIsa() < CpuIsa::avx2 ? QStringLiteral(",AVX2,FMA3,AVX,FP16") : QString()));
        python.setProcessEnvironment(environment);
        python.start(interpreter, {QStringLiteral("-c"), QString::fromUtf8(script), path, cascade});
        // A run that does not finish within two minutes, or an interpreter that does not start,
        // ends here just like a script that fails on its import.
        if (!python.waitForFinished(120000) || python.exitCode() != 0) {
            std::printf("    Haar cascade: skipped (python3-opencv is not installed)\n");
            return;
        }
        const QStringList answer = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char(' '));
        // Anything but three words cannot be read as time, count and features, so it is not used
        // as a measurement.
        if (answer.size() != 3) {
            std::printf("    Haar cascade: skipped (no answer from python3)\n");
            return;
        }
        haar.push_back(answer[0].toDouble());
        haarFaces = answer[1].toInt();
        // The last word still carries the newline, which is trimmed before the underscores turn
        // back into spaces.
        haarKernels = answer[2].trimmed().replace(QLatin1Char('_'), QLatin1Char(' '));
        haarDisabled = python.processEnvironment().value(QStringLiteral("OPENCV_CPU_DISABLE"), QStringLiteral("unset"));
        // A median of three detections, like the script's own figure, taken right after it so that
        // both sides of a round see a similar load.
        dlibTimes.push_back(bench::medianSeconds([&] { (void)detector.detect(picture); }, 3));
    }
    std::printf("    faces found by the Haar cascade: %d; OpenCV CPU features %s (OPENCV_CPU_DISABLE %s)\n", haarFaces,
                haarKernels.toUtf8().constData(), haarDisabled.toUtf8().constData());
    bench::printRatio("detection of one 2048-px picture vs OpenCV's Haar cascade, one thread", bench::median(dlibTimes),
                      bench::median(haar), 2.5);
}

// dlib's frontal detector as it comes, on the grey picture enlarged twice by pyramid_up.
void dlibsOwnBench(FaceDetector &detector, const QImage &picture)
{
    // The grey conversion and the building of dlib's detector stay outside the timed part, whereas
    // our detector is given the colour picture and whatever it does with it is timed.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    dlib::frontal_face_detector own = dlib::get_frontal_face_detector();
    const auto ownDetection = [&] {
        // Rows are copied one at a time because QImage may pad each row to a multiple of four
        // bytes, while dlib's array has no padding.
        dlib::array2d<unsigned char> image(grey.height(), grey.width()), up;
        for (int r = 0; r < grey.height(); ++r)
            std::copy_n(grey.constScanLine(r), grey.width(), &image[r][0]);
        dlib::pyramid_up(image, up, dlib::pyramid_down<2>());
        std::vector<dlib::rect_detection> found;
        // An adjustment of 0.0 leaves the detector's built-in threshold as it is.
        own(up, found, 0.0);
    };
    const bench::PairedSeconds times =
        bench::interleavedMedians([&] { (void)detector.detect(picture); }, ownDetection, 3);
    bench::printRatio("detection of one 2048-px picture vs dlib's own detector", times.work, times.baseline);
}

// The detector's HOG features of the enlarged picture against dlib's extract_fhog_features on it.
void hogBench(const QImage &picture, const char *what)
{
    // Grey conversion and enlargement are done once, before timing, so both extractors start from
    // the same pixels and only the feature computation is compared.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    dlib::array2d<unsigned char> image(grey.height(), grey.width()), up;
    for (int r = 0; r < grey.height(); ++r)
        std::copy_n(grey.constScanLine(r), grey.width(), &image[r][0]);
    dlib::pyramid_up(image, up, dlib::pyramid_down<2>());
    // The view only points into the enlarged picture, which must outlive it. The width serves as
    // the row stride too, since dlib's rows follow each other without gaps.
    const GreyView view{&up[0][0], up.nc(), int(up.nr()), int(up.nc())};
    const dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    // Both extractors get the window size of dlib's detector as padding, so that they produce
    // planes for the same filter size.
    const int rows = int(detector.get_scanner().get_fhog_window_height());
    const int cols = int(detector.get_scanner().get_fhog_window_width());
    // Buffers and results are declared outside the timed calls and used again in each turn; the
    // median of five keeps the first turn's allocations from setting the figure.
    HogBuffers buffers;
    HogPlanes ours;
    dlib::array<dlib::array2d<float>> theirs;
    const bench::PairedSeconds times =
        bench::interleavedMedians([&] { extractHog(view, 8, rows, cols, buffers, ours); },
                                  [&] { dlib::extract_fhog_features(up, theirs, 8, rows, cols); }, 5);
    std::printf("    HOG features of %s, %s\n", what, chosenHogVariant().name);
    bench::printRatio("HOG features of the enlarged picture vs dlib's extractor", times.work, times.baseline);
}

// Builds one picture and uses it for every comparison. It is saved before anything else, because
// the decoding baseline and the Python script read the file, while our detector works on the
// picture in memory and so is timed without decoding.
void detectionBench(const QString &folder)
{
    const QImage face(kFixtures + QStringLiteral("astronaut.jpg"));
    const QImage picture = pictureWithFace({2048, 1536}, face, {900, 600});
    const QString path = QDir(folder).filePath(QStringLiteral("big.jpg"));
    picture.save(path, "JPEG", 90);
    FaceDetector detector;
    // Also serves as an untimed first detection before the measurements.
    std::printf("    faces found in the 2048-px picture: %zu\n", detector.detect(picture).size());
    const double decode = bench::medianSeconds([&] { (void)loadOriented(path, 2048); }, 3);
    const double detect = bench::medianSeconds([&] { (void)detector.detect(picture); }, 3);
    bench::printRatio("detection of one 2048-px picture vs decoding it", detect, decode);
    hogBench(picture, "the picture with one face on a plain ground");
    // A photograph all over: few pixels without gradient.
    hogBench(face.scaled(2048, 1536), "the face photograph enlarged to 2048 px");
    dlibsOwnBench(detector, picture);
    haarBench(path, detector, picture);
}

// Writes 1,000 small JPEGs with matching database records, then scans them with one thread and
// with one per core. The ratio falls below 1 as threads help: perfect scaling on 8 cores would
// give 0.125.
void scanBench(const QString &folder)
{
    const QImage face = QImage(kFixtures + QStringLiteral("astronaut.jpg")).scaled(96, 96);
    const QString dayFolder = QDir(folder).filePath(QStringLiteral("data/imported/2024/01/01"));
    QDir().mkpath(dayFolder);
    DatabaseService db;
    db.open(QDir(folder).filePath(QStringLiteral("orvalis.db")));
    for (int i = 0; i < 1000; ++i) {
        const QString name = QStringLiteral("p%1.jpg").arg(i);
        // The corner moves with i but the 96-pixel face stays whole: x is at most 169, so the face
        // ends by 265 of 320, and y at most 119, ending by 215 of 240.
        pictureWithFace({320, 240}, face, {20 + i % 150, 20 + i % 100})
            .save(QDir(dayFolder).filePath(name), "JPEG", 85);
        ImageRecord record;
        // The path is relative to the library folder handed to the scan and must name the file
        // just saved.
        record.filename = QStringLiteral("data/imported/2024/01/01/") + name;
        db.insertImage(record);
    }
    // Removes the faces and the scan records of the run before, so that each timed scan starts
    // with both tables empty. It runs inside the timed part on both sides.
    const auto reset = [&] {
        db.execute("DELETE FROM faces;");
        db.execute("DELETE FROM face_scans;");
    };
    const auto detector = [](const QImage &picture) {
        // Each worker thread builds its own detector on first use and keeps it for later pictures,
        // so no two threads share one.
        thread_local FaceDetector own;
        return own.detect(picture);
    };
    FaceDetectionService single(detector, 1);
    FaceDetectionService all(detector, QThread::idealThreadCount());
    int found = 0;
    // The scan on one thread is the slow side and runs just once; the one on all cores is a median
    // of three.
    const double one = bench::medianSeconds(
        [&] {
            reset();
            found = single.scanLibraryForFaces(db, folder, {})->facesFound;
        },
        1);
    const double many = bench::medianSeconds(
        [&] {
            reset();
            (void)all.scanLibraryForFaces(db, folder, {});
        },
        3);
    std::printf("    %d faces in 1,000 pictures; %d threads\n", found, QThread::idealThreadCount());
    bench::printRatio("scan of 1,000 pictures on all cores vs one core", many, one);
}

// Compares the grouping with the multiplication of all vectors by all vectors, in blocks of 256
// rows, so the ratio shows what is spent beyond those products.
void groupingBench()
{
    constexpr int n = 6000, d = 128, people = 600;
    std::mt19937 rng(11);
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> centres(people, std::vector<float>(d));
    for (auto &c : centres)
        for (float &x : c)
            x = normal(rng);
    std::vector<std::vector<float>> vectors;
    for (int i = 0; i < n; ++i) {
        // Vector i belongs to person i % 600, which gives ten vectors per person. Noise of 0.3 on
        // centres of unit spread leaves two vectors of one person at a cosine of about 0.92, while
        // those of different people lie around 0.
        std::vector<float> v = centres[size_t(i % people)];
        for (float &x : v)
            x += 0.3f * normal(rng);
        vectors.push_back(*FaceClusteringService::normalized(v));
    }
    // The vectors are laid end to end, one row of 128 floats each, as the products need them in
    // one piece.
    std::vector<float> matrix;
    for (const auto &v : vectors)
        matrix.insert(matrix.end(), v.begin(), v.end());
    std::vector<float> block(size_t(256) * n);
    const auto products = [&] {
        // Makes 24 products: 23 blocks of 256 rows cover 5,888 vectors, and the last one has the
        // remaining 112. A factor of 0 for the old output lets every block reuse the same buffer.
        for (int start = 0; start < n; start += 256)
            tensor::gemm(false, true, std::min(256, n - start), n, d, 1.0f, matrix.data() + size_t(start) * d, d,
                         matrix.data(), d, 0.0f, block.data(), n);
    };
    size_t groups = 0;
    const double full = bench::medianSeconds(
        [&] { groups = FaceClusteringService::mutualNeighborComponents(vectors, d, 0.85f, 10).size(); });
    const double baseline = bench::medianSeconds(products);
    std::printf("    %zu sets from 6,000 vectors of %d people\n", groups, people);
    bench::printRatio("grouping of 6,000 faces vs its block products", full, baseline);
}

}  // namespace

int main(int argc, char **argv)
{
    // Line buffering makes each result appear as soon as it is printed, even when the output goes
    // to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    openblas::checkBuild();
    bench::printKernelChoice("face detector: " + FaceDetector::kernels());
    // Shared by the detection and scan benchmarks, and deleted when main returns. The big picture
    // also lies in it but gets no database record.
    QTemporaryDir folder;
    descriptorBench();
    detectionBench(folder.path());
    groupingBench();
    scanBench(folder.path());
    return 0;
}
