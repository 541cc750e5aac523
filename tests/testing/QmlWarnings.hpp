#pragma once

// The QML warning rule of every test program: a TypeError, a ReferenceError or a binding loop
// that an engine reports while a test runs fails that test. The main of the test programs
// installs the rule; a test that wants to see every warning collects them with QmlWarningLog.

#include <QString>
#include <QStringList>

namespace orvalis::test {

// Installs the rule in front of the message handler in place; call once, before any test.
void installQmlWarningRule();

// Whether the message is one the rule fails a test for.
bool isFaultyQmlWarning(const QString &message);

// Every warning and critical message sent while the log lives (nested logs each see all of
// them). Main thread only.
class QmlWarningLog {
public:
    QmlWarningLog();
    ~QmlWarningLog();
    QmlWarningLog(const QmlWarningLog &) = delete;
    QmlWarningLog &operator=(const QmlWarningLog &) = delete;

    const QStringList &messages() const { return messages_; }
    void clear() { messages_.clear(); }

private:
    friend void recordInLogs(const QString &message);
    QStringList messages_;
};

}  // namespace orvalis::test
