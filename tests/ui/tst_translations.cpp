/*
 * Installs the Chinese catalogue on the application once, before the tests, and then checks texts
 * that Qt makes itself: a text field's context menu and a network error. If the installation fails
 * in initTestCase, QtTest runs none of the tests.
 */
#include "ui/Translations.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

// Qt's own texts read in Chinese once the catalogue is installed, as the rest of the client.
class TranslationsTest : public QObject
{
    Q_OBJECT

    static bool hasChinese(const QString &text)
    {
        // One character from U+4E00 to U+9FFF is enough; full-width punctuation alone does not
        // count.
        for (const QChar c : text)
            if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff)
                return true;
        return false;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(translations::installChinese(qApp)); }

    void textFieldContextMenuIsChinese()
    {
        QLineEdit field;
        field.setText(QStringLiteral("选中的文字"));
        field.selectAll();
        std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList texts;
        for (const QAction *action : menu->actions())
            texts << action->text();
        // Joined into one string, so a failed check prints the whole menu.
        const QString all = texts.join(QLatin1Char('|'));
        QVERIFY2(all.contains(QStringLiteral("复制")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("粘贴")), qPrintable(all));
        QVERIFY2(!all.contains(QLatin1String("Copy")), qPrintable(all));
    }

    void networkErrorTextIsChinese()
    {
        // A port that was just free: the connection is refused at once.
        QTcpServer probe;
        // With no port given, the system picks a free one.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 10000));
        // Checked first, so that the text below is known to belong to a refused connection.
        QCOMPARE(reply->error(), QNetworkReply::ConnectionRefusedError);
        QVERIFY2(hasChinese(reply->errorString()), qPrintable(reply->errorString()));
    }
};

QTEST_MAIN(TranslationsTest)
#include "tst_translations.moc"
