#pragma once

// Collects the warnings Qt and the QML engine print while it lives; they still reach the
// previous handler. One recorder at a time.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace orvalis::test {

class WarningRecorder {
public:
    WarningRecorder()
    {
        messages().clear();
        previous() = qInstallMessageHandler(&WarningRecorder::record);
    }
    ~WarningRecorder() { qInstallMessageHandler(previous()); }
    WarningRecorder(const WarningRecorder &) = delete;
    WarningRecorder &operator=(const WarningRecorder &) = delete;

    const QStringList &warnings() const { return messages(); }
    void clear() { messages().clear(); }

private:
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg || type == QtCriticalMsg)
            messages() << message;
        if (previous())
            previous()(type, context, message);
    }
};

}  // namespace orvalis::test
