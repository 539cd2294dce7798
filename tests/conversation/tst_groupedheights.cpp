#include "conversation/GroupedHeights.h"

#include <QRandomGenerator>
#include <QTest>

// The heights of a long markdown file's blocks at one width: estimates summed by groups, heights
// set where blocks were laid out, items replaced from some point on (a text that changed). Tops,
// the item at a height and the total agree with the heights summed in order, and depend only on
// the heights as they are.
class TestGroupedHeights : public QObject
{
    Q_OBJECT

    // Each item's estimate: fixed per item, as the estimate of an unchanged block is.
    static qreal estimateOf(qsizetype item) { return qreal((item * 37) % 50) + 0.25 * qreal(item % 4); }

    static std::vector<qreal> naiveTops(const std::vector<qreal> &heights)
    {
        std::vector<qreal> tops(heights.size() + 1, 0);
        for (std::size_t i = 0; i < heights.size(); ++i)
            tops[i + 1] = tops[i] + heights[i];
        return tops;
    }

private Q_SLOTS:
    // Thousands of heights set, items cut and added, with questions between them.
    void agreesWithTheHeightsInOrder_data()
    {
        QTest::addColumn<quint32>("seed");
        for (const quint32 seed : {1u, 2u, 3u, 4u})
            QTest::addRow("seed %u", seed) << seed;
    }
    void agreesWithTheHeightsInOrder()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        GroupedHeights index(&estimateOf);
        std::vector<qreal> heights;
        const auto check = [&](qsizetype item) {
            const std::vector<qreal> tops = naiveTops(heights);
            QVERIFY2(qAbs(index.top(item) - tops[std::size_t(item)]) < 1e-6,
                     qPrintable(QString::number(item)));
        };
        for (int step = 0; step < 4000; ++step) {
            const int what = random.bounded(25);
            if (what == 0 || heights.empty()) { // the items from some point on replaced
                const qsizetype from = random.bounded(qsizetype(heights.size()) + 1);
                const qsizetype count = from + random.bounded(0, 700);
                index.reset(from, count);
                heights.resize(std::size_t(from));
                for (qsizetype item = from; item < count; ++item)
                    heights.push_back(estimateOf(item));
            } else { // one laid out
                const qsizetype item = random.bounded(qsizetype(heights.size()));
                const qreal height = random.bounded(300.0);
                index.setHeight(item, height);
                heights[std::size_t(item)] = height;
            }
            if (step % 5 == 0)
                check(random.bounded(qsizetype(heights.size()) + 1));
        }
        QCOMPARE(index.count(), qsizetype(heights.size()));
        const std::vector<qreal> tops = naiveTops(heights);
        QVERIFY(qAbs(index.total() - tops.back()) < 1e-6);
        for (std::size_t i = 0; i < heights.size(); ++i) {
            QCOMPARE(index.height(qsizetype(i)), heights[i]);
            check(qsizetype(i));
            if (heights[i] > 0.01)
                QCOMPARE(index.itemAt(tops[i] + heights[i] / 2), qsizetype(i));
        }
        QCOMPARE(index.itemAt(-5), qsizetype(0));
        QCOMPARE(index.itemAt(tops.back() + 5), qsizetype(heights.size()) - 1);

        // The same heights reached directly: every top is the same to the last bit.
        GroupedHeights direct(&estimateOf);
        direct.reset(0, qsizetype(heights.size()));
        for (std::size_t i = 0; i < heights.size(); ++i)
            if (heights[i] != estimateOf(qsizetype(i)))
                direct.setHeight(qsizetype(i), heights[i]);
        for (std::size_t i = 0; i <= heights.size(); ++i)
            QVERIFY2(direct.top(qsizetype(i)) == index.top(qsizetype(i)), qPrintable(QString::number(i)));
    }

    // A text of a hundred thousand blocks: its total is the sum of the estimates, asked once each.
    void estimatesEachItemOnceForItsTotal()
    {
        qsizetype asked = 0;
        GroupedHeights index([&asked](qsizetype item) {
            ++asked;
            return estimateOf(item);
        });
        index.reset(0, 100000);
        QCOMPARE(asked, qsizetype(100000));
        qreal sum = 0;
        for (qsizetype item = 0; item < 100000; ++item)
            sum += estimateOf(item);
        QVERIFY(qAbs(index.total() - sum) < 1e-6 * sum);
        QCOMPARE(index.itemAt(-1), qsizetype(0));
        QCOMPARE(index.itemAt(0), qsizetype(1)); // the first has no height: passed over
        QCOMPARE(GroupedHeights().itemAt(10), qsizetype(0));
    }
};

QTEST_GUILESS_MAIN(TestGroupedHeights)
#include "tst_groupedheights.moc"
