#pragma once
// Reads and writes the sealed draft files of every account: one file per draft key and one
// content-addressed image blob per device and image, each sealed with AES-256-GCM under the
// draft key of its device and bound by its associated data to the account, the file name and
// (for blobs) the device and image hash. Keys live only in memory and are wiped when dropped.
// Folders are 0700, files 0600, and every write is atomic. A file that cannot be read or opened
// is never deleted or overwritten by a load; blob collection deletes only what it can prove
// unused. Synchronous and single-threaded: call it from one thread only.

#include "access/SavedDraft.h"
#include "model/Attachment.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <array>
#include <map>

class DraftRepository
{
public:
    struct LoadResult
    {
        QList<SavedDraft> drafts;
        // One user-facing text per draft file that could not be read; those files stay on disk.
        QStringList failures;
    };

    static constexpr qsizetype imageHashLimit = 128;

    explicit DraftRepository(QString root = defaultRoot());
    ~DraftRepository();
    DraftRepository(const DraftRepository &) = delete;
    DraftRepository &operator=(const DraftRepository &) = delete;

    // The per-user data folder + "top.plevo.orvane.macos/Drafts-v1".
    static QString defaultRoot();
    const QString &root() const { return m_root; }

    bool hasKey(const QString &device) const;
    // Installs a device's 32-byte draft key (replacing an older one); any other length is
    // refused with RelayError.
    void setKey(const QString &device, const QByteArray &key);
    void removeKey(const QString &device);
    void clearKeys();

    // One record per attachment, in order: name, MIME type and the SHA-256 hex of the bytes.
    QList<SavedDraft::Image> imageRecords(const QList<Attachment> &attachments);
    qsizetype memoizedImageHashes() const { return m_imageHashes.size(); }

    // Seals the draft's images (each only once per device) and the draft, then deletes the
    // blobs of the device that no draft refers to. The record is written as given.
    void save(const SavedDraft &draft, const QList<Attachment> &attachments, const QString &account);
    // Every draft of the account that can be opened now, converting older plain files. Drafts
    // of devices without a key are skipped; unreadable files are reported and left alone.
    LoadResult load(const QString &account);
    // Deletes the draft files of a key and the blobs no draft refers to any more.
    void remove(const QString &draftKey, const QString &account);
    // The draft's images read back from their sealed blobs, each with a fresh id.
    QList<Attachment> attachments(const SavedDraft &draft, const QString &account);

    // SHA-256 as 64 lower-case hexadecimal digits: the names of folders, drafts and blobs.
    static QString hash(const QString &text);
    // Exactly 64 hexadecimal digits (either case): the only blob names that reach a path.
    static bool isBlobName(const QString &name);

private:
    using Key = std::array<char, 32>;

    // What blob collection learnt from one draft file, valid while the file's identity (inode,
    // size, modification and change times) stays the same. Holds blob names only, no content.
    struct References
    {
        std::array<qint64, 6> stamp{};
        QString device;
        bool opened = false;
        QSet<QString> blobs;
    };

    QString folder(const QString &account) const;
    QString blobs(const QString &account, const QString &device) const;
    QByteArray seal(const QByteArray &plaintext, const QString &device, const QString &context) const;
    QByteArray open(const QByteArray &box, const QString &device, const QString &context) const;
    SavedDraft openDraft(const SealedDraft &sealed, const QString &account, const QString &fileName) const;
    QString imageHash(const Attachment &attachment);
    void collectEncryptedBlobs(const QString &account, const QString &device);
    void collectLegacyBlobs(const QString &account);

    QString m_root;
    std::map<QString, Key> m_keys;
    QHash<QUuid, QString> m_imageHashes;
    // Per account folder, per draft file name. Saves come on every keystroke; without this each
    // would decrypt every draft of the device.
    QHash<QString, QHash<QString, References>> m_references;
};
