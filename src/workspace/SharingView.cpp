/*
 * Builds the sharing dialog and runs its requests against Store. Listing, granting and withdrawing
 * go through update(), which marks the sheet busy and starts the runUpdate() coroutine; the reply
 * is the grant list that rebuildRows() turns into widgets. Unbinding has its own coroutine, which
 * closes the sheet on success. Both confirmations open without blocking, and the request starts
 * from their button signal. m_busy decides which buttons work, so it changes only through
 * setBusy().
 */
#include "workspace/SharingView.h"

#include "model/Device.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "store/Store.h"
#include "ui/Fonts.h"
#include "ui/Labels.h"
#include "ui/SheetHeader.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int panelWidth = 570;
constexpr int padding = 26;
constexpr int spacing = 20;
constexpr int listHeight = 160;
constexpr int pickerWidth = 100;

// These strings serve twice: as the action sent to Store::shares when granting, and as the "role"
// value compared in each returned row.
const QString roleView = QStringLiteral("view");
const QString roleControl = QStringLiteral("control");

// Push buttons in a QDialog are auto-default, so Return in the name field would press one of them.
// With both flags off, a grant, a withdrawal or an unbinding needs the button itself.
QPushButton *plainButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// The message box's informative text is rich text by default; the account name in it is the
// user's own typing and must show as typed.
void setPlainInformativeText(QMessageBox *box, const QString &text)
{
    box->setInformativeText(text);
    // The label exists only once an informative text is set, hence the order. Its object name is
    // internal to Qt and may not be found; the escaped text then shows a < in a name as typed.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    else
        box->setInformativeText(text.toHtmlEscaped());
}

} // namespace

// m_list starts without a parent because the scroll area takes ownership of it in setWidget(). The
// closing setBusy(false) brings the buttons to their first state: granting is off while the name
// is empty.
SharingView::SharingView(Store *store, const QString &device, QWidget *parent)
    : QDialog(parent), m_store(store), m_device(device),
      m_header(new SheetHeader(QStringLiteral("共享与设备设置"), this)),
      m_deviceName(Labels::plain(QString(), this)), m_name(new QLineEdit(this)), m_role(new QComboBox(this)),
      m_grant(plainButton(QStringLiteral("添加授权"), this)), m_list(new QWidget),
      m_listLayout(new QVBoxLayout(m_list)), m_error(Labels::plain(QString(), this)),
      m_spinner(new Spinner(12, this)), m_unbind(plainButton(QStringLiteral("解绑此设备"), this))
{
    setWindowTitle(QStringLiteral("共享与设备设置"));
    setFixedWidth(panelWidth);

    m_deviceName->setFont(Fonts::font(Fonts::Headline));
    Labels::setClamped(m_deviceName, deviceName(), 1, Labels::nameCharacters);
    auto *explanation =
        Labels::plain(QStringLiteral("授权适用于这台电脑的全部可见会话。仅可共享给已注册账号。"), this);
    explanation->setFont(Fonts::font(Fonts::Callout));
    explanation->setWordWrap(true);
    Theme::setForeground(explanation, Theme::Role::Secondary);

    m_name->setPlaceholderText(QStringLiteral("对方账号"));
    m_name->setAccessibleName(QStringLiteral("对方账号"));
    m_role->addItem(Device::viewOnlyTitle, roleView);
    m_role->addItem(QStringLiteral("控制"), roleControl);
    m_role->setFixedWidth(pickerWidth);
    m_role->setAccessibleName(QStringLiteral("权限"));
    // Typing changes no busy state; the call with the current value only recomputes whether the
    // grant button is enabled.
    connect(m_name, &QLineEdit::textChanged, this, [this] { setBusy(m_busy); });
    connect(m_grant, &QPushButton::clicked, this, &SharingView::askGrant);
    auto *grantRow = new QHBoxLayout;
    grantRow->addWidget(m_name, 1);
    grantRow->addWidget(m_role);
    grantRow->addWidget(m_grant);

    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    m_listLayout->addStretch(1);
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(m_list);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(listHeight);
    scroll->setAccessibleName(QStringLiteral("授权列表"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_error->setFont(Fonts::font(Fonts::Caption));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(m_error, Theme::Role::Secondary);
    m_error->hide();

    Theme::setForeground(m_unbind, Theme::Role::Destructive);
    connect(m_unbind, &QPushButton::clicked, this, &SharingView::askUnbind);
    m_spinner->hide();
    auto *footer = new QHBoxLayout;
    footer->addWidget(m_spinner);
    footer->addStretch(1);
    footer->addWidget(m_unbind);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    layout->addWidget(m_header);
    layout->addWidget(m_deviceName);
    layout->addWidget(explanation);
    layout->addLayout(grantRow);
    layout->addWidget(scroll);
    layout->addWidget(m_error);
    layout->addLayout(footer);

    connect(m_store, &Store::devicesChanged, this,
            [this] { Labels::setClamped(m_deviceName, deviceName(), 1, Labels::nameCharacters); });
    setBusy(false);
    // The sheet opens on its first control below the header.
    m_name->setFocus();
}

// The first show loads the grants. Later show events, such as after the window was minimised,
// return early and start no second request.
void SharingView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    update(QString(), QStringLiteral("list"));
}

QString SharingView::deviceName() const
{
    for (const Device &device : m_store->devices())
        if (device.id == m_device)
            return device.name;
    return QStringLiteral("设备");
}

QString SharingView::currentRole() const
{
    return m_role->currentData().toString();
}

QString SharingView::grantMessage() const
{
    const QString what = currentRole() == roleView ? QStringLiteral("查看") : QStringLiteral("控制");
    return m_name->text() + QStringLiteral(" 将获得") + what + QStringLiteral("此电脑会话的权限。");
}

void SharingView::askGrant()
{
    if (!m_grant->isEnabled())
        return;
    auto *box = new QMessageBox(QMessageBox::Question, windowTitle(),
                                QStringLiteral("授权此账号访问整台电脑？"), QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    setPlainInformativeText(box, grantMessage());
    QPushButton *confirm = box->addButton(QStringLiteral("确认授权"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box->setDefaultButton(confirm);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The name and role at the moment of confirming are the ones shown.
    const QString name = m_name->text();
    const QString role = currentRole();
    // Runs after askGrant() has returned, hence the captures by value. The role doubles as the
    // action: confirming "view" for a name calls update(name, "view").
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm, name, role](QAbstractButton *button) {
        m_confirmation = nullptr;
        if (button == confirm)
            update(name, role);
    });
    m_confirmation = box;
    box->open();
}

void SharingView::askUnbind()
{
    if (!m_unbind->isEnabled())
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                QStringLiteral("解绑设备并撤销所有共享？"), QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    setPlainInformativeText(box, QStringLiteral("后台程序的设备凭据会立即失效，需要重新绑定才能连接。"));
    QPushButton *unbind = box->addButton(QStringLiteral("解绑"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // Return cancels here, whereas in askGrant() it confirms, because unbinding cuts the computer
    // off until it is bound again.
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, unbind](QAbstractButton *button) {
        m_confirmation = nullptr;
        if (button == unbind)
            runUnbind();
    });
    m_confirmation = box;
    box->open();
}

// Goes busy before the coroutine starts, so no second click can start another request in between.
// The action is "list", "remove" or a role key; "list" goes with an empty name.
void SharingView::update(QString name, QString action)
{
    setBusy(true);
    runUpdate(std::move(name), std::move(action));
}

// The arguments are taken by value because the coroutine outlives the caller's strings. update()
// drops the returned task; the coroutine still runs to its end, and failures are caught here since
// nobody awaits it.
QCoro::Task<> SharingView::runUpdate(QString name, QString action)
{
    // The dialog can be deleted during the wait, and the QPointer then reads null. Without the
    // check after co_await, on the reply and on the error path alike, members would be touched
    // after destruction.
    const QPointer<SharingView> self(this);
    try {
        const QList<QJsonObject> rows = co_await m_store->shares(m_device, action, name);
        if (!self)
            co_return;
        // On a failed request neither this nor the rebuild runs, so m_rows and the row widgets
        // keep matching the last good reply.
        m_rows = rows;
        rebuildRows();
        setError(action == QLatin1String("list") ? QString() : QStringLiteral("共享授权已更新"));
    } catch (...) {
        if (!self)
            co_return;
        setError(describe(std::current_exception()));
    }
    // Comes after rebuildRows(): the new rows are built disabled while m_busy is set, and this
    // enables them.
    setBusy(false);
}

QCoro::Task<> SharingView::runUnbind()
{
    const QPointer<SharingView> self(this);
    setBusy(true);
    try {
        co_await m_store->revoke(m_device);
        if (!self)
            co_return;
        setBusy(false);
        accept();
    } catch (...) {
        if (!self)
            co_return;
        setError(describe(std::current_exception()));
        setBusy(false);
    }
}

// Recomputes the buttons from the flag and the name text, so it can be repeated at will.
// findChild() suffices for a row because the withdraw button is its only push button.
void SharingView::setBusy(bool busy)
{
    m_busy = busy;
    m_spinner->setVisible(busy);
    m_grant->setEnabled(!busy && !m_name->text().isEmpty());
    m_unbind->setEnabled(!busy);
    for (QWidget *row : std::as_const(m_rowWidgets))
        if (auto *button = row->findChild<QPushButton *>())
            button->setEnabled(!busy);
}

// m_errorText keeps the whole text while the label shows a clamped one. Success messages come here
// too, and an empty text hides the label.
void SharingView::setError(const QString &text)
{
    m_errorText = text;
    Labels::setClamped(m_error, text, Labels::messageLines, Labels::messageCharacters);
    m_error->setVisible(!text.isEmpty());
}

// Row i of m_rowWidgets belongs to entry i of m_rows, which rowName(), rowRole() and
// withdrawButton() rely on. Deleting the old widgets also takes them out of the layout.
void SharingView::rebuildRows()
{
    qDeleteAll(m_rowWidgets);
    m_rowWidgets.clear();
    for (const QJsonObject &grant : std::as_const(m_rows)) {
        const QString name = json::string(grant, QStringLiteral("name"));
        const bool viewOnly = json::string(grant, QStringLiteral("role")) == roleView;
        auto *row = new QWidget(m_list);
        row->setAccessibleName(Labels::accessible(name));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(8, 4, 8, 4);
        auto *account = Labels::plain(QString(), row);
        Labels::setClamped(account, name, 1, Labels::nameCharacters);
        line->addWidget(account, 1);
        auto *role = Labels::plain(viewOnly ? Device::viewOnlyTitle : QStringLiteral("可控制"), row);
        role->setObjectName(QStringLiteral("role"));
        Theme::setForeground(role, Theme::Role::Secondary);
        line->addWidget(role);
        auto *withdraw = plainButton(QStringLiteral("撤销"), row);
        withdraw->setFlat(true);
        withdraw->setEnabled(!m_busy);
        connect(withdraw, &QPushButton::clicked, this,
                [this, name] { update(name, QStringLiteral("remove")); });
        line->addWidget(withdraw);
        // The stretch stays last and pushes the rows up: with two rows and the stretch, count() is
        // 3 and the next row goes in at 2.
        m_listLayout->insertWidget(m_listLayout->count() - 1, row);
        m_rowWidgets.append(row);
    }
}

QString SharingView::rowName(int row) const
{
    return json::string(m_rows.at(row), QStringLiteral("name"));
}

QString SharingView::rowRole(int row) const
{
    return m_rowWidgets.at(row)->findChild<QLabel *>(QStringLiteral("role"))->text();
}

QPushButton *SharingView::withdrawButton(int row) const
{
    return m_rowWidgets.at(row)->findChild<QPushButton *>();
}
