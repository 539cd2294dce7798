// Measures the transcript view on a realistic thread of 2,000 turns (user messages, agent
// markdown with code blocks and tables, tool runs with output, 20 images, questions) at 860 pt,
// with the snapshot already in the store, over the plain backdrop the workspace gives it while no
// wallpaper picture shows (the one-item delta is also measured over a picture). GUI-thread time,
// median and worst of several runs, each beside its goal:
//   open to first paint ≤ 150 ms median, ≤ 250 ms worst; one wheel step ≤ 4 / 16 ms; a scroll-bar
//   jump to an unseen place ≤ 16 / 33 ms to its first paint (the rows around it are built after
//   that paint, in slices: their longest stretch is printed too); a 100 pt width change ≤ 50 ms;
//   a one-item delta at the end while following ≤ 6 ms median pinned to two cores, ≤ 8 ms
//   unpinned; a 100 KB agent message growing by 200 characters a delta ≤ 4 ms per delta; a
//   3 MiB JPEG thumbnail ≤ 80 ms and a 3 MiB PNG ≤ 160 ms on the worker, the GUI thread's share
//   ≤ 2 ms per image; process RSS with the thread open and painted ≤ 160 MB; a key that moves
//   the focus (Tab, Shift+Tab, Down, Up, Escape, End, Home) ≤ 16 ms (one frame) per step, in the
//   middle of the thread and in a 200 KB reply with 1,650 links at its end. Also printed: the
//   snapshot's memoryCost beside the RSS it added.
// The reference, measured alternately in the same run: one repaint of the whole viewport with
// nothing changed, what any frame of the transcript costs at least; ratios are to its median.
// Run under Xvfb or with QT_QPA_PLATFORM=offscreen; pin with taskset -c to two cores.
// Arguments name the parts to run (open, wheel, jump, width, delta, stream, diff, keys, images; all
// without any), to profile one part alone. With ORVANE_BENCH_CPU=1 the figures are the GUI
// thread's CPU time instead of the time that passed: steadier when comparing two builds on a
// machine busy with other work (the goals are for the time that passed).

#include "conversation/transcript/MessageImageCache.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "conversation/typography/TypographyPreferences.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/Harnesses.h"
#include "support/LiveHeap.h"
#include "support/TranscriptFixtures.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPaintEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

// The time that passed, or with ORVANE_BENCH_CPU=1 the calling thread's CPU time.
class Clock
{
public:
    void start() { m_start = read(); }
    bool isValid() const { return m_start >= 0; }
    double elapsedMs() const { return double(read() - m_start) / 1e6; }

private:
    static qint64 read()
    {
        static const bool cpu = qEnvironmentVariableIntValue("ORVANE_BENCH_CPU") == 1;
        timespec now{};
        clock_gettime(cpu ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    qint64 m_start = -1;
};

constexpr int turnCount = 2000;
constexpr int columnWidth = 860 + 2 * 30; // the column at its widest, with its padding
constexpr int viewHeight = 900;

struct Figures
{
    QList<double> samples;
    void add(double ms) { samples << ms; }
    double median() const
    {
        QList<double> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        return sorted.isEmpty() ? 0 : sorted[sorted.size() / 2];
    }
    double worst() const { return samples.isEmpty() ? 0 : *std::max_element(samples.begin(), samples.end()); }
};

// The median of the reference repaint, set once it is measured; ratios are printed beside it.
double referenceMedian = 0;

void report(const char *what, const Figures &figures, const char *goal)
{
    std::printf("%-44s median %8.2f ms   worst %8.2f ms   (%d runs)", what, figures.median(), figures.worst(),
                int(figures.samples.size()));
    if (referenceMedian > 0)
        std::printf("   ratio %5.1fx", figures.median() / referenceMedian);
    std::printf("   goal: %s\n", goal);
}

// Arrival times of the events the view posts to itself to build the rows around the screen
// after a paint (custom event types): the first one marks the end of the first frame.
class MarginWatch : public QObject
{
public:
    explicit MarginWatch(QObject *view) : m_view(view)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~MarginWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    void start()
    {
        m_arrivals.clear();
        m_clock.start();
    }
    const QList<double> &arrivals() const { return m_arrivals; }
    double now() const { return m_clock.elapsedMs(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view && event->type() >= QEvent::User && m_clock.isValid())
            m_arrivals << now();
        return false;
    }

private:
    QObject *m_view;
    Clock m_clock;
    QList<double> m_arrivals;
};

// The share of the viewport painted while armed: the sum of the viewport's paint regions, in
// viewports (1.0: the whole viewport once).
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget *viewport) : m_viewport(viewport) { viewport->installEventFilter(this); }
    void start() { m_area = 0; }
    double viewports() const { return m_area / double(qMax(1, m_viewport->width() * m_viewport->height())); }
    int frames() const { return m_frames; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++m_frames;
            for (const QRect &rect : static_cast<QPaintEvent *>(event)->region())
                m_area += double(rect.width()) * rect.height();
        }
        return false;
    }

private:
    QWidget *m_viewport;
    double m_area = 0;
    int m_frames = 0;
};

// About `bytes` of an agent's markdown as it streams: paragraphs in Chinese and English, lists
// and fenced code, one after the other.
QString longAgentMessage(int bytes)
{
    QString text;
    for (int part = 0; text.toUtf8().size() < bytes; ++part) {
        switch (part % 4) {
        case 0:
            text += QStringLiteral(
                        "### 第 %1 步：检查解析器\n\n这一段说明为什么 `parseLine` 在遇到空行时会提前返回，"
                        "以及 the cursor is advanced past the terminator before the next block starts. "
                        "我们需要确认每一种输入都被覆盖。\n\n")
                        .arg(part);
            break;
        case 1:
            text += QStringLiteral(
                "- 读取输入并按行切分\n- 对每一行判断它属于哪种块\n- keep the open blocks on a stack\n"
                "- 遇到结束标记时关闭最内层的块\n\n");
            break;
        case 2:
            text +=
                QStringLiteral("```cpp\nint Parser::parseLine(QStringView line)\n{\n    if (line.isEmpty())\n"
                               "        return closeParagraph();\n    return appendText(line);\n}\n```\n\n");
            break;
        default:
            text += QStringLiteral(
                "The remaining cases are handled the same way: each one either extends the current "
                "paragraph or starts a new block, and 任何未识别的行都按普通文本处理。\n\n");
            break;
        }
    }
    return text;
}

double timed(const std::function<void()> &work)
{
    Clock clock;
    clock.start();
    work();
    return clock.elapsedMs();
}

// Handles what is queued (layout requests, the scroll controller's pass) and paints what became
// dirty, as the next frame would. Rows dropped on the way are deleted as the application's event
// loop deletes them when control returns to it: outside any loop (this program's main) Qt keeps
// objects deleted later until asked, so without this the dropped rows would pile up.
void settleAndPaint(QWidget *)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Settles and paints, then again while that still paints: a delta ends with the last frame it
// causes (a second one when the first showed a row at its estimated height). Returns the time
// on `clock` at the end of that frame.
double settleFrames(QWidget *view, const PaintWatch &paints, const Clock &clock)
{
    settleAndPaint(view);
    double end = clock.elapsedMs();
    for (int round = 0; round < 4; ++round) {
        const int before = paints.frames();
        settleAndPaint(view);
        if (paints.frames() == before)
            break;
        end = clock.elapsedMs();
    }
    return end;
}

double residentMegabytes()
{
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

double liveHeapMegabytes()
{
    return double(liveHeap::bytes()) / 1048576.0;
}

// The live heap one snapshot of `turns` holds: the state is parsed from the bytes the relay
// would receive, as the relay does, and only the snapshot built from it is kept.
double snapshotHeapMegabytes(const QList<QJsonObject> &turns, qint64 *memoryCost)
{
    QJsonArray list;
    for (const QJsonObject &turn : turns)
        list.append(turn);
    QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("status"), QStringLiteral("idle")},
                                                 {QStringLiteral("turns"), list}})
                           .toJson(QJsonDocument::Compact);
    list = QJsonArray();
    const double before = liveHeapMegabytes() - double(bytes.capacity()) / 1048576.0;
    auto snapshot = std::make_unique<Snapshot>(QJsonDocument::fromJson(bytes).object());
    bytes = QByteArray();
    const double held = liveHeapMegabytes() - before;
    *memoryCost = snapshot->memoryCost;
    return held;
}

QString noisyDataUrl(int width, int height, const char *format, int quality)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 255) / width, (y * 255) / height, int(random.bounded(256)));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return QStringLiteral("data:image/%1;base64,").arg(QString::fromLatin1(format).toLower()) +
           QString::fromLatin1(bytes.toBase64());
}

// About `bytes` of an agent's reply in sections of eleven links each, with prose between them.
QString linkedReply(int bytes, int *links)
{
    QString text;
    *links = 0;
    for (int section = 0; text.toUtf8().size() < bytes; ++section) {
        text += QStringLiteral("## 第 %1 节：检查结果\n\n").arg(section);
        for (int link = 0; link < 11; ++link, ++*links)
            text += QStringLiteral("第 %1 项已经核对，配置和日志都符合预期，详见[文档 %2-%1]"
                                   "(https://example.com/docs/%2/%1)。")
                        .arg(link)
                        .arg(section);
        text += QStringLiteral("\n\n");
    }
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList parts = QCoreApplication::arguments().mid(1);
    const auto wants = [&parts](const char *part) {
        return parts.isEmpty() || parts.contains(QLatin1String(part));
    };
    durations::setScale(1.0);
    QTemporaryDir settings;
    TypographyPreferences typography(settings.filePath("typography.ini"));

    ThreadsHarness harness;
    QList<QJsonObject> turns;
    for (int i = 0; i < turnCount; ++i)
        turns << TranscriptFixtures::realisticTurn(i);
    TranscriptFixtures::install(harness.threads, "d1", "big", turns);
    harness.threads.stateOnSubscribe = false;
    const double baseline = residentMegabytes();
    const double heapBaseline = liveHeapMegabytes();
    Store *store = harness.readyStore();
    if (!store) {
        std::fprintf(stderr, "the store did not become ready\n");
        return 1;
    }
    store->chooseThread(QStringLiteral("big"));
    harness.threads.pushState("d1", "big", 0);
    if (!QTest::qWaitFor(
            [store] { return store->snapshot() && store->snapshot()->turnIndex->turns.size() == turnCount; },
            60000)) {
        std::fprintf(stderr, "the thread did not arrive\n");
        return 1;
    }
    QTest::qWait(500); // the worker drops the payload the snapshot was built from
    const Snapshot &snapshot = *store->snapshot();
    std::printf("thread: %d turns, %d items, %d blocks, memoryCost %.1f MB\n", turnCount,
                int(snapshot.items.size()), int(snapshot.blocks.size()), double(snapshot.memoryCost) / 1e6);
    const double withSnapshot = residentMegabytes();
    const double heapWithSnapshot = liveHeapMegabytes();

    // Open to first paint.
    Figures open;
    for (int run = 0; wants("open") && run < 7; ++run) {
        open.add(timed([&] {
            TranscriptView view(store, &typography);
            view.resize(columnWidth, viewHeight);
            view.show();
            settleAndPaint(&view);
        }));
        QCoreApplication::processEvents(); // the rows dropped with the view
    }

    // Started by the first receiver of every new snapshot, before the view's own slot.
    Clock deltaClock;
    bool deltaArrived = false;
    QObject probe;
    QObject::connect(store, &Store::snapshotChanged, &probe, [&] {
        deltaClock.start();
        deltaArrived = true;
    });
    TranscriptView view(store, &typography);
    // As the workspace sets it while no wallpaper picture shows (the default appearance).
    view.setBackdrop(Theme::textBackground(view.palette()));
    view.resize(columnWidth, viewHeight);
    view.show();
    settleAndPaint(&view);
    const double painted = residentMegabytes();

    // Wheel steps in the middle of the thread.
    QScrollBar *bar = view.verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    settleAndPaint(&view);
    Figures wheel;
    QWidget *viewport = view.viewport();
    for (int step = 0; wants("wheel") && step < 60; ++step) {
        const int delta = step < 30 ? 120 : -120;
        wheel.add(timed([&] {
            const QPoint local(viewport->width() / 2, viewport->height() / 2);
            QWheelEvent event(local, viewport->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &event);
            settleAndPaint(&view);
        }));
    }

    // Scroll-bar jumps to places not seen yet: to the first paint, then the rows around it.
    // Alternated with the reference repaint.
    Figures jump, jumpAll, jumpStretch, reference;
    QRandomGenerator random(11);
    MarginWatch watch(&view);
    for (int run = 0; wants("jump") && run < 20; ++run) {
        reference.add(timed([&] { view.viewport()->repaint(); }));
        const int target = int(random.bounded(bar->maximum() + 1));
        watch.start();
        bar->setSliderPosition(target);
        settleAndPaint(&view);
        const double end = watch.now();
        const QList<double> arrivals = watch.arrivals();
        jump.add(arrivals.isEmpty() ? end : arrivals.first());
        jumpAll.add(end);
        double stretch = 0;
        for (qsizetype i = 0; i < arrivals.size(); ++i)
            stretch = qMax(stretch, (i + 1 < arrivals.size() ? arrivals[i + 1] : end) - arrivals[i]);
        jumpStretch.add(stretch);
    }
    referenceMedian = reference.median();
    const double afterJumps = residentMegabytes(), heapAfterJumps = liveHeapMegabytes();

    // 100 pt width changes (the column below its 860 pt limit).
    Figures width;
    for (int run = 0; wants("width") && run < 8; ++run) {
        const int to = run % 2 ? columnWidth - 100 : columnWidth - 200;
        width.add(timed([&] {
            view.resize(to, viewHeight);
            settleAndPaint(&view);
        }));
    }
    view.resize(columnWidth, viewHeight);
    settleAndPaint(&view);

    // One-item deltas at the end while following: the view's share, from the published snapshot
    // to the end of the last frame it causes.
    view.scrollToBottom();
    settleAndPaint(&view);
    Figures delta, deltaPainted, readingPainted;
    PaintWatch paints(view.viewport());
    for (int run = 0; wants("delta") && run < 10; ++run) {
        deltaArrived = false;
        paints.start();
        harness.threads.upsert("d1", "big", TranscriptFixtures::realisticTurn(turnCount + run, false));
        if (!QTest::qWaitFor([&] { return deltaArrived; }, 60000))
            break;
        delta.add(settleFrames(&view, paints, deltaClock));
        deltaPainted.add(paints.viewports());
    }
    // The same while the reader is a few screens up: nothing on screen changes.
    view.setFollow(false);
    bar->setValue(bar->maximum() - 4 * viewHeight);
    settleAndPaint(&view);
    for (int run = 10; wants("delta") && run < 15; ++run) {
        deltaArrived = false;
        paints.start();
        harness.threads.upsert("d1", "big", TranscriptFixtures::realisticTurn(turnCount + run, false));
        if (!QTest::qWaitFor([&] { return deltaArrived; }, 60000))
            break;
        settleFrames(&view, paints, deltaClock);
        readingPainted.add(paints.viewports());
    }
    // The same over a wallpaper picture, which stays put while the rows move: every frame
    // repaints the viewport.
    Figures wallpaperDelta;
    view.setBackdrop(QColor());
    view.scrollToBottom();
    settleAndPaint(&view);
    for (int run = 15; wants("delta") && run < 25; ++run) {
        deltaArrived = false;
        harness.threads.upsert("d1", "big", TranscriptFixtures::realisticTurn(turnCount + run, false));
        if (!QTest::qWaitFor([&] { return deltaArrived; }, 60000))
            break;
        wallpaperDelta.add(settleFrames(&view, paints, deltaClock));
    }
    view.setBackdrop(Theme::textBackground(view.palette()));
    view.scrollToBottom();
    settleAndPaint(&view);

    // A 100 KB agent message growing by 200 characters a delta, at the end while following: the
    // view's share from the published snapshot to the end of the last frame it causes.
    const QString grown = wants("stream") ? longAgentMessage(100 * 1024) : QString();
    const auto streamingTurn = [](const QString &text) {
        return QJsonObject{{QStringLiteral("id"), QStringLiteral("streaming")},
                           {QStringLiteral("items"),
                            QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("a")},
                                                   {QStringLiteral("type"), QStringLiteral("agentMessage")},
                                                   {QStringLiteral("text"), text}}}}};
    };
    deltaArrived = false;
    if (wants("stream"))
        harness.threads.upsert("d1", "big", streamingTurn(grown));
    const bool longArrived = wants("stream") && QTest::qWaitFor([&] { return deltaArrived; }, 60000);
    if (wants("stream") && !longArrived)
        std::fprintf(stderr, "the long message did not arrive\n");
    settleAndPaint(&view);
    view.scrollToBottom();
    settleAndPaint(&view);
    const QWidget *streamingRow = view.rowWidget(QStringLiteral("streaming:a"));
    Figures streaming;
    QString streamed = grown;
    const QString chunk =
        QStringLiteral("这一句是新写的内容，the agent keeps writing while the reader watches. ")
            .repeated(5)
            .left(200);
    for (int run = 0; wants("stream") && longArrived && run < 20; ++run) {
        streamed += chunk;
        deltaArrived = false;
        harness.threads.upsert("d1", "big", streamingTurn(streamed));
        if (!QTest::qWaitFor([&] { return deltaArrived; }, 60000))
            break;
        streaming.add(settleFrames(&view, paints, deltaClock));
    }
    const bool streamingKept = streamingRow && view.rowWidget(QStringLiteral("streaming:a")) == streamingRow;

    // The same snapshot published again: what diffing the whole thread costs by itself.
    Figures diff;
    for (int run = 0; wants("diff") && run < 10; ++run)
        diff.add(timed([&] {
            Q_EMIT store->snapshotChanged();
            settleAndPaint(&view);
        }));

    // Keys that move the focus, each to the end of the frame it causes: in the middle of the
    // thread, then in a 200 KB reply full of links at its end.
    struct KeyStep
    {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int count;
    };
    const auto press = [&view](const KeyStep &step, Figures &figures) {
        for (int i = 0; i < step.count; ++i)
            figures.add(timed([&] {
                QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers);
                settleAndPaint(&view);
            }));
    };
    const QList<KeyStep> steps{
        {"Tab", Qt::Key_Tab, Qt::NoModifier, 40},      {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, 20},
        {"Down", Qt::Key_Down, Qt::NoModifier, 20},    {"Up", Qt::Key_Up, Qt::NoModifier, 20},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, 1}, {"End", Qt::Key_End, Qt::NoModifier, 1},
        {"Home", Qt::Key_Home, Qt::NoModifier, 1}};
    QList<Figures> middleKeys(steps.size()), replyKeys(steps.size());
    Figures replyEntry;
    int replyLinks = 0;
    if (wants("keys")) {
        QApplication::setActiveWindow(&view);
        if (!QTest::qWaitForWindowActive(&view))
            std::fprintf(stderr, "the view did not become active\n");
        for (int run = 0; run < 5; ++run) {
            view.setFollow(false);
            bar->setValue(bar->maximum() / 2 + run * 7 * viewHeight);
            settleAndPaint(&view);
            view.setFocus(Qt::OtherFocusReason);
            for (qsizetype i = 0; i < steps.size(); ++i) {
                // Escape from a part: one Tab on from the message the last step reached.
                if (steps[i].key == Qt::Key_Escape)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                press(steps[i], middleKeys[i]);
            }
        }
        deltaArrived = false;
        harness.threads.upsert(
            "d1", "big",
            QJsonObject{
                {QStringLiteral("id"), QStringLiteral("linked")},
                {QStringLiteral("items"),
                 QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("a")},
                                        {QStringLiteral("type"), QStringLiteral("agentMessage")},
                                        {QStringLiteral("text"), linkedReply(200 * 1024, &replyLinks)}}}}});
        if (!QTest::qWaitFor([&] { return deltaArrived; }, 60000))
            std::fprintf(stderr, "the linked reply did not arrive\n");
        for (int run = 0; run < 5; ++run) {
            view.scrollToBottom();
            settleAndPaint(&view);
            view.setFocus(Qt::OtherFocusReason);
            // Tab from the transcript into the reply, at its link on screen.
            replyEntry.add(timed([&] {
                QTest::keyClick(&view, Qt::Key_Tab);
                settleAndPaint(&view);
            }));
            for (qsizetype i = 0; i < steps.size(); ++i) {
                if (steps[i].key == Qt::Key_Escape || steps[i].key == Qt::Key_Down)
                    continue; // Escape and Down after Up and End, below
                if (steps[i].key == Qt::Key_Up || steps[i].key == Qt::Key_Home)
                    continue;
                press(steps[i], replyKeys[i]);
            }
            for (qsizetype i = 0; i < steps.size(); ++i)
                if (steps[i].key == Qt::Key_Escape) {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                    press(steps[i], replyKeys[i]);
                }
            // Up to the message before (the reply is the newest: Down has nowhere to go).
            for (qsizetype i = 0; i < steps.size(); ++i)
                if (steps[i].key == Qt::Key_Up)
                    press({steps[i].name, steps[i].key, steps[i].modifiers, 1}, replyKeys[i]);
            for (qsizetype i = 0; i < steps.size(); ++i)
                if (steps[i].key == Qt::Key_Home)
                    press(steps[i], replyKeys[i]);
        }
    }

    const double beforeImages = residentMegabytes(), heapBeforeImages = liveHeapMegabytes();
    // Thumbnails of 3 MiB pictures: the decode on the worker, and the GUI thread's share.
    const QString jpeg = wants("images") ? noisyDataUrl(2600, 1800, "JPEG", 92) : QString();
    const QString png = wants("images") ? noisyDataUrl(1400, 1100, "PNG", -1) : QString();
    Figures jpegDecode, pngDecode, guiShare;
    for (int run = 0; wants("images") && run < 5; ++run) {
        jpegDecode.add(timed([&] { MessageImageCache::decode(jpeg, MessageImageCache::thumbnailSide); }));
        pngDecode.add(timed([&] { MessageImageCache::decode(png, MessageImageCache::thumbnailSide); }));
        MessageImageCache::shared().clear();
        QFuture<QImage> pending;
        guiShare.add(timed([&] { pending = MessageImageCache::shared().image(jpeg, false); }));
        pending.waitForFinished();
        guiShare.add(timed([&] { (void)pending.result(); }));
    }

    std::printf("\nat %d pt, %d rows materialised of %d\n", columnWidth, view.materialisedCount(),
                int(view.rows().count()));
    report("open the thread to first paint", open, "<= 150 ms median, <= 250 ms worst");
    report("one wheel step", wheel, "<= 4 ms median, <= 16 ms worst");
    report("reference: repaint the unchanged viewport", reference, "(the reference)");
    report("scroll-bar jump to an unseen place", jump, "<= 16 ms median, <= 33 ms worst");
    report("  and the rows around it, all slices", jumpAll, "(after the paint)");
    report("  longest stretch after the paint", jumpStretch, "<= 16 ms (one frame)");
    report("100 pt width change", width, "<= 50 ms");
    report("one-item delta at the end, following", delta, "<= 6 ms pinned, <= 8 ms unpinned");
    report("  of which diffing the unchanged thread", diff, "(part of the above)");
    report("  the same over a wallpaper picture", wallpaperDelta, "(no goal: the viewport is repainted)");
    std::printf("%-44s following %.2f viewports (it scrolls), reading above %.2f\n",
                "  area painted per delta (median)", deltaPainted.median(), readingPainted.median());
    report("100 KB agent message, +200 characters", streaming, "<= 4 ms per delta");
    std::printf("%-44s %s\n", "  its row's widget across the deltas",
                !wants("stream") ? "(not run)"
                : streamingKept  ? "kept"
                                 : "REBUILT");
    if (wants("keys")) {
        for (qsizetype i = 0; i < steps.size(); ++i)
            report(
                qPrintable(QStringLiteral("key %1, middle of the thread").arg(QLatin1String(steps[i].name))),
                middleKeys[i], "<= 16 ms (one frame)");
        std::printf("%-44s %d links\n", "200 KB reply at the end", replyLinks);
        report("key Tab from the transcript into the reply", replyEntry, "<= 16 ms (one frame)");
        for (qsizetype i = 0; i < steps.size(); ++i)
            if (!replyKeys[i].samples.isEmpty())
                report(qPrintable(
                           QStringLiteral("key %1, in the 200 KB reply").arg(QLatin1String(steps[i].name))),
                       replyKeys[i], "<= 16 ms (one frame)");
    }
    std::printf("%-44s %8.2f MiB JPEG, %.2f MiB PNG\n", "image sources", jpeg.size() / 1048576.0,
                png.size() / 1048576.0);
    report("3 MiB JPEG thumbnail (worker)", jpegDecode, "<= 80 ms median");
    report("3 MiB PNG thumbnail (worker)", pngDecode, "<= 160 ms median");
    report("GUI thread's share per image", guiShare, "<= 2 ms");
    std::printf("%-44s %8.1f MB   goal: <= 160 MB\n", "process RSS, thread open and painted",
                residentMegabytes());
    std::printf("%-44s RSS %.1f / %.1f / %.1f MB, live heap %.1f / %.1f / %.1f MB\n",
                "  after the jumps / before images / at the end", afterJumps, beforeImages,
                residentMegabytes(), heapAfterJumps, heapBeforeImages, liveHeapMegabytes());
    std::printf("%-44s %8.1f MB (store %.1f MB over a baseline of %.1f MB, view %.1f MB)\n", "of which",
                painted - baseline, withSnapshot - baseline, baseline, painted - withSnapshot);
    std::printf("%-44s %8.1f MB\n", "the snapshot's memoryCost", double(snapshot.memoryCost) / 1e6);
    // The store's growth in live heap: the resident size also keeps what the channel thread and
    // the conversation worker freed after receiving and merging the state.
    const double growth = heapWithSnapshot - heapBaseline;
    const double costMiB = double(snapshot.memoryCost) / 1048576.0;
    std::printf(
        "%-44s %8.2f   goal: 0.75 .. 1.25 (memoryCost %.1f MiB / store's live heap growth %.1f MiB)\n",
        "memoryCost over real growth", costMiB / growth, costMiB, growth);
    qint64 ownCost = 0;
    const double held = snapshotHeapMegabytes(turns, &ownCost);
    std::printf("%-44s %8.2f   goal: 0.75 .. 1.25 (memoryCost %.1f MiB / live heap %.1f MiB)\n",
                "memoryCost over one snapshot's live heap", double(ownCost) / 1048576.0 / held,
                double(ownCost) / 1048576.0, held);
    return 0;
}
