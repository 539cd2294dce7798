/*
 * Drives one dialog from an updater's state: the stage the updater is in decides the texts, the
 * progress bar, the spinner and the buttons on show. The constructor builds the widgets once and
 * connects the updater's signals; from then on refresh() reads the updater anew and shows or hides
 * the parts, so no copy of the stage is kept here. Control flows back through the install button
 * and release(), which call the updater. The updater is held weakly, so its existence is checked
 * before it is used.
 */
#include "extras/views/UpdateWindow.h"

#include "extras/Updater.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/ProminentButton.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int margin = 24;
constexpr int notesHeight = 160;
constexpr int iconSide = 56;

// Units step by 1024 with one decimal, in the user's locale: 1572864 bytes read as 1.5 MB.
QString sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}
} // namespace

UpdateWindow::UpdateWindow(Updater *updater, QWidget *parent)
    : QDialog(parent), m_updater(updater), m_title(new QLabel(this)), m_body(new QLabel(this)),
      m_notes(new QPlainTextEdit(this)), m_progress(new QProgressBar(this)), m_spinner(new Spinner(16, this)),
      m_later(new QPushButton(QStringLiteral("稍后"), this)),
      m_install(new ProminentButton(QStringLiteral("安装"), this)),
      m_ok(new ProminentButton(QStringLiteral("好"), this))
{
    setWindowTitle(Updater::screenTitle);
    setFixedWidth(windowWidth);

    auto *icon = new QLabel(this);
    icon->setFixedSize(iconSide, iconSide);
    icon->setPixmap(Icons::application().pixmap(QSize(iconSide, iconSide), devicePixelRatioF()));

    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Fonts::font(Fonts::Title3, QFont::Bold));
    m_title->setWordWrap(true);
    m_body->setTextFormat(Qt::PlainText);
    m_body->setWordWrap(true);
    m_body->setFont(Fonts::font(Fonts::Body));
    // The texts take the whole width beside the icon and wrap there.
    const int textWidth = windowWidth - 2 * margin - iconSide - 16;
    // The minimum is 460 - 2 * 24 - 56 - 16 = 340 pixels, where the last 16 is the spacing of the
    // row holding icon and texts; a change to either must be made in both places.
    for (QLabel *label : {m_title, m_body}) {
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        label->setMinimumWidth(textWidth);
    }
    // Release notes are the service's text: shown plain, never as markup.
    m_notes->setReadOnly(true);
    m_notes->setAccessibleName(QStringLiteral("更新说明"));
    m_notes->setFixedHeight(notesHeight);
    m_notes->setFont(Fonts::font(Fonts::Callout));
    m_progress->setTextVisible(false);
    // The bar counts in thousandths, not bytes: its values are int, while download sizes are
    // qint64 and may not fit.
    m_progress->setRange(0, 1000);

    auto *statusRow = new QHBoxLayout;
    statusRow->addWidget(m_spinner);
    statusRow->addWidget(m_progress, 1);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(m_title);
    texts->addWidget(m_body);
    texts->addLayout(statusRow);
    auto *top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);

    // Buttons in a QDialog are auto-default unless told otherwise, which would let Return press
    // one of them from elsewhere in the dialog.
    for (QPushButton *button : {m_later, m_install, m_ok})
        button->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_later);
    buttons->addWidget(m_install);
    buttons->addWidget(m_ok);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(16);
    column->addLayout(top);
    column->addWidget(m_notes);
    column->addLayout(buttons);

    // The click changes nothing in the window itself; the next stageChanged signal does that
    // through refresh().
    connect(m_install, &QPushButton::clicked, this, [this] {
        if (m_updater)
            m_updater->installUpdate();
    });
    connect(m_later, &QPushButton::clicked, this, &UpdateWindow::release);
    connect(m_ok, &QPushButton::clicked, this, &UpdateWindow::release);
    if (m_updater) {
        connect(m_updater, &Updater::presentationRequested, this, &UpdateWindow::present);
        connect(m_updater, &Updater::stageChanged, this, &UpdateWindow::refresh);
        connect(m_updater, &Updater::progressChanged, this, &UpdateWindow::refresh);
    }
    // Gives a window built in the middle of a flow the right content at once. It does not show the
    // window; present() does.
    refresh();
}

QString UpdateWindow::title() const
{
    return m_title->text();
}

QString UpdateWindow::body() const
{
    return m_body->text();
}

// Refreshing comes first so that the window appears with its final texts and size. A window
// already open is only brought to the front.
void UpdateWindow::present()
{
    refresh();
    if (!isVisible())
        show();
    raise();
    activateWindow();
}

// "稍后", "好", Escape or the window's close button: the flow is left to the updater.
void UpdateWindow::release()
{
    if (m_updater)
        m_updater->dismiss();
    // Runs without an updater too, so the window can still be closed after the updater is gone. If
    // dismiss() has already led refresh() to hide the window, this does nothing.
    hide();
}

// QDialog calls this for Escape. The base version is not called, so no dialog result is set and no
// rejected() signal is sent.
void UpdateWindow::reject()
{
    release();
}

void UpdateWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    release();
}

// Safe to call at any moment and as often as progress arrives: everything is worked out from the
// updater's present state. The flags start out false, so a stage names only the parts it wants and
// whatever an earlier stage showed disappears.
void UpdateWindow::refresh()
{
    if (!m_updater)
        return;
    using Stage = Updater::Stage;
    const Stage stage = m_updater->stage();
    const auto update = m_updater->update();
    const QString &product = Updater::productName;
    const QString current = m_updater->currentVersion();
    const QString offered = update ? update->version : QString();

    QString title;
    QString body;
    bool notes = false;
    bool progress = false;
    bool spinning = false;
    bool choice = false; // "稍后" and "安装"
    bool ok = false;
    // There is no default branch, so a compiler that warns about unhandled enumerators points here
    // when a stage is added.
    switch (stage) {
    case Stage::Idle:
        break;
    case Stage::Checking:
        title = QStringLiteral("正在检查更新…");
        body = QStringLiteral("正在读取更新信息。");
        spinning = true;
        break;
    case Stage::UpToDate:
        title = QStringLiteral("已是最新版本");
        body = QStringLiteral("%1 %2 是目前的最新版本。").arg(product, current);
        ok = true;
        break;
    case Stage::Found:
        title = QStringLiteral("发现新版本");
        // The three values go into one arg() call, which replaces all markers in a single pass.
        // With chained calls, a "%3" inside the offered version would itself be replaced.
        body = QStringLiteral("%1 %2 可以安装，当前版本为 %3。安装包会先校验签名，再交给系统安装。")
                   .arg(product, offered, current);
        notes = true;
        choice = true;
        break;
    case Stage::Downloading: {
        title = QStringLiteral("正在下载更新…");
        const qint64 total = m_updater->expected();
        body = QStringLiteral("已下载 %1 / %2").arg(sizeText(m_updater->received()), sizeText(total));
        // 30 MB of 120 MB gives 250 of 1000. An expected size of 0 shows an empty bar instead of
        // dividing by zero, and receiving more than expected stops at 1000.
        m_progress->setValue(total > 0 ? int(std::min<qint64>(1000, m_updater->received() * 1000 / total))
                                       : 0);
        progress = true;
        break;
    }
    case Stage::Verifying:
        title = QStringLiteral("正在校验安装包…");
        body = QStringLiteral("核对安装包的大小、SHA-256 和签名。");
        spinning = true;
        break;
    case Stage::Ready:
        title = QStringLiteral("更新已准备好");
        body = QStringLiteral("%1 %2 已下载并通过校验。现在安装后应用会重新打开；也可在退出时完成更新。")
                   .arg(product, offered);
        notes = true;
        choice = true;
        break;
    case Stage::Installing:
        title = QStringLiteral("正在安装更新…");
        body = QStringLiteral("请在系统的授权窗口中确认安装。");
        spinning = true;
        break;
    case Stage::Failed:
        title =
            m_updater->failedWhileChecking() ? QStringLiteral("检查更新失败") : QStringLiteral("更新失败");
        body = m_updater->failure();
        ok = true;
        break;
    }
    // Titles are fixed strings from the switch above, so they need no limit, unlike the body.
    m_title->setText(title);
    // The version offered and a failure's text come from the feed and the network: bounded.
    Labels::setClamped(m_body, body, Labels::messageLines, Labels::messageCharacters);
    m_notes->setVisible(notes);
    if (notes) {
        const QString text = update ? update->notes : QString();
        // Setting the text again would throw away the reader's scroll position and selection, so
        // text that is already shown stays untouched.
        if (m_notes->toPlainText() != text)
            m_notes->setPlainText(text.isEmpty() ? QStringLiteral("（此版本没有更新说明）") : text);
    }
    m_progress->setVisible(progress);
    m_spinner->setVisible(spinning);
    m_later->setVisible(choice);
    m_install->setVisible(choice);
    m_ok->setVisible(ok);
    // Focus is set after the visibility changes, because a hidden button cannot take it.
    if (choice)
        m_install->setFocus();
    else if (ok)
        m_ok->setFocus();
    // The width is fixed, so only the height follows the parts now visible.
    adjustSize();
    if (stage == Stage::Idle && isVisible())
        hide();
}
