#pragma once

// Live Text over the viewer's picture: analyses each picture the sheet shows, reports to the sheet
// and lists the recognised words and codes for the overlay, with the user's selection.
//
// Report protocol: for every new picture (a new decoded picture or another turn of it) the sheet
// first hears "no text"; when the analysis of that picture ends it hears exactly one more report,
// the text or "no text". A failed analysis reports "no text" (and prints why); a cancelled one and
// one without language data report nothing. A new picture cancels the running analysis.
//
// A turn shows the same words turned: when the new picture of the same item looks like the last
// analysed one turned by the sheet's turn since, its boxes are turned with it and no analysis
// runs (text recognition reads a sideways line as noise). This holds also for the picture
// decoded anew after the turn is saved.
//
// Main thread only. Analyses run on a pool of their own; results are kept by file, modification
// time and turn, so showing an item again costs no analysis.

#include "platform/LiveTextAnalyzer.hpp"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace orvalis {

class DetailViewerSheet;

class LiveTextController : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DetailViewerSheet *sheet READ sheet WRITE setSheet NOTIFY sheetChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool isAnalyzing READ isAnalyzing NOTIFY isAnalyzingChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged)

public:
    enum Roles {
        BoxXRole = Qt::UserRole + 1,
        BoxYRole,
        BoxWidthRole,
        BoxHeightRole,
        IsCodeRole,
        ItemTextRole,
        SelectedRole,
        IsLinkRole,
    };

    // Analyses a picture, stopping early when the flag is set; runs on a worker thread.
    using Analyzer = std::function<LiveTextResult(const QImage &picture, const std::atomic_bool &cancelled)>;
    using LinkOpener = std::function<void(const QUrl &url)>;

    explicit LiveTextController(QObject *parent = nullptr);
    ~LiveTextController() override;

    // Seams for tests; set before the sheet.
    void setAnalyzerForTesting(Analyzer analyzer) { analyzer_ = std::move(analyzer); }
    void setLinkOpenerForTesting(LinkOpener opener) { linkOpener_ = std::move(opener); }
    // Forgets every kept result.
    static void clearCacheForTesting();

    DetailViewerSheet *sheet() const { return sheet_; }
    void setSheet(DetailViewerSheet *sheet);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(items_.size()); }
    const QList<LiveTextItem> &items() const { return items_; }
    bool isAnalyzing() const { return bool(cancel_); }
    bool hasSelection() const { return selectionFirst_ >= 0; }
    QString selectedText() const;

    // The item under a point of the picture shown w × h, or -1.
    Q_INVOKABLE int itemAt(double x, double y, double width, double height) const;
    // The item nearest to a point (the one under it when there is one), or -1 without items.
    Q_INVOKABLE int nearestItem(double x, double y, double width, double height) const;
    // Selects the items from one to the other in reading order, both included.
    Q_INVOKABLE void selectRange(int from, int to);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE bool isSelected(int index) const;
    // Puts the selected text on the clipboard; nothing happens without a selection.
    Q_INVOKABLE void copySelection();
    // The item's web address when it is a code holding an http(s) address, else empty.
    Q_INVOKABLE QString linkAt(int index) const;
    // Opens the item's web address; nothing happens for anything but an http(s) code.
    Q_INVOKABLE void openLink(int index);

signals:
    void sheetChanged();
    void countChanged();
    void isAnalyzingChanged();
    void selectionChanged();
    // Every report to the sheet, as it is made (text is null for "no text").
    void reported(bool hasText, const QString &text);

private:
    struct PictureKey {
        qint64 image = 0;
        int quarters = 0;
        bool operator==(const PictureKey &) const = default;
    };

    // The last analysis applied, with its item, a small likeness of its picture and the sheet's
    // turn then.
    struct Applied {
        qint64 image = 0;
        LiveTextAnalysis analysis;
        QImage likeness;
        int rotation = 0;
    };

    void refresh();
    void newPicture(std::optional<PictureKey> key);
    bool applyTurnedFromLast();
    QImage currentLikeness() const;
    void startAnalysis();
    void apply(const LiveTextAnalysis &analysis);
    void setItems(QList<LiveTextItem> items);
    void cancelRunning();
    void report(bool hasText, std::optional<QString> text, std::optional<int> generation);
    static QCoro::Task<> analyse(QPointer<LiveTextController> self, Analyzer analyzer, QImage picture, int quarters,
                                 std::shared_ptr<std::atomic_bool> cancel, int generation, QString cacheKey);

    QPointer<DetailViewerSheet> sheet_;
    Analyzer analyzer_;
    LinkOpener linkOpener_;
    std::optional<PictureKey> current_;
    std::optional<PictureKey> analysed_;
    // The file's state when the current decoded picture arrived, for the cache; empty without one.
    QString fileStamp_;
    qint64 stampedImage_ = 0;
    std::shared_ptr<std::atomic_bool> cancel_;
    int generation_ = 0;
    std::optional<Applied> lastApplied_;
    QList<LiveTextItem> items_;
    int selectionFirst_ = -1;
    int selectionLast_ = -1;
};

}  // namespace orvalis
