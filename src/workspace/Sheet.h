#pragma once
// The sheets the workspace can open over the window, one value per screen. The menus and the
// rail name a sheet by its action key ("diagnostics", "themes", …); that key is read here once
// and never compared anywhere else.

#include <QString>
#include <optional>

enum class Sheet {
    Pair,
    Diagnostics,
    Updates,
    History,
    Sharing,
    Knowledge,
    Themes,
    Downloads,
};

namespace sheets {
// The sheet an action key names, or nothing for a key that is no sheet ("logout", …).
std::optional<Sheet> fromAction(const QString &action);
// The action key of a sheet, for diagnostics and test messages.
QString action(Sheet sheet);
// True for sheets that show nothing of a computer, so they stay open when the security state
// changes (a computer locks, the session ends); every other sheet closes then.
bool keptAcrossSecurityChange(Sheet sheet);
} // namespace sheets
