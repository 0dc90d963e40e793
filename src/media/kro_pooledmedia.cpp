/*
 * Frames become GL textures here: upload_frame looks up the slot, texture_for_user picks a pool
 * texture for the asking user, and the pixels pass through the shared scratch buffer into that
 * texture. set_format grows the scratch buffer beforehand, since upload_frame does not grow it and
 * skips the upload when a frame does not fit. The access_map entries carry a user's textures and
 * upload count from call to call, until a detach or the destructor hands the textures back to the
 * pool.
 */
#include "media/kro_pooledmedia.h"

#include <GL/glew.h>

#include <cstdlib>

#include "core/kro_framestate.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_dxt.h"
#include "media/kro_texturepool.h"

kro_pooledmedia_scratch pooledmedia_scratch;

bool pooledmedia_grow_scratch(size_t bytes)
{
    if (bytes <= pooledmedia_scratch.capacity)
        return true;
    // The old block goes before the new one is requested, so its contents are lost and a pointer
    // taken earlier dangles. When malloc fails, data is null and capacity 0, which makes
    // upload_frame leave the texture untouched.
    std::free(pooledmedia_scratch.data);
    pooledmedia_scratch.data = static_cast<uint8_t *>(std::malloc(bytes));
    pooledmedia_scratch.capacity = pooledmedia_scratch.data ? bytes : 0;
    return pooledmedia_scratch.data != nullptr;
}

void pooledmedia_free_scratch()
{
    std::free(pooledmedia_scratch.data);
    pooledmedia_scratch.data = nullptr;
    pooledmedia_scratch.capacity = 0;
}

namespace {

// The GL format a pool texture for frames of this format is made with; 0 for
// formats without an upload path.
int texture_format_for(int format)
{
    switch (format) {
    case GL_RGB: case GL_BGR: return GL_RGB;
    case GL_RGBA: return GL_RGBA;
    case GL_BGRA: case kro_frame_lossless: return GL_BGRA;
    case kro_frame_dxt1: case kro_frame_dxt5: return format;
    default: return 0;
    }
}

}  // namespace

kro_pooledmedia::kro_pooledmedia() = default;

kro_pooledmedia::~kro_pooledmedia()
{
    // The kept textures would otherwise stay in use until the pool goes.
    for (auto &entry : access_map)
        release_user_textures(entry.second);
    access_map.clear();
}

kro_cachedmediaframe *kro_pooledmedia::frame(long index)
{
    kro_criticalregion_guard guard(format_lock);
    return kro_cached_media::frame(index);
}

bool kro_pooledmedia::set_format(int new_width, int new_height, unsigned frames, float period_ms,
                                 bool new_alpha, bool new_lossless)
{
    if (!kro_cached_media::set_format(new_width, new_height, frames, period_ms, new_alpha, new_lossless))
        return false;
    // Block compression works on 4x4 texels, so the upload covers the size rounded down: 1922x1083
    // gives 1920x1080. GL wants a byte count that matches this region exactly, hence a figure
    // separate from dxt_frame_bytes.
    compressed_upload_size = unsigned(s3tc_compressed_size(new_width / 4 * 4, new_height / 4 * 4,
                                                           new_alpha ? kro_frame_dxt5 : kro_frame_dxt1));
    // Four bytes a pixel hold an unpacked frame with alpha: 1920x1080 asks for 8294400 bytes.
    // Negative sizes count as 0, and widening before the product keeps it from overflowing int.
    pooledmedia_grow_scratch(size_t(new_width > 0 ? new_width : 0) * size_t(new_height > 0 ? new_height : 0) * 4);
    return true;
}

void kro_pooledmedia::release_user_textures(w_accesspattern &entry)
{
    if (entry.texture != texture_pool().placeholder_rgb())
        texture_pool().release_texture(entry.texture);
    entry.texture = 0;
    for (unsigned &texture : entry.more)
        texture_pool().release_texture(texture);
    entry.more.clear();
}

unsigned kro_pooledmedia::texture_for_user(kro_cachedmediaframe *slot, kro_media_user *user)
{
    const int format = slot ? slot->get_format() : kro_frame_empty;
    const kro_texture_kind kind = format == kro_frame_dxt1   ? kro_texture_kind::dxt1
                                  : format == kro_frame_dxt5 ? kro_texture_kind::dxt5
                                                             : kro_texture_kind::uncompressed;
    w_accesspattern &entry = access_map[user];
    const int now = frame_counter.load();
    // The first access in a new frame restarts the count, so last frame's textures are filled
    // again in the same order.
    if (entry.frame_counter != now)
        entry.uploads = 0;
    entry.frame_counter = now;

    const int gl_format = texture_format_for(format);
    if (format == kro_frame_empty || gl_format == 0) {
        // With nothing to upload, a user that has a live texture keeps it and others get the
        // placeholder; the upload count does not move.
        if (entry.texture != 0 && glIsTexture(entry.texture))
            return entry.texture;
        entry.texture = texture_pool().placeholder_rgb();
        return entry.texture;
    }
    // A new format (or size) makes new textures; otherwise the user's own
    // are filled again.
    int width, height;
    get_frame_size(width, height);
    int kept_width = 0, kept_height = 0;
    if (entry.texture != 0)
        texture_pool().texture_size(GL_TEXTURE_2D, entry.texture, kept_width, kept_height);
    if (entry.texture == 0 || !texture_pool().texture_has_format(entry.texture, gl_format) || kept_width != width ||
        kept_height != height) {
        release_user_textures(entry);
        // The numbering restarts with the emptied list, otherwise index could run ahead of the
        // single push_back below.
        entry.uploads = 0;
    }
    auto kept_texture = [&] {
        return texture_pool().acquire_texture(width, height, kro_texture_lifetime::kept, kind, gl_format);
    };
    // The first upload of a frame takes entry.texture, the second more[0], the eighth more[6]. A
    // ninth gives 8 % 8 = 0 and overwrites the first one's picture.
    const size_t index = size_t(entry.uploads++) % max_textures_per_user;
    if (index == 0) {
        if (entry.texture == 0)
            entry.texture = kept_texture();
        return entry.texture;
    }
    if (entry.more.size() < index)
        entry.more.push_back(kept_texture());
    return entry.more[index - 1];
}

unsigned kro_pooledmedia::upload_frame(unsigned &texture, kro_media_user *user, int)
{
    never_uploaded = false;
    kro_cachedmediaframe *slot = frame(long(texture));
    const unsigned target = texture_for_user(slot, user);
    glBindTexture(GL_TEXTURE_2D, target);
    const int format = slot ? slot->get_format() : kro_frame_empty;
    int width, height;
    get_frame_size(width, height);
    uint8_t *scratch = pooledmedia_scratch.data;
    // Frame sizes are compared as int, so a larger capacity is capped here instead of turning
    // negative.
    const int capacity = int(pooledmedia_scratch.capacity > 0x7fffffff ? 0x7fffffff : pooledmedia_scratch.capacity);
    switch (format) {
    case GL_RGB: case GL_BGR:
        // Nothing is uploaded unless copy_out reports bytes, because the shared buffer may still
        // hold another medium's frame.
        if (scratch && rgb_frame_bytes() <= capacity && slot->copy_out(scratch, rgb_frame_bytes()) > 0)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGR, GL_UNSIGNED_BYTE, scratch);
        break;
    case GL_RGBA: case GL_BGRA: case kro_frame_lossless:
        if (scratch && rgba_frame_bytes() <= capacity && slot->copy_out(scratch, rgba_frame_bytes()) > 0)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                            scratch);
        break;
    case kro_frame_dxt1: case kro_frame_dxt5:
        if (scratch && int(dxt_frame_bytes) <= capacity && slot->copy_out(scratch, int(dxt_frame_bytes)) > 0)
            glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width / 4 * 4, height / 4 * 4, GLenum(format),
                                      GLsizei(compressed_upload_size), scratch);
        break;
    default:
        break;
    }
    // An empty slot leaves the user's texture as it was: the placeholder
    // before its first frame, an earlier frame after.
    w_accesspattern &entry = access_map[user];
    if (texture_pool().is_placeholder(target))
        entry.gave_none = true;
    else if (format != kro_frame_empty)
        entry.gave_none = false;
    texture = target;
    return target;
}

bool kro_pooledmedia::frame_shown(kro_media_user *user)
{
    const auto found = access_map.find(user);
    return found == access_map.end() || !found->second.gave_none;
}

void kro_pooledmedia::attach_clip(bool add, const kro_wptr<kro_media_user> &clip)
{
    // The map entry outlives the detach with texture 0, so a later upload by the same user
    // acquires afresh.
    if (!add)
        release_user_textures(access_map[clip.get_or_null()]);
    kro_cached_media::attach_clip(add, clip);
}

void kro_pooledmedia::set_cache_complete(bool value)
{
    // Only the change from incomplete to complete, for kinds below 3, empties the slots; otherwise
    // just the flag is stored.
    if (value && kind() < 3 && !cache_complete) {
        // The chunks now serve every frame: the in-memory copies go.
        for (unsigned i = 0; i < frame_count; ++i)
            if (kro_cachedmediaframe *slot = frame(long(i)))
                slot->set_data(nullptr, 0, kro_frame_empty);
        cache_complete = value;
        reset_user_clips();
        return;
    }
    cache_complete = value;
}
