/*
 * Turns pictures of 4-byte pixels into DXT blocks. dxt_compress cuts a picture into slices of
 * whole block rows, queues all but the first for a shared set of threads, codes the first on the
 * calling thread and then adds up the bytes as each slice is done. The real-time coders end in one
 * dispatch on the vector width, found from the processor at run time and kept; the YCoCg kind
 * first converts its slice into a buffer. Slices write separate ranges of the destination, so the
 * mutex guards only the queue, the stop flag and the setting of finished flags. The libsquish path
 * uses none of this and stays on the calling thread.
 */
#include "media/kro_dxt.h"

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

#include "media/kro_dxt_blocks.h"

namespace {

int widest_vectors_of_processor()
{
    __builtin_cpu_init();
    // Tested widest first, since a processor with AVX-512 has AVX2 too. Both AVX-512 parts must be
    // present, or the choice falls to AVX2.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        return kro_dxt_avx512;
    if (__builtin_cpu_supports("avx2"))
        return kro_dxt_avx2;
    return kro_dxt_sse2;
}

// The real-time coder on the widest vectors the processor has.
template <bool with_alpha>
int compress_slice(const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    static const int vectors = widest_vectors_of_processor();
    return compress_slice_on(vectors, with_alpha, source, destination, width, rows, stride);
}

// The YCoCg form of full-range RGB, every value kept: Co = R - B and
// Cg = G - (B + Co / 2) span -255 to 255, so both are halved around 128.
// Stored as (Co / 2 + 128, Cg / 2 + 128, 0, Y); the decoder reads
// Co = 2 (byte0 - 128) and Cg = 2 (byte1 - 128).
KRO_DXT_INLINE void ycocg_pixel(const uint8_t *in, uint8_t *out)
{
    // Pure red (255, 0, 0) gives co 255, t 127, cg -127 and y 64, stored as (255, 65, 0, 64).
    // Halved, co and cg lie in -127 to 127, so the bytes lie in 1 to 255; t lies between blue and
    // red and y between t and green, so y fits a byte as well.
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
    // The converted rows are packed without padding, which is why the coder below gets row_bytes
    // as its stride and not the source's. Y sits in the alpha byte, so the coder must be the one
    // with alpha.
    std::vector<uint8_t> converted(row_bytes * size_t(rows), 0);
    for (int y = 0; y < rows; ++y) {
        const uint8_t *in = source + size_t(y) * size_t(stride);
        uint8_t *out = converted.data() + size_t(y) * row_bytes;
        for (int x = 0; x < width; ++x, in += 4, out += 4)
            ycocg_pixel(in, out);
    }
    return compress_slice<true>(converted.data(), destination, width, rows, int(row_bytes));
}

int dxt1_work(const uint8_t *s, uint8_t *d, int w, int r, int stride) { return compress_slice<false>(s, d, w, r, stride); }
int dxt5_work(const uint8_t *s, uint8_t *d, int w, int r, int stride) { return compress_slice<true>(s, d, w, r, stride); }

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

    // Only the pointer is queued, so the slice must stay alive until its finished flag is set. The
    // first call starts the threads, under the lock so that two first callers cannot both do it.
    void submit(kro_dxtthread *slice)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            start_threads_locked();
            queue.push_back(slice);
        }
        work_ready.notify_one();
    }

    // The slice taken here may belong to another caller; coding it still shortens the queue in
    // front of one's own. An empty queue with the flag unset means that some other thread is
    // coding the awaited slice, so sleeping is right. The flag is tested again after every wake,
    // as slice_done is signalled for anyone's slice.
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

    // The flag is set under the lock so that a worker about to sleep cannot miss it. Workers leave
    // only once the queue is empty, so slices still queued are coded before the joins return.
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

    // The caller must hold the mutex. New threads block on it in serve() until submit has queued
    // its slice.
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
            // Woken with nothing queued can only mean stopping; with slices left, the loop goes on
            // and drains them first.
            if (queue.empty())
                return;
            kro_dxtthread *slice = queue.front();
            queue.pop_front();
            lock.unlock();
            run(slice);
            lock.lock();
        }
    }

    // Call without the mutex: it is taken below, and coding outside it is what lets slices run
    // side by side.
    void run(kro_dxtthread *slice)
    {
        slice->Entry();
        {
            // The flag is set under the lock so that no waiter misses it
            // between its test and its wait.
            std::lock_guard<std::mutex> lock(mutex);
            slice->finished.store(true, std::memory_order_release);
        }
        // The slice must not be touched from here on: once the lock is released its owner may see
        // the flag and delete it. All waiters are woken because each waits for a flag of its own.
        slice_done.notify_all();
    }

    std::mutex mutex;
    std::condition_variable work_ready, slice_done;
    std::deque<kro_dxtthread *> queue;
    std::vector<std::thread> threads;
    bool stopping = false;
};

}  // namespace

int dxt_widest_vectors()
{
    static const int vectors = widest_vectors_of_processor();
    return vectors;
}

int compress_slice_on(int vectors, bool with_alpha, const uint8_t *source, uint8_t *destination, int width, int rows,
                      int stride)
{
    // Refuses a set wider than the processor's, whose instructions would stop the program: with
    // AVX2 as the widest (1), a request for kro_dxt_avx512 (2) returns 0. After this test the
    // default case below can only be SSE2.
    if (vectors < kro_dxt_sse2 || vectors > dxt_widest_vectors())
        return 0;
    switch (vectors) {
    case kro_dxt_avx512:
        return dxt_slice_avx512(with_alpha, source, destination, width, rows, stride);
    case kro_dxt_avx2:
        return dxt_slice_avx2(with_alpha, source, destination, width, rows, stride);
    default:
        return with_alpha ? code_slice<sse2_lanes, true, false>(source, destination, width, rows, stride)
                          : code_slice<sse2_lanes, false, false>(source, destination, width, rows, stride);
    }
}

int compress_dxt1_refined_on(int vectors, const uint8_t *source, uint8_t *destination, int width, int rows,
                             int stride)
{
    if (vectors < kro_dxt_sse2 || vectors > dxt_widest_vectors())
        return 0;
    if (vectors == kro_dxt_avx512)
        return dxt1_refined_avx512(source, destination, width, rows, stride);
    if (vectors == kro_dxt_avx2)
        return dxt1_refined_avx2(source, destination, width, rows, stride);
    // The last template argument turns on the refit that compress_slice_on leaves off.
    return code_slice<sse2_lanes, false, true>(source, destination, width, rows, stride);
}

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

int compress_dxt1_refined(const uint8_t *source, uint8_t *destination, int width, int rows, int stride)
{
    return compress_dxt1_refined_on(dxt_widest_vectors(), source, destination, width, rows, stride);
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
    // Reads three bytes and writes four. All reads come before the first write, so both pointers
    // may be the same.
    ycocg_pixel(rgb, ycocg);
}

int kro_dxtthread::Entry()
{
    // A slice without a work function, as for an unknown type, keeps its count of 0. The count is
    // handed over through wait(); the return value says nothing about it.
    if (function && work.source && work.destination)
        work.bytes_written = function(work.source, work.destination, work.width, work.rows, work.stride);
    return 0;
}

void kro_dxtthread::run()
{
    // The flag must be cleared before the slice is queued, since a worker may finish it before
    // submit returns.
    finished.store(false, std::memory_order_relaxed);
    queued = true;
    slice_workers::shared().submit(this);
}

int kro_dxtthread::wait()
{
    // A slice coded by a direct call of Entry was never queued and returns its count at once, as
    // does a second wait. The destructor relies on this to keep a queued slice alive until it is
    // done.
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
        // 3 becomes 2, 5 becomes 4, and 0 or less ends as 1. An even count such as 6 stays, giving
        // six slices for the same three threads and the caller.
        workers -= workers % 2;
        if (workers < 1)
            workers = 1;
    }
    if (!source || !destination || width < 4 || height < 4)
        return 0;
    // The stride keeps the full width while only whole blocks are coded: a picture 10 wide has a
    // stride of 40 bytes and 8 columns, the last 2 pixels of each row being skipped.
    const int stride = width * 4;
    const int columns = width - width % 4;
    const int block_rows_total = height / 4;
    // Keeps at least one block row per worker: a picture 4 high is coded as a single slice.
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
        // For DXT1 at 64 × 40 on 4 workers there are 10 block rows: three slices of 8 rows and 256
        // bytes each, then one of 16 rows and 512 bytes, 1280 in all.
        job.rows = (k == workers - 1) ? block_rows_total * 4 - k * rows_per_worker : rows_per_worker;
        job.stride = stride;
        job.source = source + size_t(k) * size_t(rows_per_worker) * size_t(stride);
        job.destination = destination + size_t(k) * slice_destination;
        slices.push_back(std::make_unique<kro_dxtthread>(job, function));
    }
    // The first slice runs on the caller's thread: one worker costs no thread.
    for (size_t k = 1; k < slices.size(); ++k)
        slices[k]->run();
    // Must come after the others are queued, or they would start only once this slice is done.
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
    // Crops to whole blocks but passes the uncropped stride, so each row still starts at the right
    // pixel.
    return compress_dxt1_refined(source, destination, width - width % 4, height - height % 4, width * 4);
}

int s3tc_compressed_size(int width, int height, int gl_format)
{
    // A 5 × 5 picture counts as 8 × 8, so n is 64 and the result 32 or 64 bytes. n is a multiple
    // of 16, so the minimums below apply only when a side is 0.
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
                        // Bit 4 × py + px marks a pixel inside the picture; libsquish ignores the
                        // others, left at zero. At width 6 the second block of a full block row
                        // has two pixels per row, mask 0x3333.
                        mask |= 1 << (4 * py + px);
                    }
            squish::CompressMasked(block, mask, out, flags);
        }
}
