// Feeds random bytes to both readers of the peer transfer protocol, as a
// stream worked from the front the way the engines work their buffers. A
// whole message must take at least one byte and never more than there is,
// its fields must lie inside the buffer, a data block never announces more
// than one block, and an incomplete front must stay incomplete (never turn
// malformed or shorter) when more bytes of the same stream are added.
#include "protocol/peer_protocol.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool inside(QByteArrayView part, QByteArrayView whole)
{
    return part.isEmpty() || (part.data() >= whole.data() &&
                              part.data() + part.size() <= whole.data() + whole.size());
}

template<class Read>
void walk(QByteArrayView bytes, Read read)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const QByteArrayView rest = bytes.sliced(at);
        const auto m = read(rest);
        if (m.result.status != qz::ParseStatus::Complete) {
            // Cut shorter, a front that was incomplete stays incomplete.
            if (m.result.status == qz::ParseStatus::Incomplete && rest.size() > 1)
                check(read(rest.chopped(1)).result.status == qz::ParseStatus::Incomplete);
            return;
        }
        check(m.result.consumed > 0 && m.result.consumed <= rest.size());
        // The message alone reads the same as with more behind it.
        check(read(rest.first(m.result.consumed)).result.consumed == m.result.consumed);
        at += m.result.consumed;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    walk(bytes, [](QByteArrayView b) {
        const qz::peer::UploaderMessage m = qz::peer::readFromUploader(b);
        if (m.result.isComplete()) {
            check(inside(m.nick, b) && inside(m.identity, b) && inside(m.name, b) &&
                  inside(m.data, b));
            check(m.data.size() <= qsizetype(qz::peer::kBlockSize));
            if (m.kind == qz::peer::FromUploader::PushHandshake)
                check(m.identity.size() == 12);
        }
        return m;
    });
    walk(bytes, [](QByteArrayView b) {
        const qz::peer::DownloaderMessage m = qz::peer::readFromDownloader(b);
        if (m.result.isComplete()) {
            check(inside(m.nick, b) && inside(m.fileId, b));
            if (m.kind == qz::peer::FromDownloader::FileRequest)
                check(m.fileId.size() == 24);
        }
        return m;
    });
    return 0;
}
