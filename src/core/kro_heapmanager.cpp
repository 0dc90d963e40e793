#include "core/kro_heapmanager.h"

#include <cstdint>
#include <cstdlib>

#include "core/kro_framestate.h"

namespace {
constexpr int64_t page = 4096;
}

kro_heapmanager::kro_heapmanager() = default;

kro_heapmanager::~kro_heapmanager()
{
    // Every free block goes back to the system, also those allocated in the
    // current show-clock millisecond that an age-based purge would keep.
    kro_criticalregion_guard guard(lock);
    for (auto &list : free_lists) {
        for (void *block : list.second) {
            auto size = block_sizes.find(block);
            if (size == block_sizes.end())
                continue;  // released twice: freed at its first entry
            if (size->second > 0)
                std::free(block);
            block_sizes.erase(size);
        }
    }
    free_lists.clear();
    block_sizes.clear();
    block_stamps.clear();
}

void *kro_heapmanager::allocate(int length)
{
    if (length <= 0)
        return nullptr;
    int64_t rounded = (int64_t(length) + page - 1) / page * page;
    if (rounded > INT32_MAX)
        return nullptr;
    const int size = int(rounded);

    kro_criticalregion_guard guard(lock);
    for (auto list = free_lists.lower_bound(size); list != free_lists.end(); ++list) {
        if (list->second.empty())
            continue;
        // A block of more than twice the request would waste too much.
        if (int64_t(list->first) > 2 * rounded)
            break;
        void *block = list->second.back();
        list->second.pop_back();
        return block;
    }

    void *block = std::malloc(size_t(size));
    if (!block)
        return nullptr;
    block_sizes[block] = size;
    block_stamps[block] = show_clock_ms.load(std::memory_order_relaxed);
    return block;
}

void kro_heapmanager::release(void *block)
{
    if (!block)
        return;
    kro_criticalregion_guard guard(lock);
    // A block the pool never handed out is filed under size 0: it is never
    // handed out and is dropped, not freed, by the next purge.
    free_lists[block_sizes[block]].push_back(block);
}

void kro_heapmanager::purge(int age)
{
    kro_criticalregion_guard guard(lock);
    const int64_t threshold = int64_t(show_clock_ms.load(std::memory_order_relaxed)) - age;
    for (auto &list : free_lists) {
        std::vector<void *> &blocks = list.second;
        size_t kept = 0;
        for (void *block : blocks) {
            auto stamp = block_stamps.find(block);
            if (stamp != block_stamps.end() && stamp->second >= threshold) {
                blocks[kept++] = block;
                continue;
            }
            auto size = block_sizes.find(block);
            if (size != block_sizes.end() && size->second > 0)
                std::free(block);
            block_sizes.erase(block);
            block_stamps.erase(block);
        }
        blocks.resize(kept);
    }
}

size_t kro_heapmanager::free_block_count(int size)
{
    kro_criticalregion_guard guard(lock);
    auto list = free_lists.find(size);
    return list == free_lists.end() ? 0 : list->second.size();
}

size_t kro_heapmanager::block_count()
{
    kro_criticalregion_guard guard(lock);
    return block_sizes.size();
}
