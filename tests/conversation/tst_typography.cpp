/*
 * Checks how TypographyPreferences loads, bounds, stores and announces four text measurements and
 * an editor flag, working against real INI files. Each test run takes its own path in a temporary
 * directory, so no stored value leaks into another run. The tests seed or inspect a file through a
 * separate QSettings on the same path, and build a second preferences object to see what a restart
 * would load. Bounds are expected on loading only; setters keep what they are given.
 */
#include "conversation/typography/TypographyPreferences.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Value = TypographyPreferences::Value;

class TestTypography : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Lives across all test functions and data rows, since QtTest runs them on one object; the
    // first path is defaults-1.ini.
    int m_serial = 0;

    // Only builds a path and creates no file. Each call gives a new name, so callers keep the
    // result to reopen the same file.
    QString freshFile() { return m_dir.filePath(QStringLiteral("defaults-%1.ini").arg(++m_serial)); }

private Q_SLOTS:
    void emptyDefaultsGiveDefaultsAndWriteNothing()
    {
        const QString file = freshFile();
        {
            TypographyPreferences prefs(file);
            QCOMPARE(prefs.bodySize(), 16.0);
            QCOMPARE(prefs.inputSize(), 16.0);
            QCOMPARE(prefs.sidebarSize(), 14.0);
            QCOMPARE(prefs.lineSpacing(), 6.0);
            QCOMPARE(prefs.showingEditor(), false);
        }
        // Opened after prefs is destroyed, so a write made during destruction would be caught too.
        QSettings settings(file, QSettings::IniFormat);
        QVERIFY(settings.allKeys().isEmpty());
    }

    void loadingClamps_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        // The enum travels as an int and is cast back in the test, so the column type needs no
        // metatype declaration.
        QTest::addColumn<int>("which");
        QTest::addColumn<double>("loaded");

        QTest::newRow("body above") << "type.body" << QVariant(30) << int(Value::Body) << 24.0;
        QTest::newRow("body below") << "type.body" << QVariant(3) << int(Value::Body) << 12.0;
        QTest::newRow("body fraction kept") << "type.body" << QVariant(17.25) << int(Value::Body) << 17.25;
        QTest::newRow("input as text")
            << "type.input" << QVariant(QStringLiteral("18")) << int(Value::Input) << 18.0;
        // Unparseable text must land on the lower bound 12, not on the default 16.
        QTest::newRow("input not a number")
            << "type.input" << QVariant(QStringLiteral("big")) << int(Value::Input) << 12.0;
        QTest::newRow("input huge") << "type.input" << QVariant(QStringLiteral("1e308")) << int(Value::Input)
                                    << 24.0;
        QTest::newRow("input endless")
            << "type.input" << QVariant(QStringLiteral("inf")) << int(Value::Input) << 24.0;
        // Comparisons with NaN are false, so a min/max clamp can give either bound or NaN
        // depending on argument order; this row pins the result to 12.
        QTest::newRow("input nan") << "type.input" << QVariant(QStringLiteral("nan")) << int(Value::Input)
                                   << 12.0;
        QTest::newRow("input list") << "type.input"
                                    << QVariant(QStringList{QStringLiteral("1"), QStringLiteral("2")})
                                    << int(Value::Input) << 12.0;
        QTest::newRow("sidebar above") << "type.sidebar" << QVariant(25) << int(Value::Sidebar) << 20.0;
        QTest::newRow("sidebar just below")
            << "type.sidebar" << QVariant(10.5) << int(Value::Sidebar) << 11.0;
        QTest::newRow("sidebar fraction") << "type.sidebar" << QVariant(13.5) << int(Value::Sidebar) << 13.5;
        QTest::newRow("spacing negative") << "type.spacing" << QVariant(-2) << int(Value::Spacing) << 0.0;
        // Zero is a valid spacing and must not be mistaken for a missing key, which would load as
        // 6.
        QTest::newRow("spacing zero kept") << "type.spacing" << QVariant(0) << int(Value::Spacing) << 0.0;
        QTest::newRow("spacing empty text")
            << "type.spacing" << QVariant(QString()) << int(Value::Spacing) << 0.0;
        QTest::newRow("spacing word")
            << "type.spacing" << QVariant(QStringLiteral("true")) << int(Value::Spacing) << 0.0;
    }

    void loadingClamps()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(int, which);
        QFETCH(double, loaded);
        const QString file = freshFile();
        {
            // The inner scope destroys this writer, flushing the value, before the preferences are
            // built.
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(key, stored);
        }
        TypographyPreferences prefs(file);
        // QCOMPARE on doubles is relative, so rows expecting 0.0 pass only on an exact zero.
        QCOMPARE(prefs.value(Value(which)), loaded);
        // The other values are untouched by one odd key.
        for (Value other : {Value::Body, Value::Input, Value::Sidebar, Value::Spacing})
            if (other != Value(which))
                QCOMPARE(prefs.value(other), TypographyPreferences::defaultValue(other));
    }

    void setterWritesEveryAssignmentUnclamped()
    {
        const QString file = freshFile();
        TypographyPreferences prefs(file);
        QSignalSpy changed(&prefs, &TypographyPreferences::changed);
        prefs.setBodySize(40);
        // Repeating the same value must signal again, hence two signals below.
        prefs.setBodySize(40);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(prefs.bodySize(), 40.0);
        {
            // prefs is still alive, so the write must be visible without waiting for its
            // destruction.
            QSettings settings(file, QSettings::IniFormat);
            QCOMPARE(settings.value(QStringLiteral("type.body")).toDouble(), 40.0);
            QVERIFY(!settings.contains(QStringLiteral("type.input")));
        }
        // Bounds apply again at the next start.
        TypographyPreferences next(file);
        QCOMPARE(next.bodySize(), 24.0);
    }

    void restoreDefaultsWritesAllFourKeys()
    {
        const QString file = freshFile();
        TypographyPreferences prefs(file);
        QSignalSpy changed(&prefs, &TypographyPreferences::changed);
        prefs.restoreDefaults();
        // One signal per value, although all four already hold their defaults.
        QCOMPARE(changed.count(), 4);
        QSettings settings(file, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("type.body")).toDouble(), 16.0);
        QCOMPARE(settings.value(QStringLiteral("type.input")).toDouble(), 16.0);
        QCOMPARE(settings.value(QStringLiteral("type.sidebar")).toDouble(), 14.0);
        QCOMPARE(settings.value(QStringLiteral("type.spacing")).toDouble(), 6.0);
    }

    void showingEditorIsNeverStored()
    {
        const QString file = freshFile();
        TypographyPreferences prefs(file);
        QSignalSpy shown(&prefs, &TypographyPreferences::showingEditorChanged);
        prefs.setShowingEditor(true);
        // Unlike the size setter, repeating the flag's current value must stay silent.
        prefs.setShowingEditor(true);
        QCOMPARE(shown.count(), 1);
        QSettings settings(file, QSettings::IniFormat);
        QVERIFY(settings.allKeys().isEmpty());
        // The first object still shows the editor, so a second one on the same path proves the
        // flag is per object.
        QCOMPARE(TypographyPreferences(file).showingEditor(), false);
    }
};

// The moc include after this is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestTypography)
#include "tst_typography.moc"
