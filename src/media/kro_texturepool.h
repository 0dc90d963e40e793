#pragma once
// The shared texture pool and the memory budget of pictures. A texture given
// back stays allocated and goes to the next user that asks for the same size,
// kind and format, so the frame loop, which asks for the same textures frame
// after frame, never creates or deletes textures in steady state. The budget
// side measures pooled textures plus frames in memory against "/memory/",
// frees idle textures under pressure and, once a second, unloads chunks no
// clip needs.
//
// One pool for the process, reached through texture_pool(); the media
// registry forwards its texture operations to it. GUI thread, main GL context
// current; only the load-record map is shared with other threads.
#include <cstdint>
#include <map>
#include <vector>

#include "platform/kro_criticalregion.h"

class kro_cached_media;

// One chunk loaded into memory, as the chunk reader records it.
// Lifetime classes of pooled textures: scratch textures go back at the
// registry's call, per-frame ones at every frame's housekeeping, kept ones
// only when released (and they survive a purge of the free textures).
enum class kro_texture_lifetime : int { scratch = 0, per_frame = 1, kept = 2 };
// What a pooled texture stores: DXT1, DXT5 or uncompressed pixels.
enum class kro_texture_kind : int { dxt1 = 0, dxt5 = 1, uncompressed = 2 };

struct tloadproto {
    kro_cached_media *medium = nullptr;
    int first = 0;
    int last = 0;
    int bytes = 0;
};

class kro_texturepool {
public:
    struct tex_proxy {
        int width = 0;
        int height = 0;
        kro_texture_lifetime lifetime = kro_texture_lifetime::scratch;
        kro_texture_kind kind = kro_texture_kind::dxt1;
        int gl_format = 0;
        unsigned texture = 0;
        int bytes() const;
    };

    struct t_texture {
        int width = 0;
        int height = 0;
        int gl_format = 0;
        kro_texture_kind kind = kro_texture_kind::dxt1;
    };

    kro_texturepool() = default;
    kro_texturepool(const kro_texturepool &) = delete;
    kro_texturepool &operator=(const kro_texturepool &) = delete;

    unsigned acquire_texture(int width, int height, kro_texture_lifetime lifetime, kro_texture_kind kind,
                             int gl_format);
    void release_texture(unsigned &texture);
    void release_textures_of_class(kro_texture_lifetime lifetime);
    void release_scratch_textures() { release_textures_of_class(kro_texture_lifetime::scratch); }
    void purge_free_textures();
    void texture_size(int target, unsigned texture, int &width, int &height);
    // 0xFFFF stands for GL_BGRA.
    bool texture_has_format(unsigned texture, int gl_format);
    // Acquires one per-frame texture per entry, then returns them all to the
    // free textures (the registry first appends one render-size GL_RGBA
    // entry per track).
    void prewarm_textures(std::vector<t_texture> &list);
    unsigned create_texture(int width, int height, kro_texture_kind kind, int gl_format);
    // Deletes every pooled texture, placeholders included.
    void clear_texture_pool();

    // The placeholders, made by create_placeholders, never freed by a
    // release, 0 until made: 1x1 black RGB and RGBA (zero alpha), and a
    // packed 4:2:0 black for the planar conversion (1x6 texels, nearest: four
    // rows of luma 16, one of U 128, one of V 128, as the planes lie).
    unsigned placeholder_rgb() const { return placeholder_rgb_name; }
    unsigned placeholder_rgba() const { return placeholder_rgba_name; }
    unsigned placeholder_yuv420() const { return placeholder_yuv420_name; }
    bool is_placeholder(unsigned texture) const
    {
        return texture != 0 && (texture == placeholder_rgb_name || texture == placeholder_rgba_name ||
                                texture == placeholder_yuv420_name);
    }
    void create_placeholders();

    // level: 0 below half the budget, 1 below the budget, 2..4 above.
    void memory_pressure(int &level, double &budget, long long &used);
    // Per frame: purge under pressure, return the per-frame class, then the
    // media's own upkeep (in the registry's name order).
    void housekeeping(const std::vector<kro_cached_media *> &media);
    void full_cleanup(const std::vector<kro_cached_media *> &media);
    // Per frame after housekeeping; does its work at most once per second of
    // show time (now_ms).
    void trim_memory(const std::vector<kro_cached_media *> &media, int now_ms);

    // Free memory in bytes as the platform reports it (-1 when it cannot
    // tell); taken once, at the first budget computation or by this call.
    void take_free_memory_value();
    void set_free_memory_value(long long bytes);

    // The load-record map of the trimmer.
    kro_criticalregion &load_record_lock() { return load_lock; }
    void add_load_record(const tloadproto &record);
    std::vector<tloadproto> load_records(kro_cached_media *medium);
    void forget_load_records(kro_cached_media *medium);
    void clear_load_records();

    // Inspection.
    long long texture_bytes() const { return texture_byte_count; }
    size_t free_texture_count() const { return free_textures.size(); }
    size_t used_texture_count() const { return used_textures.size(); }
    // Textures made since the pool began (a reused one is not counted).
    long created_texture_count() const { return created_textures; }
    bool is_free(unsigned texture) const { return free_textures.count(texture) > 0; }
    void reset_trim_clock() { last_trim = 0; }

private:
    void delete_texture(unsigned texture);

    std::map<unsigned, tex_proxy> all_textures;
    std::map<unsigned, tex_proxy *> free_textures;
    std::map<unsigned, tex_proxy *> used_textures;
    long long texture_byte_count = 0;
    long created_textures = 0;
    long long free_memory = -1;
    bool free_memory_known = false;
    int last_trim = 0;
    unsigned placeholder_rgb_name = 0;
    unsigned placeholder_rgba_name = 0;
    unsigned placeholder_yuv420_name = 0;
    // Guards load_record_map only: the chunk loader adds records from its
    // threads.
    kro_criticalregion load_lock;
    std::map<kro_cached_media *, std::vector<tloadproto>> load_record_map;
};

// The one texture pool of the process: made at the first call, it lives until
// exit (loader threads may still hand in load records while the program ends).
kro_texturepool &texture_pool();
