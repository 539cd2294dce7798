/*
 * Shows the update settings and keeps them in step with the AppUpdates object it is given. Data
 * runs both ways: a toggled box calls a setter, and a change signal from AppUpdates leads to
 * refresh, which rewrites the boxes, the check button, the reason and the last-check text. The
 * check command closes the sheet first and starts the check from the finished signal. The
 * downloads page opens as a modal child that uses the relay AppUpdates supplies. Without an
 * AppUpdates object the sheet still opens, with its update controls unticked or disabled.
 */
#include "extras/views/UpdateSettingsView.h"

#include "extras/AppUpdates.h"
#include "extras/Updater.h"
#include "extras/views/DownloadsView.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/SheetHeader.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int margin = 28;
constexpr int rowSpacing = 24;
constexpr int iconSide = 60;
constexpr int buttonPadding = 16; // on each side of a button's text

// Makes a wrapped label in the secondary colour; the constructor's initialiser list uses it too,
// so it must not depend on members of the sheet.
QLabel *secondary(const QString &text, Fonts::Role role, QWidget *parent)
{
    auto *label = Labels::wrapped(text, role, parent);
    Theme::setForeground(label, Theme::Role::Secondary);
    return label;
}
} // namespace

UpdateSettingsView::UpdateSettingsView(AppUpdates *updates, QWidget *parent)
    : QDialog(parent), m_updates(updates),
      m_version(secondary(QStringLiteral("版本 ") + AppUpdates::version(), Fonts::Body, this)),
      m_checks(new QCheckBox(QStringLiteral("自动检查更新"), this)),
      m_downloads(new QCheckBox(QStringLiteral("自动下载更新"), this)),
      m_lastCheck(secondary({}, Fonts::Caption, this)), m_checkReason(secondary({}, Fonts::Caption, this)),
      m_check(new QPushButton(Updater::checkCommand, this)),
      m_openDownloads(new QPushButton(DownloadsView::title, this))
{
    setWindowTitle(Updater::screenTitle);
    setFixedWidth(sheetWidth);

    auto *icon = new QLabel(this);
    icon->setFixedSize(iconSide, iconSide);
    icon->setPixmap(Icons::application().pixmap(QSize(iconSide, iconSide), devicePixelRatioF()));
    auto *name = new QLabel(Updater::productName, this);
    name->setTextFormat(Qt::PlainText);
    name->setFont(Fonts::font(Fonts::Headline));
    auto *names = new QVBoxLayout;
    names->setSpacing(5);
    // Equal stretches above and below centre the name and version beside the taller icon.
    names->addStretch(1);
    names->addWidget(name);
    names->addWidget(m_version);
    names->addStretch(1);
    auto *identity = new QHBoxLayout;
    identity->setSpacing(14);
    identity->addWidget(icon);
    identity->addLayout(names, 1);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    Theme::setForeground(divider, Theme::Role::Quaternary);

    for (QPushButton *button : {m_check, m_openDownloads}) {
        // Keeps Return from triggering either button while the focus is on another control.
        button->setAutoDefault(false);
        // The text keeps clear of the button's edges whatever the style's own margin.
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 2 * buttonPadding);
    }
    m_checkReason->setObjectName(QStringLiteral("checkReason"));

    auto *checkRow = new QHBoxLayout;
    checkRow->addWidget(m_lastCheck, 1);
    checkRow->addWidget(m_check);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(rowSpacing);
    column->addWidget(new SheetHeader(Updater::screenTitle, this));
    column->addLayout(identity);
    column->addWidget(divider);
    column->addWidget(m_openDownloads, 0, Qt::AlignLeft);
    column->addWidget(m_checks);
    column->addWidget(m_downloads);
    column->addWidget(
        secondary(QStringLiteral("每小时检查新版本。下载完成后会提示安装；也可在退出时完成更新。"
                                 "更新保留账号登录和个人设置。"),
                  Fonts::Callout, this));
    column->addLayout(checkRow);
    column->addWidget(m_checkReason);
    // Tab follows the sheet from top to bottom, whatever order the controls were made in.
    QWidget::setTabOrder(m_openDownloads, m_checks);
    QWidget::setTabOrder(m_checks, m_downloads);
    QWidget::setTabOrder(m_downloads, m_check);
    // The sheet opens on its first control below the header.
    m_openDownloads->setFocus();

    connect(m_checks, &QCheckBox::toggled, this, [this](bool on) {
        if (m_updates)
            m_updates->setAutomaticallyChecks(on);
    });
    // The box passes the choice on without changing anything else here; the enabled state of the
    // controls is decided in refresh, after AppUpdates reports a change.
    connect(m_downloads, &QCheckBox::toggled, this, [this](bool on) {
        if (m_updates)
            m_updates->setAutomaticallyDownloads(on);
    });
    connect(m_openDownloads, &QPushButton::clicked, this, &UpdateSettingsView::openDownloads);
    connect(m_check, &QPushButton::clicked, this, [this] {
        // The flag has to be set before reject, because reject emits finished before it returns
        // and the handler below reads the flag there. Closing the sheet in another way leaves the
        // flag false and starts no check.
        m_checkAfterDismiss = true;
        reject();
    });
    // The check starts only once this sheet has gone.
    connect(this, &QDialog::finished, this, [this] {
        if (m_checkAfterDismiss && m_updates) {
            // Clearing the flag before the call makes one press lead to one check, even if the
            // sheet is shown and closed again.
            m_checkAfterDismiss = false;
            m_updates->checkForUpdates();
        }
    });
    if (m_updates) {
        connect(m_updates, &AppUpdates::canCheckChanged, this, &UpdateSettingsView::refresh);
        connect(m_updates, &AppUpdates::automaticallyChecksChanged, this, &UpdateSettingsView::refresh);
        connect(m_updates, &AppUpdates::automaticallyDownloadsChanged, this, &UpdateSettingsView::refresh);
        connect(m_updates, &AppUpdates::lastCheckChanged, this, &UpdateSettingsView::refresh);
    }
    // The signals report only later changes, so the first values have to be read here.
    refresh();
}

// Explains why the check button is disabled. The result is empty when there is no AppUpdates
// object or a check is possible. Otherwise an updater that was not started gets the first text,
// and one that was started counts as busy and gets the second.
QString UpdateSettingsView::checkUnavailableReason(const AppUpdates *updates)
{
    if (!updates || updates->canCheck())
        return QString();
    if (!updates->updater()->isStarted())
        return QStringLiteral("只有从安装包安装的版本会检查更新；从构建目录或以预览模式运行时不检查。");
    return QStringLiteral("正在检查或下载更新，完成后可再次检查。");
}

QString UpdateSettingsView::lastCheckText(const QDateTime &moment)
{
    // The moment is converted to local time and written in the user's short format: 10:00 UTC
    // reads as 18:00 in a UTC+8 zone.
    return QStringLiteral("上次检查：") + QLocale().toString(moment.toLocalTime(), QLocale::ShortFormat);
}

// Copies the whole state instead of the one value that changed, so any of the change signals can
// call it, and calling it twice does no harm.
void UpdateSettingsView::refresh()
{
    const bool checks = m_updates && m_updates->automaticallyChecks();
    // setChecked emits toggled when the value changes, and the handlers would write that value
    // straight back to AppUpdates. Both blockers last until the method returns.
    const QSignalBlocker blockChecks(m_checks);
    const QSignalBlocker blockDownloads(m_downloads);
    m_checks->setChecked(checks);
    m_downloads->setChecked(m_updates && m_updates->automaticallyDownloads());
    // Automatic downloads depend on automatic checks. With checks off the box is greyed out but
    // still shows the stored choice.
    m_downloads->setEnabled(checks);
    m_check->setEnabled(m_updates && m_updates->canCheck());
    m_checkReason->setText(checkUnavailableReason(m_updates));
    // The reason needs both a disabled button and a text. Without an AppUpdates object the button
    // is disabled but the text is empty, so no blank line takes up space.
    m_checkReason->setVisible(!m_check->isEnabled() && !m_checkReason->text().isEmpty());
    // The time is optional: before a first check there is none, and the label stays empty instead
    // of showing an invalid date.
    const auto last = m_updates ? m_updates->lastCheck() : std::nullopt;
    m_lastCheck->setText(last ? lastCheckText(*last) : QString());
}

DownloadsView *UpdateSettingsView::downloadsPage() const
{
    return m_downloadsPage;
}

void UpdateSettingsView::openDownloads()
{
    // A page that is already open is raised, so repeated presses do not create a second one with
    // its own list and download.
    if (m_downloadsPage) {
        m_downloadsPage->raise();
        return;
    }
    if (!m_updates)
        return;
    // As a child of this sheet the page is destroyed with it at the latest; normally it deletes
    // itself when closed.
    auto *page = new DownloadsView(m_updates->downloadsRelay(), this);
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->setWindowModality(Qt::WindowModal);
    m_downloadsPage = page;
    page->open();
}
