/*
 * Connects Qt Quick's drag events to the search-by-image controller. Entering checks the dragged
 * data and turns the hover mark on, leaving or dropping turns it off, and a drop passes the data
 * to the controller, whose answer decides whether the event is accepted. The controller is held
 * weakly, so without one drags and drops are refused.
 */
#include "views/Search/QueryImageDropArea.hpp"

#include "views/Search/ImageSearchController.hpp"

#include <QDropEvent>
#include <QMimeData>

namespace orvalis {

// Qt Quick delivers drag and drop events only to items that carry this flag.
QueryImageDropArea::QueryImageDropArea(QQuickItem *parent) : QQuickItem(parent) { setFlag(ItemAcceptsDrops, true); }

void QueryImageDropArea::setController(ImageSearchController *controller)
{
    if (controller_ == controller)
        return;
    controller_ = controller;
    emit controllerChanged();
}

void QueryImageDropArea::setTargeted(bool value)
{
    if (controller_)
        controller_->setIsDropTargeted(value);
}

void QueryImageDropArea::dragEnterEvent(QDragEnterEvent *event)
{
    if (!controller_ || !ImageSearchController::canAcceptDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    setTargeted(true);
    // Copy is set explicitly so that the drag source does not take the drop for a move and remove
    // its original.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void QueryImageDropArea::dragMoveEvent(QDragMoveEvent *event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void QueryImageDropArea::dragLeaveEvent(QDragLeaveEvent *event)
{
    setTargeted(false);
    event->accept();
}

void QueryImageDropArea::dropEvent(QDropEvent *event)
{
    // Cleared before the drop is judged, so that a refused drop does not leave the hover mark on.
    setTargeted(false);
    if (!controller_ || !controller_->handleDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

}  // namespace orvalis
