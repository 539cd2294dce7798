#pragma once
// Realistic transcript content for view tests, screenshots and the transcript benchmark: turns
// of Chinese and English text with code and a table, tool runs with output, images as data
// URLs, an open question and a delivered message, plus the live extras of a working thread.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class FakeThreads;

namespace TranscriptFixtures {

// A data URL of a PNG (or JPEG) picture of `width` × `height` pixels with a gradient and a shape.
QString imageDataUrl(int width, int height, const char *format = "PNG", int hue = 210);

// One transcript item ({"id", "type", "text"}) and one turn of items, as the service sends them.
QJsonObject item(const QString &id, const QString &type, const QString &text);
QJsonObject turnOf(const QString &id, const QJsonArray &items);

// One of a few kinds of realistic turns, chosen by `index` (images every so often when `images`).
QJsonObject realisticTurn(int index, bool images = true);

// The screenshot thread: a question about the code, a reply with code and a table, a tool run
// with output, a message with two images, an open question and a delivered message.
QList<QJsonObject> screenshotTurns();
// A few short turns, then a question answered by one long reply: `sections` sections, each a
// heading and a paragraph of five links ("文档 <section>-<link>"); 150 sections make about 200 KB.
QList<QJsonObject> longReplyTurns(int sections);
// Thread-level keys of a thread at work: status "active", a hint and two delivery states.
QJsonObject workingState();

// Puts `turns` and `state` into the thread of `threads`.
void install(FakeThreads &threads, const QString &device, const QString &thread,
             const QList<QJsonObject> &turns, const QJsonObject &state = {});

} // namespace TranscriptFixtures
