// The real-time DXT coder and the refining DXT1 coder built for AVX2: two
// blocks at a time. Called only where the processor has AVX2.
#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#pragma GCC target("avx2")
#define KRO_DXT_AVX2
#include "media/kro_dxt_blocks.h"

int dxt_slice_avx2(bool with_alpha, const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    return with_alpha ? code_slice<avx2_lanes, true, false>(source, destination, width, rows, stride)
                      : code_slice<avx2_lanes, false, false>(source, destination, width, rows, stride);
}

int dxt1_refined_avx2(const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    return code_slice<avx2_lanes, false, true>(source, destination, width, rows, stride);
}
