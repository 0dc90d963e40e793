/*
 * Lends out OpenGL textures by size, kind and format, and keeps memory use near a configured
 * budget. all_textures owns one record for each texture, while the used and free maps point into
 * it; releasing moves a texture from used to free, and only delete_texture gives it back to GL.
 * The housekeeping calls recycle per-frame textures and purge free ones under pressure.
 * trim_memory works on the media instead, unloading chunks by the load records kept for each
 * medium under their own lock.
 */
#include "media/kro_texturepool.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "core/kro_config.h"
#include "media/kro_cached_media.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_decoderthreads.h"
#include "media/kro_dxt.h"
#include "media/kro_memcachefile.h"
#include "platform/kro_memory.h"

kro_texturepool &texture_pool()
{
    static kro_texturepool *pool = new kro_texturepool();  // lives until exit
    return *pool;
}

int kro_texturepool::tex_proxy::bytes() const
{
    switch (kind) {
    case kro_texture_kind::dxt1: return s3tc_compressed_size(width, height, GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
    case kro_texture_kind::dxt5: return s3tc_compressed_size(width, height, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
    case kro_texture_kind::uncompressed:
        // A format not listed counts as 0 bytes and so stays out of the memory use. A 1920 by 1080
        // GL_BGRA texture counts 8,294,400 bytes, a GL_RED one 2,073,600.
        switch (gl_format) {
        case GL_RGB: case GL_BGR: return width * height * 3;
        case GL_RGBA: case GL_RGBA8: case GL_BGRA: return width * height * 4;
        case GL_RED: return width * height;
        default: return 0;
        }
    default: return 0;
    }
}

unsigned kro_texturepool::acquire_texture(int width, int height, kro_texture_lifetime lifetime, kro_texture_kind kind,
                                          int gl_format)
{
    for (auto it = free_textures.begin(); it != free_textures.end(); ++it) {
        tex_proxy *p = it->second;
        // Only an exact match is reused, and it still holds the picture of its last user, so the
        // caller has to fill it before drawing.
        if (p->width == width && p->height == height && p->kind == kind && p->gl_format == gl_format) {
            p->lifetime = lifetime;
            used_textures[it->first] = p;
            free_textures.erase(it);
            return p->texture;
        }
    }
    const unsigned name = create_texture(width, height, kind, gl_format);
    // The used and free maps keep the address of this record, so all_textures must be a container
    // that does not move its elements when it grows.
    tex_proxy &p = all_textures[name];
    p.width = width;
    p.height = height;
    p.lifetime = lifetime;
    p.kind = kind;
    p.gl_format = gl_format;
    p.texture = name;
    used_textures[name] = &p;
    // Counted at creation and taken off at deletion, so textures lying free count as used memory
    // too.
    texture_byte_count += p.bytes();
    return name;
}

// Leaves the new texture bound. The storage is allocated with null data, which holds only while no
// pixel-unpack buffer is bound; otherwise GL would read from that buffer.
unsigned kro_texturepool::create_texture(int width, int height, kro_texture_kind kind, int gl_format)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    ++created_textures;
    glBindTexture(GL_TEXTURE_2D, name);
    int nearest;
    {
        singleton_ref<kro_config> cfg;
        nearest = cfg->get_int("/performance/", "perf_render_nearest_or_linear", 0);
    }
    const GLint filter = nearest == 0 ? GL_LINEAR : GL_NEAREST;
    // GL's default minification filter needs mipmaps; with level 0 alone the texture would be
    // incomplete and not sample as a picture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
    const GLfloat border[4] = {0, 0, 0, 0};
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    switch (kind) {
    case kro_texture_kind::dxt1:
        glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, width, height, 0,
                               s3tc_compressed_size(width, height, GL_COMPRESSED_RGB_S3TC_DXT1_EXT), nullptr);
        break;
    case kro_texture_kind::dxt5:
        glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, width, height, 0,
                               s3tc_compressed_size(width, height, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT), nullptr);
        break;
    case kro_texture_kind::uncompressed: {
        // The upload format (GL_BGRA among them) is no internal format on
        // desktop GL: only the component count decides. A BGRA texture asks
        // for plain RGBA in the order of its uploads, so that the driver may
        // store it as BGRA and take each upload as it comes (a sized RGBA8
        // makes Mesa's software renderer swizzle every pixel of every upload,
        // five times the cost of the copy).
        if (gl_format == GL_BGRA) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
            break;
        }
        // One plane of a planar picture: a byte a texel.
        if (gl_format == GL_RED) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
            break;
        }
        const GLint internal = (gl_format == GL_RGB || gl_format == GL_BGR) ? GL_RGB8 : GL_RGBA8;
        // No data is passed, so the GL_RGBA here need not match the format of later uploads.
        glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        break;
    }
    default:
        break;
    }
    return name;
}

// Clears the caller's name, so a second release through the same variable does nothing. A name the
// pool does not know is left as it is.
void kro_texturepool::release_texture(unsigned &texture)
{
    if (texture == 0)
        return;
    auto it = all_textures.find(texture);
    if (it == all_textures.end())
        return;
    // Placeholders are shared by all who draw them: the caller loses the name, but the texture
    // stays in use.
    if (is_placeholder(texture)) {
        texture = 0;
        return;
    }
    auto used = used_textures.find(texture);
    if (used != used_textures.end()) {
        // A free texture still marked as kept would be passed over by purge_free_textures for
        // good.
        used->second->lifetime = kro_texture_lifetime::scratch;
        free_textures[texture] = used->second;
        used_textures.erase(used);
    }
    texture = 0;
}

// Works without the holders' knowledge: their names are not cleared and may soon stand for
// somebody else's picture. The lifetime stays as it was, unlike in release_texture.
void kro_texturepool::release_textures_of_class(kro_texture_lifetime lifetime)
{
    for (auto it = used_textures.begin(); it != used_textures.end();) {
        if (it->second->lifetime == lifetime && !is_placeholder(it->first)) {
            free_textures[it->first] = it->second;
            it = used_textures.erase(it);
        } else {
            ++it;
        }
    }
}

void kro_texturepool::delete_texture(unsigned texture)
{
    auto it = all_textures.find(texture);
    if (it == all_textures.end())
        return;
    // The size has to be read while the record exists, and the two maps that point to it are
    // cleaned before it goes.
    texture_byte_count -= it->second.bytes();
    free_textures.erase(texture);
    used_textures.erase(texture);
    all_textures.erase(it);
    GLuint name = texture;
    glDeleteTextures(1, &name);
    // Without this reset create_placeholders would take the deleted texture for a live one and not
    // make it again.
    if (texture == placeholder_rgb_name)
        placeholder_rgb_name = 0;
    if (texture == placeholder_rgba_name)
        placeholder_rgba_name = 0;
    if (texture == placeholder_yuv420_name)
        placeholder_yuv420_name = 0;
}

void kro_texturepool::purge_free_textures()
{
    // Collected first, as delete_texture erases from the very map being walked.
    std::vector<unsigned> doomed;
    for (auto &entry : free_textures)
        if (entry.second->lifetime != kro_texture_lifetime::kept)
            doomed.push_back(entry.first);
    for (unsigned t : doomed)
        delete_texture(t);
}

// Deletes textures in use and the placeholders as well, so names handed out before are dead
// afterwards and create_placeholders has to run again.
void kro_texturepool::clear_texture_pool()
{
    std::vector<unsigned> doomed;
    for (auto &entry : all_textures)
        doomed.push_back(entry.first);
    for (unsigned t : doomed)
        delete_texture(t);
    free_textures.clear();
    used_textures.clear();
}

void kro_texturepool::create_placeholders()
{
    const uint8_t black[4] = {0, 0, 0, 0};
    if (!placeholder_rgb_name) {
        placeholder_rgb_name =
            acquire_texture(1, 1, kro_texture_lifetime::kept, kro_texture_kind::uncompressed, GL_RGB);
        glBindTexture(GL_TEXTURE_2D, placeholder_rgb_name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, black);
    }
    if (!placeholder_rgba_name) {
        placeholder_rgba_name =
            acquire_texture(1, 1, kro_texture_lifetime::kept, kro_texture_kind::uncompressed, GL_RGBA);
        glBindTexture(GL_TEXTURE_2D, placeholder_rgba_name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, black);
    }
    if (!placeholder_yuv420_name) {
        // The smallest packed picture, 1 wide and 6 rows high: 16 luma bytes at 16, then 4 bytes
        // each of U and V at 128, which is black in video range.
        uint8_t planes[6 * 4];
        std::memset(planes, 16, 4 * 4);
        std::memset(planes + 4 * 4, 128, 2 * 4);
        placeholder_yuv420_name =
            acquire_texture(1, 6, kro_texture_lifetime::kept, kro_texture_kind::uncompressed, GL_BGRA);
        glBindTexture(GL_TEXTURE_2D, placeholder_yuv420_name);
        // Linear filtering would blend luma rows with chroma rows at their border.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        GLint alignment = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        // A row is 4 bytes. At an alignment of 8 GL would step 8 bytes a row and read 44 bytes
        // from an array of 24.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 6, GL_BGRA, GL_UNSIGNED_BYTE, planes);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// A texture of the pool is answered from its record. Only a foreign one is bound and asked, which
// needs the context current.
void kro_texturepool::texture_size(int target, unsigned texture, int &width, int &height)
{
    auto it = all_textures.find(texture);
    if (it != all_textures.end()) {
        width = it->second.width;
        height = it->second.height;
        return;
    }
    GLint bound_2d = 0, bound_rect = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_2d);
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE_ARB, &bound_rect);
    glBindTexture(GLenum(target), texture);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GLenum(target), 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GLenum(target), 0, GL_TEXTURE_HEIGHT, &h);
    // Both bindings are put back, since target may be either of the two.
    glBindTexture(GL_TEXTURE_2D, GLuint(bound_2d));
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, GLuint(bound_rect));
    width = w;
    height = h;
}

bool kro_texturepool::texture_has_format(unsigned texture, int gl_format)
{
    if (gl_format == 0xFFFF)
        gl_format = GL_BGRA;
    auto it = all_textures.find(texture);
    // Compares the format the texture was requested with, not GL's internal one; a texture from
    // outside the pool gives false.
    return it != all_textures.end() && it->second.gl_format == gl_format;
}

void kro_texturepool::prewarm_textures(std::vector<t_texture> &list)
{
    // All are acquired before any is released: with two equal items in the list, releasing in
    // between would hand the first texture out again and leave one instead of two.
    for (const auto &t : list)
        acquire_texture(t.width, t.height, kro_texture_lifetime::per_frame, t.kind, t.gl_format);
    // Frees every per-frame texture in use, not just those of the list, so this must not run while
    // a frame still draws with one.
    release_textures_of_class(kro_texture_lifetime::per_frame);
}

void kro_texturepool::take_free_memory_value()
{
    free_memory = kro_free_memory_bytes();
    free_memory_known = true;
}

void kro_texturepool::set_free_memory_value(long long bytes)
{
    free_memory = bytes;
    free_memory_known = true;
}

void kro_texturepool::memory_pressure(int &level, double &budget, long long &used)
{
    singleton_ref<kro_config> cfg;
    if (cfg->get_string("/memory/", "scheme", "fixed") == "fixed") {
        budget = double(cfg->get_int("/memory/fixed/", "amount", 512)) * 1048576.0;
    } else {
        // Measured at the first need and then kept, so the budget does not shift with the memory
        // the program itself takes, until one of the two setters runs again.
        if (!free_memory_known)
            take_free_memory_value();
        budget = double(free_memory) * 0.01 * double(cfg->get_int("/memory/relative/", "amount", 75));
    }
    used = frame_memory_bytes() + texture_byte_count;
    if (budget > 0) {
        const double l = 2.0 * double(used) / budget;
        // Twice the share of the budget, cut to a whole number from 0 to 4. With 512 MB allowed,
        // 200 MB in use give 0, 300 MB give 1, 512 MB give 2, and 1024 MB or more give 4.
        level = l > 4.0 ? 4 : std::max(0, int(l));
    } else if (budget == 0) {
        level = used > 0 ? 4 : 0;  // nothing allowed: anything in use is full pressure
    } else {
        level = 0;  // the platform could not tell: never trim for memory
    }
}

void kro_texturepool::housekeeping(const std::vector<kro_cached_media *> &media)
{
    int level;
    double budget;
    long long used;
    memory_pressure(level, budget, used);
    // From level 2 on the budget is used up. The purge comes before the per-frame textures are
    // freed, so those of the last frame survive this pass and the next frame can take them again.
    if (level > 1)
        purge_free_textures();
    release_textures_of_class(kro_texture_lifetime::per_frame);
    for (kro_cached_media *m : media)
        m->housekeeping();
    clear_orphaned_decoders();
}

// The second purge runs whatever the pressure, and so also deletes the per-frame textures that
// housekeeping has just freed.
void kro_texturepool::full_cleanup(const std::vector<kro_cached_media *> &media)
{
    release_textures_of_class(kro_texture_lifetime::scratch);
    housekeeping(media);
    purge_free_textures();
}

void kro_texturepool::trim_memory(const std::vector<kro_cached_media *> &media, int now_ms)
{
    // At most one pass a second, however often it is called.
    if (now_ms - last_trim < 1000)
        return;
    last_trim = now_ms;
    // Done in each pass, before the pressure is known.
    media_blocks_purge(3000);

    int level;
    double budget;
    long long used;
    memory_pressure(level, budget, used);
    // Below half the budget nothing more is dropped.
    if (level == 0)
        return;
    trim_raw_frames((long long)budget);

    std::vector<kro_cached_media *> candidates;
    for (kro_cached_media *m : media) {
        if (m->kind_number > 3)
            continue;
        if (m->user_count() > 0) {
            candidates.push_back(m);
            continue;
        }
        // Lock order: the load-record lock before the chunk registry's.
        kro_criticalregion_guard guard(load_record_lock());
        auto it = load_record_map.find(m);
        if (it == load_record_map.end())
            continue;
        // A medium without users loses all its recorded chunks, even when the use is still within
        // the budget.
        for (const auto &r : it->second)
            unload_chunk(m, r.first);
        load_record_map.erase(it);
    }

    // From the use measured above: 600 MB against 512 MB give 88 MB. At level 1 this is negative,
    // so media with users keep everything.
    long long excess = (long long)(double(used) - budget);
    for (kro_cached_media *m : candidates) {
        // Tested between media, not between chunks: with 10 MB to go, a medium with three unneeded
        // chunks of 8 MB loses all three.
        if (excess <= 0)
            break;
        {
            kro_criticalregion_guard guard(load_record_lock());
            if (!load_record_map.count(m))
                continue;
        }
        std::vector<long> needed_list;
        // Called without the record lock, which is why the records are looked up again below: they
        // may be gone by then.
        m->collect_needed_chunks(needed_list);
        const std::set<long> needed(needed_list.begin(), needed_list.end());
        std::vector<tloadproto> copy;
        {
            kro_criticalregion_guard guard(load_record_lock());
            auto it = load_record_map.find(m);
            if (it != load_record_map.end()) {
                copy = it->second;
                // The records are taken out as a whole, so the unloading runs without this lock.
                // Records added meanwhile start a new list, which the needed ones put back below
                // then join.
                load_record_map.erase(it);
            }
        }
        for (const auto &r : copy) {
            if (!needed.count(r.first)) {
                unload_chunk(m, r.first);
                excess -= r.bytes;
            } else {
                add_load_record(r);
            }
        }
    }
}

void kro_texturepool::add_load_record(const tloadproto &record)
{
    kro_criticalregion_guard guard(load_record_lock());
    // The first record of a medium creates its list. Equal records are not merged, so each counts
    // its bytes when trimmed.
    load_record_map[record.medium].push_back(record);
}

std::vector<tloadproto> kro_texturepool::load_records(kro_cached_media *medium)
{
    kro_criticalregion_guard guard(load_record_lock());
    auto it = load_record_map.find(medium);
    // A copy, so the caller can walk it without the lock; empty for a medium without records.
    return it == load_record_map.end() ? std::vector<tloadproto>() : it->second;
}

void kro_texturepool::forget_load_records(kro_cached_media *medium)
{
    kro_criticalregion_guard guard(load_record_lock());
    // Drops the records only and unloads no chunk. The key is an address, so records left behind
    // by a deleted medium could pass to a new one at the same place.
    load_record_map.erase(medium);
}

void kro_texturepool::clear_load_records()
{
    kro_criticalregion_guard guard(load_record_lock());
    load_record_map.clear();
}
