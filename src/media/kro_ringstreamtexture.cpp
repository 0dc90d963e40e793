/*
 * Keeps a stream's frames in textures of their own, found by frame time. A write fills the
 * stream's buffer and then marks its time as pending; the next ask for a texture trims the map,
 * uploads the pending frame through the base class, which calls back into texture or plane_targets
 * for its target, and looks up the time asked. ring_lock guards the map, the pending time and the
 * size limit, and is entered again by calls made while it is held, so it has to be re-entrant. A
 * size limit of 1 means plain mode.
 */
#include "media/kro_ringstreamtexture.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/kro_framestate.h"
#include "media/kro_globalmediacache.h"

kro_ringstreamtexture::kro_ringstreamtexture() = default;

kro_ringstreamtexture::~kro_ringstreamtexture()
{
    try {
        // The ring's textures have to go here: in the base destructor a virtual call no longer
        // reaches this class. An exception leaving a destructor would end the program.
        release();
    } catch (...) {
    }
}

size_t kro_ringstreamtexture::entry_count()
{
    kro_criticalregion_guard guard(ring_lock);
    return entries.size();
}

bool kro_ringstreamtexture::has_frame(long time)
{
    kro_criticalregion_guard guard(ring_lock);
    auto found = entries.find(time);
    // An entry can stand with texture 0 when its upload gave none, so finding the key is not
    // enough.
    return found != entries.end() && found->second.texture != 0;
}

long kro_ringstreamtexture::pending()
{
    kro_criticalregion_guard guard(ring_lock);
    return pending_time;
}

bool kro_ringstreamtexture::write(const void *data, unsigned length, long time)
{
    {
        std::lock_guard<std::mutex> plain_guard(plain_write_lock);
        bool plain;
        {
            kro_criticalregion_guard guard(ring_lock);
            plain = size_limit == 1;
        }
        // The plain write may wait for a buffer: never with the ring locked.
        if (plain) {
            if (!kro_streamtexture::write(data, length, time))
                return false;
            plain_time = time;
            return true;
        }
    }
    // Polls once a millisecond until the GL thread has taken the frame before; a producer that
    // does not wait leaves at the first poll that finds one pending.
    for (int polls = 0;; ++polls) {
        {
            kro_criticalregion_guard guard(ring_lock);
            if (pending_time == none)
                break;
        }
        if (polls >= 2001 || !producer_waits.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!kro_streamtexture::write(data, length, time))
        return false;
    kro_criticalregion_guard guard(ring_lock);
    // Set only once the frame is complete in the buffer, since the GL thread uploads as soon as it
    // sees a time here.
    pending_time = time;
    return true;
}

unsigned kro_ringstreamtexture::texture()
{
    kro_criticalregion_guard guard(ring_lock);
    if (size_limit == 1)
        return kro_streamtexture::texture();
    if (pending_time == none)
        return 0;
    // A time written again finds its old entry, so the new picture goes into the same texture and
    // the first stamp stays.
    tex_object &entry = entries[pending_time];
    if (entry.u != 0)
        release_entry(entry);  // planes before: packed now
    if (entry.texture == 0) {
        entry.stamp = show_clock_ms.load();
        entry.time = pending_time;
        entry.texture = kro_globalmediacache::acquire_texture(width, int(rows), kro_texture_lifetime::kept,
                                                              kro_texture_kind::uncompressed, int(gl_format()));
    }
    return entry.texture;
}

kro_streamtexture::t_planes kro_ringstreamtexture::plane_targets()
{
    kro_criticalregion_guard guard(ring_lock);
    if (size_limit == 1)
        return kro_streamtexture::plane_targets();
    t_planes planes;
    if (pending_time == none)
        return planes;
    tex_object &entry = entries[pending_time];
    if (entry.texture != 0 && entry.u == 0)
        release_entry(entry);  // packed before: planes now
    if (entry.texture == 0) {
        entry.stamp = show_clock_ms.load();
        entry.time = pending_time;
        planes = acquire_planes();
        entry.texture = planes.y;
        entry.u = planes.u;
        entry.v = planes.v;
    }
    planes.y = entry.texture;
    planes.u = entry.u;
    planes.v = entry.v;
    return planes;
}

bool kro_ringstreamtexture::planes_of(unsigned texture, t_planes &planes)
{
    kro_criticalregion_guard guard(ring_lock);
    if (size_limit == 1)
        return kro_streamtexture::planes_of(texture, planes);
    // The map is keyed by time, so the Y texture has to be searched for. An entry whose u is 0
    // holds a packed picture and has no planes to give.
    for (const auto &entry : entries)
        if (texture != 0 && entry.second.texture == texture && entry.second.u != 0) {
            planes = t_planes{entry.second.texture, entry.second.u, entry.second.v};
            return true;
        }
    return false;
}

// Callers that keep the entry test texture against 0 afterwards, so they count on the release
// clearing each name.
void kro_ringstreamtexture::release_entry(tex_object &entry)
{
    for (unsigned *texture : {&entry.texture, &entry.u, &entry.v})
        if (*texture)
            kro_globalmediacache::release_texture(*texture);
}

unsigned kro_ringstreamtexture::upload()
{
    {
        kro_criticalregion_guard guard(ring_lock);
        // Textures dropped by trim go back only now, so they can serve the frame about to be
        // uploaded.
        for (tex_object &old : free_list)
            release_entry(old);
        free_list.clear();
    }
    return kro_streamtexture::upload();
}

bool kro_ringstreamtexture::gave_frame()
{
    kro_criticalregion_guard guard(ring_lock);
    return last_gave_frame;
}

unsigned kro_ringstreamtexture::texture_at(long time, int span)
{
    const unsigned given = ring_texture_at(time, span);
    kro_criticalregion_guard guard(ring_lock);
    last_gave_frame = given != 0 && given != placeholder();
    return given;
}

unsigned kro_ringstreamtexture::ring_texture_at(long time, int span)
{
    bool turning;
    {
        kro_criticalregion_guard guard(ring_lock);
        turning = size_limit == 1 && span != 0;
    }
    if (turning) {
        // A plain frame being written now is uploaded at the next ask, which
        // turns the stream into a ring then.
        std::unique_lock<std::mutex> plain_guard(plain_write_lock, std::try_to_lock);
        if (!plain_guard.owns_lock())
            return upload();
        // The frame written last (a decoder's first frame may come before
        // the first ask with a span, and a stopped one writes no other) is
        // the ring's first: the stream's own texture or planes go over to it.
        if (frames_written() > 0) {
            // Still the plain path, as size_limit is raised only by trim below: a frame not yet
            // uploaded lands in the stream's own texture or planes.
            const unsigned plain_frame = upload();
            kro_criticalregion_guard guard(ring_lock);
            tex_object first;
            if (plain_frame != 0 && plain_frame == own_planes.y) {
                first.texture = own_planes.y;
                first.u = own_planes.u;
                first.v = own_planes.v;
                // The names change owner. Left here as well, they would be released twice, once by
                // the ring and once by the stream.
                own_planes = t_planes{};
                last_planes_y = 0;
            } else if (plain_frame != 0 && plain_frame == own_texture) {
                first.texture = own_texture;
                own_texture = 0;
            }
            if (first.texture != 0) {
                first.time = plain_time;
                first.stamp = show_clock_ms.load();
                entries[plain_time] = first;
            }
        }
    }
    // A span of 3 or -3 asks for 4 textures. Trimming comes before the upload, so the map can hold
    // one more than the limit until the next ask.
    trim(std::abs(span) + 1);
    {
        kro_criticalregion_guard guard(ring_lock);
        if (size_limit == 1)
            return upload();
        if (pending_time != none) {
            // pending_time has to stay set during the upload, because texture and plane_targets
            // take the entry's key from it. Clearing it afterwards lets the producer write its
            // next frame.
            const long key = pending_time;
            const unsigned uploaded = upload();
            entries[key].texture = uploaded;
            entries[key].time = key;
            pending_time = none;
        }
        // The newest frame at or before the time asked. Keys are frame
        // times, so an entry left from an earlier pass over the same frames
        // holds the same picture.
        for (auto found = entries.upper_bound(time); found != entries.begin();) {
            // The search starts at the first later frame, so one step back gives the first
            // candidate: with frames at 0, 40 and 80, a time of 60 starts at 80 and steps to 40.
            --found;
            if (found->second.texture != 0) {
                current_texture = long(found->second.texture);
                return found->second.texture;
            }
        }
        if (current_texture != none)
            return unsigned(current_texture);
        // Nothing shown yet: the earliest frame kept rather than black (a
        // decoder's first frame may carry a later time than the one asked,
        // and a preview asks for that one time only).
        for (const auto &entry : entries)
            if (entry.second.texture != 0) {
                current_texture = long(entry.second.texture);
                return entry.second.texture;
            }
        return placeholder();
    }
}

// Drops at most one entry a call, which is enough as an ask uploads at most one frame. The limit
// only grows here, so a smaller span later frees nothing.
void kro_ringstreamtexture::trim(int n)
{
    kro_criticalregion_guard guard(ring_lock);
    size_limit = std::max(size_limit, n);
    if (entries.size() <= 1 || entries.size() <= size_t(size_limit))
        return;
    auto oldest = entries.begin();
    // The smallest stamp leaves, and among equal stamps the largest time: of two entries stamped
    // 100, at times 40 and 80, the one at 80 goes.
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->second.stamp < oldest->second.stamp ||
            (it->second.stamp == oldest->second.stamp && it->first > oldest->first))
            oldest = it;
    const tex_object leaving = oldest->second;
    const int stamp = leaving.stamp;
    entries.erase(oldest);
    free_list.push_back(leaving);
    if (current_texture != none && unsigned(current_texture) == leaving.texture) {
        // The entry with the next larger stamp takes over.
        auto next = entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second.stamp > stamp && (next == entries.end() || it->second.stamp < next->second.stamp))
                next = it;
        // With stamps 10, 20 and 30, losing the current entry of stamp 10 passes its place to that
        // of 20. Entries of an equal stamp do not count, so the result may be none.
        current_texture = next == entries.end() ? none : long(next->second.texture);
    }
}

void kro_ringstreamtexture::clear()
{
    kro_criticalregion_guard guard(ring_lock);
    for (auto &entry : entries)
        release_entry(entry.second);
    entries.clear();
    for (tex_object &old : free_list)
        release_entry(old);
    free_list.clear();
}

void kro_ringstreamtexture::release()
{
    clear();
    {
        kro_criticalregion_guard guard(ring_lock);
        pending_time = none;
        // Kept, this name would still be handed out by the next ask although clear has given the
        // texture back.
        current_texture = none;
    }
    kro_streamtexture::release();
}
