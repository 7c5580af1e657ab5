#pragma once

#include "share/peer_reply.h"
#include "transfer/transfer_seams.h"

#include <QObject>

#include <functional>
#include <memory>

namespace qz {

namespace share {
class ShareIndex;
}

// The upload side's look-ups answered by the share index in memory.
class ShareIndexLookup final : public transfer::SharedFileLookup
{
public:
    explicit ShareIndexLookup(const share::ShareIndex &index)
        : m_index(index)
    {}
    std::optional<QString> pathForFileId(const QString &fileIdHex) const override;
    quint32 sharedMegabytes() const override;

private:
    const share::ShareIndex &m_index;
};

// Checks a and b of the upload pass: a search reply ("QZSR") or a browse
// list ("QZFB") arriving on an upload connection is read as it arrives; when
// whole it goes to the results or a browse window, is answered "BYE" and the
// connection closed. One that answers nothing of ours is closed unread.
class PeerReplyPrecheck final : public QObject, public transfer::InboundPrecheck
{
    Q_OBJECT
public:
    using Delivery = std::function<void(const share::PeerReply &reply, quint32 remoteAddress)>;

    PeerReplyPrecheck(share::PeerReplyReader::Hooks hooks, Delivery deliver,
                      QObject *parent = nullptr);
    ~PeerReplyPrecheck() override;
    Result precheck(int connection, QByteArrayView buffer, quint32 remoteAddress) override;
    void connectionReset(int connection) override;
    const share::PeerReplyReader &reader() const { return *m_reader; }

Q_SIGNALS:
    // "Receiving Results, Please Wait..." / "Receiving browselist 40%".
    void searchWaitLabel(const QString &text);
    void browseProgress(const QString &text);

private:
    std::unique_ptr<share::PeerReplyReader> m_reader;
    Delivery m_deliver;
};

} // namespace qz
