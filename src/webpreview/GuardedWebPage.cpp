/*
 * Narrows a web engine page to plain browsing: the constructor switches off optional features in
 * the page's own settings, and the scheme test in allows() decides each navigation the engine asks
 * about, in a frame as well as in the main page.
 */
#include "webpreview/GuardedWebPage.h"

#include <QWebEngineSettings>

GuardedWebPage::GuardedWebPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent)
{
    QWebEngineSettings *options = settings();
    options->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    options->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    options->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    options->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    options->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    options->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    options->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    options->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    options->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
}

bool GuardedWebPage::allows(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // An address without a scheme, such as "example.com", fails here, as its scheme is empty.
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool GuardedWebPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool)
{
    return allows(url);
}

QWebEnginePage *GuardedWebPage::createWindow(WebWindowType)
{
    // With no page handed back, the engine has nowhere to open the window.
    return nullptr;
}
