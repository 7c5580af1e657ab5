#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace qz::daemon::api {

// The head of one HTTP request (request line and header fields) as far as
// the gate in front of the HTTP server needs it: enough to refuse a request
// before its body is read. The HTTP server parses the request itself once
// the gate lets it through; this only finds the end of the head and a few
// fields in it.
struct RequestHead
{
    enum class State { Incomplete, Complete, Malformed, TooLarge };

    State state = State::Incomplete;
    qsizetype length = 0; // bytes of the head, blank line included (Complete)
    QByteArray method;
    QByteArray target;                           // as sent: path and query
    QList<QPair<QByteArray, QByteArray>> fields; // names in lower case
    qint64 contentLength = 0;                    // 0 when absent
    bool chunked = false;                        // Transfer-Encoding other than identity

    // The first value of a field (name in lower case); null when absent.
    QByteArray field(const QByteArray &lowerName) const;
    int fieldCount(const QByteArray &lowerName) const;
    // The target's path without the query, percent-decoding left to the caller.
    QByteArray path() const;
    bool isWebSocketUpgrade() const;

    // Reads a head from the start of `bytes`. A head longer than `limit`
    // bytes is TooLarge whether it is complete or not.
    static RequestHead parse(const QByteArray &bytes, qsizetype limit);
};

} // namespace qz::daemon::api
