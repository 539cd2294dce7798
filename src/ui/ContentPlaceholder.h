#pragma once
// The placeholder of an empty pane: a symbol, a title and a short description, centred. The
// symbol is drawn in the secondary colour and follows palette switches; the texts are plain.

#include <QWidget>

class QLabel;

class ContentPlaceholder : public QWidget
{
    Q_OBJECT

public:
    ContentPlaceholder(const QString &symbol, const QString &title, const QString &description,
                       QWidget *parent = nullptr);

    QString title() const;
    QString description() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColours();

    QString m_symbolName;
    QLabel *m_symbol;
    QLabel *m_title;
    QLabel *m_description;
};
