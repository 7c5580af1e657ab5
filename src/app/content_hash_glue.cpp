/*
 * Answers the transfer side's content-hash questions from the hasher's current store. treeOf maps
 * a path to its file key and copies out the root and leaf digests as bytes. pathOfRoot turns a
 * root digest back into the shared path.
 */
#include "app/content_hash_glue.h"

#include "share/content_hasher.h"

#include <cstring>

namespace qz {

std::optional<transfer::ContentHashSource::Tree>
ContentHashLookup::treeOf(const QString &path) const
{
    const std::optional<share::FileKey> key = share::fileKeyOf(path);
    if (!key)
        return std::nullopt;
    const std::shared_ptr<const share::HashStore> store = m_hasher.store();
    const std::optional<share::Digest> root = store->root(*key);
    // Leaves are read only when a root exists, so a missing root or missing leaves both give
    // nullopt.
    const auto leaves = root ? store->leaves(*key) : std::nullopt;
    if (!leaves)
        return std::nullopt;
    Tree t;
    t.size = key->size;
    t.root = QByteArray(reinterpret_cast<const char *>(root->data()), share::kDigestBytes);
    // The leaves are laid end to end, kDigestBytes per leaf.
    t.leaves.resize(static_cast<qsizetype>(leaves->size()) * share::kDigestBytes);
    std::memcpy(t.leaves.data(), leaves->data(), static_cast<size_t>(t.leaves.size()));
    return t;
}

std::optional<QString> ContentHashLookup::pathOfRoot(QByteArrayView root) const
{
    // A root of any other length cannot be a digest, so it matches no file.
    if (root.size() != share::kDigestBytes)
        return std::nullopt;
    share::Digest d;
    std::memcpy(d.data(), root.data(), d.size());
    return m_hasher.pathOfRoot(d);
}

} // namespace qz
