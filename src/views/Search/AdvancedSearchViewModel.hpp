/*
 * Holds the state of the advanced search form and turns it into one SearchFilter. Most criteria
 * live directly in filter_, while the date switch, the two dates and the minimum resolution are
 * members of their own, so prepareCurrentFilter() is the place to get the filter that is really
 * used. The pickers work with list positions: load() and loadChoices() are there to supply the
 * lists behind them. The properties announce edits through the shared signal changed() and new
 * lists through choicesChanged(), so a binding is read again whenever any property of its group
 * changes.
 */
#pragma once

// The advanced search form: criteria over text, tag, photographer, place, rating, capture dates,
// format, colour, resolution and geodata, applied to the gallery or saved as a smart album.

#include "models/SearchFilter.hpp"
#include "models/TagCount.hpp"
#include "views/Common/AppStateViewModel.hpp"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace orvalis {

class AdvancedSearchViewModel : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(QStringList tagLabels READ tagLabels NOTIFY choicesChanged)
    Q_PROPERTY(int tagIndex READ tagIndex WRITE setTagIndex NOTIFY changed)
    Q_PROPERTY(QStringList photographerLabels READ photographerLabels NOTIFY choicesChanged)
    Q_PROPERTY(int photographerIndex READ photographerIndex WRITE setPhotographerIndex NOTIFY changed)
    Q_PROPERTY(QStringList locationLabels READ locationLabels NOTIFY choicesChanged)
    Q_PROPERTY(int locationIndex READ locationIndex WRITE setLocationIndex NOTIFY changed)
    Q_PROPERTY(bool onlyFavorites READ onlyFavorites WRITE setOnlyFavorites NOTIFY changed)
    Q_PROPERTY(QStringList ratingLabels READ ratingLabels CONSTANT)
    Q_PROPERTY(int ratingIndex READ ratingIndex WRITE setRatingIndex NOTIFY changed)
    Q_PROPERTY(bool enableDateFilter READ enableDateFilter WRITE setEnableDateFilter NOTIFY changed)
    Q_PROPERTY(QString startDateText READ startDateText WRITE setStartDateText NOTIFY changed)
    Q_PROPERTY(QString endDateText READ endDateText WRITE setEndDateText NOTIFY changed)
    Q_PROPERTY(QStringList orientationLabels READ orientationLabels CONSTANT)
    Q_PROPERTY(int orientationIndex READ orientationIndex WRITE setOrientationIndex NOTIFY changed)
    Q_PROPERTY(QStringList colorLabels READ colorLabels CONSTANT)
    Q_PROPERTY(int colorIndex READ colorIndex WRITE setColorIndex NOTIFY changed)
    Q_PROPERTY(QStringList megapixelLabels READ megapixelLabels CONSTANT)
    Q_PROPERTY(int megapixelIndex READ megapixelIndex WRITE setMegapixelIndex NOTIFY changed)
    Q_PROPERTY(bool onlyGeolocated READ onlyGeolocated WRITE setOnlyGeolocated NOTIFY changed)
    Q_PROPERTY(bool onlyUntagged READ onlyUntagged WRITE setOnlyUntagged NOTIFY changed)
    // Save sheet
    Q_PROPERTY(bool showSaveSmartAlbumSheet READ showSaveSmartAlbumSheet NOTIFY changed)
    Q_PROPERTY(QString smartAlbumName READ smartAlbumName WRITE setSmartAlbumName NOTIFY changed)
    Q_PROPERTY(QStringList collectionNames READ collectionNames NOTIFY choicesChanged)
    Q_PROPERTY(
        int smartAlbumCollectionIndex READ smartAlbumCollectionIndex WRITE setSmartAlbumCollectionIndex NOTIFY changed)
    Q_PROPERTY(bool canSaveSmartAlbum READ canSaveSmartAlbum NOTIFY changed)

public:
    // The minimum resolutions offered, in megapixels (0: any).
    static constexpr std::array<int, 5> kMegapixels{0, 2, 8, 12, 24};

    // Ownership follows Qt's parent rule: a parent given here deletes the view model.
    explicit AdvancedSearchViewModel(QObject *parent = nullptr);

    // Returns a reference to the live form state, so it changes with later edits and ends with the
    // view model. Copy it before holding it across a wait.
    const SearchFilter &filter() const { return filter_; }
    QString query() const { return filter_.query; }
    void setQuery(const QString &text);
    QStringList tagLabels() const;
    // No index is stored for the tag, photographer and place pickers, so each has to be worked out
    // from the filter and the current list. A position is therefore valid only for the list it was
    // read with.
    int tagIndex() const;
    void setTagIndex(int index);
    QStringList photographerLabels() const;
    int photographerIndex() const;
    void setPhotographerIndex(int index);
    QStringList locationLabels() const;
    int locationIndex() const;
    void setLocationIndex(int index);
    bool onlyFavorites() const { return filter_.onlyFavorites; }
    void setOnlyFavorites(bool value);
    QStringList ratingLabels() const;
    // The rating itself serves as the index: a minimum of 3 gives index 3, and no minimum gives 0.
    // ratingLabels() must keep its entries in that order, with the entry for no minimum first.
    int ratingIndex() const { return filter_.minRating.value_or(0); }
    void setRatingIndex(int index);
    bool enableDateFilter() const { return enableDateFilter_; }
    void setEnableDateFilter(bool value);
    // Days as "yyyy-MM-dd"; a text that is no day is ignored.
    QString startDateText() const;
    void setStartDateText(const QString &text);
    QString endDateText() const;
    void setEndDateText(const QString &text);
    const QDateTime &startDate() const { return startDate_; }
    const QDateTime &endDate() const { return endDate_; }
    QStringList orientationLabels() const;
    int orientationIndex() const;
    void setOrientationIndex(int index);
    QStringList colorLabels() const;
    int colorIndex() const;
    void setColorIndex(int index);
    QStringList megapixelLabels() const;
    // A position in kMegapixels, not a number of megapixels: a minimum of 8 sits at index 2.
    int megapixelIndex() const;
    void setMegapixelIndex(int index);
    int minMegapixels() const { return minMegapixels_; }
    bool onlyGeolocated() const { return filter_.onlyGeolocated; }
    void setOnlyGeolocated(bool value);
    bool onlyUntagged() const { return filter_.onlyUntagged; }
    void setOnlyUntagged(bool value);

    // The QML property has no setter, so the view opens and closes the sheet through the invokable
    // methods.
    bool showSaveSmartAlbumSheet() const { return showSaveSmartAlbumSheet_; }
    QString smartAlbumName() const { return smartAlbumName_; }
    void setSmartAlbumName(const QString &text);
    QStringList collectionNames() const;
    int64_t smartAlbumCollectionId() const { return smartAlbumCollectionId_; }
    int smartAlbumCollectionIndex() const;
    void setSmartAlbumCollectionIndex(int index);
    bool canSaveSmartAlbum() const;

    // The filter that applying or saving uses.
    SearchFilter prepareCurrentFilter() const;

    // Reads the choices of the tag, photographer and place pickers.
    Q_INVOKABLE void load();
    Q_INVOKABLE void applyFilter();
    Q_INVOKABLE void resetFilter();
    Q_INVOKABLE void startSaveSmartAlbum();
    Q_INVOKABLE void cancelSaveSmartAlbum();
    Q_INVOKABLE void saveAsSmartAlbum();

    // The two coroutines are not invokable from QML. C++ callers can await them to know when the
    // work has finished.
    QCoro::Task<> loadChoices();
    QCoro::Task<> saveAsSmartAlbumTask();

signals:
    // One signal serves all editable fields, so a new editable property needs no signal of its
    // own, but its setter has to emit this one.
    void changed();
    void choicesChanged();

protected:
    Connections connectAppState(AppState &state) override;

private:
    // Both parameters deduce the same T, so the value must have exactly the field's type: a long
    // passed for an int field does not compile. The definition must be visible wherever it is
    // used.
    template <typename T> void setField(T &field, const T &value);

    SearchFilter filter_;
    // These three lists are the choices behind the label properties. Replacing one calls for
    // choicesChanged(), or bound pickers keep showing the old entries.
    QList<TagCount> availableTags_;
    QStringList availablePhotographers_;
    QStringList availableLocations_;
    bool enableDateFilter_ = false;
    // Kept apart from the switch, so the days can survive while the date filter is off. Both are
    // null QDateTime values until something sets them.
    QDateTime startDate_;
    QDateTime endDate_;
    int minMegapixels_ = 0;
    bool showSaveSmartAlbumSheet_ = false;
    QString smartAlbumName_;
    // The id is stored instead of the position, so the choice does not depend on the order of the
    // collection list.
    int64_t smartAlbumCollectionId_ = 0;
};

}  // namespace orvalis
