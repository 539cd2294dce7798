/*
 * Drives a dialog that searches one computer's conversation history and opens, restores or
 * archives the results. The first show captures the store's device and calls reload(), which asks
 * the store for results; on historyChanged the rows and the footer are rebuilt from the store's
 * history. Other store signals re-evaluate which buttons are enabled, or the notice. Row clicks
 * start coroutines that await the store and check that the dialog still exists before touching it.
 * closed() ends the store's search once, whether the dialog finishes or is destroyed.
 */
#include "workspace/HistoryView.h"

#include "store/Store.h"
#include "store/StoreKeys.h"
#include "ui/ClampedLabel.h"
#include "ui/Fonts.h"
#include "ui/Labels.h"
#include "ui/SheetHeader.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int panelWidth = 690;
constexpr int panelHeight = 500;
constexpr int padding = 24;
constexpr int spacing = 16;
constexpr int rowPadding = 5;

QPushButton *plainButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // Return belongs to the search field; no button takes it as the dialog's default.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

HistoryView::HistoryView(Store *store, QWidget *parent)
    : QDialog(parent), m_store(store), m_header(new SheetHeader(title, this)), m_query(new QLineEdit(this)),
      m_archived(new QCheckBox(QStringLiteral("已归档"), this)),
      m_search(plainButton(QStringLiteral("搜索"), this)), m_scroll(new QScrollArea(this)),
      m_list(new QWidget), m_listLayout(new QVBoxLayout(m_list)), m_spinner(new Spinner(12, this)),
      m_count(Labels::plain(QString(), this)), m_more(plainButton(QStringLiteral("加载更多"), this)),
      m_notice(Labels::plain(QString(), this))
{
    setWindowTitle(title);
    setFixedSize(panelWidth, panelHeight);

    m_query->setPlaceholderText(QStringLiteral("搜索这台电脑的历史"));
    m_query->setAccessibleName(QStringLiteral("搜索这台电脑的历史"));
    m_query->setClearButtonEnabled(true);
    connect(m_query, &QLineEdit::returnPressed, this, &HistoryView::reload);
    connect(m_archived, &QCheckBox::toggled, this, &HistoryView::reload);
    connect(m_search, &QPushButton::clicked, this, &HistoryView::reload);
    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(m_query, 1);
    searchRow->addWidget(m_archived);
    searchRow->addWidget(m_search);

    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    // The stretch stays the last item and keeps a short list at the top; rows are inserted before
    // it.
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_list);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAccessibleName(QStringLiteral("历史会话列表"));

    m_count->setFont(Fonts::font(Fonts::Caption));
    Theme::setForeground(m_count, Theme::Role::Secondary);
    m_spinner->hide();
    connect(m_more, &QPushButton::clicked, this, &HistoryView::loadMore);
    auto *footer = new QHBoxLayout;
    footer->addWidget(m_spinner);
    footer->addWidget(m_count);
    footer->addStretch(1);
    footer->addWidget(m_more);

    m_notice->setFont(Fonts::font(Fonts::Caption));
    m_notice->setWordWrap(true);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(m_notice, Theme::Role::Secondary);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    layout->addWidget(m_header);
    layout->addLayout(searchRow);
    layout->addWidget(m_scroll, 1);
    layout->addLayout(footer);
    layout->addWidget(m_notice);

    connect(m_store, &Store::historyChanged, this, [this] {
        rebuildRows();
        updateFooter();
    });
    for (auto signal : {&Store::jobsChanged, &Store::busyChanged, &Store::selectionChanged,
                        &Store::devicesChanged, &Store::sessionChanged, &Store::unlockStateChanged})
        connect(m_store, signal, this, &HistoryView::updateEnabling);
    connect(m_store, &Store::noticeChanged, this, &HistoryView::updateNotice);
    connect(this, &QDialog::finished, this, &HistoryView::closed);

    rebuildRows();
    updateFooter();
    updateNotice();
    // The sheet opens on its search field, where typing goes.
    m_query->setFocus();
}

HistoryView::~HistoryView()
{
    // Covers a dialog destroyed without finishing; after a finish, m_closed makes this do nothing.
    closed();
}

void HistoryView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog can be shown again after being hidden; only the first show captures the device and
    // searches.
    if (m_started)
        return;
    m_started = true;
    // The computer the panel is for; the store's selection may move on behind it.
    m_capturedDevice = m_store->deviceID().value_or(QString());
    // Rebuilding the rows also settles their buttons: those made in the constructor were judged
    // against an empty m_capturedDevice.
    reload();
}

void HistoryView::closed()
{
    if (m_closed || !m_started)
        return;
    m_closed = true;
    if (m_store)
        m_store->endHistorySearch();
}

void HistoryView::reload()
{
    // The query goes as typed: the computer decides what matches.
    m_store->loadHistory(m_query->text(), m_archived->isChecked(), false);
    // Redrawn at once so that the row buttons match the archived box, without waiting for
    // historyChanged.
    rebuildRows();
}

void HistoryView::loadMore()
{
    // The final true asks for further results, with the query and the archived box as they stand
    // now; the rows follow with historyChanged.
    m_store->loadHistory(m_query->text(), m_archived->isChecked(), true);
}

void HistoryView::rebuildRows()
{
    // Deleting a row's widget takes its labels, buttons and layout with it and removes it from
    // m_listLayout, so the pointers kept in m_rows must be dropped right after.
    for (const Row &row : std::as_const(m_rows))
        delete row.widget;
    m_rows.clear();
    m_rowsArchived = m_archived->isChecked();
    const QList<Conversation> &history = m_store->history();
    for (const Conversation &conversation : history) {
        Row row;
        row.conversation = conversation;
        row.widget = new QWidget(m_list);
        row.widget->setAccessibleName(Labels::accessible(conversation.title));
        auto *line = new QHBoxLayout(row.widget);
        line->setContentsMargins(0, rowPadding, 0, rowPadding);
        auto *text = new QVBoxLayout;
        text->setSpacing(5);
        // Long titles end in "…" with the whole title as tooltip.
        row.title = new ClampedLabel(conversation.title, 1, row.widget);
        text->addWidget(row.title);
        if (!conversation.project.isEmpty()) {
            row.project = Labels::plain(QString(), row.widget);
            Labels::setClamped(row.project, conversation.project, 1, Labels::nameCharacters);
            row.project->setFont(Fonts::font(Fonts::Caption));
            Theme::setForeground(row.project, Theme::Role::Secondary);
            text->addWidget(row.project);
        }
        line->addLayout(text, 1);
        row.open = plainButton(m_rowsArchived ? QStringLiteral("恢复") : QStringLiteral("打开"), row.widget);
        row.open->setFlat(true);
        line->addWidget(row.open);
        // A click acts on the state the row was built under. The lambda holds its own copies
        // because m_rowsArchived and the store's history may have changed by then.
        const bool archivedRows = m_rowsArchived;
        connect(row.open, &QPushButton::clicked, this,
                [this, conversation, archivedRows] { openRow(conversation, archivedRows); });
        // Archived rows get no archive button; their null row.archive is what updateEnabling()
        // tests for.
        if (!m_rowsArchived) {
            const bool claude = conversation.agent() == Agent::Claude;
            row.archive = plainButton(claude ? QStringLiteral("移出") : QStringLiteral("归档"), row.widget);
            row.archive->setFlat(true);
            line->addWidget(row.archive);
            connect(row.archive, &QPushButton::clicked, this,
                    [this, conversation] { archiveRow(conversation, m_capturedDevice); });
        }
        // The index just before the stretch: with the stretch alone count() is 1, so the first row
        // goes to 0 and the second to 1, which keeps the order of the history.
        m_listLayout->insertWidget(m_listLayout->count() - 1, row.widget);
        m_rows.append(row);
    }
    updateEnabling();
}

void HistoryView::updateEnabling()
{
    // The rows belong to the store's current computer; the actions act on the captured one.
    const bool sameDevice = m_store->deviceID().value_or(QString()) == m_capturedDevice;
    // With no device selected, the store's side of the comparison is an empty string. A selection
    // other than the captured device disables the buttons of every row, while a job under one
    // row's key blocks opening that row only.
    const bool canOpen = sameDevice && m_store->writable() && !m_store->busy();
    for (const Row &row : std::as_const(m_rows)) {
        const QString key = StoreKeys::conversationKey(m_capturedDevice, row.conversation.id);
        row.open->setEnabled(canOpen && !m_store->jobs().contains(key));
        // An active conversation cannot be archived; unlike opening, this does not consult busy()
        // here.
        if (row.archive)
            row.archive->setEnabled(
                sameDevice &&
                m_store->managementAllowed(row.conversation, m_capturedDevice, QStringLiteral("archive")) &&
                row.conversation.status != ThreadStatus::Active);
    }
}

// Runs at construction and on historyChanged, so the spinner follows the loading state only as
// that signal arrives.
void HistoryView::updateFooter()
{
    const bool loading = m_store->historyLoading();
    m_spinner->setVisible(loading);
    // Return in the search field and the archived box still start a search while this button is
    // disabled.
    m_search->setEnabled(!loading);
    m_count->setText(QStringLiteral("%1 个结果").arg(m_store->history().size()));
    m_more->setVisible(m_store->historyMore());
    m_more->setEnabled(!loading);
}

void HistoryView::updateNotice()
{
    // A conversation's notice (a message accepted, a stop requested) is not the panel's status.
    const QString notice = belongsToConversation(m_store->noticeKind()) ? QString() : m_store->notice();
    Labels::setClamped(m_notice, notice, Labels::messageLines, Labels::messageCharacters);
    m_notice->setVisible(!notice.isEmpty());
}

// The parameters are taken by value so that they live in the coroutine's frame: rebuildRows() may
// delete the clicked button, and its lambda with it, during the wait. When opening fails the
// dialog stays.
QCoro::Task<> HistoryView::openRow(Conversation row, bool archived)
{
    const QPointer<HistoryView> self(this);
    const bool opened = co_await m_store->openHistory(row, archived);
    if (self && opened)
        accept();
}

QCoro::Task<> HistoryView::archiveRow(Conversation row, QString device)
{
    // The dialog may be gone when the await resumes; `self` is then null and no member may be
    // touched.
    const QPointer<HistoryView> self(this);
    try {
        co_await m_store->manage(QStringLiteral("archive"), row, device);
    } catch (...) {
        // The store has shown why; the row stays as it is.
        co_return;
    }
    if (self)
        reload();
}

// Like the other accessors by row below, this needs an index from 0 to one less than the number of
// rows, as at() does no clamping.
QString HistoryView::rowTitle(int row) const
{
    return m_rows.at(row).title->text();
}

QString HistoryView::rowProject(int row) const
{
    return m_rows.at(row).project ? m_rows.at(row).project->text() : QString();
}

QPushButton *HistoryView::openButton(int row) const
{
    return m_rows.at(row).open;
}

QPushButton *HistoryView::archiveButton(int row) const
{
    return m_rows.at(row).archive;
}

QString HistoryView::countText() const
{
    return m_count->text();
}

QString HistoryView::noticeText() const
{
    // isHidden() reports the label's own state, whereas isVisible() would also be false while the
    // dialog itself is not shown.
    return m_notice->isHidden() ? QString() : m_notice->text();
}

bool HistoryView::spinnerShown() const
{
    return !m_spinner->isHidden();
}
