#pragma once
// Reading a whole file as strict UTF-8 text, for the preview's text kinds. Blocking: the
// preview calls it on a worker thread. Invalid sequences, an unreadable file and a file larger
// than the limit all give no text; a leading byte-order mark is dropped.

#include <QString>
#include <optional>

namespace Utf8File {

// Files the store fetches are at most this size; a bigger one did not come from there.
inline constexpr qint64 maximumBytes = 8 * 1024 * 1024;

std::optional<QString> read(const QString &path, qint64 limit = maximumBytes);

} // namespace Utf8File
