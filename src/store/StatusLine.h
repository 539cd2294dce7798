#pragma once
// The one-line state text of the workspace: connection, device access, device state and the
// open thread, first matching rule wins. Pure: the store gathers the inputs.

#include <QJsonObject>
#include <QString>
#include <optional>

class StatusLine
{
public:
    // The line of a connected session with nothing more particular to say; the account menu
    // shows it too.
    static inline const QString connectedText = QStringLiteral("已连接");
    // The line while a device's access is being resumed; its unlock view waits with it too.
    static inline const QString restoringAccessText = QStringLiteral("正在恢复电脑授权…");

    struct Inputs
    {
        bool connected = false;
        bool deviceSelected = false;
        bool restoringAccess = false;        // the selected device's access is being resumed
        bool unlocked = false;               // the selected device is unlocked
        bool deviceListed = false;           // the selected device has a record in the device list
        bool online = false;                 // of that record
        QString role;                        // of that record
        std::optional<QJsonObject> snapshot; // the open thread's conversation state
        bool threadSelected = false;
    };

    // Never empty.
    static QString text(const Inputs &inputs);
};
