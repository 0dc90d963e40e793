/*
 * Keeps the pixels or packed bytes of single frames and accounts for their memory. Raw pixels live
 * in blocks borrowed from the heap manager through a counted lease; packed data is only pointed
 * at. A slot that takes raw pixels adds their length to the shared byte counter and enters the
 * raw-frame set, and clearing undoes both. trim_raw_frames walks that set to bring the counter
 * down.
 */
#include "media/kro_cachedmediaframe.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "core/kro_error.h"
#include "core/kro_heapmanager.h"
#include "media/kro_cached_media.h"
#include "media/kro_cachechunk.h"

namespace {

kro_criticalregion &raw_set_lock()
{
    static kro_criticalregion *region = new kro_criticalregion();  // lives until exit
    return *region;
}

// Never deleted, so a slot destroyed late during exit can still take itself out.
std::set<kro_cachedmediaframe *> &raw_set()
{
    static std::set<kro_cachedmediaframe *> *set = new std::set<kro_cachedmediaframe *>();
    return *set;
}

// The pool forgets the blocks it handed out when it goes, so the media hold
// one reference on it while any of their blocks is out, and give it back
// with the last one.
struct block_lease {
    // Between calls, heap is set exactly while out is above 0; both change only under lock.
    kro_criticalregion lock;
    kro_heapmanager *heap = nullptr;
    size_t out = 0;
};

block_lease &lease()
{
    static block_lease *held = new block_lease();  // lives until exit
    return *held;
}

}  // namespace

void *media_block_allocate(int length)
{
    block_lease &l = lease();
    kro_criticalregion_guard guard(l.lock);
    if (!l.heap)
        l.heap = Singleton<kro_heapmanager>::acquire();
    void *block = l.heap->allocate(length);
    if (block)
        ++l.out;
    // Reached with 0 when the very first block could not be had: the reference just taken goes
    // back at once, or nothing would ever release it.
    if (l.out == 0) {
        Singleton<kro_heapmanager>::release();
        l.heap = nullptr;
    }
    return block;
}

void media_block_release(void *block)
{
    if (!block)
        return;
    block_lease &l = lease();
    kro_criticalregion_guard guard(l.lock);
    if (!l.heap || l.out == 0)
        return;  // not one of ours
    l.heap->release(block);
    if (--l.out == 0) {
        Singleton<kro_heapmanager>::release();
        l.heap = nullptr;
    }
}

void media_blocks_purge(int age_ms)
{
    // Only a pool someone keeps has blocks to purge.
    if (!Singleton<kro_heapmanager>::peek())
        return;
    // Holds the pool through the purge, even if the last block is given back on another thread
    // meanwhile.
    singleton_ref<kro_heapmanager> heap;
    heap->purge(age_ms);
}

size_t media_blocks_out()
{
    block_lease &l = lease();
    kro_criticalregion_guard guard(l.lock);
    return l.out;
}

std::atomic<long long> &frame_memory_counter()
{
    static std::atomic<long long> counter{0};
    return counter;
}

long long frame_memory_bytes() { return frame_memory_counter().load(); }

size_t raw_frame_count()
{
    kro_criticalregion_guard guard(raw_set_lock());
    return raw_set().size();
}

kro_cachedmediaframe::kro_cachedmediaframe(kro_cached_media *medium, int frame_number)
    : medium(medium), frame_number(frame_number)
{
}

// A slot must leave the raw-frame set before it dies, since the trimmer follows the pointers it
// finds there.
kro_cachedmediaframe::~kro_cachedmediaframe() { clear(); }

// Needs the slot's lock held by the caller. Only raw data is released and uncounted; a packed
// pointer is simply dropped, as its bytes belong to the chunk.
void kro_cachedmediaframe::clear_locked()
{
    if (kro_frame_format_is_raw(format) && data) {
        media_block_release(data);
        frame_memory_counter() -= length;
        kro_criticalregion_guard guard(raw_set_lock());
        raw_set().erase(this);
    }
    format = kro_frame_empty;
    data = nullptr;
    length = 0;
    in_compression = false;
}

void kro_cachedmediaframe::clear()
{
    kro_criticalregion_guard guard(lock);
    clear_locked();
}

void kro_cachedmediaframe::set_data(const void *bytes, int new_length, int new_format)
{
    if (new_length <= 0 || !bytes) {
        clear();
        return;
    }
    fill(new_length, new_format, [&](uint8_t *block) {
        std::memcpy(block, bytes, size_t(new_length));
        return true;
    });
}

// A raw block of the same length is reused, so refilling a 1920 x 1080 BGRA slot (8294400 bytes)
// touches neither pool nor counter. Any other length swaps the block first. A format that is not
// raw clears the slot and returns false.
bool kro_cachedmediaframe::fill(int new_length, int new_format, const std::function<bool(uint8_t *)> &write)
{
    kro_criticalregion_guard guard(lock);
    if (new_length <= 0 || !kro_frame_format_is_raw(new_format)) {
        clear_locked();
        return false;
    }
    const bool had_raw = kro_frame_format_is_raw(format) && data;
    if (!had_raw || new_length != length) {
        if (had_raw) {
            media_block_release(data);
            frame_memory_counter() -= length;
        }
        // The slot is made consistently empty before allocating, so a failure below leaves no
        // pointer to the released block.
        data = nullptr;
        length = 0;
        format = kro_frame_empty;
        uint8_t *block = static_cast<uint8_t *>(media_block_allocate(new_length));
        if (!block) {
            log_message("no memory for frame %i of %s", frame_number,
                        medium ? medium->display_name().c_str() : "?");
            kro_criticalregion_guard set_guard(raw_set_lock());
            raw_set().erase(this);
            in_compression = false;
            return false;
        }
        data = block;
        length = new_length;
        frame_memory_counter() += new_length;
    }
    format = new_format;  // so that a failed write gives the block back
    if (!write(data)) {
        clear_locked();
        return false;
    }
    // Inserting again is harmless for a reused block, as the set holds a slot once.
    kro_criticalregion_guard set_guard(raw_set_lock());
    raw_set().insert(this);
    return true;
}

void kro_cachedmediaframe::set_packed(const uint8_t *pointer, int new_length, int new_format)
{
    kro_criticalregion_guard guard(lock);
    if (kro_frame_format_is_raw(format))
        clear_locked();
    // The cast only serves the field shared with raw data; packed bytes are neither written nor
    // freed through the slot.
    data = const_cast<uint8_t *>(pointer);
    length = new_length;
    format = new_format;
}

int kro_cachedmediaframe::copy_out(void *destination, int capacity)
{
    kro_criticalregion_guard guard(lock);
    if (!destination || !data || capacity <= 0 || format == kro_frame_empty)
        return 0;
    if (kro_frame_format_is_packed(format))
        return int(unpack_frame(data, unsigned(length), destination, unsigned(capacity)));
    const int n = std::min(capacity, length);
    std::memcpy(destination, data, size_t(n));
    return n;
}

int kro_cachedmediaframe::get_format()
{
    kro_criticalregion_guard guard(lock);
    return format;
}

int kro_cachedmediaframe::get_length()
{
    kro_criticalregion_guard guard(lock);
    return length;
}

// Stops once the count is below target, or at the end of the set when the remaining slots are
// skipped or busy.
void trim_raw_frames(long long target)
{
    kro_criticalregion_guard guard(raw_set_lock());
    auto &set = raw_set();
    auto it = set.begin();
    while (it != set.end() && frame_memory_bytes() >= target) {
        kro_cachedmediaframe *slot = *it;
        const bool skip = slot->in_compression ||
                          (slot->get_medium() && slot->get_medium()->kind_number == kro_kind_livecapture);
        // The set's lock is held here, so a slot busy on another thread is
        // only try-locked (the slot lock comes first everywhere else).
        if (skip || !slot->get_lock().try_enter()) {
            ++it;
            continue;
        }
        // Clearing enters the slot's lock and the set's lock again on this thread, so
        // kro_criticalregion has to be re-enterable by its holder.
        slot->set_data(nullptr, 0, 0);
        slot->get_lock().leave();
        it = set.begin();  // the cleared slot has left the set
    }
}
