#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace qz::transfer {

// Which ranges of a partial file are done, kept beside it as "<file id>.qpr"
// so that a resume after a crash (even kill -9) knows what it holds without
// trusting the file's length alone: a file written in pieces may hold
// stretches past its first gap that were never finished.
//
// The last range may be one that was being written in order from its
// start ("the tail in order"; with no range, a flow from the file's start):
// it may have grown after the record was written, and the bytes the file
// holds past its end belong to it, so such a flow loses nothing to the
// time between two records.
//
// The record is small and bounded (kMaxRanges), written to a temporary file
// and renamed into place, and carries a checksum; anything damaged, too
// long, or for a file of another size is ignored, and the caller falls back
// to the partial file's length.
class PartialRecord
{
public:
    using Range = std::pair<qint64, qint64>; // [start, end)
    static constexpr int kMaxRanges = 256;
    static constexpr qsizetype kHeaderBytes = 4 + 1 + 1 + 8 + 2;
    static constexpr qsizetype kMaxBytes = kHeaderBytes + kMaxRanges * 16 + 8;

    explicit PartialRecord(qint64 size = 0)
        : m_size(size)
    {}

    qint64 size() const { return m_size; }
    const std::vector<Range> &ranges() const { return m_ranges; }
    bool tailInOrder() const { return m_tailInOrder; }
    void setTailInOrder(bool inOrder) { m_tailInOrder = inOrder; }

    // Marks [start, end) done (clipped to the file), merged with its
    // neighbours. Past kMaxRanges the smallest ranges are forgotten: they
    // are fetched again, nothing is claimed that is not there.
    void add(qint64 start, qint64 end);
    // Where the first gap begins (0 when the start is not done).
    qint64 front() const;
    bool contains(qint64 start, qint64 end) const;

    // What is done given how long the partial file really is: nothing past
    // its length, and a tail in order grown to it.
    PartialRecord resolved(qint64 fileLength) const;

    QByteArray serialise() const;
    // Nothing for bytes that are not a whole, sound record of a file of
    // `expectedSize` bytes.
    static std::optional<PartialRecord> parse(QByteArrayView bytes, qint64 expectedSize);

    // Written beside under a temporary name and renamed over the old one.
    bool save(const QString &path) const;
    static std::optional<PartialRecord> load(const QString &path, qint64 expectedSize);

    bool operator==(const PartialRecord &) const = default;

private:
    qint64 m_size = 0;
    std::vector<Range> m_ranges; // sorted, apart from each other
    bool m_tailInOrder = false;
};

} // namespace qz::transfer
