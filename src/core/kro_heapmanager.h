#pragma once
// Pool of large blocks (video frames, cache chunks, read-backs, DMX frames)
// for reuse: a released block waits in the free list of its size and goes to
// the next request of a similar size; blocks nobody took for a while are
// returned to the system by purge. One pool per process:
//
//   singleton_ref<kro_heapmanager> heap;
//   void *block = heap->allocate(width * height * 4);
//   ...
//   heap->release(block);
//
// Every operation may be called from any thread.
#include <cstddef>
#include <map>
#include <vector>

#include "core/kro_singleton.h"
#include "platform/kro_criticalregion.h"

class kro_heapmanager {
public:
    kro_heapmanager();
    // Frees every free block; blocks still handed out are forgotten.
    ~kro_heapmanager();
    kro_heapmanager(const kro_heapmanager &) = delete;
    kro_heapmanager &operator=(const kro_heapmanager &) = delete;

    // A block of at least length bytes (rounded up to whole 4096-byte pages),
    // or null when the system has no memory or length is not positive. Its
    // contents are whatever the last user left. Give it back with release.
    void *allocate(int length);
    // Files the block in the free list of its size; null is ignored.
    void release(void *block);
    // Frees every free block allocated more than age milliseconds of show
    // clock ago.
    void purge(int age);

    // Free blocks of the given size that wait for reuse.
    size_t free_block_count(int size);
    // Blocks the pool knows, handed out or free.
    size_t block_count();

private:
    std::map<int, std::vector<void *>> free_lists;
    std::map<void *, int> block_sizes;
    std::map<void *, int> block_stamps;
    kro_criticalregion lock;
};
