/*
 * Lets the user walk through the folders of the target computer over the relay and make one of
 * them the store's project. Searching, the hidden-folder switch, rows, shortcuts, going up and
 * creating a folder all end in load(), whose coroutine sends one command, keeps the reply in
 * members and redraws. showListing() rebuilds the buttons and rows, then showState() derives the
 * labels and enabled states from those members. Requests may overlap: each one puts a fresh token
 * in m_generation, and a reply whose token is no longer current is dropped.
 */
#include "conversation/composer/views/RemoteDirectoryPicker.h"

#include "model/Agent.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/ProminentButton.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr QSize sheetSize(640, 560);
constexpr int margin = 22;
constexpr int spacing = 12;
constexpr int listMinimumHeight = 260;
constexpr int pathLines = 3;
constexpr int chevronSize = 10;
// Rows carry their full path under this role because the visible text cannot serve as one:
// oneLine() may have altered the name.
constexpr int pathRole = Qt::UserRole + 1;

// A name on one line: a folder name may hold line breaks, shown as visible marks.
QString oneLine(QString text)
{
    // The two characters are replaced one by one, so a name holding "\r\n" shows two marks in a
    // row.
    text.replace(QLatin1Char('\n'), QChar(0x23CE));
    text.replace(QLatin1Char('\r'), QChar(0x23CE));
    return text;
}

// Folder rows end with a chevron, as rows that open something.
class FolderDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem narrowed = option;
        // The base class paints in a rectangle 22 pixels narrower, so a long name ends before the
        // chevron. In a row 600 wide starting at x = 0, the name gets the first 578 pixels and the
        // chevron starts at 599 - 10 - 6 = 583.
        narrowed.rect.adjust(0, 0, -(chevronSize + 12), 0);
        QStyledItemDelegate::paint(painter, narrowed, index);
        const QColor colour = Theme::tertiary(option.palette);
        const QPixmap chevron =
            Icons::pixmap(QStringLiteral("chevron.right"), QSize(chevronSize, chevronSize), colour,
                          painter->device()->devicePixelRatioF());
        painter->drawPixmap(option.rect.right() - chevronSize - 6, option.rect.center().y() - chevronSize / 2,
                            chevron);
    }
};

QPushButton *plainPush(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // Return belongs to the search and new-name fields, never to a default button.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

RemoteDirectoryPicker::RemoteDirectoryPicker(Store *store, QString deviceID, QWidget *parent)
    : QDialog(parent), m_store(store), m_deviceID(std::move(deviceID))
{
    setWindowTitle(QStringLiteral("选择目标电脑的文件夹"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);

    auto *title = new QLabel(QStringLiteral("选择目标电脑的文件夹"), this);
    title->setFont(Fonts::font(Fonts::Title2, QFont::Bold));
    layout->addWidget(title);
    m_deviceName = new QLabel(this);
    m_deviceName->setTextFormat(Qt::PlainText);
    Theme::setForeground(m_deviceName, Theme::Role::Secondary);
    QString name;
    // A device ID that the store does not list leaves the name empty; the dialog opens all the
    // same.
    for (const Device &device : store->devices())
        if (device.id == m_deviceID)
            name = device.name;
    Labels::setClamped(m_deviceName, name, 1, Labels::nameCharacters);
    layout->addWidget(m_deviceName);

    m_shortcutRow = new QWidget(this);
    m_shortcutLayout = new QHBoxLayout(m_shortcutRow);
    m_shortcutLayout->setContentsMargins(0, 0, 0, 0);
    m_shortcutLayout->addStretch(1);
    // The row's height is there before its buttons arrive with the first listing.
    const QPushButton probe(QStringLiteral("主目录"));
    m_shortcutRow->setMinimumHeight(probe.sizeHint().height());
    layout->addWidget(m_shortcutRow);

    m_pathLabel = new QLabel(this);
    m_pathLabel->setObjectName(QStringLiteral("path"));
    m_pathLabel->setTextFormat(Qt::PlainText);
    m_pathLabel->setWordWrap(true);
    m_pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pathLabel->setFont(Fonts::font(Fonts::Callout));
    // Room for the longest path it shows from the start, so a long path never squeezes the rows.
    m_pathLabel->setFixedHeight(m_pathLabel->fontMetrics().lineSpacing() * pathLines + 2);
    layout->addWidget(m_pathLabel);

    auto *searchRow = new QHBoxLayout;
    m_up = plainPush(QStringLiteral("上一级"), this);
    connect(m_up, &QPushButton::clicked, this, [this] { navigate(m_parent); });
    searchRow->addWidget(m_up);
    m_query = new QLineEdit(this);
    m_query->setObjectName(QStringLiteral("query"));
    m_query->setPlaceholderText(QStringLiteral("搜索当前文件夹"));
    m_query->setAccessibleName(QStringLiteral("搜索当前文件夹"));
    // A search is a new request for the current folder: doLoad() reads the query field itself. If
    // the first listing failed, m_path is still empty and this asks for the starting folder again.
    connect(m_query, &QLineEdit::returnPressed, this, [this] { load(m_path, false); });
    searchRow->addWidget(m_query, 1);
    m_search = plainPush(QStringLiteral("搜索"), this);
    connect(m_search, &QPushButton::clicked, this, [this] { load(m_path, false); });
    searchRow->addWidget(m_search);
    m_showHidden = new QCheckBox(QStringLiteral("隐藏文件夹"), this);
    // The switch stays enabled during a request, so toggling it then starts a second one that
    // supersedes the first.
    connect(m_showHidden, &QCheckBox::toggled, this, [this] { load(m_path, false); });
    searchRow->addWidget(m_showHidden);
    layout->addLayout(searchRow);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("folders"));
    m_list->setAccessibleName(QStringLiteral("文件夹列表"));
    m_list->setMinimumHeight(listMinimumHeight);
    // The view measures one row and reuses its height, which suits rows that have a single-line
    // name and the same icon size.
    m_list->setUniformItemSizes(true);
    // A view does not own its delegate; the list is passed as parent so that the delegate is
    // deleted with it.
    m_list->setItemDelegate(new FolderDelegate(m_list));
    m_list->setIconSize(QSize(16, 16));
    // Activation covers the keyboard and itemClicked the single mouse click. Where the desktop
    // activates on a click, both signals fire for one gesture; the second request then replaces
    // the first and asks for the same path.
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *item) { navigate(item->data(pathRole).toString()); });
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { navigate(item->data(pathRole).toString()); });
    layout->addWidget(m_list, 1);

    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("message"));
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setFont(Fonts::font(Fonts::Caption));
    Theme::setForeground(m_messageLabel, Theme::Role::Secondary);
    m_messageLabel->setMinimumHeight(m_messageLabel->fontMetrics().lineSpacing() * 2);
    layout->addWidget(m_messageLabel);

    auto *createRow = new QHBoxLayout;
    m_newName = new QLineEdit(this);
    m_newName->setObjectName(QStringLiteral("newName"));
    m_newName->setPlaceholderText(QStringLiteral("新文件夹名称"));
    connect(m_newName, &QLineEdit::returnPressed, this, &RemoteDirectoryPicker::create);
    // Typing changes no listing, but the create button depends on whether this field is empty.
    connect(m_newName, &QLineEdit::textChanged, this, &RemoteDirectoryPicker::showState);
    createRow->addWidget(m_newName, 1);
    m_create = plainPush(QStringLiteral("新建文件夹"), this);
    connect(m_create, &QPushButton::clicked, this, &RemoteDirectoryPicker::create);
    createRow->addWidget(m_create);
    layout->addLayout(createRow);

    auto *bottom = new QHBoxLayout;
    m_progress = new Spinner(16, this);
    bottom->addWidget(m_progress);
    bottom->addStretch(1);
    auto *cancel = plainPush(QStringLiteral("取消"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(cancel);
    m_choose = new ProminentButton(QStringLiteral("选择此文件夹"), this);
    m_choose->setAutoDefault(false);
    connect(m_choose, &QPushButton::clicked, this, &RemoteDirectoryPicker::choose);
    bottom->addWidget(m_choose);
    layout->addLayout(bottom);

    // The designed 640 × 560 holds the rows at their 12-point spacing only with compact controls;
    // with this platform's taller ones the sheet grows instead of pressing rows into each other.
    setFixedSize(sheetSize.width(), std::max({sheetSize.height(), layout->totalMinimumSize().height(),
                                              layout->totalHeightForWidth(sheetSize.width())}));

    showListing();
    // The computer names its starting folder in the reply to an empty path.
    load(QString(), false);
}

void RemoteDirectoryPicker::navigate(const QString &path)
{
    // The old search text belonged to the folder being left; kept, it would be sent along and
    // filter the new one.
    m_query->clear();
    load(path, false);
}

void RemoteDirectoryPicker::create()
{
    // Return in the name field arrives here without regard to the button's enabled state, so a
    // running request and an empty name are turned away here too.
    if (m_busy || m_newName->text().isEmpty())
        return;
    m_query->clear();
    load(m_path, true);
}

void RemoteDirectoryPicker::choose()
{
    // The store may have moved to another computer while the dialog was open, and a path from this
    // one would mean nothing there. The project is then left alone, though the dialog still closes
    // as accepted. A folder /home/me/site is stored as "path:/home/me/site".
    if (m_store->deviceID() == m_deviceID)
        m_store->setProjectID(QStringLiteral("path:") + m_path);
    accept();
}

void RemoteDirectoryPicker::load(const QString &path, bool create)
{
    // The coroutine runs at once up to its first suspension, and dropping the returned task does
    // not stop it. Nothing waits for the result: success and failure both end up in m_message.
    doLoad(path, create);
}

// The path is taken by value because navigate() may pass a reference to m_parent, which is
// overwritten below, or to a temporary that is gone before the reply arrives.
QCoro::Task<> RemoteDirectoryPicker::doLoad(QString path, bool create)
{
    const QUuid token = QUuid::createUuid();
    // From here on, replies to earlier requests are stale. If the user opens a folder and toggles
    // hidden folders before its listing arrives, the first reply finds the second token here and
    // leaves without touching anything.
    m_generation = token;
    m_busy = true;
    m_message = QStringLiteral("正在读取目标电脑…");
    showState();
    const QJsonObject fields{{QStringLiteral("deviceId"), m_deviceID},
                             {QStringLiteral("provider"), wireName(Agent::Claude)},
                             {QStringLiteral("directoryPath"), path},
                             {QStringLiteral("query"), m_query->text()},
                             {QStringLiteral("showHidden"), m_showHidden->isChecked()},
                             {QStringLiteral("name"), m_newName->text()}};
    // The dialog may be deleted during the wait. This pointer and the token live in the coroutine
    // frame, so they can still be read afterwards; members may be read only once self has proved
    // non-null.
    const QPointer<RemoteDirectoryPicker> self(this);
    QPointer<Relay> relay = m_store->relay();
    try {
        const QJsonObject reply = co_await relay->command(
            create ? QStringLiteral("makeDirectory") : QStringLiteral("directories"), fields);
        if (!self || m_generation != token)
            co_return;
        // The folder named by the reply becomes the current one, not the one asked for; this is
        // how the empty first path turns into a real folder.
        m_path = json::string(reply, QStringLiteral("path"));
        m_parent = json::string(reply, QStringLiteral("parent"));
        m_entries = json::rows(reply, QStringLiteral("entries"));
        m_shortcuts = json::rows(reply, QStringLiteral("shortcuts"));
        // Truncation is tested first, so the hint to search takes precedence over the other two
        // messages.
        if (json::flag(reply, QStringLiteral("truncated")))
            m_message = QStringLiteral("仅显示前 500 项，请搜索文件夹名称。");
        else if (m_entries.isEmpty())
            m_message = QStringLiteral("此位置没有匹配的子文件夹，可以直接选择或新建。");
        else
            m_message = QStringLiteral("点击文件夹进入，再选择当前位置。");
        // The name is cleared only after success, so a failed creation leaves it in the field for
        // another try. Clearing also triggers showState(), while m_busy is still true.
        if (create)
            m_newName->clear();
        showListing();
    } catch (...) {
        const QString failure = describe(std::current_exception());
        if (!self || m_generation != token)
            co_return;
        // When the command fails, the path, parent and rows of the last good listing stay in place
        // and only the message changes.
        m_message = failure;
    }
    if (!self || m_generation != token)
        co_return;
    // Only the current request gets this far, so a stale reply cannot re-enable the controls while
    // a newer request is running.
    m_busy = false;
    showState();
}

void RemoteDirectoryPicker::showListing()
{
    // The last layout item is the stretch that keeps the buttons to the left. It stays, and new
    // buttons go in just before it, which preserves the order of the reply.
    while (m_shortcutLayout->count() > 1) {
        QLayoutItem *item = m_shortcutLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (const QJsonObject &shortcut : m_shortcuts) {
        auto *button = plainPush(Labels::asWritten(oneLine(json::string(shortcut, QStringLiteral("name")))),
                                 m_shortcutRow);
        const QString target = json::string(shortcut, QStringLiteral("path"));
        // The path is captured by value, as the button outlives this loop.
        connect(button, &QPushButton::clicked, this, [this, target] { navigate(target); });
        m_shortcutLayout->insertWidget(m_shortcutLayout->count() - 1, button);
        // A child added to a parent already on screen starts hidden.
        button->show();
    }

    m_list->clear();
    const QIcon folder = folderIcon();
    for (const QJsonObject &entry : m_entries) {
        const QString name = json::string(entry, QStringLiteral("name"));
        auto *item = new QListWidgetItem(folder, oneLine(name), m_list);
        item->setData(pathRole, json::string(entry, QStringLiteral("path")));
        item->setData(Qt::AccessibleTextRole, Labels::accessible(QStringLiteral("打开文件夹 ") + name));
        item->setToolTip(Labels::toolTip(name));
    }
    // During a load m_busy is still set here, so the new buttons start disabled until doLoad()
    // finishes.
    showState();
}

QIcon RemoteDirectoryPicker::folderIcon() const
{
    return QIcon(Icons::pixmap(QStringLiteral("folder"), QSize(16, 16), Theme::secondary(palette()),
                               devicePixelRatioF()));
}

void RemoteDirectoryPicker::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The folder marks are drawn in the palette's colours: a scheme switched while the sheet is
    // open redraws them.
    if (event->type() == QEvent::PaletteChange && m_list) {
        // Only the icons are replaced, so the rows, the selection and the scroll position survive
        // the switch.
        const QIcon folder = folderIcon();
        for (int i = 0; i < m_list->count(); ++i)
            m_list->item(i)->setIcon(folder);
    }
}

void RemoteDirectoryPicker::showState()
{
    // The folder and the computer's message as the computer sent them, bounded.
    Labels::setClamped(m_pathLabel, m_path.isEmpty() ? QStringLiteral("正在读取…") : m_path,
                       Labels::messageLines, Labels::messageCharacters);
    Labels::setClamped(m_messageLabel, m_message, Labels::messageLines, Labels::messageCharacters);
    m_progress->setVisible(m_busy);
    for (QPushButton *button : m_shortcutRow->findChildren<QPushButton *>())
        button->setEnabled(!m_busy);
    // An empty parent means there is nowhere to go up to, as before the first reply.
    m_up->setEnabled(!m_busy && !m_parent.isEmpty());
    m_search->setEnabled(!m_busy);
    m_list->setEnabled(!m_busy);
    m_create->setEnabled(!m_busy && !m_path.isEmpty() && !m_newName->text().isEmpty());
    m_choose->setEnabled(!m_busy && !m_path.isEmpty());
}
