#include "ui/Icons.h"

#include <QImage>
#include <QtTest>

class TestIcons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The set is compiled into the static core library; it must be reachable from a program
    // that links it, and render tinted.
    void knownSymbolRendersTinted()
    {
        QVERIFY(Icons::has(QStringLiteral("lock.shield")));
        const QPixmap pixmap =
            Icons::pixmap(QStringLiteral("lock.shield"), QSize(32, 32), QColor(255, 0, 0), 2.0);
        QCOMPARE(pixmap.size(), QSize(64, 64));
        const QImage image = pixmap.toImage();
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 200) {
                    QCOMPARE(c.red(), 255);
                    QCOMPARE(c.green(), 0);
                    ++red;
                }
            }
        QVERIFY(red > 50);
    }

    void unknownSymbolIsEmpty()
    {
        QVERIFY(!Icons::has(QStringLiteral("no.such.symbol")));
        QVERIFY(!Icons::has(QString()));
        QVERIFY(Icons::icon(QStringLiteral("no.such.symbol")).isNull());
        QVERIFY(Icons::pixmap(QStringLiteral("../icons/lock.shield"), QSize(8, 8), Qt::black).isNull());
        // Only dotted lower-case words name a symbol, however close to a real one.
        for (const char *name :
             {"lock..shield", ".lock.shield", "lock.shield.", "Lock.shield", "lock/shield", "lock shield",
              "lock.shield\n", "../icons/lock.shield", ":/icons/lock.shield"})
            QVERIFY2(!Icons::has(QString::fromLatin1(name)), name);
        QVERIFY(!Icons::has(QStringLiteral("锁")));
        QVERIFY(Icons::has(QStringLiteral("point.3.connected.trianglepath.dotted")));
    }
};

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
