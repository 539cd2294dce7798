#include "store/ProjectsAndModels.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

// The projects and models of the selection on their own: which load may land, what is shown
// while a new load is under way, and what the lists offer the composer's choices.
class TestProjectsAndModels : public QObject
{
    Q_OBJECT

private:
    static QList<QJsonObject> rows(const QByteArray &text)
    {
        QList<QJsonObject> result;
        for (const QJsonValue &row : QJsonDocument::fromJson(text).array())
            result.append(row.toObject());
        return result;
    }
    static QList<QJsonObject> projects() { return rows(R"([{"id":"p1","name":"网站"},{"id":"p2"}])"); }
    static QList<QJsonObject> models()
    {
        return rows(R"([{"id":"gpt-5","defaultEffort":"high"},{"id":"gpt-5-mini"}])");
    }

private Q_SLOTS:
    void onlyTheStandingLoadLands()
    {
        ProjectsAndModels metadata;
        const QUuid older = metadata.startLoad();
        const QUuid newer = metadata.startLoad();
        QVERIFY(!metadata.current(older));
        QVERIFY(metadata.current(newer));
        metadata.invalidate(); // the agent changed while the newer load was under way
        QVERIFY(!metadata.current(newer));
    }

    void listsStayOnShowUntilTheNextLoadLands()
    {
        ProjectsAndModels metadata;
        QSignalSpy changed(&metadata, &ProjectsAndModels::changed);
        metadata.setLists(projects(), models());
        QVERIFY(!metadata.ready()); // the composer's choices are not matched yet
        metadata.markReady();
        QVERIFY(metadata.ready());
        QCOMPARE(changed.size(), 2);
        QCOMPARE(metadata.firstModel(), "gpt-5");

        // Another agent or a reconnect: not ready, the lists of the last load stay.
        metadata.unready();
        QVERIFY(!metadata.ready());
        QCOMPARE(metadata.models(), models());
        metadata.unready();
        metadata.setLists(projects(), models());
        QCOMPARE(changed.size(), 3); // nothing changed twice: announced once

        // Another device: nothing of the old one is shown.
        metadata.clear();
        QVERIFY(metadata.projects().isEmpty() && metadata.models().isEmpty());
        QCOMPARE(metadata.firstModel(), "");
        QCOMPARE(changed.size(), 4);
    }

    void whatTheListsOffer_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("model");
        QTest::addColumn<std::optional<QString>>("effort");
        QTest::newRow("listed, with a default effort") << "p1" << true << "gpt-5" << std::optional<QString>("high");
        QTest::newRow("listed, no default effort") << "p2" << true << "gpt-5-mini" << std::optional<QString>("");
        QTest::newRow("not listed") << "p9" << false << "o3" << std::optional<QString>();
        QTest::newRow("nothing chosen") << "" << false << "" << std::optional<QString>();
        QTest::newRow("the source thread's project") << "current" << true << "GPT-5" << std::optional<QString>();
        QTest::newRow("a folder of the computer") << "path:/srv/app" << true << "gpt-5 " << std::optional<QString>();
        QTest::newRow("a name like a folder choice") << "path" << false << "gpt" << std::optional<QString>();
    }
    void whatTheListsOffer()
    {
        QFETCH(QString, project);
        QFETCH(bool, kept);
        QFETCH(QString, model);
        QFETCH(std::optional<QString>, effort);
        ProjectsAndModels metadata;
        metadata.setLists(projects(), models());
        QCOMPARE(metadata.keepsProject(project), kept);
        QCOMPARE(metadata.offersModel(model), effort.has_value());
        QCOMPARE(metadata.defaultEffort(model), effort);
        metadata.clear();
        QCOMPARE(metadata.keepsProject(project), project == "current" || project.startsWith("path:"));
    }
};

QTEST_GUILESS_MAIN(TestProjectsAndModels)
#include "tst_projectsandmodels.moc"
