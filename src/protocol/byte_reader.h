#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace qz {

// What a message parser made of the bytes it was given: a whole message and
// how many bytes it took, a message that has only partly arrived (wait for
// more), or bytes that can never become a valid message.
enum class ParseStatus { Complete, Incomplete, Malformed };

struct ParseResult
{
    ParseStatus status = ParseStatus::Incomplete;
    qsizetype consumed = 0;

    static ParseResult complete(qsizetype n) { return {ParseStatus::Complete, n}; }
    static ParseResult incomplete() { return {ParseStatus::Incomplete, 0}; }
    static ParseResult malformed(qsizetype n = 0) { return {ParseStatus::Malformed, n}; }
    bool isComplete() const { return status == ParseStatus::Complete; }
};

// Bounds-checked reads over a byte buffer that is not owned. A read that would
// go past the end returns zero or an empty view and marks the reader
// incomplete; every later read does the same, so a parser reads all its fields
// and checks incomplete() once.
class ByteReader
{
public:
    explicit ByteReader(QByteArrayView data)
        : m_data(data)
    {}

    quint8 u8();
    quint16 be16();
    quint32 be32();
    // Little-endian 16-bit value (the hub sends a few numbers this way).
    quint16 le16();
    QByteArrayView take(qsizetype n);
    void skip(qsizetype n) { take(n); }

    // Length-prefixed texts: the length field, then exactly that many bytes.
    QByteArrayView u8Text() { return take(u8()); }
    QByteArrayView be16Text() { return take(be16()); }
    QByteArrayView be32Text();

    // True when the next bytes are tag; consumes them only then. With fewer
    // bytes left than the tag, compares what is there and marks incomplete.
    bool expect(QByteArrayView tag);

    quint8 peekU8(qsizetype ahead = 0) const;
    QByteArrayView rest() const { return m_data.sliced(m_pos); }
    qsizetype position() const { return m_pos; }
    qsizetype remaining() const { return m_data.size() - m_pos; }
    bool atEnd() const { return m_pos >= m_data.size(); }
    bool incomplete() const { return m_incomplete; }

private:
    bool need(qsizetype n);

    QByteArrayView m_data;
    qsizetype m_pos = 0;
    bool m_incomplete = false;
};

// Builds a message: integers big-endian, texts one byte per character.
class ByteWriter
{
public:
    ByteWriter &code(char family, quint8 member);
    ByteWriter &u8(quint8 v);
    ByteWriter &be16(quint32 v);
    ByteWriter &be32(quint32 v);
    ByteWriter &le16(quint32 v);
    ByteWriter &raw(QByteArrayView bytes);
    // Length-prefixed texts. A U8 length above 255 cannot be encoded: the
    // writer is marked failed and the message must not be sent. BE16 and BE32
    // lengths keep only their low bits, as peers expect; the text is never cut.
    ByteWriter &u8Text(QByteArrayView text);
    ByteWriter &be16Text(QByteArrayView text);
    ByteWriter &be32Text(QByteArrayView text);

    bool ok() const { return m_ok; }
    const QByteArray &bytes() const { return m_out; }
    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_out;
    bool m_ok = true;
};

} // namespace qz
