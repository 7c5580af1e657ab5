/*
 * Computes the content hash described in the header with OpenSSL's EVP SHA-256. sha256 feeds an
 * optional one-byte prefix and then the parts through one context; leaves use 0x00 and inner nodes
 * use 0x01. LeafHasher owns a context that it reuses across leaves, and it also offers a plain,
 * unprefixed streaming hash that must be driven as begin, add, then finish. rootOfLeaves folds
 * each level pairwise until one digest remains, and leavesOfBytes and rootOfBytes apply this to
 * bytes held in memory. Any OpenSSL failure throws rather than yielding a digest.
 */
#include "share/content_hash.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qz::share {

namespace {

struct EvpContext
{
    // EVP_MD_CTX_new can return null; sha256 and begin test ctx before use, so a failed allocation
    // ends in the "SHA-256 failed" exception.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EvpContext() = default;
    EvpContext(const EvpContext &) = delete;
    EvpContext &operator=(const EvpContext &) = delete;
    ~EvpContext() { EVP_MD_CTX_free(ctx); }
};

// One SHA-256 over a prefix byte (none when negative) and the parts.
Digest sha256(EVP_MD_CTX *ctx, int prefix, std::span<const QByteArrayView> parts)
{
    Digest out{};
    unsigned int length = 0;
    const unsigned char tag = static_cast<unsigned char>(prefix);
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    if (ok && prefix >= 0)
        ok = EVP_DigestUpdate(ctx, &tag, 1) == 1;
    for (const QByteArrayView part : parts) {
        // Empty parts are skipped, so an empty leaf hashes the prefix byte alone, giving
        // SHA-256(0x00).
        if (ok && !part.isEmpty())
            ok = EVP_DigestUpdate(ctx, part.data(), static_cast<size_t>(part.size())) == 1;
    }
    if (ok)
        ok = EVP_DigestFinal_ex(ctx, out.data(), &length) == 1 && length == out.size();
    // Only a broken libcrypto fails here; a wrong hash must never be taken as one.
    if (!ok)
        throw std::runtime_error("SHA-256 failed");
    return out;
}

QByteArrayView viewOf(const Digest &d)
{
    return QByteArrayView(reinterpret_cast<const char *>(d.data()), kDigestBytes);
}

} // namespace

struct LeafHasher::Context : EvpContext
{
};

quint64 leafCountOf(quint64 size)
{
    const quint64 leaf = static_cast<quint64>(kLeafBytes);
    // Rounds up, with zero counted as one leaf: 0 bytes gives 1, 1048576 gives 1, and 1048577
    // gives 2.
    return size == 0 ? 1 : (size + leaf - 1) / leaf;
}

LeafHasher::LeafHasher()
    : m_ctx(std::make_unique<Context>())
{}

LeafHasher::~LeafHasher() = default;

Digest LeafHasher::leaf(QByteArrayView bytes)
{
    const QByteArrayView parts[] = {bytes};
    return sha256(m_ctx->ctx, 0x00, parts);
}

void LeafHasher::begin()
{
    m_ok = m_ctx->ctx && EVP_DigestInit_ex(m_ctx->ctx, EVP_sha256(), nullptr) == 1;
}

void LeafHasher::add(QByteArrayView bytes)
{
    if (m_ok && !bytes.isEmpty())
        m_ok = EVP_DigestUpdate(m_ctx->ctx, bytes.data(), static_cast<size_t>(bytes.size())) == 1;
}

Digest LeafHasher::finish()
{
    Digest out{};
    unsigned int length = 0;
    if (!m_ok || EVP_DigestFinal_ex(m_ctx->ctx, out.data(), &length) != 1 || length != out.size())
        throw std::runtime_error("SHA-256 failed");
    // Cleared so that a second finish without a new begin throws instead of reading a finalized
    // context.
    m_ok = false;
    return out;
}

Digest innerHash(const Digest &left, const Digest &right)
{
    EvpContext c;
    const QByteArrayView parts[] = {viewOf(left), viewOf(right)};
    return sha256(c.ctx, 0x01, parts);
}

Digest rootOfLeaves(std::span<const Digest> leaves)
{
    // An empty span gets the empty-file root, since level.front() on an empty vector would be
    // undefined.
    if (leaves.empty())
        return LeafHasher().leaf({});
    EvpContext c;
    std::vector<Digest> level(leaves.begin(), leaves.end());
    while (level.size() > 1) {
        size_t out = 0;
        // Reduces in place: out never passes i, so each write lands on a slot already read. With 5
        // leaves the levels have 3, then 2, then 1 digests.
        for (size_t i = 0; i + 1 < level.size(); i += 2) {
            const QByteArrayView parts[] = {viewOf(level[i]), viewOf(level[i + 1])};
            level[out++] = sha256(c.ctx, 0x01, parts);
        }
        if (level.size() % 2 == 1)
            level[out++] = level.back();
        level.resize(out);
    }
    return level.front();
}

QString digestHex(const Digest &d)
{
    return QString::fromLatin1(viewOf(d).toByteArray().toHex());
}

std::vector<Digest> leavesOfBytes(QByteArrayView bytes)
{
    LeafHasher hasher;
    std::vector<Digest> leaves;
    const quint64 count = leafCountOf(static_cast<quint64>(bytes.size()));
    leaves.reserve(count);
    for (quint64 i = 0; i < count; ++i) {
        // Only the last leaf is short: 2.5 MiB gives slices of 1 MiB, 1 MiB and 0.5 MiB.
        const qsizetype from = static_cast<qsizetype>(i) * kLeafBytes;
        leaves.push_back(
            hasher.leaf(bytes.sliced(from, std::min(kLeafBytes, bytes.size() - from))));
    }
    return leaves;
}

Digest rootOfBytes(QByteArrayView bytes)
{
    return rootOfLeaves(leavesOfBytes(bytes));
}

} // namespace qz::share
