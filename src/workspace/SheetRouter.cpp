/*
 * Keeps one factory per sheet and calls it on request; an empty std::function counts as no screen.
 */
#include "workspace/SheetRouter.h"

#include <QDialog>

void SheetRouter::add(Sheet sheet, Screen screen)
{
    m_screens[sheet] = std::move(screen);
}

QDialog *SheetRouter::create(Sheet sheet, const SheetContext &context) const
{
    const auto found = m_screens.find(sheet);
    if (found == m_screens.end() || !found->second)
        return nullptr;
    return found->second(context);
}
