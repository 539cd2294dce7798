#pragma once
// Draft autosave: owns the account's drafts as last read or written, which draft the composer
// holds (the loaded key), the latest draft to reopen after sign-in, and the flag that keeps
// the composer from saving while it is being filled from a draft or emptied. Guarantees: a
// change is written at once, and only under the key of the draft the composer has loaded;
// nothing is written for a locked device; a draft file that could not be read is never
// replaced; every failure is reported, never thrown. GUI thread only.

#include "access/SavedDraft.h"
#include "model/Agent.h"
#include "model/Attachment.h"
#include "store/ReentryGuard.h"
#include "store/Selection.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class DraftRepository;

class DraftAutosave
{
public:
    // The composer as it stands, with the selection it was written for.
    struct Composer
    {
        QString account;       // "" while nobody is signed in
        bool unlocked = false; // the selected device's access is installed here
        Selection selection;
        QString text;
        QList<Attachment> attachments;
        QString project;
        QString model;
        QString effort;

        QString key() const { return selection.draftKey(); }
    };
    using Notify = std::function<void(const QString &notice)>;

    // The notice of drafts that could not be read, followed by what failed.
    static inline const QString msgLoadFailed = QStringLiteral("草稿读取失败，原文件已保留：");

    // `repository` must outlive this object; `notify` shows a failure to the user.
    DraftAutosave(DraftRepository &repository, Notify notify);

    // While the returned guard lives, changes of the composer are its filling, not the user's
    // writing, and are not saved. Scopes nest.
    [[nodiscard]] ReentryGuard fillingComposer() { return ReentryGuard(m_filling); }

    // Writes the composer under its key (an empty composer removes the stored draft). False
    // when nothing may be written (locked, filling, signed out, nothing selected) or the write
    // failed (then reported).
    bool save(const Composer &composer);
    // The composer's observer: saves when the composer holds the loaded draft's key.
    void composerChanged(const Composer &composer);

    // The draft stored for the composer's key; none for a locked device.
    std::optional<SavedDraft> draftFor(const Composer &composer) const;
    // The draft's images, read back from their sealed files; none on a failure (reported).
    QList<Attachment> attachmentsOf(const SavedDraft &draft, const QString &account);
    // The composer now holds the draft of `key` (or, after unload(), none).
    void markLoaded(const QString &key) { m_loadedKey = key; }
    void unload() { m_loadedKey.reset(); }

    // The message of `key` was accepted: its draft goes if it still holds that text and those images.
    void clearAccepted(const QString &key, const QString &text, const QList<Attachment> &images,
                       const QString &account);
    // Removes the stored copy of `key`; a copy that cannot be removed is left behind.
    void discard(const QString &key, const QString &account);

    // Reads every draft of `account` again (the newer of two with one key wins); unreadable
    // files are reported and kept.
    void reload(const QString &account);
    // Remembers the most recently updated draft, to reopen once its device can be shown.
    void rememberLatestForReopen();
    const std::optional<SavedDraft> &pendingReopen() const { return m_pendingReopen; }
    std::optional<SavedDraft> takePendingReopen() { return std::exchange(m_pendingReopen, std::nullopt); }

    // The device locked: its drafts are forgotten here (they stay on disk) and nothing is reopened.
    void forgetDevice(const QString &device);
    // The session ended: no draft is known any more.
    void forgetAll() { m_drafts.clear(); }

private:
    DraftRepository &m_repository;
    Notify m_notify;
    QHash<QString, SavedDraft> m_drafts;
    std::optional<QString> m_loadedKey;
    std::optional<SavedDraft> m_pendingReopen;
    bool m_filling = false;
};
