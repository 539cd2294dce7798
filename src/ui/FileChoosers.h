#pragma once
// What the open dialogs for pictures share: where they start (the user's Pictures folder, else
// home, never the process's working folder) and the name filters for every picture type this
// program reads from a file (the raster formats of imageDecoding that Qt can read here, never
// SVG), the first filter holding them all. The dialogs stay QFileDialogs opened
// without DontUseNativeDialog, so the desktop's own chooser (the portal's, through Qt's platform
// theme) shows where there is one.

#include <QString>
#include <QStringList>

namespace FileChoosers {

// The user's Pictures folder when it exists, else the home folder.
QString picturesFolder();
// "<allLabel> (*.bmp *.gif *.jpg …)" first, then one filter per readable picture type.
QStringList imageFilters(const QString &allLabel);

// Whether the desktop's file chooser portal is installed under one of the XDG data folders
// `dataDirs`: the portal service itself and a backend (GNOME's, KDE's, …) that offers a file
// chooser. Read from files only, before any D-Bus connection exists.
bool portalChooserInstalled(const QStringList &dataDirs);
// The XDG data folders of this session ($XDG_DATA_DIRS, else /usr/local/share and /usr/share).
QStringList dataDirs();

} // namespace FileChoosers
