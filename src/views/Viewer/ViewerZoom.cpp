/*
 * Passes the zoom rules on to QML without keeping any state. Requests use the default limits of 1
 * to 8, and an absent result becomes undefined.
 */
#include "views/Viewer/ViewerZoom.hpp"

#include "views/Viewer/ViewerRules.hpp"

#include <cmath>

namespace orvalis {

namespace {

// An invalid QVariant reaches QML as undefined, which a script can tell from every number.
QVariant toVariant(const std::optional<double> &value) { return value ? QVariant(*value) : QVariant(); }

}  // namespace

double ViewerZoom::minZoom() const { return viewer::kMinZoom; }
double ViewerZoom::maxZoom() const { return viewer::kMaxZoom; }

QVariant ViewerZoom::request(double requested, double target) const
{
    return toVariant(viewer::zoomRequest(requested, target));
}

double ViewerZoom::pinchEnd(double magnification) const { return viewer::pinchEnd(magnification); }
double ViewerZoom::doubleClickTarget(double magnification) const { return viewer::doubleClickTarget(magnification); }
bool ViewerZoom::canPan(double magnification) const { return viewer::canPan(magnification); }

QVariant ViewerZoom::report(double magnification, double bound) const
{
    return toVariant(viewer::gestureReport(magnification, bound));
}

QSizeF ViewerZoom::fitted(double pictureWidth, double pictureHeight, double areaWidth, double areaHeight) const
{
    // QML hands over doubles, while the rule takes whole pixels. A side below 0.5 rounds to 0 and
    // so counts as a picture without a size, which gets the whole area.
    const QSize picture(static_cast<int>(std::lround(pictureWidth)), static_cast<int>(std::lround(pictureHeight)));
    return viewer::fittedSize(picture, QSizeF(areaWidth, areaHeight)).value_or(QSizeF());
}

}  // namespace orvalis
