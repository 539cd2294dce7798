#include "workspace/RootView.h"

#include "conversation/typography/TypographyPreferences.h"
#include "conversation/typography/views/TypographySettingsView.h"
#include "extras/views/DiagnosticsConsent.h"
#include "store/Store.h"
#include "ui/Theme.h"
#include "workspace/LaunchChoice.h"
#include "workspace/LoginView.h"
// WorkspaceView.h keeps a QPointer to this panel and only declares it.
#include "workspace/ThreadEditView.h"
#include "workspace/WorkspaceView.h"

#include <QApplication>
#include <QStackedLayout>
#include <QVBoxLayout>

RootView::RootView(Store *store, Diagnostics *diagnostics, TypographyPreferences *typography, QWidget *parent)
    : QWidget(parent), m_store(store), m_typography(typography), m_pages(new QWidget),
      m_stack(new QStackedLayout(m_pages))
{
    m_gate = new DiagnosticsConsentGate(diagnostics, m_pages, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_gate);

    connect(store, &Store::sessionChanged, this, &RootView::showPage);
    connect(m_gate, &DiagnosticsConsentGate::opening, this, &RootView::showPage);
    connect(typography, &TypographyPreferences::showingEditorChanged, this, &RootView::showTypography);
    connect(&Theme::notifier(), &Theme::Notifier::changed, this, &RootView::applyTint);
    applyTint();
    showPage();
    if (typography->showingEditor())
        showTypography(true);
}

void RootView::showPage()
{
    // Behind the consent form (a first start) the page is built once the choice is saved: the
    // form is all the first screen shows.
    if (!m_gate->choiceSaved())
        return;
    const bool signedIn = m_store->authenticated();
    if (m_page && signedIn == m_pageSignedIn)
        return;
    QWidget *next = signedIn ? static_cast<QWidget *>(new WorkspaceView(m_store))
                             : static_cast<QWidget *>(new LoginView(m_store));
    if (auto *login = qobject_cast<LoginView *>(next))
        login->setWaiting(m_launching);
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    if (m_page) {
        m_stack->removeWidget(m_page);
        m_page->deleteLater();
    }
    m_page = next;
    m_pageSignedIn = signedIn;
    enterPage();
}

void RootView::awaitLaunch(LaunchChoice::Launcher *launcher)
{
    if (launcher->branch() == LaunchChoice::Branch::StandardInput)
        return;
    setLaunching(true);
    const auto settle = [this, launcher = QPointer<LaunchChoice::Launcher>(launcher)] {
        if ((!launcher || launcher->started()) && !m_store->busy())
            setLaunching(false);
    };
    connect(launcher, &LaunchChoice::Launcher::finished, this, settle);
    connect(m_store, &Store::busyChanged, this, settle);
}

void RootView::setLaunching(bool launching)
{
    if (launching == m_launching)
        return;
    m_launching = launching;
    if (auto *login = qobject_cast<LoginView *>(m_page))
        login->setWaiting(launching);
    if (!launching) {
        enterPage();
        return;
    }
    // A window not yet active gives its remembered focus back as it becomes active: the login
    // form's, had the page been entered before the wait began, is forgotten.
    QWidget *remembered = window()->focusWidget();
    if (remembered && !isActiveWindow() && m_pages->isAncestorOf(remembered))
        remembered->clearFocus();
}

void RootView::enterPage()
{
    // The keyboard follows into the page when it was left on the page before or on the consent
    // form (both gone from view, or about to go): a page takes it where its focus proxy says (the
    // login form's account field), a page that names none keeps what its own screens chose. A
    // waiting form takes it once the wait is over.
    if (!m_page || m_launching)
        return;
    QWidget *focus = window()->focusWidget();
    const bool chosen = focus && focus != m_pages && m_pages->isAncestorOf(focus);
    if (chosen && focus->isVisible())
        return;
    if (m_page->focusProxy()) {
        m_page->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (chosen)
        return;
    // Nothing chosen (a start that opened the workspace): its first stop, as after a sign-in.
    for (QWidget *w = m_page->nextInFocusChain(); w && w != m_page; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() &&
            m_page->isAncestorOf(w)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void RootView::showTypography(bool showing)
{
    if (!showing) {
        if (m_sheet)
            m_sheet->close();
        return;
    }
    if (m_sheet)
        return;
    m_sheet = new TypographySettingsView(m_typography, window());
    m_sheet->setWindowModality(Qt::WindowModal);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    // However the sheet closes ("完成", Escape, the window manager), the flag follows.
    connect(m_sheet, &QDialog::finished, m_typography,
            [typography = m_typography] { typography->setShowingEditor(false); });
    m_sheet->open();
}

void RootView::applyTint()
{
    setPalette(Theme::tinted(palette(), QApplication::palette()));
}
