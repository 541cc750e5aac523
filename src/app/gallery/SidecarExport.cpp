/*
 * Generates a record's XMP packet, writes it as UTF-8 and reports the outcome.
 */
#include "app/gallery/SidecarExport.hpp"

#include "app/AppState.hpp"
#include "services/metadata/XMPService.hpp"
#include "support/AtomicFile.hpp"

namespace orvalis {

OperationResult exportSidecarTo(AppState &state, const ImageRecord &record, const QString &path)
{
    const QString packet = XMPService::shared().generateXMP(record);
    QString error;
    if (writeFileAtomically(path, packet.toUtf8(), &error, FileOwner::user))
        return OperationResult::success();
    // The same reason goes two ways: prefixed to the status line, bare to the caller, who can word
    // it differently.
    state.setStatusMessage(QStringLiteral("Fehler beim Exportieren des XMP-Sidecars: ") + error);
    return OperationResult::failure(error);
}

}  // namespace orvalis
