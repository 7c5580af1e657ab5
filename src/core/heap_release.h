#pragma once

namespace qz {

// Large blocks of memory (the share index's tables, a build's working copies,
// big buffers) each get a mapping of their own, which goes back to the system
// as soon as it is freed. Otherwise the C library keeps what a worker thread
// freed in that thread's heap, and a client that built or loaded the index of
// a large share would hold the build's peak for good. Called once, first
// thing in main().
void returnLargeBlocksToTheSystem();

} // namespace qz
