#pragma once

// The area of the import screen that takes drops. Dropped file and folder URLs are handed
// over at once; dropped image data (a picture dragged out of another program) is written into
// a drop folder of its own, with progress, and handed over when it has arrived, or with what
// has arrived once the drop has been idle for the watchdog's time. Runs on the main thread.

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QQuickItem>
#include <QUrl>

#include <memory>

class QMimeData;

namespace orvalis {

class FileDropTarget : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isTargeted READ isTargeted NOTIFY isTargetedChanged)

public:
    explicit FileDropTarget(QQuickItem *parent = nullptr);
    ~FileDropTarget() override;

    bool isTargeted() const { return isTargeted_; }

    // True when the data holds something this area accepts.
    static bool canAccept(const QMimeData *data);
    // Handles one drop; false when it holds neither local files nor image data.
    bool handleDrop(const QMimeData *data);

    // How often the watchdog looks and how long a drop may be idle (5 s and 30 s).
    void setWatchdogForTesting(int checkMilliseconds, int idleMilliseconds);

signals:
    void isTargetedChanged();
    // Progress of a drop of image data: (0, total, "Wird vorbereitet..."), then one report per
    // written file with its name.
    void progress(int delivered, int total, const QString &text);
    // Once per accepted drop. temporaryFolder is the drop folder of image data (empty for file
    // URLs); its owner removes it when its files are imported.
    void dropped(const QList<QUrl> &urls, const QString &temporaryFolder);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    struct Payload {
        QByteArray bytes;  // encoded as dropped
        QImage image;      // when only a decoded image was offered
        QString extension;
    };
    struct DropState {
        QString folder;
        int total = 0;
        QList<QUrl> collectedURLs;
        int deliveredCount = 0;
        bool hasNotified = false;
        QDateTime lastActivity = QDateTime::currentDateTimeUtc();
    };

    void setTargeted(bool value);
    static QList<Payload> imagePayloads(const QMimeData *data);
    void receive(QList<Payload> payloads);
    void watch(const std::shared_ptr<DropState> &drop);
    void handOver(const std::shared_ptr<DropState> &drop);

    // Drops not yet handed over; their folders go with the area.
    QList<std::shared_ptr<DropState>> pendingDrops_;
    bool isTargeted_ = false;
    int watchdogCheckMs_ = 5000;
    int watchdogIdleMs_ = 30000;
};

}  // namespace orvalis
