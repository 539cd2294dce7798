// The registration list: one line per screen, grouped by the subsystem that owns it, so that
// adding a screen touches only its own group.

#include "appearance/views/ThemeGallery.h"
#include "extras/AppUpdates.h"
#include "extras/views/DiagnosticsConsent.h"
#include "extras/views/DownloadsView.h"
#include "extras/views/UpdateSettingsView.h"
#include "knowledge/views/KnowledgeView.h"
#include "relay/Diagnostics.h"
#include "store/Store.h"
#include "workspace/HistoryView.h"
#include "workspace/PairSheet.h"
#include "workspace/SharingView.h"
#include "workspace/SheetRouter.h"

SheetRouter standardSheets()
{
    SheetRouter router;

    // Computers.
    router.add(Sheet::Pair, [](const SheetContext &c) { return new PairSheet(c.pairCode, c.parent); });

    // Privacy and diagnostics.
    router.add(Sheet::Diagnostics, [](const SheetContext &c) {
        return new DiagnosticSettingsView(&Diagnostics::shared(), c.parent);
    });

    // The thread history of the selected computer, and sharing that computer (for the computer
    // selected when the sheet opens).
    router.add(Sheet::History, [](const SheetContext &c) { return new HistoryView(c.store, c.parent); });
    router.add(Sheet::Sharing, [](const SheetContext &c) {
        return new SharingView(c.store, c.store->deviceID().value_or(QString()), c.parent);
    });

    // Downloads of the other clients.
    router.add(Sheet::Downloads,
               [](const SheetContext &c) { return new DownloadsView(c.store->relay(), c.parent); });

    // Software updates.
    router.add(Sheet::Updates,
               [](const SheetContext &c) { return new UpdateSettingsView(&AppUpdates::shared(), c.parent); });

    // Wallpapers and themes, with the window's own theme store.
    router.add(Sheet::Themes, [](const SheetContext &c) -> QDialog * {
        return c.themes ? new ThemeGallery(c.themes, c.parent) : nullptr;
    });

    // The knowledge library.
    router.add(Sheet::Knowledge, [](const SheetContext &c) { return new KnowledgeView(c.store, c.parent); });

    return router;
}
