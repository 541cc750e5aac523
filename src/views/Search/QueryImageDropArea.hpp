#pragma once

// The drop zone of the search-by-image panel: takes a dragged file or image data and hands the
// drop to the panel, which also holds the hover state.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace orvalis {

class ImageSearchController;

class QueryImageDropArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("views/Search/ImageSearchController.hpp")
    Q_PROPERTY(orvalis::ImageSearchController *controller READ controller WRITE setController NOTIFY controllerChanged)

public:
    explicit QueryImageDropArea(QQuickItem *parent = nullptr);

    ImageSearchController *controller() const { return controller_.data(); }
    void setController(ImageSearchController *controller);

signals:
    void controllerChanged();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setTargeted(bool value);

    QPointer<ImageSearchController> controller_;
};

}  // namespace orvalis
