#pragma once
// The main window's content: the diagnostics consent gate around the signed-out login view or
// the signed-in workspace, following Store::authenticated (a fresh login view each time the
// session ends), and the typography sheet opened over whichever page shows while
// TypographyPreferences::showingEditor is true. Controls are tinted with the label colour.

#include "conversation/typography/views/TypographySettingsView.h"

#include <QPointer>
#include <QWidget>

class Diagnostics;
class DiagnosticsConsentGate;
namespace LaunchChoice {
class Launcher;
}
class QStackedLayout;
class Store;
class TypographyPreferences;

class RootView : public QWidget
{
    Q_OBJECT

public:
    RootView(Store *store, Diagnostics *diagnostics, TypographyPreferences *typography,
             QWidget *parent = nullptr);

    DiagnosticsConsentGate *gate() const { return m_gate; }
    // The login view or the workspace, whichever the session calls for; none while the consent
    // form shows.
    QWidget *page() const { return m_page; }
    TypographySettingsView *typographySheet() const { return m_sheet; }
    // While the start finds out whether a saved session opens (or opens the preview), the login
    // form says what it waits for and does not take the keyboard (its fields stay usable, its
    // buttons wait): a start that ends in the workspace announces nothing of a form the user
    // never used. Once the launcher has started and the store is no longer busy, the page
    // showing takes the keyboard if nothing holds it. A sign-in line on standard input may never
    // come: the form is usable at once then.
    void awaitLaunch(LaunchChoice::Launcher *launcher);
    bool launching() const { return m_launching; }

private:
    void showPage();
    void setLaunching(bool launching);
    void enterPage();
    void showTypography(bool showing);
    void applyTint();

    Store *m_store;
    TypographyPreferences *m_typography;
    QWidget *m_pages;
    QStackedLayout *m_stack;
    DiagnosticsConsentGate *m_gate;
    QWidget *m_page = nullptr;
    bool m_pageSignedIn = false;
    bool m_launching = false;
    QPointer<TypographySettingsView> m_sheet;
};
