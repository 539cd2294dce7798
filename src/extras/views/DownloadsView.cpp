/*
 * Fetches the client list through the relay, turns it into rows, and saves a chosen installer to
 * disk. Control runs from load to showRows; a row's signal then leads to download, through the
 * destination chooser, to startDownload. The busy flag ties these together: it disables the
 * refresh and row buttons while a job runs, and rows built meanwhile start disabled too. Replies,
 * chosen paths and job results arrive later, so each step that follows a wait depends on a guarded
 * pointer or on a connection bound to the sheet.
 */
#include "extras/views/DownloadsView.h"

#include "extras/FileReveal.h"

#include "extras/InstallerDownload.h"
#include "extras/views/DownloadQRView.h"
#include "extras/views/DownloadRow.h"
#include "model/RelayError.h"
#include "relay/PublicFiles.h"
#include "relay/Relay.h"
#include "ui/ClampedLabel.h"
#include "ui/Fonts.h"
#include "ui/SheetHeader.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {
constexpr int margin = 26;
constexpr int sectionSpacing = 20;
constexpr int rowSpacing = 12;
// The status may carry a platform's error text or a long file name: two lines at most.
constexpr int statusLines = 2;
constexpr int buttonPadding = 16; // on each side of a wider button's text

const QString msgLoading = QStringLiteral("正在读取下载列表…");
const QString msgListed = QStringLiteral("列表来自正式下载站。下载后自行安装，当前应用不会被替换。");
const QString msgEmpty = QStringLiteral("未找到安装包，请稍后刷新");
const QString msgDownloading = QStringLiteral("正在下载安装包…");

// Opens the dialog without blocking and returns at once; the answer comes through the callback.
// Cancelling emits no fileSelected, so the callback is then not called. Using the parent as the
// connection's context drops the callback when the parent is destroyed.
void askWithSaveDialog(QWidget *parent, const QString &suggestedName, std::function<void(QString)> chosen)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The platform may know no download folder and return an empty path; the home folder then
    // serves as the starting point.
    if (folder.isEmpty())
        folder = QDir::homePath();
    auto *dialog = new QFileDialog(parent, QStringLiteral("保存安装包"), folder);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggestedName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QFileDialog::fileSelected, parent,
                     [chosen = std::move(chosen)](const QString &file) {
                         if (!file.isEmpty())
                             chosen(file);
                     });
    dialog->open();
}
} // namespace

// m_list starts without a parent and passes to the scroll area in setWidget, which then owns it.
// Its layout is created from m_list in the initialiser list, so m_list has to stay declared before
// m_listLayout.
DownloadsView::DownloadsView(Relay *relay, QWidget *parent)
    : QDialog(parent), m_relay(relay), m_chooser(askWithSaveDialog), m_list(new QWidget),
      m_listLayout(new QVBoxLayout(m_list)), m_spinner(new Spinner(16, this)),
      m_status(new ClampedLabel({}, statusLines, this)),
      m_refresh(new QPushButton(QStringLiteral("刷新"), this)), m_location(new QLabel(this)),
      m_reveal(new QPushButton(QStringLiteral("在文件夹中显示"), this))
{
    setWindowTitle(title);
    setFixedWidth(sheetWidth);

    auto *note = new QLabel(
        QStringLiteral("Mac / Windows 安装包用于电脑后台连接；原生聊天客户端与后台连接程序可以共存。"), this);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setFont(Fonts::font(Fonts::Callout));
    Theme::setForeground(note, Theme::Role::Secondary);

    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(rowSpacing);
    // This stretch stays the last item of the list and pushes the rows to the top; showRows counts
    // on it when it inserts.
    m_listLayout->addStretch(1);
    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setWidget(m_list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(listHeight);
    scroll->setAccessibleName(QStringLiteral("客户端列表"));
    m_list->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);

    m_status->setObjectName(QStringLiteral("downloads.status"));
    m_status->setFont(Fonts::font(Fonts::Caption));
    Theme::setForeground(m_status, Theme::Role::Secondary);
    m_status->setText(msgLoading);
    m_spinner->hide();
    m_refresh->setAutoDefault(false);
    connect(m_refresh, &QPushButton::clicked, this, &DownloadsView::reload);

    m_location->setObjectName(QStringLiteral("location"));
    m_location->setTextFormat(Qt::PlainText);
    m_location->setWordWrap(true);
    m_location->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_location->setFont(Fonts::font(Fonts::Caption));
    Theme::setForeground(m_location, Theme::Role::Secondary);
    m_location->hide();
    m_reveal->setAutoDefault(false);
    // The text keeps clear of the button's edges whatever the style's own margin.
    m_reveal->setMinimumWidth(m_reveal->fontMetrics().horizontalAdvance(m_reveal->text()) +
                              2 * buttonPadding);
    m_reveal->hide();
    connect(m_reveal, &QPushButton::clicked, this, [this] {
        if (!m_saved.isEmpty())
            FileReveal::reveal(m_saved);
    });
    auto *saved = new QHBoxLayout;
    saved->setSpacing(8);
    saved->addWidget(m_location, 1);
    saved->addWidget(m_reveal);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(8);
    footer->addWidget(m_spinner);
    footer->addWidget(m_status, 1);
    footer->addWidget(m_refresh);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(sectionSpacing);
    auto *header = new SheetHeader(title, this);
    column->addWidget(header);
    column->addWidget(note);
    column->addWidget(scroll);
    column->addLayout(footer);
    column->addLayout(saved);
    // Tab follows the sheet from top to bottom: "完成", the list and its rows, "刷新", "在文件夹中
    // 显示".
    QWidget::setTabOrder(header->doneButton(), scroll);
    // These links form the chain without rows. showRows later inserts each row's controls directly
    // after the scroll area, which keeps the refresh button behind the last of them.
    QWidget::setTabOrder(scroll, m_refresh);
    QWidget::setTabOrder(m_refresh, m_reveal);
    // The keyboard waits on "刷新" until the list arrives, then starts on its first row.
    m_refresh->setFocus();
    m_focusFirstRow = true;

    // Loading comes last because the coroutine runs at once up to its first suspension. With no
    // relay it fails before this call returns, so the status label must already exist, and the
    // focus flag must be set before rows can appear.
    load();
}

QString DownloadsView::status() const
{
    return m_status->text();
}

void DownloadsView::reload()
{
    load();
}

void DownloadsView::setStatus(const QString &text)
{
    m_status->setText(text);
}

// The flag and the widgets change together here. The row loop reaches only rows that exist now;
// showRows applies the flag to rows made later.
void DownloadsView::setBusy(bool busy)
{
    m_busy = busy;
    m_spinner->setVisible(busy);
    m_refresh->setEnabled(!busy);
    for (DownloadRow *row : std::as_const(m_rowWidgets))
        row->actionButton()->setEnabled(!busy);
}

// Whatever is thrown inside the try block ends as status text. The items and rows are replaced
// only after the reply has arrived and been parsed, which is why a failure leaves the previous
// list usable.
QCoro::Task<> DownloadsView::load()
{
    // The sheet may be closed and deleted while the request is pending. After the co_await no
    // member may be touched until this pointer has been checked, in the catch block as well.
    const QPointer<DownloadsView> self(this);
    const QPointer<Relay> relay = m_relay;
    try {
        if (!relay)
            throw RelayError(PublicFiles::msgPublicFailed);
        const QByteArray bytes = co_await relay->publicData(QStringLiteral("/clients.json"));
        if (!self)
            co_return;
        m_items = ClientDownload::parseJSON(bytes);
        showRows(m_items);
        setStatus(m_items.isEmpty() ? msgEmpty : msgListed);
    } catch (...) {
        if (self)
            setStatus(describe(std::current_exception()));
    }
}

// Rebuilds the rows from scratch: the old ones are deleted at once, which also takes them out of
// the layout, so any pointer obtained earlier from rows() becomes invalid.
void DownloadsView::showRows(const QList<ClientDownload> &items)
{
    qDeleteAll(m_rowWidgets);
    m_rowWidgets.clear();
    const QUrl origin = m_relay ? m_relay->origin() : QUrl();
    for (const ClientDownload &item : items) {
        auto *row = new DownloadRow(item, origin, m_list);
        // A list reply can arrive while an installer is being downloaded, so a new row takes the
        // current state instead of starting enabled.
        row->actionButton()->setEnabled(!m_busy);
        connect(row, &DownloadRow::actionRequested, this, &DownloadsView::download);
        // Inserts just before the trailing stretch: with only the stretch present the count is 1
        // and the first row goes to index 0, the second to index 1, and so on, which preserves the
        // list's order.
        m_listLayout->insertWidget(m_listLayout->count() - 1, row);
        m_rowWidgets.append(row);
    }
    // The rows' controls in reading order, between the list and "刷新".
    QWidget *previous = m_scroll;
    // Each control is linked behind the one before it. Two rows give scroll area, first code,
    // first button, second code, second button, and then the refresh button.
    for (DownloadRow *row : std::as_const(m_rowWidgets)) {
        QWidget::setTabOrder(previous, row->code());
        QWidget::setTabOrder(row->code(), row->actionButton());
        previous = row->actionButton();
    }
    // The first list the sheet shows takes the keyboard, unless the user moved it meanwhile.
    if (m_focusFirstRow && !m_rowWidgets.isEmpty()) {
        m_focusFirstRow = false;
        if (focusWidget() == m_refresh)
            m_rowWidgets.first()->code()->setFocus();
    }
}

void DownloadsView::download(const ClientDownload &item)
{
    if (m_busy)
        return;
    if (item.isInvitation()) {
        const QUrl link(item.path, QUrl::StrictMode);
        // The link comes from the downloaded list, so it goes to the system only if it parses
        // strictly and uses https; otherwise the click has no effect.
        if (link.isValid() && link.scheme() == QLatin1String("https"))
            QDesktopServices::openUrl(link);
        return;
    }
    const QPointer<DownloadsView> self(this);
    // The item is captured by value because the row that owns the original may be replaced before
    // the user answers.
    m_chooser(this, item.fileName(), [self, item](const QString &destination) {
        // The state is checked again because time has passed since the question: the sheet may be
        // gone, or another download may have begun.
        if (self && !destination.isEmpty() && !self->m_busy)
            self->startDownload(item, destination);
    });
}

void DownloadsView::startDownload(const ClientDownload &item, const QString &destination)
{
    if (!m_relay)
        return;
    // Everything left from the previous download is cleared before the job starts, so a failure
    // cannot leave an old location beside the new status.
    setBusy(true);
    setStatus(msgDownloading);
    m_saved.clear();
    m_location->hide();
    m_reveal->hide();
    // The job gets no parent, so it is not deleted with the sheet. The connection below has the
    // sheet as its context and ends with it, which makes the captured this valid whenever the
    // handler runs.
    auto *job = new InstallerDownload(m_relay, item.path, destination);
    connect(job, &InstallerDownload::finished, this,
            [this, destination](const QString &status, bool succeeded) {
                setStatus(status);
                setBusy(false);
                if (!succeeded)
                    return;
                // The finished download says where it went and opens that folder on request.
                m_saved = destination;
                // Only the folder is shown, in the platform's separators: a file saved as
                // /home/me/Downloads/app.zip displays /home/me/Downloads. m_saved keeps the full
                // path for the reveal button.
                m_location->setText(QStringLiteral("保存在：") +
                                    QDir::toNativeSeparators(QFileInfo(destination).absolutePath()));
                m_location->show();
                m_reveal->show();
            });
    job->start();
}
