#pragma once

#include "transfer/transfer_seams.h"

#include <QObject>

#include <functional>

namespace qz {

namespace share {
class ShareIndex;
struct PeerReply;
} // namespace share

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
// list ("QZFB") arriving on an upload connection goes to the results or a
// browse window, is answered "BYE" and the connection closed.
class PeerReplyPrecheck final : public QObject, public transfer::InboundPrecheck
{
    Q_OBJECT
public:
    using Delivery = std::function<void(const share::PeerReply &reply, quint32 remoteAddress)>;

    explicit PeerReplyPrecheck(Delivery deliver, QObject *parent = nullptr)
        : QObject(parent)
        , m_deliver(std::move(deliver))
    {}
    Result precheck(QByteArrayView buffer, quint32 remoteAddress) override;

Q_SIGNALS:
    // "Receiving Results, Please Wait..." / "Receiving browselist 40%".
    void searchWaitLabel(const QString &text);
    void browseProgress(const QString &text);

private:
    Delivery m_deliver;
};

} // namespace qz
