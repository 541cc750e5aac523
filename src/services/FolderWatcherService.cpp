/*
 * Accepts start and stop without acting on them: the handler is never called and isWatching()
 * always returns false.
 */
#include "services/FolderWatcherService.hpp"

namespace orvalis {

FolderWatcherService::FolderWatcherService(QObject *parent) : QObject(parent) {}
FolderWatcherService::~FolderWatcherService() = default;

void FolderWatcherService::start(const QString &, NewFilesHandler) {}
void FolderWatcherService::stop() {}
bool FolderWatcherService::isWatching() const { return false; }

}  // namespace orvalis
