#pragma once

// The 128-dimensional face-recognition ResNet (29 convolutions in residual blocks, a mean
// over the last 2 × 2 map and a linear layer without bias) on the tensor layer. Its input is
// an aligned 150 × 150 RGB face chip; its output is the raw descriptor (not unit length).
//
// Thread safety: descriptor() only reads the weights and may run on several threads at once;
// each call runs its products on the calling thread alone.

#include "services/faces/FaceModelWeights.hpp"
#include "tensor/Tensor.hpp"

#include <QImage>
#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvalis {

class FaceRecognitionNetwork {
public:
    static constexpr int inputSize = 150;
    static constexpr int descriptorSize = 128;
    static constexpr const char *manifestFileName = "face_recognition_model-weights_manifest.json";
    static constexpr const char *weightsFileName = "face_recognition_model.bin";

    // Every tensor the network reads, in the order of the weights file.
    static const std::vector<FaceWeightLayout> &weightLayouts();

    // Takes the tensors by name; throws FaceModelError (unexpectedTensor) when one is missing
    // or mis-shaped.
    explicit FaceRecognitionNetwork(std::map<std::string, tensor::Tensor> weights);
    // Reads the two model files of the folder. Throws FaceModelError.
    static FaceRecognitionNetwork load(const QString &folder);
    // Whether the folder holds both model files (not whether they are valid).
    static bool hasModelFiles(const QString &folder);

    // rgb: 150 × 150 pixels of three bytes, rows from the top.
    std::vector<float> descriptor(const uint8_t *rgb) const;
    // Any image of 150 × 150 pixels (converted to RGB); an empty result for another size.
    std::vector<float> descriptor(const QImage &chip) const;

private:
    tensor::Tensor convLayer(const tensor::Tensor &x, const std::string &prefix, int64_t stride, int64_t padding,
                             bool relu) const;
    tensor::Tensor residual(const tensor::Tensor &x, const std::string &prefix) const;
    tensor::Tensor residualDown(const tensor::Tensor &x, const std::string &prefix) const;
    const tensor::Tensor &weight(const std::string &name) const;

    std::map<std::string, tensor::Tensor> weights_;
};

}  // namespace orvalis
