#include "conversation/HeightIndex.h"

#include <QRandomGenerator>
#include <QTest>
#include <numeric>

// The height index the virtual views share: estimates corrected above, inside and below the
// place a view holds, the item found at a height, and tops that stay the exact sums of the
// heights however many corrections, growths and cuts came before.
class TestHeightIndex : public QObject
{
    Q_OBJECT

    // The tops summed from scratch, in order: what the index must give exactly.
    template <typename Height> static std::vector<Height> naiveTops(const std::vector<Height> &heights)
    {
        std::vector<Height> tops(heights.size() + 1, 0);
        for (std::size_t i = 0; i < heights.size(); ++i)
            tops[i + 1] = tops[i] + heights[i];
        return tops;
    }

    template <typename Height> static void randomCorrections(quint32 seed)
    {
        QRandomGenerator random(seed);
        const auto someHeight = [&random] {
            if constexpr (std::is_floating_point_v<Height>)
                return Height(random.bounded(400.0));
            else
                return Height(random.bounded(0, 400));
        };
        HeightIndex<Height> index;
        std::vector<Height> heights;
        for (int step = 0; step < 5000; ++step) {
            const int what = random.bounded(20);
            if (what == 0) { // rows came or went at the end
                const qsizetype count = random.bounded(1, 3000);
                const Height estimate = someHeight();
                index.resize(count, estimate);
                heights.resize(std::size_t(count), estimate);
            } else if (!heights.empty()) {
                const qsizetype item = random.bounded(qsizetype(heights.size()));
                const Height height = someHeight();
                QVERIFY(index.setHeight(item, height) == height - heights[std::size_t(item)]);
                heights[std::size_t(item)] = height;
            }
            if (step % 7 == 0 && !heights.empty()) {
                // A question somewhere between corrections: the tops up to it are summed, the rest
                // stays to be summed later.
                const qsizetype item = random.bounded(qsizetype(heights.size()) + 1);
                QVERIFY(index.top(item) == naiveTops(heights)[std::size_t(item)]); // exact, not fuzzy
            }
        }
        const std::vector<Height> tops = naiveTops(heights);
        QCOMPARE(index.count(), qsizetype(heights.size()));
        for (std::size_t i = 0; i < tops.size(); ++i)
            QVERIFY2(index.top(qsizetype(i)) == tops[i], qPrintable(QString::number(i)));
        for (std::size_t i = 0; i < heights.size(); i += 37) {
            const Height y = tops[i] + heights[i] / 2;
            const qsizetype found = index.indexAt(y);
            QVERIFY(index.top(found) <= y && y < index.bottom(found));
        }
    }

private Q_SLOTS:
    // A view's top edge held in item 50, 10 pixels into it; one estimate is corrected. The edge
    // stays in the same item at the same distance; the item's top moves only when an item above
    // it changed.
    void anchoredItemKeepsItsPlace_data()
    {
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("moved"); // how far the edge's document position moves
        QTest::newRow("far above, taller") << 3 << 95 << 75;
        QTest::newRow("just above, shorter") << 49 << 4 << -16;
        QTest::newRow("the item itself, taller") << 50 << 60 << 0;
        QTest::newRow("the item itself, shorter than the distance into it") << 50 << 5 << 0;
        QTest::newRow("inside the viewport, below the edge") << 52 << 300 << 0;
        QTest::newRow("below the viewport") << 90 << 1 << 0;
        QTest::newRow("the last item, to nothing") << 99 << 0 << 0;
    }
    void anchoredItemKeepsItsPlace()
    {
        QFETCH(int, item);
        QFETCH(int, height);
        QFETCH(int, moved);
        HeightIndex<int> index;
        index.resize(100, 20);
        const HeightIndex<int>::Anchor anchor = index.anchorAt(1010);
        QCOMPARE(anchor, (HeightIndex<int>::Anchor{50, 10}));
        const int before = index.position(anchor);
        const int totalBefore = index.total();

        index.setHeight(item, height);
        QCOMPARE(index.position(anchor), before + moved);
        QCOMPARE(index.position(anchor) - index.top(50), 10);
        QCOMPARE(index.total(), totalBefore + height - 20);
        if (height > 10 || item != 50)
            QCOMPARE(index.itemAt(index.position(anchor)), qsizetype(50));
    }

    // The item at a height: the first whose bottom lies below it, zero heights passed over, the
    // ends clamped.
    void itemAtAHeight_data()
    {
        QTest::addColumn<QList<int>>("heights");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("index");
        const QList<int> some{10, 0, 20, 0, 0, 5};
        QTest::newRow("empty") << QList<int>() << 0 << 0;
        QTest::newRow("above the first") << some << -3 << 0;
        QTest::newRow("the first's top") << some << 0 << 0;
        QTest::newRow("the first's last pixel") << some << 9 << 0;
        QTest::newRow("a zero height at the boundary is passed over") << some << 10 << 2;
        QTest::newRow("inside the third") << some << 29 << 2;
        QTest::newRow("after zero heights") << some << 30 << 5;
        QTest::newRow("the end") << some << 35 << 6;
        QTest::newRow("below the end") << some << 500 << 6;
    }
    void itemAtAHeight()
    {
        QFETCH(QList<int>, heights);
        QFETCH(int, y);
        QFETCH(int, index);
        HeightIndex<int> tops;
        tops.resize(heights.size());
        for (qsizetype i = 0; i < heights.size(); ++i)
            tops.setHeight(i, heights[i]);
        QCOMPARE(tops.indexAt(y), qsizetype(index));
        QCOMPARE(tops.itemAt(y), qMax<qsizetype>(0, qMin<qsizetype>(index, heights.size() - 1)));
    }

    // Thousands of corrections, growths and cuts with questions between them, in whole pixels and
    // in fractions: every top is the exact sum of the heights above it.
    void topsStayExact_data()
    {
        QTest::addColumn<bool>("fractions");
        QTest::addColumn<quint32>("seed");
        for (const quint32 seed : {1u, 2u, 3u}) {
            QTest::addRow("pixels, seed %u", seed) << false << seed;
            QTest::addRow("fractions, seed %u", seed) << true << seed;
        }
    }
    void topsStayExact()
    {
        QFETCH(bool, fractions);
        QFETCH(quint32, seed);
        if (fractions)
            randomCorrections<qreal>(seed);
        else
            randomCorrections<qint64>(seed);
    }
};

QTEST_GUILESS_MAIN(TestHeightIndex)
#include "tst_heightindex.moc"
