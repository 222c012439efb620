#pragma once

namespace pellix {

// Hands the memory the allocator holds free back to the system. The program
// lets its heap keep up to 8 MB of freed memory while data streams through
// it; a finished file transfer calls this so the client returns to its idle
// size. Any thread; takes a few milliseconds at most.
void release_free_heap();

}  // namespace pellix
