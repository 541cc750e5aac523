#include "shell/ApplicationShell.hpp"

#include "app/AppState.hpp"
#include "app/SectionRules.hpp"
#include "services/embedding/ModelDownloadService.hpp"
#include "services/export/ExportService.hpp"
#include "app/persons/PersonsOperations.hpp"
#include "services/faces/FaceClusteringService.hpp"
#include "services/faces/FaceDetectionService.hpp"
#include "services/update/UpdateController.hpp"
#include "services/update/UpdateService.hpp"
#include "shell/ApplicationDelegate.hpp"
#include "shell/QuitSignals.hpp"
#include "support/OpenBlas.hpp"
#include "support/WorkerShutdown.hpp"
#include "views/Common/StrayPopupCloser.hpp"
#include "views/Gallery/ThumbnailImageProvider.hpp"
#include "views/Persons/FaceThumbnailProvider.hpp"
#include "shell/UpdateWindowPresenter.hpp"
#include "views/Viewer/ViewerWindowManager.hpp"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QStyle>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include <mutex>

namespace orvalis {

namespace {

const QUrl kMainWindowUrl(QStringLiteral("qrc:/Orvalis/views/Main/Main.qml"));

// The engine's shell objects, read by the singleton factories.
constexpr const char *kStateKey = "orvalisAppState";
constexpr const char *kDelegateKey = "orvalisApplicationDelegate";
constexpr const char *kViewersKey = "orvalisViewerWindowManager";

template <typename T> QObject *engineObject(QQmlEngine *engine, const char *key)
{
    QObject *object = engine->property(key).value<QObject *>();
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return qobject_cast<T *>(object);
}

void registerShellTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qmlRegisterSingletonType<AppState>("Orvalis", 1, 0, "AppState", [](QQmlEngine *engine, QJSEngine *) {
            return engineObject<AppState>(engine, kStateKey);
        });
        qmlRegisterSingletonType<ApplicationDelegate>("Orvalis", 1, 0, "ApplicationDelegate",
                                                      [](QQmlEngine *engine, QJSEngine *) {
                                                          return engineObject<ApplicationDelegate>(engine,
                                                                                                   kDelegateKey);
                                                      });
        qmlRegisterSingletonType<ViewerWindowManager>("Orvalis", 1, 0, "ViewerWindowManager",
                                                      [](QQmlEngine *engine, QJSEngine *) {
                                                          return engineObject<ViewerWindowManager>(engine, kViewersKey);
                                                      });
    });
}

}  // namespace

ApplicationShell::ApplicationShell()
    : state_(std::make_unique<AppState>()),
      delegate_(std::make_unique<ApplicationDelegate>()),
      viewers_(std::make_unique<ViewerWindowManager>()),
      sections_(std::make_unique<SectionChangeHandler>(*state_)),
      engine_(std::make_unique<QQmlApplicationEngine>())
{
    state_->setPersons(
        std::make_unique<PersonsOperations>(*state_, FaceDetectionService::shared(), FaceClusteringService::shared()));
    registerShellTypes();
    state_->setExportService(std::make_shared<ExportService>());
    engine_->addImportPath(QStringLiteral("qrc:/"));
    engine_->setProperty(kStateKey, QVariant::fromValue<QObject *>(state_.get()));
    engine_->setProperty(kDelegateKey, QVariant::fromValue<QObject *>(delegate_.get()));
    engine_->setProperty(kViewersKey, QVariant::fromValue<QObject *>(viewers_.get()));
    viewers_->setEngine(engine_.get());
    viewers_->attach(*state_);
    registerThumbnailProvider(*engine_, *state_);
    registerFaceThumbnailProvider(*engine_, *state_);
}

ApplicationShell::~ApplicationShell()
{
    // Windows built by the engine go before it; the engine before the objects it binds to.
    viewers_->closeAll();
    if (updateWindow_)
        UpdateController::shared().setWindowHost(nullptr);
    updateWindow_.reset();
    engine_.reset();
}

void ApplicationShell::connectUpdateClient()
{
    UpdateController &updates = UpdateController::shared();
    ApplicationDelegate *delegate = delegate_.get();
    updateWindow_ = std::make_unique<UpdateWindowPresenter>(updates, *engine_, [delegate] { delegate->requestQuit(); });
    updates.setWindowHost(updateWindow_.get());
    delegate_->setLaunchHandler([&updates] { updates.handleLaunch(); });
    delegate_->setCheckForUpdatesHandler([&updates] { updates.checkForUpdates(false); });
    delegate_->setTerminateHandler([&updates] {
        return updates.launchScheduledInstallerIfNeeded() == UpdateController::TerminateReply::terminateNow
                   ? TerminateReply::terminateNow
                   : TerminateReply::terminateCancel;
    });
    quitSignals_ = std::make_unique<QuitSignals>(
        [&updates](const QString &reason) { updates.launchScheduledInstallerBeforeForcedQuit(reason); });
    QObject::connect(delegate_.get(), &ApplicationDelegate::willTerminate, quitSignals_.get(),
                     [quit = quitSignals_.get()] { quit->markRequestedQuit(); });
}

bool ApplicationShell::loadMainWindow()
{
    engine_->load(kMainWindowUrl);
    return !engine_->rootObjects().isEmpty();
}

int runApplication(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Runs after the shell is gone and before the application object goes.
    struct StopWorkers {
        ~StopWorkers() { WorkerShutdown::shared().stopAll(); }
    } stopWorkersAfterShell;
    QApplication::setApplicationName(QStringLiteral("Orvalis"));
    QApplication::setOrganizationName(QStringLiteral("Orvalis"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvalis AI"));
    // Closing a window never quits by itself: quitting goes through the delegate.
    QApplication::setQuitOnLastWindowClosed(false);
    openblas::checkBuild();
    // Qt's own texts (dialog buttons, context menus of text fields) in German, like ours.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qt"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    // One style and one light palette for every window and dialog, whatever the desktop's
    // theme says: the screens' own colours are drawn for a light background. The controls'
    // style is Fusion with a few controls of our own.
    QQuickStyle::setStyle(QStringLiteral("OrvalisStyle"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(QApplication::style()->standardPalette());
    StrayPopupCloser::install();

    ApplicationShell shell;
    shell.connectUpdateClient();
    if (!shell.loadMainWindow())
        return 1;
    shell.delegate().applicationDidFinishLaunching();
    // The library opens once the main window is up.
    AppState &state = shell.state();
    QTimer::singleShot(0, &state, [&state] { state.initializeApp(); });
    const int code = app.exec();
    // The shared services' network managers live on; their HTTP threads end here, before the
    // shell and Qt are torn down.
    UpdateService::shared().closeNetwork();
    ModelDownloadService::shared().closeNetwork();
    // So do the thread pools and workers, while everything their work touches still stands;
    // image providers answer nothing from here on. What the shell's teardown starts is stopped
    // by stopWorkersAfterShell.
    WorkerShutdown::shared().stopAll();
    return code;
}

}  // namespace orvalis
