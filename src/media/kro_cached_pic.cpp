#include "media/kro_cached_pic.h"

#include <FreeImage.h>
#include <GL/glew.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <new>
#include <system_error>
#include <utility>

#include "core/kro_config.h"
#include "core/kro_error.h"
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
        limit = cfg->get_int("/media/images/", "image_maxbytes_for_static_texture", 67108864);
        static_limit.store(limit);
    }
    return limit;
}

bool kro_cached_pic::picture_size_acceptable(long long w, long long h)
{
    return w > 0 && h > 0 && w <= INT_MAX && h <= INT_MAX && w * h <= picture_pixel_budget;
}

namespace {

// What a picture's header declares, read before anything is decoded.
struct declared_size {
    long long width = 0;
    long long height = 0;
    // The fewest bytes a file of the declared width and height can have;
    // unset when the format gives no such bound. Asked only for sizes within
    // the pixel budget, so its arithmetic cannot overflow.
    std::function<long long(long long width, long long height)> least_file_bytes;
};

long long file_bytes(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

std::string read_head(const std::string &path, size_t length)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(length, '\0');
    in.read(&head[0], std::streamsize(length));
    head.resize(size_t(std::max<std::streamsize>(0, in.gcount())));
    return head;
}

unsigned byte_at(const std::string &s, size_t i) { return i < s.size() ? uint8_t(s[i]) : 0u; }
long long le16(const std::string &s, size_t i) { return byte_at(s, i) | byte_at(s, i + 1) << 8; }
long long be16(const std::string &s, size_t i) { return byte_at(s, i) << 8 | byte_at(s, i + 1); }
long long le32(const std::string &s, size_t i) { return (long long)(le16(s, i) | le16(s, i + 2) << 16); }

// Netpbm: "P<n>", then width, height and (but for bitmaps) the largest
// sample, separated by blanks and comments. False when the header is cut.
bool pnm_size(const std::string &head, declared_size &out)
{
    if (head.size() < 3 || head[0] != 'P' || head[1] < '1' || head[1] > '6')
        return false;
    const int type = head[1] - '0';
    const bool bitmap = type == 1 || type == 4;
    long long values[3] = {0, 0, 0};
    size_t at = 2;
    for (int v = 0; v < (bitmap ? 2 : 3); ++v) {
        for (;;) {
            while (at < head.size() && std::isspace(uint8_t(head[at])))
                ++at;
            if (at < head.size() && head[at] == '#') {
                while (at < head.size() && head[at] != '\n')
                    ++at;
                continue;
            }
            break;
        }
        if (at >= head.size() || !std::isdigit(uint8_t(head[at])))
            return false;
        for (; at < head.size() && std::isdigit(uint8_t(head[at])); ++at) {
            values[v] = values[v] * 10 + (head[at] - '0');
            if (values[v] > INT_MAX)
                return false;
        }
    }
    ++at;  // the one blank before the samples
    out.width = values[0];
    out.height = values[1];
    const long long header = (long long)at, channels = type == 3 || type == 6 ? 3 : 1;
    const long long sample_bytes = values[2] > 255 ? 2 : 1;
    out.least_file_bytes = [type, header, channels, sample_bytes](long long w, long long h) {
        const long long samples = w * h * channels;
        switch (type) {
        case 1: return header + samples;                                  // one digit each
        case 2: case 3: return header + std::max(0ll, samples * 2 - 1);  // digits and blanks
        case 4: return header + (w + 7) / 8 * h;
        default: return header + samples * sample_bytes;
        }
    };
    return true;
}

// DirectDraw surface: a 128-byte header, then the top level's data.
bool dds_size(const std::string &head, declared_size &out)
{
    if (head.compare(0, 4, "DDS ") != 0)
        return false;
    out.height = le32(head, 12);
    out.width = le32(head, 16);
    const long long flags = le32(head, 80), bits = le32(head, 88);
    const std::string fourcc = head.size() >= 88 ? head.substr(84, 4) : std::string();
    const bool blocks = (flags & 0x4) != 0;  // block-compressed
    const long long block_bytes = fourcc == "DXT1" ? 8 : 16, pixel_bytes = std::clamp(bits / 8, 1ll, 16ll);
    out.least_file_bytes = [blocks, block_bytes, pixel_bytes](long long w, long long h) {
        return 128 + (blocks ? (w + 3) / 4 * ((h + 3) / 4) * block_bytes : w * h * pixel_bytes);
    };
    return true;
}

// GIF: the first image's own size decides what the decoder allocates; the
// screen size bounds it as well.
bool gif_size(const std::string &head, declared_size &out)
{
    if (head.compare(0, 6, "GIF87a") != 0 && head.compare(0, 6, "GIF89a") != 0)
        return false;
    out.width = le16(head, 6);
    out.height = le16(head, 8);
    size_t at = 13;
    if (byte_at(head, 10) & 0x80)
        at += 3u << ((byte_at(head, 10) & 7) + 1);
    while (at < head.size()) {
        const unsigned block = byte_at(head, at);
        if (block == 0x2c) {
            out.width = std::max(out.width, le16(head, at + 5));
            out.height = std::max(out.height, le16(head, at + 7));
            break;
        }
        if (block != 0x21)
            break;
        at += 2;  // introducer and label, then sub-blocks up to an empty one
        while (at < head.size() && byte_at(head, at) != 0)
            at += 1 + byte_at(head, at);
        ++at;
    }
    // Dictionary coding gains at most a few thousand pixels per byte.
    out.least_file_bytes = [](long long w, long long h) { return w * h / 4096; };
    return true;
}

// SGI: a 512-byte header; uncompressed files hold every sample.
bool sgi_size(const std::string &head, declared_size &out)
{
    if (be16(head, 0) != 474)
        return false;
    out.width = be16(head, 6);
    out.height = be16(head, 8);
    const long long planes = std::max<long long>(1, be16(head, 10)), depth = std::max<unsigned>(1, byte_at(head, 3));
    const bool verbatim = byte_at(head, 2) == 0;
    out.least_file_bytes = [verbatim, planes, depth](long long w, long long h) {
        return verbatim ? 512 + w * h * planes * depth : 512 + h * planes * 8;
    };
    return true;
}

long long be32(const std::string &s, size_t i) { return be16(s, i) << 16 | be16(s, i + 2); }

// PNG: the header chunk comes first. Deflate packs at most 1032 bytes into
// one, so the file holds at least the rows (each with its filter byte) over
// 1032.
bool png_size(const std::string &head, declared_size &out)
{
    if (head.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0 || head.compare(12, 4, "IHDR") != 0)
        return false;
    out.width = be32(head, 16);
    out.height = be32(head, 20);
    const long long depth = byte_at(head, 24);
    long long samples = 1;
    switch (byte_at(head, 25)) {
    case 2: samples = 3; break;
    case 4: samples = 2; break;
    case 6: samples = 4; break;
    default: break;  // grey and palette
    }
    const long long bits = depth * samples;
    out.least_file_bytes = [bits](long long w, long long h) { return h * (1 + (w * bits + 7) / 8) / 1032; };
    return true;
}

// JPEG 2000, as a code stream or inside its file format: the code stream's
// size segment, else the file's image header box.
bool jpeg2000_size(const std::string &head, declared_size &out)
{
    const size_t soc = head.find(std::string("\xff\x4f\xff\x51", 4));
    if (soc != std::string::npos && soc + 24 <= head.size()) {
        out.width = be32(head, soc + 8) - be32(head, soc + 16);
        out.height = be32(head, soc + 12) - be32(head, soc + 20);
        return true;
    }
    const size_t ihdr = head.find("ihdr");
    if (ihdr == std::string::npos || ihdr + 12 > head.size())
        return false;
    out.height = be32(head, ihdr + 4);
    out.width = be32(head, ihdr + 8);
    return true;
}

// Amiga IFF: the bitmap header chunk.
bool iff_size(const std::string &head, declared_size &out)
{
    const size_t bmhd = head.find("BMHD");
    if (head.compare(0, 4, "FORM") != 0 || bmhd == std::string::npos || bmhd + 12 > head.size())
        return false;
    out.width = be16(head, bmhd + 8);
    out.height = be16(head, bmhd + 10);
    return true;
}

// MNG: the stream's header, and the first frame's own where it is in reach.
bool mng_size(const std::string &head, declared_size &out)
{
    if (head.compare(1, 3, "MNG") != 0 || head.compare(12, 4, "MHDR") != 0)
        return false;
    out.width = be32(head, 16);
    out.height = be32(head, 20);
    for (const char *tag : {"IHDR", "JHDR"}) {
        const size_t at = head.find(tag);
        if (at != std::string::npos && at + 12 <= head.size()) {
            out.width = std::max(out.width, be32(head, at + 4));
            out.height = std::max(out.height, be32(head, at + 8));
        }
    }
    return true;
}

// Wireless bitmap: type 0, then width and height as 7-bit groups; one bit
// a pixel, uncompressed.
bool wbmp_size(const std::string &head, declared_size &out)
{
    if (byte_at(head, 0) != 0 || head.size() < 4)
        return false;
    size_t at = 2;
    while (at < head.size() && (byte_at(head, at - 1) & 0x80))
        ++at;  // extension headers of the fixed-header byte
    long long value[2] = {0, 0};
    for (long long &v : value) {
        do {
            if (at >= head.size() || v > INT_MAX)
                return false;
            v = v << 7 | (byte_at(head, at) & 0x7f);
        } while (byte_at(head, at++) & 0x80);
    }
    out.width = value[0];
    out.height = value[1];
    const long long header = (long long)at;
    out.least_file_bytes = [header](long long w, long long h) { return header + (w + 7) / 8 * h; };
    return true;
}

// X bitmap: C text with "_width" and "_height" defines, then at least three
// characters ("0x0") per byte of eight pixels.
bool xbm_size(const std::string &head, declared_size &out)
{
    auto number_after = [&head](const char *tag) -> long long {
        const size_t at = head.find(tag);
        if (at == std::string::npos)
            return -1;
        long long v = 0;
        size_t i = at + std::strlen(tag);
        while (i < head.size() && std::isspace(uint8_t(head[i])))
            ++i;
        for (; i < head.size() && std::isdigit(uint8_t(head[i])) && v <= INT_MAX; ++i)
            v = v * 10 + (head[i] - '0');
        return v;
    };
    out.width = number_after("_width");
    out.height = number_after("_height");
    if (out.width < 0 || out.height < 0)
        return false;
    out.least_file_bytes = [](long long w, long long h) { return (w + 7) / 8 * h * 3; };
    return true;
}

}  // namespace

std::string kro_cached_pic::declared_size_refusal(const std::string &path, int format)
{
    const auto fif = FREE_IMAGE_FORMAT(format);
    const long long bytes = file_bytes(path);
    if (bytes < 0)
        return "file does not exist";
    declared_size size;
    bool known = false;
    const std::string head = read_head(path, 65536);
    switch (fif) {
    case FIF_PBM: case FIF_PBMRAW: case FIF_PGM: case FIF_PGMRAW: case FIF_PPM: case FIF_PPMRAW:
        known = pnm_size(head, size);
        break;
    case FIF_DDS: known = dds_size(head, size); break;
    case FIF_GIF: known = gif_size(head, size); break;
    case FIF_SGI: known = sgi_size(head, size); break;
    case FIF_PNG: known = png_size(head, size); break;
    case FIF_J2K: case FIF_JP2: known = jpeg2000_size(head, size); break;
    case FIF_IFF: known = iff_size(head, size); break;
    case FIF_MNG: known = mng_size(head, size); break;
    case FIF_WBMP: known = wbmp_size(head, size); break;
    case FIF_XBM: known = xbm_size(head, size); break;
    case FIF_KOALA: size.width = 320; size.height = 200; known = true; break;  // one size only
    default:
        if (FreeImage_FIFSupportsNoPixels(fif)) {
            bitmap_holder header;
            header.reset(FreeImage_Load(fif, path.c_str(), FIF_LOAD_NOPIXELS));
            if (!header.bitmap)
                return "cannot open image format ";
            size.width = FreeImage_GetWidth(header.bitmap);
            size.height = FreeImage_GetHeight(header.bitmap);
            known = true;
            // At least one bit per 8 x 8 block of brightness, taken eight
            // times over to spare every honest file.
            if (fif == FIF_JPEG)
                size.least_file_bytes = [](long long w, long long h) { return w * h / 4096; };
        }
        break;
    }
    if (!known)
        return std::string();  // only the decoded size can be checked
    if (!picture_size_acceptable(size.width, size.height))
        return "picture size out of range ";
    if (size.least_file_bytes && bytes < size.least_file_bytes(size.width, size.height))
        return "picture larger than its file ";
    return std::string();
}

kro_cached_pic::picture_plan kro_cached_pic::plan_picture(int w, int h, int edge, bool no_reduction,
                                                          long long limit)
{
    picture_plan plan;
    plan.width = w;
    plan.height = h;
    if (!no_reduction && edge > 0 && std::max(w, h) > edge) {
        // Square on purpose: the picture is stretched back over its box when drawn.
        plan.width = edge;
        plan.height = edge;
    }
    plan.compressed = !no_reduction && limit < (long long)plan.width * plan.height * 4;
    plan.dxt_width = plan.width / 4 * 4;
    plan.dxt_height = plan.height / 4 * 4;
    if (plan.dxt_width == 0 || plan.dxt_height == 0)
        plan.compressed = false;  // nothing left to compress
    return plan;
}

namespace {

bool is_picture_file(const std::string &file) { return FreeImage_GetFIFFromFilename(file.c_str()) != FIF_UNKNOWN; }

// Numbered sequences become picture folders once that kind exists; until
// then every picture opens on its own.
kro_cached_media *create_picture() { return new kro_cached_pic(); }

}  // namespace

const kro_mediakind kro_cached_pic_kind{kro_kind_picture, kro_file_kind::picture, is_picture_file, nullptr,
                                        create_picture, nullptr, kro_media_list::pictures};

kro_cached_pic::kro_cached_pic() { kind_number = kro_kind_picture; }

kro_cached_pic::~kro_cached_pic()
{
    wait_loaded();
    std::free(loaded_pixels.exchange(nullptr));
    texture_pool().release_texture(texture);
}

void kro_cached_pic::close()
{
    wait_loaded();
    std::free(loaded_pixels.exchange(nullptr));
    texture_pool().release_texture(texture);
    compressed_size = 0;
    max_edge = 0;
    loading = false;
    failed = false;
    failure_reported = false;
    kro_cached_media::close();
}

void kro_cached_pic::wait_loaded()
{
    if (loader.joinable())
        loader.join();
}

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
        if (edge < 4) {
            edge = 4;
            cfg->set_int("/media/images/", "maxedge", edge);
        }
        max_edge = std::min(max_edge, edge);
    }
    static_texture_limit();
    set_format(1, 1, 1, 1000.0f, false, false);
    wait_loaded();  // a reload in place never leaves a loader behind
    failed = false;
    failure_reported = false;
    loading = true;
    try {
        loader = std::thread([this] { Entry(); });
    } catch (const std::system_error &) {
        loading = false;
        error_text = "cannot start the picture loader";
        return false;
    }
    return true;
}

int kro_cached_pic::Entry()
{
    ++running_loaders;
    uint8_t *result = nullptr;
    try {
        result = load_picture();
    } catch (const std::bad_alloc &) {
        error_text = "not enough memory for the picture ";
    }
    --running_loaders;
    if (result)
        loaded_pixels.store(result, std::memory_order_release);
    else
        failed.store(true, std::memory_order_release);
    loading.store(false, std::memory_order_release);
    return 0;
}

uint8_t *kro_cached_pic::load_picture()
{
    const std::string &path = source_file;
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(path.c_str(), 0);
    if (fif == FIF_UNKNOWN)
        fif = FreeImage_GetFIFFromFilename(path.c_str());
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
    const std::string refusal = declared_size_refusal(path, fif);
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
        plan_picture(int(source_w), int(source_h), max_edge, no_reduction, static_texture_limit());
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
        const int workers = running_loaders.load() < 2 ? dxt_workers() : 1;
        dxt_compress_image(source, result, cw, ch, 2, workers);
        compressed_size = s3tc_compressed_size(cw, ch, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
    } else {
        for (int y = 0; y < h; ++y)
            std::memcpy(result + size_t(y) * size_t(w) * 4, FreeImage_GetScanLine(converted.bitmap, y), size_t(w) * 4);
    }
    // The real format goes in last but one: the GUI thread looks at the
    // pixels first and only then at the size.
    set_format(plan.width, plan.height, 1, 1000.0f, false, false);
    return result;
}

void kro_cached_pic::report_failure_once()
{
    if (failure_reported || !load_failed())
        return;
    failure_reported = true;
    report_error("not opening " + source_file + " -- " + error_text);
}

void kro_cached_pic::housekeeping() { report_failure_once(); }

unsigned kro_cached_pic::upload_frame(unsigned &out, kro_media_user *, int)
{
    uint8_t *pixels = loaded_pixels.load(std::memory_order_acquire);
    if (!pixels) {
        report_failure_once();
        out = texture ? texture : texture_pool().placeholder_rgb();
        return out;
    }
    int w, h;
    get_frame_size(w, h);
    if (use_compressed()) {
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
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    std::free(loaded_pixels.exchange(nullptr));
    out = texture;
    return out;
}
