/*
 * Shows one of two forms in the same dialog, a name field or a section picker, and sends the
 * result as a management command. Which of m_name and m_section exists tells the other methods
 * which form is shown. The picker starts with what the row itself knows, and loadSections()
 * replaces that with the computer's list while Save is held back. Saving closes the dialog without
 * waiting for the outcome.
 */
#include "workspace/ThreadEditView.h"

#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "ui/Fonts.h"
#include "ui/Labels.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"
#include "workspace/StoreCalls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int panelWidth = 400;
constexpr int padding = 24;
constexpr int spacing = 20;
} // namespace

ThreadEditView::ThreadEditView(Store *store, const ThreadEdit &target, QWidget *parent)
    : QDialog(parent), m_store(store), m_target(target), m_error(new QLabel(this)), m_spinner(nullptr),
      m_save(new QPushButton(QStringLiteral("保存"), this))
{
    setFixedWidth(panelWidth);
    // Every action other than "section" gets the rename form.
    const bool rename = target.action != QLatin1String("section");
    setWindowTitle(rename ? QStringLiteral("重命名聊天") : QStringLiteral("移至分区"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);

    auto *title = new QLabel(windowTitle(), this);
    title->setFont(Fonts::font(Fonts::Title3, QFont::Bold));
    layout->addWidget(title);

    if (rename) {
        m_name = new QLineEdit(this);
        m_name->setPlaceholderText(QStringLiteral("聊天标题"));
        m_name->setAccessibleName(QStringLiteral("聊天标题")); // named as it reads on screen
        m_name->setText(target.row.title);
        connect(m_name, &QLineEdit::textChanged, this, &ThreadEditView::updateSave);
        layout->addWidget(m_name);
        // The panel opens ready to type over the old name; Return saves (the default button).
        m_name->selectAll();
        setFocusProxy(m_name);
        m_name->setFocus();
    } else {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("分区"), this));
        m_section = new QComboBox(this);
        m_section->addItem(QStringLiteral("不在分区中"), QString());
        // A current section the computer does not list any more stays selectable under its id,
        // so saving without a new choice sends it again.
        const QString current = json::string(target.row.raw, QStringLiteral("thread_section_id"));
        const QString currentName = json::string(target.row.raw, QStringLiteral("sectionName"));
        if (!current.isEmpty())
            m_section->addItem(currentName.isEmpty() ? current : currentName, current);
        // Selects the current section if one was added (two entries, index 1), otherwise "不在分区中"
        // (one entry, index 0).
        m_section->setCurrentIndex(m_section->count() - 1);
        row->addWidget(m_section, 1);
        layout->addLayout(row);
    }

    // The text may come from the service, so it is shown literally and markup in it is not
    // rendered.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    Theme::setForeground(m_error, Theme::Role::Destructive);
    m_error->setFont(Fonts::font(Fonts::Caption));
    m_error->hide();
    layout->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    m_spinner = new Spinner(16, this);
    m_spinner->hide();
    buttons->addWidget(m_spinner);
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_save->setDefault(true);
    m_save->setAutoDefault(true);
    connect(m_save, &QPushButton::clicked, this, &ThreadEditView::save);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    // Sets the first state of Save: a thread with a blank title opens with it disabled.
    updateSave();
    // Must stay last: the coroutine runs at once up to its first wait, and setLoading() already
    // uses the spinner and the Save button.
    if (!rename)
        loadSections();
}

QString ThreadEditView::error() const
{
    // Asks isHidden() rather than isVisible(), because a label inside a dialog not yet shown is
    // not visible even after its own show().
    return m_error->isHidden() ? QString() : m_error->text();
}

void ThreadEditView::setLoading(bool loading)
{
    m_loading = loading;
    m_spinner->setVisible(loading);
    updateSave();
}

// Save depends on both loading and the name, so each change of either comes through here instead
// of setting the button directly.
void ThreadEditView::updateSave()
{
    bool enabled = !m_loading;
    if (m_name)
        enabled = enabled && ThreadEdit::canRename(m_name->text());
    m_save->setEnabled(enabled);
}

QCoro::Task<> ThreadEditView::loadSections()
{
    // The dialog can be destroyed while the reply is awaited. Both the normal path and the catch
    // block test this pointer before touching any member.
    const QPointer<ThreadEditView> self(this);
    QJsonObject fields;
    fields.insert(QLatin1String("deviceId"), m_target.device);
    setLoading(true);
    try {
        const QJsonObject reply = co_await m_store->relay()->command(QString::fromLatin1("sections"), fields);
        if (!self)
            co_return;
        // Read after the wait and before the list is emptied: the picker stays usable during
        // loading, so this keeps a choice made meanwhile.
        const QString current = m_section->currentData().toString();
        // Entry 0, "不在分区中", stays; everything after it is rebuilt from the reply.
        while (m_section->count() > 1)
            m_section->removeItem(1);
        bool listed = current.isEmpty();
        for (const QJsonObject &row : ThreadEdit::offeredSections(reply)) {
            const QString id = json::string(row, QStringLiteral("id"));
            m_section->addItem(json::string(row, QStringLiteral("name")), id);
            listed = listed || id == current;
        }
        // Also covers a thread in the reserved section, which offeredSections() leaves out. With
        // current "s2" and a reply of "s1" and "s3", the list becomes none, s1, s3, s2 and index 3
        // is selected.
        if (!listed) {
            const QString name = json::string(m_target.row.raw, QStringLiteral("sectionName"));
            m_section->addItem(name.isEmpty() ? current : name, current);
        }
        // findData() gives -1 when nothing matches; qMax turns that into the first entry.
        m_section->setCurrentIndex(qMax(0, m_section->findData(current)));
        setLoading(false);
    } catch (...) {
        if (!self)
            co_return;
        // A failure may carry the service's text: a few lines of it, the whole as tooltip.
        Labels::setClamped(m_error, describe(std::current_exception()), Labels::messageLines,
                           Labels::messageCharacters);
        // The entries added by the constructor are still there after a failure, and ending the
        // loading state enables Save again.
        m_error->show();
        setLoading(false);
    }
}

QJsonObject ThreadEditView::fields() const
{
    if (m_name)
        return ThreadEdit::renameFields(m_name->text());
    return ThreadEdit::sectionFields(m_section->currentData().toString());
}

void ThreadEditView::save()
{
    // Covers calls that do not come from the button, so a blank name or an unfinished load sends
    // nothing.
    if (!m_save->isEnabled())
        return;
    // The command is only started here; its outcome reaches the user through the store's notice,
    // not through m_error.
    storecalls::runManagement(m_store, m_target.action, m_target.row, m_target.device, fields());
    accept();
}
