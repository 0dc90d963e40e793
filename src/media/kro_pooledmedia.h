#pragma once
// Base of the media kinds whose frames sit in frame slots (filled by the kind
// itself or from the cache chunks) and become textures on demand: movies,
// picture folders, live capture. It adds one pool texture per using widget,
// re-chosen on every upload, one process-wide scratch buffer frames are
// unpacked into before upload, and the reaction to a completed cache.
//
// Uploads, detaches and the scratch buffer belong to the GUI thread.
#include <cstddef>
#include <cstdint>
#include <map>

#include "media/kro_cached_media.h"

class kro_pooledmedia : public kro_cached_media {
public:
    struct w_accesspattern {
        unsigned texture = 0;  // the kept texture that marks the user's format
        int frame_counter = 0;  // frame of the user's last access
    };

    kro_pooledmedia();
    ~kro_pooledmedia() override;

    // In: frame index in texture; out: the texture holding that frame.
    unsigned upload_frame(unsigned &texture, kro_media_user *user, int span) override;
    void attach_clip(bool add, const kro_wptr<kro_media_user> &clip) override;
    kro_cachedmediaframe *frame(long index) override;
    int pool_state() override { return never_uploaded ? 1 : 0; }
    void set_cache_complete(bool value) override;
    bool set_format(int width, int height, unsigned frames, float period_ms, bool alpha,
                    bool lossless) override;

    // The texture one upload of the slot's frame goes into, for this user.
    unsigned texture_for_user(kro_cachedmediaframe *slot, kro_media_user *user);

    const std::map<const kro_media_user *, w_accesspattern> &access_patterns() const { return access_map; }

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
