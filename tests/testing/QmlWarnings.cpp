#include "testing/QmlWarnings.hpp"

#include <QList>
#include <QMutex>

#include <gtest/gtest.h>

namespace orvalis::test {

void recordInLogs(const QString &message);

namespace {

QtMessageHandler previousHandler = nullptr;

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

bool isAllowed(const QString &message)
{
    for (const QString &allowed : temporarilyAllowedQmlWarnings())
        if (message.contains(allowed))
            return true;
    return false;
}

void checkMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        recordInLogs(message);
        // Outside a test (set-up of the program, static teardown) there is nothing to fail.
        if (isFaultyQmlWarning(message) && !isAllowed(message)
            && ::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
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

void installQmlWarningRule() { previousHandler = qInstallMessageHandler(checkMessage); }

bool isFaultyQmlWarning(const QString &message)
{
    return message.contains(QLatin1String("TypeError")) || message.contains(QLatin1String("ReferenceError"))
           || message.contains(QLatin1String("Binding loop detected"));
}

const QStringList &temporarilyAllowedQmlWarnings()
{
    static const QStringList allowed{
        QStringLiteral("ImageThumbnailCell.qml:475: TypeError: Cannot call method 'addToAlbum' of undefined"),
        QStringLiteral("ImportView.qml:258: TypeError: Property 'symbolSource'"),
    };
    return allowed;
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

QStringList QmlWarningLog::unexpected() const
{
    QStringList found;
    for (const QString &message : messages_)
        if (!isAllowed(message))
            found.append(message);
    return found;
}

}  // namespace orvalis::test
