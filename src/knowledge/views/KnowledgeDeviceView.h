#pragma once
// The synchronisation card of one computer: a matrix of the library's items against the two
// agents (Codex, Claude Code), "保存同步选择" and "立即同步", and the computer's last report.
// Ticks are loaded from the computer's saved selection each time the card comes on screen and
// change nothing until they are saved; the report and the item rows follow every new record.

#include "model/Agent.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

class KnowledgeStore;
class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

class KnowledgeDeviceView : public QWidget
{
    Q_OBJECT

public:
    KnowledgeDeviceView(KnowledgeStore *library, QJsonObject device, QWidget *parent = nullptr);

    const QJsonObject &device() const { return m_device; }
    // A record of the same computer and selection revision: the report follows it, the ticks stay.
    void setDevice(QJsonObject device);
    const QSet<QString> &selected() const { return m_selected; }
    // The checkbox of an item id and agent; nullptr when none shows.
    QCheckBox *choice(const QString &id, Agent agent) const;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showMatrix();
    void showReport();
    void updateBusy();

    KnowledgeStore *m_library;
    QJsonObject m_device;
    QSet<QString> m_selected;

    QLabel *m_name;
    QWidget *m_matrix = nullptr;
    QVBoxLayout *m_matrixSlot;
    QList<QCheckBox *> m_choices;
    QPushButton *m_save;
    QPushButton *m_sync;
    QWidget *m_report = nullptr;
    QVBoxLayout *m_reportSlot;
};
