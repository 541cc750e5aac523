/*
 * Checks the text and image encoding of SigLIPService against the model it wraps: query clean-up,
 * prompt variants, token padding, averaging, normalising and the handling of unusable input.
 * Reference vectors come from running the model and tokenizer directly on the same folder, without
 * a service instance. The service gets the models directory and looks for the model's own folder
 * below it, while the direct loaders take that folder itself, which is why modelsDir() and
 * folder() both appear. Results arrive through result(), and the load counter shows when the
 * service reused the model it had kept.
 */
#include "testing/FifoGuard.hpp"
#include "testing/TinySiglipFolder.hpp"

#include "services/embedding/SigLIPService.hpp"
#include "services/siglip/Siglip2Model.hpp"
#include "services/siglip/Siglip2Tokenizer.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace orvalis;

namespace {

double norm(const std::vector<float> &v)
{
    double sum = 0;
    for (float x : v)
        sum += double(x) * x;
    return std::sqrt(sum);
}

// normalise(mean of the text tower's rows) computed directly on the model.
std::vector<float> expectedText(const QString &folder, const std::vector<QString> &texts)
{
    const auto model = Siglip2Model::load(folder);
    const auto tokenizer = Siglip2Tokenizer::load(folder);
    std::vector<float> mean;
    for (const QString &text : texts) {
        const auto out = model->textModel(SigLIPService::paddedTokens(text, *tokenizer), 1, 64).values();
        // The first pass fills the vector with zeros; later passes ask for the same size, so the
        // running sum survives.
        mean.resize(out.size());
        for (size_t i = 0; i < out.size(); ++i)
            mean[i] += out[i] / float(texts.size());
    }
    // Normalising comes after the averaging. Normalising each row first would weight the variants
    // differently and give another vector.
    const double n = norm(mean);
    for (float &v : mean)
        v = float(v / n);
    return mean;
}

}  // namespace

// Canonical form is lower case, with runs of white space collapsed and punctuation cut from both
// ends only: "it's (dogs)" loses the closing bracket but keeps the inner one. Queries with nothing
// left have no variants at all.
TEST(SigLIPService, CanonicalisationAndVariants)
{
    const struct {
        QString query;
        QString canonical;
        std::vector<QString> variants;
    } cases[] = {
        {QStringLiteral("  A  Dog!! "),
         QStringLiteral("a dog"),
         {QStringLiteral("a dog"), QStringLiteral("a photo of a dog")}},
        {QStringLiteral("\"A Photo of a Cat.\""),
         QStringLiteral("a photo of a cat"),
         {QStringLiteral("a photo of a cat")}},
        {QStringLiteral("This is a photo of my garden"),
         QStringLiteral("this is a photo of my garden"),
         {QStringLiteral("this is a photo of my garden")}},
        {QStringLiteral("photo of a dog"),
         QStringLiteral("photo of a dog"),
         {QStringLiteral("photo of a dog"), QStringLiteral("a photo of photo of a dog")}},
        {QStringLiteral("An image of\n\tTHE Sea"),
         QStringLiteral("an image of the sea"),
         {QStringLiteral("an image of the sea")}},
        {QStringLiteral("\u2014 [Übergröße] \u2013"),
         QStringLiteral("übergröße"),
         {QStringLiteral("übergröße"), QStringLiteral("a photo of übergröße")}},
        {QStringLiteral("it's (dogs)"),
         QStringLiteral("it's (dogs"),
         {QStringLiteral("it's (dogs"), QStringLiteral("a photo of it's (dogs")}},
        {QStringLiteral("..."), QString(), {}},
        {QStringLiteral("  "), QString(), {}},
        {QStringLiteral("\u2014"), QString(), {}},
        {QStringLiteral("\u00a0`{}`\u2028"), QString(), {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SigLIPService::canonicalize(c.query), c.canonical) << c.query.toStdString();
        // The variants are built from the expected canonical text, so an error in canonicalize()
        // does not show up here a second time.
        EXPECT_EQ(SigLIPService::queryVariants(c.canonical), c.variants) << c.query.toStdString();
    }
}

TEST(SigLIPService, TokensFollowTheTokenizerConfigurationAndPad)
{
    test::TinySiglipFolder models;
    const auto eosOnly = Siglip2Tokenizer::load(models.folder());
    const auto plain = eosOnly->encode("a photo of a dog");
    ASSERT_FALSE(plain.empty());
    // The fixture's configuration asks for an end token (2) and no start token (1); the empty
    // configuration further down gives the reverse.
    EXPECT_EQ(plain.back(), 2);  // eos
    EXPECT_NE(plain.front(), 1);

    const auto tokens = SigLIPService::paddedTokens(QStringLiteral("a photo of a dog"), *eosOnly);
    ASSERT_EQ(tokens.size(), 64u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), tokens.begin()));
    for (size_t i = plain.size(); i < 64; ++i)
        ASSERT_EQ(tokens[i], 3) << "pad at " << i;  // the fixture's "<pad>"

    // More than 64 tokens are cut to the first 64.
    QString longText;
    for (int i = 0; i < 40; ++i)
        longText += QStringLiteral("a dog ");
    const auto all = eosOnly->encode(longText.toStdString());
    // Needed before the comparison below, which reads 64 entries of the uncut list.
    ASSERT_GT(all.size(), 64u);
    const auto cut = SigLIPService::paddedTokens(longText, *eosOnly);
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), all.begin()));

    // Each write replaces the configuration in the same folder, and only a new load() sees it;
    // eosOnly keeps the settings it was loaded with.
    models.write("tokenizer_config.json", "{}");
    const auto bosDefault = Siglip2Tokenizer::load(models.folder())->encode("a dog");
    EXPECT_EQ(bosDefault.front(), 1);
    EXPECT_NE(bosDefault.back(), 2);

    models.write("tokenizer_config.json", R"({"add_bos_token": "yes"})");
    EXPECT_THROW(Siglip2Tokenizer::load(models.folder()), Siglip2Tokenizer::TokenizerError);
    models.write("tokenizer_config.json", "not json");
    EXPECT_THROW(Siglip2Tokenizer::load(models.folder()), Siglip2Tokenizer::TokenizerError);
    models.write("tokenizer.model", "garbage");
    EXPECT_THROW(Siglip2Tokenizer::load(models.folder()), Siglip2Tokenizer::TokenizerError);
}

TEST(SigLIPService, TextVectorsAverageTheVariantsBeforeNormalising)
{
    test::TinySiglipFolder models;
    SigLIPService service;

    const auto dog = service.encodeText(QStringLiteral("  A  Dog!! "), models.modelsDir()).result();
    ASSERT_TRUE(dog.has_value());
    EXPECT_NEAR(norm(dog->vector), 1.0, 1e-5);
    const auto expected = expectedText(models.folder(), {QStringLiteral("a dog"), QStringLiteral("a photo of a dog")});
    ASSERT_EQ(dog->vector.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(dog->vector[i], expected[i], 1e-5);

    // A query that already reads as a photo prompt is encoded alone.
    const auto cat = service.encodeText(QStringLiteral("\"A Photo of a Cat.\""), models.modelsDir()).result();
    ASSERT_TRUE(cat.has_value());
    const auto alone = expectedText(models.folder(), {QStringLiteral("a photo of a cat")});
    for (size_t i = 0; i < alone.size(); ++i)
        EXPECT_NEAR(cat->vector[i], alone[i], 1e-5);

    const auto calibration = Siglip2Model::load(models.folder())->calibration();
    EXPECT_EQ(cat->calibration, calibration);
    // Two queries share one load. The models that expectedText() and the calibration check load
    // themselves do not go through the service and are not counted.
    EXPECT_EQ(service.loadCountForTesting(), 1);
}

TEST(SigLIPService, NothingIsLoadedForEmptyQueriesAndMissingFiles)
{
    SigLIPService service;
    const QString nowhere = QStringLiteral("/nonexistent/models");
    // "..." is empty once canonicalised, so the answer is an empty optional even though the model
    // folder does not exist. A missing image file is treated the same way, before the model is
    // looked for.
    EXPECT_FALSE(service.encodeText(QStringLiteral("..."), nowhere).result().has_value());
    EXPECT_FALSE(service.encodeImage(QStringLiteral("/nonexistent/a.jpg"), nowhere).result().has_value());
    EXPECT_EQ(service.loadCountForTesting(), 0);

    // With a real query the model is needed, so the missing folder now becomes an error instead of
    // an empty result.
    try {
        service.encodeText(QStringLiteral("dog"), nowhere).result();
        FAIL() << "no error";
    } catch (const SigLIPService::ServiceError &error) {
        EXPECT_EQ(error.errorDescription(),
                  QStringLiteral(
                      "SigLIP2-Modell nicht gefunden unter /nonexistent/models/siglip2-so400m-patch16-naflex"));
    }
}

TEST(SigLIPService, ModelFilesThatAreNoRegularFilesAreRefusedWithoutWaiting)
{
    // A FIFO in the model folder would block the model load (and every encode queued behind it)
    // until something writes to it.
    for (const char *name : {"model.safetensors", "tokenizer.model", "tokenizer_config.json"}) {
        SCOPED_TRACE(name);
        // A fresh folder and service per name, so that exactly one file is a FIFO and no earlier
        // load can answer the query.
        test::TinySiglipFolder models;
        const QString fifo = models.folder() + QLatin1Char('/') + QString::fromLatin1(name);
        ASSERT_TRUE(test::makeFifo(fifo));
        SigLIPService service;
        const auto load = [&] {
            EXPECT_ANY_THROW(service.encodeText(QStringLiteral("dog"), models.modelsDir()).result());
        };
        EXPECT_TRUE(test::returnsWithoutWriter(fifo, load));
        // A load that fails is not counted.
        EXPECT_EQ(service.loadCountForTesting(), 0);
    }
    // An unreadable configuration counts as none, as a missing one does.
    test::TinySiglipFolder models;
    const QString fifo = models.folder() + QStringLiteral("/config.json");
    ASSERT_TRUE(test::makeFifo(fifo));
    const auto load = [&] { EXPECT_EQ(Siglip2Configuration::load(models.folder()), Siglip2Configuration()); };
    EXPECT_TRUE(test::returnsWithoutWriter(fifo, load));
}

TEST(SigLIPService, ImageVectorsAndTheKeptModel)
{
    test::TinySiglipFolder models;
    SigLIPService service;

    // The colours stay in range: x * 6 reaches 39 * 6 = 234 and y * 10 reaches 23 * 10 = 230. PNG
    // is lossless, so the file holds the same pixels as the image in memory.
    QImage image(40, 24, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 10, 128));
    const QString path = models.library.file(QStringLiteral("image.png"));
    ASSERT_TRUE(image.save(path));

    // Two first calls at once load the model once.
    auto fromImage = service.encodeImage(image, models.modelsDir());
    auto fromFile = service.encodeImage(path, models.modelsDir());
    // Both calls are started before either result is awaited; waiting for the first one earlier
    // would no longer test the shared load.
    const auto a = fromImage.result();
    const auto b = fromFile.result();
    EXPECT_EQ(service.loadCountForTesting(), 1);
    ASSERT_EQ(a.size(), 12u);
    EXPECT_NEAR(norm(a), 1.0, 1e-5);
    ASSERT_TRUE(b.has_value());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR((*b)[i], a[i], 1e-5);

    // The vision tower's row, normalised.
    const auto model = Siglip2Model::load(models.folder());
    // The preprocessor is set to patches of 16 pixels and at most 256 of them, which gives the 256
    // rows of 16 * 16 * 3 = 768 values in the tensor below.
    const auto prepared = Siglip2ImagePreprocessor(16, 256).preprocess(image);
    const tensor::Tensor pixels({1, 256, 768}, prepared.pixelValues);
    auto direct =
        model
            ->visionModel(pixels, prepared.attentionMask, {{prepared.spatialShape.height, prepared.spatialShape.width}})
            .values();
    const double n = norm(direct);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], direct[i] / n, 1e-5);

    // A folder without weights fails and the loaded model stays.
    test::TempLibrary empty;
    EXPECT_THROW(service.encodeImage(image, empty.path()).result(), SigLIPService::ServiceError);
    // Exact equality is intended: the same kept model must give the same numbers after the failed
    // request for another folder.
    EXPECT_EQ(service.encodeImage(image, models.modelsDir()).result(), a);
    EXPECT_EQ(service.loadCountForTesting(), 1);

    // An undecodable file is the preprocessing's error.
    QFile broken(models.library.file(QStringLiteral("broken.jpg")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not an image");
    // Closing writes the bytes out before the service opens the file. The file exists, so this is
    // an exception and not the empty optional of a missing path.
    broken.close();
    EXPECT_THROW(service.encodeImage(broken.fileName(), models.modelsDir()).result(),
                 Siglip2ImagePreprocessor::PreprocessingError);
}
