/*
 * Drives widgets by key events; openRow() sets focus and the current row first, because Return
 * acts on that row.
 */
#include "Typing.h"

#include <QListWidget>
#include <QTest>

namespace typing {

void text(QWidget *target, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void openRow(QListWidget *list, int row)
{
    list->setFocus();
    list->setCurrentRow(row);
    QTest::keyClick(list, Qt::Key_Return);
}

} // namespace typing
