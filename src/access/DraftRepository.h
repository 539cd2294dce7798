#pragma once
// Reads and writes the sealed draft files of every account: one file per draft key and one
// content-addressed image blob per device and image, each sealed with AES-256-GCM under the
// draft key of its device and bound by its associated data to the account, the file name and
// (for blobs) the device and image hash. Keys live only in memory and are wiped when dropped.
// Folders are 0700, files 0600, and every write is atomic. A file that cannot be read or opened
// is never deleted or overwritten by a load; blob collection deletes only what it can prove
// unused.
// Saves and removals are handed to one writer thread (DraftWriter) with their own copies of
// the key, so the caller never waits for the disk; the writer keeps their order per draft, and
// a later save or removal replaces one still waiting. Everything that reads the files (load,
// attachments) and everything that takes a key away (removeKey, clearKeys, the destructor)
// first waits for the writer, so it sees, and keeps, all that was handed in. Use it from one
// thread only (the one that made it).

#include "access/DraftFiles.h"
#include "access/DraftWriter.h"
#include "access/SavedDraft.h"
#include "model/Attachment.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>
#include <utility>

class DraftRepository
{
public:
    // What a draft key of the wrong length, from a computer's unlock grant, is refused with.
    static inline const QString msgInvalidGrant = QStringLiteral("电脑未返回有效解锁授权");

    struct LoadResult
    {
        QList<SavedDraft> drafts;
        // One user-facing text per draft file that could not be read; those files stay on disk.
        QStringList failures;
    };
    // The end of one save or removal handed to the writer, identified by the ticket that
    // save() or remove() returned.
    using Completion = DraftWriter::Completion;
    using Outcome = DraftWriter::Outcome;
    // Told once how a save or removal ended, on this object's thread; never once the
    // repository is being destroyed.
    using Report = std::function<void(const Completion &)>;

    static constexpr qsizetype imageHashLimit = 128;

    explicit DraftRepository(QString root = defaultRoot());
    ~DraftRepository();
    DraftRepository(const DraftRepository &) = delete;
    DraftRepository &operator=(const DraftRepository &) = delete;

    // The per-user data folder + "top.plevo.orvane.macos/Drafts-v1".
    static QString defaultRoot();
    const QString &root() const { return m_files.root(); }

    bool hasKey(const QString &device) const;
    // Installs a device's 32-byte draft key (replacing an older one); any other length is
    // refused with RelayError.
    void setKey(const QString &device, const QByteArray &key);
    // Both wait for the writer first, so what was handed in before is written with the key.
    void removeKey(const QString &device);
    void clearKeys();

    // One record per attachment, in order: name, MIME type and the SHA-256 hex of the bytes.
    QList<SavedDraft::Image> imageRecords(const QList<Attachment> &attachments);
    qsizetype memoizedImageHashes() const { return m_imageHashes.size(); }

    // Hands the draft to the writer, which seals its images (each only once per device) and the
    // draft, then deletes the blobs of the device that no draft refers to. The record is
    // written as given. Refused at once with RelayError when the device has no key; how the
    // write itself ended goes to `report`. Returns the ticket.
    quint64 save(const SavedDraft &draft, const QList<Attachment> &attachments, const QString &account,
                 Report report = {});
    // A draft sealed with its device's key as the writer would seal it, to be written later
    // without the key (the key is about to go): holds no plaintext.
    using Sealed = DraftFiles::Sealed;
    // Waits for the writer, then seals the draft and its pictures with the device's key. Throws
    // (RelayError) when the device has no key.
    Sealed seal(const SavedDraft &draft, const QList<Attachment> &attachments, const QString &account);
    // Hands the writer what seal() made, to write as it is; no key is needed. Returns the ticket.
    quint64 saveSealed(const Sealed &sealed, const QString &account, Report report = {});
    // The draft and its pictures (each with a fresh id) opened with the device's key installed
    // now; none without a key or when that key did not seal them.
    std::optional<std::pair<SavedDraft, QList<Attachment>>> open(const Sealed &sealed,
                                                                 const QString &account) const;
    // Hands the writer the deletion of a key's draft files and of the blobs no draft refers to
    // any more. Returns the ticket.
    quint64 remove(const QString &draftKey, const QString &account, Report report = {});
    // Whether the account holds a draft file for the key, sealed or plain, counting what was
    // handed to the writer: a save still to come makes one, a removal still to come takes it.
    bool hasDraftFile(const QString &draftKey, const QString &account) const;
    // Waits until the writer has run everything handed in, then moves the key's draft files
    // aside under names no load reads (see DraftFiles::keepAside), so a draft that could not be
    // read is kept whole when the key is written or removed. Returns their new names; a rename
    // that fails throws.
    QStringList keepAside(const QString &draftKey, const QString &account);
    // Waits until the writer has run everything handed in, then delivers the reports.
    void flush();

    // Every draft of the account that can be opened now, converting older plain files. Drafts
    // of devices without a key are skipped; unreadable files are reported and left alone.
    LoadResult load(const QString &account);
    // The draft's images read back from their sealed blobs, each with a fresh id.
    QList<Attachment> attachments(const SavedDraft &draft, const QString &account);

    // SHA-256 as 64 lower-case hexadecimal digits: the names of folders, drafts and blobs.
    static QString hash(const QString &text);
    // Exactly 64 hexadecimal digits (either case): the only blob names that reach a path.
    static bool isBlobName(const QString &name);

    // Test seam: a held writer takes its next job and waits with it until released or flushed.
    void holdWriter() { m_writer.hold(); }
    void releaseWriter() { m_writer.release(); }
    bool writerWaitingWithJob() const { return m_writer.waitingWithJob(); }

private:
    using Key = DraftFiles::Key;

    // The latest job handed to the writer for one draft, until its completion arrives.
    struct Queued
    {
        quint64 ticket = 0;
        bool removal = false;
    };

    const Key &keyOf(const QString &device) const;
    QString imageHash(const Attachment &attachment);
    void completed(const Completion &completion);
    static QString queuedName(const QString &account, const QString &draftKey);

    DraftFiles m_files; // the writer's while it works, this thread's only after a flush
    DraftFiles::Keys m_keys;
    QHash<QUuid, QString> m_imageHashes;
    QHash<QString, Queued> m_queued;
    QHash<quint64, Report> m_reports; // by ticket, until the writer has told
    // Declared last so it goes first: its destructor runs what is still queued, which uses the
    // files above.
    DraftWriter m_writer;
};
