/*
 * Holds the project and model rows with their ready flag, and answers lookups by scanning those
 * rows for an id. The changes to the lists or the flag go through update(), which announces a real
 * difference once, after all three fields are set. The generation is separate: a loader keeps the
 * one startLoad() returned and asks current() before handing its lists over.
 */
#include "store/ProjectsAndModels.h"

#include "model/Json.h"

#include <algorithm>

namespace {
// The row of `rows` whose "id" is `id`, or nullptr.
const QJsonObject *rowWithID(const QList<QJsonObject> &rows, const QString &id)
{
    const auto found = std::find_if(rows.cbegin(), rows.cend(), [&](const QJsonObject &row) {
        return json::string(row, QStringLiteral("id")) == id;
    });
    // The pointer refers into `rows` and holds only until that list changes.
    return found == rows.cend() ? nullptr : &*found;
}
} // namespace

QUuid ProjectsAndModels::startLoad()
{
    // Renewing first means a second load outdates the first, even for an unchanged selection.
    invalidate();
    return m_generation;
}

void ProjectsAndModels::setLists(const QList<QJsonObject> &projects, const QList<QJsonObject> &models)
{
    update(projects, models, m_ready);
}

void ProjectsAndModels::update(const QList<QJsonObject> &projects, const QList<QJsonObject> &models, bool ready)
{
    // A reload that brings equal lists stays silent, so observers are not made to rebuild.
    if (m_projects == projects && m_models == models && m_ready == ready)
        return;
    m_projects = projects;
    m_models = models;
    m_ready = ready;
    Q_EMIT changed();
}

bool ProjectsAndModels::offersModel(const QString &model) const
{
    return rowWithID(m_models, model) != nullptr;
}

QString ProjectsAndModels::firstModel() const
{
    if (m_models.isEmpty())
        return QString();
    return json::string(m_models.first(), QStringLiteral("id"));
}

std::optional<QString> ProjectsAndModels::defaultEffort(const QString &model) const
{
    if (const QJsonObject *row = rowWithID(m_models, model))
        return json::string(*row, QStringLiteral("defaultEffort"));
    return std::nullopt;
}

bool ProjectsAndModels::keepsProject(const QString &project) const
{
    return project == QLatin1String("current") || project.startsWith(QLatin1String("path:")) ||
           rowWithID(m_projects, project) != nullptr;
}
