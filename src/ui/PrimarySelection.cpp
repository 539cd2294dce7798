/*
 * Puts non-empty text into the clipboard's selection mode where the platform has one, leaving the
 * ordinary clipboard untouched.
 */
#include "ui/PrimarySelection.h"

#include <QClipboard>
#include <QGuiApplication>

namespace primaryselection {

void offer(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->supportsSelection() || text.isEmpty())
        return;
    clipboard->setText(text, QClipboard::Selection);
}

} // namespace primaryselection
