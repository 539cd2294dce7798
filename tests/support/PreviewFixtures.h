#pragma once
// Small files for the preview suites, written on demand into a test's temporary folder: text in
// and out of UTF-8, PDFs of N pages drawn with QPdfWriter, PNGs (also one whose header claims
// a huge size), sparse files; and the light and dark screenshots every view test takes.

#include <QByteArray>
#include <QString>

class QWidget;

namespace PreviewFixtures {

// Writes `bytes` to `folder`/`name` and returns the path ("" on failure).
QString write(const QString &folder, const QString &name, const QByteArray &bytes);
// A PDF with `pages` pages, each with a heading and a few lines of Chinese text.
QString pdf(const QString &folder, const QString &name, int pages);
// A PNG of the given size filled with a gradient.
QByteArray png(int width, int height);
// A valid 1 × 1 PNG whose header is rewritten to claim width × height (checksum fixed up).
QByteArray pngClaiming(quint32 width, quint32 height);
// A file of `size` bytes that holds no data on disk.
QString sparse(const QString &folder, const QString &name, qint64 size);
// A log of exactly `bytes` bytes of valid UTF-8, Chinese and ASCII lines mixed.
QByteArray log(qsizetype bytes);
// A markdown document of about `bytes` bytes (never more): sections with a heading, Chinese and
// English paragraphs, a list, a quote, a table and fenced code, over and over.
QByteArray markdown(qsizetype bytes);
// C++ source of about `bytes` bytes (never more), Chinese comments included.
QByteArray cppSource(qsizetype bytes);
// Minified JSON of about `bytes` bytes (never more) on one line without a line break: an array of
// records with Chinese values.
QByteArray oneLineJson(qsizetype bytes);

// The PDF plugin this build wrote, and naming it as the preview's PDF engine, as the application
// names the one it installs.
QString pdfPlugin();
void usePdfPlugin();

// Saves widget->grab() as /tmp/<name>-light.png and /tmp/<name>-dark.png, switching the
// application's palette between them and back to light.
bool saveLightAndDark(QWidget *widget, const QString &name);

} // namespace PreviewFixtures
