#pragma once
// Draft autosave: owns the account's drafts as last read or written, which draft the composer
// holds (the loaded key), the latest draft to reopen after sign-in, and the flag that keeps
// the composer from saving while it is being filled from a draft or emptied. Guarantees: a
// change is written at once, and only under the key of the draft the composer has loaded;
// nothing is written for a locked device; a draft file that could not be read is never
// replaced or deleted: before its key is written or removed it is moved aside, whole, and the
// user is told once; every failure is reported, never thrown. A draft whose write or removal
// failed (refused here or failed on the writer's thread) stays known as unwritten and is
// written or removed again by the next save (of any composer) until that succeeds; then the
// failure is declared over. Such a draft outlives a lock of its device: sealed with the
// device's key before the key goes, it is held as those bytes only, written as they are by the
// retries, counted as unwritten, and itself again (shown by the composer) once a reload after
// the next unlock opens it. GUI thread only.

#include "access/SavedDraft.h"
#include "model/Agent.h"
#include "model/Attachment.h"
#include "store/NoticeKind.h"
#include "store/ReentryGuard.h"
#include "store/Selection.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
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
    // A failure to show, with its kind: NoticeKind::DraftNotSaved when a draft is not on disk.
    using Notify = std::function<void(const QString &notice, NoticeKind kind)>;
    // Every draft whose write failed has been written (or removed) since: the failure is over.
    using Recovered = std::function<void()>;

    // The notice of drafts that could not be read, followed by what failed.
    static inline const QString msgLoadFailed = QStringLiteral("草稿读取失败，原文件已保留：");

    static inline const QString msgSaveFailed = QStringLiteral("草稿保存失败，请勿退出：");
    // A draft file of the composer's key that could not be read was moved aside before the new
    // draft was written.
    static inline const QString msgKeptAside =
        QStringLiteral("这个会话原有一份无法读取的草稿，已另存保留；新草稿照常保存");

    // `repository` must outlive this object; `notify` shows a failure to the user.
    DraftAutosave(DraftRepository &repository, Notify notify, Recovered recovered = {});
    ~DraftAutosave();
    DraftAutosave(const DraftAutosave &) = delete;
    DraftAutosave &operator=(const DraftAutosave &) = delete;

    // While the returned guard lives, changes of the composer are its filling, not the user's
    // writing, and are not saved. Scopes nest.
    [[nodiscard]] ReentryGuard fillingComposer() { return ReentryGuard(m_filling); }

    // Writes the composer under its key (an empty composer removes the stored draft), unless
    // the same content was written before, then retries the account's unwritten drafts. False
    // when nothing may be written (locked, filling, signed out, nothing selected) or the write
    // failed (then reported).
    bool save(const Composer &composer);
    // Hands every unwritten draft of `account` whose device still has its key (but `except`'s)
    // to the writer again.
    void retryUnwritten(const QString &account, const std::optional<QString> &except = std::nullopt);
    // Whether a draft's last write or removal failed and it has not been done since.
    bool hasUnwritten() const;
    // The latest failure's notice while a draft is unwritten, else "".
    QString unwrittenNotice() const;
    // The composer's observer: saves when the composer holds the loaded draft's key.
    void composerChanged(const Composer &composer);

    // The draft stored for the composer's key; none for a locked device.
    std::optional<SavedDraft> draftFor(const Composer &composer) const;
    // The draft's images, read back from their sealed files; none on a failure (reported).
    QList<Attachment> attachmentsOf(const SavedDraft &draft, const QString &account);
    // The composer now holds the draft of `key` (or, after unload(), none).
    void markLoaded(const QString &key) { m_loadedKey = key; }
    void unload() { m_loadedKey.reset(); }

    // The message of `key` was accepted: its draft goes if it still holds that text and those
    // images (a removal that fails is told and tried again like a failed write).
    void clearAccepted(const QString &key, const QString &text, const QList<Attachment> &images,
                       const QString &account);
    // Removes the stored copy of `key` known here; a removal that fails is told and tried again
    // like a failed write. A file of the key that was never read stays.
    void discard(const QString &key, const QString &account);

    // Reads every draft of `account` again (the newer of two with one key wins); unreadable
    // files are reported and kept.
    void reload(const QString &account);
    // Remembers the most recently updated draft, to reopen once its device can be shown.
    void rememberLatestForReopen();
    const std::optional<SavedDraft> &pendingReopen() const { return m_pendingReopen; }
    std::optional<SavedDraft> takePendingReopen() { return std::exchange(m_pendingReopen, std::nullopt); }

    // The device locks; call it while its key is still installed. Its drafts are forgotten here
    // (they stay on disk) and nothing is reopened; each of its unwritten drafts is sealed with
    // its key and kept as those bytes only, an unwritten removal as its key alone.
    void forgetDevice(const QString &device);
    // The session ended: no draft is known any more.
    void forgetAll();

private:
    struct Unwritten;
    struct Writes;

    bool write(const SavedDraft &record, const QList<Attachment> &attachments, const QString &account);
    bool writeSealed(const Unwritten &draft);
    bool removeStored(const SavedDraft &previous, const QString &account, const QString &failurePrefix,
                      bool locked = false);
    void keepUnreadAside(const QString &key, const QString &account);
    void notify(const QString &notice, NoticeKind kind = NoticeKind::Other) const;

    DraftRepository &m_repository;
    // Shared with the writer's reports, which hold it weakly: a report arriving after this
    // object is gone touches nothing.
    std::shared_ptr<Writes> m_writes;
    std::optional<QString> m_loadedKey;
    std::optional<SavedDraft> m_pendingReopen;
    bool m_filling = false;
};
