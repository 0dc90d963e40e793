#include "media/kro_dxt.h"

#include <emmintrin.h>
#include <squish.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The block coder's steps are written as functions but must be one loop body:
// passed through memory, the registers between them cost more than the work.
#define KRO_DXT_INLINE inline __attribute__((always_inline))

inline int clamp_byte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

KRO_DXT_INLINE void put16(uint8_t *out, uint16_t v)
{
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
}

KRO_DXT_INLINE void put32(uint8_t *out, uint32_t v) { std::memcpy(out, &v, 4); }

struct block_rows {
    __m128i row[4];
};

KRO_DXT_INLINE block_rows load_block(const uint8_t *source, int stride)
{
    block_rows b;
    #pragma GCC unroll 4
    for (int y = 0; y < 4; ++y)
        b.row[y] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + y * stride));
    return b;
}

// Sum of the four dwords of a, b, c and d, in that order.
KRO_DXT_INLINE __m128i sum4(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// The three colour lanes of the block's rows, one pixel per dword.
struct block_planes {
    __m128i lane[3][4];
};

KRO_DXT_INLINE block_planes split_lanes(const block_rows &b)
{
    const __m128i byte = _mm_set1_epi32(0xFF);
    block_planes p;
    #pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        p.lane[0][y] = _mm_and_si128(b.row[y], byte);
        p.lane[1][y] = _mm_and_si128(_mm_srli_epi32(b.row[y], 8), byte);
        p.lane[2][y] = _mm_and_si128(_mm_srli_epi32(b.row[y], 16), byte);
    }
    return p;
}

// Per-lane minimum and maximum over the 16 pixels, with the inset applied:
// min + (max - min) / 16 and max - (max - min) / 16. Lane order as stored.
// The colour lanes whose values fall while the widest colour lane rises
// (negative covariance) have their two endpoint values exchanged, so that
// the endpoints span the box diagonal along which the colours lie.
KRO_DXT_INLINE void block_endpoints(const block_rows &b, const block_planes &planes, uint32_t &lo, uint32_t &hi)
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
    const __m128i extent = _mm_sub_epi16(mx16, mn16);
    const __m128i inset = _mm_srli_epi16(extent, 4);
    const __m128i lo16 = _mm_add_epi16(mn16, inset);
    const __m128i hi16 = _mm_sub_epi16(mx16, inset);
    lo = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(lo16, lo16)));
    hi = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(hi16, hi16)));

    // Lane sums and the sums of the lane products give the covariances:
    // 16 sum(xy) - sum(x) sum(y).
    __m128i s[3] = {planes.lane[0][0], planes.lane[1][0], planes.lane[2][0]};
    __m128i p01 = _mm_madd_epi16(planes.lane[0][0], planes.lane[1][0]);
    __m128i p02 = _mm_madd_epi16(planes.lane[0][0], planes.lane[2][0]);
    __m128i p12 = _mm_madd_epi16(planes.lane[1][0], planes.lane[2][0]);
    #pragma GCC unroll 4
    for (int y = 1; y < 4; ++y) {
        #pragma GCC unroll 4
        for (int l = 0; l < 3; ++l)
            s[l] = _mm_add_epi32(s[l], planes.lane[l][y]);
        p01 = _mm_add_epi32(p01, _mm_madd_epi16(planes.lane[0][y], planes.lane[1][y]));
        p02 = _mm_add_epi32(p02, _mm_madd_epi16(planes.lane[0][y], planes.lane[2][y]));
        p12 = _mm_add_epi32(p12, _mm_madd_epi16(planes.lane[1][y], planes.lane[2][y]));
    }
    alignas(16) int32_t products[4], sums[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(products), sum4(p01, p02, p12, zero));
    _mm_store_si128(reinterpret_cast<__m128i *>(sums), sum4(s[0], s[1], s[2], zero));
    const int cov01 = 16 * products[0] - sums[0] * sums[1];
    const int cov02 = 16 * products[1] - sums[0] * sums[2];
    const int cov12 = 16 * products[2] - sums[1] * sums[2];

    const uint32_t range = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(extent, extent)));
    const uint32_t r0 = range & 0xFF, r1 = (range >> 8) & 0xFF, r2 = (range >> 16) & 0xFF;
    uint32_t flip = 0;
    if (r1 >= r0 && r1 >= r2) {
        flip = (cov01 < 0 ? 0xFFu : 0u) | (cov12 < 0 ? 0xFF0000u : 0u);
    } else if (r0 >= r2) {
        flip = (cov01 < 0 ? 0xFF00u : 0u) | (cov02 < 0 ? 0xFF0000u : 0u);
    } else {
        flip = (cov02 < 0 ? 0xFFu : 0u) | (cov12 < 0 ? 0xFF00u : 0u);
    }
    const uint32_t swapped = (lo ^ hi) & flip;
    lo ^= swapped;
    hi ^= swapped;
}

// The two colour endpoints of a block side by side as words, lanes 0-3
// colour0 and lanes 4-7 colour1 (alpha lanes 0), each lane widened back to
// 8 bits from its 565 field by bit replication (lanes 0 and 2: 5 bits, lane
// 1: 6 bits), with the two 565 words.
struct endpoint_pair {
    __m128i replicated;
    uint16_t c0, c1;
};

// From two endpoints (RGBA bytes): their 565 fields are the top bits of each
// lane, or, with nearest, the field values nearest to each lane. Colour0 is
// kept above colour1, so that DXT1 decodes the block with four colours;
// equal endpoints give a palette of one colour.
KRO_DXT_INLINE endpoint_pair make_endpoints(uint32_t first, uint32_t second, bool nearest)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i e = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(first)), _mm_cvtsi32_si128(int(second))),
                                  zero);
    const __m128i red_blue = _mm_setr_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
    const __m128i green = _mm_setr_epi16(0, -1, 0, 0, 0, -1, 0, 0);
    if (nearest) {
        // (v levels + 127) / 255, the division as (x + 1 + x / 256) / 256,
        // put back at the top of the byte.
        __m128i x = _mm_add_epi16(_mm_mullo_epi16(e, _mm_setr_epi16(31, 63, 31, 0, 31, 63, 31, 0)),
                                  _mm_set1_epi16(127));
        x = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
        e = _mm_mullo_epi16(x, _mm_setr_epi16(8, 4, 8, 0, 8, 4, 8, 0));
    }
    const __m128i fields = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(e, 3), red_blue),
                                        _mm_and_si128(_mm_srli_epi16(e, 2), green));
    __m128i words = _mm_madd_epi16(fields, _mm_setr_epi16(2048, 32, 1, 0, 2048, 32, 1, 0));
    words = _mm_add_epi32(words, _mm_srli_epi64(words, 32));
    endpoint_pair out;
    out.c0 = uint16_t(_mm_cvtsi128_si32(words));
    out.c1 = uint16_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(words, words)));
    const __m128i low = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(e, 5), red_blue),
                                     _mm_and_si128(_mm_srli_epi16(e, 6), green));
    out.replicated = _mm_or_si128(_mm_and_si128(e, _mm_setr_epi16(0xF8, 0xFC, 0xF8, 0, 0xF8, 0xFC, 0xF8, 0)), low);
    if (out.c0 < out.c1) {
        std::swap(out.c0, out.c1);
        out.replicated = _mm_shuffle_epi32(out.replicated, _MM_SHUFFLE(1, 0, 3, 2));
    }
    return out;
}

// Where each pixel lies between the palette's two ends p0 and p1, as the
// number (0 to 3) of the thresholds halfway between neighbouring palette
// entries p0, (2 p0 + p1) / 3, (p0 + 2 p1) / 3, p1 that its projection on
// the line from p0 to p1 passes: 0 is nearest to p0, 3 nearest to p1. The
// four entries lie on one line, so the nearest projection is the nearest
// entry. One dword per pixel, one register per block row. A block whose two
// ends are equal gets 0 everywhere.
struct block_steps {
    __m128i row[4];
};

KRO_DXT_INLINE block_steps color_steps(const block_planes &planes, const endpoint_pair &ends)
{
    const __m128i p01 = ends.replicated;
    const __m128i d = _mm_sub_epi16(_mm_shuffle_epi32(p01, _MM_SHUFFLE(1, 0, 3, 2)), p01);  // low half p1 - p0
    __m128i at = _mm_madd_epi16(p01, _mm_unpacklo_epi64(d, d));
    at = _mm_add_epi32(at, _mm_srli_epi64(at, 32));
    const int at0 = _mm_cvtsi128_si32(at), at1 = _mm_cvtsi128_si32(_mm_unpackhi_epi64(at, at));
    // 6 (x . d) against 6 (p0 . d) + (1, 3, 5) |d|^2: whole numbers throughout.
    const int span = at1 - at0;
    const __m128i t1 = _mm_set1_epi32(6 * at0 + span);
    const __m128i t2 = _mm_set1_epi32(6 * at0 + 3 * span);
    const __m128i t3 = _mm_set1_epi32(6 * at0 + 5 * span);
    const __m128i d6 = _mm_unpacklo_epi16(_mm_mullo_epi16(d, _mm_set1_epi16(6)), _mm_setzero_si128());
    const __m128i d0 = _mm_shuffle_epi32(d6, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128i d1 = _mm_shuffle_epi32(d6, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128i d2 = _mm_shuffle_epi32(d6, _MM_SHUFFLE(2, 2, 2, 2));
    block_steps out;
    #pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        const __m128i dot = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(planes.lane[0][y], d0),
                                                        _mm_madd_epi16(planes.lane[1][y], d1)),
                                          _mm_madd_epi16(planes.lane[2][y], d2));
        const __m128i passed = _mm_add_epi32(_mm_add_epi32(_mm_cmpgt_epi32(dot, t1), _mm_cmpgt_epi32(dot, t2)),
                                             _mm_cmpgt_epi32(dot, t3));
        out.row[y] = _mm_sub_epi32(_mm_setzero_si128(), passed);
    }
    return out;
}

// Packs the block's steps into its 32-bit index word, pixel i in bits 2i and
// 2i + 1: steps 0, 1, 2, 3 are the indices 0 (colour0), 2, 3 and 1
// (colour1). Neighbours are merged by multiply-adds.
KRO_DXT_INLINE uint32_t pack_indices(const block_steps &steps)
{
    __m128i half[2];
    #pragma GCC unroll 4
    for (int h = 0; h < 2; ++h) {
        const __m128i c = _mm_packs_epi32(steps.row[2 * h], steps.row[2 * h + 1]);
        const __m128i high = _mm_srli_epi16(c, 1);
        half[h] = _mm_or_si128(high, _mm_slli_epi16(_mm_and_si128(_mm_xor_si128(c, high), _mm_set1_epi16(1)), 1));
    }
    const __m128i by4 = _mm_setr_epi16(1, 4, 1, 4, 1, 4, 1, 4);
    const __m128i by16 = _mm_setr_epi16(1, 16, 1, 16, 1, 16, 1, 16);
    const __m128i nibbles = _mm_packs_epi32(_mm_madd_epi16(half[0], by4), _mm_madd_epi16(half[1], by4));
    const __m128i bytes = _mm_madd_epi16(nibbles, by16);  // 4 dwords, each one byte of the word
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), _mm_setzero_si128());
    return uint32_t(_mm_cvtsi128_si32(packed));
}

// Least-squares endpoints for the chosen steps: every pixel is taken as
// w e0 + (1 - w) e1 with w = (3 - step) / 3, and e0, e1 solve the normal
// equations lane by lane. False when all pixels share one step (nothing to
// solve); the endpoints then stay.
KRO_DXT_INLINE bool refit_endpoints(const block_planes &planes, const block_steps &steps, uint32_t &first,
                                    uint32_t &second)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i three = _mm_set1_epi32(3);
    __m128i w[4];
    #pragma GCC unroll 4
    for (int y = 0; y < 4; ++y)
        w[y] = _mm_sub_epi32(three, steps.row[y]);
    __m128i wx[3], x[3];
    __m128i ww = _mm_madd_epi16(w[0], w[0]), wsum = w[0];
    #pragma GCC unroll 4
    for (int l = 0; l < 3; ++l) {
        wx[l] = _mm_madd_epi16(w[0], planes.lane[l][0]);
        x[l] = planes.lane[l][0];
    }
    #pragma GCC unroll 4
    for (int y = 1; y < 4; ++y) {
        ww = _mm_add_epi32(ww, _mm_madd_epi16(w[y], w[y]));
        wsum = _mm_add_epi32(wsum, w[y]);
        #pragma GCC unroll 4
        for (int l = 0; l < 3; ++l) {
            wx[l] = _mm_add_epi32(wx[l], _mm_madd_epi16(w[y], planes.lane[l][y]));
            x[l] = _mm_add_epi32(x[l], planes.lane[l][y]);
        }
    }
    alignas(16) int32_t swx[4], sx[4], sw[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(swx), sum4(wx[0], wx[1], wx[2], zero));
    _mm_store_si128(reinterpret_cast<__m128i *>(sx), sum4(x[0], x[1], x[2], zero));
    _mm_store_si128(reinterpret_cast<__m128i *>(sw), sum4(ww, wsum, zero, zero));
    // In thirds: a = w, b = 3 - w. Sums of a², ab, b².
    const int aa = sw[0];
    const int ab = 3 * sw[1] - sw[0];
    const int bb = 9 * 16 - 6 * sw[1] + sw[0];
    const int det = aa * bb - ab * ab;
    if (det == 0)
        return false;
    const float scale = 3.0f / float(det);
    uint32_t e0 = 0, e1 = 0;
    #pragma GCC unroll 4
    for (int l = 0; l < 3; ++l) {
        const int ax = swx[l];
        const int bx = 3 * sx[l] - swx[l];
        const int v0 = clamp_byte(int(float(bb * ax - ab * bx) * scale + 0.5f));
        const int v1 = clamp_byte(int(float(aa * bx - ab * ax) * scale + 0.5f));
        e0 |= uint32_t(v0) << (8 * l);
        e1 |= uint32_t(v1) << (8 * l);
    }
    first = e0;
    second = e1;
    return true;
}

KRO_DXT_INLINE void emit_alpha_block(const block_rows &b, uint32_t lo, uint32_t hi, uint8_t *out)
{
    const int mx = int(hi >> 24), mn = int(lo >> 24);
    out[0] = uint8_t(mx);
    out[1] = uint8_t(mn);
    const int mid = (mx - mn) / 14;
    // The thresholds min + mid, ((7 - k) max + k min) / 7 + mid for k = 1 to
    // 6, each truncated to a byte, in word lanes 0 to 6; lane 7 is 255, which
    // every alpha passes, so that the count starts at 1. The division by 7
    // is a multiply-high by 9363, exact for these sums (at most 7 x 255).
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(_mm_set1_epi16(short(mx)), _mm_setr_epi16(0, 6, 5, 4, 3, 2, 1, 0)),
                              _mm_mullo_epi16(_mm_set1_epi16(short(mn)), _mm_setr_epi16(7, 1, 2, 3, 4, 5, 6, 0)));
    t = _mm_add_epi16(_mm_mulhi_epu16(t, _mm_set1_epi16(9363)), _mm_set1_epi16(short(mid)));
    t = _mm_or_si128(_mm_and_si128(t, _mm_set1_epi16(0xFF)), _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0xFF));
    const __m128i doubled = _mm_unpacklo_epi8(_mm_packus_epi16(t, t), _mm_packus_epi16(t, t));
    // The 16 alpha bytes, in pixel order, in one register.
    const __m128i a01 = _mm_packs_epi32(_mm_srli_epi32(b.row[0], 24), _mm_srli_epi32(b.row[1], 24));
    const __m128i a23 = _mm_packs_epi32(_mm_srli_epi32(b.row[2], 24), _mm_srli_epi32(b.row[3], 24));
    const __m128i alpha = _mm_packus_epi16(a01, a23);
    __m128i count = _mm_setzero_si128();
    auto pass = [&](__m128i threshold) {
        count = _mm_sub_epi8(count, _mm_cmpeq_epi8(_mm_min_epu8(alpha, threshold), alpha));
    };
    const __m128i low = _mm_shufflelo_epi16(doubled, 0x00), low1 = _mm_shufflelo_epi16(doubled, 0x55);
    const __m128i low2 = _mm_shufflelo_epi16(doubled, 0xAA), low3 = _mm_shufflelo_epi16(doubled, 0xFF);
    const __m128i high = _mm_shufflehi_epi16(doubled, 0x00), high1 = _mm_shufflehi_epi16(doubled, 0x55);
    const __m128i high2 = _mm_shufflehi_epi16(doubled, 0xAA), high3 = _mm_shufflehi_epi16(doubled, 0xFF);
    pass(_mm_shuffle_epi32(low, 0x00));
    pass(_mm_shuffle_epi32(low1, 0x00));
    pass(_mm_shuffle_epi32(low2, 0x00));
    pass(_mm_shuffle_epi32(low3, 0x00));
    pass(_mm_shuffle_epi32(high, 0xAA));
    pass(_mm_shuffle_epi32(high1, 0xAA));
    pass(_mm_shuffle_epi32(high2, 0xAA));
    pass(_mm_shuffle_epi32(high3, 0xAA));
    const __m128i n = _mm_and_si128(count, _mm_set1_epi8(7));
    const __m128i below_two = _mm_cmplt_epi8(n, _mm_set1_epi8(2));
    const __m128i index = _mm_xor_si128(n, _mm_and_si128(below_two, _mm_set1_epi8(1)));
    // Merge neighbours by multiply-adds: 3 bits into 6, 6 into 12.
    const __m128i zero = _mm_setzero_si128();
    const __m128i by8 = _mm_setr_epi16(1, 8, 1, 8, 1, 8, 1, 8);
    const __m128i sixes = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(index, zero), by8),
                                          _mm_madd_epi16(_mm_unpackhi_epi8(index, zero), by8));
    const __m128i words = _mm_madd_epi16(sixes, _mm_setr_epi16(1, 64, 1, 64, 1, 64, 1, 64));
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), words);
    const uint64_t bits = uint64_t(lanes[0]) | (uint64_t(lanes[1]) << 12) | (uint64_t(lanes[2]) << 24) |
                          (uint64_t(lanes[3]) << 36);
    for (int k = 0; k < 6; ++k)
        out[2 + k] = uint8_t(bits >> (8 * k));
}

// One 4x4 block: the alpha block for DXT5, then colour0, colour1 and the
// index word.
template <bool with_alpha, bool refine>
KRO_DXT_INLINE void code_block(const uint8_t *source, int stride, uint8_t *out)
{
    const block_rows b = load_block(source, stride);
    const block_planes planes = split_lanes(b);
    uint32_t lo, hi;
    block_endpoints(b, planes, lo, hi);
    if (with_alpha) {
        emit_alpha_block(b, lo, hi, out);
        out += 8;
    }
    endpoint_pair ends = make_endpoints(hi, lo, false);
    block_steps steps = color_steps(planes, ends);
    uint32_t e0, e1;
    if (refine && ends.c0 != ends.c1 && refit_endpoints(planes, steps, e0, e1)) {
        ends = make_endpoints(e0, e1, true);
        steps = color_steps(planes, ends);
    }
    put16(out, ends.c0);
    put16(out + 2, ends.c1);
    put32(out + 4, pack_indices(steps));
}

// Built twice: for processors with AVX2 the same vector code gets the
// three-operand encoding, which saves most of the register copies.
template <bool with_alpha, bool refine>
__attribute__((target_clones("avx2", "default"))) int compress_slice(const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    if (!source || !destination || width < 4 || rows < 4)
        return 0;
    constexpr int block_bytes = with_alpha ? 16 : 8;
    uint8_t *out = destination;
    for (int j = 0; j + 4 <= rows; j += 4) {
        const uint8_t *row = source + size_t(j) * size_t(stride);
        for (int i = 0; i + 4 <= width; i += 4, out += block_bytes)
            code_block<with_alpha, refine>(row + size_t(i) * 4, stride, out);
    }
    return int(out - destination);
}

// The YCoCg form of full-range RGB, every value kept: Co = R - B and
// Cg = G - (B + Co / 2) span -255 to 255, so both are halved around 128.
// Stored as (Co / 2 + 128, Cg / 2 + 128, 0, Y); the decoder reads
// Co = 2 (byte0 - 128) and Cg = 2 (byte1 - 128).
KRO_DXT_INLINE void ycocg_pixel(const uint8_t *in, uint8_t *out)
{
    const int co = int(in[0]) - int(in[2]);
    const int t = int(in[2]) + co / 2;
    const int cg = int(in[1]) - t;
    const int y_luma = t + cg / 2;
    out[0] = uint8_t(co / 2 + 128);
    out[1] = uint8_t(cg / 2 + 128);
    out[2] = 0;
    out[3] = uint8_t(y_luma);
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
        for (int x = 0; x < width; ++x, in += 4, out += 4)
            ycocg_pixel(in, out);
    }
    return compress_slice<true, false>(converted.data(), destination, width, rows, int(row_bytes));
}

int dxt1_work(const uint8_t *s, uint8_t *d, int w, int r, int stride) { return compress_slice<false, false>(s, d, w, r, stride); }
int dxt5_work(const uint8_t *s, uint8_t *d, int w, int r, int stride) { return compress_slice<true, false>(s, d, w, r, stride); }

// Worker threads kept for the whole run of the program: starting threads for
// every picture costs more than a small picture's coding. Slices wait in one
// queue; a caller waiting for its own slices codes queued ones meanwhile, so
// several callers at once never wait on each other's idle time.
class slice_workers {
public:
    static slice_workers &shared()
    {
        static slice_workers workers;
        return workers;
    }

    void submit(kro_dxtthread *slice)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            start_threads_locked();
            queue.push_back(slice);
        }
        work_ready.notify_one();
    }

    void wait_for(const std::atomic<bool> &finished)
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!finished.load(std::memory_order_acquire)) {
            if (!queue.empty()) {
                kro_dxtthread *slice = queue.front();
                queue.pop_front();
                lock.unlock();
                run(slice);
                lock.lock();
                continue;
            }
            slice_done.wait(lock);
        }
    }

    ~slice_workers()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        work_ready.notify_all();
        for (auto &t : threads)
            t.join();
    }

private:
    static constexpr int thread_count = 3;  // the three helpers of four workers

    void start_threads_locked()
    {
        if (!threads.empty())
            return;
        for (int k = 0; k < thread_count; ++k)
            threads.emplace_back([this] { serve(); });
    }

    void serve()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            work_ready.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;
            kro_dxtthread *slice = queue.front();
            queue.pop_front();
            lock.unlock();
            run(slice);
            lock.lock();
        }
    }

    void run(kro_dxtthread *slice)
    {
        slice->Entry();
        {
            // The flag is set under the lock so that no waiter misses it
            // between its test and its wait.
            std::lock_guard<std::mutex> lock(mutex);
            slice->finished.store(true, std::memory_order_release);
        }
        slice_done.notify_all();
    }

    std::mutex mutex;
    std::condition_variable work_ready, slice_done;
    std::deque<kro_dxtthread *> queue;
    std::vector<std::thread> threads;
    bool stopping = false;
};

}  // namespace

int compress_dxt1(const uint8_t *source, uint8_t *destination, int width, int rows)
{
    return compress_slice<false, false>(source, destination, width, rows, width * 4);
}

int compress_dxt5(const uint8_t *source, uint8_t *destination, int width, int rows)
{
    return compress_slice<true, false>(source, destination, width, rows, width * 4);
}

int compress_ycocg_dxt5(const uint8_t *source, uint8_t *destination, int width, int rows)
{
    return ycocg_slice(source, destination, width, rows, width * 4);
}

int compress_dxt1_strided(const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    return compress_slice<false, false>(source, destination, width, rows, stride);
}

int compress_dxt5_strided(const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    return compress_slice<true, false>(source, destination, width, rows, stride);
}

int compress_dxt1_refined(const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    return compress_slice<false, true>(source, destination, width, rows, stride);
}

// Co / 2 and Cg / 2 around 128 as stored; R = Y + Co/2 - Cg/2, G = Y + Cg/2,
// B = Y - Co/2 - Cg/2 undo the lifting steps of the conversion.
const char *const kro_ycocg_decode_glsl =
    "vec4 kro_ycocg_to_rgba(vec4 texel)\n"
    "{\n"
    "\tfloat co = texel.r - 128.0 / 255.0;\n"
    "\tfloat cg = texel.g - 128.0 / 255.0;\n"
    "\tfloat y = texel.a;\n"
    "\treturn vec4(y + co - cg, y + cg, y - co - cg, 1.0);\n"
    "}\n";

void ycocg_convert(const uint8_t *rgb, uint8_t *ycocg)
{
    ycocg_pixel(rgb, ycocg);
}

int kro_dxtthread::Entry()
{
    if (function && work.source && work.destination)
        work.bytes_written = function(work.source, work.destination, work.width, work.rows, work.stride);
    return 0;
}

void kro_dxtthread::run()
{
    finished.store(false, std::memory_order_relaxed);
    queued = true;
    slice_workers::shared().submit(this);
}

int kro_dxtthread::wait()
{
    if (queued) {
        slice_workers::shared().wait_for(finished);
        queued = false;
    }
    return work.bytes_written;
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
    std::vector<std::unique_ptr<kro_dxtthread>> slices;
    slices.reserve(size_t(workers));
    for (int k = 0; k < workers; ++k) {
        kro_dxtthread::job job;
        job.width = columns;
        job.rows = (k == workers - 1) ? block_rows_total * 4 - k * rows_per_worker : rows_per_worker;
        job.stride = stride;
        job.source = source + size_t(k) * size_t(rows_per_worker) * size_t(stride);
        job.destination = destination + size_t(k) * slice_destination;
        slices.push_back(std::make_unique<kro_dxtthread>(job, function));
    }
    // The first slice runs on the caller's thread: one worker costs no thread.
    for (size_t k = 1; k < slices.size(); ++k)
        slices[k]->run();
    if (!slices.empty())
        slices[0]->Entry();
    int total = 0;
    for (auto &t : slices)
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
    if (!source || !destination || width < 4 || height < 4)
        return 0;
    return compress_dxt1_refined(source, destination, width - width % 4, height - height % 4, width * 4);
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

void squish_compress_picture(const uint8_t *rgba, int width, int height, uint8_t *blocks, int flags)
{
    const int block_bytes = (flags & squish::kDxt1) ? 8 : 16;
    uint8_t *out = blocks;
    for (int y = 0; y < height; y += 4)
        for (int x = 0; x < width; x += 4, out += block_bytes) {
            uint8_t block[64] = {};
            int mask = 0;
            for (int py = 0; py < 4; ++py)
                for (int px = 0; px < 4; ++px)
                    if (x + px < width && y + py < height) {
                        std::memcpy(block + 4 * (4 * py + px),
                                    rgba + 4 * (size_t(y + py) * size_t(width) + size_t(x + px)), 4);
                        mask |= 1 << (4 * py + px);
                    }
            squish::CompressMasked(block, mask, out, flags);
        }
}
