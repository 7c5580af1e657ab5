#include "settings/settings_file.h"

#include "core/debug_log.h"
#include "protocol/alert_sink.h"
#include "protocol/cp1252.h"
#include "settings/credential_store.h"
#include "settings/settings_number.h"

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace qz {

namespace {

constexpr QChar kFieldEnd(0x00F7); // "÷", byte 0xF7 in the Windows program's files

QString fromTable(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar *>(text.data()), qsizetype(text.size()));
}

std::optional<SettingKey> keyNamed(QStringView name)
{
    static const QHash<QString, SettingKey> kByName = [] {
        QHash<QString, SettingKey> byName;
        for (const SettingInfo &info : kSettingTable)
            byName.insert(settingName(info.key), info.key);
        return byName;
    }();
    const auto it = kByName.constFind(name.toString());
    if (it == kByName.cend())
        return std::nullopt;
    return *it;
}

// The nickname, avatar, passive mode and time-out go to the hub with the
// user's information; a load that changes one of them must send it again.
bool isUserInfoKey(SettingKey key)
{
    return key == SettingKey::USERNAME || key == SettingKey::USERICON ||
           key == SettingKey::PASSCONN || key == SettingKey::XTIMEOUT;
}

// "name÷address÷login÷password÷": missing fields are empty; the empty field
// after the last "÷" and anything beyond the fourth field are ignored.
FavouriteHub parseFavourite(QStringView value)
{
    const QList<QStringView> f = value.split(kFieldEnd);
    const auto field = [&f](qsizetype i) { return i < f.size() ? f[i].toString() : QString(); };
    return {field(0), field(1), field(2), field(3)};
}

struct LoadState
{
    Settings &settings;
    bool full;
    QStringList shares;
    QStringList trackers;
    QList<FavouriteHub> fileFavourites; // in file order
    bool fileHasFavourites = false;
};

// Applies one line; false ends the reading.
bool applyLine(LoadState &st, QStringView line)
{
    using namespace settings_number;
    if (line.size() < 9)
        return false;
    const QStringView name = line.left(8);
    const QStringView value = line.mid(9);

    if (name.startsWith(u"WINPOS")) {
        const std::optional<int> slot = leadingInt(name.mid(6));
        if (!slot || *slot < 0 || *slot >= kWindowSlotCount)
            return true; // no such slot: the line is ignored
        const std::optional<int> position = leadingInt(value);
        if (!position)
            return false;
        st.settings.setWindowSlot(*slot, *position);
        return true;
    }
    if (!st.full)
        return true;
    const std::optional<SettingKey> key = keyNamed(name);
    if (!key)
        return true;

    const SettingInfo &info = settingInfo(*key);
    bool changed = false;
    switch (info.kind) {
    case SettingKind::Flag:
    case SettingKind::Int: {
        const std::optional<int> n = leadingInt(value);
        if (!n)
            return false;
        changed = info.kind == SettingKind::Flag ? st.settings.setValue(*key, *n == 1)
                                                 : st.settings.setValue(*key, *n);
        break;
    }
    case SettingKind::Number: {
        const Leading n = leading(value);
        if (!n.finite)
            return false;
        st.settings.setValue(*key, n.value);
        break;
    }
    case SettingKind::Text:
    case SettingKind::Password:
        changed = st.settings.setValue(*key, value.toString());
        break;
    case SettingKind::Lines:
        changed = st.settings.setValue(
            *key, value.toString().replace(fromTable(info.lineBreak), QStringLiteral("\r\n")));
        break;
    case SettingKind::List:
        (*key == SettingKey::SHARPATH ? st.shares : st.trackers).append(value.toString());
        break;
    case SettingKind::Favourites:
        st.fileHasFavourites = true;
        st.fileFavourites.append(parseFavourite(value));
        break;
    }
    if (changed && isUserInfoKey(*key))
        st.settings.setUserInfoDirty(true);
    return true;
}

} // namespace

SettingsFile::SettingsFile(QString path, CredentialStore *credentials, AlertSink *alerts,
                           const DebugLog *log, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_credentials(credentials)
    , m_alerts(alerts)
    , m_log(log)
{}

QString SettingsFile::autoHubPasswordId()
{
    return QStringLiteral("autohub");
}

// Keyed by what names the favourite rather than by its place in the list, so
// a password can never follow a reordered line to another hub.
QString SettingsFile::favouritePasswordId(const FavouriteHub &hub)
{
    const auto part = [](const QString &s) {
        return QString::fromLatin1(QUrl::toPercentEncoding(s));
    };
    return QStringLiteral("favourite/") + part(hub.address) + u'/' + part(hub.login) + u'/' +
           part(hub.name);
}

QString SettingsFile::saveErrorText()
{
    return QStringLiteral("Error Trap 0005 - SaveSettings");
}

bool SettingsFile::LoadSettings(Settings &settings, bool windowPositionsOnly)
{
    WriteDebugLog(m_log, QStringLiteral("LoadSettings"));
    QFile file(m_path);
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.close();
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable file changes nothing: emptying the tracker list here
        // would lose it at the next save.
        if (!windowPositionsOnly)
            requestPasswords(settings);
        return false;
    }
    const QString text = decodeLocalText(file.readAll());
    file.close();

    LoadState st{settings, !windowPositionsOnly, settings.get<SettingKey::SHARPATH>(), {}, {}};
    bool complete = true;
    QStringView rest(text);
    while (!rest.isEmpty()) {
        const qsizetype end = rest.indexOf(u'\n');
        QStringView line = end < 0 ? rest : rest.left(end);
        rest = end < 0 ? QStringView() : rest.mid(end + 1);
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!applyLine(st, line)) {
            complete = false;
            break;
        }
    }
    if (windowPositionsOnly)
        return complete;

    // The share list is extended (the settings window empties it before it
    // reloads), the tracker list replaced, and the favourites replaced when the
    // file has any: each was inserted at the top, so they end up in reverse.
    settings.set<SettingKey::SHARPATH>(st.shares);
    settings.set<SettingKey::TRACKADD>(st.trackers);
    if (st.fileHasFavourites) {
        std::reverse(st.fileFavourites.begin(), st.fileFavourites.end());
        settings.set<SettingKey::FAVOHUBS>(st.fileFavourites);
    }
    // Fewer than three download slots starve the queue; the window still
    // shows the stored number.
    if (settings.downloadSlotCount() < 3)
        settings.setDownloadSlotCount(3);
    requestPasswords(settings);
    return complete;
}

void SettingsFile::requestPasswords(Settings &settings)
{
    ++m_loadGeneration;
    m_pendingReads.clear();
    QStringList ids;
    if (settings.get<SettingKey::AUTOHUBP>().isEmpty())
        ids << autoHubPasswordId();
    for (const FavouriteHub &hub : settings.get<SettingKey::FAVOHUBS>()) {
        if (hub.password.isEmpty())
            ids << favouritePasswordId(hub);
    }
    ids.removeDuplicates();
    if (!m_credentials || ids.isEmpty()) {
        emit passwordsLoaded();
        return;
    }
    // All ids are pending before the first read: a store may answer at once.
    m_pendingReads = QSet<QString>(ids.cbegin(), ids.cend());
    const quint64 generation = m_loadGeneration;
    QPointer<Settings> target(&settings);
    for (const QString &id : std::as_const(ids)) {
        m_credentials->read(id, this, [this, target, generation, id](const auto &reply) {
            using S = CredentialStore::Status;
            if (reply.status == S::Ok)
                m_storedIds.insert(id);
            else if (reply.status == S::NotFound)
                m_storedIds.remove(id);
            passwordRead(target.data(), generation, id, reply.status == S::Ok, reply.secret);
        });
    }
}

void SettingsFile::passwordRead(Settings *settings, quint64 generation, const QString &id,
                                bool found, const QString &secret)
{
    if (generation != m_loadGeneration || !m_pendingReads.remove(id))
        return; // an answer to an earlier load
    // A password typed in the meantime wins over the stored one.
    if (settings && found && !secret.isEmpty()) {
        if (id == autoHubPasswordId()) {
            if (settings->get<SettingKey::AUTOHUBP>().isEmpty())
                settings->set<SettingKey::AUTOHUBP>(secret);
        } else {
            QList<FavouriteHub> hubs = settings->get<SettingKey::FAVOHUBS>();
            for (FavouriteHub &hub : hubs) {
                if (hub.password.isEmpty() && favouritePasswordId(hub) == id)
                    hub.password = secret;
            }
            settings->set<SettingKey::FAVOHUBS>(std::move(hubs));
        }
    }
    if (m_pendingReads.isEmpty())
        emit passwordsLoaded();
}

bool SettingsFile::SaveSettings(const Settings &settings)
{
    WriteDebugLog(m_log, QStringLiteral("SaveSettings"));
    const auto trap = [this] { raiseInformation(m_alerts, saveErrorText()); };

    // Unbuffered, so that a failing line shows at its own write: a buffered
    // QSaveFile can put a short file in place when the last flush is cut off.
    QSaveFile file(m_path);
    bool everyLine = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (!everyLine)
        trap();
    for (const QString &line : settingsFileLines(settings)) {
        const QByteArray bytes = (line + QStringLiteral("\r\n")).toUtf8();
        if (!file.isOpen() || file.write(bytes) != bytes.size()) {
            everyLine = false;
            trap();
        }
    }
    // A file missing a line must not take the old one's place.
    if (!everyLine && file.isOpen())
        file.cancelWriting();
    const bool replaced = file.isOpen() && file.commit();
    if (!replaced)
        trap();
    storePasswords(settings, replaced);
    return replaced;
}

void SettingsFile::storePasswords(const Settings &settings, bool fileReplaced)
{
    if (!m_credentials)
        return;
    QList<std::pair<QString, QString>> wanted; // id, password; the first of an id wins
    QSet<QString> wantedIds;
    const auto want = [&](const QString &id, const QString &password) {
        if (!password.isEmpty() && !wantedIds.contains(id)) {
            wantedIds.insert(id);
            wanted.append({id, password});
        }
    };
    want(autoHubPasswordId(), settings.get<SettingKey::AUTOHUBP>());
    for (const FavouriteHub &hub : settings.get<SettingKey::FAVOHUBS>())
        want(favouritePasswordId(hub), hub.password);

    const auto ignore = [](const CredentialStore::Reply &) {};
    for (const auto &[id, password] : std::as_const(wanted)) {
        m_storedIds.insert(id);
        m_credentials->write(id, password, this, ignore);
    }
    // Passwords no longer used are removed, unless the old file stayed in
    // place and may still name them, or their read has not answered yet.
    if (!fileReplaced)
        return;
    const QSet<QString> stored = m_storedIds;
    for (const QString &id : stored) {
        if (wantedIds.contains(id) || m_pendingReads.contains(id))
            continue;
        m_storedIds.remove(id);
        m_credentials->remove(id, this, ignore);
    }
}

QStringList settingsFileLines(const Settings &settings)
{
    using namespace settings_number;
    QStringList lines;
    lines.reserve(qsizetype(kSettingCount) + kWindowSlotCount + 8);
    for (const SettingInfo &info : kSettingTable) {
        const QString key = settingName(info.key) + u':';
        const Settings::Value &v = settings.value(info.key);
        switch (info.kind) {
        case SettingKind::Flag:
            lines << key + (std::get<bool>(v) ? u'1' : u'0');
            break;
        case SettingKind::Int:
            lines << key + QString::number(std::get<int>(v));
            break;
        case SettingKind::Number:
            lines << key + shortest(std::get<double>(v));
            break;
        case SettingKind::Text:
            lines << key + (info.key == SettingKey::LISTPRT2 ? wholeNumberText(std::get<QString>(v))
                                                             : std::get<QString>(v));
            break;
        case SettingKind::Lines:
            lines << key + QString(std::get<QString>(v))
                               .replace(QStringLiteral("\r\n"), fromTable(info.lineBreak));
            break;
        case SettingKind::Password:
            lines << key; // the password is in the credential store
            break;
        case SettingKind::List:
            for (const QString &entry : std::get<QStringList>(v))
                lines << key + entry;
            break;
        case SettingKind::Favourites:
            for (const FavouriteHub &hub : std::get<QList<FavouriteHub>>(v)) {
                lines << key + hub.name + kFieldEnd + hub.address + kFieldEnd + hub.login +
                             kFieldEnd + kFieldEnd;
            }
            break;
        }
    }
    for (int slot = 0; slot < kWindowSlotCount; ++slot) {
        lines << QStringLiteral("WINPOS%1:%2")
                     .arg(slot, 2, 10, QLatin1Char('0'))
                     .arg(settings.windowSlot(slot));
    }
    return lines;
}

} // namespace qz
