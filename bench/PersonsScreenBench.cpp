// The persons screen over a library of 1,000 unnamed faces with stored face vectors that form
// 200 suggested groups of five:
// - first paint: from loading the screen until the groups are shown and every face picture it
//   built is drawn (opened again in the same window), against cutting the same faces out of
//   their files bare; once with nothing changed since the last grouping (the groups are reused)
//   and once with another strictness at each opening (the faces are grouped);
// - scrolling: the time from a scroll step to the frame that shows it, from the top of the list
//   to its end and back, against a frame without change (median and 95th percentile). The
//   target is 16 ms per frame.
// The renderer is the software one unless ORVALIS_BENCH_OPENGL=1 (run that under Xvfb).

#include "BenchSupport.hpp"
#include "FrameTiming.hpp"

#include "app/AppState.hpp"
#include "app/persons/FacePicture.hpp"
#include "app/persons/PersonsOperations.hpp"
#include "database/DatabaseService.hpp"
#include "services/faces/FaceClusteringService.hpp"
#include "services/faces/FaceDetectionService.hpp"
#include "views/Persons/FaceThumbnailProvider.hpp"
#include "views/Persons/PersonsViewModel.hpp"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRandomGenerator>
#include <QSettings>
#include <QThread>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <cmath>
#include <cstdio>
#include <cstdlib>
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

QQuickItem *findNamed(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> found;
    collect(item, name, found);
    return found.isEmpty() ? nullptr : found.front();
}

std::vector<float> unitVector(std::vector<float> v)
{
    double norm = 0;
    for (float x : v)
        norm += double(x) * x;
    for (float &x : v)
        x = float(x / std::sqrt(norm));
    return v;
}

void printLoadAverage()
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f on %d cores%s\n", load[0], load[1], load[2],
                    QThread::idealThreadCount(), load[0] > QThread::idealThreadCount() / 2.0 ? " (busy machine)" : "");
}

struct FrameTimes {
    double median = 0;
    double p95 = 0;
};

// Time from each change to the frame that shows it, until move says there is nothing to move.
template <typename Move> FrameTimes frameTimes(QQuickView &view, int frames, Move move)
{
    const std::vector<double> times = bench::sortedFrameSeconds(view, frames, move);
    return {bench::percentile(times, 0.5), bench::percentile(times, 0.95)};
}

std::unique_ptr<QQuickView> openScreen(AppState &state)
{
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/"));
    registerFaceThumbnailProvider(*view->engine(), state);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(1100, 760);
    view->setSource(QUrl(QStringLiteral("qrc:/Orvalis/views/Persons/PersonsScreen.qml")));
    view->show();
    return view;
}

// Opens the screen again in the same window and engine, as the program does on going back to it.
QQuickView &reopenScreen(QQuickView &view)
{
    view.setSource(QUrl());
    QCoreApplication::processEvents();
    view.setSource(QUrl(QStringLiteral("qrc:/Orvalis/views/Persons/PersonsScreen.qml")));
    return view;
}

// Until the groups are made and every face picture built is drawn; gives the drawn faces.
QList<int64_t> waitForPictures(QQuickView &view)
{
    QObject *viewModel = view.rootObject() ? view.rootObject()->property("viewModel").value<QObject *>() : nullptr;
    QList<QQuickItem *> images;
    const bool done = bench::waitFor([&] {
        if (!viewModel || viewModel->property("isClustering").toBool() ||
            !findNamed(view.rootObject(), QStringLiteral("clusterCard")))
            return false;
        images.clear();
        collect(view.rootObject(), QStringLiteral("faceImage"), images);
        if (images.size() < 10)
            return false;
        int ready = 0;
        for (QQuickItem *image : images)
            ready += image->property("status").toInt() == 1;  // Image.Ready
        return ready == images.size();
    });
    if (!done)
        std::printf("the screen did not finish its pictures\n");
    QList<int64_t> drawn;
    for (QQuickItem *image : images)
        drawn.append(image->property("source").toUrl().path().section(QLatin1Char('/'), 1, 1).toLongLong());
    return drawn;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool opengl = qgetenv("ORVALIS_BENCH_OPENGL") == "1";
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !opengl)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!opengl)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QTemporaryDir folder;
    // The strictness is a user default: kept in the bench's own folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("OrvalisBench"));
    QSettings().remove(QLatin1String(PersonsViewModel::kClusterThresholdKey));
    AppState state;
    state.setPersons(
        std::make_unique<PersonsOperations>(state, FaceDetectionService::shared(), FaceClusteringService::shared()));
    AppSettings settings = state.settings();
    settings.dataDirectoryPath = folder.path();
    state.setSettings(settings);
    state.database()->open(folder.filePath(QStringLiteral("orvalis.db")));
    state.setIsDatabaseOpen(true);

    // 1,000 pictures of 640 x 480, each with one unnamed face, its thumbnail file and a face
    // vector near the centre of its group.
    constexpr int kFaces = 1000;
    constexpr int kGroups = 200;
    constexpr int kDimensions = 128;
    QRandomGenerator random(7);
    std::vector<std::vector<float>> centres(kGroups, std::vector<float>(kDimensions));
    for (auto &centre : centres) {
        for (float &x : centre)
            x = float(random.generateDouble() * 2 - 1);
        centre = unitVector(centre);
    }
    std::vector<FaceVector> vectors;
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
        std::vector<float> v = centres[i % kGroups];
        for (float &x : v)
            x += float((random.generateDouble() * 2 - 1) * 0.01);
        vectors.push_back({state.database()->fetchFaces(r.id).front().id, unitVector(std::move(v))});
    }
    state.database()->saveFaceEmbeddings(vectors, FaceClusteringService::featureRevision);

    benchState = &state;
    qmlRegisterSingletonType<AppState>("Orvalis", 1, 0, "AppState", [](QQmlEngine *, QJSEngine *) -> QObject * {
        QQmlEngine::setObjectOwnership(benchState, QQmlEngine::CppOwnership);
        return benchState;
    });

    printLoadAverage();
    const QString root = folder.path();
    const auto screen = openScreen(state);
    QList<int64_t> drawn = waitForPictures(*screen);
    const auto bare = [&] {
        for (int64_t id : drawn) {
            const auto face = state.database()->fetchFace(id);
            const auto image = face ? state.database()->fetchImage(face->imageId) : std::nullopt;
            if (image)
                (void)FacePicture::load(*face, *image, root);
        }
    };
    // Nothing changed since the last grouping: the groups come again.
    const bench::PairedSeconds unchanged =
        bench::interleavedMedians([&] { drawn = waitForPictures(reopenScreen(*screen)); }, bare, 5);
    // Another strictness at each opening: the faces are grouped each time.
    int opening = 0;
    const bench::PairedSeconds regrouped = bench::interleavedMedians(
        [&] {
            QSettings().setValue(QLatin1String(PersonsViewModel::kClusterThresholdKey), ++opening % 2 ? 0.86 : 0.85);
            drawn = waitForPictures(reopenScreen(*screen));
        },
        bare, 5);
    QSettings().remove(QLatin1String(PersonsViewModel::kClusterThresholdKey));
    std::printf("faces drawn on first paint: %lld of %d\n", static_cast<long long>(drawn.size()), kFaces);
    bench::printRatio("persons first paint, nothing changed, vs the same crops bare", unchanged.work,
                      unchanged.baseline, 3.0);
    bench::printRatio("persons first paint, regrouped, vs the same crops bare", regrouped.work, regrouped.baseline);
    printLoadAverage();

    // Scrolling through every section, down and back up, 40 points a frame.
    auto view = openScreen(state);
    waitForPictures(*view);
    auto *list = qobject_cast<QQuickItem *>(findNamed(view->rootObject(), QStringLiteral("personsContent")));
    if (!list) {
        std::printf("no list to scroll\n");
        return 1;
    }
    QObject *rows = view->rootObject()->property("viewModel").value<QObject *>()->property("rows").value<QObject *>();
    std::printf("rows: %d\n", rows ? rows->property("count").toInt() : -1);
    constexpr double kStep = 80;
    // One step; false at the end. The list learns its full height only as it builds rows.
    auto scrollStep = [&](double direction) {
        const double origin = list->property("originY").toDouble();
        const double top = origin - list->property("topMargin").toDouble();
        const double bottom = origin + list->property("contentHeight").toDouble() +
                              list->property("bottomMargin").toDouble() - list->height();
        const double before = list->property("contentY").toDouble();
        const double y = std::clamp(before + direction * kStep, top, std::max(top, bottom));
        if (y == before)
            return false;
        list->setProperty("contentY", y);
        return true;
    };
    bool goingDown = true;
    int steps = 0;
    const FrameTimes scrolling = frameTimes(*view, 100000, [&](int) {
        ++steps;
        if (goingDown && scrollStep(1))
            return true;
        goingDown = false;
        return scrollStep(-1);
    });
    const FrameTimes idle = frameTimes(*view, 200, [](int) { return true; });
    std::printf("scrolled %d steps down and back up over %.0f points\n", steps,
                list->property("contentHeight").toDouble());
    bench::printRatio("persons screen scroll frame, median", scrolling.median, idle.median);
    bench::printRatio("persons screen scroll frame, 95th percentile", scrolling.p95, idle.p95);
    std::printf("target 16 ms per frame: %s  %s\n", scrolling.p95 <= 0.016 ? "met" : "OVER", bench::loadNote().c_str());
    return 0;
}
