// The real-time DXT coder and the refining DXT1 coder built for AVX-512 (F
// and BW): four blocks at a time. Called only where the processor has both.
#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#pragma GCC target("avx2,avx512f,avx512bw")
// The compiler's own headers pass an undefined vector through the unmasked
// forms of these intrinsics, which it then reports as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define KRO_DXT_AVX512
#include "media/kro_dxt_blocks.h"

int dxt_slice_avx512(bool with_alpha, const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    return with_alpha ? code_slice<avx512_lanes, true, false>(source, destination, width, rows, stride)
                      : code_slice<avx512_lanes, false, false>(source, destination, width, rows, stride);
}

int dxt1_refined_avx512(const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    return code_slice<avx512_lanes, false, true>(source, destination, width, rows, stride);
}
