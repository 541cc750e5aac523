// The persons screen over a library of 1,000 unnamed faces: from loading the screen until every
// face picture it built is drawn, against cutting the same faces out of their files bare, in
// the same process. Only the rows in sight (and the list's cache) are built, so the ratio stays
// near the cost of the pictures themselves.

#include "BenchSupport.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "views/Persons/FaceThumbnailProvider.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(OrvalisPlugin)

using namespace orvalis;

namespace {

AppState *benchState = nullptr;

void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (item->objectName() == name && item->isVisible())
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, found);
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir folder;
    AppState state;
    AppSettings settings = state.settings();
    settings.dataDirectoryPath = folder.path();
    state.setSettings(settings);
    state.database()->open(folder.filePath(QStringLiteral("orvalis.db")));
    state.setIsDatabaseOpen(true);

    // 1,000 pictures of 640 x 480, each with one unnamed face and its thumbnail file.
    constexpr int kFaces = 1000;
    for (int i = 0; i < kFaces; ++i) {
        ImageRecord r;
        r.filename = QStringLiteral("data/imported/gesicht_%1.jpg").arg(i);
        r.date = QStringLiteral("2024-05-01 10:00:00");
        r.id = state.database()->insertImage(r);
        QImage picture(640, 480, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
        QPainter(&picture).fillRect(260, 160, 120, 140, Qt::white);
        const QString path = folder.filePath(r.filename);
        QDir().mkpath(QFileInfo(path).absolutePath());
        picture.save(path, "JPEG", 90);
        picture.scaled(512, 384).save(QFileInfo(path).absolutePath() + QStringLiteral("/thumbnail_") +
                                          QFileInfo(path).fileName(),
                                      "JPEG", 85);
        state.database()->saveFaces(r.id, {FaceRecord{0, 0, 0.4, 0.33, 0.2, 0.3, 0.9, std::nullopt, std::nullopt}});
    }

    benchState = &state;
    qmlRegisterSingletonType<AppState>("Orvalis", 1, 0, "AppState", [](QQmlEngine *, QJSEngine *) -> QObject * {
        QQmlEngine::setObjectOwnership(benchState, QQmlEngine::CppOwnership);
        return benchState;
    });

    QList<int64_t> drawn;
    const double screen = bench::medianSeconds(
        [&] {
            QQuickView view;
            view.engine()->addImportPath(QStringLiteral("qrc:/"));
            registerFaceThumbnailProvider(*view.engine(), state);
            view.setResizeMode(QQuickView::SizeRootObjectToView);
            view.resize(1100, 760);
            view.setSource(QUrl(QStringLiteral("qrc:/Orvalis/views/Persons/PersonsScreen.qml")));
            view.show();
            QList<QQuickItem *> images;
            const bool done = waitFor([&] {
                images.clear();
                collect(view.rootObject(), QStringLiteral("faceImage"), images);
                if (images.size() < 10)
                    return false;
                for (QQuickItem *image : images)
                    if (image->property("status").toInt() != 1)  // Image.Ready
                        return false;
                return true;
            });
            if (!done)
                std::printf("the screen did not finish its pictures\n");
            drawn.clear();
            for (QQuickItem *image : images)
                drawn.append(image->property("source").toUrl().path().section(QLatin1Char('/'), 1, 1).toLongLong());
        },
        3);

    const QString root = folder.path();
    const double bare = bench::medianSeconds(
        [&] {
            for (int64_t id : drawn) {
                const auto face = state.database()->fetchFace(id);
                const auto image = face ? state.database()->fetchImage(face->imageId) : std::nullopt;
                if (image)
                    (void)FaceThumbnailProvider::loadAndCropFace(*face, *image, root);
            }
        },
        3);
    std::printf("faces drawn on first paint: %lld of %d\n", static_cast<long long>(drawn.size()), kFaces);
    bench::printRatio("persons screen first paint (1000 faces) vs the same crops bare", screen, bare);
    return 0;
}
