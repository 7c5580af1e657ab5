#pragma once

// The machinery every message definition of the hub and tracker protocols is
// built on. A message is a struct with
//
//   static constexpr wire::Code code = ...;   // its code bytes or ASCII tag
//   template <class F> void io(F &f) { f.be16(user); f.u8Text(name); }
//
// io() lists the fields after the code, in wire order, once. The same list
// builds the message (FieldWriter) and reads it back (FieldReader), so the
// two directions cannot disagree. A struct may also give
//
//   static constexpr qsizetype needs = ...;             // see frameFront()
//   static qsizetype needsFor(QByteArrayView front);    // needs that depends on the bytes
//   static wire::CodeMatch match(QByteArrayView front); // its own code test
//
// Texts are QString on our side and cp1252 on the wire; binary payloads stay
// QByteArray and have their own parsers.

#include "protocol/byte_reader.h"
#include "protocol/cp1252.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

namespace qz::wire {

// No length field we read may announce more than this. Without a limit a
// hostile peer could make us buffer up to 4 GiB for one message; honest
// messages (user lists, browse lists of large shares) stay far below it.
inline constexpr qsizetype kMaxMessageLength = 64 * 1024 * 1024;

struct Code
{
    char bytes[8] = {};
    qsizetype size = 0;

    constexpr QByteArrayView view() const { return QByteArrayView(bytes, size); }
};

// A two-byte message code: family, then member ("I", 4 is code('I', 4)).
constexpr Code code(int family, int member)
{
    Code c;
    c.bytes[0] = static_cast<char>(family);
    c.bytes[1] = static_cast<char>(member);
    c.size = 2;
    return c;
}

// A code of a single byte (the client's passive flag "K").
constexpr Code code1(int family)
{
    Code c;
    c.bytes[0] = static_cast<char>(family);
    c.size = 1;
    return c;
}

// A plain ASCII tag such as "QZLO".
template<std::size_t N>
constexpr Code tag(const char (&text)[N])
{
    static_assert(N - 1 <= sizeof(Code::bytes));
    Code c;
    for (std::size_t i = 0; i + 1 < N; ++i)
        c.bytes[i] = text[i];
    c.size = static_cast<qsizetype>(N - 1);
    return c;
}

// How the front of a buffer compares with a code: not this message, too
// short to tell (a proper prefix of the code), or this message.
enum class CodeMatch { No, Partial, Yes };

inline CodeMatch matchCode(QByteArrayView front, QByteArrayView code)
{
    if (front.size() < code.size())
        return code.first(front.size()) == front ? CodeMatch::Partial : CodeMatch::No;
    return front.first(code.size()) == code ? CodeMatch::Yes : CodeMatch::No;
}

// Builds the fields of a message. A field that cannot be encoded (a U8 text
// over 255 bytes, a BE16 text over 65535, a fixed-width field of the wrong
// size) fails the whole message: a length that kept only its low bits would
// make the receiver cut the stream in the wrong place.
class FieldWriter
{
public:
    void raw(QByteArrayView bytes) { m_w.raw(bytes); }
    void u8(quint8 v) { m_w.u8(v); }
    void be16(quint16 v) { m_w.be16(v); }
    void le16(quint16 v) { m_w.le16(v); }
    void be32(quint32 v) { m_w.be32(v); }
    void bytes(const QByteArray &v, qsizetype width)
    {
        if (v.size() != width)
            m_ok = false;
        else
            m_w.raw(v);
    }
    void u8Text(const QString &v) { lengthAndBytes(toWire(v), 1); }
    void be16Text(const QString &v) { lengthAndBytes(toWire(v), 2); }
    void be32Text(const QString &v) { lengthAndBytes(toWire(v), 4); }
    void be32Blob(const QByteArray &v) { lengthAndBytes(v, 4); }

    bool ok() const { return m_ok && m_w.ok(); }
    QByteArray take() { return ok() ? m_w.take() : QByteArray(); }

private:
    void lengthAndBytes(const QByteArray &v, int width)
    {
        const quint64 n = static_cast<quint64>(v.size());
        if (n > (width == 4 ? 0xFFFFFFFFull : width == 2 ? 0xFFFFull : 0xFFull)) {
            m_ok = false;
            return;
        }
        if (width == 1)
            m_w.u8(static_cast<quint8>(n));
        else if (width == 2)
            m_w.be16(static_cast<quint32>(n));
        else
            m_w.be32(static_cast<quint32>(n));
        m_w.raw(v);
    }

    ByteWriter m_w;
    bool m_ok = true;
};

// Reads the fields of a message. Reads past the end leave the field zero or
// empty and make the reader incomplete (sticky, as ByteReader); wanted() then
// tells how many bytes the message needs at least, which is its whole length
// when the short field is the last one (every variable field of the hub
// protocol is). A length above the limit makes the message malformed.
class FieldReader
{
public:
    FieldReader(QByteArrayView data, qsizetype maxLength)
        : m_data(data)
        , m_max(maxLength)
    {}

    void u8(quint8 &v) { v = has(1) ? static_cast<quint8>(m_data[m_pos++]) : 0; }
    void be16(quint16 &v) { v = static_cast<quint16>(number(2, false)); }
    void le16(quint16 &v) { v = static_cast<quint16>(number(2, true)); }
    void be32(quint32 &v) { v = number(4, false); }
    void bytes(QByteArray &v, qsizetype width)
    {
        v = take(static_cast<quint64>(width)).toByteArray();
    }
    void u8Text(QString &v) { v = fromWire(take(number(1, false))); }
    void be16Text(QString &v) { v = fromWire(take(number(2, false))); }
    void be32Text(QString &v) { v = fromWire(take(number(4, false))); }
    void be32Blob(QByteArray &v) { v = take(number(4, false)).toByteArray(); }

    bool incomplete() const { return m_incomplete; }
    bool tooLong() const { return m_tooLong; }
    qsizetype position() const { return m_pos; }
    qint64 wanted() const { return m_wanted; }

private:
    bool has(quint64 n)
    {
        if (m_incomplete || m_tooLong)
            return false;
        if (n > static_cast<quint64>(m_data.size() - m_pos)) {
            m_incomplete = true;
            m_wanted = static_cast<qint64>(m_pos) + static_cast<qint64>(n);
            return false;
        }
        return true;
    }
    quint32 number(int width, bool littleEndian)
    {
        if (!has(static_cast<quint64>(width)))
            return 0;
        quint32 v = 0;
        for (int i = 0; i < width; ++i) {
            const int k = littleEndian ? width - 1 - i : i;
            v = (v << 8) | static_cast<quint8>(m_data[m_pos + k]);
        }
        m_pos += width;
        return v;
    }
    QByteArrayView take(quint64 n)
    {
        if (m_incomplete || m_tooLong)
            return {};
        if (n > static_cast<quint64>(m_max)) {
            m_tooLong = true;
            return {};
        }
        if (!has(n))
            return {};
        const QByteArrayView v = m_data.sliced(m_pos, static_cast<qsizetype>(n));
        m_pos += static_cast<qsizetype>(n);
        return v;
    }

    QByteArrayView m_data;
    qsizetype m_max;
    qsizetype m_pos = 0;
    qint64 m_wanted = -1;
    bool m_incomplete = false;
    bool m_tooLong = false;
};

// The message's bytes, or an empty array when a field cannot be encoded (no
// message is empty, so an empty array is simply "do not send").
template<class Msg>
requires requires
{
    Msg::code;
}
[[nodiscard]] QByteArray build(const Msg &msg)
{
    FieldWriter w;
    w.raw(Msg::code.view());
    Msg fields = msg; // texts and payloads are implicitly shared: no deep copy
    fields.io(w);
    return w.take();
}

// The bytes of whichever message the variant holds; empty for std::monostate.
template<class... Msgs>
[[nodiscard]] QByteArray build(const std::variant<std::monostate, Msgs...> &message)
{
    return std::visit(
        [](const auto &m) -> QByteArray {
            if constexpr (std::is_same_v<std::decay_t<decltype(m)>, std::monostate>)
                return {};
            else
                return build(m);
        },
        message);
}

// What a framing function found at the front of a buffer.
//  - Complete: `message` holds the decoded message, which is `consumed` bytes
//    long (always at least 1).
//  - Incomplete with `entry` Unrecognised: the front may still become a
//    message, but no entry has looked at it yet (too few bytes to tell).
//  - Incomplete with an entry: that entry has seen the message but not all of
//    it has arrived. The fields before the first missing byte are decoded
//    and `total` is the message's length when it is known (else -1).
//  - Malformed with `entry` Unrecognised: no entry will ever take these
//    bytes. Malformed with an entry: that message announces a length over
//    the limit. Nothing is consumed; the caller decides (the stream cannot be
//    resynchronised, so drop what is buffered or the connection).
template<class Entry, class Variant>
struct Frame
{
    ParseStatus status = ParseStatus::Incomplete;
    qsizetype consumed = 0;
    Entry entry = Entry::Unrecognised;
    qint64 total = -1;
    Variant message;

    bool isComplete() const { return status == ParseStatus::Complete; }
};

template<class Msg>
CodeMatch matchMessage(QByteArrayView front)
{
    if constexpr (requires { Msg::match(front); })
        return Msg::match(front);
    else
        return matchCode(front, Msg::code.view());
}

template<class Msg>
qsizetype needsOf(QByteArrayView front)
{
    if constexpr (requires { Msg::needsFor(front); })
        return Msg::needsFor(front);
    else if constexpr (requires { Msg::needs; })
        return Msg::needs;
    else
        return Msg::code.size;
}

// Alternative I of the variant (I >= 1; alternative 0 is std::monostate).
// Returns true when this entry decided the frame.
template<class Entry, class Variant, std::size_t I>
bool tryEntry(QByteArrayView front, qsizetype maxLength, Frame<Entry, Variant> &out, bool &couldBe)
{
    using Msg = std::variant_alternative_t<I, Variant>;
    const CodeMatch m = matchMessage<Msg>(front);
    if (m == CodeMatch::Partial)
        couldBe = true;
    if (m != CodeMatch::Yes)
        return false;
    if (front.size() < needsOf<Msg>(front)) {
        // The entry does not look at the message before its Needs bytes.
        couldBe = true;
        return true;
    }
    out.entry = static_cast<Entry>(I - 1);
    FieldReader r(front.sliced(Msg::code.size), maxLength);
    Msg msg;
    msg.io(r);
    if (r.tooLong()) {
        out.status = ParseStatus::Malformed;
    } else if (r.incomplete()) {
        out.status = ParseStatus::Incomplete;
        out.total = Msg::code.size + r.wanted();
    } else {
        out.status = ParseStatus::Complete;
        out.consumed = Msg::code.size + r.position();
        out.total = out.consumed;
    }
    out.message.template emplace<I>(std::move(msg));
    return true;
}

// Tries the variant's alternatives 1..N in order on the front of a buffer.
template<class Entry, class Variant>
Frame<Entry, Variant> frameFront(QByteArrayView front, qsizetype maxLength)
{
    Frame<Entry, Variant> out;
    bool couldBe = false;
    const bool decided = [&]<std::size_t... Is>(std::index_sequence<Is...>)
    {
        return (tryEntry<Entry, Variant, Is + 1>(front, maxLength, out, couldBe) || ...);
    }
    (std::make_index_sequence<std::variant_size_v<Variant> - 1>());
    if (!decided && !couldBe && !front.isEmpty())
        out.status = ParseStatus::Malformed;
    return out;
}

} // namespace qz::wire
