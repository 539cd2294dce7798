/*
 * Switches a stacked layout between three pages: a status text, a PIN form for one computer, and
 * content built on demand. refresh() picks the page from m_guardDevice, m_error and the store's
 * unlock state and revision, so store signals and the end of a check just call it. runCheck()
 * alone writes m_guardDevice and m_error. Nothing is asked of the service until the first show
 * event has set m_checked.
 */
#include "access/views/ProtectedKnowledgeView.h"

#include "access/views/PinUnlockView.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
constexpr int spacing = 16;
constexpr int padding = 28;
// The symbol at the large-title size.
constexpr int symbolSize = 30;
// Serves both as the label's fixed width and as the width its height is computed for in refresh();
// the two must agree or the text is cut off.
constexpr int textWidth = 360;
} // namespace

ProtectedKnowledgeView::ProtectedKnowledgeView(Store *store, ContentBuilder content, QWidget *parent)
    : QWidget(parent), m_store(store), m_build(std::move(content)), m_pages(new QStackedLayout(this)),
      m_status(new QWidget(this)), m_symbol(new QLabel(m_status)), m_message(new QLabel(m_status))
{
    m_status->setObjectName(QStringLiteral("knowledgeGate.status"));
    m_message->setObjectName(QStringLiteral("knowledgeGate.message"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setFixedWidth(textWidth);
    m_message->setFont(Fonts::font(Fonts::Body));
    m_symbol->setObjectName(QStringLiteral("knowledgeGate.symbol"));
    m_symbol->setAlignment(Qt::AlignCenter);
    auto *column = new QVBoxLayout(m_status);
    column->setSpacing(spacing);
    column->setContentsMargins(padding, padding, padding, padding);
    column->addStretch(1);
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    column->addWidget(m_message, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_pages->addWidget(m_status);

    // refresh() does not wait for the new reply: content built for the old revision goes at once,
    // while the guard known so far stays in force until runCheck() applies an answer.
    connect(store, &Store::securityRevisionChanged, this, [this] {
        if (m_checked)
            check();
        refresh();
    });
    for (auto signal : {&Store::sessionChanged, &Store::devicesChanged, &Store::unlockStateChanged})
        connect(store, signal, this, &ProtectedKnowledgeView::refresh);

    applyColours();
    // No guard and no error are known yet, so this puts up the status page with its waiting text.
    refresh();
}

QString ProtectedKnowledgeView::message() const
{
    return m_message->text();
}

void ProtectedKnowledgeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again each time the gate reappears; only the first one starts a check.
    if (!m_checked) {
        m_checked = true;
        check();
    }
}

void ProtectedKnowledgeView::check()
{
    // Replacing the id first makes any check still waiting find a mismatch when it resumes.
    m_checkGeneration = QUuid::createUuid();
    runCheck(m_checkGeneration);
}

QCoro::Task<> ProtectedKnowledgeView::runCheck(QUuid generation)
{
    // The widget may be destroyed while the reply is awaited, so no member is touched after the
    // wait until self has been tested.
    const QPointer<ProtectedKnowledgeView> self(this);
    QString guard;
    QString failure;
    bool failed = false;
    try {
        const QJsonObject reply = co_await m_store->relay()->api(QStringLiteral("security"));
        guard = json::string(reply, QStringLiteral("knowledgeGuardDeviceId"));
    } catch (...) {
        // Kept in locals, because on this path too the widget may be gone or the check outdated.
        failed = true;
        failure = describe(std::current_exception());
    }
    if (!self || m_checkGeneration != generation)
        co_return;
    // A failed check closes the gate even if an earlier one had opened it: without a guard,
    // refresh() drops the content and shows the error.
    if (failed) {
        m_error = failure;
        m_guardDevice.clear();
    } else {
        m_guardDevice = guard;
        m_error = guard.isEmpty() ? QStringLiteral("请先在电脑本机客户端设置 4 位 PIN，保护技能与上下文。")
                                  : QString();
    }
    refresh();
}

void ProtectedKnowledgeView::refresh()
{
    const bool open = !m_guardDevice.isEmpty() && m_store->isUnlocked(m_guardDevice);

    // The PIN view belongs to one computer; content belongs to one security revision.
    // Dropped later, not at once: this may run inside a signal the dropped view itself caused.
    const auto drop = [this](QWidget *page) {
        m_pages->removeWidget(page);
        // removeWidget() leaves the page a child of this gate, so it has to be hidden until the
        // deferred deletion happens.
        page->hide();
        page->deleteLater();
    };
    // If the guard moves from computer A to B, the form for A is dropped here and one for B is
    // built below. A cleared guard drops the form as well.
    if (m_unlock && (open || m_unlock->deviceID() != m_guardDevice)) {
        drop(m_unlock);
        // The QPointer would clear itself only at the real deletion, too late for the test below
        // that builds a new page.
        m_unlock = nullptr;
    }
    if (m_content && (!open || m_contentRevision != m_store->securityRevision())) {
        drop(m_content);
        m_content = nullptr;
    }

    if (open) {
        if (!m_content) {
            // A missing builder, or one that returns null, gets an empty widget, so an open gate
            // still has a page to show.
            m_content = m_build ? m_build() : nullptr;
            if (!m_content)
                m_content = new QWidget;
            m_contentRevision = m_store->securityRevision();
            m_pages->addWidget(m_content);
        }
        m_pages->setCurrentWidget(m_content);
        return;
    }
    if (!m_guardDevice.isEmpty()) {
        if (!m_unlock) {
            m_unlock = new PinUnlockView(m_store, m_guardDevice);
            m_pages->addWidget(m_unlock);
        }
        m_pages->setCurrentWidget(m_unlock);
        return;
    }
    // A failure may carry the service's text: a few lines of it, the whole as tooltip.
    Labels::setClamped(m_message, m_error.isEmpty() ? QStringLiteral("正在确认资料保护…") : m_error,
                       Labels::messageLines, Labels::messageCharacters);
    // A label placed with an alignment is not asked for its height at its width: give it that.
    m_message->setMinimumHeight(m_message->heightForWidth(textWidth));
    m_pages->setCurrentWidget(m_status);
}

void ProtectedKnowledgeView::applyColours()
{
    // The pixmap is drawn in one fixed colour, so it must be made again whenever the palette
    // changes.
    m_symbol->setPixmap(Icons::pixmap(QStringLiteral("lock.shield"), QSize(symbolSize, symbolSize),
                                      Theme::secondary(palette()), devicePixelRatioF()));
}

void ProtectedKnowledgeView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A child widget learns of a palette switch only through PaletteChange.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyColours();
}
