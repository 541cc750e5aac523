/*
 * Turns an aligned face chip into a 128-value descriptor by running a fixed chain of convolutions
 * over weights held by name. One builder lists the name and shape of each tensor; loading checks
 * the files against that list and the constructor checks the finished map, so inference can look
 * weights up without handling a missing one. The image overload packs the pixels into RGB bytes
 * and hands them to the byte overload, which normalises them and drives the residual stages. The
 * layout list and the stage order in the byte overload must change together.
 */
#include "services/faces/FaceRecognitionNetwork.hpp"

#include "support/RegularFile.hpp"
#include "tensor/Convolution.hpp"
#include "tensor/Ops.hpp"
#include "tensor/Threads.hpp"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace orvalis {

namespace {

using tensor::Tensor;

// Mean of the training chips per channel, subtracted before dividing by 255.
constexpr float kMeanRgb[3] = {122.782f, 117.001f, 104.298f};

// The push order is part of the file contract, because loading accepts tensors only in the order
// of this list. Filters are shaped height, width, input channels, output channels; the other three
// tensors hold one value per output channel.
void addConvLayer(std::vector<FaceWeightLayout> &layouts, const std::string &prefix, int64_t k, int64_t cin,
                  int64_t cout)
{
    layouts.push_back({prefix + "/conv/filters", {k, k, cin, cout}});
    layouts.push_back({prefix + "/conv/bias", {cout}});
    layouts.push_back({prefix + "/scale/weights", {cout}});
    layouts.push_back({prefix + "/scale/biases", {cout}});
}

// Only the first convolution changes the channel count; the second maps cout to cout.
void addBlock(std::vector<FaceWeightLayout> &layouts, const std::string &name, int64_t cin, int64_t cout)
{
    addConvLayer(layouts, name + "/conv1", 3, cin, cout);
    addConvLayer(layouts, name + "/conv2", 3, cout, cout);
}

// One opening layer and 14 blocks of two make 29 convolution layers; with four tensors each, plus
// "fc", the list has 29 · 4 + 1 = 117 entries.
std::vector<FaceWeightLayout> makeSpecs()
{
    std::vector<FaceWeightLayout> layouts;
    addConvLayer(layouts, "conv32_down", 7, 3, 32);
    for (const char *name : {"conv32_1", "conv32_2", "conv32_3"})
        addBlock(layouts, name, 32, 32);
    addBlock(layouts, "conv64_down", 32, 64);
    for (const char *name : {"conv64_1", "conv64_2", "conv64_3"})
        addBlock(layouts, name, 64, 64);
    addBlock(layouts, "conv128_down", 64, 128);
    for (const char *name : {"conv128_1", "conv128_2"})
        addBlock(layouts, name, 128, 128);
    addBlock(layouts, "conv256_down", 128, 256);
    for (const char *name : {"conv256_1", "conv256_2"})
        addBlock(layouts, name, 256, 256);
    addBlock(layouts, "conv256_down_out", 256, 256);
    layouts.push_back({"fc", {256, 128}});
    return layouts;
}

}  // namespace

const std::vector<FaceWeightLayout> &FaceRecognitionNetwork::weightLayouts()
{
    // Built on the first call and then shared; C++ guarantees that concurrent first calls
    // initialise it once, and the returned reference stays valid.
    static const std::vector<FaceWeightLayout> layouts = makeSpecs();
    return layouts;
}

FaceRecognitionNetwork::FaceRecognitionNetwork(std::map<std::string, tensor::Tensor> weights)
    : weights_(std::move(weights))
{
    // Looks only for the expected names, so additional tensors in the map are kept but not
    // rejected. After this loop weight() cannot fail for a name from the list.
    for (const FaceWeightLayout &layout : weightLayouts()) {
        const auto it = weights_.find(layout.name);
        if (it == weights_.end())
            throw FaceModelError(FaceModelError::Kind::unexpectedTensor, layout.name + " is missing");
        if (it->second.shape() != layout.shape)
            throw FaceModelError(FaceModelError::Kind::unexpectedTensor,
                                 layout.name + ": shape " + tensor::shapeText(it->second.shape()) + ", expected " +
                                     tensor::shapeText(layout.shape));
    }
}

FaceRecognitionNetwork FaceRecognitionNetwork::load(const QString &folder)
{
    return FaceRecognitionNetwork(loadFaceModelWeights(folder, QString::fromLatin1(manifestFileName),
                                                       QString::fromLatin1(weightsFileName), weightLayouts()));
}

bool FaceRecognitionNetwork::hasModelFiles(const QString &folder)
{
    const QDir dir(folder);
    return QFileInfo(dir.filePath(QString::fromLatin1(manifestFileName))).isFile() &&
           QFileInfo(dir.filePath(QString::fromLatin1(weightsFileName))).isFile();
}

const tensor::Tensor &FaceRecognitionNetwork::weight(const std::string &name) const { return weights_.at(name); }

// Convolution with bias, then a scale and offset per channel. The relu flag is off where a
// shortcut still has to be added, because the activation then follows the sum.
tensor::Tensor FaceRecognitionNetwork::convLayer(const Tensor &x, const std::string &prefix, int64_t stride,
                                                 int64_t padding, bool relu) const
{
    Tensor y = tensor::conv2d(x, weight(prefix + "/conv/filters"), &weight(prefix + "/conv/bias"), stride, padding);
    tensor::channelAffineInPlace(y, weight(prefix + "/scale/weights"), weight(prefix + "/scale/biases"), relu);
    return y;
}

// Both 3 × 3 convolutions use stride 1 and padding 1, which keeps height and width; with equal
// channel counts the result can be added to x element by element.
tensor::Tensor FaceRecognitionNetwork::residual(const Tensor &x, const std::string &prefix) const
{
    Tensor y = convLayer(convLayer(x, prefix + "/conv1", 1, 1, true), prefix + "/conv2", 1, 1, false);
    tensor::addInPlace(y, x);
    tensor::reluInPlace(y);
    return y;
}

tensor::Tensor FaceRecognitionNetwork::residualDown(const Tensor &x, const std::string &prefix) const
{
    // Stride-2 convolutions run unpadded; the branch and the pooled shortcut are widened with
    // zeros at the bottom, the right and after the last channel to a common shape.
    Tensor branch = convLayer(convLayer(x, prefix + "/conv1", 2, 0, true), prefix + "/conv2", 1, 1, false);
    // The two paths can differ in size: from an 8 × 8 map the unpadded stride-2 convolution gives
    // 3 × 3 and the pooling 4 × 4, so the common size is 4 × 4. The channels differ too, since
    // pooling keeps the input's count.
    Tensor shortcut = tensor::avgPool2d(x, 2, 2);
    const int64_t h = std::max(branch.dim(0), shortcut.dim(0));
    const int64_t w = std::max(branch.dim(1), shortcut.dim(1));
    const int64_t c = std::max(branch.dim(2), shortcut.dim(2));
    Tensor y = tensor::zeroExtend(branch, h, w, c).clone();
    tensor::addInPlace(y, tensor::zeroExtend(shortcut, h, w, c));
    tensor::reluInPlace(y);
    return y;
}

std::vector<float> FaceRecognitionNetwork::descriptor(const uint8_t *rgb) const
{
    // The products of one chip are small: a team of threads costs more than it brings, and
    // callers run chips side by side instead. OpenBLAS's OpenMP build follows the calling
    // thread's setting.
    const tensor::SingleOpenMpThread single;
    constexpr int64_t side = inputSize;
    Tensor x({side, side, 3});
    float *in = x.mutableData();
    // Example: a red byte of 255 becomes (255 - 122.782) / 255, about 0.5185.
    for (int64_t i = 0; i < side * side; ++i)
        for (int ch = 0; ch < 3; ++ch)
            in[i * 3 + ch] = (float(rgb[i * 3 + ch]) - kMeanRgb[ch]) / 255.0f;

    // The side shrinks from 150 to 72 here and to 35 after the max pooling; the four residualDown
    // stages then give 17, 8, 4 and 2.
    Tensor y = convLayer(x, "conv32_down", 2, 0, true);
    y = tensor::maxPool2d(y, 3, 2);
    for (const char *name : {"conv32_1", "conv32_2", "conv32_3"})
        y = residual(y, name);
    y = residualDown(y, "conv64_down");
    for (const char *name : {"conv64_1", "conv64_2", "conv64_3"})
        y = residual(y, name);
    y = residualDown(y, "conv128_down");
    for (const char *name : {"conv128_1", "conv128_2"})
        y = residual(y, name);
    y = residualDown(y, "conv256_down");
    for (const char *name : {"conv256_1", "conv256_2"})
        y = residual(y, name);
    y = residualDown(y, "conv256_down_out");

    const Tensor pooled = tensor::spatialMean(y);
    const Tensor &fc = weight("fc");
    std::vector<float> out(descriptorSize, 0.0f);
    // Vector times matrix: each of the 256 channel means scales its row of 128 weights, and the
    // scaled rows add up in out.
    for (int64_t i = 0; i < fc.dim(0); ++i) {
        const float v = pooled.data()[i];
        const float *row = fc.data() + i * descriptorSize;
        for (int j = 0; j < descriptorSize; ++j)
            out[size_t(j)] += v * row[j];
    }
    return out;
}

std::vector<float> FaceRecognitionNetwork::descriptor(const QImage &chip) const
{
    // A null image has width 0 and so also ends here.
    if (chip.width() != inputSize || chip.height() != inputSize)
        return {};
    const QImage rgb = chip.convertToFormat(QImage::Format_RGB888);
    std::vector<uint8_t> pixels(size_t(inputSize) * inputSize * 3);
    // QImage pads scan lines to four bytes: 450 bytes of pixels occupy 452, so one copy of the
    // whole buffer would shift the rows.
    for (int r = 0; r < inputSize; ++r)
        std::copy_n(rgb.constScanLine(r), inputSize * 3, pixels.data() + size_t(r) * inputSize * 3);
    return descriptor(pixels.data());
}

}  // namespace orvalis
