// Starts the test service on 127.0.0.1 so the application can be run against it by hand:
//
//   orvane_fake_service [PORT]            (default 8787)
//
// scripts/run-local.sh builds it and an application for http://127.0.0.1:8787 in build-local/,
// starts it and then the application, and stops it when the application exits.
//
// One account (name "u", password "p", invitation code "INVITE-7") with two computers that
// unlock with the PIN 0123 and realistic threads on both (support/LocalService.h says which);
// sends, stops and answers are answered. Device access and the API "security" are answered as
// in the store tests (FakeAccess); the knowledge library is guarded by 工作站 and holds the
// example library of the knowledge tests (FakeKnowledge). The device list goes out the moment
// each channel opens. Every request is logged on standard error.
//
// With ORVANE_FAKE_UPDATES set to a folder, every file in it is served under
// "/updates/orvaneai/linux/": put a package and the latest.json that scripts/sign-update.sh wrote
// for it there to try the updater of an installed package built for this origin.

#include "support/LocalService.h"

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

    LocalService local;
    FakeService &service = local.service;
    if (!local.listen(port)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }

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

    std::printf("%s\naccount: %s / %s, PIN %s\n", qPrintable(service.origin().toString()),
                qPrintable(LocalService::accountName), qPrintable(LocalService::password),
                qPrintable(LocalService::pin));
    std::fflush(stdout);
    return app.exec();
}
