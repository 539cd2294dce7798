#pragma once
// Files the program writes for its user to open: they live under one private root that only
// this user can enter (the runtime directory, or an own 0700 folder under the temporary
// path, never the shared temporary directory itself). Folders are 0700 and files 0600.

#include <QByteArray>
#include <QString>

namespace privatefiles {

// The private root, created when missing; throws PlatformError when it cannot be made private.
QString temporaryRoot();

// Creates the folder `path` (its parent must exist) with mode 0700; throws PlatformError.
void makeFolder(const QString &path);

// Writes `data` to `path` atomically, as a 0600 file; throws PlatformError.
void writeFile(const QString &path, const QByteArray &data);

} // namespace privatefiles
