/*
 * Lays out a fixed-width dialog around a binding code handed in by the caller, with buttons to
 * copy the code or finish. All the work happens in the constructor; copying leaves the dialog
 * open, while finishing accepts it.
 */
#include "workspace/PairSheet.h"

#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PairSheet::PairSheet(const QString &code, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("绑定新电脑"));
    setFixedWidth(430);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(20);
    // Adds each text to the layout in call order and returns its label for further styling. Plain
    // text keeps the code from being read as markup.
    const auto centred = [this, layout](const QString &text) {
        auto *label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
        return label;
    };
    QLabel *heading = centred(QStringLiteral("绑定新电脑"));
    heading->setFont(Fonts::font(Fonts::Title2, QFont::Bold));
    centred(QStringLiteral("在目标电脑的岚驿 AI 后台连接程序中输入此绑定码。"));
    QLabel *codeLabel = centred(code);
    QFont codeFont = Fonts::monospaced(30);
    codeFont.setWeight(QFont::Medium);
    codeLabel->setFont(codeFont);
    codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codeLabel->setObjectName(QStringLiteral("code"));
    QLabel *note = centred(QStringLiteral("10 分钟有效，已绑定的电脑无需重复绑定。"));
    Theme::setForeground(note, Theme::Role::Secondary);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *copy = new QPushButton(QStringLiteral("复制绑定码"), this);
    // Push buttons in a dialog are auto-default, and one holding the focus takes over as the
    // default. Turning that off keeps "完成" the default although this button starts with the
    // keyboard.
    copy->setAutoDefault(false);
    // The code is captured by value because the constructor's reference may no longer be valid
    // when the click comes.
    connect(copy, &QPushButton::clicked, this, [code] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(code);
    });
    auto *done = new QPushButton(QStringLiteral("完成"), this);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(copy);
    buttons->addWidget(done);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // The keyboard starts on the sheet's first control, "复制绑定码".
    copy->setFocus();
}
