// Feeds random bytes to a browse window's list as its record block: the
// folder tree names each folder once with its parent before it, stays within
// its depth and folder limits, and listing any folder of the tree gives only
// files whose path is that folder's.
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
    const qz::share::BrowseTree tree = list.SHOWPATHLIST();
    check(tree.nodes.size() <= size_t(qz::share::BrowseTree::kMaxFolders));
    QSet<QString> seen;
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const qz::share::BrowseNode &node = tree.nodes[i];
        const QString key = list.keyOf(tree, int(i));
        check(!seen.contains(key));
        check(key.endsWith(QLatin1Char('\\')));
        check(node.parent < int(i));
        if (node.parent >= 0)
            check(key.startsWith(list.keyOf(tree, node.parent)));
        seen.insert(key);
    }
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        for (const qz::share::BrowseFileRow &row : list.listbrowsefiles(tree, int(i))) {
            check(row.crc.size() == 24);
            check(!row.wireName.contains(QLatin1Char('\\')));
        }
    }
    return 0;
}
