/*
 * Compares the SigLIP 2 towers and their parts with two independent sources: a plain reference
 * implementation run on the same weights, and numbers stored in a Torch fixture. TinyModelFolder
 * writes a small config.json and random weights, so Siglip2Model::load runs its real path from
 * disk, and a test can alter the weights, write them again and reload. Other tests check masking,
 * resizing of the position table, refusal of weights that do not fit, and the parameter names and
 * shapes of the full-size model.
 */
#include "testing/Reference.hpp"

#include "services/siglip/Siglip2Model.hpp"
#include "tensor/Safetensors.hpp"

#include "testing/SafetensorsWriter.hpp"
#include "testing/TempLibrary.hpp"

#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace orvalis;
using tensor::Tensor;

namespace {

// Sizes that play different roles mostly differ, so a mix-up tends to end in a shape error: the
// MLP widths are 24 and 20, and the text vector has 12 values against a hidden size of 16. Patches
// of 2 × 2 × 3 values make a patch dimension of 12, and 16 patches make a 4 × 4 position grid.
const char *kTinyConfig = R"({
  "text_config": {"hidden_size": 16, "intermediate_size": 24, "num_hidden_layers": 2, "num_attention_heads": 2,
                  "vocab_size": 40, "max_position_embeddings": 8, "projection_size": 12, "layer_norm_eps": 1e-6},
  "vision_config": {"hidden_size": 16, "intermediate_size": 20, "num_hidden_layers": 2, "num_attention_heads": 2,
                    "num_channels": 3, "patch_size": 2, "num_patches": 16, "layer_norm_eps": 1e-6}
})";

// Random weights for every parameter of a model of this configuration, in file order.
std::vector<std::pair<std::string, Tensor>> randomWeights(const Siglip2Configuration &configuration, unsigned seed)
{
    // This model supplies only names and shapes; its parameters are never given values. Taking
    // them from the model keeps the written file in step with whatever the configuration asks for.
    Siglip2Model shape(configuration);
    std::mt19937 rng(seed);
    std::vector<std::pair<std::string, Tensor>> weights;
    for (const auto &[key, parameter] : shape.namedParameters())
        weights.emplace_back(key, test::randomTensor(parameter->shape(), rng));
    return weights;
}

// A model folder with config.json and model.safetensors.
struct TinyModelFolder {
    test::TempLibrary lib;
    // Tests may change this list, but the file on disk follows only after another write().
    std::vector<std::pair<std::string, Tensor>> weights;

    // The configuration has to be on disk before randomWeights, which loads it from there to learn
    // the shapes. The fixed seed gives the same weights in every run. EXPECT is used because
    // GoogleTest's fatal assertions cannot be used in a constructor.
    explicit TinyModelFolder(const char *config = kTinyConfig)
    {
        QFile file(lib.file("config.json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config);
        file.close();
        weights = randomWeights(Siglip2Configuration::load(lib.path()), 11);
        write();
    }
    void write() const { test::writeSafetensors(lib.file("model.safetensors").toStdString(), weights); }
    reference::Weights map() const { return {weights.begin(), weights.end()}; }
};

// The tolerance is absolute up to magnitude 1 and relative beyond it: with 1e-4, an expected 20
// may be off by 0.002 and an expected 0.01 by 0.0001. The pointer carries no length, so the caller
// must make sure that it holds at least expected.size() values.
void expectClose(const std::vector<double> &expected, const float *actual, double tolerance, const std::string &what)
{
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], tolerance * std::max(1.0, std::fabs(expected[i]))) << what << " at " << i;
}

nlohmann::json torchFixture(const char *section)
{
    std::ifstream file(ORVALIS_FIXTURES_DIR "/siglip_torch_reference.json");
    // A missing file does not stop here; the parse that follows then throws and ends the test.
    EXPECT_TRUE(file) << "fixture missing";
    return nlohmann::json::parse(file)[section];
}

}  // namespace

TEST(Model, TowersMatchThePlainReference)
{
    TinyModelFolder folder;
    const auto model = Siglip2Model::load(folder.lib.path());
    const auto weights = folder.map();
    const auto &vision = model->configuration.vision;
    std::mt19937 rng(3);

    // Two images: a 3 × 5 grid and a 2 × 2 grid, padded to 16 patches with non-zero rows.
    const int64_t n = 16, pd = vision.patchDimension();
    // Random values fill the padding rows as well, so a model that ignored the mask would give
    // different vectors.
    const Tensor pixels = test::randomTensor({2, n, pd}, rng, 1.0f);
    // Each image owns 16 mask entries. The first has 3 × 5 = 15 real patches, the second 2 × 2 =
    // 4, and the ones come first in each block.
    std::vector<int32_t> mask(2 * n, 0);
    std::fill_n(mask.begin(), 15, 1);
    std::fill_n(mask.begin() + n, 4, 1);
    const std::vector<Siglip2SpatialShape> shapes{{3, 5}, {2, 2}};
    const Tensor images = model->visionModel(pixels, mask, shapes);
    ASSERT_EQ(images.shape(), (tensor::Shape{2, 16}));
    // Image b begins b × 16 × 12 values into the pixels and b × 16 entries into the mask. The
    // reference handles one image at a time, so this also shows that batching does not mix the
    // images.
    for (int b = 0; b < 2; ++b)
        expectClose(reference::vision(weights, vision, pixels.data() + b * n * pd, n, mask.data() + b * n,
                                      shapes[size_t(b)].height, shapes[size_t(b)].width),
                    images.data() + b * 16, 1e-4, "image " + std::to_string(b));

    // Padding patches do not reach the vector.
    Tensor changed = pixels.clone();
    // Overwrites patches 4 to 15 of the second image, which are values 240 to 383 of the whole
    // buffer. The edit goes to a clone because the original pixels are used again below.
    for (int64_t i = 4 * pd; i < n * pd; ++i)
        changed.mutableData()[n * pd + i] = 5.0f;
    const Tensor again = model->visionModel(changed, mask, shapes);
    // Compared exactly: a masked patch must not change even the last bit of the second vector.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(again.data()[16 + i], images.data()[16 + i]);

    std::vector<int32_t> ids(2 * 8);
    // The remainder keeps each id inside the vocabulary of 40.
    for (auto &id : ids)
        id = int32_t(rng() % 40);
    const Tensor texts = model->textModel(ids, 2, 8);
    ASSERT_EQ(texts.shape(), (tensor::Shape{2, 12}));
    for (int b = 0; b < 2; ++b)
        expectClose(reference::text(weights, model->configuration.text,
                                    std::vector<int32_t>(ids.begin() + b * 8, ids.begin() + (b + 1) * 8)),
                    texts.data() + b * 12, 1e-4, "text " + std::to_string(b));

    // Rows are independent, and every position (the first included) changes the vector.
    const Tensor alone = model->textModel(std::vector<int32_t>(ids.begin() + 8, ids.end()), 1, 8);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(alone.data()[i], texts.data()[12 + i], 1e-6);
    auto other = ids;
    // Adding one modulo 40 always gives a different id that is still valid; a fresh random id
    // might repeat the old one.
    other[0] = (other[0] + 1) % 40;
    EXPECT_NE(model->textModel(other, 2, 8).values()[0], texts.values()[0]);

    // Each call breaks one limit: 9 tokens where 8 positions exist, id 40 where 39 is the last,
    // one shape for two images, 3 × 6 = 18 patches where 16 fit, and a height of zero. A bad id is
    // reported as out_of_range, the others as invalid_argument.
    EXPECT_THROW(model->textModel(std::vector<int32_t>(9, 1), 1, 9), std::invalid_argument);
    EXPECT_THROW(model->textModel(std::vector<int32_t>(8, 40), 1, 8), std::out_of_range);
    EXPECT_THROW(model->visionModel(pixels, mask, {{3, 5}}), std::invalid_argument);
    EXPECT_THROW(model->visionModel(pixels, mask, {{3, 6}, {2, 2}}), std::invalid_argument);
    EXPECT_THROW(model->visionModel(pixels, mask, {{0, 5}, {2, 2}}), std::invalid_argument);
}

TEST(Model, EncoderLayerMasksAndEmptyEncoder)
{
    TinyModelFolder folder;
    const auto model = Siglip2Model::load(folder.lib.path());
    const auto &layer = *model->visionModel.encoder.layers[0];
    std::mt19937 rng(5);
    const Tensor x = test::randomTensor({1, 6, 16}, rng, 1.0f);
    // The mask is added to the attention scores, so zeros hide nothing and the result must equal
    // the call without a mask, bit for bit.
    const Tensor zeros({1, 1, 1, 6});
    const Tensor plain = layer(x);
    const Tensor masked = layer(x, &zeros);
    EXPECT_EQ(plain.values(), masked.values()) << "a mask of zeros is no mask";

    // A key hidden by −1e9 has no influence on any query.
    std::vector<int32_t> keep{1, 1, 1, 1, 0, 1};
    // additiveMask turns the flat keep list, here one row of 6, into scores to add: an entry of 1
    // leaves its key visible and 0 hides it.
    const Tensor mask = Siglip2VisionModel::additiveMask(keep, 1, 6);
    Tensor y = x.clone();
    for (int i = 0; i < 16; ++i)
        y.mutableData()[4 * 16 + i] = 9.0f;
    const Tensor a = layer(x, &mask), b = layer(y, &mask);
    // Row 4 is left out because its own input changed, so its output may differ. The other rows
    // could only notice the change by attending to key 4.
    for (int row : {0, 1, 2, 3, 5})
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(a.data()[row * 16 + i], b.data()[row * 16 + i]);

    // The tower is a copy, so setting its layer count to zero leaves the loaded model's
    // configuration alone.
    auto tower = model->configuration.vision.tower;
    tower.layerCount = 0;
    Siglip2Encoder empty(tower);
    EXPECT_TRUE(empty.namedParameters().empty());
    Tensor unchanged = x.clone();
    empty.applyInPlace(unchanged, nullptr);
    EXPECT_EQ(unchanged.values(), x.values());
}

TEST(Model, PositionGridResizeMatchesTorch)
{
    const auto fixture = torchFixture("positionResize");
    const int64_t g = fixture["gridSize"], d = fixture["width"];
    const Tensor grid({g, g, d}, fixture["grid"].get<std::vector<float>>());
    for (const auto &c : fixture["cases"]) {
        const int h = c["height"], w = c["width"];
        const auto expected = c["rows"].get<std::vector<double>>();
        // Asking for three rows more than the grid has cells forces padding rows, and each of them
        // must repeat row 0.
        const int64_t length = int64_t(h) * w + 3;
        const Tensor rows = Siglip2VisionEmbeddings::resizePositionEmbeddings(grid, {h, w}, length);
        ASSERT_EQ(rows.shape(), (tensor::Shape{length, d}));
        const std::string what = std::to_string(h) + "x" + std::to_string(w);
        expectClose(expected, rows.data(), 1e-5, what);
        for (int64_t r = int64_t(h) * w; r < length; ++r)
            for (int64_t e = 0; e < d; ++e)
                EXPECT_EQ(rows.data()[r * d + e], rows.data()[e]) << what << " padding row " << r;
        // When the target equals the stored grid, the values must come back unchanged, not merely
        // within a tolerance.
        if (h == g && w == g) {
            EXPECT_EQ(std::vector<float>(rows.data(), rows.data() + g * g * d), grid.values()) << "identity";
        }
    }
    // A length below h × w cuts the result: of the 16 rows for a 4 × 4 shape only the first five
    // remain, in row order.
    const Tensor cut = Siglip2VisionEmbeddings::resizePositionEmbeddings(grid, {4, 4}, 5);
    EXPECT_EQ(cut.values(), std::vector<float>(grid.data(), grid.data() + 5 * d));
}

TEST(Model, FusedAttentionMatchesTorchMultiheadAttention)
{
    const auto f = torchFixture("fusedAttention");
    const int64_t hid = f["hidden"], batch = f["batch"], keys = f["keys"];
    // Only the hidden size and head count are set from the fixture; the other fields keep their
    // defaults.
    Siglip2Configuration::Tower tower;
    tower.hiddenSize = int(hid);
    tower.headCount = f["heads"];
    Siglip2FusedAttention attention(tower);
    // Fused means that the query, key and value projections lie stacked in one matrix, hence 3 ×
    // hid rows. The names are relative to the attention module and carry no model prefix.
    attention.update({{"in_proj_weight", Tensor({3 * hid, hid}, f["inProjWeight"].get<std::vector<float>>())},
                      {"in_proj_bias", Tensor({3 * hid}, f["inProjBias"].get<std::vector<float>>())},
                      {"out_proj.weight", Tensor({hid, hid}, f["outProjWeight"].get<std::vector<float>>())},
                      {"out_proj.bias", Tensor({hid}, f["outProjBias"].get<std::vector<float>>())}});
    // The fixture stores one mask row per batch entry; additiveMask expects them flattened, batch
    // after batch.
    std::vector<int32_t> mask;
    for (const auto &row : f["mask"])
        for (int m : row)
            mask.push_back(m);
    const Tensor additive = Siglip2VisionModel::additiveMask(mask, batch, keys);
    // Each batch entry has a single query that attends to all its keys, so the output keeps a
    // middle dimension of 1.
    const Tensor out = attention(Tensor({batch, 1, hid}, f["query"].get<std::vector<float>>()),
                                 Tensor({batch, keys, hid}, f["keyValue"].get<std::vector<float>>()), &additive);
    ASSERT_EQ(out.shape(), (tensor::Shape{batch, 1, hid}));
    expectClose(f["output"].get<std::vector<double>>(), out.data(), 1e-5, "attention");
}

TEST(Model, LoadingRefusesWeightsThatDoNotFit)
{
    TinyModelFolder folder;
    // An untouched copy from which each case restores the list before doing its own damage;
    // otherwise an earlier fault could cause the expected error.
    const auto all = folder.weights;
    auto expectUpdateError = [&](const char *what) {
        folder.write();
        EXPECT_THROW(Siglip2Model::load(folder.lib.path()), tensor::ModuleUpdateError) << what;
    };
    // The entry must be present, since erasing the end iterator is undefined. It is there because
    // the list was built from the model's own parameter names.
    folder.weights.erase(std::find_if(folder.weights.begin(), folder.weights.end(),
                                      [](const auto &w) { return w.first == "logit_bias"; }));
    expectUpdateError("missing logit_bias");
    folder.weights = all;
    folder.weights.emplace_back("vision_model.extra", Tensor({1}));
    expectUpdateError("extra tensor");
    folder.weights = all;
    // The configuration asks for 16 patches. Nine is also a square number, so only the comparison
    // with the configured shape can refuse this table.
    for (auto &[key, t] : folder.weights)
        if (key == "vision_model.embeddings.position_embedding.weight")
            t = Tensor({9, 16});
    expectUpdateError("position table for 9 patches");

    folder.weights = all;
    folder.write();
    QFile::remove(folder.lib.file("model.safetensors"));
    EXPECT_THROW(Siglip2Model::load(folder.lib.path()), tensor::SafetensorsError);
    QFile config(folder.lib.file("config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write("{\"text_config\": ");
    config.close();
    // The weights file is still missing at this point, so getting a ConfigurationError also shows
    // that the configuration is read before the weights.
    EXPECT_THROW(Siglip2Model::load(folder.lib.path()), Siglip2Configuration::ConfigurationError);
}

TEST(Model, CalibrationAndTheShippedTensorCount)
{
    TinyModelFolder folder;
    // The scale is stored as a logarithm and calibration() returns its exponential, so
    // log(113.734) comes back as 113.734. The bias is stored and returned as it is.
    for (auto &[key, t] : folder.weights) {
        if (key == "logit_scale")
            t = Tensor({1}, {std::log(113.734f)});
        if (key == "logit_bias")
            t = Tensor({1}, {-15.94f});
    }
    folder.write();
    const auto loaded = Siglip2Model::load(folder.lib.path())->calibration();
    EXPECT_NEAR(loaded.logitScale, 113.734f, 1e-3);
    EXPECT_FLOAT_EQ(loaded.logitBias, -15.94f);

    // The shipped shape, from the configuration alone: no weights are allocated for it.
    const Siglip2Model shipped(Siglip2Configuration::so400mPatch16NaFlex);
    // Before any weights are loaded the calibration is 1 and 0, which fits a stored logarithm of
    // 0, since exp(0) = 1.
    EXPECT_EQ(shipped.calibration(), (Calibration{1.0f, 0.0f}));
    const auto parameters = shipped.namedParameters();
    int text = 0, vision = 0;
    int64_t values = 0;
    for (const auto &[key, parameter] : parameters) {
        // rfind with position 0 can match only at the start of the key, so this is a prefix test
        // whose result adds 0 or 1.
        text += key.rfind("text_model.", 0) == 0;
        vision += key.rfind("vision_model.", 0) == 0;
        values += parameter->size();
    }
    // The two towers make 438 + 448 = 886 tensors; logit_scale and logit_bias stand outside both
    // prefixes and bring the total to 888.
    EXPECT_EQ(parameters.size(), 888u);
    EXPECT_EQ(text, 438);
    EXPECT_EQ(vision, 448);
    EXPECT_EQ(values, 1135670962);
    // Weights are shaped output by input, which is why fc1 and fc2 mirror each other. Layer 26 is
    // the last of 27, 768 is the patch dimension, and 3456 = 3 × 1152 is the stacked attention
    // projection.
    const std::map<std::string, tensor::Shape> spot = {
        {"logit_scale", {1}},
        {"text_model.embeddings.token_embedding.weight", {256000, 1152}},
        {"text_model.encoder.layers.26.mlp.fc1.weight", {4304, 1152}},
        {"text_model.head.weight", {1152, 1152}},
        {"vision_model.embeddings.patch_embedding.weight", {1152, 768}},
        {"vision_model.embeddings.position_embedding.weight", {256, 1152}},
        {"vision_model.encoder.layers.0.self_attn.q_proj.bias", {1152}},
        {"vision_model.head.probe", {1, 1, 1152}},
        {"vision_model.head.attention.in_proj_weight", {3456, 1152}},
        {"vision_model.head.mlp.fc2.weight", {1152, 4304}},
        {"vision_model.post_layernorm.bias", {1152}},
    };
    for (const auto &[key, shape] : spot) {
        const auto found =
            std::find_if(parameters.begin(), parameters.end(), [&](const auto &p) { return p.first == key; });
        // Stops the test before the next line would dereference the end iterator.
        ASSERT_NE(found, parameters.end()) << key;
        EXPECT_EQ(found->second->shape(), shape) << key;
    }
}
