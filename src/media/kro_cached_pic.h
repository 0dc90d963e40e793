#pragma once
// The medium of one still picture (kind 4). Opening only checks the file and
// starts a loader thread; the loader decodes the picture, reduces it to what
// the graphics card and the settings allow, and either keeps plain 32-bit
// pixels, uploaded once into a kept texture, or, for pictures above the
// static-texture limit, DXT5 data uploaded every frame into a per-frame
// texture. Until the loader is done the medium shows the 1x1 placeholder.
//
// Settings in "/media/images/": "open", "shrink", "maxedge",
// "image_maxbytes_for_static_texture".
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/kro_pictureheader.h"
#include "media/kro_cached_media.h"
#include "media/kro_mediakinds.h"

class kro_cached_pic : public kro_cached_media {
public:
    // What the loader makes of a decoded picture of width x height.
    struct picture_plan {
        int width = 0;  // size after the max-edge reduction: what the medium reports
        int height = 0;
        bool compressed = false;  // kept as DXT5
        int dxt_width = 0;        // the area compressed: multiples of 4
        int dxt_height = 0;
    };
    static picture_plan plan_picture(int width, int height, int max_edge, bool no_reduction,
                                     long long static_limit);
    // Pictures are outside input: an edge beyond what the frame-size
    // arithmetic holds, or more pixels than the largest texture a card
    // takes, is refused before anything is allocated.
    static constexpr long long picture_pixel_budget = kro_picture_pixel_budget;
    static bool picture_size_acceptable(long long width, long long height);
    // Why the file's header makes it no picture to decode (its size out of
    // range, more than the file's length can hold, or a header that cannot
    // be read), read without decoding (format: the image library's format
    // number); empty when the header passes or the format has no header to
    // read on its own.
    static std::string declared_size_refusal(const std::string &path, int format);

    kro_cached_pic();
    ~kro_cached_pic() override;

    int kind() override { return kro_kind_picture; }
    bool open(const std::string &path) override;
    bool load_frame(int, int) override { return true; }
    unsigned upload_frame(unsigned &texture, kro_media_user *user, int span) override;
    // Once the loader has delivered the pixels or they are uploaded; before,
    // a render shows nothing of the picture.
    bool frame_ready(kro_media_user *, int) override
    {
        return texture != 0 || loaded_pixels.load(std::memory_order_acquire) != nullptr;
    }
    bool is_reloadable() override { return true; }
    // Reads the file again on a loader; the picture shown stays until the
    // new one has been decoded, and stays for good when it cannot be (one
    // report). False when the loader cannot start.
    bool reload_file(const std::string &path) override;
    long still_picture_version() override;
    void housekeeping() override;
    bool failed_after_open() const override { return load_failed(); }

    bool use_compressed();

    // True from open until the loader has finished, with or without data.
    bool is_loading() const { return loading.load(std::memory_order_acquire); }
    // The loader ended without data; the error text says why.
    bool load_failed() const { return failed.load(std::memory_order_acquire); }
    // Waits for the loader to end (for users that need the real size at once).
    // Closing or destroying the medium never waits: a loader still decoding
    // then drops its result.
    void wait_loaded();

    unsigned texture = 0;
    std::atomic<int> compressed_size{0};
    int max_edge = 0;

    static std::atomic<int> running_loaders;
    // "image_maxbytes_for_static_texture", read once (again only while 0).
    static long long static_texture_limit();
    static void forget_static_texture_limit() { static_limit = 0; }

protected:
    void close() override;

private:
    // What a loader works from and what it hands back; it never touches the
    // medium but through its link, under the link's lock.
    struct load_request {
        std::string path;
        int max_edge;
        bool no_reduction;
        long long static_limit;
    };
    struct load_result {
        uint8_t *pixels = nullptr;
        int width = 0, height = 0, compressed_size = 0;
        std::string error_text;
    };
    struct loader_link {
        std::mutex lock;
        kro_cached_pic *owner = nullptr;
    };
    // The loader thread's body.
    static void run_loader(const std::shared_ptr<loader_link> &link, const load_request &request);
    // Decodes, reduces and (when large) compresses; null with the error text
    // set when the picture cannot be had.
    static uint8_t *load_picture(const load_request &request, load_result &out);
    void take_result(load_result &result);
    // GUI thread: a reload's result, once there, replaces the picture or is
    // reported.
    void adopt_reload();
    void forget_reload();
    void abandon_loader();
    void report_failure_once();

    std::atomic<uint8_t *> loaded_pixels{nullptr};
    std::atomic<bool> loading{false};
    std::atomic<bool> failed{false};
    // The upload's number among all pictures' uploads of the run.
    long upload_number = 0;
    static std::atomic<long> uploads;
    bool failure_reported = false;
    // A reload's loader is running (GUI thread) and what it handed back
    // (under reload_lock).
    bool reloading = false;
    std::mutex reload_lock;
    bool reloading_loader = false;  // under reload_lock: results go to reload_result
    bool reload_done = false;
    load_result reload_result;
    std::string reload_path;  // GUI thread
    std::thread loader;
    std::shared_ptr<loader_link> link = std::make_shared<loader_link>();
    static std::atomic<long long> static_limit;
};

// The still-picture kind's row of the media kinds: every file name the image
// library knows a format for.
extern const kro_mediakind kro_cached_pic_kind;
