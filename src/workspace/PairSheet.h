#pragma once
// The sheet that shows a freshly fetched binding code for a new computer, with a button that
// copies it. It fetches nothing itself.

#include <QDialog>

class PairSheet : public QDialog
{
    Q_OBJECT

public:
    PairSheet(const QString &code, QWidget *parent = nullptr);
};
