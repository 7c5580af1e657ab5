#include "core/heap_release.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qz {

void returnLargeBlocksToTheSystem()
{
#ifdef __GLIBC__
    // A fixed threshold also stops the library from raising it after each
    // large block freed, which would put the next ones back in the heap.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

} // namespace qz
