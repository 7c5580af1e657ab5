#pragma once

#include "hub/hub_sender.h"

#include <QByteArray>
#include <QList>

namespace qz::test {

// A hub connection that keeps every message sent to it. `connected` false
// refuses every send; `failuresLeft` refuses that many sends first.
class RecordingHubSender final : public HubSender
{
public:
    bool isConnected() const override { return connected; }
    bool sendToHub(const QByteArray &bytes) override
    {
        sent.append(bytes);
        return connected && failuresLeft-- <= 0;
    }

    bool connected = true;
    int failuresLeft = 0;
    QList<QByteArray> sent;
};

} // namespace qz::test
