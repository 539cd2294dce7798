#pragma once
// How the reference preview shows a URL, decided from the URL alone: the nine text kinds of
// files (markdown among them), any other local file, or a web page; and the sheet's title.
// For local files outside the text kinds, how our own file previewer shows them. Pure
// functions; nothing here reads a file's content.

#include <QString>
#include <QUrl>

namespace ReferenceKinds {

enum class Presentation {
    Text,     // read as UTF-8 and shown verbatim in a monospaced font
    Markdown, // read as UTF-8 and shown through the markdown view
    File,     // any other local file: the file previewer
    Web,      // anything that is not a local file: the web preview
};

// The file-URL test comes first, so a web address ending in ".md" is a web page. The
// extension is compared lowercased.
Presentation presentation(const QUrl &url);

// The file name for a local file; else the host, or "文章预览" when there is none.
QString title(const QUrl &url);

enum class FileKind {
    Image, // an image format QImageReader can decode
    Pdf,
    Text,  // any other type that is text (its MIME type inherits text/plain)
    Other, // shown as a card with the file's icon, name, size and type
};

// Decided from the file's name and its first bytes (at most a few kilobytes are read).
FileKind fileKind(const QString &path);

} // namespace ReferenceKinds
