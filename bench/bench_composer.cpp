// Measures what one keystroke in the composer costs the GUI thread with a long draft on a
// long thread: a 20,000-character draft on an open thread of 2,000 turns, through the real
// conversation screen, store and sealed draft repository. Each sample runs from the key press
// until the draft is saved (sealed and written, synchronously in the store) and the editor has
// repainted. Printed: median and worst over the runs, against the goal (median ≤ 4 ms, worst
// ≤ 16 ms). For reference, the same keystrokes in a bare QTextEdit holding the same text.

#include "conversation/views/ChatView.h"
#include "conversation/composer/views/ComposerPanel.h"
#include "conversation/composer/views/NativeComposer.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/Harnesses.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int turnCount = 2000;
constexpr int draftLength = 20000;
constexpr int runs = 5;
constexpr int keysPerRun = 60;

struct Figures
{
    double median;
    double worst;
};

Figures summarise(QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.last()};
}

// The key handling (with everything it sets off: the draft, its sealed write, the composer's
// refresh) and the repaint, timed apart for the worst sample's breakdown.
QList<double> keyShares;
QList<double> paintShares;

// Types `keysPerRun` characters into `editor` (already focused) and times each key press until
// the viewport has repainted.
QList<double> typeInto(QTextEdit *editor)
{
    QList<double> samples;
    QElapsedTimer clock;
    for (int key = 0; key < keysPerRun; ++key) {
        clock.start();
        QTest::keyClick(editor, Qt::Key(Qt::Key_A + key % 26));
        const qint64 handled = clock.nsecsElapsed();
        editor->viewport()->repaint();
        const qint64 painted = clock.nsecsElapsed();
        samples << double(painted) / 1e6;
        keyShares << double(handled) / 1e6;
        paintShares << double(painted - handled) / 1e6;
    }
    return samples;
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

    // The store's part alone, before any view exists: the draft changed and sealed to disk.
    QList<double> saves;
    QElapsedTimer saveClock;
    for (int i = 0; i < runs * keysPerRun; ++i) {
        const QString next = draft + QString(i % 26 + 1, QLatin1Char('x'));
        saveClock.start();
        store->setDraft(next);
        saves << double(saveClock.nsecsElapsed()) / 1e6;
    }
    const Figures saving = summarise(saves);

    ChatView view(store);
    view.resize(900, 700);
    view.show();
    NativeComposer *editor = view.composer()->editor();
    QList<double> composer;
    for (int run = 0; run < runs; ++run) {
        store->setDraft(draft);
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        QCoreApplication::processEvents();
        composer += typeInto(editor);
    }
    const bool saved = store->draft().size() == draftLength + keysPerRun && harness.sealedFiles().size() >= 1;
    const qsizetype worstIndex = std::max_element(composer.cbegin(), composer.cend()) - composer.cbegin();
    const double worstKey = keyShares[worstIndex];
    const double worstPaint = paintShares[worstIndex];
    std::sort(keyShares.begin(), keyShares.end());
    std::sort(paintShares.begin(), paintShares.end());
    const double medianKey = keyShares[keyShares.size() / 2];
    const double medianPaint = paintShares[paintShares.size() / 2];

    QTextEdit bare;
    bare.resize(editor->size());
    bare.setPlainText(draft);
    bare.show();
    QList<double> reference;
    for (int run = 0; run < runs; ++run) {
        bare.setPlainText(draft);
        bare.setFocus();
        bare.moveCursor(QTextCursor::End);
        QCoreApplication::processEvents();
        reference += typeInto(&bare);
    }

    const Figures ours = summarise(composer);
    const Figures bareFigures = summarise(reference);
    std::printf("composer keystroke, %d-character draft, %d turns open, %d keys x %d runs%s\n", draftLength,
                turnCount, keysPerRun, runs, saved ? "" : " (draft NOT saved!)");
    std::printf(
        "  composer (store, sealed draft, repaint): median %.2f ms, worst %.2f ms  [goal: median <= 4, "
        "worst <= 16]\n",
        ours.median, ours.worst);
    std::printf("    of which key handling and draft save: median %.2f ms; repaint: median %.2f ms; "
                "worst sample (key %d of its run): %.2f ms + %.2f ms\n",
                medianKey, medianPaint, int(worstIndex % keysPerRun) + 1, worstKey, worstPaint);
    std::printf("  draft change and sealed write alone:     median %.2f ms, worst %.2f ms\n", saving.median,
                saving.worst);
    std::printf("  bare QTextEdit (repaint only):           median %.2f ms, worst %.2f ms\n",
                bareFigures.median, bareFigures.worst);
    std::printf("  ratio composer / bare: median %.1fx, worst %.1fx\n", ours.median / bareFigures.median,
                ours.worst / bareFigures.worst);
    return 0;
}
