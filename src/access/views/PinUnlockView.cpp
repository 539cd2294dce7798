#include "access/views/PinUnlockView.h"

#include "model/Device.h"
#include "model/RelayError.h"
#include "store/StatusLine.h"
#include "store/Store.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/ProminentButton.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>
#include <algorithm>

// The PIN field is centred; a centred QLineEdit hides its placeholder while it has the focus,
// and this field has the focus from the start. It draws the placeholder itself then, beginning
// just after the caret (which stands in the middle of the empty field), never under it.
class PinField : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QLineEdit::paintEvent(event);
        if (!hasFocus() || !text().isEmpty() || placeholderText().isEmpty() ||
            !(alignment() & Qt::AlignHCenter))
            return;
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
        const QRect room = area.adjusted(std::max(0, cursorRect().right() + caretGap - area.left()), 0, 0, 0);
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(placeholderText(), Qt::ElideRight, room.width()));
    }

private:
    static constexpr int caretGap = 4;
};

namespace {
constexpr int spacing = 16;
constexpr int padding = 28;
constexpr int symbolSize = 32;
constexpr int fieldWidth = 220;
// Long texts wrap at this width instead of spanning a wide window (a fixed width also gives a
// wrapped label its true height).
constexpr int textWidth = 360;
constexpr int pinLength = 4;

// A wrapped text of a fixed width. Placed with an alignment in the column, a label is asked for
// its height at the column's width, which is wider than the label ever is, and so gets fewer
// lines than it draws: this one answers at its own width, so every line keeps its room at any
// window width, and again whenever its text or font change.
class WrappedLabel : public QLabel
{
public:
    WrappedLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
    {
        setWordWrap(true);
        setFixedWidth(textWidth);
    }
    int heightForWidth(int) const override { return QLabel::heightForWidth(width()); }
    QSize sizeHint() const override { return {width(), heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// A centred column with the screen's spacing and padding, filling the page.
QVBoxLayout *column(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(spacing);
    layout->setContentsMargins(padding, padding, padding, padding);
    return layout;
}

QLabel *textLabel(const QString &text, Fonts::Role role, QWidget *parent, bool wrapped = false)
{
    QLabel *label = wrapped ? new WrappedLabel(text, parent) : new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Fonts::font(role));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The PIN as typed, reduced to ASCII digits and cut to four.
QString digitsOnly(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (digits.size() == pinLength)
            break;
        if (c.unicode() < 0x80 && c.isDigit())
            digits.append(c);
    }
    return digits;
}
} // namespace

PinUnlockView::PinUnlockView(Store *store, QString deviceID, QWidget *parent)
    : QWidget(parent), m_store(store), m_deviceID(std::move(deviceID)), m_pages(new QStackedLayout(this)),
      m_waiting(new QWidget(this)), m_spinner(new Spinner(16, m_waiting)),
      m_waitingText(textLabel(QString(), Fonts::Callout, m_waiting)),
      m_lock(new QPushButton(lockCommand, m_waiting)), m_form(new QWidget(this)),
      m_symbol(new QLabel(m_form)), m_title(textLabel(QString(), Fonts::Title3, m_form, true)),
      m_explanation(
          textLabel(QStringLiteral("聊天、文件、技能与上下文均受保护。\nPIN 仅在这台电脑本机验证。"),
                    Fonts::Callout, m_form)),
      m_pin(new PinField(m_form)), m_unlock(new ProminentButton(QStringLiteral("解锁"), m_form)),
      m_setup(textLabel(QStringLiteral("安装或升级后首次使用，请在这台电脑的本机连接程序设置 4 位 PIN。"
                                       "已有账号绑定保留，无需重新绑定。未设置或未验证 PIN，"
                                       "客户端无法进入这台电脑的工作区，仅有账号密码无法访问。"),
                        Fonts::Callout, m_form, true)),
      m_offline(textLabel(QStringLiteral("电脑离线，连接后才能验证 PIN。"), Fonts::Caption, m_form)),
      m_errorText(textLabel(QString(), Fonts::Caption, m_form, true))
{
    m_waiting->setObjectName(QStringLiteral("pin.waiting"));
    m_waitingText->setObjectName(QStringLiteral("pin.waitingText"));
    m_lock->setObjectName(QStringLiteral("pin.lock"));
    auto *waiting = column(m_waiting);
    waiting->addStretch(1);
    waiting->addWidget(m_spinner, 0, Qt::AlignHCenter);
    waiting->addWidget(m_waitingText, 0, Qt::AlignHCenter);
    waiting->addWidget(m_lock, 0, Qt::AlignHCenter);
    waiting->addStretch(1);

    m_form->setObjectName(QStringLiteral("pin.form"));
    m_title->setObjectName(QStringLiteral("pin.title"));
    m_title->setFont(Fonts::font(Fonts::Title3, QFont::Bold));
    m_symbol->setObjectName(QStringLiteral("pin.symbol"));
    m_explanation->setObjectName(QStringLiteral("pin.explanation"));
    m_symbol->setAlignment(Qt::AlignCenter);
    m_pin->setObjectName(QStringLiteral("pin.field"));
    m_pin->setEchoMode(QLineEdit::Password);
    m_pin->setPlaceholderText(QStringLiteral("4 位数字 PIN"));
    m_pin->setAccessibleName(QStringLiteral("4 位数字 PIN"));
    // Without a description of its own Qt reads the placeholder again as the description, so the
    // field would be heard twice: it is described by the form's explanation instead.
    m_pin->setAccessibleDescription(Labels::accessible(restingDescription()));
    m_pin->setMaximumWidth(fieldWidth);
    m_pin->setMinimumWidth(fieldWidth);
    m_pin->setAlignment(Qt::AlignCenter);
    m_pin->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    m_unlock->setObjectName(QStringLiteral("pin.unlock"));
    m_unlock->setMinimumWidth(120);
    m_unlock->setDefault(true);
    m_setup->setObjectName(QStringLiteral("pin.setup"));
    m_offline->setObjectName(QStringLiteral("pin.offline"));
    m_errorText->setObjectName(QStringLiteral("pin.error"));
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The error's room is kept while there is none, so the form stays where it is when one shows.
    m_errorText->setMinimumHeight(m_errorText->fontMetrics().lineSpacing() * 2);
    QSizePolicy errorPolicy = m_errorText->sizePolicy();
    errorPolicy.setRetainSizeWhenHidden(true);
    m_errorText->setSizePolicy(errorPolicy);

    auto *form = column(m_form);
    form->addStretch(1);
    form->addWidget(m_symbol, 0, Qt::AlignHCenter);
    form->addWidget(m_title, 0, Qt::AlignHCenter);
    form->addWidget(m_explanation, 0, Qt::AlignHCenter);
    form->addWidget(m_pin, 0, Qt::AlignHCenter);
    form->addWidget(m_unlock, 0, Qt::AlignHCenter);
    form->addWidget(m_setup, 0, Qt::AlignHCenter);
    form->addWidget(m_offline, 0, Qt::AlignHCenter);
    form->addWidget(m_errorText, 0, Qt::AlignHCenter);
    form->addStretch(1);

    m_pages->addWidget(m_form);
    m_pages->addWidget(m_waiting);

    connect(m_pin, &QLineEdit::textChanged, this, &PinUnlockView::filterPin);
    connect(m_pin, &QLineEdit::returnPressed, this, &PinUnlockView::submit);
    connect(m_unlock, &QPushButton::clicked, this, &PinUnlockView::submit);
    connect(m_lock, &QPushButton::clicked, this, [this] { m_store->lock(m_deviceID); });
    for (auto signal : {&Store::sessionChanged, &Store::devicesChanged, &Store::restoringAccessChanged,
                        &Store::securityRevisionChanged, &Store::unlockStateChanged})
        connect(store, signal, this, &PinUnlockView::refresh);

    applyColours();
    refresh();
}

bool PinUnlockView::showsForm() const
{
    return m_pages->currentWidget() == m_form;
}

void PinUnlockView::refresh()
{
    std::optional<Device> record;
    for (const Device &device : m_store->devices())
        if (device.id == m_deviceID)
            record = device;
    const bool offline = record && !record->online;

    const bool form = m_store->connected() && !m_store->restoringAccess().contains(m_deviceID) &&
                      (!record || !record->pinResumeAvailable);
    const bool hadField = showsForm() && m_pin->isVisibleTo(this) && m_pin->isEnabled();
    if (!form) {
        m_pin->clear(); // the form is gone; a PIN typed into it does not wait for its return
        m_waitingText->setText(offline ? QStringLiteral("电脑离线，连接后自动恢复有效授权…")
                                       : StatusLine::restoringAccessText);
        m_lock->setVisible(record && record->pinResumeAvailable);
        m_pages->setCurrentWidget(m_waiting);
        return;
    }

    // The computer's name bounded, so the title stays a title.
    m_title->setText(QStringLiteral("解锁 ") +
                     (record ? Labels::clamped(record->name, 1, 60) : QStringLiteral("电脑")));
    const bool configured = record && record->pinConfigured;
    m_pin->setVisible(configured);
    m_unlock->setVisible(configured);
    m_setup->setVisible(!configured);
    // While the PIN is checked the field and the button that sent it keep the keyboard (read-only,
    // and pressing again does nothing): disabled, they would pass the focus on to the next control,
    // which a screen reader announces before the field takes it back after a refusal.
    m_pin->setEnabled(!offline);
    m_pin->setReadOnly(m_working);
    m_unlock->setText(m_working ? QStringLiteral("正在验证…") : QStringLiteral("解锁"));
    m_unlock->setEnabled((!m_working && m_pin->text().size() == pinLength && !offline) ||
                         (m_working && m_unlock->hasFocus()));
    m_offline->setVisible(offline);
    Labels::setClamped(m_errorText, m_error, Labels::messageLines,
                       Labels::messageCharacters); // may carry the computer's text
    m_errorText->setVisible(!m_error.isEmpty());
    m_pages->setCurrentWidget(m_form);
    // The field takes the keyboard whichever way the form was reached: shown at once after a typed
    // login, or coming after the waiting page (a restored session, a channel that came back).
    if (!hadField && isVisible() && m_pin->isVisible() && m_pin->isEnabled())
        m_pin->setFocus(Qt::OtherFocusReason);
}

QString PinUnlockView::restingDescription() const
{
    return m_explanation->text();
}

void PinUnlockView::filterPin()
{
    const QString typed = m_pin->text();
    const QString digits = digitsOnly(typed);
    if (digits != typed) {
        m_pin->setText(digits); // runs this again, with nothing left to drop
        return;
    }
    refresh();
}

void PinUnlockView::submit()
{
    const QString pin = m_pin->text();
    std::optional<Device> record;
    for (const Device &device : m_store->devices())
        if (device.id == m_deviceID)
            record = device;
    if (m_working || pin.size() != pinLength || digitsOnly(pin) != pin || !record || !record->online)
        return;
    m_working = true;
    m_error.clear();
    m_pin->setAccessibleDescription(Labels::accessible(restingDescription()));
    refresh();
    runUnlock(pin);
}

QCoro::Task<> PinUnlockView::runUnlock(QString pin)
{
    const QPointer<PinUnlockView> self(this);
    QString failure;
    try {
        co_await m_store->unlock(m_deviceID, pin);
    } catch (...) {
        failure = describe(std::current_exception());
    }
    if (!self)
        co_return;
    m_error = failure;
    m_working = false;
    // The failure is read with the field: as the field's focus comes back to it, or as its
    // description changes while it kept the focus.
    m_pin->setAccessibleDescription(Labels::accessible(failure));
    // After a refusal the field takes the keyboard again, so the PIN is simply typed anew; it takes
    // it before the cleared field disables "解锁", which would pass the focus on to the next
    // control on its way.
    if (!failure.isEmpty() && showsForm() && m_pin->isVisible() && m_pin->isEnabled())
        m_pin->setFocus(Qt::OtherFocusReason);
    m_pin->clear();
    refresh();
}

void PinUnlockView::applyColours()
{
    // The view's own palette: a child widget is told of a switch only through PaletteChange, and
    // a window may tint the palette its children inherit.
    const QPalette palette = this->palette();
    m_symbol->setPixmap(Icons::pixmap(QStringLiteral("lock.shield"), QSize(symbolSize, symbolSize),
                                      Theme::secondary(palette), devicePixelRatioF()));
    for (QLabel *label : {m_waitingText, m_explanation, m_offline})
        Theme::setForeground(label, Theme::Role::Secondary);
    // The palette's own red, which reads on its backgrounds.
    Theme::setForeground(m_errorText, Theme::Role::Destructive);
}

void PinUnlockView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The PIN is all this screen asks for: typing goes straight into its field.
    if (showsForm() && m_pin->isVisible() && m_pin->isEnabled())
        m_pin->setFocus(Qt::OtherFocusReason);
}

void PinUnlockView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyColours();
}
