#pragma once

// The map item: base map tiles drawn on worker threads (MapTileRenderer) and shown as textures,
// city labels over them, a camera in Web Mercator (MapCamera) that drags, wheels, pinches and
// double clicks move, map annotations (MapAnnotation children) kept at their coordinates, and
// drops reported with the coordinate under them. Tiles and labels are drawn per whole zoom level
// and scaled in between; while a level is still being drawn, the tiles of coarser levels stand
// in. A city label that would lie under an annotation is left out whole.
// Main thread only (the scene graph calls updatePaintNode with the main thread blocked).

#include "MapCamera.hpp"
#include "MapTileRenderer.hpp"
#include "support/WorkerShutdown.hpp"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QVariantAnimation>

#include <memory>
#include <vector>

namespace orvalis {

class MapAnnotation;

// A coordinate handed to QML: latitude and longitude in degrees.
class MapCoordinate {
    Q_GADGET
    QML_VALUE_TYPE(mapCoordinate)
    Q_PROPERTY(double latitude MEMBER latitude)
    Q_PROPERTY(double longitude MEMBER longitude)
public:
    double latitude = 0;
    double longitude = 0;
};

class OfflineMap : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double latitude READ latitude NOTIFY cameraChanged)
    Q_PROPERTY(double longitude READ longitude NOTIFY cameraChanged)
    Q_PROPERTY(double zoomLevel READ zoomLevel WRITE setZoomLevel NOTIFY cameraChanged)
    Q_PROPERTY(double metresPerPixel READ metresPerPixel NOTIFY cameraChanged)
    Q_PROPERTY(double scaleBarWidth READ scaleBarWidth NOTIFY cameraChanged)
    Q_PROPERTY(QString scaleBarText READ scaleBarText NOTIFY cameraChanged)
    Q_PROPERTY(bool interactive READ interactive WRITE setInteractive NOTIFY interactiveChanged)
    Q_PROPERTY(bool rendering READ isRendering NOTIFY renderingChanged)

public:
    explicit OfflineMap(QQuickItem *parent = nullptr);
    ~OfflineMap() override;

    double latitude() const { return camera_.centreLatitude(); }
    double longitude() const { return camera_.centreLongitude(); }
    double zoomLevel() const { return camera_.zoom(); }
    void setZoomLevel(double zoom);
    double metresPerPixel() const { return camera_.metresPerPixel(); }
    double scaleBarWidth() const;
    QString scaleBarText() const;
    bool interactive() const { return interactive_; }
    void setInteractive(bool interactive);
    // The base layer is loading or tiles or city labels of the view are still being drawn.
    bool isRendering() const { return rendering_; }

    // The coordinate under a point of the item; undefined outside the world.
    Q_INVOKABLE QVariant coordinateAt(QPointF point) const;
    Q_INVOKABLE QPointF pointFor(double latitude, double longitude) const;

    Q_INVOKABLE void setCentre(double latitude, double longitude);
    // Fits the span of degrees around the centre into the item, animated (ease in and out) when
    // milliseconds is positive. Asked before the item has a size, it applies once it has one.
    Q_INVOKABLE void setRegion(double latitude, double longitude, double latitudeSpan, double longitudeSpan,
                               int milliseconds = 0);
    // Centres on the coordinate with the item's height showing the ground distance in metres.
    Q_INVOKABLE void setCamera(double latitude, double longitude, double distanceMetres, int milliseconds = 0);

    const MapCamera &cameraForTesting() const { return camera_; }
    // Image nodes of the last frame.
    int shownTileCountForTesting() const { return shownTiles_; }
    struct ShownCityLabel {
        QString name;
        QRectF box;  // item pixels
    };
    // The city labels of the last frame.
    const std::vector<ShownCityLabel> &shownCityLabelsForTesting() const { return shownCityLabels_; }

signals:
    void cameraChanged();
    void interactiveChanged();
    void renderingChanged();
    // A click that was not a drag; coordinate is undefined outside the world.
    void clicked(QPointF point, QVariant coordinate);
    // Something dropped; coordinate as for clicked, urls empty when the drop carried none.
    void dropped(QVariant coordinate, QList<QUrl> urls, QString text);

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void updatePolish() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void touchEvent(QTouchEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    struct TileWork;
    struct PendingCamera {
        double latitude = 0, longitude = 0;
        double latitudeSpan = 0, longitudeSpan = 0;  // a region, or
        double distance = 0;                         // a distance
        int milliseconds = 0;
    };

    int tileLevel() const;
    // Where the world's corner lies in the item, in pixels.
    QPointF worldOrigin() const;
    std::vector<quint64> visibleTiles() const;
    void cameraMoved();
    void applyCamera(const PendingCamera &request);
    void animateTo(const MapCamera &target, int milliseconds);
    void stopAnimation();
    // With the work's mutex held: how many workers to start for the queues, counted as started.
    int workersWanted();
    void startWorkers(int count);
    void tileReady(quint64 key, int generation, QImage image);
    void labelReady(size_t city, int generation, QImage image);
    void baseLayerLoaded();
    void updateRendering();
    void placeAnnotation(MapAnnotation *annotation) const;
    void placeAnnotations() const;
    // Before each frame: the city labels in view that no annotation covers, and their images
    // asked of the workers.
    void prepareLabels();
    QVariant coordinateVariant(QPointF point) const;

    MapCamera camera_;
    bool interactive_ = true;
    bool rendering_ = true;
    std::shared_ptr<const MapLayerData> data_;
    int generation_ = 0;  // rises when the base layer changes
    struct Tile {
        QImage image;
        quint64 used = 0;
    };
    QHash<quint64, Tile> tiles_;
    quint64 useCounter_ = 0;
    std::shared_ptr<TileWork> work_;
    WorkerPool pool_;
    std::optional<PendingCamera> pending_;

    // Set while the camera moves: tiles are then scaled without filtering (the software
    // renderer and Mesa's llvmpipe resample at a fraction of the cost), smoothly again at rest.
    bool moving_ = false;
    QTimer restTimer_;

    QVariantAnimation animation_;
    MapCamera animationStart_, animationTarget_;

    QPointF pressPosition_, lastPosition_;
    bool pressed_ = false;
    bool dragging_ = false;
    QList<QPointF> touchPoints_;
    int shownTiles_ = 0;
    std::vector<ShownCityLabel> shownCityLabels_;

    // The labels of labelLevel_ in view, and the images drawn, by city. labelsFound_: found among
    // the level's thinned labels for the camera as it is.
    int labelLevel_ = 0;
    std::vector<MapLabelInView> labelsInView_;
    bool labelsFound_ = false;
    QHash<size_t, QImage> labelImages_;
    QMetaObject::Connection frameConnection_;
};

// A child of OfflineMap shown at a coordinate; anchorPoint is the point of the item (as fractions
// of its width and height) that sits on the coordinate. City labels keep clear of the visible
// items of keepClear (the parts the annotation draws), or of the whole annotation while it is empty.
class MapAnnotation : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double latitude READ latitude WRITE setLatitude NOTIFY coordinateChanged)
    Q_PROPERTY(double longitude READ longitude WRITE setLongitude NOTIFY coordinateChanged)
    Q_PROPERTY(QPointF anchorPoint READ anchorPoint WRITE setAnchorPoint NOTIFY anchorPointChanged)
    Q_PROPERTY(QVariantList keepClear READ keepClear WRITE setKeepClear NOTIFY keepClearChanged)
public:
    explicit MapAnnotation(QQuickItem *parent = nullptr) : QQuickItem(parent) {}

    double latitude() const { return latitude_; }
    void setLatitude(double latitude);
    double longitude() const { return longitude_; }
    void setLongitude(double longitude);
    QPointF anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(QPointF anchorPoint);
    QVariantList keepClear() const;
    void setKeepClear(const QVariantList &items);
    // The boxes of the visible items of keepClear, or of the annotation, in map's coordinates.
    void addKeptClear(const QQuickItem *map, std::vector<QRectF> &boxes) const;

signals:
    void coordinateChanged();
    void anchorPointChanged();
    void keepClearChanged();

private:
    double latitude_ = 0;
    double longitude_ = 0;
    QPointF anchorPoint_{0.5, 0.5};
    std::vector<QPointer<QQuickItem>> keepClear_;
};

}  // namespace orvalis
