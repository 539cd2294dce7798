#include "access/Crypto.h"
#include "access/OpenSsl.h"
#include "access/PinEnvelope.h"
#include "model/RelayError.h"
#include "relay/Relay.h"
#include "support/FakeDevice.h"
#include "support/FakeService.h"
#include "support/TaskProbe.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

namespace {

// Computed independently with the openssl command line (pkeyutl -derive for P-256, kdf HKDF)
// and an AES-GCM implementation outside this program. The ephemeral key's x and the computer's
// y both begin with a zero byte.
const char ephemeralPem[] = "-----BEGIN PRIVATE KEY-----\n"
                            "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg7lrST3IH9D0PPYIK\n"
                            "CbyzJBVntXaWM+KmAnHaDk0TlC2hRANCAAQAORoFAj0NVuacGA04slHD3pofZ/NU\n"
                            "U2r11Uzu/GMGkXoOa7IIWXvogY5Yipo3Q8kwzPKwrOKA0QSieJFAiFQy\n"
                            "-----END PRIVATE KEY-----\n";
const char challengeId[] = "6f1c2d4e-8a9b-4c3d-9e2f-0a1b2c3d4e5f";
const char computerX[] = "Ec-Hl_tpPQ6Hfe5WuXIYAy2-UJZGgbjOKmg-J1udSyA";
const char computerY[] = "ABiJPcJ8bz_ha8l8047B0HBe9wAee_-XO8-7lxuSjNc";
const char expectedX[] = "ADkaBQI9DVbmnBgNOLJRw96aH2fzVFNq9dVM7vxjBpE";
const char expectedY[] = "eg5rsghZe-iBjliKmjdDyTDM8rCs4oDRBKJ4kUCIVDI";
const char expectedIv[] = "AAECAwQFBgcICQoL";
const char expectedCiphertext[] = "MSjf831oYT2m6v5LH5XyxyZhXwXpLZ1ksJ6TKOJD";

QJsonObject challenge(const QString &x = computerX, const QString &y = computerY)
{
    return QJsonObject{{"challengeId", challengeId},
                       {"publicKey", QJsonObject{{"kty", "EC"}, {"crv", "P-256"}, {"x", x}, {"y", y}}}};
}

QString toStandard(QString text)
{
    return text.replace('-', '+').replace('_', '/');
}

QString withCoordinate(const QByteArray &bytes)
{
    return QString::fromLatin1(crypto::base64UrlEncode(bytes));
}

QByteArray coordinate(const QJsonObject &reply, const char *name)
{
    return crypto::base64UrlDecode(reply.value("publicKey").toObject().value(name).toString())
        .value_or(QByteArray());
}

} // namespace

class TestPinEnvelope : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void knownAnswer_data()
    {
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::newRow("base64url") << QString(computerX) << QString(computerY);
        QTest::newRow("with = fill") << QString(computerX) + "=" << QString(computerY) + "=";
        QTest::newRow("standard alphabet") << toStandard(computerX) + "=" << toStandard(computerY);
    }
    void knownAnswer()
    {
        QFETCH(QString, x);
        QFETCH(QString, y);
        const QJsonObject envelope = PinEnvelope::encrypt(challenge(x, y), "0123", ephemeralPem,
                                                          QByteArray::fromHex("000102030405060708090a0b"));
        const QJsonObject expected{
            {"challengeId", challengeId},
            {"publicKey", QJsonObject{{"kty", "EC"}, {"crv", "P-256"}, {"x", expectedX}, {"y", expectedY}}},
            {"iv", expectedIv},
            {"ciphertext", expectedCiphertext},
        };
        QCOMPARE(QJsonDocument(envelope).toJson(QJsonDocument::Compact),
                 QJsonDocument(expected).toJson(QJsonDocument::Compact));
    }

    void aesGcmKnownAnswer()
    {
        // The published GCM test vector "test case 16" (AES-256, 60-byte text, 20 bytes associated data).
        const QByteArray key =
            QByteArray::fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
        const QByteArray nonce = QByteArray::fromHex("cafebabefacedbaddecaf888");
        const QByteArray plaintext = QByteArray::fromHex(
            "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e"
            "2449a6b525b16aedf5aa0de657ba637b39");
        const QByteArray aad = QByteArray::fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
        const QByteArray expected = QByteArray::fromHex(
            "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1"
            "056828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b");
        const QByteArray sealed = crypto::gcmSeal(key, nonce, plaintext, aad);
        QCOMPARE(sealed.toHex(), expected.toHex());
        QCOMPARE(crypto::gcmOpen(key, nonce, sealed, aad).value_or(QByteArray()), plaintext);
        QVERIFY(!crypto::gcmOpen(key, nonce, sealed, aad.left(19)));
        QByteArray altered = sealed;
        altered[0] = char(altered[0] ^ 1);
        QVERIFY(!crypto::gcmOpen(key, nonce, altered, aad));
    }

    void refused_data()
    {
        QTest::addColumn<QJsonObject>("challenge");
        QTest::addColumn<QString>("pin");
        const QByteArray x = *crypto::base64UrlDecode(computerX);
        const QByteArray y = *crypto::base64UrlDecode(computerY);
        QTest::newRow("three digits") << challenge() << "012";
        QTest::newRow("five digits") << challenge() << "01234";
        QTest::newRow("letter") << challenge() << "01a3";
        QTest::newRow("full-width digits") << challenge() << QStringLiteral("０１２３");
        QTest::newRow("arabic-indic digits") << challenge() << QStringLiteral("٠١٢٣");
        QTest::newRow("empty") << challenge() << "";
        QTest::newRow("no publicKey") << QJsonObject{{"challengeId", challengeId}} << "0123";
        QTest::newRow("publicKey text")
            << QJsonObject{{"challengeId", challengeId}, {"publicKey", "abc"}} << "0123";
        QTest::newRow("x of 31 bytes") << challenge(withCoordinate(x.left(31))) << "0123";
        QTest::newRow("x of 33 bytes") << challenge(withCoordinate(x + '\0')) << "0123";
        QTest::newRow("y missing") << challenge(computerX, "") << "0123";
        QTest::newRow("x outside alphabet") << challenge("!" + QString(computerX).mid(1)) << "0123";
        QByteArray offCurve = y;
        offCurve[31] = char(offCurve[31] ^ 1);
        QTest::newRow("point off the curve") << challenge(computerX, withCoordinate(offCurve)) << "0123";
        QTest::newRow("zero point") << challenge(withCoordinate(QByteArray(32, '\0')),
                                                 withCoordinate(QByteArray(32, '\0')))
                                    << "0123";
        QTest::newRow("x beyond the field")
            << challenge(withCoordinate(QByteArray(32, '\xff')), computerY) << "0123";
    }
    void refused()
    {
        QFETCH(QJsonObject, challenge);
        QFETCH(QString, pin);
        try {
            PinEnvelope::encrypt(challenge, pin);
            QFAIL("accepted");
        } catch (const RelayError &error) {
            QCOMPARE(error.message(), "请输入 4 位数字 PIN");
        }
    }

    // The library is opened by name when first needed: a missing file or one without OpenSSL's
    // functions is refused with the loader's reason, and nothing is half-loaded.
    void openingTheLibrary_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("reason"); // part of the loader's reason when it does not
        QTest::newRow("libcrypto") << QByteArray("libcrypto.so.3") << true << QString();
        QTest::newRow("no such file")
            << QByteArray("libcrypto-missing.so.3") << false << QStringLiteral("libcrypto-missing.so.3");
        QTest::newRow("not OpenSSL") << QByteArray("libz.so.1") << false << QStringLiteral("BIO_free");
    }
    void openingTheLibrary()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, opens);
        QFETCH(QString, reason);
        QString why;
        const std::optional<openssl::Functions> functions = openssl::open(file.constData(), &why);
        QCOMPARE(functions.has_value(), opens);
        if (opens) {
            QVERIFY(why.isEmpty());
            unsigned char bytes[8] = {};
            QCOMPARE(functions->RAND_bytes(bytes, int(sizeof bytes)), 1);
        } else {
            QVERIFY2(why.contains(reason), qPrintable(why));
        }
    }

    void freshKeyAndNonceEveryTime()
    {
        const QJsonObject first = PinEnvelope::encrypt(challenge(), "0123");
        const QJsonObject second = PinEnvelope::encrypt(challenge(), "0123");
        QVERIFY(first.value("publicKey") != second.value("publicKey"));
        QVERIFY(first.value("iv") != second.value("iv"));
        QVERIFY(first.value("ciphertext") != second.value("ciphertext"));
        QCOMPARE(first.value("challengeId").toString(), challengeId);
        QCOMPARE(QByteArray::fromBase64(first.value("iv").toString().toLatin1()).size(), 12);
        // 14 bytes of {"pin":"0123"} and the 16-byte tag.
        QCOMPARE(QByteArray::fromBase64(first.value("ciphertext").toString().toLatin1()).size(), 30);
    }

    void deviceOpensEveryEnvelope()
    {
        // Fresh keys on both sides until each coordinate has been seen with a leading zero byte,
        // the case a minimal-length integer encoding gets wrong.
        FakeDevice device;
        bool zero[4] = {};
        int rounds = 0;
        for (; rounds < 20000 && !(zero[0] && zero[1] && zero[2] && zero[3]); ++rounds) {
            const QJsonObject reply = device.pinChallenge();
            const QString pin = QString::number(rounds % 10000).rightJustified(4, '0');
            QJsonObject fields = PinEnvelope::encrypt(reply, pin);
            fields.insert("deviceId", "mac-1");
            const QByteArray coordinates[4] = {coordinate(reply, "x"), coordinate(reply, "y"),
                                               coordinate(fields, "x"), coordinate(fields, "y")};
            for (int i = 0; i < 4; ++i) {
                QCOMPARE(coordinates[i].size(), 32);
                zero[i] = zero[i] || coordinates[i].at(0) == '\0';
            }
            QCOMPARE(fields.value("publicKey").toObject().value("x").toString().size(), 43);
            const std::optional<QJsonObject> opened = device.openUnlock(fields);
            QVERIFY2(opened, qPrintable(QString("round %1").arg(rounds)));
            QCOMPARE(*opened, (QJsonObject{{"pin", pin}}));
        }
        QVERIFY2(zero[0] && zero[1] && zero[2] && zero[3],
                 qPrintable(QString("after %1 rounds").arg(rounds)));

        const QJsonObject reply = device.pinChallenge();
        const QJsonObject fields = PinEnvelope::encrypt(reply, "0123");
        QCOMPARE(QJsonDocument(*device.openUnlock(fields)).toJson(QJsonDocument::Compact),
                 R"({"pin":"0123"})");
        QCOMPARE(device.pin(fields), "0123");
    }

    void unlockOverTheWire()
    {
        // The whole exchange as a client runs it: challenge and envelope travel through the relay
        // to the test service's device, which grants access for the right PIN only.
        FakeService service;
        QVERIFY(service.listen());
        FakeDevice device;
        device.serve(service, "mac-1");
        FakeDevice other;
        other.setCorrectPin("9999");
        other.serve(service, "mac-2");
        Relay relay(service.origin(), true);
        relay.connect();
        QTRY_VERIFY(relay.isConnected());

        const auto unlock = [&relay](const QString &deviceId, const QString &pin) {
            auto challenge = probe(relay.command("pinChallenge", {{"deviceId", deviceId}}));
            if (!QTest::qWaitFor([&] { return challenge->done; }) || !challenge->value)
                return challenge;
            QJsonObject fields = PinEnvelope::encrypt(*challenge->value, pin);
            fields.insert("deviceId", deviceId);
            auto granted = probe(relay.command("pinUnlock", fields));
            if (!QTest::qWaitFor([&] { return granted->done; }))
                granted->error = "no answer";
            return granted;
        };

        for (int round = 0; round < 40; ++round) {
            const auto granted = unlock("mac-1", "0123");
            QVERIFY2(granted->value, qPrintable(granted->error));
            QCOMPARE(granted->value->value("unlocked").toBool(), true);
            QCOMPARE(QByteArray::fromBase64(granted->value->value("cacheKey").toString().toLatin1()),
                     device.cacheKey());
            QVERIFY(granted->value->value("expiresAt").toDouble() > QDateTime::currentMSecsSinceEpoch());
        }
        QCOMPARE(device.granted(), 40);

        const auto wrong = unlock("mac-1", "1234");
        QCOMPARE(wrong->error, "PIN 不正确");
        QCOMPARE(device.refused(), 1);
        QCOMPARE(unlock("mac-2", "9999")->error, QString());
        QCOMPARE(other.granted(), 1);
        QCOMPARE(device.granted(), 40);

        // The PIN never crosses the wire in clear, and every challenge was fresh.
        QSet<QString> challengeIds;
        for (const FakeService::Message &message : service.messages("pinUnlock")) {
            QVERIFY(!message.raw.contains(R"("pin")"));
            QVERIFY(!message.json.contains("pin"));
            challengeIds.insert(message.json.value("challengeId").toString());
        }
        QCOMPARE(challengeIds.size(), service.messages("pinUnlock").size());
    }

    void deviceRefusesForeignEnvelopes()
    {
        FakeDevice device;
        const QJsonObject reply = device.pinChallenge();
        const QJsonObject fields = PinEnvelope::encrypt(reply, "0123");

        QJsonObject otherChallenge = fields;
        otherChallenge.insert("challengeId", device.pinChallenge().value("challengeId"));
        QVERIFY(!device.openUnlock(otherChallenge));

        QJsonObject altered = fields;
        QByteArray sealed = QByteArray::fromBase64(fields.value("ciphertext").toString().toLatin1());
        sealed[0] = char(sealed[0] ^ 1);
        altered.insert("ciphertext", QString::fromLatin1(sealed.toBase64()));
        QVERIFY(!device.openUnlock(altered));

        FakeDevice stranger;
        QVERIFY(!stranger.openUnlock(fields));
        QVERIFY(device.openUnlock(fields));
    }
};

QTEST_GUILESS_MAIN(TestPinEnvelope)
#include "tst_pinenvelope.moc"
