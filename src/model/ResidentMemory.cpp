#include "model/ResidentMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

bool isFontFile(const QByteArray &path)
{
    return path.endsWith(".ttc") || path.endsWith(".ttf") || path.endsWith(".otf") || path.endsWith(".otc");
}

// The font files the font library mapped: read-only private mappings, never written, so their
// pages can be dropped and read again unchanged from the file.
void dropFontReadAhead()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // "start-end perms offset device inode path"
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) != "r--p" || !isFontFile(fields.mid(5).join(' ')))
            continue;
        const QList<QByteArray> range = fields.at(0).split('-');
        bool startRead = false;
        bool endRead = false;
        const quintptr start = range.value(0).toULongLong(&startRead, 16);
        const quintptr end = range.value(1).toULongLong(&endRead, 16);
        if (!startRead || !endRead || end <= start)
            continue;
        void *address = reinterpret_cast<void *>(start);
        // Later glyphs bring in the pages they read, without the read-ahead around them.
        ::madvise(address, end - start, MADV_RANDOM);
        ::madvise(address, end - start, MADV_DONTNEED);
    }
}

} // namespace

namespace residentMemory {

void release()
{
    dropFontReadAhead();
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace residentMemory
