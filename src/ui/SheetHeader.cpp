#include "ui/SheetHeader.h"

#include "ui/Fonts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

SheetHeader::SheetHeader(const QString &title, QDialog *dialog, QWidget *parent)
    : QWidget(parent ? parent : dialog), m_title(new QLabel(this)),
      m_done(new QPushButton(QStringLiteral("完成"), this))
{
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Fonts::font(Fonts::Title2, QFont::Bold));
    m_title->setText(title);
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
    m_title->setText(title);
}

namespace Sheets {

QDialog *create(QWidget *parent)
{
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

} // namespace Sheets
