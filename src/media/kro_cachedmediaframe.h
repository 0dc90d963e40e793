#pragma once
// The frame slot of a medium: one per frame, holding either packed data that
// points into a loaded chunk (DXT1 0x83F0, DXT5 0x83F3, lossless 0xFFFF: LZF
// packed, owned by the kro_memcachefile) or raw pixels the slot owns (RGB
// 0x1907, BGRA 0x80E1: a block of the heap manager). Slots holding raw pixels
// are members of the process-wide raw-frame set the memory trimmer walks.
//
// Lock order: a slot's lock before the raw-frame set's lock; the trimmer,
// which walks the set first, only try-locks slots.
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/kro_criticalregion.h"

class kro_cached_media;

enum : int {
    kro_frame_empty = 0,
    kro_frame_dxt1 = 0x83F0,
    kro_frame_dxt5 = 0x83F3,
    kro_frame_lossless = 0xFFFF,
    kro_frame_rgb = 0x1907,
    kro_frame_bgra = 0x80E1,
};

inline bool kro_frame_format_is_packed(int format)
{
    return format == kro_frame_dxt1 || format == kro_frame_dxt5 || format == kro_frame_lossless;
}
inline bool kro_frame_format_is_raw(int format) { return format == kro_frame_rgb || format == kro_frame_bgra; }

class kro_cachedmediaframe {
public:
    kro_cachedmediaframe(kro_cached_media *medium, int frame_number);
    ~kro_cachedmediaframe();
    kro_cachedmediaframe(const kro_cachedmediaframe &) = delete;
    kro_cachedmediaframe &operator=(const kro_cachedmediaframe &) = delete;

    // Forgets the data; raw pixels go back to the heap manager.
    void clear();
    // Copies raw pixels into a block the slot owns; length 0 clears.
    void set_data(const void *bytes, int length, int format);
    void store(const void *bytes, int length, int format) { set_data(bytes, length, format); }
    // Lets write fill a block of length bytes the slot owns, in place, under
    // the slot's lock; a write that returns false leaves the slot empty.
    bool fill(int length, int format, const std::function<bool(uint8_t *)> &write);
    // Points the slot at packed data inside a chunk, without copying.
    void set_packed(const uint8_t *pointer, int length, int format);
    // Packed: LZF-unpacks into destination; raw: copies. Never writes more
    // than capacity bytes. Returns the bytes written (0 for an empty slot,
    // a null destination or damaged packed data).
    int copy_out(void *destination, int capacity);

    int get_format();
    int get_length();
    bool is_empty() { return get_format() == kro_frame_empty; }
    bool is_packed() { return kro_frame_format_is_packed(get_format()); }

    kro_cached_media *get_medium() const { return medium; }
    int get_frame_number() const { return frame_number; }

    // Set by the cache compressor for the slots of the chunk it writes; the
    // trimmer leaves such slots alone.
    std::atomic<bool> in_compression{false};

    kro_criticalregion &get_lock() { return lock; }

private:
    void clear_locked();

    kro_cached_media *medium;
    int frame_number;
    kro_criticalregion lock;
    uint8_t *data = nullptr;
    int length = 0;
    int format = kro_frame_empty;
};

// Bytes of all published chunk buffers plus all raw slots.
long long frame_memory_bytes();
// The counter itself, changed by slots and chunks (media folder only).
std::atomic<long long> &frame_memory_counter();
// Clears raw frames (not those in compression, not those of live capture)
// until the frame-memory byte count is below target or none is left.
void trim_raw_frames(long long target);
// Blocks of the heap manager for frame slots and chunk buffers. The pool is
// held while any of these blocks is out and released with the last one.
void *media_block_allocate(int length);
void media_block_release(void *block);
// Frees the pooled blocks older than age_ms, when there is a pool.
void media_blocks_purge(int age_ms);
size_t media_blocks_out();
// Number of slots that hold raw pixels.
size_t raw_frame_count();
