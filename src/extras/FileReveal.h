#pragma once
// Shows a file in the desktop's file manager with the file selected, through the freedesktop
// FileManager1 D-Bus service; where no file manager answers, the containing folder is opened
// instead. Never blocks: the D-Bus call is asynchronous. GUI thread only.

#include <QString>
#include <functional>

namespace FileReveal {

void reveal(const QString &file);

// Replaces the platform call (tests record what would have been shown); an empty function
// restores it.
void setHandler(std::function<void(const QString &file)> handler);

} // namespace FileReveal
