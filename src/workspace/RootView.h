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

private:
    void showPage();
    void showTypography(bool showing);
    void applyTint();

    Store *m_store;
    TypographyPreferences *m_typography;
    QWidget *m_pages;
    QStackedLayout *m_stack;
    DiagnosticsConsentGate *m_gate;
    QWidget *m_page = nullptr;
    bool m_pageSignedIn = false;
    QPointer<TypographySettingsView> m_sheet;
};
