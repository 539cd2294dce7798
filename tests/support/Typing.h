#pragma once
// Typing text that QTest's key clicks cannot (Chinese, full-width digits): one key press and
// release per character, each carrying that character as its text, as an input method that
// commits character by character would deliver it.

#include <QString>

class QListWidget;
class QWidget;

namespace typing {

void text(QWidget *target, const QString &text);
// Opens a list's row from the keyboard: the list focused, the row made current, then Return.
void openRow(QListWidget *list, int row);

} // namespace typing
