#pragma once
// One computer bound to the account, as the relay lists it. Built from the relay's device
// object with the tolerant JSON readers: construction never fails, unknown keys are dropped.

#include <QJsonObject>
#include <QString>

struct Device
{
    // What a view-only role ("view") is called wherever a device's or a share's role is shown.
    static inline const QString viewOnlyTitle = QStringLiteral("仅查看");

    QString id;
    QString name;
    QString role;
    bool online = false;
    bool pinConfigured = false;
    bool pinUnlocked = false;
    bool pinResumeAvailable = false;

    explicit Device(const QJsonObject &object = {});

    bool operator==(const Device &) const = default;
};
