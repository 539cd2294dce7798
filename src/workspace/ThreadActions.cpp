/*
 * Builds a thread's menu so that each item carries its own copy of the row, device and action. An
 * item either sends a command through storecalls, hands a ThreadEdit to the caller's hook, or
 * copies text to the clipboard. Whether an item is enabled is decided once, while the menu is
 * filled, so a menu kept open or reused does not follow later changes of the thread.
 */
#include "workspace/ThreadActions.h"

#include "store/Store.h"
#include "workspace/StoreCalls.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>

namespace threadactions {

namespace {
void copy(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}
} // namespace

void fill(QMenu *menu, Store *store, const Conversation &row, const QString &device,
          const std::function<void(const ThreadEdit &)> &edit)
{
    menu->setAccessibleName(menuTitle);
    const QPointer<Store> guard(store);
    // Any agent other than Claude gets the full set of items; a Claude thread gets only rename,
    // copy ID and archive.
    const bool codex = row.agent() != Agent::Claude;
    // Captures by reference, so it may be called only during fill(). It also dereferences the
    // store, which must not be null here.
    const auto allowed = [&](const QString &action) {
        return storecalls::managementAllowed(*store, row, device, action);
    };
    const auto command = [menu, guard, row, device](const QString &title, const QString &action, bool enabled,
                                                    const QJsonObject &fields = {}) {
        QAction *item = menu->addAction(title);
        item->setEnabled(enabled);
        // Runs long after fill() has returned, hence the copies, and the guard for a store
        // destroyed while the menu was open.
        QObject::connect(item, &QAction::triggered, menu, [guard, action, row, device, fields] {
            if (guard)
                storecalls::runManagement(guard, action, row, device, fields);
        });
    };
    const auto editing = [menu, row, device, edit](const QString &title, const QString &action,
                                                   bool enabled) {
        QAction *item = menu->addAction(title);
        item->setEnabled(enabled);
        // The hook is copied when the menu is filled, so it must be set by then: calling an empty
        // std::function throws.
        QObject::connect(item, &QAction::triggered, menu, [row, device, action, edit] {
            ThreadEdit request;
            request.row = row;
            request.device = device;
            request.action = action;
            edit(request);
        });
    };

    if (codex) {
        command(QStringLiteral("在桌面打开"), QStringLiteral("open"), allowed(QStringLiteral("open")));
        const bool pinned = row.pinned();
        command(pinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶"), QStringLiteral("pin"),
                allowed(QStringLiteral("pin")), {{QStringLiteral("pinned"), !pinned}});
        // The value sent is the state wanted: an unread thread sends read = true, a read one sends
        // read = false.
        const bool unread = row.unread();
        command(unread ? QStringLiteral("标记为已读") : QStringLiteral("标记为未读"), QStringLiteral("read"),
                allowed(QStringLiteral("read")), {{QStringLiteral("read"), unread}});
        editing(QStringLiteral("移至分区…"), QStringLiteral("section"), allowed(QStringLiteral("section")));
    }
    editing(QStringLiteral("重命名…"), QStringLiteral("rename"), allowed(QStringLiteral("rename")));
    menu->addSeparator();
    const QString id = row.id;
    QObject::connect(menu->addAction(QStringLiteral("复制会话 ID")), &QAction::triggered, menu,
                     [id] { copy(id); });
    if (codex)
        QObject::connect(menu->addAction(QStringLiteral("复制桌面链接")), &QAction::triggered, menu,
                         [id] { copy(QStringLiteral("codex://threads/") + id); });
    menu->addSeparator();
    command(codex ? QStringLiteral("归档会话") : QStringLiteral("移出列表（保留历史）"),
            QStringLiteral("archive"),
            allowed(QStringLiteral("archive")) && row.status != ThreadStatus::Active);
}

} // namespace threadactions
