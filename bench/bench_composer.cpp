// Measures what one keystroke in the composer costs the GUI thread with a long draft on a
// long thread: a 20,000-character draft on an open thread of 2,000 turns, through the real
// conversation screen, store and sealed draft repository. Each sample runs from the key press
// until the draft has been handed to the draft writer and the editor has repainted; the
// writer seals and writes on its own thread meanwhile. Printed: median and worst over 2,000
// keys, against the goal (median <= 3 ms, worst <= 16 ms), beside the same keystrokes in a
// bare QTextEdit holding the same text, typed in alternating rounds of the same run.
// The draft folder lies under $TMPDIR (the temporary folder): run it on a filesystem whose
// rename over an existing file stalls (ext4 forces the new data to disk there); the folder's
// filesystem is printed, and beside it what one sealed write costs there when waited for.
// Beside each key's time, the GUI thread's own CPU time in it: the rest it waited. Qt's raster
// engine fills an area of more than about a hundred rows (the viewport's background, the
// composer's card) on the helper threads of its GUI thread pool and waits for them on a
// semaphore; on a loaded machine a helper that is not running makes the GUI thread wait a
// scheduler slice (a futex wait of several milliseconds), in the bare QTextEdit as in the composer.

#include "BenchFigures.h"
#include "access/DraftRepository.h"
#include "conversation/composer/views/ComposerPanel.h"
#include "conversation/composer/views/NativeComposer.h"
#include "conversation/views/ChatView.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/Harnesses.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/vfs.h>

namespace {

constexpr int turnCount = 2000;
constexpr int draftLength = 20000;
constexpr int rounds = 5;
constexpr int keysPerRound = 400; // 2,000 keys in all
constexpr int waitedWrites = 40;

// The key handling (with everything it sets off: the draft, its hand-off to the writer, the
// composer's refresh) and then the pending events and the repaint, timed apart.
struct Sample
{
    double total;
    double key;
    double paint;
    double cpu; // the GUI thread's own CPU time in `total`; the rest it waited or was not running
};

qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Types `keysPerRound` characters into `editor` (already focused) and times each key press
// until the viewport has repainted.
QList<Sample> typeInto(QTextEdit *editor)
{
    QList<Sample> samples;
    QElapsedTimer clock;
    for (int key = 0; key < keysPerRound; ++key) {
        const qint64 cpuBefore = threadCpuNanoseconds();
        clock.start();
        QTest::keyClick(editor, Qt::Key(Qt::Key_A + key % 26));
        const qint64 handled = clock.nsecsElapsed();
        // What the event loop does after a key (deferred updates, the writer's reports), then
        // the repaint.
        QCoreApplication::processEvents();
        editor->viewport()->repaint();
        const qint64 painted = clock.nsecsElapsed();
        samples << Sample{double(painted) / 1e6, double(handled) / 1e6, double(painted - handled) / 1e6,
                          double(threadCpuNanoseconds() - cpuBefore) / 1e6};
    }
    return samples;
}

QList<double> column(const QList<Sample> &samples, double Sample::*field)
{
    QList<double> values;
    for (const Sample &sample : samples)
        values << sample.*field;
    return values;
}

QString longDraft()
{
    const QString line = QStringLiteral("请把同步模块拆成三部分，并补充合并测试；the draft keeps growing. ");
    QString draft;
    while (draft.size() < draftLength)
        draft += line + (draft.size() % 7 == 0 ? QStringLiteral("\n") : QString());
    draft.truncate(draftLength);
    return draft;
}

const char *filesystemOf(const QString &path)
{
    struct statfs info = {};
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return "unknown";
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:
        return "ext4";
    case 0x01021994:
        return "tmpfs";
    case 0x58465342:
        return "xfs";
    case 0x9123683E:
        return "btrfs";
    case 0x794C7630:
        return "overlayfs";
    default:
        return "other";
    }
}

// One sealed write of the long draft, waited for: what each keystroke cost the GUI thread
// when it wrote the draft itself, and the rename stall it waited for.
Figures waitedWrite(const QString &root, const QString &text)
{
    DraftRepository repository(root + QStringLiteral("/waited"));
    repository.setKey(QStringLiteral("d1"), QByteArray(32, 'k'));
    SavedDraft draft;
    draft.key = QStringLiteral("d1|codex|t1");
    draft.device = QStringLiteral("d1");
    draft.provider = QStringLiteral("codex");
    draft.thread = QStringLiteral("t1");
    QList<double> times;
    QElapsedTimer clock;
    for (int i = 0; i < waitedWrites; ++i) {
        draft.text = text + QString(i % 26 + 1, QLatin1Char('x'));
        draft.updated = QDateTime::currentDateTimeUtc();
        clock.start();
        repository.save(draft, {}, QStringLiteral("bench"));
        repository.flush();
        times << double(clock.nsecsElapsed()) / 1e6;
    }
    return summarise(times);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    Theme::apply(app, Theme::Scheme::Light);
    durations::setScale(1.0);

    ThreadsHarness harness;
    harness.threads.fill(QStringLiteral("d1"), QStringLiteral("t1"), turnCount);
    Store *store = harness.readyStore();
    if (!store) {
        std::fprintf(stderr, "the test service did not come up\n");
        return 1;
    }
    store->chooseThread(QStringLiteral("t1"));
    if (!QTest::qWaitFor([store] { return store->snapshot().has_value() && store->metadataReady(); },
                         30000)) {
        std::fprintf(stderr, "the thread did not open\n");
        return 1;
    }
    const QString draft = longDraft();

    // The store's part alone, before any view exists: the draft changed and handed on.
    QList<double> handOffs;
    QElapsedTimer handOffClock;
    for (int i = 0; i < keysPerRound; ++i) {
        const QString next = draft + QString(i % 26 + 1, QLatin1Char('x'));
        handOffClock.start();
        store->setDraft(next);
        handOffs << double(handOffClock.nsecsElapsed()) / 1e6;
        QCoreApplication::processEvents();
    }
    const Figures handOff = summarise(handOffs);

    ChatView view(store);
    view.resize(900, 700);
    view.show();
    NativeComposer *editor = view.composer()->editor();
    QTextEdit bare;
    bare.resize(editor->size());
    bare.show();

    QList<Sample> composer;
    QList<Sample> reference;
    QList<double> roundMedians;
    QList<double> bareRoundMedians;
    for (int round = 0; round < rounds; ++round) {
        store->setDraft(draft);
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        QCoreApplication::processEvents();
        const QList<Sample> ours = typeInto(editor);
        composer += ours;
        roundMedians << summarise(column(ours, &Sample::total)).median;

        bare.setPlainText(draft);
        bare.setFocus();
        bare.moveCursor(QTextCursor::End);
        QCoreApplication::processEvents();
        const QList<Sample> theirs = typeInto(&bare);
        reference += theirs;
        bareRoundMedians << summarise(column(theirs, &Sample::total)).median;
    }

    // The last state typed must be the one on disk once the writer has caught up.
    harness.settleDrafts();
    DraftRepository reader(harness.drafts.path());
    reader.setKey(QStringLiteral("d1"), QByteArray(32, 'k'));
    const QList<SavedDraft> onDisk = reader.load(harness.account->name).drafts;
    const bool saved = store->draft().size() == draftLength + keysPerRound && onDisk.size() == 1 &&
                       onDisk.first().text == store->draft();

    const Figures ours = summarise(column(composer, &Sample::total));
    const Figures keys = summarise(column(composer, &Sample::key));
    const Figures paints = summarise(column(composer, &Sample::paint));
    const Figures bareFigures = summarise(column(reference, &Sample::total));
    const Figures ourCpu = summarise(column(composer, &Sample::cpu));
    const Figures bareCpu = summarise(column(reference, &Sample::cpu));
    const Figures waited = waitedWrite(harness.drafts.path(), draft);

    auto joined = [](const QList<double> &values) {
        QString text;
        for (double value : values)
            text += QString::asprintf("%s%.2f", text.isEmpty() ? "" : " ", value);
        return text.toStdString();
    };
    std::printf("composer keystroke, %d-character draft, %d turns open, %d keys (%d rounds of %d)%s\n",
                draftLength, turnCount, rounds * keysPerRound, rounds, keysPerRound,
                saved ? ", last state on disk" : " (last state NOT on disk!)");
    std::printf("  drafts in %s (%s)\n", qPrintable(harness.drafts.path()),
                filesystemOf(harness.drafts.path()));
    std::printf(
        "  composer (store, draft hand-off, repaint): median %.2f ms, worst %.2f ms  [goal: median <= 3, "
        "worst <= 16]\n",
        ours.median, ours.worst);
    std::printf("    key handling: median %.2f ms, worst %.2f ms; events and repaint: median %.2f ms, worst "
                "%.2f ms\n",
                keys.median, keys.worst, paints.median, paints.worst);
    std::printf("    medians per round: %s\n", joined(roundMedians).c_str());
    std::printf("  bare QTextEdit (same keys, same rounds):   median %.2f ms, worst %.2f ms\n",
                bareFigures.median, bareFigures.worst);
    std::printf("    medians per round: %s\n", joined(bareRoundMedians).c_str());
    std::printf("  ratio composer / bare: median %.2fx, worst %.2fx\n", ours.median / bareFigures.median,
                ours.worst / bareFigures.worst);
    std::printf("  the GUI thread's own CPU per key: composer median %.2f ms, worst %.2f ms; bare QTextEdit "
                "median %.2f ms, worst %.2f ms\n",
                ourCpu.median, ourCpu.worst, bareCpu.median, bareCpu.worst);
    std::printf("  draft change handed to the writer alone: median %.3f ms, worst %.3f ms\n", handOff.median,
                handOff.worst);
    std::printf("  one sealed write waited for on this filesystem (what a key cost when the GUI thread "
                "wrote): median %.2f ms, worst %.2f ms\n",
                waited.median, waited.worst);
    return saved ? 0 : 2;
}
