#include "conversation/preview/views/PlainTextFeed.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

namespace {
// About a screen and more for the first piece; later pieces are as large as one turn can take
// while staying well within a frame on a busy machine.
constexpr qsizetype firstPiece = 64 * 1024;
constexpr qsizetype laterPiece = 64 * 1024;

// The piece of `text` from `from` of about `size` characters, ended after a line break where
// there is one, so that no line is split across two insertions' layouts needlessly.
qsizetype pieceEnd(const QString &text, qsizetype from, qsizetype size)
{
    const qsizetype end = from + size;
    if (end >= text.size())
        return text.size();
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), end);
    return lineEnd < 0 || lineEnd - end > size ? end : lineEnd + 1;
}
} // namespace

void PlainTextFeed::start(QPlainTextEdit *view, const QString &text)
{
    const quint64 generation = ++m_generation;
    m_view = view;
    m_text = text;
    m_at = pieceEnd(m_text, 0, firstPiece);
    view->setPlainText(m_text.left(m_at));
    if (m_at < m_text.size())
        QTimer::singleShot(0, this, [this, generation] { next(generation); });
    else
        m_text.clear();
}

void PlainTextFeed::stop()
{
    ++m_generation;
    m_text.clear();
}

void PlainTextFeed::next(quint64 generation)
{
    // A newer text replaced this one, or the view is gone.
    if (generation != m_generation || !m_view) {
        if (!m_view)
            m_text.clear();
        return;
    }
    const qsizetype end = pieceEnd(m_text, m_at, laterPiece);
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(m_text.mid(m_at, end - m_at));
    m_at = end;
    if (m_at < m_text.size())
        QTimer::singleShot(0, this, [this, generation] { next(generation); });
    else
        m_text.clear();
}
