#pragma once
// What changes the set of themes: importing pictures (published for everyone when this account
// manages the shared themes, else kept in the local picture library), withdrawing a theme for
// everyone or hiding it on this computer, and bringing hidden themes back. Owns nothing but the
// scratch folder of an upload run; works through the sources, the gallery's catalogue and the
// applied theme, and reports outcomes through `statusRaised`. GUI thread only.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

class AppliedTheme;
class ThemeCatalogue;
class ThemeSources;

class ThemeAdministration : public QObject
{
    Q_OBJECT

public:
    ThemeAdministration(ThemeSources *sources, ThemeCatalogue *catalogue, AppliedTheme *applied,
                        QObject *parent = nullptr);

    // Imports each file, then shows the local collection with the last import picked and applied.
    QCoro::Task<> importPhotos(QStringList files);
    // Withdraws a shared theme for everyone (when this account manages them) or hides it here.
    QCoro::Task<> deleteTheme(QString id);
    QCoro::Task<> restoreDeleted();

Q_SIGNALS:
    void statusRaised(const QString &status);

private:
    ThemeSources *m_sources;
    ThemeCatalogue *m_catalogue;
    AppliedTheme *m_applied;
};
