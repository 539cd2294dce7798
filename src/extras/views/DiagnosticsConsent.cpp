#include "extras/views/DiagnosticsConsent.h"

#include "relay/Diagnostics.h"
#include "ui/FocusRing.h"
#include "ui/Fonts.h"
#include "ui/LinkButton.h"
#include "ui/ProminentButton.h"
#include "ui/SheetHeader.h"
#include "ui/Theme.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
constexpr int consentSpacing = 18;
constexpr int consentInset = 28;
constexpr int consentMaximumWidth = 460;
constexpr QSize settingsSize(440, 280);
constexpr int settingsMargin = 20;

// Wrapping labels get the column's exact width and the height it needs: otherwise QLabel's size
// hint is for a guessed width, and the lines beyond the guess are cut off.
QLabel *wrappedText(const QString &text, Fonts::Role font, int width, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFixedWidth(width);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Fonts::font(font));
    Theme::setForeground(label, Theme::Role::Secondary);
    label->setMinimumHeight(label->heightForWidth(width));
    return label;
}

// The "隐私说明" link: one stop for Tab, opening the privacy page in the browser.
LinkButton *privacyLink(QWidget *parent)
{
    auto *link = new LinkButton(QStringLiteral("隐私说明"), parent);
    link->setObjectName(QStringLiteral("diagnostics.privacy"));
    QObject::connect(link, &LinkButton::clicked, link,
                     [] { QDesktopServices::openUrl(DiagnosticsLinks::privacyPage()); });
    return link;
}
} // namespace

QUrl DiagnosticsLinks::privacyPage()
{
    QUrl url(QStringLiteral(ORVANE_ORIGIN));
    url.setPath(QStringLiteral("/privacy.html"));
    return url;
}

// ---- Consent form ------------------------------------------------------------------------------

DiagnosticsConsentView::DiagnosticsConsentView(Diagnostics *diagnostics, QWidget *parent)
    : QWidget(parent), m_diagnostics(diagnostics),
      m_switch(new QCheckBox(QStringLiteral("分享匿名技术诊断"), this)),
      m_confirm(new ProminentButton(QStringLiteral("保存选择并继续"), this))
{
    // At most 460 wide; the window is never narrower, so the form keeps that width.
    setFixedWidth(consentMaximumWidth);
    auto *title = new QLabel(QStringLiteral("帮助改善连接体验"), this);
    title->setFont(Fonts::font(Fonts::Title2, QFont::Bold));

    m_confirm->setObjectName(QStringLiteral("diagnostics.confirm"));
    m_confirm->setDefault(true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(consentInset, consentInset, consentInset, consentInset);
    column->setSpacing(consentSpacing);
    column->addWidget(title);
    column->addWidget(wrappedText(
        QStringLiteral(
            "允许发送匿名技术诊断，用于排查连接失败和性能问题。仅包含应用版本、平台、预设操作和结果、错误码"
            "及耗时，最长保留 7 天。不会发送聊天、文件、账号、PIN、令牌、完整网址或原始日志。"),
        Fonts::Callout, consentMaximumWidth - 2 * consentInset, this));
    column->addWidget(m_switch);
    column->addWidget(wrappedText(
        QStringLiteral("取消勾选仍可使用全部功能。点击下方按钮保存选择前不会收集；之后可随时在设置中修改。"),
        Fonts::Caption, consentMaximumWidth - 2 * consentInset, this));
    LinkButton *privacy = privacyLink(this);
    column->addWidget(privacy, 0, Qt::AlignLeft);
    column->addWidget(m_confirm, 0, Qt::AlignLeft);
    // Tab follows the form from top to bottom, whatever order the controls were made in.
    QWidget::setTabOrder(m_switch, privacy);
    QWidget::setTabOrder(privacy, m_confirm);

    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) { m_diagnostics->setSelection(on); });
    connect(m_confirm, &QPushButton::clicked, this,
            [this] { m_diagnostics->setEnabled(m_diagnostics->selection()); });
    connect(m_diagnostics, &Diagnostics::changed, this, &DiagnosticsConsentView::refresh);
    refresh();
}

void DiagnosticsConsentView::refresh()
{
    const QSignalBlocker blocker(m_switch);
    m_switch->setChecked(m_diagnostics->selection());
}

// ---- Gate ----------------------------------------------------------------------------------------

DiagnosticsConsentGate::DiagnosticsConsentGate(Diagnostics *diagnostics, QWidget *content, QWidget *parent)
    : QWidget(parent), m_diagnostics(diagnostics), m_content(content), m_stack(new QStackedLayout(this))
{
    m_stack->addWidget(content);
    // A choice once saved stands: the form is built only while there is none yet.
    if (!diagnostics->consented()) {
        // The consent form fills the window, centred, on the window background.
        m_consentPage = new QWidget(this);
        m_consent = new DiagnosticsConsentView(diagnostics, m_consentPage);
        auto *centre = new QVBoxLayout(m_consentPage);
        centre->addStretch(1);
        centre->addWidget(m_consent, 0, Qt::AlignHCenter);
        centre->addStretch(1);
        m_stack->addWidget(m_consentPage);
    }
    connect(diagnostics, &Diagnostics::changed, this, &DiagnosticsConsentGate::refresh);
    refresh();
}

bool DiagnosticsConsentGate::showsContent() const
{
    return m_stack->currentWidget() == m_content;
}

bool DiagnosticsConsentGate::choiceSaved() const
{
    return m_diagnostics->consented() || !m_consent;
}

void DiagnosticsConsentGate::refresh()
{
    const bool consented = choiceSaved();
    // Filled while the form still shows: swapped for an empty content, the form's focus would
    // pass to the content itself first, an unnamed pane a screen reader announces.
    if (consented && !showsContent())
        Q_EMIT opening();
    m_stack->setCurrentWidget(consented ? m_content : m_consentPage);
    // The form's one action has the keyboard, ringed as the keyboard's: Return or Space saves
    // the choice.
    if (!consented) {
        m_consent->confirmButton()->setFocus();
        FocusRing::ringOnArrival(m_consent->confirmButton());
    }
}

// ---- Settings sheet ------------------------------------------------------------------------------

DiagnosticSettingsView::DiagnosticSettingsView(Diagnostics *diagnostics, QWidget *parent)
    : QDialog(parent), m_diagnostics(diagnostics),
      m_switch(new QCheckBox(QStringLiteral("分享匿名技术诊断"), this))
{
    setWindowTitle(QStringLiteral("隐私与诊断"));
    resize(settingsSize);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(settingsMargin, settingsMargin, settingsMargin, settingsMargin);
    column->setSpacing(12);
    auto *header = new SheetHeader(QStringLiteral("隐私与诊断"), this);
    column->addWidget(header);
    column->addWidget(m_switch);
    column->addWidget(
        wrappedText(QStringLiteral("仅用于连接和性能排障，最长保留 7 天。不包含聊天、文件、账号、PIN、"
                                   "令牌或原始日志。关闭后停止收集和发送，不影响使用。"),
                    Fonts::Caption, consentMaximumWidth - 2 * consentInset, this));
    LinkButton *privacy = privacyLink(this);
    column->addWidget(privacy, 0, Qt::AlignLeft);
    column->addStretch(1);
    // Tab follows the sheet from top to bottom; it opens on the switch.
    QWidget::setTabOrder(header->doneButton(), m_switch);
    QWidget::setTabOrder(m_switch, privacy);
    m_switch->setFocus();

    // Each change is a new stored choice; there is no separate save.
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) { m_diagnostics->setEnabled(on); });
    connect(m_diagnostics, &Diagnostics::changed, this, &DiagnosticSettingsView::refresh);
    refresh();
}

DiagnosticSettingsView *DiagnosticSettingsView::openSheet(Diagnostics *diagnostics, QWidget *parent)
{
    auto *sheet = new DiagnosticSettingsView(diagnostics, parent ? parent->window() : nullptr);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

void DiagnosticSettingsView::refresh()
{
    const QSignalBlocker blocker(m_switch);
    m_switch->setChecked(m_diagnostics->enabled());
}
