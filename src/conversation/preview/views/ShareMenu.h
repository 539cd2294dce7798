#pragma once
// The preview's share menu for one file or web address: save a copy of the file (written
// atomically, so the destination is either the old file or a complete copy), copy its path or
// the link, open it with the default application, or show the file in the file manager. Web
// addresses are only ever handed on when they are http or https.

#include <QMenu>
#include <QUrl>
#include <optional>

class ShareMenu : public QMenu
{
    Q_OBJECT

public:
    explicit ShareMenu(const QUrl &url, QWidget *parent = nullptr);

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url); // rebuilds the actions

    // Copies `source` to `destination` through a temporary file that replaces the destination
    // only once complete. Blocking. The error's text on failure.
    static std::optional<QString> saveCopy(const QString &source, const QString &destination);
    // Asks the freedesktop file manager to show the file selected; opens its folder when no
    // file manager answers.
    static void reveal(const QString &path);

    // The save dialog's choice, without the dialog: copies on a worker thread and reports a
    // failure in a message box over the menu's parent.
    void saveTo(const QString &destination);

Q_SIGNALS:
    void saved(const QString &destination);
    void saveFailed(const QString &message);

private:
    void rebuild();
    void askDestination();

    QUrl m_url;
};
