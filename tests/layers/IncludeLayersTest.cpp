// Every quoted include of src/ names a file of its own layer or of a layer below it.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What each top-level folder of src/ may include, besides itself.
const QMap<QString, QStringList> &allowedLayers()
{
    static const QMap<QString, QStringList> table{
        {"support", {}},
        {"models", {"support"}},
        {"database", {"models", "support"}},
        {"tensor", {"support"}},
        {"platform", {"models", "support"}},
        {"bundle", {}},
        {"services", {"bundle", "database", "tensor", "platform", "models", "support"}},
        {"app", {"services", "bundle", "database", "tensor", "platform", "models", "support"}},
        // A screen reaches the store and the services only through the application layer.
        {"views", {"app", "platform", "models", "support"}},
        {"shell", {"views", "app", "services", "bundle", "database", "tensor", "platform", "models", "support"}},
        {"updater", {"bundle"}},
    };
    return table;
}

// Which sibling folders each folder of services/ may include: the model (siglip) none, and no
// subsystem another one's screens reach through it.
const QMap<QString, QStringList> &allowedServiceSiblings()
{
    static const QMap<QString, QStringList> table{
        {"duplicates", {"embedding"}},
        {"embedding", {"siglip"}},
        {"export", {"metadata"}},
        {"import", {"embedding"}},
    };
    return table;
}

// The second folder of a path ("siglip" of "services/siglip/Tower.hpp"), or nothing.
QString subfolder(const QString &path)
{
    const QStringList parts = path.split('/');
    return parts.size() > 2 ? parts[1] : QString();
}

QString sourceRoot() { return QStringLiteral(ORVALIS_SOURCE_DIR "/src"); }

// The layer an include names: the first folder of its path, or nothing for a bare file name.
QString includedLayer(const QString &include)
{
    const qsizetype slash = include.indexOf('/');
    return slash > 0 ? include.left(slash) : QString();
}

// Violations in one file: "file: include".
QStringList violations(const QString &layer, const QString &path, const QString &relative)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {relative + QStringLiteral(": unreadable")};
    static const QRegularExpression includeLine(QStringLiteral(R"re(^\s*#\s*include\s+"([^"]+)")re"),
                                                QRegularExpression::MultilineOption);
    const QString text = QString::fromUtf8(file.readAll());
    const QStringList allowed = allowedLayers().value(layer);
    QStringList found;
    for (auto it = includeLine.globalMatch(text); it.hasNext();) {
        const QString include = it.next().captured(1);
        const QString target = includedLayer(include);
        if (include.startsWith(QStringLiteral("..")))
            found << relative + QStringLiteral(": ") + include;
        else if (!target.isEmpty() && target != layer && allowedLayers().contains(target) && !allowed.contains(target))
            found << relative + QStringLiteral(": ") + include;
        else if (layer == QLatin1String("services") && target == layer) {
            const QString from = subfolder(relative);
            const QString to = subfolder(include);
            if (!from.isEmpty() && !to.isEmpty() && from != to && !allowedServiceSiblings().value(from).contains(to))
                found << relative + QStringLiteral(": ") + include;
        }
    }
    return found;
}

}  // namespace

TEST(IncludeLayers, EveryIncludeRunsDownward)
{
    QStringList found;
    int files = 0;
    QDirIterator it(sourceRoot(), {"*.cpp", "*.hpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(sourceRoot()).relativeFilePath(path);
        const QString layer = includedLayer(relative);
        if (layer.isEmpty())
            continue;  // files at the top of src/ belong to no layer
        ASSERT_TRUE(allowedLayers().contains(layer))
            << "folder of src/ missing from the layer table: " << layer.toStdString();
        found << violations(layer, path, relative);
        ++files;
    }
    EXPECT_GT(files, 0);
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

// A source file of the given text in dir.
static QString sourceFile(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString path = dir.filePath("Source.cpp");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
}

TEST(IncludeLayers, CatchesAnUpwardInclude)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path =
        sourceFile(dir, "#include \"platform/ImageIO.hpp\"\n#include \"services/metadata/XMPService.hpp\"\n"
                        "#include \"../app/AppState.hpp\"\n#include <QImage>\n");
    const QStringList found = violations("platform", path, "platform/Upward.cpp");
    EXPECT_EQ(found, (QStringList{"platform/Upward.cpp: services/metadata/XMPService.hpp",
                                  "platform/Upward.cpp: ../app/AppState.hpp"}));
}

// A view model that includes the store or a service, and the model that includes the vector
// engine beside it, are caught.
TEST(IncludeLayers, CatchesViewsThatSkipTheAppLayerAndSidewaysServices)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path =
        sourceFile(dir, "#include \"app/AppState.hpp\"\n#include \"database/DatabaseService.hpp\"\n"
                        "#include \"services/embedding/VectorSearchEngine.hpp\"\n"
                        "#include \"services/siglip/Siglip2Model.hpp\"\n#include \"models/Calibration.hpp\"\n");
    EXPECT_EQ(violations("views", path, "views/Persons/Sideways.cpp"),
              (QStringList{"views/Persons/Sideways.cpp: database/DatabaseService.hpp",
                           "views/Persons/Sideways.cpp: services/embedding/VectorSearchEngine.hpp",
                           "views/Persons/Sideways.cpp: services/siglip/Siglip2Model.hpp"}));
    EXPECT_EQ(violations("services", path, "services/siglip/Sideways.cpp"),
              (QStringList{"services/siglip/Sideways.cpp: app/AppState.hpp",
                           "services/siglip/Sideways.cpp: services/embedding/VectorSearchEngine.hpp"}));
    EXPECT_EQ(violations("services", path, "services/embedding/Sideways.cpp"),
              (QStringList{"services/embedding/Sideways.cpp: app/AppState.hpp"}));
}

// The installer and the bundle code it links stay free of the program's Qt layers.
TEST(IncludeLayers, TheInstallerReachesOnlyTheBundleCode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = sourceFile(dir, "#include \"bundle/Seal.hpp\"\n#include \"support/AtomicFile.hpp\"\n"
                                         "#include \"services/update/CodeSignature.hpp\"\n");
    EXPECT_EQ(violations("updater", path, "updater/Sideways.cpp"),
              (QStringList{"updater/Sideways.cpp: support/AtomicFile.hpp",
                           "updater/Sideways.cpp: services/update/CodeSignature.hpp"}));
    EXPECT_EQ(violations("bundle", path, "bundle/Sideways.cpp"),
              (QStringList{"bundle/Sideways.cpp: support/AtomicFile.hpp",
                           "bundle/Sideways.cpp: services/update/CodeSignature.hpp"}));
}
