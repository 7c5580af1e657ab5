/*
 * Reads the network settings file as key=value lines laid over the built-in defaults, after
 * decoding its bytes with decodeLocalText.
 */
#include "core/network_config.h"

#include "protocol/cp1252.h"

#include <QFile>

namespace qz {

const char *NetworkConfig::pageKey(int page)
{
    static const char *const keys[kPages] = {"site_primary",  "site_mirror1",  "forum_primary",
                                             "forum_backup1", "forum_backup2", "help_guide"};
    return page >= 0 && page < kPages ? keys[page] : "";
}

NetworkConfig NetworkConfig::parse(const QString &text)
{
    NetworkConfig c;
    const auto lines = QStringView(text).split(u'\n');
    for (QStringView line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Only the first '=' splits the line, so a value may itself contain '='.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed().toString();
        const QString value = line.sliced(eq + 1).trimmed().toString();
        // Keys hub1 to hub4 fill list indexes 0 to 3. Any other key, such as hub5, is checked
        // against the page keys and is dropped if none matches.
        if (key == u"tracker")
            c.tracker = value;
        else if (key.size() == 4 && key.startsWith(u"hub") && key[3] >= u'1' && key[3] <= u'4')
            c.hubs[key[3].unicode() - u'1'] = value;
        else if (key == u"tracker_failure_page")
            c.trackerFailurePage = value;
        else if (key == u"hash_registry_page")
            c.hashRegistryPage = value;
        else if (key == u"mixle_score_key")
            c.mixleScoreKey = value;
        else
            for (int page = 0; page < kPages; ++page)
                if (key == QLatin1String(pageKey(page)))
                    c.pages[page] = value;
    }
    return c;
}

NetworkConfig NetworkConfig::load(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened yields every built-in default, just as an empty file does.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return parse(decodeLocalText(f.readAll()));
}

} // namespace qz
