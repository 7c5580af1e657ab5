// Feeds random bytes as CRCList.qzc and as a bucket file: the start-up check
// and the file-scan search read them without harm, and the index the check
// loads answers a browse request with exactly its browse list and every
// search exactly as the same lines read one by one do.
#include "share/search_match.h"
#include "share/share_index_build.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir *home = new QTemporaryDir;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const char *name : {"CRCList.qzc", "alphaS.dat", "alpha@.dat"}) {
        QFile f(home->filePath(QLatin1String(name)));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    // Lines of files directly in the folder "/s" or in the root are taken.
    const qz::share::CheckOutcome out =
        qz::share::runShareCheck(home->path(), {QStringLiteral("/s"), QStringLiteral("/")});
    if (out.memory) {
        check(out.memory->size() == qsizetype(out.fileCount));
        const qz::share::SearchAnswer browse =
            qz::share::answerFromMemory(*out.memory, {QStringLiteral(":")});
        check(out.memory->isEmpty() || browse.block == out.memory->browseList());
        // The same lines unfinished are searched line by line.
        qz::share::RapidIndex plain;
        for (qsizetype i = 0; i < out.memory->size(); ++i)
            plain.append(out.memory->fileId(i), out.memory->wirePath(i));
        const QByteArray some = bytes.left(12);
        for (const QString &query :
             {QStringLiteral("song"), QStringLiteral("#000000000000000000000001"),
              QStringLiteral("1"), QStringLiteral("s\\a"), QString::fromLatin1(some)}) {
            const qz::share::SearchQuery q{query, quint8(size % 8), 0, 1024, 10};
            check(qz::share::answerFromMemory(*out.memory, q).block ==
                  qz::share::answerFromMemory(plain, q).block);
        }
    }
    for (const char *query : {"song", "#000000000000000000000001", ":", "1"})
        qz::share::answerFromFiles(home->path(),
                                   {QString::fromLatin1(query), quint8(size % 8), 0, 1024, 10});
    return 0;
}
