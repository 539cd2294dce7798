#pragma once
// What the web engine plugin offers the reference preview: pages that show a web address. The
// plugin links only Qt, never this program's code, so the interface is header-only and its
// objects cross the library boundary through virtual calls alone (no casts, no shared statics).
// Everything here belongs to the GUI thread.

#include <QUrl>
#include <QtPlugin>
#include <chrono>

class QWidget;

// One page on the engine, made by WebPageEngine::createPage. Its widget owns it: deleting the
// widget (or its parent) ends both.
class WebPage
{
public:
    virtual ~WebPage() = default;
    virtual QWidget *widget() = 0;
    // Loads `url` when it is an http or https address and does nothing for any other; a load
    // that has not finished after `timeout` is stopped.
    virtual void load(const QUrl &url, std::chrono::milliseconds timeout) = 0;
};

class WebPageEngine
{
public:
    virtual ~WebPageEngine() = default;
    // A page in an off-the-record profile of its own: http and https only, no new windows,
    // every download cancelled.
    virtual WebPage *createPage(QWidget *parent) = 0;
};

#define WebPageEngine_iid "top.plevo.orvane.WebPageEngine/1"
Q_DECLARE_INTERFACE(WebPageEngine, WebPageEngine_iid)
