#include "app/share_transfer_glue.h"

#include "share/peer_reply.h"
#include "share/share_index.h"

namespace qz {

std::optional<QString> ShareIndexLookup::pathForFileId(const QString &fileIdHex) const
{
    const auto file = m_index.localFile(fileIdHex);
    if (!file)
        return std::nullopt;
    return file->path;
}

quint32 ShareIndexLookup::sharedMegabytes() const
{
    return m_index.sharedMegabytes();
}

transfer::InboundPrecheck::Result PeerReplyPrecheck::precheck(QByteArrayView buffer,
                                                              quint32 remoteAddress)
{
    const share::PeerReply reply = share::recognisePeerReply(buffer);
    Result r;
    switch (reply.status) {
    case share::PeerReply::NotMine:
        return r;
    case share::PeerReply::Incomplete:
        if (reply.browse && buffer.size() > share::kPeerReplyHeader)
            Q_EMIT browseProgress(QStringLiteral("Receiving browselist ") +
                                  QString::number(reply.percent) + QLatin1Char('%'));
        else if (!reply.browse && buffer.size() >= 4)
            Q_EMIT searchWaitLabel(QStringLiteral("Receiving Results, Please Wait..."));
        r.outcome = Outcome::Incomplete;
        return r;
    case share::PeerReply::Handled:
        if (!reply.browse)
            Q_EMIT searchWaitLabel(QStringLiteral("Receiving Results, Please Wait..."));
        r.outcome = Outcome::Handled;
        r.consumed = reply.consumed;
        r.answer = QByteArray(share::kPeerReplyAnswer);
        m_deliver(reply, remoteAddress);
        return r;
    case share::PeerReply::Malformed:
        // More than any reply may carry: the connection is closed unanswered.
        r.outcome = Outcome::Handled;
        r.consumed = buffer.size();
        return r;
    }
    return r;
}

} // namespace qz
