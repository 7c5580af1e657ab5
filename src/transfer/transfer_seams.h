#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace qz::transfer {

// What the upload side needs from the share index: the local path of a
// shared file by its file id, and the shared total the opening request and
// the login announce.
class SharedFileLookup
{
public:
    virtual ~SharedFileLookup() = default;
    // The full local path of the first index line whose file id is this one.
    virtual std::optional<QString> pathForFileId(const QString &fileIdHex) const = 0;
    // Whole megabytes shared; 0 makes this client a zero-sharer.
    virtual quint32 sharedMegabytes() const = 0;
};

// The first two checks of the inbound pass belong to search and browse: a
// search reply ("QZSR") or a browse list ("QZFB") delivered by another client
// on an upload connection. The pass asks this first and goes on with the
// transfer messages when the bytes are not theirs.
class InboundPrecheck
{
public:
    enum class Outcome { NotMine, Incomplete, Handled };
    struct Result
    {
        Outcome outcome = Outcome::NotMine;
        qsizetype consumed = 0; // bytes taken from the front when handled
        QByteArray answer;      // sent before the connection is closed ("BYE")
    };
    virtual ~InboundPrecheck() = default;
    // remoteAddress: the connection's IPv4 address as a number.
    virtual Result precheck(QByteArrayView buffer, quint32 remoteAddress) = 0;
};

} // namespace qz::transfer
