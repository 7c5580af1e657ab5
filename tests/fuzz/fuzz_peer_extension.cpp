// Feeds random bytes to both readers of the extension only our clients
// speak. A message either side takes lies inside the buffer, its fields
// inside the message, and its bounds hold; a message read back from what its
// writer makes is the same message.
#include "protocol/peer_extension.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkTaken(const qz::peer::ext::Message &m, QByteArrayView buffer)
{
    using namespace qz::peer;
    if (m.result.status != qz::ParseStatus::Complete) {
        check(m.result.consumed == 0);
        return;
    }
    check(m.result.consumed >= 2 && m.result.consumed <= buffer.size());
    const QByteArrayView whole = buffer.first(m.result.consumed);
    QByteArray again;
    switch (m.kind) {
    case ext::Kind::TreeRequest:
        again = ext::treeRequest(m.fileId);
        break;
    case ext::Kind::RangeRequest:
        check(m.length > 0 && m.length <= ext::kMaxRangeBytes);
        again = ext::rangeRequest(m.root, m.offset, m.length);
        break;
    case ext::Kind::Tree:
        check(m.size < (quint64(1) << 32));
        check(quint64(m.leaves.size()) == ext::leafCountOf(m.size) * ext::kRootBytes);
        again = ext::tree(m.fileId, m.size, m.root, m.leaves);
        break;
    case ext::Kind::NoTree:
        again = ext::noTree(m.fileId);
        break;
    case ext::Kind::RangeData:
        check(m.data.size() == qsizetype(m.length) && m.length <= ext::kMaxRangeBytes);
        again = ext::rangeDataHeader(m.root, m.offset, m.length) + m.data.toByteArray();
        break;
    case ext::Kind::RangeRefused:
        again = ext::rangeRefused(m.root, m.offset);
        break;
    }
    check(again == whole);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView buffer(reinterpret_cast<const char *>(data), qsizetype(size));
    checkTaken(qz::peer::ext::readRequest(buffer), buffer);
    checkTaken(qz::peer::ext::readReply(buffer), buffer);
    return 0;
}
