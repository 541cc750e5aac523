/*
 * Assembles the SigLIP 2 module tree from a checked configuration, fills it from the model
 * folder's weight file and turns two learned scalars into a calibration pair. load() runs these
 * steps in order: configuration, construction, weight update.
 */
#include "services/siglip/Siglip2Model.hpp"

#include "tensor/Gemm.hpp"
#include "tensor/Safetensors.hpp"

#include <QDir>

#include <cmath>

namespace orvalis {

namespace {
// Called from the initialiser list, so the check runs before either tower is sized from the
// configuration.
const Siglip2Configuration &validated(const Siglip2Configuration &configuration)
{
    configuration.validate();
    return configuration;
}
}  // namespace

Siglip2Model::Siglip2Model(const Siglip2Configuration &configuration)
    : configuration(validated(configuration)),
      textModel(configuration.text),
      visionModel(configuration.vision),
      logitScale(tensor::Tensor({1})),
      logitBias(tensor::Tensor({1}))
{
    tensor::checkBlasBuildOnce();
    registerModule("text_model", textModel);
    registerModule("vision_model", visionModel);
    registerParameter("logit_scale", logitScale);
    registerParameter("logit_bias", logitBias);
}

std::unique_ptr<Siglip2Model> Siglip2Model::load(const QString &modelFolder)
{
    auto model = std::make_unique<Siglip2Model>(Siglip2Configuration::load(modelFolder));
    const QString path = QDir(modelFolder).filePath(QStringLiteral("model.safetensors"));
    model->update(tensor::loadSafetensors(QFile::encodeName(path).toStdString()));
    return model;
}

// The scale is stored as a logarithm, so a stored 0 means a factor of 1 and the factor is always
// positive; the bias is used as stored.
Calibration Siglip2Model::calibration() const { return {std::exp(logitScale.data()[0]), logitBias.data()[0]}; }

}  // namespace orvalis
