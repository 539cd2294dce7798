#pragma once
// The management actions of one thread, filled into any menu (the row's ellipsis menu, its
// context menu and the toolbar's thread menu) so all three list the same items. Commands go
// through the store; rename and move only hand a new ThreadEdit to `edit`.

#include "model/Conversation.h"
#include "workspace/ThreadEdit.h"

#include <QString>
#include <functional>

class QMenu;
class Store;

namespace threadactions {

// What the menus of these actions are called: the toolbar's button, and every such menu for
// screen readers.
inline const QString menuTitle = QStringLiteral("会话操作");

// Also names `menu` as menuTitle.
void fill(QMenu *menu, Store *store, const Conversation &row, const QString &device,
          const std::function<void(const ThreadEdit &)> &edit);

} // namespace threadactions
