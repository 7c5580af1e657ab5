/*
 * Fakes and shared fixture parts for the chat tests. FakeDirectory holds users and an ignore list
 * that each test fills in. RecordingSound records the paths it is asked to play. ChatWorld bundles
 * these with settings, a fixed clock, main state, a recording hub and recording alerts, so each
 * fixture inherits one consistent set.
 */
#pragma once

#include "chat/chat_directory.h"
#include "chat/sound_player.h"
#include "core/main_state.h"
#include "hub/hub_sender.h"
#include "settings/settings.h"
#include "support/recording_hub_sender.h"

#include "support/fake_clock.h"
#include "support/recording_alerts.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>

namespace qz::test {

// A user table and ignore list the test fills in.
class FakeDirectory final : public chat::ChatDirectory
{
public:
    // Absent numbers give nullopt rather than a default User.
    std::optional<User> user(int number) const override
    {
        if (!users.contains(number))
            return std::nullopt;
        return users.value(number);
    }
    bool isIgnored(int number) const override { return ignored.contains(number); }
    QStringList nicknames() const override
    {
        QStringList out;
        // QMap iterates in ascending user number, so the nicknames come out in that order.
        for (const User &u : users)
            out << u.name;
        return out;
    }

    QMap<int, User> users;
    QSet<int> ignored;
};

// Keeps every message sent to the hub.
using RecordingHub = test::RecordingHubSender;

class RecordingSound final : public chat::SoundPlayer
{
public:
    void play(const QString &path) override { played.append(path); }
    QStringList played;
};

inline SettingsDefaults chatTestDefaults()
{
    SettingsDefaults d;
    d.downloadFolder = QStringLiteral("/tmp/");
    d.chatLogPath = QStringLiteral("/nonexistent/chatlog.rtf");
    return d;
}

// Everything the chat classes are built from.
struct ChatWorld
{
    Settings settings{chatTestDefaults()};
    // Fixed at 14:03:09, which is the time that timestamped lines show in the tests.
    FakeClock clock{QDateTime(QDate(2026, 1, 5), QTime(14, 3, 9))};
    MainState mainState;
    FakeDirectory directory;
    RecordingHub hub;
    RecordingAlerts alerts;
    RecordingSound sound;
};

} // namespace qz::test
