#pragma once
// The signed-in main window content: rail, sidebar thread browser, toolbar and detail column.

#include <QWidget>

class Store;

class WorkspaceView : public QWidget
{
    Q_OBJECT

public:
    explicit WorkspaceView(Store *store, QWidget *parent = nullptr);

private:
    Store *m_store;
};
