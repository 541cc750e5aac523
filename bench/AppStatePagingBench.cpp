// The application state's paging on a generated library of 100,000 items, against the bare
// store queries that it runs, in the same process: the state's own overhead per page.

#include "BenchSupport.hpp"
#include "GeneratedLibrary.hpp"

#include "app/AppState.hpp"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdio>

using namespace orvalis;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    QTemporaryDir dir;
    AppState state;
    const auto db = state.database();
    db->open(dir.filePath("orvalis.db"));
    bench::generateImages(*db, 100000);
    state.setIsDatabaseOpen(true);
    state.setTotalImageCount(100000);
    const SearchFilter filter;

    const double bareFirst = bench::medianSeconds([&] {
        volatile int sink = db->countImages(filter);
        sink = sink + static_cast<int>(db->fetchImages(filter, 200, 0).size());
        sink = sink + static_cast<int>(db->fetchMonthCounts(filter).size());
    });
    const double stateFirst = bench::medianSeconds([&] { bench::wait(state.reloadFirstPage()); });
    bench::printRatio("reloadFirstPage() vs count + first page + month counts", stateFirst, bareFirst);

    // Ten further pages, then the same ten windows read directly.
    bench::wait(state.reloadFirstPage());
    const double stateMore = bench::medianSeconds(
        [&] {
            for (int i = 0; i < 10; ++i)
                bench::wait(state.loadMoreImages());
        },
        1);
    const double bareMore = bench::medianSeconds(
        [&] {
            for (int i = 0; i < 10; ++i) {
                volatile size_t sink = db->fetchImages(filter, 250, 150 + 200 * i).size();
                (void)sink;
            }
        },
        1);
    bench::printRatio("10 x loadMoreImages() vs the same 10 page reads", stateMore, bareMore);
    std::printf("loaded %lld records\n", static_cast<long long>(state.images().size()));
    return 0;
}
