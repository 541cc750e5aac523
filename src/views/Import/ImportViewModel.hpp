#pragma once

// The import screen's view of the application state: which face it shows (start panel or
// progress card), the texts of the card and the badges, and the screen's actions.

#include "views/Common/AppStateViewModel.hpp"

#include <QList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace orvalis {

class ImportViewModel : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isImporting READ isImporting NOTIFY changed)
    Q_PROPERTY(QString progressTitle READ progressTitle NOTIFY changed)
    Q_PROPERTY(bool showsProgressBar READ showsProgressBar NOTIFY changed)
    Q_PROPERTY(int progressValue READ progressValue NOTIFY changed)
    Q_PROPERTY(int progressTotal READ progressTotal NOTIFY changed)
    Q_PROPERTY(QString progressDetail READ progressDetail NOTIFY changed)
    Q_PROPERTY(bool showsCounts READ showsCounts NOTIFY changed)
    Q_PROPERTY(QString addedText READ addedText NOTIFY changed)
    Q_PROPERTY(QString skippedText READ skippedText NOTIFY changed)
    Q_PROPERTY(QString resultText READ resultText NOTIFY changed)
    Q_PROPERTY(bool resultIsWarning READ resultIsWarning NOTIFY changed)
    Q_PROPERTY(QString resultDetails READ resultDetails NOTIFY changed)
    Q_PROPERTY(bool detailsExpanded READ detailsExpanded WRITE setDetailsExpanded NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    explicit ImportViewModel(QObject *parent = nullptr);

    bool isImporting() const;
    // "Bilder werden aus der Mediathek vorbereitet...", "Bilder werden importiert..." or
    // "Bilder werden verarbeitet...".
    QString progressTitle() const;
    bool showsProgressBar() const;
    int progressValue() const;
    // The total, at least 1.
    int progressTotal() const;
    // "3 von 12: IMG_0042.HEIC".
    QString progressDetail() const;
    // True while the import itself reports progress.
    bool showsCounts() const;
    QString addedText() const;
    // Empty when nothing was skipped.
    QString skippedText() const;
    // The last result's text; empty when there is none.
    QString resultText() const;
    // True when the last import took nothing.
    bool resultIsWarning() const;
    // The skipped files and the folders not searched, one per line with the reason, at most
    // ImportResult::detailLimit of each, then "… und N weitere"; empty when there are none.
    QString resultDetails() const;
    // Whether the details show; each new result opens them when it took nothing.
    bool detailsExpanded() const { return detailsExpanded_; }
    void setDetailsExpanded(bool expanded);
    QString errorText() const;

    Q_INVOKABLE void openPhotosPicker();
    // Shows a modal open dialog for several image and video files, or several folders, and
    // imports what was chosen.
    Q_INVOKABLE void openFileDialog(bool chooseDirectories);
    // The files or folders chosen in an open dialog.
    Q_INVOKABLE void importChosen(const QList<QUrl> &urls);
    Q_INVOKABLE void showGallery();
    // The drop target's reports.
    Q_INVOKABLE void dropProgress(int current, int total, const QString &fileName);
    Q_INVOKABLE void dropFinished(const QList<QUrl> &urls, const QString &temporaryFolder);

signals:
    void changed();

protected:
    Connections connectAppState(AppState &state) override;
    void appStateReplaced() override;

private:
    void resultChanged();

    bool detailsExpanded_ = false;
};

}  // namespace orvalis
