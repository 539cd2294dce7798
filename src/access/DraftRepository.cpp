#include "access/DraftRepository.h"

#include "access/Crypto.h"
#include "model/RelayError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QStandardPaths>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <openssl/crypto.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;
constexpr qsizetype minimumBox = crypto::nonceSize + crypto::tagSize;

const QString sealedSuffix = QStringLiteral("sealed");
const QString jsonSuffix = QStringLiteral("json");
const QString blobSuffix = QStringLiteral("blob");

[[noreturn]] void failErrno(int error)
{
    throw PlatformError(qt_error_string(error));
}

QByteArray local(const QString &path)
{
    return QFile::encodeName(path);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PlatformError(file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw PlatformError(file.errorString());
    return bytes;
}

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
        failErrno(error);
    }
}

// Creates the folder and its missing parents, each 0700, then sets 0700 on the folder itself.
void prepare(const QString &path)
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
        if (::mkdir(local(folder).constData(), folderMode) != 0 && errno != EEXIST)
            failErrno(errno);
    }
    if (::chmod(local(path).constData(), folderMode) != 0)
        failErrno(errno);
}

// The names of the files in a folder (hidden ones and folders left out), or nothing when it
// cannot be listed. Plain readdir: this runs on every save over every draft and blob.
std::optional<QStringList> list(const QString &folder)
{
    const QByteArray path = local(folder);
    struct Closer
    {
        void operator()(DIR *directory) const { ::closedir(directory); }
    };
    std::unique_ptr<DIR, Closer> directory(::opendir(path.constData()));
    if (!directory)
        return std::nullopt;
    QStringList names;
    while (const dirent *entry = ::readdir(directory.get())) {
        if (entry->d_name[0] == '.')
            continue;
        bool file = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info = {};
            file = ::fstatat(::dirfd(directory.get()), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
        }
        if (file)
            names.append(QFile::decodeName(entry->d_name));
    }
    return names;
}

bool hasSuffix(const QString &name, const QString &suffix)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && QStringView(name).mid(dot + 1) == suffix;
}

QString baseName(const QString &name)
{
    return name.left(name.lastIndexOf(QLatin1Char('.')));
}

void removeFile(const QString &path)
{
    if (::unlink(local(path).constData()) != 0 && errno != ENOENT)
        failErrno(errno);
}

RelayError lockedError()
{
    return RelayError(QStringLiteral("草稿已锁定"));
}

RelayError invalidImageRecord()
{
    return RelayError(QStringLiteral("草稿附件记录无效"));
}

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

} // namespace

DraftRepository::DraftRepository(QString root) : m_root(std::move(root)) {}

DraftRepository::~DraftRepository()
{
    clearKeys();
}

QString DraftRepository::defaultRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/top.plevo.orvane.macos/Drafts-v1");
}

bool DraftRepository::hasKey(const QString &device) const
{
    return m_keys.find(device) != m_keys.end();
}

void DraftRepository::setKey(const QString &device, const QByteArray &key)
{
    if (key.size() != qsizetype(sizeof(Key)))
        throw RelayError(QStringLiteral("电脑未返回有效解锁授权"));
    // What was read under an older key is forgotten with it.
    m_references.clear();
    Key &slot = m_keys[device];
    std::copy(key.cbegin(), key.cend(), slot.begin());
}

void DraftRepository::removeKey(const QString &device)
{
    const auto found = m_keys.find(device);
    if (found == m_keys.end())
        return;
    OPENSSL_cleanse(found->second.data(), found->second.size());
    m_keys.erase(found);
    m_references.clear();
}

void DraftRepository::clearKeys()
{
    for (auto &[device, key] : m_keys)
        OPENSSL_cleanse(key.data(), key.size());
    m_keys.clear();
    m_references.clear();
}

QString DraftRepository::hash(const QString &text)
{
    return crypto::sha256Hex(text.toUtf8());
}

bool DraftRepository::isBlobName(const QString &name)
{
    if (name.size() != 64)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

QString DraftRepository::folder(const QString &account) const
{
    return m_root + QLatin1Char('/') + hash(account);
}

QString DraftRepository::blobs(const QString &account, const QString &device) const
{
    return folder(account) + QLatin1Char('/') + hash(device);
}

QByteArray DraftRepository::seal(const QByteArray &plaintext, const QString &device,
                                 const QString &context) const
{
    const auto found = m_keys.find(device);
    if (found == m_keys.end())
        throw lockedError();
    const QByteArrayView key(found->second.data(), found->second.size());
    const QByteArray nonce = crypto::randomBytes(crypto::nonceSize);
    return nonce + crypto::gcmSeal(key, nonce, plaintext, context.toUtf8());
}

QByteArray DraftRepository::open(const QByteArray &box, const QString &device, const QString &context) const
{
    const auto found = m_keys.find(device);
    if (found == m_keys.end())
        throw lockedError();
    if (box.size() < minimumBox)
        throw PlatformError(QStringLiteral("草稿文件已损坏"));
    const QByteArrayView key(found->second.data(), found->second.size());
    const QByteArrayView view(box);
    std::optional<QByteArray> plaintext =
        crypto::gcmOpen(key, view.first(crypto::nonceSize), view.sliced(crypto::nonceSize), context.toUtf8());
    if (!plaintext)
        throw PlatformError(QStringLiteral("草稿无法解密：文件已被改动或移动，或密钥不符"));
    return *plaintext;
}

SavedDraft DraftRepository::openDraft(const SealedDraft &sealed, const QString &account,
                                      const QString &fileName) const
{
    return SavedDraft::decode(open(sealed.data, sealed.device, join({account, fileName})));
}

QString DraftRepository::imageHash(const Attachment &attachment)
{
    const auto found = m_imageHashes.constFind(attachment.id);
    if (found != m_imageHashes.constEnd())
        return *found;
    const QString digest = crypto::sha256Hex(attachment.data);
    if (m_imageHashes.size() >= imageHashLimit)
        m_imageHashes.clear();
    m_imageHashes.insert(attachment.id, digest);
    return digest;
}

QList<SavedDraft::Image> DraftRepository::imageRecords(const QList<Attachment> &attachments)
{
    QList<SavedDraft::Image> records;
    records.reserve(attachments.size());
    for (const Attachment &attachment : attachments)
        records.append(SavedDraft::Image{attachment.name, attachment.mime, imageHash(attachment)});
    return records;
}

void DraftRepository::save(const SavedDraft &draft, const QList<Attachment> &attachments,
                           const QString &account)
{
    if (!hasKey(draft.device))
        throw RelayError(QStringLiteral("请先解锁电脑后保存草稿"));
    const QString blobFolder = blobs(account, draft.device);
    prepare(blobFolder);

    for (const Attachment &attachment : attachments) {
        const QString digest = imageHash(attachment);
        const QString path = blobFolder + QLatin1Char('/') + digest + QLatin1String(".sealed");
        // Same name, same bytes: an existing blob is never sealed again.
        if (QFileInfo::exists(path))
            continue;
        writeAtomically(path, seal(attachment.data, draft.device, join({account, draft.device, digest})));
    }

    const QString name = hash(draft.key) + QLatin1String(".sealed");
    QByteArray plaintext = draft.encode();
    crypto::SecretScope plaintextScope(plaintext);
    const SealedDraft sealed{draft.device, seal(plaintext, draft.device, join({account, name}))};
    writeAtomically(folder(account) + QLatin1Char('/') + name, sealed.encode());

    collectEncryptedBlobs(account, draft.device);

    const QString legacy = folder(account) + QLatin1Char('/') + hash(draft.key) + QLatin1String(".json");
    if (QFileInfo::exists(legacy)) {
        removeFile(legacy);
        collectLegacyBlobs(account);
    }
}

// Deletes the device's blobs that no sealed draft of the device names. Garbage collection only
// ever errs on the side of keeping: when any draft that might belong to the device cannot be
// read, or a blob cannot be deleted, the blobs stay and the operation that asked still succeeds.
void DraftRepository::collectEncryptedBlobs(const QString &account, const QString &device)
{
    const QString accountFolder = folder(account);
    const std::optional<QStringList> entries = list(accountFolder);
    if (!entries)
        return;
    QHash<QString, References> &known = m_references[accountFolder];
    QHash<QString, References> seen;
    QSet<QString> referenced;
    bool complete = true;
    for (const QString &entry : *entries) {
        if (!hasSuffix(entry, sealedSuffix))
            continue;
        const QString path = accountFolder + QLatin1Char('/') + entry;
        struct stat info = {};
        if (::stat(local(path).constData(), &info) != 0) {
            complete = false;
            break;
        }
        const std::array<qint64, 6> stamp{qint64(info.st_ino),         qint64(info.st_size),
                                          qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec),
                                          qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec)};
        References references = known.value(entry);
        if (references.stamp != stamp)
            references = References{stamp, {}, false, {}};
        try {
            if (references.device.isNull()) {
                SealedDraft sealed = SealedDraft::decode(readFile(path));
                references.device = sealed.device;
                if (sealed.device == device) {
                    for (const SavedDraft::Image &image : openDraft(sealed, account, entry).images)
                        references.blobs.insert(image.blob);
                    references.opened = true;
                }
            } else if (references.device == device && !references.opened) {
                for (const SavedDraft::Image &image :
                     openDraft(SealedDraft::decode(readFile(path)), account, entry).images)
                    references.blobs.insert(image.blob);
                references.opened = true;
            }
        } catch (const std::exception &) {
            complete = false;
            break;
        }
        if (references.device == device)
            referenced.unite(references.blobs);
        seen.insert(entry, std::move(references));
    }
    if (complete)
        known = std::move(seen);
    if (!complete)
        return;

    const QString blobFolder = blobs(account, device);
    const std::optional<QStringList> blobEntries = list(blobFolder);
    if (!blobEntries)
        return;
    for (const QString &entry : *blobEntries) {
        if (hasSuffix(entry, sealedSuffix) && !referenced.contains(baseName(entry)))
            ::unlink(local(blobFolder + QLatin1Char('/') + entry).constData());
    }
}

// Deletes the plain ".blob" files that no plain ".json" draft names, on the same keeping terms.
void DraftRepository::collectLegacyBlobs(const QString &account)
{
    const std::optional<QStringList> entries = list(folder(account));
    if (!entries)
        return;
    QSet<QString> referenced;
    for (const QString &entry : *entries) {
        if (!hasSuffix(entry, jsonSuffix))
            continue;
        try {
            for (const SavedDraft::Image &image :
                 SavedDraft::decode(readFile(folder(account) + QLatin1Char('/') + entry)).images)
                referenced.insert(image.blob);
        } catch (const std::exception &) {
            return;
        }
    }
    for (const QString &entry : *entries) {
        if (hasSuffix(entry, blobSuffix) && !referenced.contains(baseName(entry)))
            ::unlink(local(folder(account) + QLatin1Char('/') + entry).constData());
    }
}

DraftRepository::LoadResult DraftRepository::load(const QString &account)
{
    const QString accountFolder = folder(account);
    if (!QFileInfo::exists(accountFolder))
        return {};
    const std::optional<QStringList> entries = list(accountFolder);
    if (!entries)
        throw PlatformError(QStringLiteral("无法读取草稿文件夹"));

    LoadResult result;
    QMap<QString, SavedDraft> drafts;
    const auto report = [&result](const std::exception &error) { result.failures.append(describe(error)); };

    for (const QString &entry : *entries) {
        if (!hasSuffix(entry, sealedSuffix))
            continue;
        try {
            const SealedDraft sealed =
                SealedDraft::decode(readFile(accountFolder + QLatin1Char('/') + entry));
            if (!hasKey(sealed.device))
                continue; // stays on disk for a later unlock
            SavedDraft draft = openDraft(sealed, account, entry);
            drafts.insert(draft.key, std::move(draft));
        } catch (const std::exception &error) {
            report(error);
        }
    }

    for (const QString &entry : *entries) {
        if (!hasSuffix(entry, jsonSuffix))
            continue;
        const QString path = accountFolder + QLatin1Char('/') + entry;
        try {
            const SavedDraft legacy = SavedDraft::decode(readFile(path));
            if (!hasKey(legacy.device))
                continue;
            if (drafts.contains(legacy.key)) {
                // The sealed form won; the plain one is only a leftover.
                removeFile(path);
                continue;
            }
            // A sealed file of this key that did not open is kept as it is, not replaced by
            // the conversion; the plain draft waits beside it.
            if (QFileInfo::exists(accountFolder + QLatin1Char('/') + hash(legacy.key) +
                                  QLatin1String(".sealed")))
                continue;
            for (const SavedDraft::Image &image : legacy.images) {
                if (!isBlobName(image.blob))
                    throw invalidImageRecord();
            }
            QList<Attachment> attachments;
            for (const SavedDraft::Image &image : legacy.images) {
                Attachment attachment;
                attachment.id = QUuid::createUuid();
                attachment.name = image.name;
                attachment.mime = image.mime;
                attachment.data =
                    readFile(accountFolder + QLatin1Char('/') + image.blob + QLatin1String(".blob"));
                attachments.append(std::move(attachment));
            }
            // The converted record names the blobs the conversion writes, so every image that
            // could be read survives it.
            SavedDraft converted = legacy;
            converted.images = imageRecords(attachments);
            save(converted, attachments, account);
            drafts.insert(converted.key, converted);
        } catch (const std::exception &error) {
            report(error);
        }
    }

    collectLegacyBlobs(account);
    result.drafts = drafts.values();
    return result;
}

void DraftRepository::remove(const QString &draftKey, const QString &account)
{
    const QString name = hash(draftKey);
    const QString base = folder(account) + QLatin1Char('/') + name;
    std::optional<QString> device;
    try {
        device = SealedDraft::decode(readFile(base + QLatin1String(".sealed"))).device;
    } catch (const std::exception &) {
    }
    for (const QLatin1String suffix : {QLatin1String(".json"), QLatin1String(".sealed")}) {
        if (QFileInfo::exists(base + suffix))
            removeFile(base + suffix);
    }
    if (device && hasKey(*device))
        collectEncryptedBlobs(account, *device);
    collectLegacyBlobs(account);
}

QList<Attachment> DraftRepository::attachments(const SavedDraft &draft, const QString &account)
{
    // Every name is checked before any file is touched: a record can never point outside the
    // device's blob folder.
    for (const SavedDraft::Image &image : draft.images) {
        if (!isBlobName(image.blob))
            throw invalidImageRecord();
    }
    const QString blobFolder = blobs(account, draft.device);
    QList<Attachment> result;
    for (const SavedDraft::Image &image : draft.images) {
        if (!hasKey(draft.device))
            throw lockedError();
        Attachment attachment;
        attachment.id = QUuid::createUuid();
        attachment.name = image.name;
        attachment.mime = image.mime;
        attachment.data =
            open(readFile(blobFolder + QLatin1Char('/') + image.blob + QLatin1String(".sealed")),
                 draft.device, join({account, draft.device, image.blob}));
        result.append(std::move(attachment));
    }
    return result;
}
