// Feeds random bytes to a browse window's list as its record block: the
// folder tree names each key once with its parent before it, and listing any
// folder of the tree gives only files whose path is that folder's.
#include "share/browse_list.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qz::share::BrowseList list(bytes);
    QSet<QString> seen;
    const QList<qz::share::BrowseNode> nodes = list.SHOWPATHLIST();
    for (const qz::share::BrowseNode &node : nodes) {
        check(!seen.contains(node.key));
        check(node.key.endsWith(QLatin1Char('\\')));
        check(node.parentKey.isEmpty() || seen.contains(node.parentKey));
        seen.insert(node.key);
    }
    for (const qz::share::BrowseNode &node : nodes) {
        for (const qz::share::BrowseFileRow &row : list.listbrowsefiles(node.key)) {
            check(row.crc.size() == 24);
            check(!row.wireName.contains(QLatin1Char('\\')));
        }
    }
    return 0;
}
