#pragma once

// Keeps a file dialog's completion list from outliving the dialog. A path typed into the Widgets
// file dialog opens the list of matching names; confirmed with Return, the dialog goes, and the
// list stays, or opens again once the folder's names have been read: an empty bar over the window
// below that swallows its next click. A completion list may show only while its field does.

#include <QObject>

namespace orvalis {

class StrayPopupCloser : public QObject {
    Q_OBJECT

public:
    // Watches every dialog of the application from now on.
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

}  // namespace orvalis
