#pragma once
// Base of the media kinds whose frames sit in frame slots (filled by the kind
// itself or from the cache chunks) and become textures on demand: movies,
// picture folders, live capture. It adds the pool textures of each using
// widget, kept across frames while size and format stay (a widget that
// draws several frames in one frame, as effects with several frame
// samplers do, gets one texture for each), one process-wide scratch buffer
// frames are unpacked into before upload, and the reaction to a completed
// cache.
//
// Uploads, detaches and the scratch buffer belong to the GUI thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "media/kro_cached_media.h"

class kro_pooledmedia : public kro_cached_media {
public:
    struct w_accesspattern {
        unsigned texture = 0;  // the kept texture that marks the user's format
        int frame_counter = 0;  // frame of the user's last access
        // Textures for the further uploads of one frame, of the same format;
        // uploads this frame (0 before the first).
        std::vector<unsigned> more;
        int uploads = 0;
        // The last upload found the frame's slot empty and gave no picture
        // of the medium.
        bool gave_none = false;
    };
    // The most textures one user keeps: a frame's samplers at most.
    static constexpr size_t max_textures_per_user = 8;

    kro_pooledmedia();
    ~kro_pooledmedia() override;

    // In: frame index in texture; out: the texture holding that frame.
    unsigned upload_frame(unsigned &texture, kro_media_user *user, int span) override;
    void attach_clip(bool add, const kro_wptr<kro_media_user> &clip) override;
    kro_cachedmediaframe *frame(long index) override;
    int pool_state() override { return never_uploaded ? 1 : 0; }
    bool frame_shown(kro_media_user *user) override;
    void set_cache_complete(bool value) override;
    bool set_format(int width, int height, unsigned frames, float period_ms, bool alpha,
                    bool lossless) override;

    // The texture one upload of the slot's frame goes into, for this user.
    unsigned texture_for_user(kro_cachedmediaframe *slot, kro_media_user *user);

    const std::map<const kro_media_user *, w_accesspattern> &access_patterns() const { return access_map; }

protected:
    // Returns every texture of the entry to the pool.
    void release_user_textures(w_accesspattern &entry);

public:

    unsigned compressed_upload_size = 0;
    bool never_uploaded = true;

protected:
    // Keyed by the user's address: the map never follows the pointer.
    std::map<const kro_media_user *, w_accesspattern> access_map;
};

// The scratch buffer all pooled media unpack frames into; it only grows.
struct kro_pooledmedia_scratch {
    uint8_t *data = nullptr;
    size_t capacity = 0;
};
extern kro_pooledmedia_scratch pooledmedia_scratch;
// Grows the scratch buffer to at least bytes; false when that memory is not
// to be had (the buffer is then empty).
bool pooledmedia_grow_scratch(size_t bytes);
void pooledmedia_free_scratch();
