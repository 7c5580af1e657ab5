// Feeds random bytes to the reader of the record of a partial file's done
// ranges. A record it accepts holds sorted ranges apart from each other and
// inside the file, writes back to the very same bytes, and stays so when
// resolved against any file length.
#include "transfer/partial_record.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkSound(const qz::transfer::PartialRecord &r, qint64 limit)
{
    qint64 previousEnd = -1;
    check(r.ranges().size() <= size_t(qz::transfer::PartialRecord::kMaxRanges));
    for (const auto &[start, end] : r.ranges()) {
        check(start >= 0 && start < end && end <= limit && start > previousEnd);
        previousEnd = end;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using qz::transfer::PartialRecord;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // The size the record names, so that the reader gets past that check.
    qint64 expected = 0;
    for (qsizetype i = 6; i < 14 && i < bytes.size(); ++i)
        expected = (expected << 8) | static_cast<quint8>(bytes.at(i));
    const auto record = PartialRecord::parse(bytes, expected);
    if (!record)
        return 0;
    checkSound(*record, record->size());
    check(record->serialise() == bytes);
    const qint64 length = bytes.size() > 20 ? qint64(static_cast<quint8>(bytes.at(20))) << 12 : 0;
    const PartialRecord resolved = record->resolved(length);
    checkSound(resolved, std::min(length, record->size()));
    return 0;
}
