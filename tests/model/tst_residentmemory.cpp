#include "model/ResidentMemory.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtTest>

// Releasing resident memory drops the pages of the mapped font files, and the glyphs read from
// them afterwards are exactly the glyphs read before.
class TestResidentMemory : public QObject
{
    Q_OBJECT

    // The resident kilobytes of the mapped font files (/proc/self/smaps).
    static double fontPagesResident()
    {
        QFile smaps(QStringLiteral("/proc/self/smaps"));
        if (!smaps.open(QIODevice::ReadOnly))
            return -1;
        double kib = 0;
        bool font = false;
        for (const QByteArray &line : smaps.readAll().split('\n')) {
            const QByteArray first = line.left(line.indexOf(' '));
            if (first.contains('-') && !first.endsWith(':')) {
                const QByteArray path = line.simplified().split(' ').mid(5).join(' ');
                font = path.endsWith(".ttc") || path.endsWith(".ttf") || path.endsWith(".otf");
            } else if (font && line.startsWith("Rss:")) {
                kib += line.mid(4).trimmed().split(' ').first().toDouble();
            }
        }
        return kib;
    }

    // The outlines of `text`, read from the font file each time (outlines are not cached).
    static QPainterPath outlines(const QString &text, const QFont &font)
    {
        QPainterPath path;
        path.addText(0, 0, font, text);
        return path;
    }

private Q_SLOTS:
    void glyphsReadAfterReleaseAreTheSame_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("weight");
        QTest::newRow("Chinese") << QStringLiteral("岚驿 AI，让智能体在你的电脑上随时待命")
                                 << int(QFont::Normal);
        QTest::newRow("Chinese, bold")
            << QStringLiteral("登录岚驿 AI，连接你的电脑与会话") << int(QFont::DemiBold);
        QTest::newRow("Latin") << QStringLiteral("The quick brown fox, 0123456789") << int(QFont::Normal);
    }
    void glyphsReadAfterReleaseAreTheSame()
    {
        QFETCH(QString, text);
        QFETCH(int, weight);
        QFont font = QGuiApplication::font();
        font.setPixelSize(24);
        font.setWeight(QFont::Weight(weight));
        // Drawn first, so the faces are loaded and their files mapped.
        QImage image(800, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.drawText(QPointF(4, 40), text);
        painter.end();
        const QPainterPath before = outlines(text, font);
        QVERIFY(!before.isEmpty());
        QVERIFY(fontPagesResident() > 0);

        residentMemory::release();
        QCOMPARE(fontPagesResident(), 0.0);
        QCOMPARE(outlines(text, font), before);
        QVERIFY(fontPagesResident() > 0);
    }
};

QTEST_MAIN(TestResidentMemory)
#include "tst_residentmemory.moc"
