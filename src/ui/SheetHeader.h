#pragma once
// The header row that the application's sheets share: the sheet's title in the bold title-2
// font, a spacer and a "完成" button. The button (and Escape, as for every QDialog) rejects the
// dialog the header belongs to; a sheet is a window-modal QDialog opened with open().
//
//   auto *layout = new QVBoxLayout(dialog);
//   layout->addWidget(new SheetHeader(QStringLiteral("字体与间距"), dialog));

#include <QWidget>

class QDialog;
class QLabel;
class QPushButton;

class SheetHeader : public QWidget
{
    Q_OBJECT

public:
    SheetHeader(const QString &title, QDialog *dialog, QWidget *parent = nullptr);

    void setTitle(const QString &title); // shown as plain text
    QPushButton *doneButton() const { return m_done; }
    QLabel *titleLabel() const { return m_title; }

private:
    QLabel *m_title;
    QPushButton *m_done;
};

namespace Sheets {
// A sheet dialog over `parent`'s window: window-modal, deleted on close.
QDialog *create(QWidget *parent);
// Closes (rejects) every open dialog of the application, the innermost first; used just before
// the application relaunches into an update.
void closeAll();
} // namespace Sheets
