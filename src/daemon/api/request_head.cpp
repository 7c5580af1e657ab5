#include "daemon/api/request_head.h"

namespace qz::daemon::api {

namespace {

bool isToken(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127)
        return false;
    return QByteArrayView("()<>@,;:\\\"/[]?={}").indexOf(c) < 0;
}

bool isToken(const QByteArray &word)
{
    if (word.isEmpty())
        return false;
    for (char c : word)
        if (!isToken(c))
            return false;
    return true;
}

} // namespace

QByteArray RequestHead::field(const QByteArray &lowerName) const
{
    for (const auto &f : fields)
        if (f.first == lowerName)
            return f.second;
    return {};
}

int RequestHead::fieldCount(const QByteArray &lowerName) const
{
    int n = 0;
    for (const auto &f : fields)
        if (f.first == lowerName)
            ++n;
    return n;
}

QByteArray RequestHead::path() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

bool RequestHead::isWebSocketUpgrade() const
{
    return field("upgrade").trimmed().compare("websocket", Qt::CaseInsensitive) == 0;
}

RequestHead RequestHead::parse(const QByteArray &bytes, qsizetype limit)
{
    RequestHead head;
    // Browsers send no blank lines before a request; a stray CRLF after a
    // previous body is allowed by HTTP, but a connection carries one request.
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0) {
        head.state = bytes.size() > limit ? State::TooLarge : State::Incomplete;
        return head;
    }
    head.length = end + 4;
    if (head.length > limit) {
        head.state = State::TooLarge;
        return head;
    }
    // Every line ends in CRLF; a bare LF or CR inside a line is refused.
    QList<QByteArray> lines = bytes.left(end + 2).split('\n');
    lines.removeLast(); // what follows the last line's LF
    head.state = State::Malformed;
    for (QByteArray &line : lines) {
        if (!line.endsWith('\r'))
            return head;
        line.chop(1);
        if (line.contains('\r'))
            return head;
    }
    const QByteArray &requestLine = lines.first();
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/') ||
        !parts[2].startsWith("HTTP/1."))
        return head;
    for (char c : parts[1])
        if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127)
            return head;
    head.method = parts[0];
    head.target = parts[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return head; // folded lines are obsolete and refused
        const QByteArray name = line.left(colon).toLower();
        if (!isToken(name))
            return head;
        head.fields.append({name, line.mid(colon + 1).trimmed()});
    }
    // Two lengths, or a length with a transfer coding, are how requests are
    // smuggled past a check: refuse them.
    if (head.fieldCount("content-length") > 1 || head.fieldCount("transfer-encoding") > 1 ||
        head.fieldCount("host") != 1)
        return head;
    const QByteArray coding = head.field("transfer-encoding").trimmed().toLower();
    head.chunked = !coding.isEmpty() && coding != "identity";
    const QByteArray length = head.field("content-length");
    if (!length.isNull()) {
        if (head.chunked || length.isEmpty() || length.size() > 15)
            return head;
        for (char c : length)
            if (c < '0' || c > '9')
                return head;
        head.contentLength = length.toLongLong();
    }
    head.state = State::Complete;
    return head;
}

} // namespace qz::daemon::api
