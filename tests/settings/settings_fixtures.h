/*
 * Shared fixtures for the settings tests: fixed defaults, a private temporary folder for
 * config.qzc, a non-default value for every key, and a credential store whose answers wait until
 * the test releases them. Tests usually build Settings from testDefaults, fill keys with
 * setEveryKey, save or load through the Sandbox path, and call deliverAll to let queued store
 * answers run in request order. The store's public members are shared test state: secrets backs
 * every answer, unavailable is checked when an answer is delivered rather than when it was
 * requested, and the counters count requests as they are made.
 */
#pragma once

#include "settings/credential_store.h"
#include "settings/settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace qz::test {

// Fixed paths and hub address that every Settings in these tests starts from; the download folder
// keeps its trailing slash.
inline SettingsDefaults testDefaults()
{
    SettingsDefaults d;
    d.downloadFolder = QStringLiteral("/home/user/Downloads/");
    d.chatLogPath = QStringLiteral("/home/user/.local/share/qzclient/chatlog.rtf");
    d.autoHubAddress = QStringLiteral("127.0.0.1:8080");
    return d;
}

// A folder of its own for each test, with config.qzc in it.
class Sandbox
{
public:
    // A constructor cannot use a fatal gtest assertion, so a failed temporary folder is recorded
    // and the test carries on.
    Sandbox() { EXPECT_TRUE(m_dir.isValid()); }

    QString path(const QString &name = QStringLiteral("config.qzc")) const
    {
        return QDir(m_dir.path()).filePath(name);
    }
    // A failed ASSERT here returns only from write, so the calling test continues after the
    // recorded failure.
    void write(const QByteArray &bytes, const QString &name = QStringLiteral("config.qzc")) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray read(const QString &name = QStringLiteral("config.qzc")) const
    {
        QFile f(path(name));
        // A missing or unopenable file reads as empty bytes instead of failing the test.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The file's lines, split at CR LF (a stray LF stays inside its line).
    QStringList lines(const QString &name = QStringLiteral("config.qzc")) const
    {
        QStringList l = QString::fromUtf8(read(name)).split(QStringLiteral("\r\n"));
        // "A\r\nB\r\n" splits into "A", "B" and "", and only that one trailing empty entry is
        // dropped, giving two lines.
        if (!l.isEmpty() && l.last().isEmpty())
            l.removeLast();
        return l;
    }

private:
    QTemporaryDir m_dir;
};

// A value inside the key's range that differs from its default; `variant`
// picks another one. MAXSRCHR has no value of its own and is not handled.
inline Settings::Value otherValue(SettingKey key, int variant = 0)
{
    const SettingInfo &info = settingInfo(key);
    const QString name = settingName(key);
    // The tag keeps text values of different variants apart; variant 0 adds nothing.
    const QString tag = variant ? QString::number(variant) : QString();
    switch (info.kind) {
    case SettingKind::Flag:
        // The opposite of the flag's default.
        return info.numberDefault == 0;
    case SettingKind::Int:
        switch (key) {
        case SettingKey::USERCONS:
            return 3 + variant % 2;
        case SettingKey::ADMINCLR:
            return variant % 2 ? 2 : 3;
        case SettingKey::THROTNUM:
            return 20 + variant; // needs USERCONS 3 or 4
        default: {
            // Counts down from the top of the range and falls back to the bottom when that hits
            // the default: with min 0, max 10 and default 10, variant 0 gives 10, equal to the
            // default, so 0 is returned.
            const int v = info.max - variant;
            return v == int(info.numberDefault) ? info.min + variant : v;
        }
        }
    case SettingKind::Number:
        // The 0.25 makes every Number non-integral and the key index makes each one distinct, e.g.
        // key 5 with variant 0 gives 1005.25.
        return 1000 + int(key) + 0.25 + variant;
    case SettingKind::Text:
        switch (key) {
        case SettingKey::SAVEPATH:
            return QStringLiteral("/srv/down load/%1/").arg(variant);
        case SettingKey::LISTPORT:
            // Variant 0 gives "41004 ".
            return QStringLiteral("4%1 ").arg(1004 + variant); // trailing blank kept
        case SettingKey::LISTPRT2:
            return QString::number(41005 + variant);
        default:
            return name + tag + QStringLiteral(" J\u00FCrgen \u20AC \u65E5\u672C \u00F7 ;:");
        }
    case SettingKind::Lines:
        // An empty middle line sits between two CR LF pairs.
        return QStringLiteral("first line %1\r\n\r\nthird \u00FC").arg(name + tag);
    case SettingKind::Password:
        return QStringLiteral("secret ") + name + tag;
    case SettingKind::List:
        return QStringList{name + QStringLiteral(" one") + tag, name + QStringLiteral(" two")};
    case SettingKind::Favourites:
        return QList<FavouriteHub>{
            {QStringLiteral("Alpha") + tag, QStringLiteral("alpha.example:21012"),
             QStringLiteral("me"), QStringLiteral("pw-alpha")},
            {QStringLiteral("Beta \u00FC"), QStringLiteral("10.0.0.2:4000"), QString(),
             QStringLiteral("pw-beta") + tag},
        };
    }
    // A default-constructed Value for any kind not handled above.
    return {};
}

// Sets every key to otherValue, in table order (USERCONS before THROTNUM).
inline void setEveryKey(Settings &s, int variant = 0)
{
    for (const SettingInfo &info : kSettingTable) {
        // MAXSRCHR and ACCELER8 are left untouched.
        if (info.key != SettingKey::MAXSRCHR && info.key != SettingKey::ACCELER8)
            s.setValue(info.key, otherValue(info.key, variant));
    }
    // With variant 0, slot 0 gets -700 and slot 7 gets 0, so the slots hold negative, zero and
    // positive values.
    for (int slot = 0; slot < kWindowSlotCount; ++slot)
        s.setWindowSlot(slot, slot * 100 - 700 + variant);
}

// A credential store that answers only when the test delivers, as the
// keyring answers from the event loop; it can play an unavailable keyring.
class DeferredCredentialStore final : public CredentialStore
{
public:
    void read(const QString &id, QObject *, Callback done) override
    {
        ++reads;
        // id and done are captured by value, so the answer does not depend on the caller's objects
        // staying alive until delivery.
        queue([this, id, done] {
            if (unavailable)
                return done({Status::Unavailable, {}});
            const auto it = secrets.constFind(id);
            done(it == secrets.cend() ? Reply{Status::NotFound, {}} : Reply{Status::Ok, *it});
        });
    }
    void write(const QString &id, const QString &secret, QObject *, Callback done) override
    {
        ++writes;
        queue([this, id, secret, done] {
            if (unavailable)
                return done({Status::Unavailable, {}});
            secrets.insert(id, secret);
            done({Status::Ok, {}});
        });
    }
    void remove(const QString &id, QObject *, Callback done) override
    {
        ++removes;
        queue([this, id, done] {
            if (unavailable)
                return done({Status::Unavailable, {}});
            // NotFound when no secret was stored under the id.
            done({secrets.remove(id) ? Status::Ok : Status::NotFound, {}});
        });
    }
    void deliverAll()
    {
        // The entry is taken off before it runs, and the loop re-checks the queue, so answers
        // queued by a callback while draining are delivered in the same call.
        while (!pending.isEmpty())
            pending.takeFirst()();
    }

    QHash<QString, QString> secrets;
    bool unavailable = false;
    int reads = 0, writes = 0, removes = 0;

private:
    void queue(std::function<void()> answer) { pending.append(std::move(answer)); }
    QList<std::function<void()>> pending;
};

} // namespace qz::test
