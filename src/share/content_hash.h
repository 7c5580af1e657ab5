#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>
#include <memory>
#include <span>
#include <vector>

namespace qz::share {

// A file's content hash: SHA-256 over 1 MiB leaves, folded into a binary
// Merkle tree whose root names the content.
//
//   leaf i   = SHA-256(0x00 || bytes [i * 1 MiB, min((i + 1) * 1 MiB, size)))
//   inner    = SHA-256(0x01 || left || right)
//   a level with an odd count passes its last node up unchanged
//   an empty file has one leaf of no bytes: SHA-256(0x00)
//   a file of one leaf has that leaf as its root
//
// The prefixes keep a leaf from ever being taken for an inner node.
inline constexpr qint64 kLeafBytes = qint64(1) << 20;
inline constexpr int kDigestBytes = 32;
using Digest = std::array<unsigned char, kDigestBytes>;

// Leaves of a file of `size` bytes: at least one.
quint64 leafCountOf(quint64 size);
Digest innerHash(const Digest &left, const Digest &right);
// The root over the leaves in order (at least one).
Digest rootOfLeaves(std::span<const Digest> leaves);
QString digestHex(const Digest &d);

// Hashes leaves one after another, reusing its OpenSSL context. One per thread.
class LeafHasher
{
public:
    LeafHasher();
    ~LeafHasher();
    LeafHasher(const LeafHasher &) = delete;
    LeafHasher &operator=(const LeafHasher &) = delete;
    Digest leaf(QByteArrayView bytes);
    // A plain SHA-256 (no prefix) over pieces given one after another.
    void begin();
    void add(QByteArrayView bytes);
    Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> m_ctx;
    bool m_ok = false;
};

// The leaves and root of bytes held in memory.
std::vector<Digest> leavesOfBytes(QByteArrayView bytes);
Digest rootOfBytes(QByteArrayView bytes);

} // namespace qz::share
