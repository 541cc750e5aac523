#pragma once

// The zoom rules for the viewer's QML, as a singleton of plain functions.

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace orvalis {

class ViewerZoom : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double minZoom READ minZoom CONSTANT)
    Q_PROPERTY(double maxZoom READ maxZoom CONSTANT)

public:
    explicit ViewerZoom(QObject *parent = nullptr) : QObject(parent) {}

    double minZoom() const;
    double maxZoom() const;
    // The clamped value, or undefined inside the dead band of target.
    Q_INVOKABLE QVariant request(double requested, double target) const;
    Q_INVOKABLE double pinchEnd(double magnification) const;
    Q_INVOKABLE double doubleClickTarget(double magnification) const;
    Q_INVOKABLE bool canPan(double magnification) const;
    // The value to write back to the bound zoom, or undefined.
    Q_INVOKABLE QVariant report(double magnification, double bound) const;
    // The fitted size of a picture in an area, as a size (0 x 0 while the area is empty).
    Q_INVOKABLE QSizeF fitted(double pictureWidth, double pictureHeight, double areaWidth, double areaHeight) const;
};

}  // namespace orvalis
