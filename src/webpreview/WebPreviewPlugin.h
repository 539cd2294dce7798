#pragma once
// The web engine as a plugin library (liborvane_webpreview.so): the application loads it with
// WebEngineLoader the first time it shows a web page, so every other start maps none of it.

#include "conversation/preview/views/WebPageEngine.h"

#include <QObject>

class WebPreviewPlugin : public QObject, public WebPageEngine
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID WebPageEngine_iid)
    Q_INTERFACES(WebPageEngine)

public:
    using QObject::QObject;

    WebPage *createPage(QWidget *parent) override;
};
