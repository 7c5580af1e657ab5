#pragma once

#include "protocol/hub_to_client.h"

namespace qz {

class HubBuffer;
class HubSession;

// Works off the hub receive buffer: frames the message at its front, acts
// on it and consumes it, until the buffer is empty or its front message has
// not fully arrived. Between runs it keeps nothing but the buffer itself.
class HubDispatcher
{
public:
    explicit HubDispatcher(HubSession &session)
        : m_session(session)
    {}

    // False when the run ended on an error (a message announcing a length
    // over the limit); the buffer is then dropped.
    bool CheckHubBuffer();

    // How long one run may work before it lets the window breathe; the rest
    // is picked up by a run queued on the event loop.
    static constexpr int kRunBudgetMs = 20;

private:
    enum class Next { Continue, StopRun };
    // A relayed reply that answers nothing of ours, or is over its limit, is
    // skipped as it arrives; true when the front message was so taken.
    bool skipUnwantedReply(HubBuffer &buffer);
    void announce(const hub::HubFrame &frame);
    Next act(hub::ToClientMessage &message);
    void activity(const QString &text);
    void log(const QString &text);

    HubSession &m_session;
    bool m_running = false;
    bool m_continuationQueued = false;
};

} // namespace qz
