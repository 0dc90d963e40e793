/*
 * Shows a still picture: open starts a thread that decodes, shrinks and, above a size limit,
 * compresses the file, and upload_frame later moves the pixels into a texture on the GUI thread.
 * The loader works on a copied request and reaches the medium only through the shared link, whose
 * owner is cleared when the medium gives that loader up. A first load publishes its pixels
 * directly, while a reload's result is parked until adopt_reload swaps it in, so the old picture
 * stays visible meanwhile. Pixel buffers come from malloc and belong to whoever takes them out of
 * loaded_pixels or reload_result.
 */
#include "media/kro_cached_pic.h"

#include <FreeImage.h>
#include <GL/glew.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_pictureheader.h"
#include "media/kro_dxt.h"
#include "media/kro_texturepool.h"

std::atomic<int> kro_cached_pic::running_loaders{0};
std::atomic<long long> kro_cached_pic::static_limit{0};

namespace {

bool file_exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Frees both FreeImage bitmaps on every path out of the loader.
struct bitmap_holder {
    FIBITMAP *bitmap = nullptr;
    ~bitmap_holder() { reset(nullptr); }
    // The argument is evaluated before the old bitmap is freed, so reset(FreeImage_Rescale(bitmap,
    // ...)) still reads a live source.
    void reset(FIBITMAP *next)
    {
        if (bitmap && bitmap != next)
            FreeImage_Unload(bitmap);
        bitmap = next;
    }
};

int dxt_workers()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n >= 4 ? 4 : n >= 2 ? 2 : 1;  // the compressor splits over 1, 2 or 4
}

}  // namespace

long long kro_cached_pic::static_texture_limit()
{
    long long limit = static_limit.load();
    if (limit == 0) {
        singleton_ref<kro_config> cfg;
        // The default is 64 MiB, exactly a 4096 x 4096 picture at 4 bytes a pixel; plan_picture
        // compresses only what exceeds the limit.
        limit = cfg->get_int("/media/images/", "image_maxbytes_for_static_texture", 67108864);
        static_limit.store(limit);
    }
    return limit;
}

bool kro_cached_pic::picture_size_acceptable(long long w, long long h)
{
    return kro_picture_size_acceptable(w, h);
}

std::string kro_cached_pic::declared_size_refusal(const std::string &path, int format)
{
    return kro_picture_header_refusal(path, format);
}

kro_cached_pic::picture_plan kro_cached_pic::plan_picture(int w, int h, int edge, bool no_reduction,
                                                          long long limit)
{
    picture_plan plan;
    plan.width = w;
    plan.height = h;
    if (!no_reduction && edge > 0 && std::max(w, h) > edge) {
        // The longer side comes down to the edge, the other keeps the aspect.
        const long long longer = std::max(w, h), shorter = std::min(w, h);
        // Rounded to the nearest pixel: 4000 x 3000 with edge 1024 gives (3072000 + 2000) / 4000 =
        // 768. The lower bound of 1 is for very thin pictures: 10000 x 1 would otherwise come out
        // as 0.
        const int reduced = int(std::max(1ll, (shorter * edge + longer / 2) / longer));
        plan.width = w >= h ? edge : reduced;
        plan.height = w >= h ? reduced : edge;
    }
    plan.compressed = !no_reduction && limit < (long long)plan.width * plan.height * 4;
    // The coder works on 4 x 4 blocks, so both sides are cut to a multiple of 4: 5001 x 4003
    // becomes 5000 x 4000.
    plan.dxt_width = plan.width / 4 * 4;
    plan.dxt_height = plan.height / 4 * 4;
    if (plan.dxt_width == 0 || plan.dxt_height == 0)
        plan.compressed = false;  // nothing left to compress
    return plan;
}

namespace {

bool is_picture_file(const std::string &file) { return FreeImage_GetFIFFromFilename(file.c_str()) != FIF_UNKNOWN; }

// Numbered sequences are recognised by the picture-folder row ahead of this
// one; what reaches here opens on its own.
kro_cached_media *create_picture() { return new kro_cached_pic(); }

}  // namespace

const kro_mediakind kro_cached_pic_kind{kro_kind_picture, kro_file_kind::picture, is_picture_file, nullptr,
                                        create_picture, nullptr, kro_media_list::pictures};

kro_cached_pic::kro_cached_pic()
{
    kind_number = kro_kind_picture;
    link->owner = this;
}

kro_cached_pic::~kro_cached_pic()
{
    // Has to come first: once it returns, no loader can hand in pixels that nobody would free.
    abandon_loader();
    forget_reload();
    std::free(loaded_pixels.exchange(nullptr));
    texture_pool().release_texture(texture);
}

// Nothing waits for a decode: a loader still running is told that its
// medium is gone, and drops its result when it ends.
void kro_cached_pic::abandon_loader()
{
    {
        // Waits for a hand-over already under way; after this the old loader finds no owner and
        // frees its pixels itself.
        std::lock_guard<std::mutex> guard(link->lock);
        link->owner = nullptr;
    }
    // The old link lives on in the old loader's shared_ptr, so its lock stays valid; the next
    // loader gets a link of its own.
    link = std::make_shared<loader_link>();
    link->owner = this;
    // A std::thread that is still joinable must not be destroyed or assigned to: that would end
    // the program.
    if (loader.joinable())
        loader.detach();
}

void kro_cached_pic::close()
{
    abandon_loader();
    forget_reload();
    std::free(loaded_pixels.exchange(nullptr));
    texture_pool().release_texture(texture);
    compressed_size = 0;
    max_edge = 0;
    loading = false;
    failed = false;
    failure_reported = false;
    kro_cached_media::close();
}

// On return the result has been handed in: after open it went to loaded_pixels or set failed,
// after reload_file it still waits for adopt_reload.
void kro_cached_pic::wait_loaded()
{
    if (loader.joinable())
        loader.join();
}

// Repeats plan_picture's choice from the published size. The two must agree, and no_reduction must
// not change once the loader has started, or compressed blocks would be uploaded as plain pixels
// or the other way round.
bool kro_cached_pic::use_compressed()
{
    if (no_reduction)
        return false;
    int width, height;
    get_frame_size(width, height);
    // Below one 4x4 block there is nothing to compress.
    return width >= 4 && height >= 4 && static_texture_limit() < (long long)width * height * 4;
}

bool kro_cached_pic::open(const std::string &path)
{
    set_source_file(path);
    singleton_ref<kro_config> cfg;
    if (!cfg->get_bool("/media/images/", "open", true)) {
        error_text = "do not open pics by prefs";
        return false;
    }
    if (!file_exists(path)) {
        error_text = "file does not exist";
        return false;
    }
    GLint gl_limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &gl_limit);
    max_edge = gl_limit > 0 ? gl_limit : 16384;  // no context: the common card limit
    if (cfg->get_int("/media/images/", "shrink", 0) == 1) {
        int edge = cfg->get_int("/media/images/", "maxedge", 1024);
        // An edge below one 4 x 4 block is raised to 4 and written back, so the preferences show
        // the value in use.
        if (edge < 4) {
            edge = 4;
            cfg->set_int("/media/images/", "maxedge", edge);
        }
        max_edge = std::min(max_edge, edge);
    }
    static_texture_limit();
    // A provisional 1 x 1 format gives the medium its one frame at once; take_result puts in the
    // real size. Open returns true before anything is decoded, so a broken file shows up later,
    // through failed.
    set_format(1, 1, 1, 1000.0f, false, false);
    abandon_loader();  // a reload in place never takes an earlier loader's result
    failed = false;
    failure_reported = false;
    loading = true;
    load_request request{source_file, max_edge, no_reduction, static_texture_limit()};
    try {
        loader = std::thread([shared = link, request] { run_loader(shared, request); });
    } catch (const std::system_error &) {
        loading = false;
        error_text = "cannot start the picture loader";
        return false;
    }
    return true;
}

void kro_cached_pic::run_loader(const std::shared_ptr<loader_link> &link, const load_request &request)
{
    ++running_loaders;
    load_result result;
    // Whatever goes wrong inside a decoder is a picture that failed.
    try {
        result.pixels = load_picture(request, result);
    } catch (const std::bad_alloc &) {
        result.error_text = "not enough memory for the picture ";
    } catch (const std::exception &e) {
        result.error_text = std::string("cannot open image format (") + e.what() + ") ";
    } catch (...) {
        result.error_text = "cannot open image format ";
    }
    --running_loaders;
    // Held through take_result: abandon_loader needs the same lock, so the medium cannot be
    // destroyed in the middle of the hand-over.
    std::lock_guard<std::mutex> guard(link->lock);
    if (link->owner)
        link->owner->take_result(result);
    else
        std::free(result.pixels);
}

void kro_cached_pic::take_result(load_result &result)
{
    {
        // Taken with the link's lock held, so code holding reload_lock must never ask for a link's
        // lock.
        std::lock_guard<std::mutex> guard(reload_lock);
        if (reloading_loader) {
            reload_result = result;
            reload_done = true;
            return;
        }
    }
    if (result.pixels) {
        compressed_size = result.compressed_size;
        // The real format goes in last but one: the GUI thread looks at the
        // pixels first and only then at the size.
        set_format(result.width, result.height, 1, 1000.0f, false, false);
        // The release pairs with the acquire in upload_frame: whoever sees the pixels also sees
        // their size and compressed_size.
        loaded_pixels.store(result.pixels, std::memory_order_release);
    } else {
        error_text = result.error_text;
        failed.store(true, std::memory_order_release);
    }
    loading.store(false, std::memory_order_release);
}

// Runs on the loader thread. Returns a malloc'ed buffer that the caller has to free, or null with
// the reason in out.error_text.
uint8_t *kro_cached_pic::load_picture(const load_request &request, load_result &out)
{
    const std::string &path = request.path;
    std::string &error_text = out.error_text;
    const FREE_IMAGE_FORMAT fif = FREE_IMAGE_FORMAT(kro_picture_format(path));
    if (fif == FIF_UNKNOWN) {
        error_text = "unknown image format ";
        return nullptr;
    }
    if (!FreeImage_FIFSupportsReading(fif)) {
        error_text = "cannot open image format ";
        return nullptr;
    }
    // The header first: the declared size decides before the decoder
    // allocates anything for it.
    const std::string refusal = kro_picture_header_refusal(path, fif);
    if (!refusal.empty()) {
        error_text = refusal;
        return nullptr;
    }
    bitmap_holder loaded, converted;
    loaded.reset(FreeImage_Load(fif, path.c_str(), 0));
    if (!loaded.bitmap || !FreeImage_HasPixels(loaded.bitmap)) {
        error_text = "cannot open image format ";
        return nullptr;
    }
    const long long source_w = FreeImage_GetWidth(loaded.bitmap), source_h = FreeImage_GetHeight(loaded.bitmap);
    if (!picture_size_acceptable(source_w, source_h)) {
        error_text = "picture size out of range ";
        return nullptr;
    }

    const picture_plan plan =
        plan_picture(int(source_w), int(source_h), request.max_edge, request.no_reduction, request.static_limit);
    if (plan.width != source_w || plan.height != source_h)
        loaded.reset(FreeImage_Rescale(loaded.bitmap, plan.width, plan.height, FILTER_BILINEAR));
    if (!loaded.bitmap) {
        error_text = "cannot open image format ";
        return nullptr;
    }
    converted.reset(FreeImage_ConvertTo32Bits(loaded.bitmap));
    if (!converted.bitmap || !FreeImage_GetBits(converted.bitmap)) {
        error_text = "cannot open image format ";
        return nullptr;
    }
    const int w = int(FreeImage_GetWidth(converted.bitmap)), h = int(FreeImage_GetHeight(converted.bitmap));
    // Sized for plain pixels and used for either form. Compressed data needs at most a quarter of
    // it: DXT5 spends 16 bytes on a 4 x 4 block that takes 64 bytes plain.
    const size_t bytes = size_t(w) * size_t(h) * 4;
    auto *result = static_cast<uint8_t *>(std::malloc(bytes));
    if (!result) {
        error_text = "not enough memory for the picture ";
        return nullptr;
    }

    if (plan.compressed) {
        if (plan.dxt_width != w || plan.dxt_height != h)
            converted.reset(FreeImage_Rescale(converted.bitmap, plan.dxt_width, plan.dxt_height, FILTER_BILINEAR));
        if (!converted.bitmap || !FreeImage_GetBits(converted.bitmap)) {
            std::free(result);
            error_text = "cannot open image format ";
            return nullptr;
        }
        const int cw = plan.dxt_width, ch = plan.dxt_height;
        // BGRA turned into the coder's RGBA in place; rows of 32-bit
        // bitmaps follow each other without padding.
        uint8_t *bits = FreeImage_GetBits(converted.bitmap);
        if (FreeImage_GetPitch(converted.bitmap) != unsigned(cw) * 4) {
            std::free(result);
            error_text = "cannot open image format ";
            return nullptr;
        }
        for (size_t i = 0, n = size_t(cw) * size_t(ch); i < n; ++i)
            std::swap(bits[i * 4], bits[i * 4 + 2]);
        const uint8_t *source = bits;
        // This loader counts itself, so below 2 means it is alone and may split the work; several
        // loaders take one worker each.
        const int workers = running_loaders.load() < 2 ? dxt_workers() : 1;
        dxt_compress_image(source, result, cw, ch, 2, workers);
        out.compressed_size = s3tc_compressed_size(cw, ch, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
    } else {
        // Row 0 is the bottom row both in FreeImage and in an OpenGL texture, so the rows are
        // copied in the order they come.
        for (int y = 0; y < h; ++y)
            std::memcpy(result + size_t(y) * size_t(w) * 4, FreeImage_GetScanLine(converted.bitmap, y), size_t(w) * 4);
    }
    // The planned size, not the one cut to multiples of 4: use_compressed has to reach the same
    // verdict from it, and upload_frame does the cutting again.
    out.width = plan.width;
    out.height = plan.height;
    return result;
}

void kro_cached_pic::report_failure_once()
{
    if (failure_reported || !load_failed())
        return;
    failure_reported = true;
    report_error("not opening " + source_file + " -- " + error_text);
}

void kro_cached_pic::housekeeping()
{
    adopt_reload();
    report_failure_once();
}

// True only says that the loader has started. If the decode fails, adopt_reload reports it, and
// the old picture, size and source file stay.
bool kro_cached_pic::reload_file(const std::string &path)
{
    if (!file_exists(path) || (!loaded_pixels.load(std::memory_order_acquire) && texture == 0))
        return reopen(path);  // nothing shown yet: nothing to keep
    abandon_loader();
    {
        std::lock_guard<std::mutex> guard(reload_lock);
        // Set before the thread starts, or a quick loader would put its result straight into
        // loaded_pixels.
        reloading_loader = true;
        reload_done = false;
        reload_result = load_result();
    }
    reloading = true;
    reload_path = path;
    load_request request{path, max_edge, no_reduction, static_texture_limit()};
    try {
        loader = std::thread([shared = link, request] { run_loader(shared, request); });
    } catch (const std::system_error &) {
        std::lock_guard<std::mutex> guard(reload_lock);
        reloading_loader = reloading = false;
        error_text = "cannot start the picture loader";
        return false;
    }
    return true;
}

// After abandon_loader: no loader hands a result in any more.
void kro_cached_pic::forget_reload()
{
    std::lock_guard<std::mutex> guard(reload_lock);
    std::free(reload_result.pixels);
    reload_result = load_result();
    reload_done = reloading_loader = false;
    reloading = false;
}

void kro_cached_pic::adopt_reload()
{
    if (!reloading)
        return;
    load_result result;
    {
        std::lock_guard<std::mutex> guard(reload_lock);
        if (!reload_done)
            return;
        // The pixels now belong to the local copy; clearing reload_result keeps forget_reload from
        // freeing them again.
        result = reload_result;
        reload_result = load_result();
        reload_done = reloading_loader = false;
    }
    reloading = false;
    if (!result.pixels) {
        report_error("not reloading " + reload_path + " -- " + result.error_text + "; it keeps its picture");
        return;
    }
    // The old picture goes on the GUI thread, which alone uploads it.
    std::free(loaded_pixels.exchange(nullptr));
    texture_pool().release_texture(texture);
    texture = 0;
    compressed_size = result.compressed_size;
    set_source_file(reload_path);
    set_format(result.width, result.height, 1, 1000.0f, false, false);
    loaded_pixels.store(result.pixels, std::memory_order_release);
}

// One counter for all pictures, so a number does not come back for a different upload, even in
// another medium.
std::atomic<long> kro_cached_pic::uploads{0};

long kro_cached_pic::still_picture_version()
{
    // Pixels waiting are a new picture for the next upload; a compressed
    // picture is uploaded into a texture of the frame every frame.
    if (texture == 0 || loaded_pixels.load(std::memory_order_acquire) || use_compressed())
        return -1;
    return upload_number;
}

unsigned kro_cached_pic::upload_frame(unsigned &out, kro_media_user *, int)
{
    adopt_reload();
    uint8_t *pixels = loaded_pixels.load(std::memory_order_acquire);
    // Having no pixels is the normal state once an uncompressed picture is in its texture: they
    // are freed after the upload and the kept texture is served again.
    if (!pixels) {
        report_failure_once();
        out = texture ? texture : texture_pool().placeholder_rgb();
        return out;
    }
    int w, h;
    get_frame_size(w, h);
    if (use_compressed()) {
        // The texture lasts one frame only, so the pixels are not freed on this path and are
        // uploaded again for the next frame.
        const unsigned t = texture_pool().acquire_texture(w, h, kro_texture_lifetime::per_frame,
                                                            kro_texture_kind::dxt5, GL_RGBA);
        glBindTexture(GL_TEXTURE_2D, t);
        glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w / 4 * 4, h / 4 * 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
                                  compressed_size.load(), pixels);
        out = t;
        return out;
    }
    texture = texture_pool().acquire_texture(w, h, kro_texture_lifetime::kept, kro_texture_kind::uncompressed,
                                               GL_RGBA);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows are w * 4 bytes long, so an alignment of 4 means no padding; a larger value left by
    // other code would skew odd widths.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    upload_number = ++uploads;
    std::free(loaded_pixels.exchange(nullptr));
    out = texture;
    return out;
}
