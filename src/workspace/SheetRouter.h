#pragma once
// Maps each sheet to the screen that opens for it. A subsystem makes its screen reachable by
// one registration line in SheetRegistrations.cpp; the workspace only asks the router, so a new
// screen never adds a branch to WorkspaceView. A sheet without a registered screen opens nothing.

#include "workspace/Sheet.h"

#include <QString>
#include <functional>
#include <map>

class QDialog;
class QWidget;
class Store;
class ThemeStore;

// What a screen may be built from. The dialog is created as a child of `parent`; the
// workspace makes it window-modal, deletes it on close and tracks it as the open sheet.
struct SheetContext
{
    Store *store = nullptr;
    QWidget *parent = nullptr;
    // The binding code fetched for a new computer (the pairing sheet only).
    QString pairCode;
    // The window's theme store (the appearance sheet).
    ThemeStore *themes = nullptr;
};

class SheetRouter
{
public:
    using Screen = std::function<QDialog *(const SheetContext &)>;

    // Registers (or replaces) the screen of `sheet`.
    void add(Sheet sheet, Screen screen);
    bool has(Sheet sheet) const { return m_screens.count(sheet) > 0; }
    // The new, unopened dialog of `sheet`, or nullptr when it has no screen or the screen
    // declined (returned nullptr).
    QDialog *create(Sheet sheet, const SheetContext &context) const;

private:
    std::map<Sheet, Screen> m_screens;
};

// The router with every screen of the application registered (SheetRegistrations.cpp).
SheetRouter standardSheets();
