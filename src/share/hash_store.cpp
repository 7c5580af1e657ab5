/*
 * Keeps the content hashes of files across runs in one store file. parse checks the header, the
 * exact length, the record order, the leaf slots and the checksum, and builds entries sorted by
 * device index and inode, with each device stored once in an ascending table. root and leaves find
 * a file by device and inode with two binary searches and accept it only if its size and
 * modification time match. write merges a base store with newly hashed files into a new file. It
 * copies each file's leaf hashes from the base store's descriptor or from a scratch descriptor.
 */
#include "share/hash_store.h"

#include "core/read_at.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::share {

namespace {

// The store's first 8 bytes; parse rejects any file that starts otherwise.
constexpr char kMagic[8] = {'Q', 'Z', 'C', 'H', 'A', 'S', 'H', '1'};
// Magic 8, leaf bits 4, record size 4, record count 8, leaf-hash count 8: 32 bytes.
constexpr int kHeaderBytes = 32;
// Device, inode, size, modification time and first leaf slot at 8 bytes each (40), then the
// 32-byte root: 72.
constexpr int kRecordBytes = 72;
// A store written with any other leaf size is rejected by parse.
constexpr quint32 kLeafBits = 20;
// The on-disk slot of a one-leaf file; in memory the 32-bit kNoLeaves stands for it.
constexpr quint64 kNoSlotOnDisk = ~quint64(0);
// Records read and written per pass through the buffer.
constexpr int kRecordsPerChunk = 4096;

// Ties the leaf size written in the header to the leaf size used for hashing, so the check in
// parse matches both.
static_assert((qint64(1) << kLeafBits) == kLeafBytes);

// Reads 8 bytes at `p` as little-endian, whatever the host's byte order.
quint64 u64At(const char *p)
{
    return qFromLittleEndian<quint64>(p);
}

void putU64(char *p, quint64 v)
{
    qToLittleEndian<quint64>(v, p);
}

// Sets the reason only when the caller passed a place for it.
bool fail(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

} // namespace

// stat follows symbolic links, so a link to a regular file gets the target's key. The time is
// nanoseconds since the epoch: 1 s and 5 ns give 1,000,000,005.
std::optional<FileKey> fileKeyOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileKey{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino),
                   static_cast<quint64>(st.st_size),
                   qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The descriptor comes from load or write; copying is deleted, so only one object closes it.
HashStore::~HashStore()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Counts the reserved capacity of both vectors, not just the used part.
qsizetype HashStore::memoryBytes() const
{
    return static_cast<qsizetype>(sizeof(*this) + m_entries.capacity() * sizeof(Entry) +
                                  m_devices.capacity() * sizeof(quint64));
}

// First finds the device's index in the ascending device table. Entries are ordered by device and
// then inode, and device indexes rise with the devices, so the same (index, inode) pair can be
// binary searched in the entries.
const HashStore::Entry *HashStore::find(quint64 device, quint64 inode) const
{
    const auto dev = std::lower_bound(m_devices.begin(), m_devices.end(), device);
    if (dev == m_devices.end() || *dev != device)
        return nullptr;
    const quint32 d = static_cast<quint32>(dev - m_devices.begin());
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), std::pair(d, inode),
                                     [](const Entry &e, const std::pair<quint32, quint64> &k) {
                                         return std::pair(e.device, e.inode) < k;
                                     });
    if (it == m_entries.end() || it->device != d || it->inode != inode)
        return nullptr;
    return &*it;
}

std::optional<Digest> HashStore::root(const FileKey &key) const
{
    const Entry *e = find(key.device, key.inode);
    // The same inode with another size or time is a changed file and gives none.
    if (!e || e->size != key.size || e->modifiedNs != key.modifiedNs)
        return std::nullopt;
    return e->root;
}

std::optional<std::vector<Digest>> HashStore::leaves(const FileKey &key) const
{
    const Entry *e = find(key.device, key.inode);
    if (!e || e->size != key.size || e->modifiedNs != key.modifiedNs)
        return std::nullopt;
    // A file of one leaf stores no leaf hashes; its only leaf hash is its root.
    if (e->leafSlot == kNoLeaves)
        return std::vector<Digest>{e->root};
    // A store made by parse alone, or whose file could not be reopened, cannot read leaf hashes
    // from disk.
    if (m_fd < 0)
        return std::nullopt;
    std::vector<Digest> out(leafCountOf(e->size));
    // Keeps the read inside the L leaf hashes announced in the header.
    if (e->leafSlot + out.size() > m_leafHashes)
        return std::nullopt;
    const qint64 bytes = static_cast<qint64>(out.size()) * kDigestBytes;
    // Leaf slot k lies at m_leafOffset + k * 32 bytes.
    if (qz::readAt(m_fd, reinterpret_cast<char *>(out.data()), bytes,
                   m_leafOffset + qint64(e->leafSlot) * kDigestBytes) != bytes)
        return std::nullopt;
    // A leaf damaged on disk must not be handed out as the file's.
    if (rootOfLeaves(out) != e->root)
        return std::nullopt;
    return out;
}

// Checks in a fixed order: magic, leaf and record sizes, count limits, exact length, then each
// record, then the checksum. It needs `in.size()` to be known before anything else is read.
std::shared_ptr<const HashStore> HashStore::parse(QIODevice &in, QString *why)
{
    char header[kHeaderBytes];
    if (in.read(header, kHeaderBytes) != kHeaderBytes || std::memcmp(header, kMagic, 8) != 0) {
        fail(why, QStringLiteral("not a content hash store"));
        return nullptr;
    }
    const quint32 leafBits = qFromLittleEndian<quint32>(header + 8);
    const quint32 recordBytes = qFromLittleEndian<quint32>(header + 12);
    const quint64 count = u64At(header + 16);
    const quint64 leafHashes = u64At(header + 24);
    if (leafBits != kLeafBits || recordBytes != kRecordBytes) {
        fail(why, QStringLiteral("made with other leaves or records"));
        return nullptr;
    }
    // Keeps every leaf slot below kNoLeaves, so a slot fits in 32 bits and cannot be mistaken for
    // "no leaves".
    if (count > kMaxHashStoreEntries || leafHashes >= kNoLeaves) {
        fail(why, QStringLiteral("too large"));
        return nullptr;
    }
    // For example, N = 2 and L = 3 give 32 + 144 + 32 + 96 = 304 bytes. The limits above keep this
    // sum from overflowing.
    const quint64 expected =
        kHeaderBytes + count * kRecordBytes + kDigestBytes + leafHashes * kDigestBytes;
    if (in.size() != static_cast<qint64>(expected)) {
        fail(why, QStringLiteral("wrong length"));
        return nullptr;
    }

    auto store = std::make_shared<HashStore>();
    store->m_entries.reserve(count);
    // The leaf hashes are outside the checksum; leaves() checks them against the root instead.
    LeafHasher checksum; // over the header and the records
    checksum.begin();
    checksum.add(QByteArrayView(header, kHeaderBytes));
    QByteArray chunk;
    quint64 prevDevice = 0;
    quint64 prevInode = 0;
    // Reads at most 4096 records (294,912 bytes) at a time, so the buffer stays bounded for any
    // count.
    for (quint64 done = 0; done < count;) {
        const quint64 n = std::min<quint64>(kRecordsPerChunk, count - done);
        chunk.resize(static_cast<qsizetype>(n * kRecordBytes));
        if (in.read(chunk.data(), chunk.size()) != chunk.size()) {
            fail(why, QStringLiteral("cut short"));
            return nullptr;
        }
        checksum.add(chunk);
        for (quint64 i = 0; i < n; ++i, ++done) {
            const char *r = chunk.constData() + i * kRecordBytes;
            const quint64 device = u64At(r);
            const quint64 inode = u64At(r + 8);
            const quint64 size = u64At(r + 16);
            const quint64 slot = u64At(r + 32);
            // Requires strictly rising keys, which also rejects two records for one file.
            if (done > 0 && std::pair(device, inode) <= std::pair(prevDevice, prevInode)) {
                fail(why, QStringLiteral("records out of order"));
                return nullptr;
            }
            prevDevice = device;
            prevInode = inode;
            const quint64 leaves = leafCountOf(size);
            // A one-leaf file must carry all ones. A larger file needs slot + leaves ≤ L, written
            // as leaves ≤ L − slot so the sum cannot overflow.
            const bool slotOk = leaves == 1 ? slot == kNoSlotOnDisk
                                            : slot < leafHashes && leaves <= leafHashes - slot;
            if (!slotOk) {
                fail(why, QStringLiteral("leaf hashes out of place"));
                return nullptr;
            }
            // Records come sorted by device, so appending a device only when it differs from the
            // last keeps the table ascending and without repeats.
            if (store->m_devices.empty() || store->m_devices.back() != device) {
                if (store->m_devices.size() >= kMaxHashStoreDevices) {
                    fail(why, QStringLiteral("too many devices"));
                    return nullptr;
                }
                store->m_devices.push_back(device);
            }
            Entry e;
            e.inode = inode;
            e.size = size;
            e.modifiedNs = static_cast<qint64>(u64At(r + 24));
            e.device = static_cast<quint32>(store->m_devices.size() - 1);
            e.leafSlot = leaves == 1 ? kNoLeaves : static_cast<quint32>(slot);
            std::memcpy(e.root.data(), r + 40, kDigestBytes);
            store->m_entries.push_back(e);
        }
    }
    char stored[kDigestBytes];
    if (in.read(stored, kDigestBytes) != kDigestBytes) {
        fail(why, QStringLiteral("cut short"));
        return nullptr;
    }
    // Compares the 32 stored bytes with the computed digest.
    if (checksum.finish() != *reinterpret_cast<const Digest *>(stored)) {
        fail(why, QStringLiteral("checksum does not match"));
        return nullptr;
    }
    // Leaf hashes start right after the checksum.
    store->m_leafOffset = static_cast<qint64>(kHeaderBytes + count * kRecordBytes + kDigestBytes);
    store->m_leafHashes = leafHashes;
    return store;
}

// Never returns null: a missing file gives an empty store with `why` cleared, and an unreadable or
// damaged one gives an empty store with the reason.
std::shared_ptr<const HashStore> HashStore::load(const QString &path, QString *why)
{
    if (why)
        why->clear();
    QFile file(path);
    if (!file.exists())
        return std::make_shared<HashStore>();
    if (!file.open(QIODevice::ReadOnly)) {
        fail(why, file.errorString());
        return std::make_shared<HashStore>();
    }
    std::shared_ptr<const HashStore> parsed = parse(file, why);
    if (!parsed)
        return std::make_shared<HashStore>();
    // Leaf hashes are read later through a descriptor of this very file: a
    // newer store renamed over it leaves this one readable.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // The store was just made and nothing else holds it yet, so setting its descriptor through a
    // non-const pointer touches no one else's copy. If the open failed, the descriptor is −1 and
    // leaves() gives none for files of many leaves.
    auto store = std::const_pointer_cast<HashStore>(parsed);
    store->m_fd = fd;
    return parsed;
}

std::shared_ptr<const HashStore> HashStore::write(const QString &path, const HashStore &base,
                                                  std::vector<Added> added, int scratchFd,
                                                  const std::function<bool(quint64, quint64)> &keep,
                                                  QString *why)
{
    // The stable sort keeps the callers' order among entries for one file, so the loop below keeps
    // the last of them.
    std::stable_sort(added.begin(), added.end(), [](const Added &a, const Added &b) {
        return std::pair(a.key.device, a.key.inode) < std::pair(b.key.device, b.key.inode);
    });
    // The last of two for one file wins.
    std::vector<Added> unique;
    unique.reserve(added.size());
    for (Added &a : added) {
        if (!unique.empty() && unique.back().key.device == a.key.device &&
            unique.back().key.inode == a.key.inode)
            unique.back() = a;
        else
            unique.push_back(a);
    }
    added = std::move(unique);

    // The records in order: from the old store (index) or added (~index).
    struct Ref
    {
        quint64 device;
        quint64 inode;
        // Added entries are stored as their bitwise complement: added[0] is −1 and added[2] is −3,
        // and `~index` gives the position back.
        qint64 index; // >= 0: base entry, < 0: added[~index]
    };
    // Merges the two sorted sequences into one list of refs by device and inode.
    std::vector<Ref> refs;
    refs.reserve(base.m_entries.size() + added.size());
    size_t a = 0;
    // Runs one step past the base entries, so the added files still left are appended while
    // `haveBase` is false.
    for (size_t b = 0; b <= base.m_entries.size(); ++b) {
        const bool haveBase = b < base.m_entries.size();
        const quint64 dev = haveBase ? base.m_devices[base.m_entries[b].device] : 0;
        const quint64 ino = haveBase ? base.m_entries[b].inode : 0;
        // Added keys up to and including the base key go first, so an added file with the same key
        // lands just before that base entry.
        while (a < added.size() &&
               (!haveBase ||
                std::pair(added[a].key.device, added[a].key.inode) <= std::pair(dev, ino))) {
            refs.push_back({added[a].key.device, added[a].key.inode, ~qint64(a)});
            ++a;
        }
        if (!haveBase)
            break;
        // The base entry is dropped when the ref just pushed is an added one for the same device
        // and inode.
        const bool replaced = !refs.empty() && refs.back().device == dev &&
                              refs.back().inode == ino && refs.back().index < 0;
        // A null `keep` keeps every base entry that is not replaced.
        if (!replaced && (!keep || keep(dev, ino)))
            refs.push_back({dev, ino, qint64(b)});
    }
    // Over the limit, the refs with the highest keys are dropped.
    if (refs.size() > kMaxHashStoreEntries)
        refs.resize(kMaxHashStoreEntries);

    auto store = std::make_shared<HashStore>();
    store->m_entries.reserve(refs.size());
    // Leaf slots in order; a file whose leaves would not fit is left out.
    quint64 leafHashes = 0;
    for (const Ref &r : refs) {
        Entry e;
        if (r.index >= 0) {
            e = base.m_entries[static_cast<size_t>(r.index)];
        } else {
            const Added &n = added[static_cast<size_t>(~r.index)];
            e.inode = n.key.inode;
            e.size = n.key.size;
            e.modifiedNs = n.key.modifiedNs;
            e.root = n.root;
            // A placeholder; the real slot is set below.
            e.leafSlot = 0;
        }
        const quint64 leaves = leafCountOf(e.size);
        // Keeps the total leaf count below kNoLeaves, so the L written in the header passes
        // parse's check.
        if (leaves > 1 && leafHashes + leaves >= kNoLeaves)
            continue;
        // Leaves that cannot be copied leave their file out: it is hashed again.
        if (leaves > 1 && (r.index >= 0 ? base.m_fd < 0 : scratchFd < 0))
            continue;
        // Refs are ordered by device, so devices are added to the table the same way parse adds
        // them. Once the table is full, every remaining ref is dropped.
        if (store->m_devices.empty() || store->m_devices.back() != r.device) {
            if (store->m_devices.size() >= kMaxHashStoreDevices)
                break;
            store->m_devices.push_back(r.device);
        }
        e.device = static_cast<quint32>(store->m_devices.size() - 1);
        e.leafSlot = leaves > 1 ? static_cast<quint32>(leafHashes) : kNoLeaves;
        if (leaves > 1)
            leafHashes += leaves;
        store->m_entries.push_back(e);
        // Where this record's leaves come from: kept in `refs`, now aligned.
        refs[store->m_entries.size() - 1] = r;
    }
    refs.resize(store->m_entries.size());

    // QSaveFile writes to a temporary file and renames it over `path` only on commit.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        fail(why, out.errorString());
        return nullptr;
    }
    LeafHasher checksum;
    checksum.begin();
    QByteArray buffer;
    // Writes and empties the buffer; `sum` adds it to the checksum first. Only the header and the
    // records are summed.
    const auto put = [&](bool sum) {
        if (sum)
            checksum.add(buffer);
        const bool ok = out.write(buffer) == buffer.size();
        buffer.clear();
        return ok;
    };
    buffer.resize(kHeaderBytes);
    std::memcpy(buffer.data(), kMagic, 8);
    qToLittleEndian<quint32>(kLeafBits, buffer.data() + 8);
    qToLittleEndian<quint32>(kRecordBytes, buffer.data() + 12);
    putU64(buffer.data() + 16, store->m_entries.size());
    putU64(buffer.data() + 24, leafHashes);
    bool ok = put(true);
    for (size_t i = 0; ok && i < store->m_entries.size(); ++i) {
        const Entry &e = store->m_entries[i];
        char r[kRecordBytes];
        putU64(r, store->m_devices[e.device]);
        putU64(r + 8, e.inode);
        putU64(r + 16, e.size);
        putU64(r + 24, static_cast<quint64>(e.modifiedNs));
        putU64(r + 32, e.leafSlot == kNoLeaves ? kNoSlotOnDisk : e.leafSlot);
        std::memcpy(r + 40, e.root.data(), kDigestBytes);
        buffer.append(r, kRecordBytes);
        // Flushes every 4096 records.
        if (buffer.size() >= kRecordsPerChunk * kRecordBytes)
            ok = put(true);
    }
    if (ok)
        ok = put(true);
    if (ok) {
        const Digest sum = checksum.finish();
        buffer.append(reinterpret_cast<const char *>(sum.data()), kDigestBytes);
        // The checksum itself is written but not summed.
        ok = put(false);
    }
    // The leaf hashes, copied from the old store or the scratch file.
    for (size_t i = 0; ok && i < store->m_entries.size(); ++i) {
        const Entry &e = store->m_entries[i];
        if (e.leafSlot == kNoLeaves)
            continue;
        int fd;
        qint64 from;
        if (refs[i].index >= 0) {
            const Entry &old = base.m_entries[static_cast<size_t>(refs[i].index)];
            fd = base.m_fd;
            from = base.m_leafOffset + qint64(old.leafSlot) * kDigestBytes;
        } else {
            fd = scratchFd;
            from = added[static_cast<size_t>(~refs[i].index)].scratchSlot * kDigestBytes;
        }
        qint64 left = static_cast<qint64>(leafCountOf(e.size)) * kDigestBytes;
        while (ok && left > 0) {
            // Copies in pieces of 64 KiB.
            const qint64 n = std::min<qint64>(left, 1 << 16);
            buffer.resize(n);
            // A missing descriptor or a negative offset, such as a scratchSlot left at −1, fails
            // the whole write.
            ok = fd >= 0 && from >= 0 && qz::readAt(fd, buffer.data(), n, from) == n && put(false);
            from += n;
            left -= n;
        }
    }
    // Cancelling leaves any earlier store file at `path` untouched.
    if (!ok || !out.commit()) {
        out.cancelWriting();
        fail(why, out.errorString().isEmpty() ? QStringLiteral("could not copy the leaf hashes")
                                              : out.errorString());
        return nullptr;
    }
    store->m_leafOffset =
        static_cast<qint64>(kHeaderBytes + store->m_entries.size() * kRecordBytes + kDigestBytes);
    store->m_leafHashes = leafHashes;
    // If this open fails, the new store answers roots but gives none for leaves of many-leaf
    // files.
    store->m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    return store;
}

} // namespace qz::share
