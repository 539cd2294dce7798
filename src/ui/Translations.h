#pragma once
// Qt's own texts (context menus of text fields, dialog buttons, file dialogs, network error
// descriptions that reach the user as platform errors) in Simplified Chinese, like every other
// text of the client. Texts the client sets itself are not affected.

class QCoreApplication;

namespace translations {
// Installs Qt's Simplified Chinese catalogue on the application; returns false when the
// catalogue is not installed (the texts then stay in English).
bool installChinese(QCoreApplication *application);
} // namespace translations
