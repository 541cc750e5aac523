/*
 * Shows a map that can be panned and zoomed as a Qt Quick item, with tile and label images drawn
 * on worker threads and cached on the GUI thread. Camera changes end in cameraMoved, which places
 * the annotations again and asks for a polish; updatePolish then queues the visible tiles that
 * have no image. Workers post finished images back to tileReady and labelReady, and
 * updatePaintNode turns the cached images into textures. Between polish and sync of a frame,
 * prepareLabels picks the labels that miss the annotations. TileWork is the state shared with the
 * workers, used under its mutex, and a generation number raised with each new layer data lets late
 * results be dropped.
 */
#include "OfflineMap.hpp"

#include "MapBaseLayer.hpp"

#include <QGuiApplication>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QQmlInfo>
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

// Bounds 1 << level, the number of tiles along a side: at 20 that is 1048576, which fits an int
// and the 29 bits that a tile key has for a column or a row.
constexpr int kMaximumLevel = 20;
constexpr double kTileSide = 256;  // of a tile, in world pixels of its level
// Above this count tileReady trims the cache to three quarters, 120 tiles. Tiles in view are
// exempt, so the cache may stay larger while the view is big.
constexpr int kCachedTiles = 160;
// Textures kept beyond those of the frame, for tiles that come back into view soon.
constexpr int kSpareTextures = 48;
// Label images and textures are small: many more are kept, for the labels of a pan's way back.
constexpr int kCachedLabels = 600;
constexpr int kSpareLabelTextures = 200;
constexpr int kRenderThreads = 3;
// In zoom levels: a wheel notch is half a level, so two notches double the scale.
constexpr double kWheelZoomPerStep = 0.5;
constexpr int kDoubleClickMilliseconds = 250;
constexpr double kScaleBarMaxPixels = 100;
// How long the camera must stay still before moving_ is cleared and the images are filtered
// smoothly again.
constexpr int kRestMilliseconds = 120;

// Packs the level into the top 6 bits, the column into the next 29 and the row into the lowest 29,
// so that one integer can key caches and queues. Level 2, column 1, row 3 gives (2 << 58) | (1 <<
// 29) | 3, which the three functions below take apart again. Nothing is checked: a column of 2^29
// or more would spill into the level.
quint64 tileKey(int level, int column, int row)
{
    return (quint64(level) << 58) | (quint64(column) << 29) | quint64(row);
}
int keyLevel(quint64 key) { return int(key >> 58); }
int keyColumn(quint64 key) { return int((key >> 29) & ((1u << 29) - 1)); }
int keyRow(quint64 key) { return int(key & ((1u << 29) - 1)); }

// The textures of the tiles and labels, owned by the node so they go with it on the render
// thread. The labels' layer is drawn over the tiles' layer.
class TileRootNode : public QSGNode {
public:
    struct Texture {
        // Null in an entry that operator[] has just made; the drawing code takes that as the sign
        // to create the texture.
        QSGTexture *texture = nullptr;
        quint64 frame = 0;  // the last frame that drew it
    };
    TileRootNode()
    {
        // Child order is paint order, so the tile layer has to be appended first.
        appendChildNode(tileLayer);
        appendChildNode(labelLayer);
    }
    // The base class deletes the child nodes, but the image nodes are told not to own their
    // textures, so these are deleted here.
    ~TileRootNode() override
    {
        for (const Texture &texture : std::as_const(textures))
            delete texture.texture;
        for (const Texture &texture : std::as_const(labelTextures))
            delete texture.texture;
    }
    QSGNode *tileLayer = new QSGNode;
    QSGNode *labelLayer = new QSGNode;
    QHash<quint64, Texture> textures;
    // Node i shows the i-th image of the frame. Nodes are reused by position, not by tile, so
    // texture and rectangles are set anew in each paint.
    std::vector<QSGImageNode *> images;
    // By city; drawn from the layer data of labelGeneration.
    QHash<size_t, Texture> labelTextures;
    std::vector<QSGImageNode *> labelImages;
    int labelGeneration = -1;
    // Raised once per updatePaintNode and stamped on the textures drawn, which is how
    // dropSpareTextures tells those in use from the spare ones.
    quint64 frame = 0;
};

// Nodes of the layer for count images, the spare ones removed; new ones join it when shown.
void fitImageNodes(QSGNode *layer, std::vector<QSGImageNode *> &images, size_t count, QQuickWindow *window)
{
    while (images.size() > count) {
        QSGImageNode *node = images.back();
        images.pop_back();
        layer->removeChildNode(node);
        delete node;
    }
    // Without a window no node can be made and images stays shorter than count. Callers therefore
    // bound their loops by images.size() as well.
    while (images.size() < count && window) {
        QSGImageNode *node = window->createImageNode();
        // The texture hashes of the root own the textures and keep them across frames; a node that
        // owned its texture would delete it a second time.
        node->setOwnsTexture(false);
        node->setFiltering(QSGTexture::Linear);
        images.push_back(node);  // joins the tree once it has a texture
    }
}

// Textures not drawn in the frame beyond the spares go, those drawn longest ago first.
template <typename Key> void dropSpareTextures(QHash<Key, TileRootNode::Texture> &textures, quint64 frame, int spares)
{
    std::vector<std::pair<quint64, Key>> spare;
    for (auto it = textures.cbegin(); it != textures.cend(); ++it) {
        if (it->frame != frame)
            spare.emplace_back(it->frame, it.key());
    }
    if (spare.size() <= size_t(spares))
        return;
    // Pairs compare by frame first, which puts the textures unused for longest at the front.
    std::sort(spare.begin(), spare.end());
    // With 70 spare textures and 48 allowed, the loop runs while i + 48 < 70 and deletes the 22
    // oldest.
    for (size_t i = 0; i + spares < spare.size(); ++i)
        delete textures.take(spare[i].second).texture;
}

// The labels of the view whose images are drawn, over the tiles; images by city, of the layer
// data of generation. Returns what it shows.
std::vector<OfflineMap::ShownCityLabel> updateLabelNodes(TileRootNode *root, QQuickWindow *win, int generation,
                                                         const MapLayerData &data, const std::vector<MapLabel> &labels,
                                                         const std::vector<MapLabelInView> &inView,
                                                         const QHash<size_t, QImage> &images,
                                                         QSGTexture::Filtering filtering)
{
    // The textures are keyed by an index into the city list of one layer data. In new data the
    // same index may be another city, so none of them can be kept.
    if (root->labelGeneration != generation) {
        for (const TileRootNode::Texture &texture : std::as_const(root->labelTextures))
            delete texture.texture;
        root->labelTextures.clear();
        root->labelGeneration = generation;
    }
    std::vector<std::pair<const MapLabel *, QRectF>> ready;
    for (const MapLabelInView &shown : inView) {
        const MapLabel &label = labels[shown.label];
        // A texture alone is enough: the image may have been trimmed from the cache by labelReady
        // while its texture still lives. Labels with neither are left out of this frame.
        if (root->labelTextures.contains(label.city) || images.contains(label.city))
            ready.emplace_back(&label, shown.box);
    }
    fitImageNodes(root->labelLayer, root->labelImages, ready.size(), win);
    std::vector<OfflineMap::ShownCityLabel> drawn;
    for (size_t i = 0; i < ready.size() && i < root->labelImages.size(); ++i) {
        const auto &[label, box] = ready[i];
        TileRootNode::Texture &entry = root->labelTextures[label->city];
        // A missing texture means that the check above found the image, so the value taken here is
        // there.
        if (!entry.texture)
            entry.texture = win->createTextureFromImage(images.value(label->city), QQuickWindow::TextureCanUseAtlas);
        entry.frame = root->frame;
        QSGImageNode *node = root->labelImages[i];
        node->setFiltering(filtering);
        node->setTexture(entry.texture);
        // The source is in pixels of the texture, while the box is in view pixels; the two differ
        // when the image was drawn at a higher device pixel ratio.
        node->setSourceRect(QRectF(QPointF(0, 0), entry.texture->textureSize()));
        node->setRect(box);
        if (!node->parent())
            root->labelLayer->appendChildNode(node);
        drawn.push_back({data.cities()[label->city].name, box});
    }
    dropSpareTextures(root->labelTextures, root->frame, kSpareLabelTextures);
    return drawn;
}

}  // namespace

// Tiles and labels waiting to be drawn, shared with the worker threads.
struct OfflineMap::TileWork {
    // Guards the other members. Workers hold this struct by shared_ptr, so the mutex outlives the
    // map if a worker is still in its loop.
    std::mutex mutex;
    // Tile keys, nearest the view's centre first. updatePolish lays the queue anew, so tiles that
    // left the view before their turn are not drawn.
    std::deque<quint64> queue;
    // Tiles a worker is drawing now; updatePolish leaves them out, or a second worker would draw
    // the same tile.
    std::set<quint64> inFlight;
    struct Label {
        int level = 0;
        size_t index = 0;  // into the level's labels
        size_t city = 0;
    };
    std::deque<Label> labelQueue;
    std::set<size_t> labelsInFlight;  // by city
    std::set<int> thinning;           // levels whose labels a worker thins or thinned, of this data
    // Worker loops running or about to start. workersWanted raises it ahead of the start; a loop
    // lowers it when it ends, and startWorkers when the pool refuses one.
    int workers = 0;
    std::shared_ptr<const MapLayerData> data;
    // Copied along with data for each job and handed back with the image, so the map can tell
    // which data the image was drawn from.
    int generation = 0;
    qreal devicePixelRatio = 1;
};

OfflineMap::OfflineMap(QQuickItem *parent)
    : QQuickItem(parent),
      work_(std::make_shared<TileWork>()),
      pool_(kRenderThreads)
{
    // Without this flag the scene graph does not call updatePaintNode.
    setFlag(ItemHasContents);
    setFlag(ItemAcceptsDrops);
    // Tiles at the edge reach beyond the item and must not paint over its neighbours.
    setClip(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptTouchEvents(true);
    // Each camera move starts the timer again, so it fires once, after the last move.
    restTimer_.setSingleShot(true);
    restTimer_.setInterval(kRestMilliseconds);
    connect(&restTimer_, &QTimer::timeout, this, [this] {
        moving_ = false;
        update();
    });

    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setEasingCurve(QEasingCurve::InOutQuad);
    // Runs from 0 to 1 and mixes the two cameras: from zoom 4 to 6 an eased value of 0.25 gives
    // 4.5. The camera is set directly, since setZoomLevel and setCentre would stop this very
    // animation.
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
    // Connected before the load is asked for, so that its signal cannot be missed. Data loaded
    // earlier by another map is taken over at once instead.
    connect(&layer, &MapBaseLayer::loaded, this, &OfflineMap::baseLayerLoaded);
    if (layer.isLoaded())
        baseLayerLoaded();
    else
        layer.load();
}

OfflineMap::~OfflineMap()
{
    {
        // The lock ends before the pool is stopped: a worker needs the mutex to notice the stop
        // and leave its loop.
        const std::lock_guard lock(work_->mutex);
        work_->queue.clear();
    }
    pool_.stop();
}

void OfflineMap::setZoomLevel(double zoom)
{
    stopAnimation();
    // Read back after setting, instead of comparing with the argument, so that a request which
    // leaves the zoom as it was announces no move. A running animation is stopped in either case.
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

// Where the camera finds no coordinate under the point, the result is an invalid variant, which
// QML sees as undefined.
QVariant OfflineMap::coordinateVariant(QPointF point) const
{
    const std::optional<MapCoordinateValue> coordinate = camera_.coordinateAt(point);
    if (!coordinate)
        return {};
    return QVariant::fromValue(MapCoordinate{coordinate->latitude, coordinate->longitude});
}

QVariant OfflineMap::coordinateAt(QPointF point) const { return coordinateVariant(point); }

QPointF OfflineMap::pointFor(double latitude, double longitude) const { return camera_.pointFor(latitude, longitude); }

// Unlike setZoomLevel, this reports a move even when the centre stays the same.
void OfflineMap::setCentre(double latitude, double longitude)
{
    stopAnimation();
    camera_.setCentre(latitude, longitude);
    cameraMoved();
}

void OfflineMap::setRegion(double latitude, double longitude, double latitudeSpan, double longitudeSpan,
                           int milliseconds)
{
    // The distance of 0 marks a request by span; applyCamera picks the zoom formula by it.
    PendingCamera request{latitude, longitude, latitudeSpan, longitudeSpan, 0, milliseconds};
    // The zoom that fits a span depends on the view's size, so without one the request waits for
    // geometryChange. Only the latest request is kept.
    if (width() <= 0 || height() <= 0) {
        pending_ = request;
        return;
    }
    applyCamera(request);
}

void OfflineMap::setCamera(double latitude, double longitude, double distanceMetres, int milliseconds)
{
    // At least one metre, because applyCamera would take 0 or less for a request by span.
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
    // Worked out on a copy: the camera in use must stay as it is, for it is where the animation
    // starts.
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
    // Zero or a negative duration jumps straight to the target, with a single cameraChanged.
    if (milliseconds <= 0) {
        camera_ = target;
        cameraMoved();
        return;
    }
    // Taken after the stop, so a new animation goes on from wherever the interrupted one had come
    // to.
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

// The common end of camera changes. Labels count as not found until prepareLabels has run for the
// new camera, which keeps rendering_ true until then. The polish queues missing tiles, and the
// update repaints what is already cached.
void OfflineMap::cameraMoved()
{
    labelsFound_ = false;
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
    // A mere change of position leaves the picture inside the item as it is.
    if (newGeometry.size() == oldGeometry.size())
        return;
    // Has to come before a waiting request is applied, whose zoom is computed from this size.
    camera_.setViewSize(newGeometry.size());
    if (pending_ && newGeometry.width() > 0 && newGeometry.height() > 0) {
        const PendingCamera request = *pending_;
        // Emptied before it is applied, so that the next resize does not repeat the request.
        pending_.reset();
        applyCamera(request);
        return;
    }
    cameraMoved();
}

// The nearest whole level, so tiles are scaled up or down as little as possible: zoom 4.4 uses
// level 4 and 4.5 already level 5.
int OfflineMap::tileLevel() const { return std::clamp(int(std::lround(camera_.zoom())), 0, kMaximumLevel); }

// The view position of the world's top left corner. The centre is a fraction of the world's side:
// in a view 800 wide, a world of 1024 pixels centred at 0.5 starts at 400 - 512 = -112.
QPointF OfflineMap::worldOrigin() const
{
    const double world = camera_.worldPixels();
    return {width() / 2 - camera_.centreX() * world, height() / 2 - camera_.centreY() * world};
}

// The tiles of the current level that the view shows, nearest the centre first.
std::vector<quint64> OfflineMap::visibleTiles() const
{
    std::vector<quint64> keys;
    if (width() <= 0 || height() <= 0)
        return keys;
    const int level = tileLevel();
    const int count = 1 << level;
    const double side = camera_.worldPixels() / count;
    const QPointF origin = worldOrigin();
    const double originX = origin.x(), originY = origin.y();
    // With that origin of -112 at level 2, a tile is 1024 / 4 = 256 wide; the first column is
    // floor(112 / 256) = 0 and the last floor(912 / 256) = 3. The limits keep to the world, which
    // does not repeat sideways; a view wholly beside it gives an empty range.
    const int c0 = std::max(0, int(std::floor(-originX / side)));
    const int c1 = std::min(count - 1, int(std::floor((width() - originX) / side)));
    const int r0 = std::max(0, int(std::floor(-originY / side)));
    const int r1 = std::min(count - 1, int(std::floor((height() - originY) / side)));
    std::vector<std::pair<double, quint64>> ordered;
    for (int c = c0; c <= c1; ++c)
        for (int r = r0; r <= r1; ++r) {
            const double dx = originX + (c + 0.5) * side - width() / 2;
            const double dy = originY + (r + 0.5) * side - height() / 2;
            // The squared distance orders as well as the distance itself. Equal distances fall
            // back to the key, so the order is the same on each call.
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
        // Tiles in view get the highest use numbers, which makes them the last that tileReady
        // would forget later.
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
        // Set under the same lock as the queue, so a worker takes a key together with the data and
        // generation it was queued for.
        work_->data = data_;
        work_->generation = generation_;
        if (window())
            work_->devicePixelRatio = window()->effectiveDevicePixelRatio();
        workersToStart = workersWanted();
    }
    // Outside the lock: startWorkers locks the mutex itself when the pool refuses, and a
    // std::mutex must not be locked twice by one thread.
    startWorkers(workersToStart);
    updateRendering();
}

// The caller must hold the mutex. With one worker running, five tiles and two labels waiting, it
// returns min(3 - 1, 7) = 2 and the count becomes 3.
int OfflineMap::workersWanted()
{
    const int wanted =
        std::min<int>(kRenderThreads - work_->workers, int(work_->queue.size() + work_->labelQueue.size()));
    // Reserved before the threads run; otherwise a second call in the meantime could start more
    // than kRenderThreads.
    work_->workers += std::max(0, wanted);
    return wanted;
}

void OfflineMap::startWorkers(int count)
{
    for (int i = 0; i < count; ++i) {
        // The loop keeps its own share of the work and watches the map through a QPointer, so it
        // does not rely on the map's members to reach either.
        std::shared_ptr<TileWork> work = work_;
        QPointer<OfflineMap> self(this);
        const bool started = pool_.start([work, self, pool = &pool_] {
            for (;;) {
                quint64 key = 0;
                std::optional<TileWork::Label> label;
                std::shared_ptr<const MapLayerData> data;
                int generation = 0;
                qreal ratio = 1;
                {
                    const std::lock_guard lock(work->mutex);
                    // A stopped pool draws nothing more; its map is going.
                    if ((work->queue.empty() && work->labelQueue.empty()) || pool->isStopped()) {
                        // Done under the lock that saw the queues empty. If it came later, the map
                        // could queue a tile in between and count on a worker that is already
                        // leaving.
                        --work->workers;
                        return;
                    }
                    // Holds a share of the data, so that it stays alive through the drawing even
                    // if the map moves on to new data.
                    data = work->data;
                    generation = work->generation;
                    ratio = work->devicePixelRatio;
                    // Tiles go first; a label is taken only when no tile is waiting.
                    if (!work->queue.empty()) {
                        key = work->queue.front();
                        work->queue.pop_front();
                        work->inFlight.insert(key);
                    } else {
                        label = work->labelQueue.front();
                        work->labelQueue.pop_front();
                        work->labelsInFlight.insert(label->city);
                    }
                }
                // Labels are queued only after their level has been thinned, so the lookup below
                // finds the finished list instead of thinning here.
                if (label) {
                    // Queued for this data: the queue is laid anew with the data.
                    QImage image = renderMapLabel(*data, data->labelsForLevel(label->level)[label->index], ratio);
                    {
                        const std::lock_guard lock(work->mutex);
                        work->labelsInFlight.erase(label->city);
                    }
                    // Posted to the map's own thread, which is why labelReady and the image caches
                    // need no lock.
                    if (OfflineMap *map = self.data())
                        QMetaObject::invokeMethod(
                            map,
                            [map, city = label->city, generation, image = std::move(image)] {
                                map->labelReady(city, generation, image);
                            },
                            Qt::QueuedConnection);
                    continue;
                }
                const int level = keyLevel(key);
                // Drawn without the mutex, so that other workers and the GUI thread can go on
                // meanwhile.
                QImage image = renderMapTile(data.get(), level, keyColumn(key), keyRow(key), ratio);
                // The first worker to draw a tile of a level thins its labels, not the main thread.
                bool thin = false;
                {
                    const std::lock_guard lock(work->mutex);
                    work->inFlight.erase(key);
                    // The insert succeeds for one worker only, so two that finish tiles of a level
                    // together do not both thin it.
                    thin = data && !data->labelsIfThinned(level) && work->thinning.insert(level).second;
                }
                if (OfflineMap *map = self.data())
                    QMetaObject::invokeMethod(
                        map,
                        [map, key, generation, image = std::move(image)] { map->tileReady(key, generation, image); },
                        Qt::QueuedConnection);
                // Comes after the tile was posted, so the tile shows without waiting for the
                // thinning.
                if (thin) {
                    // Called for the list it leaves in the cache, not for its result. The update
                    // then brings a frame in which prepareLabels finds that list.
                    data->labelsForLevel(level);
                    if (OfflineMap *map = self.data())
                        QMetaObject::invokeMethod(
                            map, [map] { map->update(); }, Qt::QueuedConnection);
                }
            }
        });
        if (!started) {
            const std::lock_guard lock(work_->mutex);
            // Gives back the place that workersWanted had reserved.
            --work_->workers;
        }
    }
}

void OfflineMap::tileReady(quint64 key, int generation, QImage image)
{
    // Drawn from data replaced in the meantime; kept, it would show the old map among new tiles.
    if (generation != generation_)
        return;
    tiles_.insert(key, {std::move(image), ++useCounter_});
    // Trims from over 160 down to 120 at once, so that the sorting below is not needed for each
    // new tile.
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

void OfflineMap::labelReady(size_t city, int generation, QImage image)
{
    if (generation != generation_)
        return;
    labelImages_.insert(city, std::move(image));
    if (labelImages_.size() > kCachedLabels) {
        // Forget labels out of view.
        std::set<size_t> shown;
        // The indices in labelsInView_ refer to the list of labelLevel_, not of the current tile
        // level, which may have moved on since the last prepareLabels.
        if (const std::vector<MapLabel> *labels = data_ ? data_->labelsIfThinned(labelLevel_) : nullptr) {
            for (const MapLabelInView &label : labelsInView_)
                shown.insert((*labels)[label.label].city);
        }
        // Goes in hash order, not by age, and stops at 450 images. Labels in view are passed over,
        // so more may remain.
        for (auto it = labelImages_.begin(); it != labelImages_.end() && labelImages_.size() > kCachedLabels * 3 / 4;) {
            if (shown.count(it.key()))
                ++it;
            else
                it = labelImages_.erase(it);
        }
    }
    update();
    updateRendering();
}

void OfflineMap::baseLayerLoaded()
{
    data_ = MapBaseLayer::shared().data();
    // Images of the old data that are still on their way carry the old number and are turned away
    // on arrival.
    ++generation_;
    tiles_.clear();
    labelImages_.clear();
    // These are indices into the label lists of the old data and mean nothing in the new ones.
    labelsInView_.clear();
    labelsFound_ = false;
    {
        // They were of the data before.
        const std::lock_guard lock(work_->mutex);
        work_->labelQueue.clear();
        work_->thinning.clear();
    }
    polish();
    update();
}

// Rendering lasts until the data is there, each visible tile has its image, and the labels have
// been found for this camera and have theirs. It is called wherever one of these may have changed,
// and signals only a change of the result.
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
        // The labels in view are found for this camera among the thinned ones, and drawn.
        const std::vector<MapLabel> *labels = data_->labelsIfThinned(labelLevel_);
        missing = missing || !labelsFound_ || !labels;
        // Without a label list missing is already true, so the loop does not run and the null
        // pointer is not followed.
        for (size_t i = 0; i < labelsInView_.size() && !missing; ++i)
            missing = !labelImages_.contains((*labels)[labelsInView_[i].label].city);
    }
    if (rendering_ != missing) {
        rendering_ = missing;
        emit renderingChanged();
    }
}

// The GUI thread is blocked during this call, so the caches and the camera are read without a
// lock, although it may run on the render thread.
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
    const QPointF origin = worldOrigin();
    const double originX = origin.x(), originY = origin.y();
    // Edges on whole pixels: a tile at its own scale is copied, not resampled, and neighbours
    // meet without a seam.
    auto snapped = [](double x, double y, double side) {
        // Both edges are rounded and the width follows from them. A tile at 10.4 with side 256.3
        // covers 10 to 267, and its neighbour, starting at 266.7, begins at 267 too.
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
        // Halves column and row per step: for level 10, column 600, row 300 it tries 300 and 150
        // at level 9, then 150 and 75 at level 8. The limit keeps the level from going below 0.
        for (int up = 1; up <= std::min(level, 6); ++up) {
            const quint64 parent = tileKey(level - up, column >> up, row >> up);
            if (!tiles_.contains(parent))
                continue;
            // Several missing tiles may share a coarser one; it is drawn whole, and only once.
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
    // The exact tiles come last and so paint over the coarser ones, which reach beyond the gaps
    // they fill.
    draws.insert(draws.end(), exact.begin(), exact.end());
    shownTiles_ = int(draws.size());

    fitImageNodes(root->tileLayer, root->images, draws.size(), win);
    const quint64 frame = ++root->frame;
    const QSGTexture::Filtering filtering = moving_ ? QSGTexture::Nearest : QSGTexture::Linear;
    for (size_t i = 0; i < draws.size() && i < root->images.size(); ++i) {
        const Draw &draw = draws[i];
        TileRootNode::Texture &entry = root->textures[draw.key];
        if (!entry.texture) {
            // Only cached tiles were put into draws, so the image is there.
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
            root->tileLayer->appendChildNode(node);
    }
    // Textures of forgotten tiles go; of the others, those drawn longest ago beyond the spares.
    for (auto it = root->textures.begin(); it != root->textures.end();) {
        // By now the nodes hold the textures of this frame, whose tiles are cached, so a texture
        // deleted here is no longer in use by them.
        if (!tiles_.contains(it.key())) {
            delete it->texture;
            it = root->textures.erase(it);
        } else {
            ++it;
        }
    }
    dropSpareTextures(root->textures, frame, kSpareTextures);

    // The city labels over the tiles, where no annotation covers them.
    if (const std::vector<MapLabel> *labels = data_ ? data_->labelsIfThinned(labelLevel_) : nullptr) {
        shownCityLabels_ =
            updateLabelNodes(root, win, generation_, *data_, *labels, labelsInView_, labelImages_, filtering);
    } else {
        // Takes the label nodes away but leaves their textures for when the labels return.
        fitImageNodes(root->labelLayer, root->labelImages, 0, win);
        shownCityLabels_.clear();
    }
    return root;
}

void OfflineMap::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemChildAddedChange) {
        if (auto *annotation = qobject_cast<MapAnnotation *>(value.item)) {
            // The annotation may be deleted while its connections still fire, hence the guarded
            // pointer.
            QPointer<MapAnnotation> guarded(annotation);
            auto place = [this, guarded] {
                if (guarded)
                    placeAnnotation(guarded);
            };
            connect(annotation, &MapAnnotation::coordinateChanged, this, place);
            connect(annotation, &MapAnnotation::anchorPointChanged, this, place);
            // The anchor is a fraction of the size, so a resize moves the position as well.
            connect(annotation, &QQuickItem::widthChanged, this, place);
            connect(annotation, &QQuickItem::heightChanged, this, place);
            placeAnnotation(annotation);
        }
    } else if (change == ItemChildRemovedChange) {
        // An annotation given to another parent would otherwise still be placed by this map.
        if (value.item)
            disconnect(value.item, nullptr, this, nullptr);
    } else if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) {
        // A new window or screen may have another device pixel ratio, which updatePolish reads for
        // the tiles drawn from then on.
        polish();
    }
    if (change == ItemSceneChange) {
        // Frames of the window being left must no longer run prepareLabels. With no new window the
        // map stays unconnected.
        disconnect(frameConnection_);
        if (value.window)
            frameConnection_ = connect(value.window, &QQuickWindow::afterAnimating, this, &OfflineMap::prepareLabels);
    }
    QQuickItem::itemChange(change, value);
}

void OfflineMap::placeAnnotation(MapAnnotation *annotation) const
{
    // Puts the anchor on the coordinate: with anchor (0.5, 1), size 40 by 50 and the coordinate at
    // (200, 100), the item goes to (180, 50).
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

// Called after the polish of each frame and before its sync, so that the labels follow the
// annotations in the same frame.
void OfflineMap::prepareLabels()
{
    std::vector<QRectF> keepClear;
    for (QQuickItem *child : childItems()) {
        if (auto *annotation = qobject_cast<MapAnnotation *>(child))
            annotation->addKeptClear(this, keepClear);
    }
    // The level's labels are thinned on the workers with its tiles; until then none are shown.
    std::vector<MapLabelInView> inView;
    const int level = tileLevel();
    const std::vector<MapLabel> *labels = data_ ? data_->labelsIfThinned(level) : nullptr;
    // The scale is 1 when the zoom equals the level; at level 2, a world 1280 pixels wide gives
    // 1280 / 1024 = 1.25.
    if (labels && width() > 0 && height() > 0)
        inView = mapLabelsInView(*labels, camera_.worldPixels() / (kTileSide * (1 << level)), worldOrigin(),
                                 QRectF(0, 0, width(), height()), keepClear);
    const auto sameLabel = [](const MapLabelInView &a, const MapLabelInView &b) {
        return a.label == b.label && a.box == b.box;
    };
    // Updates only on a change. This runs in each frame, so an update without condition would ask
    // for frame after frame without end.
    if (level != labelLevel_ ||
        !std::equal(inView.begin(), inView.end(), labelsInView_.begin(), labelsInView_.end(), sameLabel)) {
        // Level and list change together, because the list holds indices into the labels of that
        // level.
        labelLevel_ = level;
        labelsInView_.swap(inView);
        update();
    }
    labelsFound_ = labels != nullptr;
    updateRendering();
    if (!labels)
        return;
    // The images of the labels in view that are neither there nor being drawn.
    int workersToStart = 0;
    {
        const std::lock_guard lock(work_->mutex);
        // Laid anew in each frame, so labels that have left the view or gone under an annotation
        // are not drawn needlessly.
        work_->labelQueue.clear();
        for (const MapLabelInView &label : labelsInView_) {
            const size_t city = (*labels)[label.label].city;
            if (!labelImages_.contains(city) && !work_->labelsInFlight.count(city))
                work_->labelQueue.push_back({level, label.label, city});
        }
        work_->data = data_;
        work_->generation = generation_;
        workersToStart = workersWanted();
    }
    startWorkers(workersToStart);
}

bool OfflineMap::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture && interactive_) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            stopAnimation();
            // The gesture gives a relative change of scale: 0.1 means 1.1 times, or log2(1.1) =
            // 0.14 levels. The lower limit keeps the logarithm finite for a value of -1 or less.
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
        // An ignored event passes on to the items below.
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
        // Keeps an enclosing Flickable from taking over the drag.
        setKeepMouseGrab(true);
    }
    if (dragging_) {
        // The first pan starts from the press position, so the map catches up on the distance
        // spent before the drag was recognised.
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
    // A press that became a drag is not reported as a click.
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
    // One level closer, with the point under the pointer staying put at the end of the animation.
    target.zoomAround(event->position(), 1);
    animateTo(target, kDoubleClickMilliseconds);
}

void OfflineMap::wheelEvent(QWheelEvent *event)
{
    if (!interactive_) {
        event->ignore();
        return;
    }
    // A notch is 120 units of angle, so 240 gives two steps and one zoom level. Pixels count only
    // when the device reports no angle.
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
    // When a finger is added or lifted the counts differ, and the event only records the new
    // positions; comparing unlike sets of fingers would make the map jump.
    if (points.size() == touchPoints_.size() && !points.isEmpty()) {
        if (points.size() == 1) {
            camera_.panBy(points[0] - touchPoints_[0]);
        } else {
            // Pinch: the first two fingers zoom around their middle and pan with it.
            const QPointF before = (touchPoints_[0] + touchPoints_[1]) / 2;
            const QPointF after = (points[0] + points[1]) / 2;
            const double spanBefore = QLineF(touchPoints_[0], touchPoints_[1]).length();
            const double spanAfter = QLineF(points[0], points[1]).length();
            // Panned first, so that the zoom turns around the middle where the fingers are now. A
            // span going from 100 to 200 then gives log2(2) = 1 level.
            camera_.panBy(after - before);
            // Fingers almost on one spot would give a division by zero or a huge ratio.
            if (spanBefore > 1 && spanAfter > 1)
                camera_.zoomAround(after, std::log2(spanAfter / spanBefore));
        }
        cameraMoved();
    }
    touchPoints_ = points;
    event->accept();
}

// The data is not looked at: a drag with neither urls nor text is accepted too, and its drop emits
// an empty list and string.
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
    // Each signal makes the map place the annotation again, so an unchanged value stays silent.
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

QVariantList MapAnnotation::keepClear() const
{
    QVariantList items;
    // The pointer is null once its item has been deleted, so the list may hold null entries.
    for (const QPointer<QQuickItem> &item : keepClear_)
        items.append(QVariant::fromValue(static_cast<QObject *>(item.data())));
    return items;
}

void MapAnnotation::setKeepClear(const QVariantList &items)
{
    std::vector<QPointer<QQuickItem>> kept;
    for (const QVariant &value : items) {
        auto *item = qobject_cast<QQuickItem *>(value.value<QObject *>());
        // Anything else, null included, is skipped with a warning while the rest of the list is
        // still taken.
        if (!item) {
            qmlWarning(this) << "keepClear takes items only";
            continue;
        }
        kept.emplace_back(item);
    }
    if (kept == keepClear_)
        return;
    keepClear_.swap(kept);
    emit keepClearChanged();
}

void MapAnnotation::addKeptClear(const QQuickItem *map, std::vector<QRectF> &boxes) const
{
    if (!isVisible())
        return;
    // With no parts named, the whole annotation is kept clear of labels.
    if (keepClear_.empty()) {
        boxes.push_back(mapRectToItem(map, boundingRect()));
        return;
    }
    // Once parts are named only these count: if they are hidden or deleted, nothing is kept clear,
    // not even the annotation's own box.
    for (const QPointer<QQuickItem> &part : keepClear_) {
        if (part && part->isVisible())
            boxes.push_back(part->mapRectToItem(map, part->boundingRect()));
    }
}

}  // namespace orvalis
