/*
 * Keeps loaded chunks in a process-wide map from medium to first frame and lends their bytes to
 * the medium's frame slots. A chunk is filled by its maker, then publish points the slots into its
 * buffer and hands it to the map; deleting it undoes both. The functions below delete chunks while
 * holding the registry lock and the destructor takes that lock again, so the region has to let its
 * own thread re-enter.
 */
#include "media/kro_memcachefile.h"

#include <map>

#include "media/kro_cached_media.h"
#include "media/kro_cachedmediaframe.h"
#include "platform/kro_criticalregion.h"

namespace {

using chunk_map = std::map<kro_cached_media *, std::map<long, kro_memcachefile *>>;

kro_criticalregion &registry_lock()
{
    static kro_criticalregion *region = new kro_criticalregion();  // lives until exit
    return *region;
}

chunk_map &registry()
{
    // Never deleted, like the lock, so a chunk destroyed during exit still finds the map.
    static chunk_map *map = new chunk_map();
    return *map;
}

}  // namespace

kro_memcachefile::kro_memcachefile(int length, kro_cached_media *medium)
    : medium(medium), buffer(nullptr), length(length)
{
    if (length > 0)
        buffer = static_cast<uint8_t *>(media_block_allocate(length));
}

kro_memcachefile::~kro_memcachefile()
{
    // A chunk that was never published owns no slots, no entry and no share of the memory counter,
    // so only its buffer is released. For a published one the medium must still exist, as its
    // slots are cleared here.
    if (published) {
        kro_criticalregion_guard guard(registry_lock());
        for (long f : frame_numbers)
            medium->frame(f)->set_data(nullptr, 0, 0);
        auto m = registry().find(medium);
        if (m != registry().end() && !frame_numbers.empty()) {
            auto c = m->second.find(frame_numbers.front());
            // Erases the entry only if it is this chunk's own; publish may already have removed
            // it.
            if (c != m->second.end() && c->second == this)
                m->second.erase(c);
            if (m->second.empty())
                registry().erase(m);
        }
        frame_memory_counter() -= length;
    }
    media_block_release(buffer);
}

void kro_memcachefile::publish()
{
    // On this early return the caller still owns the chunk.
    if (frame_numbers.empty() || !buffer || published)
        return;
    const int format = medium->is_lossless() ? kro_frame_lossless
                       : medium->has_alpha() ? kro_frame_dxt5
                                             : kro_frame_dxt1;
    const long first = frame_numbers.front();
    kro_criticalregion_guard guard(registry_lock());
    auto &chunks = registry()[medium];
    auto old = chunks.find(first);
    if (old != chunks.end()) {
        kro_memcachefile *previous = old->second;
        // The entry goes first, so the destructor does not find it. The old chunk is deleted
        // before the slots are filled, because its destructor clears the slots of its frames and
        // would wipe the new data.
        chunks.erase(old);
        delete previous;
    }
    for (size_t k = 0; k < frame_numbers.size(); ++k)
        medium->frame(frame_numbers[k])
            ->set_packed(buffer + payload_offsets[k], int(payload_lengths[k]), format);
    // Looked up afresh instead of through chunks: deleting the previous chunk may have emptied the
    // medium's inner map and erased it, leaving that reference dangling.
    registry()[medium][first] = this;
    published = true;
    frame_memory_counter() += length;
}

void unload_chunk(kro_cached_media *medium, long first_frame)
{
    kro_criticalregion_guard guard(registry_lock());
    auto m = registry().find(medium);
    if (m == registry().end())
        return;
    auto c = m->second.find(first_frame);
    if (c == m->second.end())
        return;
    delete c->second;  // removes its own entry
}

void delete_chunks_of(kro_cached_media *medium)
{
    kro_criticalregion_guard guard(registry_lock());
    auto m = registry().find(medium);
    if (m == registry().end())
        return;
    // Each destructor erases its entry, and the last one erases the inner map too, so the loop
    // runs over a copy.
    const auto copy = m->second;
    for (auto &entry : copy)
        delete entry.second;
}

void delete_all_chunks()
{
    kro_criticalregion_guard guard(registry_lock());
    const chunk_map copy = registry();
    for (auto &medium : copy)
        for (auto &entry : medium.second)
            delete entry.second;
}

bool chunk_loaded(kro_cached_media *medium, long first_frame)
{
    kro_criticalregion_guard guard(registry_lock());
    auto m = registry().find(medium);
    // Uses find, as indexing would add an empty entry for an unknown medium.
    return m != registry().end() && m->second.count(first_frame) > 0;
}

size_t loaded_chunk_count()
{
    kro_criticalregion_guard guard(registry_lock());
    size_t n = 0;
    for (auto &m : registry())
        n += m.second.size();
    return n;
}
