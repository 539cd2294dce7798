#include "workspace/LoginView.h"

#include "store/Store.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/NoticeLine.h"
#include "ui/ProminentButton.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int mainSpacing = 24;
constexpr int titleSpacing = 8;
constexpr int formSpacing = 14;
constexpr int formWidth = 300;
constexpr int symbolSize = 42;
constexpr int headlineSize = 26;
constexpr int messageWidth = 380;
constexpr int outerPadding = 48;
constexpr int largeControlHeight = 30;
constexpr int fieldInset = 6;

QPushButton *plainButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(Fonts::font(Fonts::Callout));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    return button;
}

QLineEdit *field(const QString &placeholder, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder); // what the field shows is what it is called
    edit->setMinimumHeight(largeControlHeight);
    edit->setFixedWidth(formWidth);
    // The text and the placeholder keep clear of the border, as in the other fields.
    edit->setTextMargins(fieldInset, 0, fieldInset, 0);
    return edit;
}
} // namespace

LoginView::LoginView(Store *store, QWidget *parent)
    : QWidget(parent), m_store(store), m_symbol(new QLabel(this)),
      m_name(field(QStringLiteral("账号"), this)), m_password(field(QStringLiteral("密码"), this)),
      m_invitation(field(QStringLiteral("邀请码"), this)), m_primary(new ProminentButton(QString(), this)),
      m_spinner(new Spinner(16, this)),
      m_waitLine(new NoticeLine(QStringLiteral("正在恢复已保存的登录…"), this)),
      m_restore(plainButton(QStringLiteral("恢复已保存的登录"), this)), m_mode(plainButton(QString(), this)),
      m_message(new QLabel(this)),
      m_subtitle(new QLabel(QStringLiteral("登录岚驿 AI，连接你的电脑与会话"), this)),
      m_footer(new QLabel(QStringLiteral("岚驿 AI  /  Linux"), this))
{
    setAutoFillBackground(true);
    m_symbol->setAlignment(Qt::AlignCenter);

    auto *headline = new QLabel(QStringLiteral("岚驿 AI，让智能体在你的电脑上随时待命"), this);
    headline->setFont(Fonts::sized(headlineSize, QFont::DemiBold));
    headline->setAlignment(Qt::AlignCenter);
    m_subtitle->setAlignment(Qt::AlignCenter);

    m_name->setObjectName(QStringLiteral("login.name"));
    // The page hands the keyboard to the account field whenever it is given the focus.
    setFocusProxy(m_name);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setObjectName(QStringLiteral("login.password"));
    m_invitation->setObjectName(QStringLiteral("login.invitation"));
    m_invitation->setVisible(false);
    m_primary->setObjectName(QStringLiteral("login.primary"));
    m_primary->setFixedWidth(formWidth);
    m_primary->setMinimumHeight(largeControlHeight);
    m_primary->setDefault(true);
    m_spinner->setVisible(false);
    m_waitLine->setObjectName(QStringLiteral("login.waiting"));
    m_waitLine->setFont(Fonts::font(Fonts::Callout));
    m_waitLine->setVisible(false);

    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Centred lines within the message width (a fixed width also gives the wrap its true height).
    m_message->setFixedWidth(messageWidth);
    m_message->setFont(Fonts::font(Fonts::Callout));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_footer->setFont(Fonts::font(Fonts::Caption));
    m_footer->setAlignment(Qt::AlignCenter);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(titleSpacing);
    titles->addWidget(headline, 0, Qt::AlignHCenter);
    titles->addWidget(m_subtitle, 0, Qt::AlignHCenter);

    auto *form = new QVBoxLayout;
    form->setSpacing(formSpacing);
    for (QWidget *w : {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_password),
                       static_cast<QWidget *>(m_invitation), static_cast<QWidget *>(m_primary),
                       static_cast<QWidget *>(m_spinner), static_cast<QWidget *>(m_waitLine),
                       static_cast<QWidget *>(m_restore), static_cast<QWidget *>(m_mode)})
        form->addWidget(w, 0, Qt::AlignHCenter);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(outerPadding, outerPadding, outerPadding, outerPadding);
    column->setSpacing(mainSpacing);
    column->addStretch(1);
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    column->addLayout(titles);
    column->addLayout(form);
    column->addWidget(m_message, 0, Qt::AlignHCenter);
    column->addWidget(m_footer, 0, Qt::AlignHCenter);
    column->addStretch(1);

    for (QLineEdit *edit : {m_name, m_password, m_invitation}) {
        connect(edit, &QLineEdit::textChanged, this, &LoginView::refresh);
        // Return in any field is the form's default action, taken only while it is enabled.
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            if (m_primary->isEnabled())
                submit();
        });
    }
    connect(m_primary, &QPushButton::clicked, this, &LoginView::submit);
    connect(m_restore, &QPushButton::clicked, this, [this] { m_store->restore(); });
    connect(m_mode, &QPushButton::clicked, this, &LoginView::toggleMode);
    connect(store, &Store::busyChanged, this, &LoginView::refresh);
    connect(store, &Store::noticeChanged, this, &LoginView::refresh);
    connect(store, &Store::loginFinished, this, [this](bool ok) {
        if (!m_awaitingLogin)
            return;
        m_awaitingLogin = false;
        m_failed = !ok && !m_store->notice().isEmpty();
        applyColours();
        if (ok) {
            m_password->clear();
            m_invitation->clear();
        }
    });

    connect(&Theme::notifier(), &Theme::Notifier::changed, this, &LoginView::applyColours);
    applyColours();
    refresh();
}

bool LoginView::spinnerShown() const
{
    return !m_spinner->isHidden();
}

QLabel *LoginView::waitingLine() const
{
    return m_waitLine;
}

void LoginView::setWaiting(bool waiting)
{
    if (waiting == m_waiting)
        return;
    m_waiting = waiting;
    holdKeyboard(waiting);
    if (waiting)
        releaseKeyboardSoon();
    refresh();
}

void LoginView::holdKeyboard(bool hold)
{
    // Qt hands the keyboard of a window that becomes active with no focus to the first control
    // that takes Tab: while the start may still open the workspace, the fields take clicks only.
    for (QWidget *input : {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_password),
                           static_cast<QWidget *>(m_invitation), static_cast<QWidget *>(m_mode)})
        input->setFocusPolicy(hold ? Qt::ClickFocus : Qt::StrongFocus);
}

void LoginView::releaseKeyboardSoon()
{
    // Once the window is active and Qt has placed (or not placed) its focus, Tab reaches the
    // fields again: posted, so it runs after the activation has been handled.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_waiting && isActiveWindow())
                holdKeyboard(false);
        },
        Qt::QueuedConnection);
}

bool LoginView::event(QEvent *event)
{
    // A window's children learn of its activation through these (not ActivationChange), before
    // Qt places the window's focus.
    if (m_waiting && event->type() == QEvent::WindowActivate)
        releaseKeyboardSoon();
    else if (m_waiting && event->type() == QEvent::WindowDeactivate)
        holdKeyboard(true);
    return QWidget::event(event);
}

void LoginView::submit()
{
    m_awaitingLogin = true;
    m_failed = false;
    applyColours();
    // Sent exactly as typed: the store trims the invitation code itself when registering.
    m_store->login(m_name->text(), m_password->text(), m_register, m_invitation->text());
}

void LoginView::toggleMode()
{
    // The typed invitation code stays while hidden.
    m_register = !m_register;
    m_invitation->setVisible(m_register);
    refresh();
}

void LoginView::refresh()
{
    const bool busy = m_store->busy() || m_waiting;
    m_primary->setText(m_register ? QStringLiteral("注册并继续") : QStringLiteral("继续"));
    m_primary->setEnabled(!busy && !m_name->text().isEmpty() && !m_password->text().isEmpty() &&
                          (!m_register || !m_invitation->text().trimmed().isEmpty()));
    m_spinner->setVisible(busy);
    m_waitLine->setVisible(m_waiting);
    m_restore->setEnabled(!busy);
    m_mode->setText(m_register ? QStringLiteral("已有账号？登录") : QStringLiteral("创建账号"));
    // The notice may carry the service's text: bounded to a few lines, the whole as tooltip.
    if (m_failed && Labels::clamped(m_store->notice(), Labels::messageLines, Labels::messageCharacters) !=
                        m_message->text()) {
        m_failed = false; // another message replaced the failure
        applyColours();
    }
    Labels::setClamped(m_message, m_store->notice(), Labels::messageLines, Labels::messageCharacters);
    m_message->setMinimumHeight(m_message->text().isEmpty() ? 0 : m_message->heightForWidth(messageWidth));
    describeMessage();
}

void LoginView::describeMessage()
{
    // Only a new message moves: typing in another field must not read the last one out again.
    const QString message = m_message->text();
    if (message == m_described)
        return;
    m_described = message;
    QWidget *focus = QApplication::focusWidget();
    QWidget *target = focus && isAncestorOf(focus) ? focus : m_name;
    for (QWidget *control : {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_password),
                             static_cast<QWidget *>(m_invitation), static_cast<QWidget *>(m_primary),
                             static_cast<QWidget *>(m_restore), static_cast<QWidget *>(m_mode)}) {
        const QString description = Labels::accessible(control == target ? message : QString());
        if (control->accessibleDescription() != description)
            control->setAccessibleDescription(Labels::accessible(description));
    }
}

void LoginView::applyColours()
{
    QPalette page = palette();
    page.setColor(QPalette::Window, Theme::textBackground(QApplication::palette()));
    setPalette(page);
    Theme::setForeground(m_subtitle, Theme::Role::Secondary);
    Theme::setForeground(m_waitLine, Theme::Role::Secondary);
    Theme::setForeground(m_message, m_failed ? Theme::Role::Destructive : Theme::Role::Secondary);
    Theme::setForeground(m_mode, Theme::Role::Secondary);
    Theme::setForeground(m_footer, Theme::Role::Tertiary);
    m_symbol->setPixmap(Icons::pixmap(QStringLiteral("point.3.connected.trianglepath.dotted"),
                                      QSize(symbolSize, symbolSize), Theme::primary(QApplication::palette()),
                                      devicePixelRatioF()));
}
