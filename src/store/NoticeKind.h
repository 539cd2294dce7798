#pragma once
// What the store's notice line means, recorded with its text whenever the notice is set, so that
// logic reacting to a notice reads its kind and never its words. The store names the kind of
// its own notices; a text that comes from elsewhere (a failure's description, a computer's
// warning, a view) is classified once, as it is set, by noticeKindOf: the service reports a
// dropped computer and an unanswering desktop only in its words.

#include <QString>

enum class NoticeKind {
    Other,
    DeviceDisconnected,    // the service: the computer's connection dropped
    DesktopTimeout,        // the service: the desktop app did not answer in time
    RestoredNotOpened,     // a thread came back from the archive, but the desktop has not opened it
    OperationDone,         // a management job finished and the computer had no warning
    AnswerAwaitingDesktop, // an answer was accepted; the desktop has not confirmed it yet
    AnswerConfirmed,       // the desktop confirmed an answer
    StopRequested,         // the computer took the request to stop the running turn
    MessageAccepted,       // a message or a new thread was accepted, or the computer reported its progress
    SettingsSynced,        // the thread's settings reached the desktop, or the desktop's had changed
    ConnectionRestored,    // the dropped channel came back; the last operation may need checking
    DraftNotSaved,         // a draft could not be written or removed; it goes once every draft is done again
    ChannelDropped,        // an operation ended because the channel dropped; its result is unknown
};

// Whether a notice of this kind speaks of one conversation (the one open when it was raised): it
// shows only while that conversation stays open, and never on a screen of its own such as the
// history panel. Every other notice is the window's.
bool belongsToConversation(NoticeKind kind);

// The kind of a text from elsewhere: DeviceDisconnected when "设备连接已断开" occurs anywhere in
// it (failures often come behind a prefix), DesktopTimeout when it begins with "桌面响应超时",
// RestoredNotOpened when it begins with "已恢复，但桌面暂未打开", ChannelDropped when it is the
// relay's own failure of a dropped channel exactly (relaytexts::disconnected), Other for every
// other text.
NoticeKind noticeKindOf(const QString &text);
