// A stand-in for the desktop portal's file chooser, for the desktop suites: another program on the
// same X server and session bus that owns "org.freedesktop.portal.Desktop", so an application
// whose file dialogs go through Qt's portal platform theme opens its choosers here.
//
//   orvane_portal_chooser FOLDER
//
// OpenFile shows a window of its own, transient for the application's window, with a name field
// whose completion list holds the files of FOLDER (a prefix opens it). Return takes the name as
// typed when it is a file there, else the list's first match, as the desktop's choosers do;
// Escape cancels. What happens next is the test's to order, through the control object
// ("/control", interface "org.orvane.test.Chooser"): `Hide` takes the window off the screen (the
// window manager then gives the keyboard back), `Answer` sends the request's Response. A real
// portal does both as the chooser closes, and the application can meet them in either order.
// `State` says "idle", "open" (the window is up, nothing chosen yet), "listing" (and the completion
// list shows) or "chosen"; `Window` gives
// the chooser window's id once it is up.
//
// Prints "ready" on standard output once it owns the name.

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace {

class ChooserWindow : public QWidget
{
public:
    ChooserWindow(const QString &folder, const std::function<void(const QString &)> &chosen)
    {
        setWindowTitle(QStringLiteral("Choose a picture"));
        auto *layout = new QVBoxLayout(this);
        auto *field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("name"));
        layout->addWidget(field);
        const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
        auto *completer = new QCompleter(names, field);
        m_completer = completer;
        completer->setCompletionMode(QCompleter::PopupCompletion);
        field->setCompleter(completer);
        resize(360, 80);
        QObject::connect(field, &QLineEdit::returnPressed, this, [=] {
            const QString typed = field->text();
            if (names.contains(typed)) {
                chosen(QDir(folder).filePath(typed));
                return;
            }
            completer->setCompletionPrefix(typed);
            if (completer->completionCount() > 0)
                chosen(QDir(folder).filePath(completer->currentCompletion()));
        });
        // Escape with the list open closes the list (the completer takes it); else it cancels.
        auto *cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        QObject::connect(cancel, &QShortcut::activated, this, [chosen] { chosen(QString()); });
    }
    bool listing() const { return m_completer->popup()->isVisible(); }

private:
    QCompleter *m_completer = nullptr;
};

class Portal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)

public:
    explicit Portal(const QString &folder) : m_folder(folder) {}
    uint version() const { return 3; }

public Q_SLOTS:
    QDBusObjectPath OpenFile(const QString &parentWindow, const QString &title, const QVariantMap &options)
    {
        Q_UNUSED(title);
        Q_UNUSED(options);
        ++m_requests;
        m_handle = QStringLiteral("/org/freedesktop/portal/desktop/request/chooser/r%1").arg(m_requests);
        m_chosen.reset();
        m_window = std::make_unique<ChooserWindow>(m_folder, [this](const QString &path) {
            if (!m_chosen)
                m_chosen = path;
        });
        bool parsed = false;
        const WId parent =
            parentWindow.startsWith(QLatin1String("x11:")) ? parentWindow.mid(4).toULongLong(&parsed, 16) : 0;
        m_window->winId();
        if (parsed && parent)
            m_window->windowHandle()->setTransientParent(QWindow::fromWinId(parent));
        m_window->show();
        m_window->activateWindow();
        return QDBusObjectPath(m_handle);
    }

public:
    QString state() const
    {
        if (m_chosen)
            return QStringLiteral("chosen");
        if (!m_window || !m_window->isVisible())
            return QStringLiteral("idle");
        return m_window->listing() ? QStringLiteral("listing") : QStringLiteral("open");
    }
    uint window() const { return m_window ? uint(m_window->winId()) : 0; }
    void hide()
    {
        if (m_window)
            m_window->hide();
    }
    bool answer()
    {
        if (!m_chosen)
            return false;
        QDBusMessage response = QDBusMessage::createSignal(
            m_handle, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        QVariantMap results;
        if (!m_chosen->isEmpty())
            results.insert(QStringLiteral("uris"), QStringList{QUrl::fromLocalFile(*m_chosen).toString()});
        response << uint(m_chosen->isEmpty() ? 1 : 0) << results;
        m_chosen.reset();
        return QDBusConnection::sessionBus().send(response);
    }

private:
    QString m_folder;
    int m_requests = 0;
    QString m_handle;
    std::unique_ptr<ChooserWindow> m_window;
    std::optional<QString> m_chosen; // empty: cancelled
};

class Control : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvane.test.Chooser")

public:
    explicit Control(Portal *portal) : m_portal(portal) {}

public Q_SLOTS:
    QString State() { return m_portal->state(); }
    uint Window() { return m_portal->window(); }
    void Hide() { m_portal->hide(); }
    bool Answer() { return m_portal->answer(); }

private:
    Portal *m_portal;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: orvane_portal_chooser FOLDER\n");
        return 2;
    }
    Portal portal(arguments.at(1));
    Control control(&portal);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "orvane_portal_chooser: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QApplication::exec();
}

#include "orvane_portal_chooser.moc"
