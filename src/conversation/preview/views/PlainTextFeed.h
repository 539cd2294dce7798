#pragma once
// Fills a QPlainTextEdit with a long text in pieces, one per event-loop turn, so the window keeps
// painting and answering while a large file goes in; the first piece shows at once. A new text
// (or stop()) drops what was left of the previous one.

#include <QObject>
#include <QPointer>
#include <QString>

class QPlainTextEdit;

class PlainTextFeed : public QObject
{
    Q_OBJECT

public:
    explicit PlainTextFeed(QObject *parent = nullptr) : QObject(parent) {}

    void start(QPlainTextEdit *view, const QString &text);
    void stop();
    bool filling() const { return !m_text.isEmpty(); }

private:
    void next(quint64 generation);

    QPointer<QPlainTextEdit> m_view;
    QString m_text; // the text still going into the view
    qsizetype m_at = 0;
    quint64 m_generation = 0;
};
