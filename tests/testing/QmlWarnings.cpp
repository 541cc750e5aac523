/*
 * Checks messages on their way through the Qt message handler: warnings and criticals are copied
 * to the open logs, and faulty ones also fail the running test. Each message then goes on to the
 * earlier handler.
 */
#include "testing/QmlWarnings.hpp"

#include <QList>
#include <QMutex>

#include <gtest/gtest.h>

namespace orvalis::test {

// Declared outside the unnamed namespace to match the friend declaration that opens messages_ to
// it.
void recordInLogs(const QString &message);

namespace {

QtMessageHandler previousHandler = nullptr;

// A local static is built on first use, whatever the order of static initialisation.
QList<QmlWarningLog *> &openLogs()
{
    static QList<QmlWarningLog *> logs;
    return logs;
}

QMutex &logsMutex()
{
    static QMutex mutex;
    return mutex;
}

void checkMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        recordInLogs(message);
        // Outside a test (set-up of the program, static teardown) there is nothing to fail.
        if (isFaultyQmlWarning(message) && ::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
            ADD_FAILURE() << "QML warning: " << message.toStdString();
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

}  // namespace

void recordInLogs(const QString &message)
{
    const QMutexLocker lock(&logsMutex());
    for (QmlWarningLog *log : std::as_const(openLogs()))
        log->messages_.append(message);
}

// A second call would store checkMessage as its own previous handler and recurse without end.
void installQmlWarningRule() { previousHandler = qInstallMessageHandler(checkMessage); }

bool isFaultyQmlWarning(const QString &message)
{
    return message.contains(QLatin1String("TypeError")) || message.contains(QLatin1String("ReferenceError")) ||
           message.contains(QLatin1String("Binding loop detected"));
}

QmlWarningLog::QmlWarningLog()
{
    const QMutexLocker lock(&logsMutex());
    openLogs().append(this);
}

QmlWarningLog::~QmlWarningLog()
{
    const QMutexLocker lock(&logsMutex());
    openLogs().removeOne(this);
}

}  // namespace orvalis::test
