// Starts the test service on 127.0.0.1 so the application can be run against it by hand:
//
//   orvane_fake_service [PORT]            (default 8787)
//   cmake -B build-local -DORVANE_ORIGIN=http://127.0.0.1:8787 && cmake --build build-local
//   build-local/src/orvane
//
// One account (name "u", password "p", invitation code "INVITE-7") with two computers that
// unlock with the PIN 0123, and a few threads. Device access and the API "security" are
// answered as in the store tests (FakeAccess); the knowledge library is guarded by d1 and holds
// the example library of the knowledge tests (FakeKnowledge). The device list goes out the moment each
// channel opens. Every request is logged on standard error.
//
// With ORVANE_FAKE_UPDATES set to a folder, every file in it is served under
// "/updates/orvaneai/linux/": put a package and the latest.json that scripts/sign-update.sh wrote
// for it there to try the updater of an installed package built for this origin.

#include "support/FakeAccess.h"
#include "support/FakeAccount.h"
#include "support/FakeKnowledge.h"
#include "support/FakeService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool ok = true;
    const quint16 port = arguments.size() > 1 ? arguments.at(1).toUShort(&ok) : quint16(8787);
    if (!ok) {
        std::fprintf(stderr, "usage: orvane_fake_service [PORT]\n");
        return 2;
    }

    FakeService service;
    if (!service.listen(port)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    FakeAccount account(service);
    account.name = QStringLiteral("u");
    account.password = QStringLiteral("p");
    account.devices = {FakeAccount::device(QStringLiteral("d1"), QStringLiteral("工作站")),
                       FakeAccount::device(QStringLiteral("d2"), QStringLiteral("笔记本"), true, false)};
    account.threads.insert(
        QStringLiteral("d1"),
        {FakeAccount::thread(QStringLiteral("t1"), QStringLiteral("重构会话列表的分页逻辑")),
         FakeAccount::thread(QStringLiteral("t2"), QStringLiteral("修复登录页在窄窗口下的布局")),
         FakeAccount::thread(QStringLiteral("claude:t3"), QStringLiteral("整理发布说明"))});
    account.threads.insert(QStringLiteral("d2"), FakeAccount::numberedThreads(3, QStringLiteral("n")));
    FakeAccess access(service, account);
    for (const QString &device : {QStringLiteral("d1"), QStringLiteral("d2")})
        access.computer(device).pin = QStringLiteral("0123");
    access.guardDevice = QStringLiteral("d1");
    FakeKnowledge knowledge(service);
    knowledge.fillExample();

    const QString updates = qEnvironmentVariable("ORVANE_FAKE_UPDATES");
    if (!updates.isEmpty()) {
        for (const QFileInfo &entry : QDir(updates).entryInfoList(QDir::Files)) {
            QFile file(entry.filePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            service.serve(QStringLiteral("/updates/orvaneai/linux/") + entry.fileName(),
                          FakeService::HttpReply::bytes(file.readAll()));
            std::fprintf(stderr, "serving /updates/orvaneai/linux/%s\n", qPrintable(entry.fileName()));
        }
    }

    QObject::connect(&service, &FakeService::requestReceived, &app,
                     [](const QString &path) { std::fprintf(stderr, "request %s\n", qPrintable(path)); });
    QObject::connect(&service, &FakeService::connectionOpened, &app,
                     [] { std::fprintf(stderr, "channel opened\n"); });
    QObject::connect(&service, &FakeService::messageReceived, &app, [](const QJsonObject &message) {
        std::fprintf(stderr, "command %s\n", qPrintable(message.value(QStringLiteral("action")).toString()));
    });

    std::printf("%s\naccount: u / p, PIN 0123\n", qPrintable(service.origin().toString()));
    std::fflush(stdout);
    return app.exec();
}
