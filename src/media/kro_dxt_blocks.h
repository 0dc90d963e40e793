#pragma once
// The real-time DXT block coder, written once over a vector of 128-bit lanes
// with one 4x4 block per lane: the SSE2 form codes one block per step, the
// AVX2 form two and the AVX-512 form four neighbouring blocks. Every step is
// an operation within a lane, so every form gives the same bytes for a block.
//
// Included by kro_dxt.cpp and by the files built for wider vectors: those
// include the standard headers first, then set their compiler target and
// define KRO_DXT_AVX2 or KRO_DXT_AVX512 before including this one. Everything
// here has internal linkage, so that no function built for a wide target is
// ever shared with the baseline build.
#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

// The block coder's steps are written as functions but must be one loop body:
// passed through memory, the registers between them cost more than the work.
#define KRO_DXT_INLINE inline __attribute__((always_inline))

// The 128-bit form: one block.
struct sse2_lanes {
    using reg = __m128i;
    static constexpr int blocks = 1;

    static KRO_DXT_INLINE reg load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static KRO_DXT_INLINE reg zero() { return _mm_setzero_si128(); }
    static KRO_DXT_INLINE reg set8(char v) { return _mm_set1_epi8(v); }
    static KRO_DXT_INLINE reg set16(short v) { return _mm_set1_epi16(v); }
    static KRO_DXT_INLINE reg set32(int v) { return _mm_set1_epi32(v); }
    // The same eight words in every lane.
    static KRO_DXT_INLINE reg words(short a, short b, short c, short d, short e, short f, short g, short h)
    {
        return _mm_setr_epi16(a, b, c, d, e, f, g, h);
    }
    static KRO_DXT_INLINE reg dwords(int a, int b, int c, int d) { return _mm_setr_epi32(a, b, c, d); }

    static KRO_DXT_INLINE reg and_(reg a, reg b) { return _mm_and_si128(a, b); }
    static KRO_DXT_INLINE reg or_(reg a, reg b) { return _mm_or_si128(a, b); }
    static KRO_DXT_INLINE reg xor_(reg a, reg b) { return _mm_xor_si128(a, b); }
    static KRO_DXT_INLINE reg andnot(reg a, reg b) { return _mm_andnot_si128(a, b); }  // ~a & b
    static KRO_DXT_INLINE reg add8(reg a, reg b) { return _mm_add_epi8(a, b); }
    static KRO_DXT_INLINE reg sub8(reg a, reg b) { return _mm_sub_epi8(a, b); }
    static KRO_DXT_INLINE reg add16(reg a, reg b) { return _mm_add_epi16(a, b); }
    static KRO_DXT_INLINE reg sub16(reg a, reg b) { return _mm_sub_epi16(a, b); }
    static KRO_DXT_INLINE reg add32(reg a, reg b) { return _mm_add_epi32(a, b); }
    static KRO_DXT_INLINE reg sub32(reg a, reg b) { return _mm_sub_epi32(a, b); }
    static KRO_DXT_INLINE reg min_u8(reg a, reg b) { return _mm_min_epu8(a, b); }
    static KRO_DXT_INLINE reg max_u8(reg a, reg b) { return _mm_max_epu8(a, b); }
    static KRO_DXT_INLINE reg eq8(reg a, reg b) { return _mm_cmpeq_epi8(a, b); }
    static KRO_DXT_INLINE reg gt8(reg a, reg b) { return _mm_cmpgt_epi8(a, b); }
    static KRO_DXT_INLINE reg gt32(reg a, reg b) { return _mm_cmpgt_epi32(a, b); }
    static KRO_DXT_INLINE reg eq32(reg a, reg b) { return _mm_cmpeq_epi32(a, b); }
    static KRO_DXT_INLINE reg madd(reg a, reg b) { return _mm_madd_epi16(a, b); }
    static KRO_DXT_INLINE reg mullo16(reg a, reg b) { return _mm_mullo_epi16(a, b); }
    static KRO_DXT_INLINE reg mulhi_u16(reg a, reg b) { return _mm_mulhi_epu16(a, b); }
    template <int n> static KRO_DXT_INLINE reg srl16(reg a) { return _mm_srli_epi16(a, n); }
    template <int n> static KRO_DXT_INLINE reg sll16(reg a) { return _mm_slli_epi16(a, n); }
    template <int n> static KRO_DXT_INLINE reg srl32(reg a) { return _mm_srli_epi32(a, n); }
    template <int n> static KRO_DXT_INLINE reg sll32(reg a) { return _mm_slli_epi32(a, n); }
    template <int n> static KRO_DXT_INLINE reg srl64(reg a) { return _mm_srli_epi64(a, n); }
    template <int n> static KRO_DXT_INLINE reg sll64(reg a) { return _mm_slli_epi64(a, n); }
    template <int imm> static KRO_DXT_INLINE reg shuffle32(reg a) { return _mm_shuffle_epi32(a, imm); }
    template <int imm> static KRO_DXT_INLINE reg shufflelo16(reg a) { return _mm_shufflelo_epi16(a, imm); }
    template <int imm> static KRO_DXT_INLINE reg shufflehi16(reg a) { return _mm_shufflehi_epi16(a, imm); }
    static KRO_DXT_INLINE reg unpacklo8(reg a, reg b) { return _mm_unpacklo_epi8(a, b); }
    static KRO_DXT_INLINE reg unpackhi8(reg a, reg b) { return _mm_unpackhi_epi8(a, b); }
    static KRO_DXT_INLINE reg unpacklo16(reg a, reg b) { return _mm_unpacklo_epi16(a, b); }
    static KRO_DXT_INLINE reg unpacklo32(reg a, reg b) { return _mm_unpacklo_epi32(a, b); }
    static KRO_DXT_INLINE reg unpackhi32(reg a, reg b) { return _mm_unpackhi_epi32(a, b); }
    static KRO_DXT_INLINE reg unpacklo64(reg a, reg b) { return _mm_unpacklo_epi64(a, b); }
    static KRO_DXT_INLINE reg unpackhi64(reg a, reg b) { return _mm_unpackhi_epi64(a, b); }
    static KRO_DXT_INLINE reg packs32(reg a, reg b) { return _mm_packs_epi32(a, b); }
    static KRO_DXT_INLINE reg packs16(reg a, reg b) { return _mm_packs_epi16(a, b); }
    static KRO_DXT_INLINE reg packus16(reg a, reg b) { return _mm_packus_epi16(a, b); }
    // The low 8 bytes of every lane, lane after lane.
    static KRO_DXT_INLINE void store_halves(uint8_t *p, reg a) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), a); }
    static KRO_DXT_INLINE void store(uint8_t *p, reg a) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), a); }
};

#if defined(KRO_DXT_AVX2) || defined(KRO_DXT_AVX512)
// The 256-bit form: two blocks side by side.
struct avx2_lanes {
    using reg = __m256i;
    static constexpr int blocks = 2;

    static KRO_DXT_INLINE reg load(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static KRO_DXT_INLINE reg zero() { return _mm256_setzero_si256(); }
    static KRO_DXT_INLINE reg set8(char v) { return _mm256_set1_epi8(v); }
    static KRO_DXT_INLINE reg set16(short v) { return _mm256_set1_epi16(v); }
    static KRO_DXT_INLINE reg set32(int v) { return _mm256_set1_epi32(v); }
    static KRO_DXT_INLINE reg words(short a, short b, short c, short d, short e, short f, short g, short h)
    {
        return _mm256_setr_epi16(a, b, c, d, e, f, g, h, a, b, c, d, e, f, g, h);
    }
    static KRO_DXT_INLINE reg dwords(int a, int b, int c, int d) { return _mm256_setr_epi32(a, b, c, d, a, b, c, d); }

    static KRO_DXT_INLINE reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
    static KRO_DXT_INLINE reg or_(reg a, reg b) { return _mm256_or_si256(a, b); }
    static KRO_DXT_INLINE reg xor_(reg a, reg b) { return _mm256_xor_si256(a, b); }
    static KRO_DXT_INLINE reg andnot(reg a, reg b) { return _mm256_andnot_si256(a, b); }
    static KRO_DXT_INLINE reg add8(reg a, reg b) { return _mm256_add_epi8(a, b); }
    static KRO_DXT_INLINE reg sub8(reg a, reg b) { return _mm256_sub_epi8(a, b); }
    static KRO_DXT_INLINE reg add16(reg a, reg b) { return _mm256_add_epi16(a, b); }
    static KRO_DXT_INLINE reg sub16(reg a, reg b) { return _mm256_sub_epi16(a, b); }
    static KRO_DXT_INLINE reg add32(reg a, reg b) { return _mm256_add_epi32(a, b); }
    static KRO_DXT_INLINE reg sub32(reg a, reg b) { return _mm256_sub_epi32(a, b); }
    static KRO_DXT_INLINE reg min_u8(reg a, reg b) { return _mm256_min_epu8(a, b); }
    static KRO_DXT_INLINE reg max_u8(reg a, reg b) { return _mm256_max_epu8(a, b); }
    static KRO_DXT_INLINE reg eq8(reg a, reg b) { return _mm256_cmpeq_epi8(a, b); }
    static KRO_DXT_INLINE reg gt8(reg a, reg b) { return _mm256_cmpgt_epi8(a, b); }
    static KRO_DXT_INLINE reg gt32(reg a, reg b) { return _mm256_cmpgt_epi32(a, b); }
    static KRO_DXT_INLINE reg eq32(reg a, reg b) { return _mm256_cmpeq_epi32(a, b); }
    // num x (3 / det) + 1/2 in single precision, taken towards zero, per dword.
    static KRO_DXT_INLINE reg scaled(reg num, reg det)
    {
        const __m256 scale = _mm256_div_ps(_mm256_set1_ps(3.0f), _mm256_cvtepi32_ps(det));
        return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(num), scale), _mm256_set1_ps(0.5f)));
    }
    static KRO_DXT_INLINE reg madd(reg a, reg b) { return _mm256_madd_epi16(a, b); }
    static KRO_DXT_INLINE reg mullo16(reg a, reg b) { return _mm256_mullo_epi16(a, b); }
    static KRO_DXT_INLINE reg mulhi_u16(reg a, reg b) { return _mm256_mulhi_epu16(a, b); }
    template <int n> static KRO_DXT_INLINE reg srl16(reg a) { return _mm256_srli_epi16(a, n); }
    template <int n> static KRO_DXT_INLINE reg sll16(reg a) { return _mm256_slli_epi16(a, n); }
    template <int n> static KRO_DXT_INLINE reg srl32(reg a) { return _mm256_srli_epi32(a, n); }
    template <int n> static KRO_DXT_INLINE reg sll32(reg a) { return _mm256_slli_epi32(a, n); }
    template <int n> static KRO_DXT_INLINE reg srl64(reg a) { return _mm256_srli_epi64(a, n); }
    template <int n> static KRO_DXT_INLINE reg sll64(reg a) { return _mm256_slli_epi64(a, n); }
    template <int imm> static KRO_DXT_INLINE reg shuffle32(reg a) { return _mm256_shuffle_epi32(a, imm); }
    template <int imm> static KRO_DXT_INLINE reg shufflelo16(reg a) { return _mm256_shufflelo_epi16(a, imm); }
    template <int imm> static KRO_DXT_INLINE reg shufflehi16(reg a) { return _mm256_shufflehi_epi16(a, imm); }
    static KRO_DXT_INLINE reg unpacklo8(reg a, reg b) { return _mm256_unpacklo_epi8(a, b); }
    static KRO_DXT_INLINE reg unpackhi8(reg a, reg b) { return _mm256_unpackhi_epi8(a, b); }
    static KRO_DXT_INLINE reg unpacklo16(reg a, reg b) { return _mm256_unpacklo_epi16(a, b); }
    static KRO_DXT_INLINE reg unpacklo32(reg a, reg b) { return _mm256_unpacklo_epi32(a, b); }
    static KRO_DXT_INLINE reg unpackhi32(reg a, reg b) { return _mm256_unpackhi_epi32(a, b); }
    static KRO_DXT_INLINE reg unpacklo64(reg a, reg b) { return _mm256_unpacklo_epi64(a, b); }
    static KRO_DXT_INLINE reg unpackhi64(reg a, reg b) { return _mm256_unpackhi_epi64(a, b); }
    static KRO_DXT_INLINE reg packs32(reg a, reg b) { return _mm256_packs_epi32(a, b); }
    static KRO_DXT_INLINE reg packs16(reg a, reg b) { return _mm256_packs_epi16(a, b); }
    static KRO_DXT_INLINE reg packus16(reg a, reg b) { return _mm256_packus_epi16(a, b); }
    static KRO_DXT_INLINE void store_halves(uint8_t *p, reg a)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(_mm256_permute4x64_epi64(a, 0x08)));
    }
    static KRO_DXT_INLINE void store(uint8_t *p, reg a) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), a); }
};
#endif

#ifdef KRO_DXT_AVX512
// The 512-bit form: four blocks side by side. Comparisons give masks here;
// they are widened back to vectors so that the steps read as in the others.
struct avx512_lanes {
    using reg = __m512i;
    static constexpr int blocks = 4;

    static KRO_DXT_INLINE reg load(const uint8_t *p) { return _mm512_loadu_si512(p); }
    static KRO_DXT_INLINE reg zero() { return _mm512_setzero_si512(); }
    static KRO_DXT_INLINE reg set8(char v) { return _mm512_set1_epi8(v); }
    static KRO_DXT_INLINE reg set16(short v) { return _mm512_set1_epi16(v); }
    static KRO_DXT_INLINE reg set32(int v) { return _mm512_set1_epi32(v); }
    static KRO_DXT_INLINE reg words(short a, short b, short c, short d, short e, short f, short g, short h)
    {
        return _mm512_broadcast_i32x4(_mm_setr_epi16(a, b, c, d, e, f, g, h));
    }
    static KRO_DXT_INLINE reg dwords(int a, int b, int c, int d) { return _mm512_broadcast_i32x4(_mm_setr_epi32(a, b, c, d)); }

    static KRO_DXT_INLINE reg and_(reg a, reg b) { return _mm512_and_si512(a, b); }
    static KRO_DXT_INLINE reg or_(reg a, reg b) { return _mm512_or_si512(a, b); }
    static KRO_DXT_INLINE reg xor_(reg a, reg b) { return _mm512_xor_si512(a, b); }
    static KRO_DXT_INLINE reg andnot(reg a, reg b) { return _mm512_andnot_si512(a, b); }
    static KRO_DXT_INLINE reg add8(reg a, reg b) { return _mm512_add_epi8(a, b); }
    static KRO_DXT_INLINE reg sub8(reg a, reg b) { return _mm512_sub_epi8(a, b); }
    static KRO_DXT_INLINE reg add16(reg a, reg b) { return _mm512_add_epi16(a, b); }
    static KRO_DXT_INLINE reg sub16(reg a, reg b) { return _mm512_sub_epi16(a, b); }
    static KRO_DXT_INLINE reg add32(reg a, reg b) { return _mm512_add_epi32(a, b); }
    static KRO_DXT_INLINE reg sub32(reg a, reg b) { return _mm512_sub_epi32(a, b); }
    static KRO_DXT_INLINE reg min_u8(reg a, reg b) { return _mm512_min_epu8(a, b); }
    static KRO_DXT_INLINE reg max_u8(reg a, reg b) { return _mm512_max_epu8(a, b); }
    static KRO_DXT_INLINE reg eq8(reg a, reg b) { return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a, b)); }
    static KRO_DXT_INLINE reg gt8(reg a, reg b) { return _mm512_movm_epi8(_mm512_cmpgt_epi8_mask(a, b)); }
    static KRO_DXT_INLINE reg gt32(reg a, reg b)
    {
        return _mm512_maskz_set1_epi32(_mm512_cmpgt_epi32_mask(a, b), -1);
    }
    static KRO_DXT_INLINE reg eq32(reg a, reg b)
    {
        return _mm512_maskz_set1_epi32(_mm512_cmpeq_epi32_mask(a, b), -1);
    }
    static KRO_DXT_INLINE reg scaled(reg num, reg det)
    {
        const __m512 scale = _mm512_div_ps(_mm512_set1_ps(3.0f), _mm512_cvtepi32_ps(det));
        return _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(num), scale), _mm512_set1_ps(0.5f)));
    }
    static KRO_DXT_INLINE reg madd(reg a, reg b) { return _mm512_madd_epi16(a, b); }
    static KRO_DXT_INLINE reg mullo16(reg a, reg b) { return _mm512_mullo_epi16(a, b); }
    static KRO_DXT_INLINE reg mulhi_u16(reg a, reg b) { return _mm512_mulhi_epu16(a, b); }
    template <int n> static KRO_DXT_INLINE reg srl16(reg a) { return _mm512_srli_epi16(a, n); }
    template <int n> static KRO_DXT_INLINE reg sll16(reg a) { return _mm512_slli_epi16(a, n); }
    template <int n> static KRO_DXT_INLINE reg srl32(reg a) { return _mm512_srli_epi32(a, n); }
    template <int n> static KRO_DXT_INLINE reg sll32(reg a) { return _mm512_slli_epi32(a, n); }
    template <int n> static KRO_DXT_INLINE reg srl64(reg a) { return _mm512_srli_epi64(a, n); }
    template <int n> static KRO_DXT_INLINE reg sll64(reg a) { return _mm512_slli_epi64(a, n); }
    template <int imm> static KRO_DXT_INLINE reg shuffle32(reg a) { return _mm512_shuffle_epi32(a, _MM_PERM_ENUM(imm)); }
    template <int imm> static KRO_DXT_INLINE reg shufflelo16(reg a) { return _mm512_shufflelo_epi16(a, imm); }
    template <int imm> static KRO_DXT_INLINE reg shufflehi16(reg a) { return _mm512_shufflehi_epi16(a, imm); }
    static KRO_DXT_INLINE reg unpacklo8(reg a, reg b) { return _mm512_unpacklo_epi8(a, b); }
    static KRO_DXT_INLINE reg unpackhi8(reg a, reg b) { return _mm512_unpackhi_epi8(a, b); }
    static KRO_DXT_INLINE reg unpacklo16(reg a, reg b) { return _mm512_unpacklo_epi16(a, b); }
    static KRO_DXT_INLINE reg unpacklo32(reg a, reg b) { return _mm512_unpacklo_epi32(a, b); }
    static KRO_DXT_INLINE reg unpackhi32(reg a, reg b) { return _mm512_unpackhi_epi32(a, b); }
    static KRO_DXT_INLINE reg unpacklo64(reg a, reg b) { return _mm512_unpacklo_epi64(a, b); }
    static KRO_DXT_INLINE reg unpackhi64(reg a, reg b) { return _mm512_unpackhi_epi64(a, b); }
    static KRO_DXT_INLINE reg packs32(reg a, reg b) { return _mm512_packs_epi32(a, b); }
    static KRO_DXT_INLINE reg packs16(reg a, reg b) { return _mm512_packs_epi16(a, b); }
    static KRO_DXT_INLINE reg packus16(reg a, reg b) { return _mm512_packus_epi16(a, b); }
    static KRO_DXT_INLINE void store_halves(uint8_t *p, reg a)
    {
        const __m512i even = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 0, 2, 4, 6), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), _mm512_castsi512_si256(even));
    }
    static KRO_DXT_INLINE void store(uint8_t *p, reg a) { _mm512_storeu_si512(p, a); }
};
#endif

// Below, "in every dword" means: the same value in all four dwords of a
// block's lane.

template <class V>
struct block_rows {
    typename V::reg row[4];
};

// The three colour lanes of the block's rows, one pixel per dword.
template <class V>
struct block_planes {
    typename V::reg lane[3][4];
};

template <class V>
KRO_DXT_INLINE block_rows<V> load_block(const uint8_t *source, int stride)
{
    block_rows<V> b;
    #pragma GCC unroll 4
    for (int y = 0; y < 4; ++y)
        b.row[y] = V::load(source + size_t(y) * size_t(stride));
    return b;
}

template <class V>
KRO_DXT_INLINE block_planes<V> split_lanes(const block_rows<V> &b)
{
    const auto byte = V::set32(0xFF);
    block_planes<V> p;
    #pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        p.lane[0][y] = V::and_(b.row[y], byte);
        p.lane[1][y] = V::and_(V::template srl32<8>(b.row[y]), byte);
        p.lane[2][y] = V::and_(V::template srl32<16>(b.row[y]), byte);
    }
    return p;
}

// Sum of the four dwords of a, b, c and d, in that order.
template <class V>
KRO_DXT_INLINE typename V::reg sum4(typename V::reg a, typename V::reg b, typename V::reg c, typename V::reg d)
{
    const auto ab = V::add32(V::unpacklo32(a, b), V::unpackhi32(a, b));
    const auto cd = V::add32(V::unpacklo32(c, d), V::unpackhi32(c, d));
    return V::add32(V::unpacklo64(ab, cd), V::unpackhi64(ab, cd));
}

// The two endpoints (RGBA bytes in every dword) that span the block's
// colours: per lane min + (max - min) / 16 and max - (max - min) / 16. The
// colour lanes whose values fall while the widest colour lane rises
// (negative covariance) have their two endpoint values exchanged, so that
// the endpoints span the box diagonal along which the colours lie.
template <class V>
KRO_DXT_INLINE void block_endpoints(const block_rows<V> &b, const block_planes<V> &planes, typename V::reg &lo,
                                    typename V::reg &hi)
{
    using reg = typename V::reg;
    reg mn = V::min_u8(V::min_u8(b.row[0], b.row[1]), V::min_u8(b.row[2], b.row[3]));
    reg mx = V::max_u8(V::max_u8(b.row[0], b.row[1]), V::max_u8(b.row[2], b.row[3]));
    mn = V::min_u8(mn, V::template shuffle32<_MM_SHUFFLE(1, 0, 3, 2)>(mn));
    mx = V::max_u8(mx, V::template shuffle32<_MM_SHUFFLE(1, 0, 3, 2)>(mx));
    mn = V::min_u8(mn, V::template shuffle32<_MM_SHUFFLE(2, 3, 0, 1)>(mn));
    mx = V::max_u8(mx, V::template shuffle32<_MM_SHUFFLE(2, 3, 0, 1)>(mx));
    const reg extent = V::sub8(mx, mn);
    const reg inset = V::and_(V::template srl16<4>(extent), V::set8(0x0F));
    lo = V::add8(mn, inset);
    hi = V::sub8(mx, inset);

    // Lane sums and the sums of the lane products give the covariances
    // 16 sum(xy) - sum(x) sum(y); the sums fit in words, so their products
    // are multiply-adds.
    reg s[3] = {planes.lane[0][0], planes.lane[1][0], planes.lane[2][0]};
    reg p01 = V::madd(planes.lane[0][0], planes.lane[1][0]);
    reg p02 = V::madd(planes.lane[0][0], planes.lane[2][0]);
    reg p12 = V::madd(planes.lane[1][0], planes.lane[2][0]);
    #pragma GCC unroll 4
    for (int y = 1; y < 4; ++y) {
        #pragma GCC unroll 4
        for (int l = 0; l < 3; ++l)
            s[l] = V::add32(s[l], planes.lane[l][y]);
        p01 = V::add32(p01, V::madd(planes.lane[0][y], planes.lane[1][y]));
        p02 = V::add32(p02, V::madd(planes.lane[0][y], planes.lane[2][y]));
        p12 = V::add32(p12, V::madd(planes.lane[1][y], planes.lane[2][y]));
    }
    const reg zero = V::zero();
    const reg products = sum4<V>(p01, p02, p12, zero);  // (01, 02, 12, 0)
    const reg sums = sum4<V>(s[0], s[1], s[2], zero);    // (0, 1, 2, 0)
    const reg first = V::template shuffle32<_MM_SHUFFLE(3, 1, 0, 0)>(sums);
    const reg second = V::template shuffle32<_MM_SHUFFLE(3, 2, 2, 1)>(sums);
    // All ones where the covariance (01, 02, 12, -) is negative.
    const reg negative = V::gt32(V::madd(first, second), V::template sll32<4>(products));

    // The widest lane, green before red before blue where they tie.
    const reg byte = V::set32(0xFF);
    const reg r0 = V::and_(extent, byte);
    const reg r1 = V::and_(V::template srl32<8>(extent), byte);
    const reg r2 = V::and_(V::template srl32<16>(extent), byte);
    const reg not_green = V::or_(V::gt32(r0, r1), V::gt32(r2, r1));
    const reg blue_over_red = V::gt32(r2, r0);
    const reg widest_green = V::andnot(not_green, V::set32(-1));
    const reg widest_red = V::andnot(blue_over_red, not_green);
    const reg widest_blue = V::and_(blue_over_red, not_green);
    // Per lane (0, 1, 2, -) the covariance with the widest lane; the widest
    // lane itself and the alpha lane stay (dword 3 is 0).
    const reg by_red = V::template shuffle32<_MM_SHUFFLE(3, 1, 0, 3)>(negative);
    const reg by_green = V::template shuffle32<_MM_SHUFFLE(3, 2, 3, 0)>(negative);
    const reg by_blue = V::template shuffle32<_MM_SHUFFLE(3, 3, 2, 1)>(negative);
    const reg flip_lanes = V::or_(V::or_(V::and_(by_red, widest_red), V::and_(by_green, widest_green)),
                                  V::and_(by_blue, widest_blue));
    // One byte per lane, in every dword.
    const reg packed = V::packs32(flip_lanes, flip_lanes);
    const reg flip = V::template shuffle32<0>(V::packs16(packed, packed));
    const reg swapped = V::and_(V::xor_(lo, hi), flip);
    lo = V::xor_(lo, swapped);
    hi = V::xor_(hi, swapped);
}

// The two colour endpoints of a block side by side as words, lanes 0-3
// colour0 and lanes 4-7 colour1 (alpha lanes 0), each lane widened back to
// 8 bits from its 565 field by bit replication (lanes 0 and 2: 5 bits, lane
// 1: 6 bits); and in dword 0 the two 565 words, colour0 in the low half.
template <class V>
struct endpoint_pair {
    typename V::reg replicated;
    typename V::reg colours;
};

// From two endpoints (RGBA bytes in every dword): their 565 fields are the
// top bits of each lane, or, with nearest, the field values nearest to each
// lane. Colour0 is kept above colour1, so that DXT1 decodes the block with
// four colours; equal endpoints give a palette of one colour.
template <class V>
KRO_DXT_INLINE endpoint_pair<V> make_endpoints(typename V::reg first, typename V::reg second, bool nearest)
{
    using reg = typename V::reg;
    const reg zero = V::zero();
    reg e = V::unpacklo8(V::unpacklo32(first, second), zero);
    const reg red_blue = V::words(-1, 0, -1, 0, -1, 0, -1, 0);
    const reg green = V::words(0, -1, 0, 0, 0, -1, 0, 0);
    if (nearest) {
        // (v levels + 127) / 255, the division as (x + 1 + x / 256) / 256,
        // put back at the top of the byte.
        reg x = V::add16(V::mullo16(e, V::words(31, 63, 31, 0, 31, 63, 31, 0)), V::set16(127));
        x = V::template srl16<8>(V::add16(V::add16(x, V::set16(1)), V::template srl16<8>(x)));
        e = V::mullo16(x, V::words(8, 4, 8, 0, 8, 4, 8, 0));
    }
    const reg fields = V::or_(V::and_(V::template srl16<3>(e), red_blue), V::and_(V::template srl16<2>(e), green));
    reg words = V::madd(fields, V::words(2048, 32, 1, 0, 2048, 32, 1, 0));
    words = V::add32(words, V::template srl64<32>(words));  // dword 0 the first, dword 2 the second
    const reg low = V::or_(V::and_(V::template srl16<5>(e), red_blue), V::and_(V::template srl16<6>(e), green));
    const reg replicated = V::or_(V::and_(e, V::words(0xF8, 0xFC, 0xF8, 0, 0xF8, 0xFC, 0xF8, 0)), low);
    const reg c0 = V::template shuffle32<0x00>(words);
    const reg c1 = V::template shuffle32<0xAA>(words);
    const reg below = V::gt32(c1, c0);
    const reg exchange = V::and_(below, V::xor_(c0, c1));
    endpoint_pair<V> out;
    out.replicated = V::xor_(replicated, V::and_(below, V::xor_(replicated, V::template shuffle32<_MM_SHUFFLE(1, 0, 3, 2)>(replicated))));
    out.colours = V::or_(V::xor_(c0, exchange), V::template sll32<16>(V::xor_(c1, exchange)));
    return out;
}

// Where each pixel lies between the palette's two ends p0 and p1, as the
// number (0 to 3) of the thresholds halfway between neighbouring palette
// entries p0, (2 p0 + p1) / 3, (p0 + 2 p1) / 3, p1 that its projection on
// the line from p0 to p1 passes: 0 is nearest to p0, 3 nearest to p1. The
// four entries lie on one line, so the nearest projection is the nearest
// entry. One dword per pixel, one register per block row. A block whose two
// ends are equal gets 0 everywhere.
template <class V>
struct block_steps {
    typename V::reg row[4];
};

template <class V>
KRO_DXT_INLINE block_steps<V> color_steps(const block_planes<V> &planes, const endpoint_pair<V> &ends)
{
    using reg = typename V::reg;
    const reg zero = V::zero();
    const reg p01 = ends.replicated;
    const reg d = V::sub16(V::template shuffle32<_MM_SHUFFLE(1, 0, 3, 2)>(p01), p01);  // low half p1 - p0
    reg at = V::madd(p01, V::unpacklo64(d, d));
    at = V::add32(at, V::template srl64<32>(at));
    const reg at0 = V::template shuffle32<0x00>(at);
    const reg span = V::sub32(V::template shuffle32<0xAA>(at), at0);
    // 6 (x . d) against 6 (p0 . d) + (1, 3, 5) |d|^2: whole numbers throughout.
    const reg twice = V::add32(at0, at0);
    const reg t1 = V::add32(V::add32(twice, V::add32(twice, twice)), span);
    const reg span2 = V::add32(span, span);
    const reg t2 = V::add32(t1, span2);
    const reg t3 = V::add32(t2, span2);
    const reg d6 = V::unpacklo16(V::mullo16(d, V::set16(6)), zero);
    const reg d0 = V::template shuffle32<0x00>(d6);
    const reg d1 = V::template shuffle32<0x55>(d6);
    const reg d2 = V::template shuffle32<0xAA>(d6);
    block_steps<V> out;
    #pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        const reg dot = V::add32(V::add32(V::madd(planes.lane[0][y], d0), V::madd(planes.lane[1][y], d1)),
                                 V::madd(planes.lane[2][y], d2));
        const reg passed = V::add32(V::add32(V::gt32(dot, t1), V::gt32(dot, t2)), V::gt32(dot, t3));
        out.row[y] = V::sub32(zero, passed);
    }
    return out;
}

// Packs the block's steps into its 32-bit index word, pixel i in bits 2i and
// 2i + 1, in dword 0: steps 0, 1, 2, 3 are the indices 0 (colour0), 2, 3 and
// 1 (colour1). Neighbours are merged by multiply-adds.
template <class V>
KRO_DXT_INLINE typename V::reg pack_indices(const block_steps<V> &steps)
{
    using reg = typename V::reg;
    reg half[2];
    #pragma GCC unroll 4
    for (int h = 0; h < 2; ++h) {
        const reg c = V::packs32(steps.row[2 * h], steps.row[2 * h + 1]);
        const reg high = V::template srl16<1>(c);
        half[h] = V::or_(high, V::template sll16<1>(V::and_(V::xor_(c, high), V::set16(1))));
    }
    const reg by4 = V::words(1, 4, 1, 4, 1, 4, 1, 4);
    const reg by16 = V::words(1, 16, 1, 16, 1, 16, 1, 16);
    const reg nibbles = V::packs32(V::madd(half[0], by4), V::madd(half[1], by4));
    const reg bytes = V::madd(nibbles, by16);  // 4 dwords, each one byte of the word
    return V::packus16(V::packs32(bytes, bytes), V::zero());
}

inline int clamp_byte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Least-squares endpoints for the chosen steps: every pixel is taken as
// w e0 + (1 - w) e1 with w = (3 - step) / 3, and e0, e1 solve the normal
// equations lane by lane. False when all pixels share one step (nothing to
// solve); the endpoints then stay. One block at a time.
KRO_DXT_INLINE bool refit_endpoints(const block_planes<sse2_lanes> &planes, const block_steps<sse2_lanes> &steps,
                                    uint32_t &first, uint32_t &second)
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
    _mm_store_si128(reinterpret_cast<__m128i *>(swx), sum4<sse2_lanes>(wx[0], wx[1], wx[2], zero));
    _mm_store_si128(reinterpret_cast<__m128i *>(sx), sum4<sse2_lanes>(x[0], x[1], x[2], zero));
    _mm_store_si128(reinterpret_cast<__m128i *>(sw), sum4<sse2_lanes>(ww, wsum, zero, zero));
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

// refit_endpoints for every lane at once, in the same arithmetic: the new
// endpoints (RGB bytes in every dword) and all ones in the lanes whose
// normal equations have a solution. All sums are below 2^15 and not
// negative, so their products are multiply-adds.
template <class V>
KRO_DXT_INLINE typename V::reg refit_lanes(const block_planes<V> &planes, const block_steps<V> &steps,
                                           typename V::reg &first, typename V::reg &second)
{
    using reg = typename V::reg;
    const reg zero = V::zero();
    const reg three = V::set32(3);
    reg w[4];
    #pragma GCC unroll 4
    for (int y = 0; y < 4; ++y)
        w[y] = V::sub32(three, steps.row[y]);
    reg wx[3], x[3];
    reg ww = V::madd(w[0], w[0]), wsum = w[0];
    #pragma GCC unroll 4
    for (int l = 0; l < 3; ++l) {
        wx[l] = V::madd(w[0], planes.lane[l][0]);
        x[l] = planes.lane[l][0];
    }
    #pragma GCC unroll 4
    for (int y = 1; y < 4; ++y) {
        ww = V::add32(ww, V::madd(w[y], w[y]));
        wsum = V::add32(wsum, w[y]);
        #pragma GCC unroll 4
        for (int l = 0; l < 3; ++l) {
            wx[l] = V::add32(wx[l], V::madd(w[y], planes.lane[l][y]));
            x[l] = V::add32(x[l], planes.lane[l][y]);
        }
    }
    const reg ax = sum4<V>(wx[0], wx[1], wx[2], zero);  // per colour lane, dword 3 is 0
    const reg sx = sum4<V>(x[0], x[1], x[2], zero);
    const reg sw = sum4<V>(ww, wsum, zero, zero);
    const reg aa = V::template shuffle32<0x00>(sw);
    const reg w1 = V::template shuffle32<0x55>(sw);
    const reg w3 = V::add32(w1, V::add32(w1, w1));
    const reg ab = V::sub32(w3, aa);
    const reg bb = V::add32(V::sub32(V::set32(9 * 16), V::add32(w3, w3)), aa);
    const reg det = V::sub32(V::madd(aa, bb), V::madd(ab, ab));
    const reg bx = V::sub32(V::add32(sx, V::add32(sx, sx)), ax);
    const reg v0 = V::scaled(V::sub32(V::madd(bb, ax), V::madd(ab, bx)), det);
    const reg v1 = V::scaled(V::sub32(V::madd(aa, bx), V::madd(ab, ax)), det);
    // Saturated to words, then to bytes: clamp_byte. Dword 3 gives 0.
    const reg bytes = V::packus16(V::packs32(v0, v1), zero);
    first = V::template shuffle32<0x00>(bytes);
    second = V::template shuffle32<0x55>(bytes);
    return V::andnot(V::eq32(det, zero), V::set32(-1));
}

// The alpha block (8 bytes) in the low quadword of every lane, from the
// endpoints' alpha bytes: max, min, then 16 3-bit indices.
template <class V>
KRO_DXT_INLINE typename V::reg alpha_block(const block_rows<V> &b, typename V::reg lo, typename V::reg hi)
{
    using reg = typename V::reg;
    const reg zero = V::zero();
    const reg mx = V::template srl32<24>(hi), mn = V::template srl32<24>(lo);
    const reg mx16 = V::or_(mx, V::template sll32<16>(mx)), mn16 = V::or_(mn, V::template sll32<16>(mn));
    // (max - min) / 14 as a multiply-high by 4682, exact for 0 to 255.
    const reg mid = V::mulhi_u16(V::sub16(mx16, mn16), V::set16(4682));
    // The thresholds min + mid, ((7 - k) max + k min) / 7 + mid for k = 1 to
    // 6, each truncated to a byte, in word lanes 0 to 6; lane 7 is 255, which
    // every alpha passes, so that the count starts at 1. The division by 7
    // is a multiply-high by 9363, exact for these sums (at most 7 x 255).
    reg t = V::add16(V::mullo16(mx16, V::words(0, 6, 5, 4, 3, 2, 1, 0)),
                     V::mullo16(mn16, V::words(7, 1, 2, 3, 4, 5, 6, 0)));
    t = V::add16(V::mulhi_u16(t, V::set16(9363)), mid);
    t = V::or_(V::and_(t, V::set16(0xFF)), V::words(0, 0, 0, 0, 0, 0, 0, 0xFF));
    const reg t8 = V::packus16(t, t);
    const reg doubled = V::unpacklo8(t8, t8);
    // The 16 alpha bytes, in pixel order, in one lane.
    const reg a01 = V::packs32(V::template srl32<24>(b.row[0]), V::template srl32<24>(b.row[1]));
    const reg a23 = V::packs32(V::template srl32<24>(b.row[2]), V::template srl32<24>(b.row[3]));
    const reg alpha = V::packus16(a01, a23);
    reg count = zero;
    auto pass = [&](reg threshold) { count = V::sub8(count, V::eq8(V::min_u8(alpha, threshold), alpha)); };
    pass(V::template shuffle32<0x00>(V::template shufflelo16<0x00>(doubled)));
    pass(V::template shuffle32<0x00>(V::template shufflelo16<0x55>(doubled)));
    pass(V::template shuffle32<0x00>(V::template shufflelo16<0xAA>(doubled)));
    pass(V::template shuffle32<0x00>(V::template shufflelo16<0xFF>(doubled)));
    pass(V::template shuffle32<0xAA>(V::template shufflehi16<0x00>(doubled)));
    pass(V::template shuffle32<0xAA>(V::template shufflehi16<0x55>(doubled)));
    pass(V::template shuffle32<0xAA>(V::template shufflehi16<0xAA>(doubled)));
    pass(V::template shuffle32<0xAA>(V::template shufflehi16<0xFF>(doubled)));
    const reg n = V::and_(count, V::set8(7));
    const reg below_two = V::gt8(V::set8(2), n);
    const reg index = V::xor_(n, V::and_(below_two, V::set8(1)));
    // Merge neighbours by multiply-adds: 3 bits into 6, 6 into 12, then
    // shifts: 12 into 24 and 24 into 48.
    const reg by8 = V::words(1, 8, 1, 8, 1, 8, 1, 8);
    const reg sixes = V::packs32(V::madd(V::unpacklo8(index, zero), by8), V::madd(V::unpackhi8(index, zero), by8));
    const reg twelves = V::madd(sixes, V::words(1, 64, 1, 64, 1, 64, 1, 64));
    const reg pairs = V::and_(V::or_(twelves, V::template srl64<20>(twelves)), V::dwords(0xFFFFFF, 0, 0xFFFFFF, 0));
    const reg bits = V::or_(pairs, V::template sll64<24>(V::unpackhi64(pairs, pairs)));
    const reg ends = V::and_(V::or_(mx, V::template sll32<8>(mn)), V::dwords(0xFFFF, 0, 0, 0));
    return V::or_(V::template sll64<16>(bits), ends);
}

// One block per lane: the alpha block for DXT5, then colour0, colour1 and
// the index word; for DXT1 in the low quadword of the lane.
template <class V, bool with_alpha, bool refine>
KRO_DXT_INLINE typename V::reg code_blocks(const uint8_t *source, int stride)
{
    using reg = typename V::reg;
    const block_rows<V> b = load_block<V>(source, stride);
    const block_planes<V> planes = split_lanes<V>(b);
    reg lo, hi;
    block_endpoints<V>(b, planes, lo, hi);
    endpoint_pair<V> ends = make_endpoints<V>(hi, lo, false);
    block_steps<V> steps = color_steps<V>(planes, ends);
    if constexpr (refine && V::blocks == 1) {
        const uint32_t colours = uint32_t(_mm_cvtsi128_si32(ends.colours));
        uint32_t e0, e1;
        if ((colours & 0xFFFF) != (colours >> 16) && refit_endpoints(planes, steps, e0, e1)) {
            ends = make_endpoints<V>(V::set32(int(e0)), V::set32(int(e1)), true);
            steps = color_steps<V>(planes, ends);
        }
    } else if constexpr (refine) {
        // Every lane refits; the lanes with two colours and a solution take
        // the result.
        reg e0, e1;
        const reg solved = refit_lanes<V>(planes, steps, e0, e1);
        const reg two_colours = V::andnot(
            V::eq32(V::and_(ends.colours, V::set32(0xFFFF)), V::template srl32<16>(ends.colours)), V::set32(-1));
        const reg take = V::and_(solved, two_colours);
        const endpoint_pair<V> refined = make_endpoints<V>(e0, e1, true);
        const block_steps<V> refined_steps = color_steps<V>(planes, refined);
        ends.colours = V::or_(V::and_(take, refined.colours), V::andnot(take, ends.colours));
        #pragma GCC unroll 4
        for (int y = 0; y < 4; ++y)
            steps.row[y] = V::or_(V::and_(take, refined_steps.row[y]), V::andnot(take, steps.row[y]));
    }
    const reg colour = V::unpacklo32(ends.colours, pack_indices<V>(steps));
    if constexpr (with_alpha)
        return V::unpacklo64(alpha_block<V>(b, lo, hi), colour);
    else
        return colour;
}

// One slice of rows (a multiple of 4, source stride in bytes): V's blocks at
// a time while they fit, the blocks left over one by one. Returns the bytes
// written.
template <class V, bool with_alpha, bool refine>
KRO_DXT_INLINE int code_slice(const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    if (!source || !destination || width < 4 || rows < 4)
        return 0;
    constexpr int block_bytes = with_alpha ? 16 : 8;
    uint8_t *out = destination;
    for (int j = 0; j + 4 <= rows; j += 4) {
        const uint8_t *row = source + size_t(j) * size_t(stride);
        int i = 0;
        for (; i + 4 * V::blocks <= width; i += 4 * V::blocks, out += block_bytes * V::blocks) {
            const auto blocks = code_blocks<V, with_alpha, refine>(row + size_t(i) * 4, stride);
            if constexpr (with_alpha)
                V::store(out, blocks);
            else
                V::store_halves(out, blocks);
        }
        for (; i + 4 <= width; i += 4, out += block_bytes) {
            const __m128i block = code_blocks<sse2_lanes, with_alpha, refine>(row + size_t(i) * 4, stride);
            if constexpr (with_alpha)
                sse2_lanes::store(out, block);
            else
                sse2_lanes::store_halves(out, block);
        }
    }
    return int(out - destination);
}

}  // namespace

// The slice coders built for wider vectors (in their own files); call them
// only where the processor has the instructions.
int dxt_slice_avx2(bool with_alpha, const uint8_t *source, uint8_t *destination, int width, int rows, int stride);
int dxt_slice_avx512(bool with_alpha, const uint8_t *source, uint8_t *destination, int width, int rows, int stride);
int dxt1_refined_avx2(const uint8_t *source, uint8_t *destination, int width, int rows, int stride);
int dxt1_refined_avx512(const uint8_t *source, uint8_t *destination, int width, int rows, int stride);
