#pragma once

#include "transfer/transfer_seams.h"

namespace qz {

namespace share {
class ContentHasher;
}

// The upload side's content hashes, answered by the hasher's store.
class ContentHashLookup final : public transfer::ContentHashSource
{
public:
    explicit ContentHashLookup(const share::ContentHasher &hasher)
        : m_hasher(hasher)
    {}
    std::optional<Tree> treeOf(const QString &path) const override;
    std::optional<QString> pathOfRoot(QByteArrayView root) const override;

private:
    const share::ContentHasher &m_hasher;
};

} // namespace qz
