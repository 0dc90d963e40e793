#pragma once
// The shared texture pool and the memory budget of pictures. A texture given
// back stays allocated and goes to the next user that asks for the same size,
// kind and format, so the frame loop, which asks for the same textures frame
// after frame, never creates or deletes textures in steady state. The budget
// side measures pooled textures plus frames in memory against "/memory/",
// frees idle textures under pressure and, once a second, unloads chunks no
// clip needs.
//
// These are the class-wide texture operations of the media registry
// (kro_globalmediacache forwards to them). GUI thread, main GL context
// current; only the load-record map is shared with other threads.
#include <cstdint>
#include <map>
#include <vector>

#include "platform/kro_criticalregion.h"

class kro_cached_media;

// One chunk loaded into memory, as the chunk reader records it.
struct tloadproto {
    kro_cached_media *medium = nullptr;
    int first = 0;
    int last = 0;
    int bytes = 0;
};

class kro_texturepool {
public:
    // Lifetime classes and pool kinds.
    enum { scratch = 0, per_frame = 1, kept = 2 };
    enum { kind_dxt1 = 0, kind_dxt5 = 1, kind_uncompressed = 2 };

    struct tex_proxy {
        int width = 0;
        int height = 0;
        int lifetime = 0;
        int kind = 0;
        int gl_format = 0;
        unsigned texture = 0;
        int bytes() const;
    };

    struct t_texture {
        int width = 0;
        int height = 0;
        int gl_format = 0;
        int kind = 0;
    };

    static unsigned acquire_texture(int width, int height, int lifetime, int kind, int gl_format);
    static void release_texture(unsigned &texture);
    static void release_textures_of_class(int lifetime);
    static void release_scratch_textures() { release_textures_of_class(scratch); }
    static void purge_free_textures();
    static void texture_size(int target, unsigned texture, int &width, int &height);
    // 0xFFFF stands for GL_BGRA.
    static bool texture_has_format(unsigned texture, int gl_format);
    // Acquires one per-frame texture per entry, then returns them all to the
    // free textures (the registry first appends one render-size GL_RGBA
    // entry per track).
    static void prewarm_textures(std::vector<t_texture> &list);
    static unsigned create_texture(int width, int height, int kind, int gl_format);
    // Deletes every pooled texture, placeholders included.
    static void clear_texture_pool();

    // The two 1x1 placeholders (black, zero alpha), RGB and RGBA; made by
    // create_placeholders, never freed by a release.
    static unsigned placeholder_rgb;
    static unsigned placeholder_rgba;
    static void create_placeholders();

    // level: 0 below half the budget, 1 below the budget, 2..4 above.
    static void memory_pressure(int &level, double &budget, long long &used);
    // Per frame: purge under pressure, return the per-frame class, then the
    // media's own upkeep (in the registry's name order).
    static void housekeeping(const std::vector<kro_cached_media *> &media);
    static void full_cleanup(const std::vector<kro_cached_media *> &media);
    // Per frame after housekeeping; does its work at most once per second of
    // show time (now_ms).
    static void trim_memory(const std::vector<kro_cached_media *> &media, int now_ms);

    // Free memory in bytes as the platform reports it (-1 when it cannot
    // tell); taken once, at the first budget computation or by this call.
    static void take_free_memory_value();
    static void set_free_memory_value(long long bytes);

    // The load-record map of the trimmer.
    static kro_criticalregion &load_record_lock();
    static void add_load_record(const tloadproto &record);
    static std::vector<tloadproto> load_records(kro_cached_media *medium);
    static void forget_load_records(kro_cached_media *medium);
    static void clear_load_records();

    // Inspection.
    static long long texture_bytes();
    static size_t free_texture_count();
    static size_t used_texture_count();
    static bool is_free(unsigned texture);
    static void reset_trim_clock() { last_trim = 0; }

private:
    static std::map<unsigned, tex_proxy> all_textures;
    static std::map<unsigned, tex_proxy *> free_textures;
    static std::map<unsigned, tex_proxy *> used_textures;
    static long long texture_byte_count;
    static long long free_memory;
    static bool free_memory_known;
    static int last_trim;
    static void delete_texture(unsigned texture);
};
