// qztracker: serves the hub list to clients and takes the announces of hubs.
//
//   qztracker --port 43234 --hubs hubs.txt
//
// See servers/tracker/README.md for the config keys and the hubs file.

#include "common/key_value_file.h"
#include "common/server_log.h"
#include "tracker/tracker_config.h"
#include "tracker/tracker_server.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

using namespace qz::server;

// Writes the bytes in the local 8-bit encoding as they are, with no newline added.
void printText(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
}

QString usage()
{
    return QStringLiteral("usage: qztracker [options]\n"
                          "  --config FILE         config file of key = value lines\n"
                          "  --port N              TCP port (default 43234)\n"
                          "  --listen ADDRESS      address to listen on (default every IPv4 one)\n"
                          "  --hubs FILE           hubs always listed, one per line\n"
                          "  --set KEY=VALUE       any config key (repeatable)\n"
                          "  --help                this text\n"
                          "  --version             the version\n"
                          "config keys:\n") +
           trackerConfigKeysHelp();
}

// Exit code 2 is used for command-line and config errors; a failed listen in main returns 1
// instead.
int fail(const QString &text)
{
    printText(stderr, QStringLiteral("qztracker: ") + text + QLatin1Char('\n'));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    // The config file first, so that the command line wins over it.
    TrackerConfig config;
    // Command-line settings are kept in order and applied after the config file. A repeated option
    // applies each time in turn, so the last one wins.
    QList<QPair<QString, QString>> settings;
    QString configFile;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            printText(stdout, usage());
            return 0;
        }
        if (a == QLatin1String("--version")) {
            printText(stdout, QStringLiteral("qztracker " QZ_VERSION "\n"));
            return 0;
        }
        // Advances i past the value it returns, so the loop goes on with the next option.
        const auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        // Every option except --help and --version takes a value. A final argument with nothing
        // after it fails here, even an unknown one, so the message covers both cases.
        if (i + 1 >= args.size())
            return fail(QStringLiteral("unknown option or missing value: ") + a +
                        QStringLiteral("\n") + usage());
        if (a == QLatin1String("--config")) {
            configFile = value();
        } else if (a == QLatin1String("--port")) {
            settings.append({QStringLiteral("port"), value()});
        } else if (a == QLatin1String("--listen")) {
            settings.append({QStringLiteral("listen"), value()});
        } else if (a == QLatin1String("--hubs")) {
            settings.append({QStringLiteral("hubs_file"), value()});
        } else if (a == QLatin1String("--set")) {
            const QString kv = value();
            const qsizetype eq = kv.indexOf(QLatin1Char('='));
            // Refuses a missing "=" and an empty key. The value may be empty: "--set listen="
            // selects every IPv4 address.
            if (eq <= 0)
                return fail(QStringLiteral("--set wants KEY=VALUE"));
            settings.append({kv.left(eq).trimmed(), kv.mid(eq + 1).trimmed()});
        } else {
            return fail(QStringLiteral("unknown option: ") + a + QStringLiteral("\n") + usage());
        }
    }

    if (!configFile.isEmpty()) {
        const KeyValueFile file = readKeyValueFile(configFile);
        // Read errors stop the program before any key from the file is applied.
        if (!file.errors.isEmpty())
            return fail(file.errors.join(QStringLiteral("\nqztracker: ")));
        for (const KeyValue &kv : file.entries) {
            QString error;
            // The first bad key stops the program, naming file, line and key; keys before it have
            // already been applied to config.
            if (!applyTrackerSetting(config, kv.key, kv.value, error))
                return fail(QStringLiteral("%1:%2: %3: %4")
                                .arg(configFile)
                                .arg(kv.line)
                                .arg(kv.key, error));
        }
    }
    for (const auto &[key, v] : settings) {
        QString error;
        if (!applyTrackerSetting(config, key, v, error))
            return fail(key + QStringLiteral(": ") + error);
    }

    TrackerServer server(config, Log());
    // start has already logged why listening failed.
    if (!server.start())
        return 1;
    // Nothing is kept on disk, so Ctrl+C or a service stop may end it at any time.
    return app.exec();
}
