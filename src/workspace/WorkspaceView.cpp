#include "workspace/WorkspaceView.h"

#include "store/Store.h"

WorkspaceView::WorkspaceView(Store *store, QWidget *parent) : QWidget(parent), m_store(store) {}
