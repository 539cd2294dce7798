#include "workspace/MainWindow.h"

#include "conversation/typography/TypographyPreferences.h"
#include "conversation/typography/views/TypographySettingsView.h"
#include "extras/Updater.h"
#include "store/Store.h"
#include "ui/Labels.h"
#include "workspace/RootView.h"
#include "workspace/WorkspaceView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <algorithm>

namespace {
// Room left around a default-sized window for the desktop's title bar and panels.
constexpr QSize defaultMargins{40, 80};
} // namespace

MainWindow::MainWindow(Store *store, Diagnostics *diagnostics, TypographyPreferences *typography,
                       QWidget *parent)
    : QMainWindow(parent), m_store(store), m_root(new RootView(store, diagnostics, typography, this))
{
    setWindowTitle(WorkspaceView::appName);
    setObjectName(QStringLiteral("main"));
    setCentralWidget(m_root);

    menuBar()->setAccessibleName(QStringLiteral("菜单栏"));
    // A pop-up is named as its title, without the access key's mark ("文件(&F)" reads "文件").
    const auto nameAsTitle = [](QMenu *menu) {
        menu->setAccessibleName(
            Labels::accessible(menu->title().remove(QRegularExpression(QStringLiteral("\\(&\\w\\)$")))));
    };
    // Our own titles carry access keys (Alt+F …); F10 opens the first menu.
    QMenu *file = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    nameAsTitle(file);
    m_newChat = file->addAction(Store::newChatTitle, this, [this] { m_store->newChat(); });
    m_newChat->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    file->addSeparator();
    QAction *quit = file->addAction(QStringLiteral("退出"), qApp, &QApplication::closeAllWindows);
    quit->setShortcut(QKeySequence::Quit);

    QMenu *view = menuBar()->addMenu(QStringLiteral("显示(&V)"));
    nameAsTitle(view);
    m_refresh = view->addAction(QStringLiteral("刷新会话"), this, [this] { m_store->refresh(false); });
    m_refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    m_typography = view->addAction(TypographySettingsView::openCommand, typography,
                                   [typography] { typography->setShowingEditor(true); });

    QMenu *help = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
    nameAsTitle(help);
    m_checkUpdates = help->addAction(Updater::checkCommand, this, [this] {
        if (m_updateCheck)
            m_updateCheck();
    });

    auto *openMenu = new QAction(this);
    openMenu->setShortcut(QKeySequence(Qt::Key_F10));
    connect(openMenu, &QAction::triggered, this,
            [this, file] { menuBar()->setActiveAction(file->menuAction()); });
    addAction(openMenu);

    restorePlacement();

    for (auto signal : {&Store::sessionChanged, &Store::devicesChanged, &Store::selectionChanged,
                        &Store::busyChanged, &Store::securityRevisionChanged, &Store::restoringAccessChanged,
                        &Store::unlockStateChanged, &Store::statusChanged})
        connect(store, signal, this, &MainWindow::refreshCommands);
    refreshCommands();
}

void MainWindow::setUpdateCheck(std::function<void()> check)
{
    m_updateCheck = std::move(check);
    refreshCommands();
}

void MainWindow::setCanCheckUpdates(bool canCheck)
{
    m_canCheckUpdates = canCheck;
    refreshCommands();
}

void MainWindow::refreshCommands()
{
    m_newChat->setEnabled(m_store->writable() && !m_store->busy());
    m_refresh->setEnabled(m_store->connected());
    m_checkUpdates->setEnabled(m_canCheckUpdates && m_updateCheck);
}

QSize MainWindow::fittedMinimum(const QSize &available, int menuHeight)
{
    // The window's frame (title bar, borders) comes on top of the content and the menu bar, and
    // is not known before the window is shown: the same room as around a default-sized window.
    const QSize room = available - defaultMargins - QSize(0, menuHeight);
    return minimumContentSize.boundedTo(room).expandedTo(QSize(1, 1));
}

QRect MainWindow::placement(const QRect &available, const std::optional<QRect> &saved, const QSize &minimum)
{
    QRect frame;
    if (saved && saved->isValid()) {
        frame = *saved;
        frame.setSize(frame.size().expandedTo(minimum).boundedTo(available.size()));
    } else {
        frame.setSize(defaultContentSize.boundedTo(available.size() - defaultMargins)
                          .expandedTo(minimum)
                          .boundedTo(available.size()));
        frame.moveCenter(available.center());
    }
    // Inside the free area: a window last closed on a screen that is gone, or partly off this
    // one, comes back whole.
    frame.moveLeft(std::clamp(frame.left(), available.left(), available.right() - frame.width() + 1));
    frame.moveTop(std::clamp(frame.top(), available.top(), available.bottom() - frame.height() + 1));
    return frame;
}

void MainWindow::restorePlacement()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), defaultContentSize);
    m_root->setMinimumSize(fittedMinimum(available.size(), menuBar()->sizeHint().height()));
    const QByteArray stored = QSettings().value(geometryKey).toByteArray();
    if (!stored.isEmpty() && restoreGeometry(stored)) {
        if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
            return;
        // restoreGeometry put the window on a screen; its size is still bounded by the free area.
        const QScreen *on = QGuiApplication::screenAt(geometry().center());
        const QRect area = on ? on->availableGeometry() : available;
        const QRect fitted = placement(area, geometry(), minimumSizeHint());
        if (fitted != geometry())
            setGeometry(fitted);
        return;
    }
    const QRect frame = placement(available, std::nullopt, minimumSizeHint());
    resize(frame.size());
    move(frame.topLeft());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    const bool written = m_store->writeDraftsBeforeQuit();
    if (!written && !m_closeRefused) {
        m_closeRefused = true;
        event->ignore();
        return;
    }
    m_closeRefused = false;
    QSettings().setValue(geometryKey, saveGeometry());
    QMainWindow::closeEvent(event);
}
