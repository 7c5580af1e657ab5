#pragma once

#include <QByteArray>

namespace qz {

// The one way out to the hub. The hub session implements it: a send while the
// hub socket is not connected drops the bytes and empties the hub receive
// buffer, as every sender of an update expects.
class HubSender
{
public:
    virtual ~HubSender() = default;
    virtual bool isConnected() const = 0;
    // True when the bytes went to a connected socket.
    virtual bool sendToHub(const QByteArray &bytes) = 0;
};

} // namespace qz
