/*
 * Arranges child items in lines from left to right and wraps when the next one would not fit. Two
 * free functions do the arithmetic, one for the total size and one for the positions; they must
 * keep the same wrapping rule, or the implicit height would not match where the children end up.
 * Changes to children, spacing or width only call polish(), and updatePolish() then does the
 * layout once for all of them.
 */
#include "views/Inspector/FlowLayout.hpp"

#include <algorithm>

namespace orvalis {

QSizeF flowLayoutSize(const std::vector<QSizeF> &children, double width, double spacing)
{
    double x = 0, y = 0, lineHeight = 0, widest = 0;
    for (const QSizeF &child : children) {
        // With width 100 and spacing 10, children 60, 30 and 20 wide put the first two on one line
        // (70 + 30 = 100 still fits) and the third on the next. The test on x keeps a child wider
        // than the whole line from leaving an empty line above it.
        if (x + child.width() > width && x > 0) {
            y += lineHeight + spacing;
            lineHeight = 0;
            x = 0;
        }
        lineHeight = std::max(lineHeight, child.height());
        // Taken before the spacing is added, so no gap counts after the last child.
        widest = std::max(widest, x + child.width());
        x += child.width() + spacing;
    }
    return {width == kOpenFlowWidth ? widest : width, y + lineHeight};
}

std::vector<QPointF> flowLayoutPositions(const std::vector<QSizeF> &children, const QRectF &bounds, double spacing)
{
    std::vector<QPointF> positions;
    positions.reserve(children.size());
    double x = bounds.left(), y = bounds.top(), lineHeight = 0;
    for (const QSizeF &child : children) {
        if (x + child.width() > bounds.right() && x > bounds.left()) {
            x = bounds.left();
            y += lineHeight + spacing;
            lineHeight = 0;
        }
        positions.emplace_back(x, y);
        lineHeight = std::max(lineHeight, child.height());
        x += child.width() + spacing;
    }
    return positions;
}

FlowLayout::FlowLayout(QQuickItem *parent) : QQuickItem(parent) {}

void FlowLayout::setSpacing(double spacing)
{
    if (spacing_ == spacing)
        return;
    spacing_ = spacing;
    emit spacingChanged();
    polish();
}

QList<QQuickItem *> FlowLayout::laidOutChildren() const
{
    QList<QQuickItem *> children;
    for (QQuickItem *child : childItems()) {
        // A Repeater is itself a child item beside the items it creates, and would otherwise add a
        // stray gap.
        if (child->isVisible() && !child->inherits("QQuickRepeater"))
            children.append(child);
    }
    return children;
}

void FlowLayout::watch(QQuickItem *child)
{
    connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
}

void FlowLayout::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemChildAddedChange) {
        watch(value.item);
        polish();
    } else if (change == ItemChildRemovedChange) {
        // An item moved to another parent lives on and would keep triggering layouts here.
        disconnect(value.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, value);
}

void FlowLayout::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Height doesn't affect wrapping, so the height changes that updatePolish() itself causes
    // start no new round.
    if (newGeometry.width() != oldGeometry.width())
        polish();
}

void FlowLayout::updatePolish()
{
    const QList<QQuickItem *> children = laidOutChildren();
    std::vector<QSizeF> sizes;
    sizes.reserve(children.size());
    // Implicit sizes are read because the actual ones are overwritten below.
    for (QQuickItem *child : children)
        sizes.emplace_back(child->implicitWidth(), child->implicitHeight());
    const QSizeF open = flowLayoutSize(sizes, kOpenFlowWidth, spacing_);
    setImplicitWidth(open.width());
    // Without a width of its own the layout is one line.
    const double width = widthValid() ? this->width() : kOpenFlowWidth;
    setImplicitHeight(flowLayoutSize(sizes, width, spacing_).height());
    const QRectF bounds(0, 0, width, height());
    const std::vector<QPointF> positions = flowLayoutPositions(sizes, bounds, spacing_);
    for (qsizetype i = 0; i < children.size(); ++i) {
        children[i]->setPosition(positions[static_cast<size_t>(i)]);
        children[i]->setSize(sizes[static_cast<size_t>(i)]);
    }
}

}  // namespace orvalis
