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

// What the upload side needs for the requests only our clients send: the
// content hash of a shared file, and the shared file with a content root.
class ContentHashSource
{
public:
    struct Tree
    {
        quint64 size = 0;
        QByteArray root;   // 32 bytes
        QByteArray leaves; // 32 bytes each, in order
    };
    virtual ~ContentHashSource() = default;
    // None while the file is not hashed as it is now.
    virtual std::optional<Tree> treeOf(const QString &path) const = 0;
    virtual std::optional<QString> pathOfRoot(QByteArrayView root) const = 0;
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
        // Bytes taken from the front: a reply is read as it arrives, so
        // they are dropped from the buffer also while it is incomplete.
        qsizetype consumed = 0;
        QByteArray answer; // sent before the connection is closed ("BYE")
    };
    virtual ~InboundPrecheck() = default;
    // connection: the upload slot; remoteAddress: its IPv4 address as a number.
    virtual Result precheck(int connection, QByteArrayView buffer, quint32 remoteAddress) = 0;
    // The slot's connection ended or the slot took a new one.
    virtual void connectionReset(int connection) { Q_UNUSED(connection); }
};

} // namespace qz::transfer
