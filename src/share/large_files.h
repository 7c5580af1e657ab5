#pragma once

#include <QString>
#include <QStringList>

namespace qz::share {

// A file id carries the size in 32 bits, and block offsets are 32-bit too:
// a file of 4 GiB or more would reach other users with a wrong size and
// could never be fetched whole. Such files are left out of the share.
inline constexpr quint64 kLargestSharedSize = 0xFFFFFFFFull;
inline bool networkCanCarry(quint64 size)
{
    return size <= kLargestSharedSize;
}

// The files the last build left out for their size, beside the index
// files (native paths, one a line, UTF-8), so that the start-up check can
// still say how many there are.
inline constexpr char kLeftOutFile[] = "ShareLeftOut.qzc";
bool writeLeftOutList(const QString &home, const QStringList &paths);
QStringList readLeftOutList(const QString &home);

// "2 files are not shared: larger than 4 GiB, the network cannot carry
// them."; empty for none.
QString leftOutText(qsizetype count);

} // namespace qz::share
