/*
 * Keeps drafts and their pictures on disk, encrypted per device, in one folder per account with a
 * subfolder of picture blobs for each device. A save writes the blobs first, then the draft file
 * that names them, and only then deletes blobs no longer named. Saving can also be split: one seal
 * overload prepares everything in memory with the key, and writeSealed stores it later without
 * one. Two caches keyed by file stamps, m_underKey and m_references, spare repeated decryption.
 * Older plain ".json" drafts and ".blob" pictures are removed once a sealed draft replaces them.
 * Files moved aside stay on disk and hold back the collection of blobs they may need.
 */
#include "access/DraftFiles.h"

#include "access/Crypto.h"
#include "model/RelayError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;
// The size of a box with an empty plaintext, 12 + 16 = 28 bytes. Anything shorter cannot be a box.
constexpr qsizetype minimumBox = crypto::nonceSize + crypto::tagSize;

const QString sealedSuffix = QStringLiteral("sealed");
const QString jsonSuffix = QStringLiteral("json");
const QString blobSuffix = QStringLiteral("blob");
// What a draft file kept aside ends with, after its own suffix: no load reads such a file.
const QString keptTail = QStringLiteral("-kept");
// Since hasSuffix compares all that follows the last dot, "sealed-kept" never matches "sealed".
const QString keptSealedSuffix = sealedSuffix + keptTail;
const QString keptJsonSuffix = jsonSuffix + keptTail;

using Stamp = std::array<qint64, 6>;

const QString msgDamaged = QStringLiteral("草稿文件已损坏");

// Takes the error by value so that callers can save errno before cleanup calls overwrite it.
[[noreturn]] void failErrno(int error)
{
    throw PlatformError(qt_error_string(error));
}

QByteArray local(const QString &path)
{
    return QFile::encodeName(path);
}

// write() may take only part of the bytes or be interrupted by a signal, so it is repeated until
// nothing is left. On false, errno still holds the reason for the caller.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Writes to a hidden temporary file in the same folder, created 0600 from the start, then
// renames it over the target: a reader sees the old or the new file, never a part.
void writeAtomically(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    // The leading dot keeps a temporary file left by a crash out of list(), so it is never taken
    // for a draft or blob. The random part, together with O_EXCL, keeps two writers from sharing
    // one file.
    const QString temporary = target.absolutePath() + QLatin1String("/.") + target.fileName() +
                              QLatin1String(".") + QString::fromLatin1(crypto::randomBytes(6).toHex()) +
                              QLatin1String(".tmp");
    const QByteArray temporaryPath = local(temporary);
    const int fd =
        ::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, fileMode);
    if (fd < 0)
        failErrno(errno);
    // The umask may have taken bits away from the mode; set exactly 0600.
    bool ok = ::fchmod(fd, fileMode) == 0 && writeAll(fd, bytes);
    int error = ok ? 0 : errno;
    // A delayed write error may appear only at close, so the rename has to wait for its result. An
    // earlier error takes precedence over one from close.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporaryPath.constData(), local(path).constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporaryPath.constData());
        // Uses the saved code, because unlink may have changed errno.
        failErrno(error);
    }
}

// A file's identity: inode, size, modification and change times. Any rewrite or replacement
// changes it.
std::optional<Stamp> stampOf(const QString &path)
{
    // stat follows a symbolic link, so the stamp describes the link's target. An empty result
    // means the file is missing or cannot be examined.
    struct stat info = {};
    if (::stat(local(path).constData(), &info) != 0)
        return std::nullopt;
    return Stamp{qint64(info.st_ino),          qint64(info.st_size),        qint64(info.st_mtim.tv_sec),
                 qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec)};
}

// Cuts at the last dot: "abc.sealed" gives "abc", which for a blob in place is its digest.
QString baseName(const QString &name)
{
    return name.left(name.lastIndexOf(QLatin1Char('.')));
}

// Builds the context strings used as associated data. They are not stored in the box, so a change
// to the separator or the order of parts would make existing files impossible to open.
QString join(std::initializer_list<QString> parts)
{
    QString result;
    for (const QString &part : parts) {
        if (!result.isEmpty())
            result += QLatin1Char('|');
        result += part;
    }
    return result;
}

// Renames folder/base.suffix, when it is a plain file, to a free name
// base.<UTC time>[-n].suffix-kept in the same folder, which nothing reads as a draft or a blob
// and which never replaces an earlier one. Returns the new name, or "" when there was no such
// file; a rename that fails throws.
QString moveAside(const QString &folder, const QString &base, const QString &suffix)
{
    const QString prefix = folder + QLatin1Char('/');
    const QByteArray path = local(prefix + base + QLatin1Char('.') + suffix);
    struct stat info = {};
    if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const QString when = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString name;
    for (int n = 1;; ++n) {
        // The time has a resolution of one second, so a second move of the same file within that
        // second gets "-2", the next one "-3".
        name = base + QLatin1Char('.') + when + (n > 1 ? QLatin1Char('-') + QString::number(n) : QString()) +
               QLatin1Char('.') + suffix + keptTail;
        // lstat also sees a symbolic link whose target is gone, so such a name counts as taken
        // too.
        if (::lstat(local(prefix + name).constData(), &info) != 0)
            break;
    }
    if (::rename(path.constData(), local(prefix + name).constData()) != 0)
        failErrno(errno);
    return name;
}

// A file's modification time, which a rename keeps.
std::pair<qint64, qint64> writtenAt(const Stamp &stamp)
{
    // Seconds, then nanoseconds; pairs compare in that order. The change time is left out because
    // a rename may alter it.
    return {stamp[2], stamp[3]};
}

} // namespace

// The hash turns any account text into a fixed name of 64 hexadecimal digits, free of slashes and
// other special characters.
QString DraftFiles::folder(const QString &account) const
{
    return m_root + QLatin1Char('/') + crypto::sha256Hex(account.toUtf8());
}

// Lies inside the account folder. list() returns regular files only, so these subfolders do not
// show up among the drafts.
QString DraftFiles::blobs(const QString &account, const QString &device) const
{
    return folder(account) + QLatin1Char('/') + crypto::sha256Hex(device.toUtf8());
}

// The name is also part of the context the draft is sealed with, so a draft file renamed to
// another draft's name does not open.
QString DraftFiles::sealedName(const QString &draftKey)
{
    return crypto::sha256Hex(draftKey.toUtf8()) + QLatin1String(".sealed");
}

// True for the sealed or the older plain form. A draft kept aside does not count.
bool DraftFiles::exists(const QString &draftKey, const QString &account) const
{
    const QString base = folder(account) + QLatin1Char('/') + crypto::sha256Hex(draftKey.toUtf8());
    return QFileInfo::exists(base + QLatin1String(".sealed")) ||
           QFileInfo::exists(base + QLatin1String(".json"));
}

// Binds a blob to its account, device and digest: copied to another device's folder or given
// another name, it fails to open.
QString DraftFiles::blobContext(const QString &account, const QString &device, const QString &digest)
{
    return join({account, device, digest});
}

// Returns nonce, ciphertext and tag in one piece, so 100 bytes become 128. The nonce is drawn anew
// for each call, because AES-GCM loses its protection when a nonce repeats under one key.
QByteArray DraftFiles::seal(const QByteArray &plaintext, const Key &key, const QString &context)
{
    const QByteArray nonce = crypto::randomBytes(crypto::nonceSize);
    return nonce +
           crypto::gcmSeal(QByteArrayView(key.data(), key.size()), nonce, plaintext, context.toUtf8());
}

// The reverse of seal(): the first 12 bytes are the nonce, the rest goes to gcmOpen. Key and
// context must equal those used for sealing. Failure is an exception here, so callers need not
// test the result.
QByteArray DraftFiles::open(const QByteArray &box, const Key &key, const QString &context)
{
    if (box.size() < minimumBox)
        throw PlatformError(msgDamaged);
    const QByteArrayView view(box);
    std::optional<QByteArray> plaintext =
        crypto::gcmOpen(QByteArrayView(key.data(), key.size()), view.first(crypto::nonceSize),
                        view.sliced(crypto::nonceSize), context.toUtf8());
    if (!plaintext)
        throw PlatformError(QStringLiteral("草稿无法解密：文件已被改动或移动，或密钥不符"));
    return *plaintext;
}

SavedDraft DraftFiles::openDraft(const SealedDraft &sealed, const Key &key, const QString &account,
                                 const QString &fileName)
{
    QByteArray plaintext = open(sealed.data, key, join({account, fileName}));
    // Wipes the decrypted JSON or other encoding also when decode throws. The decoded draft lives
    // on with the caller.
    crypto::SecretScope plaintextScope(plaintext);
    return SavedDraft::decode(plaintext);
}

QByteArray DraftFiles::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PlatformError(file.errorString());
    QByteArray bytes = file.readAll();
    // readAll() has no way to report an error and returns what it got, so a part of a file would
    // pass for the whole without this check.
    if (file.error() != QFileDevice::NoError)
        throw PlatformError(file.errorString());
    return bytes;
}

// Creates the missing folders, outermost first. With /a present, /a/b/c yields the list /a/b,
// /a/b/c. Preparing a device's blob folder therefore also creates the account folder above it.
void DraftFiles::prepare(const QString &path)
{
    QStringList missing;
    QString current = QDir::cleanPath(path);
    while (!QFileInfo::exists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString &folder : std::as_const(missing)) {
        // EEXIST is fine: another process may have created the folder since the check.
        if (::mkdir(local(folder).constData(), folderMode) != 0 && errno != EEXIST)
            failErrno(errno);
    }
    // The umask may have narrowed the mode, and a folder that was already there may have a wider
    // one. Only the last folder is adjusted, not its existing parents.
    if (::chmod(local(path).constData(), folderMode) != 0)
        failErrno(errno);
}

// A file that is already gone counts as removed.
void DraftFiles::removeFile(const QString &path)
{
    if (::unlink(local(path).constData()) != 0 && errno != ENOENT)
        failErrno(errno);
}

// Plain readdir: this runs on every save over every draft and blob.
std::optional<QStringList> DraftFiles::list(const QString &folder)
{
    const QByteArray path = local(folder);
    struct Closer
    {
        void operator()(DIR *directory) const { ::closedir(directory); }
    };
    std::unique_ptr<DIR, Closer> directory(::opendir(path.constData()));
    // A folder that cannot be opened is told apart from an empty one, so that collection can stop
    // instead of concluding that nothing is referenced.
    if (!directory)
        return std::nullopt;
    QStringList names;
    while (const dirent *entry = ::readdir(directory.get())) {
        if (entry->d_name[0] == '.')
            continue;
        bool file = entry->d_type == DT_REG;
        // Some file systems do not fill in d_type, and a link says nothing about its target. Both
        // need a stat call, which follows links.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info = {};
            file = ::fstatat(::dirfd(directory.get()), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
        }
        if (file)
            names.append(QFile::decodeName(entry->d_name));
    }
    return names;
}

// Compares everything after the last dot, so the match is exact. A name without a dot has no
// suffix.
bool DraftFiles::hasSuffix(const QString &name, const QString &suffix)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && QStringView(name).mid(dot + 1) == suffix;
}

// The order of steps matters. Blobs come before the draft, so a draft on disk does not name a
// picture still to be written, and the rule for drafts kept aside relies on this. Collection
// follows the new draft, so pictures it dropped can go. An exception on the way leaves the
// previous draft file in place.
void DraftFiles::write(const SavedDraft &draft, const QList<Attachment> &attachments,
                       const QStringList &digests, const QString &account, const Key &key)
{
    const QString blobFolder = blobs(account, draft.device);
    prepare(blobFolder);

    // Attachments and digests belong together by index; surplus entries of the longer list are
    // ignored. The second of two equal digests finds the blob just written and skips it.
    for (qsizetype i = 0; i < attachments.size() && i < digests.size(); ++i) {
        const QString path = blobFolder + QLatin1Char('/') + digests[i] + QLatin1String(".sealed");
        const QString context = blobContext(account, draft.device, digests[i]);
        // Same name, same bytes: a blob sealed under this key is never sealed again. One sealed
        // under another key (a draft kept aside may name it) goes aside, and this key seals it.
        if (QFileInfo::exists(path)) {
            if (sealedUnder(path, key, context))
                continue;
            moveAside(blobFolder, digests[i], sealedSuffix);
        }
        writeAtomically(path, seal(attachments[i].data, key, context));
        // This blob was sealed with the key a moment ago, so the next save can skip it without
        // decrypting.
        remember(path);
    }

    const QString accountFolder = folder(account);
    const QString name = sealedName(draft.key);
    const QString path = accountFolder + QLatin1Char('/') + name;
    {
        QByteArray plaintext = draft.encode();
        crypto::SecretScope plaintextScope(plaintext);
        writeAtomically(path,
                        SealedDraft{draft.device, seal(plaintext, key, join({account, name}))}.encode());
    }
    QStringList named;
    for (const SavedDraft::Image &image : draft.images)
        named.append(image.blob);
    rememberDraft(account, name, draft.device, named);

    collectEncryptedBlobs(account, draft.device, key);

    // The plain draft goes only after its sealed successor is in place. A failure in between
    // leaves both forms, not neither.
    const QString legacy =
        accountFolder + QLatin1Char('/') + crypto::sha256Hex(draft.key.toUtf8()) + QLatin1String(".json");
    if (QFileInfo::exists(legacy)) {
        removeFile(legacy);
        collectLegacyBlobs(account);
    }
}

// What a draft file just written names is known from its record; collection need not read it back.
void DraftFiles::rememberDraft(const QString &account, const QString &name, const QString &device,
                               const QStringList &blobs)
{
    const QString accountFolder = folder(account);
    // When the stamp cannot be read, nothing is recorded, and the next collection opens the file
    // itself.
    if (const std::optional<Stamp> stamp = stampOf(accountFolder + QLatin1Char('/') + name)) {
        References written{*stamp, device, true, {}, false};
        for (const QString &blob : blobs)
            written.blobs.insert(blob);
        m_references[accountFolder].insert(name, std::move(written));
    }
}

// Tells whether the blob opens with this key. The first check reads and decrypts the whole file;
// later ones only compare stamps. Any failure counts as no, including a missing or unreadable
// file.
bool DraftFiles::sealedUnder(const QString &path, const Key &key, const QString &context)
{
    // Taken before the file is read. If the file is replaced meanwhile, the stored stamp no longer
    // fits and the next call checks again.
    const std::optional<Stamp> stamp = stampOf(path);
    if (!stamp)
        return false;
    const auto known = m_underKey.constFind(path);
    if (known != m_underKey.constEnd() && *known == *stamp)
        return true;
    try {
        open(readFile(path), key, context);
    } catch (const std::exception &) {
        return false;
    }
    m_underKey.insert(path, *stamp);
    return true;
}

void DraftFiles::remember(const QString &path)
{
    if (const std::optional<Stamp> stamp = stampOf(path))
        m_underKey.insert(path, *stamp);
}

// The first half of a split save: it encrypts everything while the key is at hand and writes
// nothing. The result carries what writeSealed needs to decide later without a key.
DraftFiles::Sealed DraftFiles::seal(const SavedDraft &draft, const QList<Attachment> &attachments,
                                    const QStringList &digests, const QString &account, const Key &key)
{
    Sealed sealed;
    sealed.device = draft.device;
    sealed.draftKey = draft.key;
    const QString blobFolder = blobs(account, draft.device);
    QSet<QString> done;
    for (qsizetype i = 0; i < attachments.size() && i < digests.size(); ++i) {
        // Equal pictures share a digest and need only one box.
        if (done.contains(digests[i]))
            continue;
        done.insert(digests[i]);
        const QString path = blobFolder + QLatin1Char('/') + digests[i] + QLatin1String(".sealed");
        const QString context = blobContext(account, draft.device, digests[i]);
        // Records which file, if any, stood at the path at sealing time. writeSealed compares this
        // stamp to see whether the file was replaced since.
        Sealed::Blob blob{digests[i], seal(attachments[i].data, key, context), stampOf(path), false};
        blob.foundUnderKey = blob.found && sealedUnder(path, key, context);
        sealed.blobs.append(std::move(blob));
    }
    const QString name = sealedName(draft.key);
    QByteArray plaintext = draft.encode();
    crypto::SecretScope plaintextScope(plaintext);
    sealed.file = SealedDraft{draft.device, seal(plaintext, key, join({account, name}))}.encode();
    return sealed;
}

// The second half of a split save, in the same order as write(): blobs, draft, then the plain
// leftovers. Sealed blobs no longer named stay until a later write or remove, since finding them
// requires opening drafts with the key.
void DraftFiles::writeSealed(const Sealed &sealed, const QString &account)
{
    const QString blobFolder = blobs(account, sealed.device);
    prepare(blobFolder);
    QStringList named;
    for (const Sealed::Blob &blob : sealed.blobs) {
        named.append(blob.digest);
        const QString path = blobFolder + QLatin1Char('/') + blob.digest + QLatin1String(".sealed");
        // Three cases for a file in place. If it appeared or changed since sealing, the stamps
        // differ and it stays. If it is the same file and opened with the key then, it stays too.
        // If it is the same file but did not open, it is moved aside and the prepared box takes
        // its place.
        if (const std::optional<Stamp> stamp = stampOf(path)) {
            // Written since under the key of its day, or there under the same key: it stays.
            if (stamp != blob.found || blob.foundUnderKey)
                continue;
            moveAside(blobFolder, blob.digest, sealedSuffix);
        }
        writeAtomically(path, blob.box);
    }

    const QString accountFolder = folder(account);
    const QString name = sealedName(sealed.draftKey);
    writeAtomically(accountFolder + QLatin1Char('/') + name, sealed.file);
    rememberDraft(account, name, sealed.device, named);

    const QString legacy = accountFolder + QLatin1Char('/') + crypto::sha256Hex(sealed.draftKey.toUtf8()) +
                           QLatin1String(".json");
    if (QFileInfo::exists(legacy)) {
        removeFile(legacy);
        collectLegacyBlobs(account);
    }
}

// Rebuilds a draft from the sealed form in memory, without touching the disk. Attachments follow
// the order of the draft's images; two images naming the same blob each get their own attachment
// with a new id.
std::pair<SavedDraft, QList<Attachment>> DraftFiles::openSealed(const Sealed &sealed, const QString &account,
                                                                const Key &key)
{
    SavedDraft draft = openDraft(SealedDraft::decode(sealed.file), key, account, sealedName(sealed.draftKey));
    QHash<QString, QByteArray> pictures;
    for (const Sealed::Blob &blob : sealed.blobs)
        pictures.insert(blob.digest, open(blob.box, key, blobContext(account, sealed.device, blob.digest)));
    QList<Attachment> attachments;
    for (const SavedDraft::Image &image : std::as_const(draft.images)) {
        const auto picture = pictures.constFind(image.blob);
        // A draft naming a picture that was not sealed with it is refused as a whole rather than
        // returned incomplete.
        if (picture == pictures.constEnd())
            throw PlatformError(msgDamaged);
        Attachment attachment;
        attachment.id = QUuid::createUuid();
        attachment.name = image.name;
        attachment.mime = image.mime;
        attachment.data = *picture;
        attachments.append(std::move(attachment));
    }
    return {std::move(draft), std::move(attachments)};
}

// Deletes the device's blobs that no sealed draft of the device names. Garbage collection only
// ever errs on the side of keeping: when any draft that might belong to the device cannot be
// read, or a blob cannot be deleted, the blobs stay and the operation that asked still succeeds.
// A draft kept aside cannot be opened, but it was written after every blob it names: the blobs
// (and the blobs moved aside) no later than the latest such draft stay, later ones are collected.
void DraftFiles::collectEncryptedBlobs(const QString &account, const QString &device, const Key &key)
{
    const QString accountFolder = folder(account);
    const std::optional<QStringList> entries = list(accountFolder);
    if (!entries)
        return;
    // A reference into m_references, which an insertion for another account could invalidate.
    // Nothing before the assignment below may add to that map.
    QHash<QString, References> &known = m_references[accountFolder];
    // Built afresh from the files found and swapped in at the end, so entries of vanished files
    // drop out. An early return leaves the old cache untouched.
    QHash<QString, References> seen;
    QSet<QString> referenced;
    // The latest write of a draft kept aside that may name this device's blobs.
    std::optional<std::pair<qint64, qint64>> keptUpTo;
    for (const QString &entry : *entries) {
        const bool kept = hasSuffix(entry, keptSealedSuffix);
        if (!kept && !hasSuffix(entry, sealedSuffix))
            continue;
        const QString path = accountFolder + QLatin1Char('/') + entry;
        const std::optional<Stamp> stamp = stampOf(path);
        // The file vanished or became unreadable after the listing. What it named is unknown, so
        // nothing is deleted this time.
        if (!stamp)
            return;
        References references = known.value(entry);
        // A changed file invalidates all that was known about it, including its device.
        if (references.stamp != *stamp)
            references = References{*stamp, {}, false, {}, false};
        if (kept) {
            // A draft kept aside was never opened here: it may name any blob of its device, or,
            // when not even its device can be read, of every device.
            if (references.device.isNull() && !references.anyDevice) {
                try {
                    references.device = SealedDraft::decode(readFile(path)).device;
                } catch (const std::exception &) {
                    references.anyDevice = true;
                }
            }
            // Keeps the latest write time among the drafts kept aside that concern this device,
            // because any of them may name blobs written up to then.
            if ((references.anyDevice || references.device == device) &&
                (!keptUpTo || *keptUpTo < writtenAt(references.stamp)))
                keptUpTo = writtenAt(references.stamp);
            seen.insert(entry, std::move(references));
            continue;
        }
        try {
            // The device can be read without a key, while the picture list needs one. A draft of
            // another device is therefore only noted with its device, and is opened later, in the
            // branch below, when that device is collected.
            if (references.device.isNull()) {
                const SealedDraft sealed = SealedDraft::decode(readFile(path));
                references.device = sealed.device;
                if (sealed.device == device) {
                    for (const SavedDraft::Image &image : openDraft(sealed, key, account, entry).images)
                        references.blobs.insert(image.blob);
                    references.opened = true;
                }
            } else if (references.device == device && !references.opened) {
                for (const SavedDraft::Image &image :
                     openDraft(SealedDraft::decode(readFile(path)), key, account, entry).images)
                    references.blobs.insert(image.blob);
                references.opened = true;
            }
        } catch (const std::exception &) {
            // One draft that cannot be read or opened may name any blob, so the whole collection
            // is given up.
            return;
        }
        if (references.device == device)
            referenced.unite(references.blobs);
        seen.insert(entry, std::move(references));
    }
    known = std::move(seen);

    const QString blobFolder = blobs(account, device);
    const std::optional<QStringList> blobEntries = list(blobFolder);
    if (!blobEntries)
        return;
    for (const QString &entry : *blobEntries) {
        const bool inPlace = hasSuffix(entry, sealedSuffix);
        if (!inPlace && !hasSuffix(entry, keptSealedSuffix))
            continue;
        if (inPlace && referenced.contains(baseName(entry)))
            continue;
        const QString path = blobFolder + QLatin1Char('/') + entry;
        // With the latest such draft written at second 100, unnamed blobs from seconds 90 and 100
        // stay and one from 110 goes. Moving a blob aside keeps its modification time, so it is
        // judged by when it was written.
        if (keptUpTo) {
            const std::optional<Stamp> stamp = stampOf(path);
            if (!stamp || writtenAt(*stamp) <= *keptUpTo)
                continue;
        }
        ::unlink(local(path).constData());
        // Dropped even if the deletion failed; the cost is one more decryption at the next check.
        m_underKey.remove(path);
    }
}

// Deletes the plain ".blob" files that no plain ".json" draft, in place or kept aside, names, on
// the same keeping terms.
void DraftFiles::collectLegacyBlobs(const QString &account)
{
    // Plain pictures lie beside the drafts in the account folder, not in device subfolders, so the
    // drafts of all devices are searched together.
    const QString accountFolder = folder(account);
    const std::optional<QStringList> entries = list(accountFolder);
    if (!entries)
        return;
    QSet<QString> referenced;
    for (const QString &entry : *entries) {
        // A plain draft kept aside still names its blobs.
        if (!hasSuffix(entry, jsonSuffix) && !hasSuffix(entry, keptJsonSuffix))
            continue;
        try {
            for (const SavedDraft::Image &image :
                 SavedDraft::decode(readFile(accountFolder + QLatin1Char('/') + entry)).images)
                referenced.insert(image.blob);
        } catch (const std::exception &) {
            return;
        }
    }
    // Goes through the listing taken at the start, so a blob that appeared since is not
    // considered.
    for (const QString &entry : *entries) {
        if (hasSuffix(entry, blobSuffix) && !referenced.contains(baseName(entry)))
            ::unlink(local(accountFolder + QLatin1Char('/') + entry).constData());
    }
}

// Removes both forms of the draft, then the pictures it alone named. If a file cannot be deleted,
// the exception ends the call before any blob is collected.
void DraftFiles::remove(const QString &draftKey, const QString &account, const Keys &keys)
{
    const QString base = folder(account) + QLatin1Char('/') + crypto::sha256Hex(draftKey.toUtf8());
    // The device must be read before the file is deleted, as nothing else here tells it. It stays
    // empty when there is no sealed file or it cannot be decoded; the blobs then wait for a later
    // collection.
    std::optional<QString> device;
    try {
        device = SealedDraft::decode(readFile(base + QLatin1String(".sealed"))).device;
    } catch (const std::exception &) {
    }
    for (const QLatin1String suffix : {QLatin1String(".json"), QLatin1String(".sealed")}) {
        if (QFileInfo::exists(base + suffix))
            removeFile(base + suffix);
    }
    if (device) {
        const auto found = keys.find(*device);
        // Without a key for the device its other drafts cannot be opened to see what they name, so
        // its blobs stay.
        if (found != keys.end())
            collectEncryptedBlobs(account, *device, found->second);
    }
    collectLegacyBlobs(account);
}

// Sets the sealed and the plain form of a draft aside and returns their new names, or an empty
// list when neither exists. The pictures are not moved; collection spares them by their write time
// or, for plain ones, by name.
QStringList DraftFiles::keepAside(const QString &draftKey, const QString &account)
{
    const QString accountFolder = folder(account);
    const QString base = crypto::sha256Hex(draftKey.toUtf8());
    QStringList kept;
    for (const QString &suffix : {sealedSuffix, jsonSuffix}) {
        const QString name = moveAside(accountFolder, base, suffix);
        if (name.isEmpty())
            continue;
        // The old name no longer exists. The file is examined again under its new name at the next
        // collection.
        m_references[accountFolder].remove(base + QLatin1Char('.') + suffix);
        kept.append(name);
    }
    return kept;
}
