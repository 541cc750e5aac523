#include "OfflineMap.hpp"

#include "MapBaseLayer.hpp"

#include <QGuiApplication>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QStyleHints>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <set>

namespace orvalis {

namespace {

constexpr int kMaximumLevel = 20;
constexpr int kCachedTiles = 160;
// Textures kept beyond those of the frame, for tiles that come back into view soon.
constexpr int kSpareTextures = 48;
constexpr int kRenderThreads = 3;
constexpr double kWheelZoomPerStep = 0.5;
constexpr int kDoubleClickMilliseconds = 250;
constexpr double kScaleBarMaxPixels = 100;
constexpr int kRestMilliseconds = 120;

quint64 tileKey(int level, int column, int row)
{
    return (quint64(level) << 58) | (quint64(column) << 29) | quint64(row);
}
int keyLevel(quint64 key) { return int(key >> 58); }
int keyColumn(quint64 key) { return int((key >> 29) & ((1u << 29) - 1)); }
int keyRow(quint64 key) { return int(key & ((1u << 29) - 1)); }

// The textures of the tiles, owned by the node so they go with it on the render thread.
class TileRootNode : public QSGNode {
public:
    struct Texture {
        QSGTexture *texture = nullptr;
        quint64 frame = 0;  // the last frame that drew it
    };
    ~TileRootNode() override
    {
        for (const Texture &texture : std::as_const(textures))
            delete texture.texture;
    }
    QHash<quint64, Texture> textures;
    std::vector<QSGImageNode *> images;
    quint64 frame = 0;
};

}  // namespace

// Tiles waiting to be drawn, shared with the worker threads.
struct OfflineMap::TileWork {
    std::mutex mutex;
    std::deque<quint64> queue;
    std::set<quint64> inFlight;
    int workers = 0;
    std::shared_ptr<const MapLayerData> data;
    int generation = 0;
    qreal devicePixelRatio = 1;
};

OfflineMap::OfflineMap(QQuickItem *parent)
    : QQuickItem(parent),
      work_(std::make_shared<TileWork>()),
      pool_(kRenderThreads)
{
    setFlag(ItemHasContents);
    setFlag(ItemAcceptsDrops);
    setClip(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptTouchEvents(true);
    restTimer_.setSingleShot(true);
    restTimer_.setInterval(kRestMilliseconds);
    connect(&restTimer_, &QTimer::timeout, this, [this] {
        moving_ = false;
        update();
    });

    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double t = value.toDouble();
        camera_.setZoom(animationStart_.zoom() + (animationTarget_.zoom() - animationStart_.zoom()) * t);
        camera_.setCentreMercator(animationStart_.centreX() +
                                      (animationTarget_.centreX() - animationStart_.centreX()) * t,
                                  animationStart_.centreY() +
                                      (animationTarget_.centreY() - animationStart_.centreY()) * t);
        cameraMoved();
    });

    MapBaseLayer &layer = MapBaseLayer::shared();
    connect(&layer, &MapBaseLayer::loaded, this, &OfflineMap::baseLayerLoaded);
    if (layer.isLoaded())
        baseLayerLoaded();
    else
        layer.load();
}

OfflineMap::~OfflineMap()
{
    {
        const std::lock_guard lock(work_->mutex);
        work_->queue.clear();
    }
    pool_.stop();
}

void OfflineMap::setZoomLevel(double zoom)
{
    stopAnimation();
    const double before = camera_.zoom();
    camera_.setZoom(zoom);
    if (camera_.zoom() != before)
        cameraMoved();
}

double OfflineMap::scaleBarWidth() const { return scaleBarFor(camera_.metresPerPixel(), kScaleBarMaxPixels).pixels; }

QString OfflineMap::scaleBarText() const { return scaleBarFor(camera_.metresPerPixel(), kScaleBarMaxPixels).text(); }

void OfflineMap::setInteractive(bool interactive)
{
    if (interactive_ == interactive)
        return;
    interactive_ = interactive;
    emit interactiveChanged();
}

QVariant OfflineMap::coordinateVariant(QPointF point) const
{
    const std::optional<MapCoordinateValue> coordinate = camera_.coordinateAt(point);
    if (!coordinate)
        return {};
    return QVariant::fromValue(MapCoordinate{coordinate->latitude, coordinate->longitude});
}

QVariant OfflineMap::coordinateAt(QPointF point) const { return coordinateVariant(point); }

QPointF OfflineMap::pointFor(double latitude, double longitude) const { return camera_.pointFor(latitude, longitude); }

void OfflineMap::setCentre(double latitude, double longitude)
{
    stopAnimation();
    camera_.setCentre(latitude, longitude);
    cameraMoved();
}

void OfflineMap::setRegion(double latitude, double longitude, double latitudeSpan, double longitudeSpan,
                           int milliseconds)
{
    PendingCamera request{latitude, longitude, latitudeSpan, longitudeSpan, 0, milliseconds};
    if (width() <= 0 || height() <= 0) {
        pending_ = request;
        return;
    }
    applyCamera(request);
}

void OfflineMap::setCamera(double latitude, double longitude, double distanceMetres, int milliseconds)
{
    PendingCamera request{latitude, longitude, 0, 0, std::max(distanceMetres, 1.0), milliseconds};
    if (width() <= 0 || height() <= 0) {
        pending_ = request;
        return;
    }
    applyCamera(request);
}

void OfflineMap::applyCamera(const PendingCamera &request)
{
    if (!std::isfinite(request.latitude) || !std::isfinite(request.longitude))
        return;
    MapCamera target = camera_;
    target.setZoom(request.distance > 0
                       ? target.zoomForDistance(request.latitude, request.distance)
                       : target.zoomForSpan(request.latitude, request.latitudeSpan, request.longitudeSpan));
    target.setCentre(request.latitude, request.longitude);
    animateTo(target, request.milliseconds);
}

void OfflineMap::animateTo(const MapCamera &target, int milliseconds)
{
    stopAnimation();
    if (milliseconds <= 0) {
        camera_ = target;
        cameraMoved();
        return;
    }
    animationStart_ = camera_;
    animationTarget_ = target;
    animation_.setDuration(milliseconds);
    animation_.start();
}

void OfflineMap::stopAnimation()
{
    if (animation_.state() == QAbstractAnimation::Running)
        animation_.stop();
}

void OfflineMap::cameraMoved()
{
    moving_ = true;
    restTimer_.start();
    placeAnnotations();
    polish();
    update();
    emit cameraChanged();
}

void OfflineMap::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() == oldGeometry.size())
        return;
    camera_.setViewSize(newGeometry.size());
    if (pending_ && newGeometry.width() > 0 && newGeometry.height() > 0) {
        const PendingCamera request = *pending_;
        pending_.reset();
        applyCamera(request);
        return;
    }
    cameraMoved();
}

int OfflineMap::tileLevel() const { return std::clamp(int(std::lround(camera_.zoom())), 0, kMaximumLevel); }

// The tiles of the current level that the view shows, nearest the centre first.
std::vector<quint64> OfflineMap::visibleTiles() const
{
    std::vector<quint64> keys;
    if (width() <= 0 || height() <= 0)
        return keys;
    const int level = tileLevel();
    const int count = 1 << level;
    const double world = camera_.worldPixels();
    const double side = world / count;
    const double originX = width() / 2 - camera_.centreX() * world;
    const double originY = height() / 2 - camera_.centreY() * world;
    const int c0 = std::max(0, int(std::floor(-originX / side)));
    const int c1 = std::min(count - 1, int(std::floor((width() - originX) / side)));
    const int r0 = std::max(0, int(std::floor(-originY / side)));
    const int r1 = std::min(count - 1, int(std::floor((height() - originY) / side)));
    std::vector<std::pair<double, quint64>> ordered;
    for (int c = c0; c <= c1; ++c)
        for (int r = r0; r <= r1; ++r) {
            const double dx = originX + (c + 0.5) * side - width() / 2;
            const double dy = originY + (r + 0.5) * side - height() / 2;
            ordered.emplace_back(dx * dx + dy * dy, tileKey(level, c, r));
        }
    std::sort(ordered.begin(), ordered.end());
    for (const auto &entry : ordered)
        keys.push_back(entry.second);
    return keys;
}

void OfflineMap::updatePolish()
{
    if (!data_) {
        updateRendering();
        return;
    }
    const std::vector<quint64> visible = visibleTiles();
    for (quint64 key : visible) {
        auto found = tiles_.find(key);
        if (found != tiles_.end())
            found->used = ++useCounter_;
    }
    int workersToStart = 0;
    {
        const std::lock_guard lock(work_->mutex);
        work_->queue.clear();
        for (quint64 key : visible) {
            if (!tiles_.contains(key) && !work_->inFlight.count(key))
                work_->queue.push_back(key);
        }
        work_->data = data_;
        work_->generation = generation_;
        if (window())
            work_->devicePixelRatio = window()->effectiveDevicePixelRatio();
        workersToStart = std::min<int>(kRenderThreads - work_->workers, int(work_->queue.size()));
        work_->workers += std::max(0, workersToStart);
    }
    for (int i = 0; i < workersToStart; ++i) {
        std::shared_ptr<TileWork> work = work_;
        QPointer<OfflineMap> self(this);
        const bool started = pool_.start([work, self, pool = &pool_] {
            for (;;) {
                quint64 key = 0;
                std::shared_ptr<const MapLayerData> data;
                int generation = 0;
                qreal ratio = 1;
                {
                    const std::lock_guard lock(work->mutex);
                    // A stopped pool draws nothing more; its map is going.
                    if (work->queue.empty() || pool->isStopped()) {
                        --work->workers;
                        return;
                    }
                    key = work->queue.front();
                    work->queue.pop_front();
                    work->inFlight.insert(key);
                    data = work->data;
                    generation = work->generation;
                    ratio = work->devicePixelRatio;
                }
                QImage image = renderMapTile(data.get(), keyLevel(key), keyColumn(key), keyRow(key), ratio);
                {
                    const std::lock_guard lock(work->mutex);
                    work->inFlight.erase(key);
                }
                if (OfflineMap *map = self.data())
                    QMetaObject::invokeMethod(
                        map,
                        [map, key, generation, image = std::move(image)] { map->tileReady(key, generation, image); },
                        Qt::QueuedConnection);
            }
        });
        if (!started) {
            const std::lock_guard lock(work_->mutex);
            --work_->workers;
        }
    }
    updateRendering();
}

void OfflineMap::tileReady(quint64 key, int generation, QImage image)
{
    if (generation != generation_)
        return;
    tiles_.insert(key, {std::move(image), ++useCounter_});
    if (tiles_.size() > kCachedTiles) {
        // Forget the least recently shown tiles, never one of the view.
        const std::vector<quint64> visible = visibleTiles();
        std::vector<std::pair<quint64, quint64>> byUse;
        for (auto it = tiles_.cbegin(); it != tiles_.cend(); ++it) {
            if (std::find(visible.begin(), visible.end(), it.key()) == visible.end())
                byUse.emplace_back(it->used, it.key());
        }
        std::sort(byUse.begin(), byUse.end());
        for (size_t i = 0; i < byUse.size() && tiles_.size() > kCachedTiles * 3 / 4; ++i)
            tiles_.remove(byUse[i].second);
    }
    update();
    updateRendering();
}

void OfflineMap::baseLayerLoaded()
{
    data_ = MapBaseLayer::shared().data();
    ++generation_;
    tiles_.clear();
    polish();
    update();
}

void OfflineMap::updateRendering()
{
    bool missing = !data_;
    if (!missing) {
        for (quint64 key : visibleTiles()) {
            if (!tiles_.contains(key)) {
                missing = true;
                break;
            }
        }
    }
    if (rendering_ != missing) {
        rendering_ = missing;
        emit renderingChanged();
    }
}

QSGNode *OfflineMap::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *root = static_cast<TileRootNode *>(oldNode);
    if (!root)
        root = new TileRootNode;
    QQuickWindow *win = window();

    // What to draw: for a tile still missing, the nearest coarser tile in the cache (a part of
    // it) first; then every tile of the level that is there.
    struct Draw {
        quint64 key;
        QRectF target;
        QRectF source;  // fractions of the texture
    };
    std::vector<Draw> draws;
    const std::vector<quint64> visible = visibleTiles();
    const double world = camera_.worldPixels();
    const double originX = width() / 2 - camera_.centreX() * world;
    const double originY = height() / 2 - camera_.centreY() * world;
    // Edges on whole pixels: a tile at its own scale is copied, not resampled, and neighbours
    // meet without a seam.
    auto snapped = [](double x, double y, double side) {
        const double left = std::round(x), top = std::round(y);
        return QRectF(left, top, std::round(x + side) - left, std::round(y + side) - top);
    };
    std::set<quint64> fallbacks;
    std::vector<Draw> exact;
    for (quint64 key : visible) {
        const int level = keyLevel(key), column = keyColumn(key), row = keyRow(key);
        const double side = world / (1 << level);
        const QRectF target = snapped(originX + column * side, originY + row * side, side);
        if (tiles_.contains(key)) {
            exact.push_back({key, target, QRectF(0, 0, 1, 1)});
            continue;
        }
        for (int up = 1; up <= std::min(level, 6); ++up) {
            const quint64 parent = tileKey(level - up, column >> up, row >> up);
            if (!tiles_.contains(parent))
                continue;
            if (fallbacks.insert(parent).second) {
                const double parentSide = side * (1 << up);
                draws.push_back(
                    {parent,
                     snapped(originX + (column >> up) * parentSide, originY + (row >> up) * parentSide, parentSide),
                     QRectF(0, 0, 1, 1)});
            }
            break;
        }
    }
    draws.insert(draws.end(), exact.begin(), exact.end());
    shownTiles_ = int(draws.size());

    while (root->images.size() > draws.size()) {
        QSGImageNode *node = root->images.back();
        root->images.pop_back();
        root->removeChildNode(node);
        delete node;
    }
    while (root->images.size() < draws.size() && win) {
        QSGImageNode *node = win->createImageNode();
        node->setOwnsTexture(false);
        node->setFiltering(QSGTexture::Linear);
        root->images.push_back(node);  // joins the tree once it has a texture
    }
    const quint64 frame = ++root->frame;
    const QSGTexture::Filtering filtering = moving_ ? QSGTexture::Nearest : QSGTexture::Linear;
    for (size_t i = 0; i < draws.size() && i < root->images.size(); ++i) {
        const Draw &draw = draws[i];
        TileRootNode::Texture &entry = root->textures[draw.key];
        if (!entry.texture) {
            entry.texture = win->createTextureFromImage(tiles_.value(draw.key).image);
            entry.texture->setFiltering(QSGTexture::Linear);
        }
        entry.frame = frame;
        QSGImageNode *node = root->images[i];
        node->setFiltering(filtering);
        node->setTexture(entry.texture);
        const QSizeF size = entry.texture->textureSize();
        node->setSourceRect(QRectF(draw.source.x() * size.width(), draw.source.y() * size.height(),
                                   draw.source.width() * size.width(), draw.source.height() * size.height()));
        node->setRect(draw.target);
        if (!node->parent())
            root->appendChildNode(node);
    }
    // Textures of forgotten tiles go; of the others, those drawn longest ago beyond the spares.
    std::vector<std::pair<quint64, quint64>> spare;
    for (auto it = root->textures.begin(); it != root->textures.end();) {
        if (!tiles_.contains(it.key())) {
            delete it->texture;
            it = root->textures.erase(it);
            continue;
        }
        if (it->frame != frame)
            spare.emplace_back(it->frame, it.key());
        ++it;
    }
    if (spare.size() > size_t(kSpareTextures)) {
        std::sort(spare.begin(), spare.end());
        for (size_t i = 0; i + kSpareTextures < spare.size(); ++i)
            delete root->textures.take(spare[i].second).texture;
    }
    return root;
}

void OfflineMap::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemChildAddedChange) {
        if (auto *annotation = qobject_cast<MapAnnotation *>(value.item)) {
            QPointer<MapAnnotation> guarded(annotation);
            auto place = [this, guarded] {
                if (guarded)
                    placeAnnotation(guarded);
            };
            connect(annotation, &MapAnnotation::coordinateChanged, this, place);
            connect(annotation, &MapAnnotation::anchorPointChanged, this, place);
            connect(annotation, &QQuickItem::widthChanged, this, place);
            connect(annotation, &QQuickItem::heightChanged, this, place);
            placeAnnotation(annotation);
        }
    } else if (change == ItemChildRemovedChange) {
        if (value.item)
            disconnect(value.item, nullptr, this, nullptr);
    } else if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) {
        polish();
    }
    QQuickItem::itemChange(change, value);
}

void OfflineMap::placeAnnotation(MapAnnotation *annotation) const
{
    const QPointF point = camera_.pointFor(annotation->latitude(), annotation->longitude());
    annotation->setPosition(point - QPointF(annotation->anchorPoint().x() * annotation->width(),
                                            annotation->anchorPoint().y() * annotation->height()));
}

void OfflineMap::placeAnnotations() const
{
    for (QQuickItem *child : childItems()) {
        if (auto *annotation = qobject_cast<MapAnnotation *>(child))
            placeAnnotation(annotation);
    }
}

bool OfflineMap::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture && interactive_) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            stopAnimation();
            camera_.zoomAround(gesture->position(), std::log2(std::max(0.01, 1 + gesture->value())));
            cameraMoved();
            return true;
        }
    }
    return QQuickItem::event(event);
}

void OfflineMap::mousePressEvent(QMouseEvent *event)
{
    if (!interactive_) {
        event->ignore();
        return;
    }
    stopAnimation();
    pressed_ = true;
    dragging_ = false;
    pressPosition_ = lastPosition_ = event->position();
    event->accept();
}

void OfflineMap::mouseMoveEvent(QMouseEvent *event)
{
    if (!pressed_)
        return;
    const QPointF position = event->position();
    if (!dragging_ &&
        (position - pressPosition_).manhattanLength() >= QGuiApplication::styleHints()->startDragDistance()) {
        dragging_ = true;
        setKeepMouseGrab(true);
    }
    if (dragging_) {
        camera_.panBy(position - lastPosition_);
        lastPosition_ = position;
        cameraMoved();
    }
}

void OfflineMap::mouseReleaseEvent(QMouseEvent *event)
{
    if (!pressed_)
        return;
    pressed_ = false;
    setKeepMouseGrab(false);
    if (!dragging_)
        emit clicked(event->position(), coordinateVariant(event->position()));
    dragging_ = false;
}

void OfflineMap::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!interactive_) {
        event->ignore();
        return;
    }
    MapCamera target = camera_;
    target.zoomAround(event->position(), 1);
    animateTo(target, kDoubleClickMilliseconds);
}

void OfflineMap::wheelEvent(QWheelEvent *event)
{
    if (!interactive_) {
        event->ignore();
        return;
    }
    const double steps =
        event->angleDelta().y() != 0 ? event->angleDelta().y() / 120.0 : event->pixelDelta().y() / 120.0;
    stopAnimation();
    camera_.zoomAround(event->position(), steps * kWheelZoomPerStep);
    cameraMoved();
    event->accept();
}

void OfflineMap::touchEvent(QTouchEvent *event)
{
    if (!interactive_) {
        event->ignore();
        return;
    }
    QList<QPointF> points;
    for (const QEventPoint &point : event->points()) {
        if (point.state() != QEventPoint::Released)
            points.push_back(point.position());
    }
    stopAnimation();
    if (points.size() == touchPoints_.size() && !points.isEmpty()) {
        if (points.size() == 1) {
            camera_.panBy(points[0] - touchPoints_[0]);
        } else {
            // Pinch: the first two fingers zoom around their middle and pan with it.
            const QPointF before = (touchPoints_[0] + touchPoints_[1]) / 2;
            const QPointF after = (points[0] + points[1]) / 2;
            const double spanBefore = QLineF(touchPoints_[0], touchPoints_[1]).length();
            const double spanAfter = QLineF(points[0], points[1]).length();
            camera_.panBy(after - before);
            if (spanBefore > 1 && spanAfter > 1)
                camera_.zoomAround(after, std::log2(spanAfter / spanBefore));
        }
        cameraMoved();
    }
    touchPoints_ = points;
    event->accept();
}

void OfflineMap::dragEnterEvent(QDragEnterEvent *event) { event->acceptProposedAction(); }

void OfflineMap::dragMoveEvent(QDragMoveEvent *event) { event->acceptProposedAction(); }

void OfflineMap::dropEvent(QDropEvent *event)
{
    const QMimeData *mime = event->mimeData();
    emit dropped(coordinateVariant(event->position()), mime ? mime->urls() : QList<QUrl>(),
                 mime ? mime->text() : QString());
    event->acceptProposedAction();
}

void MapAnnotation::setLatitude(double latitude)
{
    if (latitude_ == latitude)
        return;
    latitude_ = latitude;
    emit coordinateChanged();
}

void MapAnnotation::setLongitude(double longitude)
{
    if (longitude_ == longitude)
        return;
    longitude_ = longitude;
    emit coordinateChanged();
}

void MapAnnotation::setAnchorPoint(QPointF anchorPoint)
{
    if (anchorPoint_ == anchorPoint)
        return;
    anchorPoint_ = anchorPoint;
    emit anchorPointChanged();
}

}  // namespace orvalis
