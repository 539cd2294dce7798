#include "workspace/MainWindow.h"

#include "conversation/typography/TypographyPreferences.h"
#include "store/Store.h"
#include "workspace/RootView.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QScreen>

MainWindow::MainWindow(Store *store, Diagnostics *diagnostics, TypographyPreferences *typography,
                       QWidget *parent)
    : QMainWindow(parent), m_store(store), m_root(new RootView(store, diagnostics, typography, this))
{
    setWindowTitle(QStringLiteral("岚驿 AI"));
    setObjectName(QStringLiteral("main"));
    setCentralWidget(m_root);
    m_root->setMinimumSize(minimumContentSize);

    // The default size, within the screen's free area.
    QSize size = defaultContentSize;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(40, 80));
    resize(size.expandedTo(minimumContentSize));

    QMenu *file = menuBar()->addMenu(QStringLiteral("文件"));
    m_newChat = file->addAction(QStringLiteral("新建聊天"), this, [this] { m_store->newChat(); });
    m_newChat->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    file->addSeparator();
    QAction *quit = file->addAction(QStringLiteral("退出"), qApp, &QApplication::closeAllWindows);
    quit->setShortcut(QKeySequence::Quit);

    QMenu *view = menuBar()->addMenu(QStringLiteral("显示"));
    m_refresh = view->addAction(QStringLiteral("刷新会话"), this, [this] { m_store->refresh(false); });
    m_refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    m_typography = view->addAction(QStringLiteral("字体与间距…"), typography,
                                   [typography] { typography->setShowingEditor(true); });

    QMenu *help = menuBar()->addMenu(QStringLiteral("帮助"));
    m_checkUpdates = help->addAction(QStringLiteral("检查更新…"), this, [this] {
        if (m_updateCheck)
            m_updateCheck();
    });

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
