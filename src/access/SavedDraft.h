#pragma once
// The records of the draft files: `SavedDraft`, one composer draft (sealed inside a draft file,
// or plain in an older ".json" file), and `SealedDraft`, the draft file itself (the device in
// clear, the sealed draft as Base64). Decoding is strict: a missing required key or a value of
// the wrong type fails the whole record with PlatformError; unknown keys are ignored.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

struct SavedDraft
{
    struct Image
    {
        QString name;
        QString mime;
        QString blob; // SHA-256 hex of the image bytes: the name of its sealed blob

        bool operator==(const Image &) const = default;
    };

    QString key;
    QString device;
    QString provider;
    std::optional<QString> thread;
    bool creating = false;
    QString text;
    QList<Image> images;
    QString project;
    std::optional<QString> sourceThread;
    QString model;
    QString effort;
    QDateTime updated;

    // Equal in everything but `updated`.
    bool hasSameContent(const SavedDraft &other) const;

    // "updated" is written as seconds since 2001-01-01T00:00:00Z.
    QJsonObject toJson() const;
    QByteArray encode() const; // compact UTF-8 JSON
    static SavedDraft fromJson(const QJsonObject &object);
    static SavedDraft decode(const QByteArray &json);

    static double referenceSeconds(const QDateTime &time);
    static QDateTime fromReferenceSeconds(double seconds);
};

struct SealedDraft
{
    QString device;
    QByteArray data; // the combined AES-GCM box: nonce, ciphertext, tag

    QByteArray encode() const;
    static SealedDraft decode(const QByteArray &json);
};
