#pragma once
// Real-time DXT compressor: bounding-box endpoints with an inset along the
// box diagonal that the block's colour covariance points to, each pixel's
// colour index the palette entry nearest to it (by its projection on the
// line between the endpoints), alpha indices by threshold counting, all in
// integer vector code: 128-bit (SSE2) on every processor, two or four blocks
// at a time where the processor has AVX2 or AVX-512, with the same bytes.
// Fast enough to compress frames beside playback; quality is below a
// cluster-fit coder.
//
// Source: width x height pixels of 4 bytes, rows following each other with a
// stride of width x 4 bytes. Byte 0 of a pixel is the red field of the 565
// colour, byte 1 green, byte 2 blue, byte 3 alpha.
// Destination: 4x4 blocks in row-major block order (block rows from the first
// source row), 8 bytes per block for DXT1, 16 for DXT5.
//
// Every function here is thread-safe: calls share nothing but the worker
// threads that code their slices.
#include <atomic>
#include <cstdint>

enum kro_dxt_type {
    kro_dxt_dxt1 = 1,
    kro_dxt_dxt5 = 2,
    kro_dxt_ycocg_dxt5 = 3,
};

// Compresses the whole picture on 1, 2 or 4 workers and returns the bytes
// written: width x height / 2 for DXT1, width x height for the DXT5 kinds
// (width and height taken down to multiples of 4; the source stride stays
// width x 4). Another worker count is reported on stderr and taken down to an
// even count, at least 1. Any other type writes nothing and returns 0.
// Blocks the caller until every worker is done.
int dxt_compress(const uint8_t *source, uint8_t *destination, int width, int height, int type,
                 int workers);

// Work functions over one slice of rows (a multiple of 4): source stride is
// width x 4. They return the bytes written. compress_ycocg_dxt5 converts the
// slice to the YCoCg form (ycocg_convert) and codes that as DXT5.
int compress_dxt1(const uint8_t *source, uint8_t *destination, int width, int rows);
int compress_dxt5(const uint8_t *source, uint8_t *destination, int width, int rows);
int compress_ycocg_dxt5(const uint8_t *source, uint8_t *destination, int width, int rows);

// Same as compress_dxt1 / compress_dxt5 with an explicit source stride in
// bytes (for pictures whose width is not a multiple of 4).
int compress_dxt1_strided(const uint8_t *source, uint8_t *destination, int width, int rows,
                          int stride);
int compress_dxt5_strided(const uint8_t *source, uint8_t *destination, int width, int rows,
                          int stride);

// The instruction sets the real-time coder is built for, narrowest first.
enum kro_dxt_vectors {
    kro_dxt_sse2 = 0,
    kro_dxt_avx2 = 1,
    kro_dxt_avx512 = 2,
};

// The widest of them this processor runs: the one the coder uses.
int dxt_widest_vectors();

// compress_dxt1_strided (with_alpha false) or compress_dxt5_strided on the
// given instruction set; 0, writing nothing, for one the processor lacks.
int compress_slice_on(int vectors, bool with_alpha, const uint8_t *source, uint8_t *destination, int width,
                      int rows, int stride);

// DXT1 with one least-squares refit of the endpoints for the indices first
// chosen, then indices chosen again: slower than compress_dxt1, closer to the
// picture. Explicit source stride in bytes.
int compress_dxt1_refined(const uint8_t *source, uint8_t *destination, int width, int rows, int stride);
// The same on the given instruction set; 0, writing nothing, for one the
// processor lacks.
int compress_dxt1_refined_on(int vectors, const uint8_t *source, uint8_t *destination, int width, int rows,
                             int stride);

// One RGB(A) pixel in the YCoCg form that YCoCg-DXT5 codes: bytes
// (Co / 2 + 128, Cg / 2 + 128, 0, Y) with Co = R - B, t = B + Co / 2,
// Cg = G - t, Y = t + Cg / 2 (divisions towards zero). Every full-range
// colour fits; kro_ycocg_decode_glsl reads it back.
void ycocg_convert(const uint8_t *rgb, uint8_t *ycocg);

// GLSL function that turns a texel of a YCoCg-DXT5 texture back into RGBA
// (alpha 1): "vec4 kro_ycocg_to_rgba(vec4 texel)", for fragment programs.
extern const char *const kro_ycocg_decode_glsl;

// RGBA picture (multiples of 4) to DXT5 for mode 2, DXT1 otherwise.
void dxt_compress_image(const uint8_t *source, uint8_t *destination, int width, int height, int mode,
                        int thread_count);

// The single-worker DXT1 coder of the standalone encoder's "Fast" quality
// (compress_dxt1_refined over the picture): returns width x height / 2.
int compress_dxt1_image(const uint8_t *source, int width, int height, uint8_t *destination);

// libsquish over a whole RGBA picture (stride width x 4), block by block on
// the calling thread (its own whole-picture coder busy-waits on threads of
// its own), with a mask for the edge blocks of sizes that are no multiple of
// 4. flags are libsquish's (kDxt1 or kDxt5 with the colour fit).
void squish_compress_picture(const uint8_t *rgba, int width, int height, uint8_t *blocks, int flags);

// Bytes a DXT picture takes: DXT1 n / 2 (at least 8), DXT3/DXT5 n (at least
// 16), n = width and height rounded up to multiples of 4 multiplied; 0 for any
// other GL format.
int s3tc_compressed_size(int width, int height, int gl_format);

// One slice of dxt_compress. run() hands it to the compressor's worker
// threads, which live as long as the program; wait() returns when it is done.
class kro_dxtthread {
public:
    struct job {
        int width = 0;
        int rows = 0;
        int stride = 0;
        int bytes_written = 0;
        const uint8_t *source = nullptr;
        uint8_t *destination = nullptr;
    };
    using work_function = int (*)(const uint8_t *source, uint8_t *destination, int width, int rows,
                                  int stride);

    kro_dxtthread(const job &work, work_function function) : work(work), function(function) {}
    ~kro_dxtthread() { wait(); }
    kro_dxtthread(const kro_dxtthread &) = delete;
    kro_dxtthread &operator=(const kro_dxtthread &) = delete;

    void run();
    // Waits for the slice (coding queued slices meanwhile); returns the bytes
    // it wrote.
    int wait();
    // Codes the slice on the calling thread.
    int Entry();

    std::atomic<bool> finished{false};

private:
    job work;
    work_function function;
    bool queued = false;
};
