#pragma once

// Base of the view models that read the one AppState: the typed `appState` property that QML
// (or a test) sets, and the one list of the view model's connections to it (to the state or to
// objects it owns). Setting another state, or none, drops that list before the next is made.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace orvalis {

class AppState;

class AppStateViewModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_MOC_INCLUDE("app/AppState.hpp")
    Q_PROPERTY(orvalis::AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)

public:
    explicit AppStateViewModel(QObject *parent = nullptr);

    AppState *appState() const { return state_.data(); }
    void setAppState(AppState *state);

signals:
    void appStateChanged();

protected:
    using Connections = QList<QMetaObject::Connection>;
    // Every connection of the view model to the state just set.
    virtual Connections connectAppState(AppState &state);
    // Runs after every change of the state, also to none, before appStateChanged: tells the
    // view what now reads differently.
    virtual void appStateReplaced();

private:
    QPointer<AppState> state_;
    Connections connections_;
};

}  // namespace orvalis
