#pragma once

#include <QtGlobal>

namespace qz {

// Reads up to `bytes` at `offset` of an open file descriptor without moving
// its position, going on after short reads and interruptions: the number
// read (less only where the file ends), or -1 on an error.
qint64 readAt(int fd, char *to, qint64 bytes, qint64 offset);

} // namespace qz
