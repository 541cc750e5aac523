#pragma once

// What the main window's frame shows of the state: the inspector choice, the import status of
// the toolbar, the enabled states of the menu commands, and the notice that stands in the main
// area while the library cannot be used.

#include "views/Common/AppStateViewModel.hpp"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvalis {

class MainWindowModel : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString inspectorKind READ inspectorKind NOTIFY selectionChanged)
    Q_PROPERTY(qint64 inspectorImageId READ inspectorImageId NOTIFY selectionChanged)
    Q_PROPERTY(bool canOpenImage READ canOpenImage NOTIFY selectionChanged)
    Q_PROPERTY(bool canResetView READ canResetView NOTIFY sectionChanged)
    Q_PROPERTY(bool showsImportProgress READ showsImportProgress NOTIFY importChanged)
    Q_PROPERTY(int importProgressValue READ importProgressValue NOTIFY importChanged)
    Q_PROPERTY(int importProgressTotal READ importProgressTotal NOTIFY importChanged)
    Q_PROPERTY(QString importStatusText READ importStatusText NOTIFY importChanged)
    Q_PROPERTY(bool canUseLibrary READ canUseLibrary NOTIFY libraryNoticeChanged)
    Q_PROPERTY(bool showsLibraryNotice READ showsLibraryNotice NOTIFY libraryNoticeChanged)
    Q_PROPERTY(QString libraryNoticeSymbol READ libraryNoticeSymbol NOTIFY libraryNoticeChanged)
    Q_PROPERTY(QString libraryNoticeTitle READ libraryNoticeTitle NOTIFY libraryNoticeChanged)
    Q_PROPERTY(QString libraryNoticePath READ libraryNoticePath NOTIFY libraryNoticeChanged)
    Q_PROPERTY(QString libraryNoticeAdvice READ libraryNoticeAdvice NOTIFY libraryNoticeChanged)
    Q_PROPERTY(bool libraryNoticeOffersSettings READ libraryNoticeOffersSettings NOTIFY libraryNoticeChanged)

public:
    explicit MainWindowModel(QObject *parent = nullptr);

    // "batch", "single" or "none".
    QString inspectorKind() const;
    // The record of the single-image inspector (0 when there is none).
    qint64 inspectorImageId() const;
    bool canOpenImage() const;
    // The menu's reset command gives its key to the gallery toolbar while the gallery shows.
    bool canResetView() const;

    bool showsImportProgress() const;
    int importProgressValue() const;
    // The bar's total: the larger of the reported total and 1.
    int importProgressTotal() const;
    QString importStatusText() const;
    // The library commands (import, reload, reset of the view) need a library that can be used.
    bool canUseLibrary() const;

    // The notice of a library that cannot be used: why (the state's reason), which folder, and
    // what the user can do; the settings are offered where they can open the moved folder.
    bool showsLibraryNotice() const;
    QString libraryNoticeSymbol() const;
    QString libraryNoticeTitle() const;
    QString libraryNoticePath() const;
    QString libraryNoticeAdvice() const;
    bool libraryNoticeOffersSettings() const;

    // Focuses the record to open (the focused one, else the first selected) and shows it.
    Q_INVOKABLE void openImage();

signals:
    void selectionChanged();
    void sectionChanged();
    void importChanged();
    void libraryNoticeChanged();

protected:
    Connections connectAppState(AppState &state) override;
    void appStateReplaced() override;
};

}  // namespace orvalis
