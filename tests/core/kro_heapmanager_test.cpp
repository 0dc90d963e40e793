/*
 * Exercises a pool that hands out memory in whole 4096-byte pages and keeps released blocks in
 * free lists by size. A request looks through the lists from its own rounded size upwards and may
 * take a block of up to twice that size; otherwise a new one is allocated. Blocks are stamped from
 * the show clock, which the tests set by hand, and a purge frees the idle ones that are too old.
 * The block count covers blocks handed out as well as free ones.
 */
#include "core/kro_heapmanager.h"

#include <malloc.h>

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_framestate.h"

namespace {

class KroHeapmanager : public ::testing::Test {
protected:
    void SetUp() override { show_clock_ms = 0; }
    void TearDown() override { show_clock_ms = 0; }
    kro_heapmanager heap;
};

TEST_F(KroHeapmanager, LengthsRoundUpToWholePages)
{
    // Sizes are the next multiple of 4096: 1000000 needs 245 pages, which is 1003520 bytes.
    struct row {
        int length;
        int size;
    } rows[] = {{1, 4096}, {4095, 4096}, {4096, 4096}, {4097, 8192}, {12288, 12288}, {1000000, 1003520}};
    for (const row &r : rows) {
        void *block = heap.allocate(r.length);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0xAB, size_t(r.size));  // the whole rounded size is usable
        heap.release(block);
        // The count stays at 1 over the first three rows because they share a block: each later
        // one takes back what the row before released.
        EXPECT_EQ(heap.free_block_count(r.size), 1u) << r.length;
        EXPECT_EQ(heap.allocate(r.size), block) << r.length;
        heap.release(block);
    }
}

TEST_F(KroHeapmanager, NonPositiveLengthGivesNull)
{
    EXPECT_EQ(heap.allocate(0), nullptr);
    EXPECT_EQ(heap.allocate(-5), nullptr);
    EXPECT_EQ(heap.block_count(), 0u);
}

TEST_F(KroHeapmanager, ReusesBlocksUpToTwiceTheRequest)
{
    void *big = heap.allocate(16384);
    heap.release(big);
    // The limit is taken from the rounded size: 8000 becomes 8192, and twice that is 16384, so the
    // block fits although 2 * 8000 is less. A request of 4096 stops at 8192.
    struct row {
        int length;
        bool reused;
    } rows[] = {{8192, true}, {8000, true}, {16384, true}, {4096, false}, {8191 - 4096, false}};
    for (const row &r : rows) {
        void *block = heap.allocate(r.length);
        EXPECT_EQ(block == big, r.reused) << r.length;
        heap.release(block);
        // A refused block must still be on its own list; it is taken out and put back so the next
        // row starts with it free.
        if (!r.reused) {
            EXPECT_EQ(heap.free_block_count(16384), 1u);
            EXPECT_EQ(heap.allocate(16384), big);
            heap.release(big);
        }
    }
}

TEST_F(KroHeapmanager, SkipsEmptyListsAndStopsAtFirstFullOne)
{
    // All three are allocated before any release, so they are separate blocks, and a stays out so
    // that no exact fit is available.
    void *a = heap.allocate(8192);
    void *b = heap.allocate(12288);
    void *c = heap.allocate(16384);
    heap.release(b);
    heap.release(c);
    // 8192 is empty: the 12288 block is the first that holds one.
    EXPECT_EQ(heap.allocate(8192), b);
    // The emptied 12288 list is skipped; 16384 is exactly twice the request.
    EXPECT_EQ(heap.allocate(8192), c);
    heap.release(a);
    heap.release(b);
    heap.release(c);
}

TEST_F(KroHeapmanager, LastReleasedIsFirstReused)
{
    void *a = heap.allocate(4096);
    void *b = heap.allocate(4096);
    heap.release(a);
    heap.release(b);
    EXPECT_EQ(heap.allocate(4096), b);
    EXPECT_EQ(heap.allocate(4096), a);
    heap.release(a);
    heap.release(b);
}

TEST_F(KroHeapmanager, ReleaseOfNullChangesNothing)
{
    heap.release(nullptr);
    EXPECT_EQ(heap.block_count(), 0u);
    // Null does not even enter the list for size 0, where a pointer unknown to the pool ends up.
    EXPECT_EQ(heap.free_block_count(0), 0u);
}

TEST_F(KroHeapmanager, PurgeFreesBlocksOlderThanAge)
{
    // At clock 10000 this block is 3001 ms old and the next one exactly 3000. The limit must be
    // exceeded, so purge(3000) frees the first and keeps the second.
    show_clock_ms = 6999;
    void *old_block = heap.allocate(4096);
    show_clock_ms = 7000;
    void *young_block = heap.allocate(4096);
    void *held = heap.allocate(4096);
    heap.release(old_block);
    heap.release(young_block);
    ASSERT_EQ(heap.block_count(), 3u);

    show_clock_ms = 10000;
    heap.purge(3000);
    EXPECT_EQ(heap.block_count(), 2u);
    EXPECT_EQ(heap.free_block_count(4096), 1u);
    EXPECT_EQ(heap.allocate(4096), young_block);

    // Handed-out blocks are never purged, whatever their age.
    show_clock_ms = 100000;
    heap.purge(0);
    EXPECT_EQ(heap.block_count(), 2u);
    heap.release(held);
    heap.release(young_block);
    heap.purge(0);
    EXPECT_EQ(heap.block_count(), 0u);
    EXPECT_EQ(heap.free_block_count(4096), 0u);  // the emptied list stays, empty
}

TEST_F(KroHeapmanager, StampIsNotRenewedByReuse)
{
    void *block = heap.allocate(65536);
    // The stamp stays at 0 from the first allocation. Frame 75 gives an age of 3000, which is
    // kept, and frame 76 gives 3040, which is freed and ends the loop. If reuse renewed the stamp,
    // the age would stay at 40 and the clock would run to 10000.
    for (int frame = 1; frame <= 250; ++frame) {  // ten seconds at 25 frames per second
        show_clock_ms = frame * 40;
        heap.release(block);
        heap.purge(3000);
        if (heap.free_block_count(65536) == 0)
            break;
        ASSERT_EQ(heap.allocate(65536), block);
    }
    EXPECT_EQ(show_clock_ms.load(), 3040);
    EXPECT_EQ(heap.block_count(), 0u);
}

TEST_F(KroHeapmanager, ForeignBlockIsDroppedNotFreed)
{
    std::vector<char> mine(100);
    heap.release(mine.data());
    // The pool has no size for this pointer, so it is listed under 0 and is not part of the block
    // count. The vector still owns the memory.
    EXPECT_EQ(heap.free_block_count(0), 1u);
    void *fresh = heap.allocate(4096);
    EXPECT_NE(fresh, static_cast<void *>(mine.data()));
    // Purging needs an age above the limit, so with a limit of 0 the clock has to move on by at
    // least 1 ms.
    show_clock_ms = 1;
    heap.purge(0);  // frees nothing it did not allocate (the sanitizers would see it)
    EXPECT_EQ(heap.free_block_count(0), 0u);
    EXPECT_EQ(heap.block_count(), 1u);  // the block just allocated, handed out
    heap.release(fresh);
}

TEST_F(KroHeapmanager, DestructionFreesEveryFreeBlock)
{
    // The allocator's own count of what is in use; under the sanitizers its
    // leak checking sees blocks the pool forgets (and this count is empty).
    const auto in_use = [] {
        const struct mallinfo2 m = mallinfo2();
        // Large requests may be mapped separately by the C library and are counted in hblkhd, so
        // both fields are added.
        return m.uordblks + m.hblkhd;
    };
    auto *pool = new kro_heapmanager;
    void *a = pool->allocate(64 * 4096);
    void *b = pool->allocate(96 * 4096);
    pool->release(a);
    pool->release(b);
    const size_t held = in_use();
    delete pool;  // at the same show-clock millisecond as the allocation
#if !defined(__SANITIZE_ADDRESS__)
    // The two blocks are 64 and 96 pages, 655360 bytes together. Adding that to the new count
    // avoids an unsigned subtraction that could wrap.
    EXPECT_LE(in_use() + 160 * 4096, held) << "the free blocks are still allocated";
#endif
}

TEST_F(KroHeapmanager, SingletonPoolFromManyThreads)
{
    singleton_ref<kro_heapmanager> pool;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            singleton_ref<kro_heapmanager> pool;
            for (int i = 0; i < 500; ++i) {
                // Lengths run through one to four pages, and the thread number shifts the starting
                // point: thread 0 begins with 4096, thread 1 with 8192.
                int length = 4096 * (1 + (i + t) % 4);
                auto *block = static_cast<unsigned char *>(pool->allocate(length));
                ASSERT_NE(block, nullptr);
                block[0] = static_cast<unsigned char>(t);
                block[length - 1] = static_cast<unsigned char>(i);
                // If another thread had been given the same block, its number could show up here
                // instead.
                EXPECT_EQ(block[0], t);
                pool->release(block);
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_LE(pool->block_count(), 16u);  // at most one block per size per thread
}

}  // namespace
