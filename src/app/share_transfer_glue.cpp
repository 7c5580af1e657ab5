/*
 * Adapts the share index and the peer-reply reader to the transfer engine's seams.
 * ShareIndexLookup answers file-id and size look-ups from the index it references.
 * PeerReplyPrecheck feeds each upload connection's buffer to one reader keyed by connection
 * number. It turns the reader's step into a precheck result and raises progress labels.
 * connectionReset clears that reader's state for a single connection number.
 */
#include "app/share_transfer_glue.h"

#include "share/peer_reply.h"
#include "share/share_index.h"

namespace qz {

std::optional<QString> ShareIndexLookup::pathForFileId(const QString &fileIdHex) const
{
    const auto file = m_index.localFile(fileIdHex);
    // An unknown id yields no path at all rather than an empty one.
    if (!file)
        return std::nullopt;
    return file->path;
}

quint32 ShareIndexLookup::sharedMegabytes() const
{
    return m_index.sharedMegabytes();
}

PeerReplyPrecheck::PeerReplyPrecheck(share::PeerReplyReader::Hooks hooks, Delivery deliver,
                                     QObject *parent)
    : QObject(parent)
    , m_reader(std::make_unique<share::PeerReplyReader>(std::move(hooks)))
    , m_deliver(std::move(deliver))
{}

PeerReplyPrecheck::~PeerReplyPrecheck() = default;

void PeerReplyPrecheck::connectionReset(int connection)
{
    m_reader->reset(connection);
}

transfer::InboundPrecheck::Result PeerReplyPrecheck::precheck(int connection, QByteArrayView buffer,
                                                              quint32 remoteAddress)
{
    share::PeerReplyReader::Step step = m_reader->feed(connection, buffer);
    Result r;
    r.consumed = step.consumed;
    switch (step.status) {
    case share::PeerReplyReader::NotMine:
        // Only consumed is set here, and outcome keeps Result's default.
        return r;
    case share::PeerReplyReader::Incomplete:
        // Browse progress needs some bytes consumed by the reader. The search label needs at least
        // four bytes in the buffer, the length of a QZSR tag.
        if (step.reply.browse && step.consumed > 0)
            Q_EMIT browseProgress(QStringLiteral("Receiving browselist ") +
                                  QString::number(step.percent) + QLatin1Char('%'));
        else if (!step.reply.browse && buffer.size() >= 4)
            Q_EMIT searchWaitLabel(QStringLiteral("Receiving Results, Please Wait..."));
        r.outcome = Outcome::Incomplete;
        return r;
    case share::PeerReplyReader::Handled:
        if (!step.reply.browse)
            Q_EMIT searchWaitLabel(QStringLiteral("Receiving Results, Please Wait..."));
        r.outcome = Outcome::Handled;
        // The BYE answer goes back through the result; this class writes nothing to the connection
        // itself.
        r.answer = QByteArray(share::kPeerReplyAnswer);
        m_deliver(step.reply, remoteAddress);
        return r;
    case share::PeerReplyReader::Refused:
        // Unasked, over its limit or damaged: the connection is closed unanswered.
        r.outcome = Outcome::Handled;
        return r;
    }
    // This is reached only if status holds a value outside the listed cases, and the result then
    // carries just consumed.
    return r;
}

} // namespace qz
