#pragma once
// One chunk file read into memory. Published, its records become the packed
// data of the medium's frame slots and it joins the process-wide chunk
// registry (medium -> first frame -> chunk), which the memory trimmer and the
// registry's teardown unload from.
//
// Lock order: the chunk registry's lock before slot locks.
#include <cstddef>
#include <cstdint>
#include <vector>

class kro_cached_media;

class kro_memcachefile {
public:
    // Takes a buffer of length bytes from the heap manager (null when none).
    kro_memcachefile(int length, kro_cached_media *medium);
    // A published chunk clears its slots and leaves the registry first; then
    // the buffer goes back (so no slot reader is still inside it).
    ~kro_memcachefile();
    kro_memcachefile(const kro_memcachefile &) = delete;
    kro_memcachefile &operator=(const kro_memcachefile &) = delete;

    // Points the slots of all records into the buffer (format by the medium:
    // lossless 0xFFFF, alpha 0x83F3, else 0x83F0) and registers the chunk; a
    // chunk registered before under the same medium and first frame is
    // deleted first. The registry owns the chunk afterwards.
    void publish();

    std::vector<long> payload_offsets;
    std::vector<long> payload_lengths;
    std::vector<long> frame_numbers;
    kro_cached_media *medium;
    uint8_t *buffer;
    int length;

private:
    bool published = false;
};

// Deletes the chunk registered for the medium and first frame, if any.
void unload_chunk(kro_cached_media *medium, long first_frame);
// Deletes every registered chunk (registry teardown).
void delete_all_chunks();
// Deletes the chunks of one medium (before the medium goes).
void delete_chunks_of(kro_cached_media *medium);
// Whether a chunk is registered for the medium and first frame.
bool chunk_loaded(kro_cached_media *medium, long first_frame);
size_t loaded_chunk_count();
