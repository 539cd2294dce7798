// Draft autosave cost: one save per keystroke while N other sealed drafts of the same device,
// each with 4 images, lie on disk. Prints, for each N, the median and worst time the caller
// spends handing a save to the writer, and the time until the writer has written it.

#include "access/Crypto.h"
#include "access/DraftRepository.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

// The account name goes into the folder name and, with the device, into the sealing contexts, so
// `populate()` and `run()` must share both values for `load()` to find and open the drafts.
const QString account = QStringLiteral("bench@example.com");
const QString device = QStringLiteral("mac-bench");
constexpr int imagesPerDraft = 4;
constexpr int imageBytes = 64 * 1024;

QByteArray imageData(int seed)
{
    // Only the first 8 bytes are PNG; the random body gives each image its own digest and so its
    // own blob file.
    QByteArray data = QByteArray("\x89PNG\r\n\x1a\n", 8) + crypto::randomBytes(imageBytes);
    data.append(QByteArray::number(seed));
    return data;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
}

QByteArray box(const QByteArray &key, const QByteArray &plaintext, const QString &context)
{
    const QByteArray nonce = crypto::randomBytes(crypto::nonceSize);
    // The nonce goes in front of the sealed bytes, where a reader can find it. It is drawn anew
    // for each box because GCM must not repeat a nonce under one key.
    return nonce + crypto::gcmSeal(key, nonce, plaintext, context.toUtf8());
}

SavedDraft makeDraft(int index)
{
    SavedDraft draft;
    draft.device = device;
    draft.provider = QStringLiteral("codex");
    draft.thread = QStringLiteral("thread-%1").arg(index);
    // The draft's file name is a hash of this key, so two drafts made with the same index would
    // share one file.
    draft.key = device + QStringLiteral("|codex|") + *draft.thread;
    draft.text = QStringLiteral("请帮我检查登录流程里的错误处理，").repeated(8);
    draft.project = QStringLiteral("path:/home/bench/project");
    draft.updated = QDateTime::currentDateTimeUtc();
    return draft;
}

// Lays N sealed drafts with their blobs out in the repository's format directly, so the set-up
// does not itself cost O(N²) saves.
void populate(const QString &root, const QByteArray &key, int count)
{
    const QString folder = root + QLatin1Char('/') + DraftRepository::hash(account);
    const QString blobs = folder + QLatin1Char('/') + DraftRepository::hash(device);
    // Creates the account's folder too, as the parent of the blob folder.
    QDir().mkpath(blobs);
    for (int i = 0; i < count; ++i) {
        SavedDraft draft = makeDraft(i);
        for (int j = 0; j < imagesPerDraft; ++j) {
            // Seeds do not repeat across drafts: draft 2, image 3 gets 2 * 4 + 3 = 11.
            const QByteArray data = imageData(i * imagesPerDraft + j);
            const QString digest = crypto::sha256Hex(data);
            writeFile(blobs + QLatin1Char('/') + digest + QStringLiteral(".sealed"),
                      box(key, data, account + QLatin1Char('|') + device + QLatin1Char('|') + digest));
            draft.images.append({QStringLiteral("图%1.png").arg(j), QStringLiteral("image/png"), digest});
        }
        // The name, suffix included, is also part of the sealing context below, so a sealed draft
        // is tied to its file name.
        const QString name = DraftRepository::hash(draft.key) + QStringLiteral(".sealed");
        writeFile(folder + QLatin1Char('/') + name,
                  SealedDraft{device, box(key, draft.encode(), account + QLatin1Char('|') + name)}.encode());
    }
}

void run(int count, int saves)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/Drafts-v1");
    const QByteArray key = crypto::randomBytes(crypto::keySize);
    populate(root, key, count);

    DraftRepository repository(root);
    // Must be the key `populate()` sealed with, or the drafts on disk could not be opened.
    repository.setKey(device, key);
    QList<Attachment> attachments;
    for (int j = 0; j < imagesPerDraft; ++j) {
        Attachment attachment;
        attachment.id = QUuid::createUuid();
        attachment.name = QStringLiteral("截图%1.png").arg(j);
        attachment.mime = QStringLiteral("image/png");
        attachment.data = imageData(-1 - j);
        attachments.append(attachment);
    }
    // `populate()` used indexes 0 to count - 1, so this draft adds a file instead of replacing
    // one: with 10 drafts it is thread-11.
    SavedDraft typing = makeDraft(count + 1);
    typing.images = repository.imageRecords(attachments);

    QList<double> handed;
    QList<double> written;
    QElapsedTimer timer;
    for (int i = 0; i < saves; ++i) {
        // Each save differs from the one before by one character, while the images stay the same.
        typing.text += QChar(u'字');
        typing.updated = QDateTime::currentDateTimeUtc();
        timer.start();
        repository.save(typing, attachments, account);
        handed.append(double(timer.nsecsElapsed()) / 1e6);
        repository.flush();
        // The timer is not restarted after the hand-over, so this figure includes it.
        written.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(handed.begin(), handed.end());
    std::sort(written.begin(), written.end());
    // Loaded after the timed loop, so it costs the figures nothing; the count shows whether the
    // laid-out drafts could be read.
    const int loaded = int(repository.load(account).drafts.size());
    // With 200 saves the median is element 100 of the sorted list, the upper of the two middle
    // ones. `saves` must be at least 1, as an empty list has no such element.
    std::printf(
        "N = %5d drafts (%d loadable), %d saves: handed to the writer median %6.3f ms, worst %6.3f ms; "
        "written median %7.3f ms, worst %7.3f ms\n",
        count, loaded, saves, handed.at(handed.size() / 2), handed.last(), written.at(written.size() / 2),
        written.last());
    // Shows this line before the next, longer set-up starts, even when the output is piped.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    run(10, 200);
    run(100, 200);
    // Lays out 4,000 blobs, about 262 MB, in the temporary folder first.
    run(1000, 100);
    return 0;
}
