#pragma once
// Fills a PlainTextPage with a long text in pieces, one per event-loop turn, so the window keeps
// painting and answering while a large file goes in; the first piece, a screen and more, shows at
// once. Later pieces are sized by time: each holds what the pieces before it inserted in about
// `pieceBudget`, so a slow or busy machine takes smaller ones. A line longer than `longestBlock`
// goes in as several blocks, the later ones marked as continuations, so that no block the view
// lays out whole is ever megabytes long (the view copies it back as one line). A new text (or
// stop()) drops what was left of the previous one.

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>

class PlainTextPage;

class PlainTextFeed : public QObject
{
    Q_OBJECT

public:
    explicit PlainTextFeed(QObject *parent = nullptr) : QObject(parent) {}

    // Characters of one block at most: a screen of wrapped lines in the preview's font.
    static constexpr qsizetype longestBlock = 4096;
    static constexpr std::chrono::milliseconds pieceBudget{8};

    void start(PlainTextPage *view, const QString &text);
    void stop();
    bool filling() const { return !m_text.isEmpty(); }

private:
    void next(quint64 generation);
    // Inserts the text from m_at up to about `units` units of work (see the .cpp) at the end of the
    // view's document.
    void insertPiece(qsizetype units);

    QPointer<PlainTextPage> m_view;
    QString m_text; // the text still going into the view
    qsizetype m_at = 0;
    // m_at lies inside a line longer than longestBlock: the next block continues it.
    bool m_insideLine = false;
    // Nanoseconds one unit of work took in the pieces so far (smoothed); 0 before the first.
    double m_unitNanoseconds = 0;
    quint64 m_generation = 0;
};
