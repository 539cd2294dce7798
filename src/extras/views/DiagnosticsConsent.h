#pragma once
// The diagnostics consent gate around the main window's content, the first-run consent form it
// shows until a choice for the current privacy policy is stored, and the privacy settings sheet
// that changes the choice later. The choice, its storage and the uploads are the recorder's
// (Diagnostics); these views only read its flags and call setSelection / setEnabled.

#include <QDialog>
#include <QUrl>
#include <QWidget>

class Diagnostics;
class QCheckBox;
class QPushButton;
class QStackedLayout;

namespace DiagnosticsLinks {
// "/privacy.html" at the service's own origin.
QUrl privacyPage();
} // namespace DiagnosticsLinks

// The first-run form: moving the switch changes only the recorder's selection; the button
// stores it.
class DiagnosticsConsentView : public QWidget
{
    Q_OBJECT

public:
    explicit DiagnosticsConsentView(Diagnostics *diagnostics, QWidget *parent = nullptr);

    QCheckBox *shareSwitch() const { return m_switch; }
    QPushButton *confirmButton() const { return m_confirm; }

private:
    void refresh();

    Diagnostics *m_diagnostics;
    QCheckBox *m_switch;
    QPushButton *m_confirm;
};

// Shows the consent form (filling the whole area, centred) until the recorder has a choice,
// then the content; saving the choice swaps at once. The content is owned by the gate.
class DiagnosticsConsentGate : public QWidget
{
    Q_OBJECT

public:
    DiagnosticsConsentGate(Diagnostics *diagnostics, QWidget *content, QWidget *parent = nullptr);

    bool showsContent() const;
    // A choice is stored: the content shows, or is about to.
    bool choiceSaved() const;
    QWidget *content() const { return m_content; }
    // The form, or null when the choice was already saved before the gate was built.
    DiagnosticsConsentView *consentView() const { return m_consent; }

Q_SIGNALS:
    // The choice is saved: emitted just before the content takes the form's place, so whoever
    // fills the content does it now and the keyboard goes from the form straight into it.
    void opening();

private:
    void refresh();

    Diagnostics *m_diagnostics;
    QWidget *m_content;
    QWidget *m_consentPage = nullptr;
    DiagnosticsConsentView *m_consent = nullptr;
    QStackedLayout *m_stack;
};

// The privacy and diagnostics sheet: every switch change is stored at once; "完成" or Escape
// closes it. Opened window-modal over the workspace (440 × 280).
class DiagnosticSettingsView : public QDialog
{
    Q_OBJECT

public:
    explicit DiagnosticSettingsView(Diagnostics *diagnostics, QWidget *parent = nullptr);

    // Opens the sheet over `parent`'s window; it deletes itself when closed.
    static DiagnosticSettingsView *openSheet(Diagnostics *diagnostics, QWidget *parent);

    QCheckBox *shareSwitch() const { return m_switch; }

private:
    void refresh();

    Diagnostics *m_diagnostics;
    QCheckBox *m_switch;
};
