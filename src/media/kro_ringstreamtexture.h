#pragma once
// A stream texture that gives every frame a texture of its own, keyed by the
// frame's time, so that the GL thread can ask for the texture of a frame:
// it gets the newest frame at or before the time asked, so that a player
// moving several frames per draw still sees every picture that arrived.
// Until texture_at is asked with a span other than 0 it is a plain stream
// texture; the frame written last while it was plain becomes the ring's
// first. The producer hands over one frame at a time: a frame
// written waits (pending) until texture_at has uploaded it.
#include <deque>
#include <map>
#include <mutex>

#include "media/kro_streamtexture.h"

class kro_ringstreamtexture : public kro_streamtexture {
public:
    struct tex_object {
        unsigned texture = 0;  // packed, or the Y plane with u and v
        unsigned u = 0, v = 0;
        long time = 0;
        int stamp = 0;  // show clock when the texture was made
    };

    kro_ringstreamtexture();
    ~kro_ringstreamtexture() override;

    // Gives up after about 2 s while the GL thread takes no frame; at once
    // when the producer does not wait (set_producer_waits).
    bool write(const void *data, unsigned length, long time) override;
    unsigned upload() override;
    unsigned texture() override;
    // |span| + 1 is the least number of textures kept. The texture of the
    // newest frame at or before time; without one, the texture returned
    // last; before any, the earliest frame kept (the placeholder without).
    unsigned texture_at(long time, int span);
    // Whether the last texture_at gave a frame rather than the placeholder.
    bool gave_frame();

    size_t entry_count();
    // Whether the frame of that time has been uploaded and is kept.
    bool has_frame(long time);
    long pending();
    bool planes_of(unsigned texture, t_planes &planes) override;

protected:
    t_planes plane_targets() override;
    static void release_entry(tex_object &entry);
    void release() override;
    void trim(int n);
    unsigned ring_texture_at(long time, int span);
    void clear();

    static constexpr long none = -33;
    long pending_time = none;
    long current_texture = none;
    kro_criticalregion ring_lock;
    // Held by a plain write (which may wait for a buffer) and by the turn
    // into a ring, so that no plain frame is written across the turn.
    std::mutex plain_write_lock;
    bool last_gave_frame = false;
    long plain_time = 0;  // of the frame written last while plain
    std::map<long, tex_object> entries;
    int size_limit = 1;
    std::deque<tex_object> free_list;
};
