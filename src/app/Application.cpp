/*
 * Starts the Qt application, loads the main QML window and runs the event loop, whose exit code it
 * returns. The thumbnail provider is registered before the QML loads, so the first delegates can
 * already use it.
 */
#include "app/Application.hpp"

#include "app/AppState.hpp"
#include "support/OpenBlas.hpp"
#include "views/Gallery/ThumbnailImageProvider.hpp"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTimer>
#include <QUrl>

namespace orvalis {

int runApplication(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvalis"));
    QApplication::setOrganizationName(QStringLiteral("Orvalis"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvalis AI"));
    openblas::checkBuild();

    if (QQuickStyle::name().isEmpty())
        QQuickStyle::setStyle(QStringLiteral("Fusion"));

    QQmlApplicationEngine engine;
    const QUrl url(QStringLiteral("qrc:/Orvalis/views/Main/Main.qml"));
    // load() runs before exec(), and an exit requested before the loop runs has no effect. The
    // queued connection holds the failure back until the loop is running.
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [url](QObject *object, const QUrl &objectUrl) {
            if (!object && url == objectUrl)
                QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
    AppState state;
    registerThumbnailProvider(engine, state);
    engine.load(url);
    // The library opens once the main window is up.
    QTimer::singleShot(0, &state, [&state] { state.initializeApp(); });
    return app.exec();
}

}  // namespace orvalis
