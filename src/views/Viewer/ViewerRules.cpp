/*
 * Stateless arithmetic behind the viewer: each result depends only on the arguments and the
 * header's constants. The optional results use "none" to say that nothing has to change or that no
 * size can be given yet. Zoom values pass through rounding to hundredths, and the dead band, just
 * under one hundredth, absorbs what is left.
 */
#include "views/Viewer/ViewerRules.hpp"

#include <algorithm>
#include <cmath>

namespace orvalis::viewer {

// The remainder keeps the sign in C++, hence the second step: -5 % 4 is -1, plus 4 is 3.
int reducedQuarters(int quarters) { return ((quarters % 4) + 4) % 4; }

double roundedToHundredths(double value) { return std::round(value * 100.0) / 100.0; }

// From 1 the steps are 1.25, 1.56, 1.95; from 7 the product 8.75 is cut to 8.
double zoomedIn(double zoom) { return std::min(kMaxZoom, roundedToHundredths(zoom * kZoomStep)); }

double zoomedOut(double zoom) { return std::max(kMinZoom, roundedToHundredths(zoom / kZoomStep)); }

QString zoomText(double zoom)
{
    return QString::number(static_cast<long long>(std::llround(zoom * 100.0))) + QLatin1Char('%');
}

QRectF turnedBox(const QRectF &box, int quarters)
{
    QRectF turned = box;
    // Each pass is one clockwise quarter: x 0.1, y 0.2, 0.3 wide, 0.4 high has its bottom at 0.6
    // and becomes x 0.4, y 0.1, 0.4 wide, 0.3 high.
    for (int i = 0; i < reducedQuarters(quarters); ++i)
        turned = QRectF(1.0 - turned.bottom(), turned.x(), turned.height(), turned.width());
    return turned;
}

std::optional<double> zoomRequest(double requested, double target, double minZoom, double maxZoom)
{
    // Clamping first makes a request of 9 at target 8 resolve to none rather than to a repeated 8.
    const double clamped = std::clamp(requested, minZoom, maxZoom);
    if (std::abs(clamped - target) <= kZoomDeadBand)
        return std::nullopt;
    return clamped;
}

double pinchEnd(double magnification) { return magnification < kPinchSnapBelow ? 1.0 : magnification; }

double doubleClickTarget(double magnification) { return magnification > kDoubleClickOutAbove ? 1.0 : 2.0; }

bool canPan(double magnification) { return magnification > kPanAbove; }

std::optional<double> gestureReport(double magnification, double bound)
{
    const double value = roundedToHundredths(magnification);
    if (std::abs(value - bound) <= kZoomDeadBand)
        return std::nullopt;
    return value;
}

std::optional<QSizeF> fittedSize(const QSize &picture, const QSizeF &area)
{
    if (area.width() <= 0 || area.height() <= 0)
        return std::nullopt;
    if (picture.width() <= 0 || picture.height() <= 0)
        return area;
    // The tighter side decides: 4000 x 3000 in 1000 x 600 takes factor 0.2 and gives 800 x 600.
    // The lower bound matters for strips: 10000 x 10 in 500 x 500 would otherwise be 0 high.
    const double factor = std::min(area.width() / picture.width(), area.height() / picture.height());
    return QSizeF(std::max(1.0, std::floor(picture.width() * factor)),
                  std::max(1.0, std::floor(picture.height() * factor)));
}

QString sizeText(std::optional<int> width, std::optional<int> height)
{
    if (!width || !height)
        return {};
    return QStringLiteral("• ") + QString::number(*width) + QStringLiteral(" × ") + QString::number(*height) +
           QStringLiteral(" px");
}

int decodeSide(double fittedPixels, double magnification)
{
    // With 1000 fitted pixels, zoom 1 asks for 1000 and is raised to 3072, while zoom 2 already
    // asks for 8000, so further zooming needs no new decode.
    const double side = fittedPixels * (magnification > kMinZoom + kZoomDeadBand ? kMaxZoom : 1.0);
    return int(std::clamp(std::ceil(side), double(kMinDecodeSide), double(kMaxPixelSize)));
}

bool needsSharper(int loadedSide, bool wholeFile, double drawnPixels)
{
    // A side of 3072 serves up to about 3133 drawn pixels. At the decode limit the answer is no,
    // since a further decode could not be larger.
    return !wholeFile && loadedSide < kMaxPixelSize && drawnPixels > loadedSide * kSharpnessSlack;
}

QSize pictureShape(const QSize &picture, std::optional<int> recordWidth, std::optional<int> recordHeight)
{
    if (picture.isEmpty() || !recordWidth || !recordHeight || *recordWidth <= 0 || *recordHeight <= 0)
        return picture;
    const double pictureAspect = double(picture.width()) / picture.height();
    const double recordAspect = double(*recordWidth) / *recordHeight;
    // Comparing the ratio of the aspects keeps the tolerance relative. A 1024 x 768 copy of a 4000
    // x 3000 record takes the record's size; a record of 3000 x 4000 is refused.
    if (std::abs(pictureAspect / recordAspect - 1.0) > 0.02)
        return picture;
    return QSize(*recordWidth, *recordHeight);
}

}  // namespace orvalis::viewer
