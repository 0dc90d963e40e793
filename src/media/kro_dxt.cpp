#include "media/kro_dxt.h"

#include <emmintrin.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

inline int clamp_byte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline uint16_t color_565(uint32_t c)
{
    const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    return uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

inline void put16(uint8_t *&out, uint16_t v)
{
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
    out += 2;
}

struct block_rows {
    __m128i row[4];
};

inline block_rows load_block(const uint8_t *source, int stride)
{
    block_rows b;
    for (int y = 0; y < 4; ++y)
        b.row[y] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + y * stride));
    return b;
}

// Per-lane minimum and maximum over the 16 pixels, with the inset applied:
// min + (max - min) / 16 and max - (max - min) / 16. Lane order RGBA.
inline void block_endpoints(const block_rows &b, uint32_t &lo, uint32_t &hi)
{
    __m128i mn = _mm_min_epu8(_mm_min_epu8(b.row[0], b.row[1]), _mm_min_epu8(b.row[2], b.row[3]));
    __m128i mx = _mm_max_epu8(_mm_max_epu8(b.row[0], b.row[1]), _mm_max_epu8(b.row[2], b.row[3]));
    mn = _mm_min_epu8(mn, _mm_shuffle_epi32(mn, _MM_SHUFFLE(1, 0, 3, 2)));
    mx = _mm_max_epu8(mx, _mm_shuffle_epi32(mx, _MM_SHUFFLE(1, 0, 3, 2)));
    mn = _mm_min_epu8(mn, _mm_shuffle_epi32(mn, _MM_SHUFFLE(2, 3, 0, 1)));
    mx = _mm_max_epu8(mx, _mm_shuffle_epi32(mx, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i zero = _mm_setzero_si128();
    const __m128i mn16 = _mm_unpacklo_epi8(mn, zero);
    const __m128i mx16 = _mm_unpacklo_epi8(mx, zero);
    const __m128i inset = _mm_srli_epi16(_mm_sub_epi16(mx16, mn16), 4);
    const __m128i lo16 = _mm_add_epi16(mn16, inset);
    const __m128i hi16 = _mm_sub_epi16(mx16, inset);
    lo = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(lo16, lo16)));
    hi = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(hi16, hi16)));
}

// Quantised endpoint with its bits replicated back to 8 bits; alpha lane 0.
inline uint32_t replicate_565(uint32_t c)
{
    const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    const uint32_t rr = (r & 0xF8) | (r >> 5);
    const uint32_t gg = (g & 0xFC) | (g >> 6);
    const uint32_t bb = (b & 0xF8) | (b >> 5);
    return rr | (gg << 8) | (bb << 16);
}

inline uint32_t third_mix(uint32_t a, uint32_t b)
{
    // ((2a + b) * 21846) >> 16 per lane: 21846 stands in for 65536 / 3.
    uint32_t out = 0;
    for (int lane = 0; lane < 3; ++lane) {
        const uint32_t va = (a >> (8 * lane)) & 0xFF, vb = (b >> (8 * lane)) & 0xFF;
        out |= (((2 * va + vb) * 21846) >> 16) << (8 * lane);
    }
    return out;
}

// Sum over the 4 bytes of each pixel of |pixel - palette|: 4 dwords.
inline __m128i pixel_distance(__m128i pixels, __m128i palette)
{
    const __m128i diff = _mm_or_si128(_mm_subs_epu8(pixels, palette), _mm_subs_epu8(palette, pixels));
    const __m128i pairs = _mm_add_epi16(_mm_and_si128(diff, _mm_set1_epi16(0x00FF)), _mm_srli_epi16(diff, 8));
    return _mm_madd_epi16(pairs, _mm_set1_epi16(1));
}

void emit_color_indices(const block_rows &b, uint32_t lo, uint32_t hi, uint8_t *&out)
{
    const uint32_t p[4] = {replicate_565(hi), replicate_565(lo), 0, 0};
    const uint32_t p2 = third_mix(p[0], p[1]);
    const uint32_t p3 = third_mix(p[1], p[0]);
    const __m128i pal0 = _mm_set1_epi32(int(p[0]));
    const __m128i pal1 = _mm_set1_epi32(int(p[1]));
    const __m128i pal2 = _mm_set1_epi32(int(p2));
    const __m128i pal3 = _mm_set1_epi32(int(p3));

    __m128i d[4][2];  // palette entry, pixels 0-7 / 8-15 as words
    for (int half = 0; half < 2; ++half) {
        const __m128i ra = b.row[2 * half], rb = b.row[2 * half + 1];
        d[0][half] = _mm_packs_epi32(pixel_distance(ra, pal0), pixel_distance(rb, pal0));
        d[1][half] = _mm_packs_epi32(pixel_distance(ra, pal1), pixel_distance(rb, pal1));
        d[2][half] = _mm_packs_epi32(pixel_distance(ra, pal2), pixel_distance(rb, pal2));
        d[3][half] = _mm_packs_epi32(pixel_distance(ra, pal3), pixel_distance(rb, pal3));
    }
    const __m128i one = _mm_set1_epi16(1);
    uint32_t indices = 0;
    for (int half = 0; half < 2; ++half) {
        const __m128i b0 = _mm_cmpgt_epi16(d[0][half], d[3][half]);
        const __m128i b1 = _mm_cmpgt_epi16(d[1][half], d[2][half]);
        const __m128i b2 = _mm_cmpgt_epi16(d[0][half], d[2][half]);
        const __m128i b3 = _mm_cmpgt_epi16(d[1][half], d[3][half]);
        const __m128i b4 = _mm_cmpgt_epi16(d[2][half], d[3][half]);
        const __m128i low = _mm_and_si128(_mm_and_si128(b0, b4), one);
        const __m128i high = _mm_and_si128(_mm_or_si128(_mm_and_si128(b1, b2), _mm_and_si128(b0, b3)), one);
        alignas(16) uint16_t idx[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(idx), _mm_or_si128(low, _mm_slli_epi16(high, 1)));
        for (int i = 0; i < 8; ++i)
            indices |= uint32_t(idx[i]) << (2 * (8 * half + i));
    }
    for (int k = 0; k < 4; ++k)
        *out++ = uint8_t(indices >> (8 * k));
}

void emit_alpha_block(const block_rows &b, uint32_t lo, uint32_t hi, uint8_t *&out)
{
    const int mx = int(hi >> 24), mn = int(lo >> 24);
    *out++ = uint8_t(mx);
    *out++ = uint8_t(mn);
    const int mid = (mx - mn) / 14;
    const int t[7] = {
        mn + mid,
        (6 * mx + mn) / 7 + mid,
        (5 * mx + 2 * mn) / 7 + mid,
        (4 * mx + 3 * mn) / 7 + mid,
        (3 * mx + 4 * mn) / 7 + mid,
        (2 * mx + 5 * mn) / 7 + mid,
        (mx + 6 * mn) / 7 + mid,
    };
    // The 16 alpha bytes, in pixel order, in one register.
    const __m128i a01 = _mm_packs_epi32(_mm_srli_epi32(b.row[0], 24), _mm_srli_epi32(b.row[1], 24));
    const __m128i a23 = _mm_packs_epi32(_mm_srli_epi32(b.row[2], 24), _mm_srli_epi32(b.row[3], 24));
    const __m128i alpha = _mm_packus_epi16(a01, a23);
    __m128i count = _mm_set1_epi8(1);
    for (int k = 0; k < 7; ++k) {
        const __m128i threshold = _mm_set1_epi8(char(uint8_t(t[k])));
        const __m128i at_most = _mm_cmpeq_epi8(_mm_min_epu8(alpha, threshold), alpha);
        count = _mm_sub_epi8(count, at_most);
    }
    const __m128i n = _mm_and_si128(count, _mm_set1_epi8(7));
    const __m128i below_two = _mm_cmplt_epi8(n, _mm_set1_epi8(2));
    const __m128i index = _mm_xor_si128(n, _mm_and_si128(below_two, _mm_set1_epi8(1)));
    alignas(16) uint8_t idx[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(idx), index);
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i)
        bits |= uint64_t(idx[i]) << (3 * i);
    for (int k = 0; k < 6; ++k)
        *out++ = uint8_t(bits >> (8 * k));
}

template <bool with_alpha>
int compress_slice(const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    if (!source || !destination || width < 4 || rows < 4)
        return 0;
    uint8_t *out = destination;
    for (int j = 0; j + 4 <= rows; j += 4) {
        for (int i = 0; i + 4 <= width; i += 4) {
            const block_rows b = load_block(source + size_t(j) * size_t(stride) + size_t(i) * 4, stride);
            uint32_t lo, hi;
            block_endpoints(b, lo, hi);
            if (with_alpha)
                emit_alpha_block(b, lo, hi, out);
            put16(out, color_565(hi));
            put16(out, color_565(lo));
            emit_color_indices(b, lo, hi, out);
        }
    }
    return int(out - destination);
}

int ycocg_slice(const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    if (!source || !destination || width < 4 || rows < 4)
        return 0;
    const size_t row_bytes = size_t(width) * 4;
    std::vector<uint8_t> converted(row_bytes * size_t(rows), 0);
    for (int y = 0; y < rows; ++y) {
        const uint8_t *in = source + size_t(y) * size_t(stride);
        uint8_t *out = converted.data() + size_t(y) * row_bytes;
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            const int co = int(in[0]) - int(in[2]);
            const int t = int(in[2]) + co / 2;
            const int cg = int(in[1]) - t;
            const int y_luma = t + cg / 2;
            out[0] = uint8_t(clamp_byte(co + 128));
            out[1] = uint8_t(clamp_byte(cg + 96));
            out[2] = 0;
            out[3] = uint8_t(y_luma);
        }
    }
    return compress_slice<true>(converted.data(), destination, width, rows, int(row_bytes));
}

int dxt1_work(const uint8_t *s, uint8_t *d, int w, int r, int stride) { return compress_slice<false>(s, d, w, r, stride); }
int dxt5_work(const uint8_t *s, uint8_t *d, int w, int r, int stride) { return compress_slice<true>(s, d, w, r, stride); }

}  // namespace

int compress_dxt1(const uint8_t *source, uint8_t *destination, int width, int rows)
{
    return compress_slice<false>(source, destination, width, rows, width * 4);
}

int compress_dxt5(const uint8_t *source, uint8_t *destination, int width, int rows)
{
    return compress_slice<true>(source, destination, width, rows, width * 4);
}

int compress_ycocg_dxt5(const uint8_t *source, uint8_t *destination, int width, int rows)
{
    return ycocg_slice(source, destination, width, rows, width * 4);
}

int compress_dxt1_strided(const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    return compress_slice<false>(source, destination, width, rows, stride);
}

int compress_dxt5_strided(const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    return compress_slice<true>(source, destination, width, rows, stride);
}

int kro_dxtthread::Entry()
{
    if (function && work.source && work.destination)
        work.bytes_written = function(work.source, work.destination, work.width, work.rows, work.stride);
    return 0;
}

int dxt_compress(const uint8_t *source, uint8_t *destination, int width, int height, int type,
                 int workers)
{
    if (workers != 1 && workers != 2 && workers != 4) {
        std::fputs("DXT> Errror, number of thread should be 1, 2 or 4\n", stderr);
        workers -= workers % 2;
        if (workers < 1)
            workers = 1;
    }
    if (!source || !destination || width < 4 || height < 4)
        return 0;
    const int stride = width * 4;
    const int columns = width - width % 4;
    const int block_rows_total = height / 4;
    if (workers > block_rows_total)
        workers = block_rows_total;

    kro_dxtthread::work_function function = nullptr;
    int bytes_per_block = 16;
    switch (type) {
    case kro_dxt_dxt1: function = dxt1_work; bytes_per_block = 8; break;
    case kro_dxt_dxt5: function = dxt5_work; break;
    case kro_dxt_ycocg_dxt5: function = ycocg_slice; break;
    default: break;
    }

    // Whole block rows are shared out evenly; the last worker also takes the
    // block rows that do not divide evenly, so no row is left uncompressed.
    const int rows_per_worker = (block_rows_total / workers) * 4;
    const size_t slice_destination = size_t(rows_per_worker / 4) * size_t(columns / 4) * size_t(bytes_per_block);
    std::vector<std::unique_ptr<kro_dxtthread>> threads;
    threads.reserve(size_t(workers));
    for (int k = 0; k < workers; ++k) {
        kro_dxtthread::job job;
        job.width = columns;
        job.rows = (k == workers - 1) ? block_rows_total * 4 - k * rows_per_worker : rows_per_worker;
        job.stride = stride;
        job.source = source + size_t(k) * size_t(rows_per_worker) * size_t(stride);
        job.destination = destination + size_t(k) * slice_destination;
        threads.push_back(std::make_unique<kro_dxtthread>(job, function));
    }
    // The first slice runs on the caller's thread: one worker costs no thread.
    for (size_t k = 1; k < threads.size(); ++k)
        threads[k]->run();
    if (!threads.empty())
        threads[0]->Entry();
    int total = 0;
    for (auto &t : threads)
        total += t->wait();
    return total;
}

void dxt_compress_image(const uint8_t *source, uint8_t *destination, int width, int height, int mode,
                        int thread_count)
{
    dxt_compress(source, destination, width, height, mode == 2 ? kro_dxt_dxt5 : kro_dxt_dxt1, thread_count);
}

int compress_dxt1_image(const uint8_t *source, int width, int height, uint8_t *destination)
{
    return dxt_compress(source, destination, width, height, kro_dxt_dxt1, 1);
}

int s3tc_compressed_size(int width, int height, int gl_format)
{
    const long w4 = (long(width) + 3) / 4 * 4;
    const long h4 = (long(height) + 3) / 4 * 4;
    const long n = w4 * h4;
    switch (gl_format) {
    case 0x83A0: case 0x83A1: case 0x83F0: case 0x83F1:
        return n > 14 ? int(n / 2) : 8;
    case 0x83A2: case 0x83A3: case 0x83F2: case 0x83F3:
        return n >= 15 ? int(n) : 16;
    default:
        return 0;
    }
}
