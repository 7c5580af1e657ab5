#pragma once

#include "share/content_hash.h"

#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qz::share {

// Our store of content hashes in the program folder.
inline constexpr char kHashStoreFile[] = "ContentHashes.qzc";
// A store claiming more files than this is taken as damaged.
inline constexpr quint64 kMaxHashStoreEntries = 16'000'000;
// Distinct devices (file systems) a store may name.
inline constexpr quint64 kMaxHashStoreDevices = 4096;

// Who a file is, to know it again: the same device, inode, size and
// modification time (nanoseconds) mean the same content.
struct FileKey
{
    quint64 device = 0;
    quint64 inode = 0;
    quint64 size = 0;
    qint64 modifiedNs = 0;
    friend bool operator==(const FileKey &, const FileKey &) = default;
};
// The key of a regular file; none for anything else or what cannot be read.
std::optional<FileKey> fileKeyOf(const QString &path);

// The content roots of the files hashed so far, in memory, and their leaf
// hashes on disk, read when asked. Unchanged once made: a new store replaces
// it, so any thread may read it.
//
// The file (all numbers little-endian):
//   0    8  "QZCHASH1"
//   8    4  leaf size as a power of two (20)
//   12   4  record size (72)
//   16   8  number of records N
//   24   8  number of leaf hashes L
//   32      N records, ordered by device and then inode, no two alike:
//             device u64, inode u64, size u64, modified ns i64,
//             first leaf hash u64 (all ones for a file of one leaf), root 32 bytes
//   ..  32  SHA-256 of everything above
//   ..      L leaf hashes of 32 bytes
// A file of any other length, order or checksum is damaged: it is ignored and
// the files are hashed again. Leaf hashes are checked against the root when read.
class HashStore
{
public:
    // A file hashed in this run; its leaves (more than one) wait in a scratch
    // file at `scratchSlot` (in hashes).
    struct Added
    {
        FileKey key;
        Digest root{};
        qint64 scratchSlot = -1;
    };

    HashStore() = default;
    ~HashStore();
    HashStore(const HashStore &) = delete;
    HashStore &operator=(const HashStore &) = delete;

    // Reads the store file; a missing, damaged or foreign one gives an empty
    // store, with the reason in `why` (empty when there was no file).
    static std::shared_ptr<const HashStore> load(const QString &path, QString *why = nullptr);
    // The same from any device (its leaf hashes cannot be read); null when damaged.
    static std::shared_ptr<const HashStore> parse(QIODevice &in, QString *why = nullptr);

    // Writes a store at `path` through a temporary file renamed into place:
    // the entries of `base` that `keep` accepts and `added` does not replace,
    // and `added`. The new store, or null (with `why`) when it could not be written.
    static std::shared_ptr<const HashStore>
    write(const QString &path, const HashStore &base, std::vector<Added> added, int scratchFd,
          const std::function<bool(quint64 device, quint64 inode)> &keep, QString *why = nullptr);

    std::optional<Digest> root(const FileKey &key) const;
    // The leaf hashes in order, read from the store file and checked against
    // the root; none when the file is not in the store or its leaves are unreadable.
    std::optional<std::vector<Digest>> leaves(const FileKey &key) const;
    qsizetype size() const { return static_cast<qsizetype>(m_entries.size()); }
    // What the store keeps in memory, in bytes.
    qsizetype memoryBytes() const;
    // Whether a file with this device and inode is in the store (any size or time).
    bool knowsInode(quint64 device, quint64 inode) const { return find(device, inode) != nullptr; }

    // One file in memory: 64 bytes.
    struct Entry
    {
        quint64 inode = 0;
        quint64 size = 0;
        qint64 modifiedNs = 0;
        quint32 device = 0;   // index into the devices, which are ordered
        quint32 leafSlot = 0; // first leaf hash; kNoLeaves for a file of one leaf
        Digest root{};
    };
    static constexpr quint32 kNoLeaves = 0xFFFFFFFFu;

private:
    const Entry *find(quint64 device, quint64 inode) const;

    std::vector<quint64> m_devices; // ascending
    std::vector<Entry> m_entries;   // by device, then inode
    int m_fd = -1;                  // the store file, for leaf hashes
    qint64 m_leafOffset = 0;
    quint64 m_leafHashes = 0;
};

static_assert(sizeof(HashStore::Entry) == 64);

} // namespace qz::share
