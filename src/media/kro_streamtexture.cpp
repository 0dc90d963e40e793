/*
 * Hands frames over through one pointer, mapped: swap_buffers sets it to the buffer to fill, write
 * copies into it and sets it to null, and upload takes null as a filled buffer, swaps and copies
 * from it. map_lock covers only the pointer and not the copy, while staging_lock is held through a
 * whole staging copy or upload. setup has to come first, as it sets the sizes and makes the
 * buffers, and it begins by releasing those of an earlier setup. texture and plane_targets are
 * virtual, so a subclass chooses where an upload lands.
 */
#include "media/kro_streamtexture.h"

#include <algorithm>
#include <cstring>

#include <GL/glew.h>

#include "core/kro_config.h"
#include "core/kro_heapmanager.h"
#include "core/kro_singleton.h"
#include "media/kro_globalmediacache.h"

// Six rows of 4 bytes hold 16 lines of luma and 8 of chroma bytes. Height 1080 gives (67 + 1) * 6
// = 408 rows; an exact multiple of 16 gets a block more, so 16 gives 12.
unsigned blocks16_times6(unsigned n) { return (n / 16 + 1) * 6; }

kro_streamtexture::kro_streamtexture() = default;

kro_streamtexture::~kro_streamtexture()
{
    try {
        // After a subclass has released already, this finds the names at 0 and deletes nothing
        // twice.
        release();
    } catch (...) {
    }
}

unsigned kro_streamtexture::gl_format() const { return channel_count == 4 ? GL_BGRA : GL_BGR; }

bool kro_streamtexture::in_staging_mode()
{
    kro_criticalregion_guard guard(staging_lock);
    return staging != nullptr;
}

void kro_streamtexture::setup(int new_width, unsigned height, bool alpha, bool packed)
{
    release();
    // Looked up once for each object: release does not reset the flag, so a later change of the
    // setting has no effect on it.
    if (!extensions_known) {
        singleton_ref<kro_config> cfg;
        use_sync = GLEW_ARB_sync && cfg->get_bool("/media/streamtexture/", "use_sync_objects", true);
        extensions_known = true;
    }
    {
        singleton_ref<kro_config> cfg;
        int rate = cfg->get_int("/performance/", "framerate", 25);
        if (rate < 1 || rate > 1000) {
            rate = std::clamp(rate, 1, 1000);
            cfg->set_int("/performance/", "framerate", rate);
        }
        // 25 frames a second give 80 ms. The clamp above rules out a division by 0 and keeps the
        // result between 2 and 2000 ms.
        wait_ms = 2 * 1000 / rate;
    }
    width = std::max(new_width, 0);
    packed_yuv = packed;
    channel_count = alpha ? 4 : 3;
    rows = packed ? blocks16_times6(height) : height;
    picture_height = int(std::min(height, 0x7fffffffu));
    // 64 bits, because 30000 by 30000 pixels of 4 bytes are 3,600,000,000 bytes, too many for an
    // int.
    const uint64_t size = uint64_t(rows) * uint64_t(width) * uint64_t(channel_count);
    // The pool hands out blocks of an int's size; larger frames get no
    // buffers and show nothing.
    if (width == 0 || rows == 0 || size > 0x7fffffffu) {
        // With these at 0, upload returns 0 and write refuses every frame, even one of length 0.
        width = 0;
        rows = 0;
        frame_bytes = 0;
        return;
    }
    frame_bytes = unsigned(size);
    {
        singleton_ref<kro_heapmanager> heap;
        kro_criticalregion_guard guard(staging_lock);
        staging = heap->allocate(int(frame_bytes));
    }
    init_buffers();
}

void kro_streamtexture::init_buffers()
{
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glGenBuffers(2, buffers);
    buffer_toggle = true;
    for (unsigned buffer : buffers) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(frame_bytes), nullptr, GL_STREAM_DRAW);
    }
    {
        kro_criticalregion_guard guard(map_lock);
        // The loop leaves buffers[1] bound, so that one is mapped. swap_buffers then unmaps it and
        // maps buffers[0], the first the producer gets to fill.
        mapped = glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    swap_buffers();
}

void kro_streamtexture::swap_buffers()
{
    // The buffer just filled becomes the one to upload from, and the other goes to the producer.
    buffer_toggle = !buffer_toggle;
    upload_buffer = buffer_toggle ? buffers[0] : buffers[1];
    write_buffer = buffer_toggle ? buffers[1] : buffers[0];
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, upload_buffer);
    GLint is_mapped = GL_FALSE;
    glGetBufferParameteriv(GL_PIXEL_UNPACK_BUFFER, GL_BUFFER_MAPPED, &is_mapped);
    // GL refuses to upload from a mapped buffer, and unmapping one that is not mapped is an error,
    // hence the query.
    if (is_mapped)
        glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, write_buffer);
    glGetBufferParameteriv(GL_PIXEL_UNPACK_BUFFER, GL_BUFFER_MAPPED, &is_mapped);
    if (is_mapped)
        glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    void *pointer;
    if (use_sync && fence_passed && GLEW_ARB_map_buffer_range) {
        // The last upload from this buffer has passed its fence (waited for
        // at the start of this upload): it is mapped again as it is, without
        // the fresh storage an orphaning costs on every frame.
        kro_criticalregion_guard guard(map_lock);
        mapped = glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, GLsizeiptr(frame_bytes),
                                  GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
        pointer = mapped;
    } else {
        // Fresh storage lets the driver leave the old block to an upload still running, so the
        // mapping need not wait for it.
        glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(frame_bytes), nullptr, GL_STREAM_DRAW);
        kro_criticalregion_guard guard(map_lock);
        mapped = glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
        pointer = mapped;
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // After a failed mapping nobody is woken; mapped stays null, so the next upload swaps and
    // tries again.
    if (pointer)
        producer.post();
}

bool kro_streamtexture::write(const void *data, unsigned length, long)
{
    if (!data)
        return false;
    if (length == 0)
        length = frame_bytes;
    if (length > frame_bytes || frame_bytes == 0)
        return false;
    bool none_mapped;
    {
        kro_criticalregion_guard guard(map_lock);
        none_mapped = mapped == nullptr;
    }
    // Whether the wait timed out is not looked at here: the pointer read again below decides.
    if (none_mapped && producer_waits.load())
        producer.wait_ms(wait_ms);
    {
        kro_criticalregion_guard guard(staging_lock);
        if (staging) {
            // A second frame before the next upload overwrites the first, so only the newest is
            // shown.
            std::memcpy(staging, data, length);
            ++written;
            return true;
        }
    }
    void *target;
    {
        kro_criticalregion_guard guard(map_lock);
        target = mapped;
    }
    if (!target)
        return false;
    // The GL thread leaves a buffer alone while it is mapped for us.
    std::memcpy(target, data, length);
    // Counted before mapped becomes null: an upload that saw the filled buffer with a count of 0
    // would return the placeholder.
    ++written;
    {
        kro_criticalregion_guard guard(map_lock);
        mapped = nullptr;
    }
    // A write that found its buffer mapped has not used up the post made for it. Left standing,
    // that count would end a later wait at once with no buffer there.
    producer.try_wait();
    return true;
}

namespace {

// Three-byte rows of odd widths are not 4-byte aligned.
class unpack_alignment_guard {
public:
    explicit unpack_alignment_guard(int channels)
    {
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &saved);
        // A row of 5 pixels of 3 bytes is 15 bytes; at an alignment of 4 GL would step 16 and
        // shear the picture.
        glPixelStorei(GL_UNPACK_ALIGNMENT, channels == 4 ? 4 : 1);
    }
    ~unpack_alignment_guard() { glPixelStorei(GL_UNPACK_ALIGNMENT, saved); }

private:
    GLint saved = 4;
};

}  // namespace

unsigned kro_streamtexture::upload()
{
    if (width == 0 || rows == 0)
        return 0;
    // Has to come before the swap, which reads fence_passed to choose how to map the buffer of the
    // previous upload.
    wait_upload_fence();
    const unsigned format = gl_format();
    // On a little-endian machine this packed type with GL_BGRA names the same byte order as plain
    // unsigned bytes.
    const GLenum type = channel_count == 4 ? GL_UNSIGNED_INT_8_8_8_8_REV : GL_UNSIGNED_BYTE;
    bool filled;
    {
        kro_criticalregion_guard guard(map_lock);
        filled = mapped == nullptr;
    }
    if (filled) {
        swap_buffers();
        const bool as_planes = uploads_planes();
        // The targets are fetched while no unpack buffer is bound: a texture created with a null
        // pointer under a bound one would take its contents from that buffer. Creating one may
        // also change the texture binding, so that is set afterwards.
        const t_planes planes = as_planes ? plane_targets() : t_planes{};
        const unsigned target = as_planes ? planes.y : texture();
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, upload_buffer);
        if (as_planes) {
            upload_planes(planes, nullptr);
        } else {
            glBindTexture(GL_TEXTURE_2D, target);
            unpack_alignment_guard alignment(channel_count);
            // With an unpack buffer bound, the null pointer is offset 0 in that buffer.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, GLsizei(rows), format, type, nullptr);
        }
        last_planes_y = as_planes ? planes.y : 0;
        if (use_sync)
            sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        // The staging upload below passes a real address, which GL would read as an offset if the
        // buffer stayed bound.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    if (written == 0)
        return placeholder();
    bool from_staging = false;
    t_planes staged;
    {
        // Held until GL has copied the block, so that write cannot change it halfway.
        kro_criticalregion_guard guard(staging_lock);
        if (staging) {
            if (uploads_planes()) {
                staged = plane_targets();
                upload_planes(staged, static_cast<const unsigned char *>(staging));
                last_planes_y = staged.y;
            } else {
                last_planes_y = 0;
                glBindTexture(GL_TEXTURE_2D, texture());
                unpack_alignment_guard alignment(channel_count);
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, GLsizei(rows), format, GL_UNSIGNED_BYTE, staging);
            }
            from_staging = true;
        }
    }
    // From now on write finds no staging block and goes to the mapped buffer. Without sync objects
    // the block stays, and each call uploads it again.
    if (from_staging && use_sync)
        free_staging_block();
    if (staged.y)
        return staged.y;
    // Without a new frame this gives the texture of the last upload again.
    return last_planes_y ? last_planes_y : texture();
}

unsigned kro_streamtexture::texture()
{
    // Made on first use: a ring's entries or a stream of planes never need it.
    if (!own_texture && width > 0 && rows > 0)
        own_texture = kro_globalmediacache::acquire_texture(width, int(rows), kro_texture_lifetime::kept,
                                                            kro_texture_kind::uncompressed, int(gl_format()));
    return own_texture;
}

kro_streamtexture::t_planes kro_streamtexture::acquire_planes() const
{
    // 1920 by 1080 gives a Y plane of that size and 960 by 540 for U and V. The lower bound of 1
    // avoids textures without a size.
    const int w = std::max(width, 1), h = std::max(picture_height, 1);
    t_planes planes;
    planes.y = kro_globalmediacache::acquire_texture(w, h, kro_texture_lifetime::kept, kro_texture_kind::uncompressed,
                                                     GL_RED);
    planes.u = kro_globalmediacache::acquire_texture(std::max(w / 2, 1), (h + 1) / 2, kro_texture_lifetime::kept,
                                                     kro_texture_kind::uncompressed, GL_RED);
    planes.v = kro_globalmediacache::acquire_texture(std::max(w / 2, 1), (h + 1) / 2, kro_texture_lifetime::kept,
                                                     kro_texture_kind::uncompressed, GL_RED);
    return planes;
}

void kro_streamtexture::release_planes(t_planes &planes)
{
    for (unsigned *texture : {&planes.y, &planes.u, &planes.v})
        if (*texture)
            kro_globalmediacache::release_texture(*texture);
    planes = t_planes{};
}

kro_streamtexture::t_planes kro_streamtexture::plane_targets()
{
    if (!own_planes.y)
        own_planes = acquire_planes();
    return own_planes;
}

bool kro_streamtexture::planes_of(unsigned texture, t_planes &planes)
{
    if (texture == 0 || texture != own_planes.y)
        return false;
    planes = own_planes;
    return true;
}

void kro_streamtexture::upload_planes(const t_planes &planes, const unsigned char *data) const
{
    // The packed picture: the Y plane of (height / 16 + 1) * 16 rows, then
    // the U and the V plane of a quarter of its size each.
    const int w = width, h = picture_height, cw = w / 2, ch = (h + 1) / 2;
    // For 1920 by 1080 the Y plane takes 1088 rows, 2,088,960 bytes; U starts there and V 522,240
    // bytes later, at 2,611,200. With data null these sums are offsets into the bound buffer.
    const uintptr_t plane = uintptr_t((h & ~15) + 16) * uintptr_t(w);
    const uintptr_t base = reinterpret_cast<uintptr_t>(data);
    unpack_alignment_guard alignment(1);
    glBindTexture(GL_TEXTURE_2D, planes.y);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, reinterpret_cast<const void *>(base));
    if (cw > 0 && ch > 0) {
        glBindTexture(GL_TEXTURE_2D, planes.u);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cw, ch, GL_RED, GL_UNSIGNED_BYTE,
                        reinterpret_cast<const void *>(base + plane));
        glBindTexture(GL_TEXTURE_2D, planes.v);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cw, ch, GL_RED, GL_UNSIGNED_BYTE,
                        reinterpret_cast<const void *>(base + plane + plane / 4));
    }
}

unsigned kro_streamtexture::placeholder() const
{
    const unsigned yuv = texture_pool().placeholder_yuv420();
    return packed_yuv && yuv ? yuv : texture_pool().placeholder_rgb();
}

bool kro_streamtexture::wait_upload_fence()
{
    GLsync fence = static_cast<GLsync>(sync);
    fence_passed = true;
    if (use_sync && fence && glIsSync(fence)) {
        // Waits 20 ms at most. The flush makes sure that the fence reaches the GPU, or the wait
        // could run out for nothing. After a timeout fence_passed is false and swap_buffers takes
        // fresh storage.
        const GLenum result = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 20000000);
        fence_passed = result == GL_ALREADY_SIGNALED || result == GL_CONDITION_SATISFIED;
        glDeleteSync(fence);
    }
    sync = nullptr;
    return true;
}

void kro_streamtexture::free_staging_block()
{
    kro_criticalregion_guard guard(staging_lock);
    if (!staging)
        return;
    singleton_ref<kro_heapmanager> heap;
    heap->release(staging);
    staging = nullptr;
}

void kro_streamtexture::release()
{
    if (buffers[0] || buffers[1]) {
        {
            kro_criticalregion_guard guard(map_lock);
            // Cleared before the unmapping, so that a write starting now is not given the old
            // address.
            mapped = nullptr;
        }
        for (unsigned buffer : buffers) {
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
            GLint is_mapped = GL_FALSE;
            glGetBufferParameteriv(GL_PIXEL_UNPACK_BUFFER, GL_BUFFER_MAPPED, &is_mapped);
            if (is_mapped)
                glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        }
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glDeleteBuffers(2, buffers);
    }
    if (sync) {
        glDeleteSync(static_cast<GLsync>(sync));
        sync = nullptr;
    }
    free_staging_block();
    if (own_texture)
        kro_globalmediacache::release_texture(own_texture);
    release_planes(own_planes);
    last_planes_y = 0;
    buffers[0] = buffers[1] = 0;
    upload_buffer = write_buffer = 0;
    own_texture = 0;
    buffer_toggle = true;
    width = 0;
    rows = 0;
    // Makes write refuse frames until the next setup; written at 0 brings the placeholder back
    // until a frame comes.
    frame_bytes = 0;
    written = 0;
}
