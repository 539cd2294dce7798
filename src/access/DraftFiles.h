#pragma once
// The draft folder on disk: where each account's drafts and each device's image blobs lie,
// sealing and opening with a key the caller lends, atomic writes, removing a draft, and
// collecting the blobs no draft names any more. It remembers which blobs each draft file
// names (by the file's identity), both for the files it writes and for those it has read, so a
// save never reads back the file it has just written, and which blobs it has found sealed under
// the key it was lent, so a blob is reused only under the key that sealed it (one sealed under
// an earlier key is moved aside, like a draft file, and sealed anew). A draft file that could
// not be read is never overwritten or deleted: keepAside() renames it to a name with a "-kept"
// suffix, which no load reads, and while such a file lies in the folder the blobs it may name
// are kept: those already there when it was last written (a blob is written before the draft
// that names it and never rewritten), not the ones written since. Not thread-safe: one thread
// at a time uses it (the draft writer's, or its owner's while the writer is idle).

#include "access/SavedDraft.h"
#include "model/Attachment.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <optional>
#include <utility>

class DraftFiles
{
public:
    using Key = std::array<char, 32>;
    // The draft keys of the unlocked devices, by device id.
    using Keys = std::map<QString, Key>;
    // A file's identity: inode, size, modification and change times.
    using Stamp = std::array<qint64, 6>;

    // A draft sealed now, to be written later without its key: the draft file's bytes and each
    // picture's blob (each name once), exactly as write() would write them.
    struct Sealed
    {
        struct Blob
        {
            QString digest;
            QByteArray box;
            // What lay at the blob's path when it was sealed, and whether that opened under the
            // same key.
            std::optional<Stamp> found;
            bool foundUnderKey = false;
        };
        QString device;
        QString draftKey;
        QByteArray file;
        QList<Blob> blobs;
    };

    explicit DraftFiles(QString root) : m_root(std::move(root)) {}

    const QString &root() const { return m_root; }
    // root/H(account): the account's drafts.
    QString folder(const QString &account) const;
    // root/H(account)/H(device): the device's sealed image blobs.
    QString blobs(const QString &account, const QString &device) const;
    // The file name of a draft key's sealed draft: H(key) + ".sealed".
    static QString sealedName(const QString &draftKey);
    // Whether the account holds a draft file of the key, sealed or in the older plain form.
    bool exists(const QString &draftKey, const QString &account) const;

    // Seals each attachment not yet stored as a blob under `key` (`digests` names them, in the
    // same order; a blob of that name sealed under another key is moved aside first), then the
    // draft itself, and deletes the device's blobs that no draft names any more.
    void write(const SavedDraft &draft, const QList<Attachment> &attachments, const QStringList &digests,
               const QString &account, const Key &key);
    // Seals what write() would write, writing nothing; a blob already on disk under `key` is
    // marked so.
    Sealed seal(const SavedDraft &draft, const QList<Attachment> &attachments, const QStringList &digests,
                const QString &account, const Key &key);
    // Writes what seal() made, as write() would but without a key: a blob of that name that lay
    // there under another key is moved aside first, one that lies there under the same key (or
    // was written since) stays, and no encrypted blob is collected.
    void writeSealed(const Sealed &sealed, const QString &account);
    // The draft and its pictures back from what seal() made; throws when `key` does not open them.
    static std::pair<SavedDraft, QList<Attachment>> openSealed(const Sealed &sealed, const QString &account,
                                                               const Key &key);
    // Deletes both files of a draft key, then the blobs no draft names any more (those of the
    // draft's device only when `keys` holds its key).
    void remove(const QString &draftKey, const QString &account, const Keys &keys);
    // Deletes the plain ".blob" files that no plain ".json" draft names.
    void collectLegacyBlobs(const QString &account);
    // Moves the key's draft files (sealed and plain) aside in the same folder, under a new name
    // ending "sealed-kept" or "json-kept": nothing reads them as drafts again, nothing is
    // deleted. Returns the new names; fails with the platform's error when a rename fails.
    QStringList keepAside(const QString &draftKey, const QString &account);
    // Drops what was learnt of every draft file and blob (after a key changed).
    void forget()
    {
        m_references.clear();
        m_underKey.clear();
    }

    static QByteArray seal(const QByteArray &plaintext, const Key &key, const QString &context);
    static QByteArray open(const QByteArray &box, const Key &key, const QString &context);
    // A draft file's record, opened with the key of its device.
    static SavedDraft openDraft(const SealedDraft &sealed, const Key &key, const QString &account,
                                const QString &fileName);
    // account "|" device "|" digest: what a blob is bound to.
    static QString blobContext(const QString &account, const QString &device, const QString &digest);

    static QByteArray readFile(const QString &path);
    // Creates the folder and its missing parents, each 0700, then sets 0700 on the folder itself.
    static void prepare(const QString &path);
    static void removeFile(const QString &path);
    // The names of the plain files of a folder (hidden ones left out); none when it cannot be listed.
    static std::optional<QStringList> list(const QString &folder);
    static bool hasSuffix(const QString &name, const QString &suffix);

private:
    // What is known of one draft file, valid while its identity (inode, size, modification and
    // change times) stays the same. Holds blob names only, no content.
    struct References
    {
        Stamp stamp{};
        QString device;
        bool opened = false;
        QSet<QString> blobs;
        bool anyDevice = false; // a file kept aside whose device cannot be told
    };

    void collectEncryptedBlobs(const QString &account, const QString &device, const Key &key);
    // Whether the blob at `path` opens under `key` (remembered by the file's identity until the
    // next forget()).
    bool sealedUnder(const QString &path, const Key &key, const QString &context);
    void remember(const QString &path);
    void rememberDraft(const QString &account, const QString &name, const QString &device,
                       const QStringList &blobs);

    QString m_root;
    // Per account folder, per draft file name.
    QHash<QString, QHash<QString, References>> m_references;
    // Blob paths known to open under the key lent now, with the identity they had then.
    QHash<QString, Stamp> m_underKey;
};
