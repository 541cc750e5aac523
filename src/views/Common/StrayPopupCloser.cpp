/*
 * Filters the application's events to hide completion lists that outlast their dialog. A dialog's
 * Hide closes the lists still open at that moment; a popup's Show catches those that open later,
 * which isStray matches against the completers of the top-level dialogs. Events are passed on to
 * the base filter, not consumed.
 */
#include "views/Common/StrayPopupCloser.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialog>
#include <QEvent>
#include <QTimer>

namespace orvalis {

namespace {

// The completers of the dialogs, whose lists are the popups they show.
QList<QCompleter *> dialogCompleters()
{
    // findChildren searches recursively, so a completer owned by a line edit deep inside the
    // dialog is found too.
    QList<QCompleter *> completers;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(window))
            completers += window->findChildren<QCompleter *>();
    }
    return completers;
}

// Whether the popup is a completion list whose field no longer shows.
bool isStray(const QWidget *popup)
{
    for (QCompleter *completer : dialogCompleters()) {
        if (completer->popup() == popup)
            return !completer->widget() || !completer->widget()->isVisible();
    }
    return false;
}

}  // namespace

void StrayPopupCloser::install()
{
    // Repeated calls install nothing more; a call before the application object exists leaves this
    // null, so a later one can still install.
    static StrayPopupCloser *closer = nullptr;
    if (closer || !qApp)
        return;
    closer = new StrayPopupCloser(qApp);
    qApp->installEventFilter(closer);
}

bool StrayPopupCloser::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Hide && event->type() != QEvent::Show)
        return QObject::eventFilter(watched, event);
    if (!watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    // The static cast relies on the isWidgetType() check above.
    auto *widget = static_cast<QWidget *>(watched);
    if (event->type() == QEvent::Hide && qobject_cast<QDialog *>(widget)) {
        for (QCompleter *completer : widget->findChildren<QCompleter *>()) {
            if (completer->popup()->isVisible())
                completer->popup()->hide();
        }
    } else if (event->type() == QEvent::Show && widget->windowType() == Qt::Popup &&
               qobject_cast<QAbstractItemView *>(widget) && isStray(widget)) {
        // Hidden once its showing has finished.
        QTimer::singleShot(0, widget, [widget] { widget->hide(); });
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace orvalis
