#pragma once

// The viewer's pure rules: quarter-turn arithmetic, the zoom ladder and its text, the dead band,
// pinch snap, double click, pan gate, the fitted picture size and the header's size text.

#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace orvalis::viewer {

inline constexpr double kMinZoom = 1.0;
inline constexpr double kMaxZoom = 8.0;
inline constexpr double kZoomStep = 1.25;
// Zoom requests and reports closer than this to the current value are ignored.
inline constexpr double kZoomDeadBand = 0.009;
// A pinch ending below this snaps back to 1.
inline constexpr double kPinchSnapBelow = 1.05;
// Double click zooms out above this, else to 2.
inline constexpr double kDoubleClickOutAbove = 1.2;
// Panning starts only above this magnification.
inline constexpr double kPanAbove = 1.01;
// Debounce of a burst of turns before the save.
inline constexpr int kRotationCommitDelayMs = 600;
// The longest side the viewer decodes a picture at.
inline constexpr int kMaxPixelSize = 8192;

// A count of quarter turns reduced to 0...3 (-1 gives 3, -5 gives 3).
int reducedQuarters(int quarters);

// A box given as fractions of a picture's width and height, in the picture turned clockwise
// by the quarters.
QRectF turnedBox(const QRectF &box, int quarters);

// Halves away from zero, to two decimals.
double roundedToHundredths(double value);

// One step of the zoom ladder, limits applied after rounding.
double zoomedIn(double zoom);
double zoomedOut(double zoom);

// The zoom text: the percentage rounded to the nearest whole number, then "%".
QString zoomText(double zoom);

// What a zoom request resolves to against the current target: none when it lies inside the
// dead band (after clamping), else the clamped value.
std::optional<double> zoomRequest(double requested, double target, double minZoom = kMinZoom,
                                  double maxZoom = kMaxZoom);

// The magnification a pinch ends at: 1 below the snap limit, else the reached value.
double pinchEnd(double magnification);
// The value a double click zooms to.
double doubleClickTarget(double magnification);
// Whether a drag pans the picture.
bool canPan(double magnification);
// The zoom value reported back after a gesture: none within the dead band of the bound value.
std::optional<double> gestureReport(double magnification, double bound);

// The picture fitted into the visible area in whole pixels, never below 1 x 1; the visible
// area itself for a picture without a size; none while the area is empty.
std::optional<QSizeF> fittedSize(const QSize &picture, const QSizeF &area);

// The header's size text: "• 4000 × 3000 px", empty without both sides.
QString sizeText(std::optional<int> width, std::optional<int> height);

// The shortest longer side a picture is decoded at (unless the file is smaller): what the text
// recognition reads of it.
inline constexpr int kMinDecodeSide = 3072;
// A decoded picture serves while the view draws it at most this much larger than it is.
inline constexpr double kSharpnessSlack = 1.02;

// The longer side to decode a picture at, for a view that draws it fitted with fittedPixels
// device pixels on its longer side (0 while unknown) at this magnification: the fitted size at
// zoom 1, the whole zoom range once magnified; at least kMinDecodeSide, at most kMaxPixelSize.
int decodeSide(double fittedPixels, double magnification);

// Whether a picture decoded with loadedSide pixels on its longer side is too coarse for a view
// that draws that side with drawnPixels device pixels. wholeFile: the file holds no more.
bool needsSharper(int loadedSide, bool wholeFile, double drawnPixels);

// The size a picture is fitted by: the record's upright size when it has the picture's shape
// (within 2 %), so that every copy of one picture, small or large, lies in the same place; else
// the picture's own size.
QSize pictureShape(const QSize &picture, std::optional<int> recordWidth, std::optional<int> recordHeight);

}  // namespace orvalis::viewer
