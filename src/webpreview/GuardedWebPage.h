#pragma once
// The web page of the preview: it goes only to http and https addresses, opens no windows and
// leaves nothing behind (its profile is off the record). Every other navigation, a file, a
// mail link or a custom scheme among them, is dropped without a word; nothing else opens it.

#include <QWebEnginePage>

class GuardedWebPage : public QWebEnginePage
{
    Q_OBJECT

public:
    GuardedWebPage(QWebEngineProfile *profile, QObject *parent = nullptr);

    // The navigation rule: the scheme, lowercased, is "http" or "https".
    static bool allows(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
};
