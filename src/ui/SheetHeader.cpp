#include "ui/SheetHeader.h"

#include "ui/Fonts.h"
#include "ui/Labels.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <algorithm>

SheetHeader::SheetHeader(const QString &title, QDialog *dialog, QWidget *parent)
    : QWidget(parent ? parent : dialog), m_title(new QLabel(this)),
      m_done(new QPushButton(QStringLiteral("完成"), this))
{
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Fonts::font(Fonts::Title2, QFont::Bold));
    Labels::setClamped(m_title, title, 1, Labels::nameCharacters);
    // Return stays with the sheet's own default action; "完成" is the cancel action.
    m_done->setAutoDefault(false);
    m_done->setDefault(false);
    if (dialog)
        connect(m_done, &QPushButton::clicked, dialog, &QDialog::reject);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_title);
    row->addStretch(1);
    row->addWidget(m_done);
}

void SheetHeader::setTitle(const QString &title)
{
    // A file's or a host's name, or a thread's: one line, bounded.
    Labels::setClamped(m_title, title, 1, Labels::nameCharacters);
}

namespace Sheets {

QDialog *create(QWidget *parent)
{
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

void closeAll()
{
    QList<QPointer<QDialog>> open;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
            open.append(dialog);
    // A sheet opened over another sheet (deeper in the parent chain) goes first, so each closes
    // over a live parent.
    const auto depth = [](const QWidget *widget) {
        int hops = 0;
        for (const QWidget *up = widget->parentWidget(); up; up = up->parentWidget())
            ++hops;
        return hops;
    };
    std::stable_sort(
        open.begin(), open.end(),
        [&depth](const QPointer<QDialog> &a, const QPointer<QDialog> &b) { return depth(a) > depth(b); });
    for (const QPointer<QDialog> &dialog : open)
        if (dialog && dialog->isVisible())
            dialog->reject();
}

} // namespace Sheets
