#pragma once

// Which month section is at the top of the timeline, decided from the frames of the sections
// in view (y in the viewport, 0 at its top edge).

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvalis {

struct SectionFrame {
    QString key;
    double minY = 0;
    double maxY = 0;
};

// Frames merged by month key in order; a later frame of a key replaces the earlier one.
QList<SectionFrame> mergeSectionFrames(const QList<SectionFrame> &accumulated, const QList<SectionFrame> &next);

class TimelineScrollTracker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the gallery")
    Q_PROPERTY(QString currentKey READ currentKey NOTIFY currentKeyChanged)

public:
    static constexpr double probeY = 60;

    using QObject::QObject;

    // Empty while no section was reported.
    const QString &currentKey() const { return currentKey_; }
    void update(const QList<SectionFrame> &frames);

signals:
    void currentKeyChanged();

private:
    QString currentKey_;
};

}  // namespace orvalis
