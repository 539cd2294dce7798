/*
 * Stacks a symbol, a title and a wrapping description in the middle of the widget. The labels are
 * children and are deleted with it. The symbol is a pixmap with its colour painted in, so
 * applyColours renders it once at construction and again whenever the theme or the palette
 * changes.
 */
#include "ui/ContentPlaceholder.h"

#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int symbolSize = 34;
}

ContentPlaceholder::ContentPlaceholder(const QString &symbol, const QString &title,
                                       const QString &description, QWidget *parent)
    : QWidget(parent), m_symbolName(symbol), m_symbol(new QLabel(this)), m_title(new QLabel(title, this)),
      m_description(new QLabel(description, this))
{
    m_symbol->setAlignment(Qt::AlignCenter);
    // Plain format shows any markup in the title as typed; the label would otherwise guess the
    // format from the text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Fonts::font(Fonts::Title3, QFont::Bold));
    m_title->setAlignment(Qt::AlignCenter);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setFont(Fonts::font(Fonts::Callout));
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    Theme::setForeground(m_description, Theme::Role::Secondary);

    auto *column = new QVBoxLayout(this);
    column->setSpacing(8);
    // Equal stretches above and below share the spare height and keep the column centred.
    column->addStretch(1);
    column->addWidget(m_symbol);
    column->addWidget(m_title);
    column->addWidget(m_description);
    column->addStretch(1);
    connect(&Theme::notifier(), &Theme::Notifier::changed, this, &ContentPlaceholder::applyColours);
    applyColours();
}

QString ContentPlaceholder::title() const
{
    return m_title->text();
}

QString ContentPlaceholder::description() const
{
    return m_description->text();
}

void ContentPlaceholder::applyColours()
{
    // Rendering at the widget's device pixel ratio keeps the symbol sharp on scaled screens.
    m_symbol->setPixmap(Icons::pixmap(m_symbolName, QSize(symbolSize, symbolSize),
                                      Theme::secondary(palette()), devicePixelRatioF()));
}

void ContentPlaceholder::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyColours();
}
