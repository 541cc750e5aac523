#pragma once

#include "models/Calibration.hpp"
#include "services/siglip/Siglip2Configuration.hpp"
#include "services/siglip/Siglip2TextModel.hpp"
#include "services/siglip/Siglip2VisionModel.hpp"

#include <QString>

#include <memory>

namespace orvalis {

// Root of the SigLIP 2 module tree: "text_model", "vision_model", "logit_scale", "logit_bias".
// The tower parameters hold no values until the weights are loaded; running a tower before
// that throws std::logic_error.
class Siglip2Model : public tensor::Module {
public:
    explicit Siglip2Model(const Siglip2Configuration &configuration);

    // Reads "config.json" and "model.safetensors" of the model folder. The weights are used in
    // place from the memory-mapped file. Throws Siglip2Configuration::ConfigurationError,
    // tensor::SafetensorsError or tensor::ModuleUpdateError.
    static std::unique_ptr<Siglip2Model> load(const QString &modelFolder);

    // (e^logit_scale, logit_bias).
    Calibration calibration() const;

    Siglip2Configuration configuration;
    Siglip2TextModel textModel;
    Siglip2VisionModel visionModel;
    tensor::Tensor logitScale;
    tensor::Tensor logitBias;
};

}  // namespace orvalis
