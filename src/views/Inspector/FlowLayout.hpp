#pragma once

// Children set side by side from left to right, wrapping onto further lines when the width runs
// out; `spacing` is both the gap between neighbours and between lines. A child stays on its line
// while its right edge does not pass the width; the first child of a line never moves, so a child
// wider than the width stands alone and sticks out. Lines are left- and top-aligned.
// Each child is given its implicit size; invisible children and repeaters take no place.

#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <limits>
#include <vector>

namespace orvalis {

// The width left open.
inline constexpr double kOpenFlowWidth = std::numeric_limits<double>::infinity();

// The size the children need in a width: the width itself and the height of all lines; for an
// open width, the width of the widest line.
QSizeF flowLayoutSize(const std::vector<QSizeF> &children, double width, double spacing);
// The top-left corner of each child inside the bounds.
std::vector<QPointF> flowLayoutPositions(const std::vector<QSizeF> &children, const QRectF &bounds, double spacing);

class FlowLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    explicit FlowLayout(QQuickItem *parent = nullptr);

    double spacing() const { return spacing_; }
    void setSpacing(double spacing);

signals:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void updatePolish() override;

private:
    QList<QQuickItem *> laidOutChildren() const;
    void watch(QQuickItem *child);

    double spacing_ = 6;
};

}  // namespace orvalis
