// Knowledge editor cost on a 5 MB text file (65,536 lines of mixed Chinese and ASCII, CR LF
// endings): opening the item on that file (Base64 and UTF-8 decoding, line split, document
// load and first paint), and writing one edit back (block walk, line-ending rejoin, UTF-8 and
// Base64 encoding) when switching to another file. The same text loaded into a bare
// QPlainTextEdit, read back with toPlainText() and cleared is measured in the same run as the
// reference.
// Prints median and worst of several runs in milliseconds and the ratio to the reference.

#include "BenchFigures.h"
#include "knowledge/KnowledgeStore.h"
#include "knowledge/views/KnowledgeEditor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int runs = 7;

QByteArray fileBytes()
{
    // 80 bytes per line with its CR LF: 20 Chinese characters (60 bytes) and 18 ASCII ones.
    const QByteArray line =
        QStringLiteral("部署前先运行测试再执行脚本最后检查健康状态- step: ok ////").toUtf8().left(78) +
        "\r\n";
    return line.repeated(65536);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QByteArray bytes = fileBytes();
    const QString text = QString::fromUtf8(bytes);
    QJsonObject item{{QStringLiteral("id"), QStringLiteral("big")},
                     {QStringLiteral("kind"), QStringLiteral("skill")},
                     {QStringLiteral("name"), QStringLiteral("big")},
                     {QStringLiteral("title"), QStringLiteral("大文件")},
                     {QStringLiteral("revision"), 1},
                     {QStringLiteral("files"),
                      QJsonArray{QJsonObject{{QStringLiteral("path"), QStringLiteral("SKILL.md")},
                                             {QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())}},
                                 QJsonObject{{QStringLiteral("path"), QStringLiteral("notes.md")},
                                             {QStringLiteral("data"), QString()}}}}};
    KnowledgeStore library(nullptr);

    std::vector<double> open, write, referenceLoad, referenceRead;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        auto *editor = new KnowledgeEditor(&library, item);
        editor->resize(700, 600);
        editor->show();
        QCoreApplication::processEvents();
        open.push_back(clock.nsecsElapsed() / 1e6);

        auto *edit = editor->findChild<QPlainTextEdit *>(QStringLiteral("editor.text"));
        edit->moveCursor(QTextCursor::Start);
        edit->insertPlainText(QStringLiteral("改"));
        clock.restart();
        editor->chooseFile(1);
        QCoreApplication::processEvents();
        write.push_back(clock.nsecsElapsed() / 1e6);
        const QByteArray written =
            QByteArray::fromBase64(editor->files().at(0).value(QStringLiteral("data")).toString().toLatin1());
        if (written != QStringLiteral("改").toUtf8() + bytes)
            qFatal("the edit was not written back exactly");
        delete editor;

        clock.restart();
        auto *bare = new QPlainTextEdit;
        bare->resize(700, 600);
        bare->setPlainText(text);
        bare->show();
        QCoreApplication::processEvents();
        referenceLoad.push_back(clock.nsecsElapsed() / 1e6);
        clock.restart();
        const QString back = bare->toPlainText();
        bare->setPlainText(QString());
        QCoreApplication::processEvents();
        referenceRead.push_back(clock.nsecsElapsed() / 1e6);
        if (back.isEmpty())
            qFatal("reference read nothing");
        delete bare;
    }

    const Figures o = summarise(open), w = summarise(write), rl = summarise(referenceLoad),
                  rr = summarise(referenceRead);
    std::printf("5 MB text file, %d runs (ms)\n", runs);
    std::printf("open item on the file:       median %8.1f  worst %8.1f\n", o.median, o.worst);
    std::printf("  bare QPlainTextEdit load:  median %8.1f  worst %8.1f  ratio %.2f\n", rl.median, rl.worst,
                o.median / rl.median);
    std::printf("write one edit back:         median %8.1f  worst %8.1f\n", w.median, w.worst);
    std::printf("  bare read and clear:       median %8.1f  worst %8.1f  ratio %.2f\n", rr.median, rr.worst,
                w.median / rr.median);
    return 0;
}
