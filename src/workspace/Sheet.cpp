/*
 * One table ties each sheet to its action key and to whether it survives a security change; both
 * directions of lookup scan it.
 */
#include "workspace/Sheet.h"

#include <array>

namespace {
struct SheetEntry
{
    Sheet sheet;
    const char *action;
    bool kept;
};

constexpr std::array<SheetEntry, 8> entries{{
    {Sheet::Pair, "pair", false},
    {Sheet::Diagnostics, "diagnostics", true},
    {Sheet::Updates, "updates", true},
    {Sheet::History, "history", false},
    {Sheet::Sharing, "sharing", false},
    {Sheet::Knowledge, "knowledge", false},
    {Sheet::Themes, "themes", true},
    {Sheet::Downloads, "downloads", true},
}};

// Every Sheet value needs a row in entries: for one without, the loop ends in Q_UNREACHABLE, which
// is undefined behaviour in a release build.
const SheetEntry &entry(Sheet sheet)
{
    for (const SheetEntry &candidate : entries)
        if (candidate.sheet == sheet)
            return candidate;
    Q_UNREACHABLE();
}

} // namespace

std::optional<Sheet> sheets::fromAction(const QString &action)
{
    for (const SheetEntry &candidate : entries)
        if (action == QLatin1String(candidate.action))
            return candidate.sheet;
    return std::nullopt;
}

QString sheets::action(Sheet sheet)
{
    return QString::fromLatin1(entry(sheet).action);
}

bool sheets::keptAcrossSecurityChange(Sheet sheet)
{
    return entry(sheet).kept;
}
