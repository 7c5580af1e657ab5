// config.qzc reader and writer: any bytes must load without a crash, and the
// file this program writes from them must read back whole and be written again
// byte for byte (two saves, since each load lists the favourites reversed).

#include "settings/credential_store.h"
#include "settings/settings_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qz::SettingsDefaults defaults()
{
    qz::SettingsDefaults d;
    d.downloadFolder = QStringLiteral("/tmp/downloads/");
    d.chatLogPath = QStringLiteral("/tmp/chatlog.rtf");
    return d;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        return 0;
    const QString in = dir.filePath(QStringLiteral("in.qzc"));
    const QString out = dir.filePath(QStringLiteral("out.qzc"));
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qsizetype(size));
    }

    qz::MemoryCredentialStore store;
    qz::Settings first(defaults());
    qz::SettingsFile(in, &store, nullptr, nullptr).LoadSettings(first);
    qz::SettingsFile outFile(out, &store, nullptr, nullptr);
    check(outFile.SaveSettings(first));
    const QByteArray written = readAll(out);

    qz::Settings second(defaults());
    check(outFile.LoadSettings(second));
    check(outFile.SaveSettings(second));
    qz::Settings third(defaults());
    check(outFile.LoadSettings(third));
    check(outFile.SaveSettings(third));
    check(readAll(out) == written);
    return 0;
}
