#pragma once
// A line of status text that screen readers are told of as it shows, without taking the focus:
// it reads as a notification named by its words, and a notification that shows is spoken. For a
// wait that holds nothing of the keyboard (a start that may still open another page).

#include <QLabel>

class NoticeLine : public QLabel
{
    Q_OBJECT

public:
    explicit NoticeLine(const QString &text, QWidget *parent = nullptr);
};
