/*
 * Holds the one process-wide importer, built on first use, and answers an import with a result of
 * zero imported and zero skipped files.
 */
#include "services/ImportService.hpp"

namespace orvalis {

ImportService &ImportService::shared()
{
    static ImportService instance;
    return instance;
}

ImportService::ImportResult ImportService::importFiles(const QList<QUrl> &, const QString &, const QString &, bool,
                                                       bool, int, DatabaseService &, VectorSearchEngine *,
                                                       const ProgressHandler &)
{
    return {};
}

}  // namespace orvalis
