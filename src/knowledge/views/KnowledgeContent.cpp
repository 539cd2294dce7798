/*
 * Builds the body of the library sheet from a header, a tab bar, one slot for the shown page and a
 * status footer, and ties them to the store and the sheet's view state. A click on a tab only
 * writes the index to the state; its tabChanged signal leads back to showTab, which swaps the
 * page. Loading goes through the store's perform, so it competes with any other operation for the
 * single busy slot. The spinner, the refresh button and the footer hold no state of their own and
 * are redrawn from the store on its signals.
 */
#include "knowledge/views/KnowledgeContent.h"

#include "knowledge/KnowledgeStore.h"
#include "knowledge/views/KnowledgeDeviceList.h"
#include "knowledge/views/KnowledgeImportPanel.h"
#include "knowledge/views/KnowledgeLibraryPanel.h"
#include "knowledge/views/KnowledgeSheetState.h"
#include "model/Json.h"
#include "ui/Fonts.h"
#include "ui/Labels.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

const QString defaultFooter = QStringLiteral("只有设备所有者可管理资料；二进制文件与脚本权限会保留。");

// Loads the library and, when that succeeded, picks the first computer for imports. Both
// targets may be gone when the reply comes.
QCoro::Task<> appear(QPointer<KnowledgeStore> library, QPointer<KnowledgeSheetState> state)
{
    // The store may be gone before this body first runs, so the pointer is checked ahead of its
    // first use too.
    if (!library)
        co_return;
    // A failed refresh throws out of this coroutine: the device choice below is skipped, and
    // perform turns the failure into the status text.
    co_await library->refresh();
    if (!library || !state)
        co_return;
    const QList<QJsonObject> &devices = library->devices();
    // With no computers the id becomes empty, which clears a choice left from an earlier load.
    state->setSourceDevice(devices.isEmpty() ? QString()
                                             : json::string(devices.first(), QStringLiteral("id")));
}

} // namespace

KnowledgeContent::KnowledgeContent(KnowledgeSheetState *state, QWidget *parent)
    : QWidget(parent), m_state(state), m_library(state->library()), m_spinner(new Spinner(16, this)),
      m_refresh(new QPushButton(QStringLiteral("刷新"), this)), m_tabs(new QTabBar(this)),
      m_status(new QLabel(this))
{
    setObjectName(QStringLiteral("knowledge.content"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(24, 24, 24, 24);
    // The header is filled before it joins the column, so the spacing has to be set here by hand.
    header->setSpacing(8); // its own: a nested layout would take the column's 0
    auto *titles = new QVBoxLayout;
    titles->setSpacing(5);
    auto *title = new QLabel(KnowledgeStore::libraryTitle, this);
    title->setFont(Fonts::font(Fonts::Title2, QFont::Bold));
    auto *subtitle = new QLabel(QStringLiteral("在你的电脑之间共享知识，按应用选择同步"), this);
    subtitle->setFont(Fonts::font(Fonts::Callout));
    Theme::setForeground(subtitle, Theme::Role::Secondary);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles);
    header->addStretch(1);
    m_spinner->setObjectName(QStringLiteral("knowledge.busy"));
    header->addWidget(m_spinner);
    m_refresh->setObjectName(QStringLiteral("knowledge.refresh"));
    // Inside a dialog a push button is auto-default, and Return pressed elsewhere in the sheet
    // could trigger it.
    m_refresh->setAutoDefault(false);
    header->addWidget(m_refresh);
    auto *done = new QPushButton(QStringLiteral("完成"), this);
    done->setObjectName(QStringLiteral("knowledge.done"));
    done->setAutoDefault(false);
    header->addWidget(done);
    column->addLayout(header);

    // The tab picker.
    m_tabs->setObjectName(QStringLiteral("knowledge.tabs"));
    m_tabs->setAccessibleName(QStringLiteral("页面"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    // The position of a label is its tab number: the index goes unchanged into setTab and comes
    // back through setCurrentIndex. The labels must therefore stay in the order of the
    // KnowledgeSheetState values.
    for (const char *label : {"资料库", "从电脑导入", "同步设备"})
        m_tabs->addTab(QString::fromUtf8(label));
    auto *tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(24, 0, 24, 16);
    tabRow->addWidget(m_tabs);
    tabRow->addStretch(1);
    column->addLayout(tabRow);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    Theme::setForeground(divider, Theme::Role::Quaternary);
    column->addWidget(divider);

    m_pageLayout = new QVBoxLayout;
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_pageLayout, 1);

    // Footer.
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    m_status->setObjectName(QStringLiteral("knowledge.status"));
    // Keeps service text that happens to look like markup from being rendered as rich text.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(Fonts::font(Fonts::Caption));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_status->setWordWrap(true);
    Theme::setForeground(m_status, Theme::Role::Secondary);
    footer->addWidget(m_status, 1);
    column->addLayout(footer);

    // Only reloads. Unlike appear, it leaves the computer chosen for imports as it is.
    connect(m_refresh, &QPushButton::clicked, this,
            [library = m_library] { library->perform([library] { return library->refresh(); }); });
    connect(done, &QPushButton::clicked, this, [this] {
        if (m_state)
            Q_EMIT m_state->closeRequested();
    });
    // Connected after the tabs were added: the first addTab makes that tab current and emits
    // currentChanged(0), which would overwrite the tab remembered in the state. An index of -1
    // means that no tab is current.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (m_state && index >= 0)
            m_state->setTab(index);
    });
    connect(state, &KnowledgeSheetState::tabChanged, this, &KnowledgeContent::showTab);
    connect(m_library, &KnowledgeStore::busyChanged, this, &KnowledgeContent::updateBusy);
    connect(m_library, &KnowledgeStore::statusChanged, this, &KnowledgeContent::updateStatus);
    // The signals report changes only, so the first page, busy state and footer text are set by
    // hand.
    showTab();
    updateBusy();
    updateStatus();
}

void KnowledgeContent::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. They neither move the focus nor load again.
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // The library opens with the keyboard on its first control below the header, the tabs,
    // unless something of the sheet has it already.
    if (QWidget *focus = window()->focusWidget(); !focus || !focus->isVisible())
        m_tabs->setFocus();
    // appear takes guarded pointers by value, so they live in the coroutine's own frame and turn
    // null when their objects die during the wait. If another operation is running, perform drops
    // this load and the import computer stays unchanged.
    const QPointer<KnowledgeStore> library(m_library);
    const QPointer<KnowledgeSheetState> state(m_state);
    m_library->perform([library, state] { return appear(library, state); });
}

void KnowledgeContent::showTab()
{
    if (!m_state)
        return;
    // Any value other than Library or Import shows the computers tab, so a page exists for every
    // state value.
    const int tab = m_state->tab();
    const int shown = tab == KnowledgeSheetState::Library || tab == KnowledgeSheetState::Import
                          ? tab
                          : KnowledgeSheetState::Devices;
    {
        // Without the blocker, moving the tab bar would emit currentChanged and write the index
        // back into the state that is just being shown.
        const QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(shown);
    }
    // Showing the current tab again keeps its page, and with it the input typed there.
    if (m_page && m_page->property("knowledgeTab").toInt() == shown)
        return;
    if (m_page) {
        // Later, not at once: the switch may come from a click inside the page itself.
        m_pageLayout->removeWidget(m_page);
        // Until the event loop deletes it, the old page is still a child of this widget and would
        // be drawn under or over the new one.
        m_page->hide();
        m_page->deleteLater();
    }
    QWidget *page = nullptr;
    if (shown == KnowledgeSheetState::Library)
        page = new KnowledgeLibraryPanel(m_library, this);
    else if (shown == KnowledgeSheetState::Import)
        page = new KnowledgeImportPanel(m_state, this);
    else
        page = new KnowledgeDeviceList(m_library, this);
    // Read back by the check above to tell which tab the page belongs to.
    page->setProperty("knowledgeTab", shown);
    m_page = page;
    m_pageLayout->addWidget(page);
}

void KnowledgeContent::updateBusy()
{
    m_spinner->setVisible(m_library->busy());
    // perform silently drops work while busy, so the button is disabled instead of swallowing the
    // click.
    m_refresh->setEnabled(!m_library->busy());
}

void KnowledgeContent::updateStatus()
{
    const QString status = m_library->status();
    // May carry the service's text: a few lines of it, the whole as tooltip.
    Labels::setClamped(m_status, status.isEmpty() ? defaultFooter : status, Labels::messageLines,
                       Labels::messageCharacters);
}
