/*
 * Wraps pread in a loop that retries when interrupted and continues after partial reads.
 */
#include "core/read_at.h"

#include <cerrno>

#include <unistd.h>

namespace qz {

qint64 readAt(int fd, char *to, qint64 bytes, qint64 offset)
{
    qint64 done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(fd, to + done, static_cast<size_t>(bytes - done),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        // Zero bytes means the end of the file.
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

} // namespace qz
