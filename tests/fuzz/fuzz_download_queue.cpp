// Feeds random bytes to the queue file reader. A file it accepts must write
// back to bytes that read to the same queue; a file it refuses must leave
// every entry empty; an entry is never bound to a slot after loading.
#include "transfer/download_queue.h"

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
    using qz::transfer::DownloadQueue;
    using qz::transfer::DownloadQueueEntry;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    DownloadQueue queue(nullptr, nullptr);
    const bool ok = queue.parse(bytes);
    for (int i = 0; i < DownloadQueue::kSavedEntries; ++i) {
        const DownloadQueueEntry &e = queue.entry(i);
        check(e.Slot == DownloadQueueEntry::Waiting || e.Slot == DownloadQueueEntry::Empty);
        if (!ok)
            check(e.isEmpty());
    }
    if (!ok)
        return 0;
    DownloadQueue again(nullptr, nullptr);
    check(again.parse(queue.serialise()));
    for (int i = 0; i < DownloadQueue::kSavedEntries; ++i) {
        // Line breaks inside a field cannot be stored; everything else survives.
        const DownloadQueueEntry &a = queue.entry(i);
        const DownloadQueueEntry &b = again.entry(i);
        check(a.FileId.contains(QLatin1Char('\r')) || a.FileName.contains(QLatin1Char('\r')) ||
              a.SourceText.contains(QLatin1Char('\r')) || a.SizeText.contains(QLatin1Char('\r')) ||
              (i == 0 && a.SizeText.startsWith(QChar(0xFEFF))) || a == b);
    }
    return 0;
}
