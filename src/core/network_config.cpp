#include "core/network_config.h"

#include "protocol/cp1252.h"

#include <QFile>

namespace qz {

NetworkConfig NetworkConfig::parse(const QString &text)
{
    NetworkConfig c;
    const auto lines = QStringView(text).split(u'\n');
    for (QStringView line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed().toString();
        const QString value = line.sliced(eq + 1).trimmed().toString();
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
    }
    return c;
}

NetworkConfig NetworkConfig::load(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return parse(decodeLocalText(f.readAll()));
}

} // namespace qz
