#pragma once
// Projects and models of the selected device and agent: the lists the composer offers when a
// thread is created or its model changed, whether they were loaded and matched with the
// composer's choices for the selection as it stands (ready), and the generation a load must
// still hold to be taken. Guarantees: each load and each invalidate() (the store's answer to a
// change of device, agent or access) starts a new generation, so a load asked for an earlier
// selection is no longer current() when it lands; while not ready, the lists of the previous
// load may stay on show until the next one lands, while clear() shows none. `changed` follows
// every change of the lists or of ready. GUI thread only.

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

class ProjectsAndModels : public QObject
{
    Q_OBJECT

public:
    const QList<QJsonObject> &projects() const { return m_projects; }
    const QList<QJsonObject> &models() const { return m_models; }
    bool ready() const { return m_ready; }

    // ---- Loads --------------------------------------------------------------------------------
    // A load starts for the selection as it stands; returns its generation.
    QUuid startLoad();
    // Whether the load of `generation` may still land.
    bool current(const QUuid &generation) const { return m_generation == generation; }
    // The device, agent or access changed: a load under way is dropped when it lands.
    void invalidate() { m_generation = QUuid::createUuid(); }
    // A load landed: its lists are shown; ready stays as it was until markReady().
    void setLists(const QList<QJsonObject> &projects, const QList<QJsonObject> &models);
    // The composer's choices have been matched with the lists: a thread may be created.
    void markReady() { update(m_projects, m_models, true); }
    // Not ready until the next load lands; the lists stay on show meanwhile.
    void unready() { update(m_projects, m_models, false); }
    // Another device, or the device locked: no lists and not ready.
    void clear() { update({}, {}, false); }

    // ---- What the lists offer -----------------------------------------------------------------
    bool offersModel(const QString &model) const;
    // The id of the first model offered; "" when none is.
    QString firstModel() const;
    // The default effort of `model`; nothing when it is not offered ("" when it names none).
    std::optional<QString> defaultEffort(const QString &model) const;
    // Whether the project choice `project` still stands: "current" (the source thread's
    // project) and "path:…" choices stand on their own, any other must be listed.
    bool keepsProject(const QString &project) const;

Q_SIGNALS:
    void changed();

private:
    void update(const QList<QJsonObject> &projects, const QList<QJsonObject> &models, bool ready);

    QList<QJsonObject> m_projects;
    QList<QJsonObject> m_models;
    bool m_ready = false;
    QUuid m_generation = QUuid::createUuid();
};
