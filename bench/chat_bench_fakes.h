#pragma once

// Stand-ins the chat benchmarks give the private messages and the chat: no
// sound, a fixed time of day, a hub that takes everything, no alerts.

#include "chat/sound_player.h"
#include "core/clock.h"
#include "hub/hub_sender.h"
#include "protocol/alert_sink.h"

#include <QDateTime>

namespace qz::bench {

class Silent final : public qz::chat::SoundPlayer
{
public:
    void play(const QString &) override {}
};

class FixedClock final : public qz::Clock
{
public:
    QDateTime now() const override { return QDateTime(QDate(2026, 1, 5), QTime(14, 3, 9)); }
};

class NullHub final : public qz::HubSender
{
public:
    bool sendToHub(const QByteArray &) override { return true; }
    bool isConnected() const override { return true; }
};

class NullAlerts final : public qz::AlertSink
{
public:
    void ShowAlert(int, const QString &) override {}
};

} // namespace qz::bench
