// Feeds random bytes to the hub and tracker framing functions, consuming from
// the front as the dispatcher and the servers do, and to the payload parsers.
// Nothing may read past the input, consume more than is there, or complete
// without consuming; a framed message must build back to exactly the bytes it
// was framed from, and no shorter prefix of it may frame as complete.
#include "protocol/client_to_hub.h"
#include "protocol/cp1252.h"
#include "protocol/high_scores.h"
#include "protocol/hub_to_client.h"
#include "protocol/news_payloads.h"
#include "protocol/result_block.h"
#include "protocol/tracker_protocol.h"
#include "protocol/user_list.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

template<class FrameFn>
void consumeAll(QByteArrayView input, qsizetype maxLength, FrameFn frame)
{
    QByteArrayView rest = input;
    while (!rest.isEmpty()) {
        const auto f = frame(rest, maxLength);
        check(f.consumed >= 0 && f.consumed <= rest.size());
        if (f.status == qz::ParseStatus::Complete) {
            check(f.consumed >= 1);
            check(f.total == f.consumed);
            check(qz::wire::build(f.message) == rest.first(f.consumed));
            check(!frame(rest.first(f.consumed - 1), maxLength).isComplete());
            rest = rest.sliced(f.consumed);
            continue;
        }
        check(f.consumed == 0);
        check(f.total == -1 || f.total > rest.size());
        if (f.status == qz::ParseStatus::Incomplete)
            return;            // the rest waits for more bytes
        rest = rest.sliced(1); // malformed: look at what follows it too
    }
}

template<class Parse, class Build>
void parseAndRebuild(QByteArrayView input, Parse parse, Build rebuild)
{
    const auto p = parse(input);
    check(p.consumed >= 0 && p.consumed <= input.size());
    check((p.status == qz::ParseStatus::Complete) == (p.consumed == input.size()));
    check(rebuild(p) == input.first(p.consumed));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks a length limit, small ones included, so the
    // over-the-limit paths are reached too.
    const qsizetype maxLength = data[0] < 128 ? data[0] : qz::wire::kMaxMessageLength;
    const QByteArrayView input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    consumeAll(input, maxLength, qz::hub::frameHubMessage);
    consumeAll(input, maxLength, qz::hub::frameClientMessage);
    consumeAll(input, maxLength, qz::tracker::frameTrackerRequest);
    consumeAll(input, maxLength, qz::tracker::frameTrackerReply);

    parseAndRebuild(input, qz::hub::parseUserList, [](const qz::hub::UserListParse &p) {
        return qz::hub::buildUserList(p.users);
    });
    parseAndRebuild(input, qz::parseResultBlock,
                    [](const qz::ResultBlockParse &p) { return qz::buildResultBlock(p.records); });

    const QString text = qz::fromWire(input);
    qz::tracker::parseHubList(text, u"10.0.0.2");
    qz::news::parseThreadList(text);
    qz::games::parseHighScores(text);
    return 0;
}
