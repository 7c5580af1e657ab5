// The gate's reading of a request head: where it ends, what it says, and
// the heads it refuses before any body is read.
#include "daemon/api/request_head.h"

#include <gtest/gtest.h>

using qz::daemon::api::RequestHead;
using State = RequestHead::State;

TEST(RequestHead, ReadsCompleteHeadsAndRefusesMalformedOnes)
{
    // contentLength and chunked are compared only for Complete heads; other states promise nothing
    // about them.
    struct Case
    {
        const char *bytes;
        State state;
        qint64 contentLength = 0;
        bool chunked = false;
    };
    // A head is Complete once its blank line arrives, even when body bytes follow, as in the chat
    // case; without the blank line it stays Incomplete rather than failing, so the caller can keep
    // reading.
    const Case cases[] = {
        {"GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:8912\r\n\r\n", State::Complete},
        {"POST /api/v1/chat HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n{\"text\"",
         State::Complete, 12},
        {"POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", State::Complete, 0,
         true},
        {"GET /api/v1/status HTTP/1.1\r\nHost: x\r\n", State::Incomplete},
        {"GET /", State::Incomplete},
        // No Host, two Hosts, two lengths, a length with chunks: smuggling shapes.
        {"GET / HTTP/1.1\r\n\r\n", State::Malformed},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", State::Malformed},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         State::Malformed},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
         State::Malformed},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", State::Malformed},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999\r\n\r\n",
         State::Malformed},
        // Bare line feeds, folded lines, odd request lines.
        {"GET / HTTP/1.1\nHost: a\r\n\r\n", State::Malformed},
        {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", State::Malformed},
        {"GET /a b HTTP/1.1\r\nHost: a\r\n\r\n", State::Malformed},
        {"GET http://evil/ HTTP/1.1\r\nHost: a\r\n\r\n", State::Malformed},
        {"GET / HTTP/2\r\nHost: a\r\n\r\n", State::Malformed},
        {"\r\n\r\n", State::Malformed},
    };
    for (const Case &c : cases) {
        // 1024 is the head size limit; every case here is shorter than that, so TooLarge cannot
        // occur in this table.
        const RequestHead head = RequestHead::parse(QByteArray(c.bytes), 1024);
        EXPECT_EQ(head.state, c.state) << c.bytes;
        if (head.state == State::Complete) {
            EXPECT_EQ(head.contentLength, c.contentLength) << c.bytes;
            EXPECT_EQ(head.chunked, c.chunked) << c.bytes;
        }
    }
}

TEST(RequestHead, KnowsItsLengthFieldsAndPath)
{
    const QByteArray bytes = "GET /api/v1/events?x=1 HTTP/1.1\r\nHOST: localhost\r\n"
                             "Upgrade: WebSocket\r\nCookie: a=1; qz_session=ab\r\n\r\nrest";
    const RequestHead head = RequestHead::parse(bytes, 1024);
    ASSERT_EQ(head.state, State::Complete);
    // The input ends with four body bytes, so length covers the request line, the fields and the
    // terminating blank line, and nothing after them.
    EXPECT_EQ(head.length, bytes.size() - 4);
    EXPECT_EQ(head.method, "GET");
    // path drops the query string, field lookup ignores the case of the name (HOST is found as
    // host), and an absent field yields a null array rather than an empty one.
    EXPECT_EQ(head.path(), "/api/v1/events");
    EXPECT_EQ(head.field("host"), "localhost");
    EXPECT_TRUE(head.isWebSocketUpgrade());
    EXPECT_TRUE(head.field("origin").isNull());
}

TEST(RequestHead, AHeadPastTheLimitIsTooLargeWhetherItEndsOrNot)
{
    // 2000 filler bytes push the head past the 1024 limit before any blank line appears, while its
    // first 1000 bytes stay under the limit.
    const QByteArray big = "GET / HTTP/1.1\r\nHost: a\r\nX: " + QByteArray(2000, 'x');
    EXPECT_EQ(RequestHead::parse(big, 1024).state, State::TooLarge);
    // Going over the limit gives TooLarge whether or not the terminator has arrived, but a prefix
    // under the limit without a terminator is only Incomplete, so the size check is what ends a
    // head that never finishes.
    EXPECT_EQ(RequestHead::parse(big + "\r\n\r\n", 1024).state, State::TooLarge);
    EXPECT_EQ(RequestHead::parse(big.left(1000), 1024).state, State::Incomplete);
}
