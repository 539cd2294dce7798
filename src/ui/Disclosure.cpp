/*
 * A left click on the header row or its title, caught by an event filter, and a click on the
 * chevron all end in setExpanded(), the one place where the state changes. It redraws the chevron,
 * tells listeners, and then shows or hides the content, in that order. Content set at another time
 * takes the state of that moment.
 */
#include "ui/Disclosure.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int chevronSize = 12;
} // namespace

Disclosure::Disclosure(const QString &title, QWidget *parent)
    : QWidget(parent), m_header(new QWidget(this)), m_chevron(new QToolButton(m_header)),
      m_title(new QLabel(m_header)), m_layout(new QVBoxLayout(this))
{
    m_chevron->setAutoRaise(true);
    m_chevron->setIconSize(QSize(chevronSize, chevronSize));
    // Tab reaches the chevron, but clicking it leaves the focus where it was.
    m_chevron->setFocusPolicy(Qt::TabFocus);
    m_chevron->setCursor(Qt::PointingHandCursor);
    connect(m_chevron, &QToolButton::clicked, this, &Disclosure::toggle);

    m_title->setTextFormat(Qt::PlainText);
    m_title->setText(title);
    m_title->setCursor(Qt::PointingHandCursor);
    m_title->installEventFilter(this);
    m_header->installEventFilter(this);

    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(m_chevron);
    // The stretch gives the title the spare width, so an accessory sits at the row's far end.
    row->addWidget(m_title, 1);

    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
    m_layout->addWidget(m_header);
    updateChevron();
}

void Disclosure::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString Disclosure::title() const
{
    return m_title->text();
}

void Disclosure::setHeaderAccessory(QWidget *widget)
{
    // Deleted first, so the widget passed must not be the present accessory; null just removes it.
    delete m_accessory;
    m_accessory = widget;
    if (widget)
        static_cast<QHBoxLayout *>(m_header->layout())->addWidget(widget);
}

void Disclosure::setContent(QWidget *content)
{
    delete m_content;
    m_content = content;
    if (!content)
        return;
    m_layout->addWidget(content);
    content->setVisible(m_expanded);
}

void Disclosure::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    // Stored before the signal, so content that a listener sets on first expansion shows at once.
    m_expanded = expanded;
    updateChevron();
    Q_EMIT expandedChanged(expanded);
    // The content may have been set by a listener of expandedChanged.
    if (m_content)
        m_content->setVisible(m_expanded);
}

void Disclosure::updateChevron()
{
    const QString symbol = m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
    m_chevron->setIcon(QIcon(Icons::pixmap(symbol, QSize(chevronSize, chevronSize),
                                           Theme::secondary(palette()), devicePixelRatioF())));
    // Names what a click will do, not the present state.
    m_chevron->setAccessibleName(m_expanded ? QStringLiteral("收起") : QStringLiteral("展开"));
}

bool Disclosure::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_title || watched == m_header) && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            toggle();
            // Stops a release on the title from reaching the header and toggling twice.
            return true;
        }
    }
    // The colour is fixed in the chevron's pixmap, so a new palette needs a new one.
    if (watched == m_header && event->type() == QEvent::PaletteChange)
        updateChevron();
    return QWidget::eventFilter(watched, event);
}
