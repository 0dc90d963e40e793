// A 1920 x 1080 BGRA picture uploaded into a BGRA texture of the texture
// pool (as decoded movie frames and pictures are), against a plain
// glTexSubImage2D of the same bytes as RGBA into an RGBA8 texture made by
// hand, in the same run. Each iteration ends with glFinish; before the runs
// one pixel of each texture is read back and checked against the bytes
// uploaded, so both provably hold the picture. The goal is a ratio of 1.2 or
// less: the pool's texture takes BGRA without a conversion per pixel.
//
//   build/bin/kro_bgraupload_bench        (needs $DISPLAY, e.g. under xvfb-run)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include <GL/glew.h>

#include "kro_bench_support.h"
#include "media/kro_texturepool.h"

namespace {

constexpr int W = 1920, H = 1080;

struct scene {
    kro_headless_gl &gl = kro_bench::context();
    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(W) * H * 4);
    unsigned pool_texture = 0;
    GLuint plain_texture = 0;

    scene()
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t((i * 7 + i / 4099) & 0xFF);
        pool_texture =
            texture_pool().acquire_texture(W, H, kro_texture_lifetime::kept, kro_texture_kind::uncompressed, GL_BGRA);
        glGenTextures(1, &plain_texture);
        glBindTexture(GL_TEXTURE_2D, plain_texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    void upload(GLuint texture, GLenum format)
    {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, format, GL_UNSIGNED_BYTE, bytes.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // The pixel at (x, y) as RGBA.
    std::vector<int> pixel(GLuint texture, int x, int y)
    {
        std::vector<uint8_t> all(bytes.size());
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        const uint8_t *p = &all[(size_t(y) * W + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

scene *shared_scene = nullptr;

void BM_pool_texture_bgra_upload(benchmark::State &state)
{
    for (auto _ : state) {
        shared_scene->upload(shared_scene->pool_texture, GL_BGRA);
        glFinish();
    }
}

void BM_plain_rgba_upload(benchmark::State &state)
{
    for (auto _ : state) {
        shared_scene->upload(shared_scene->plain_texture, GL_RGBA);
        glFinish();
    }
}

}  // namespace

BENCHMARK(BM_pool_texture_bgra_upload)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_plain_rgba_upload)->Unit(benchmark::kMillisecond)->Repetitions(5);

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_bgraupload_bench", true);
    if (!folder.ok())
        return 1;
    shared_scene = new scene;
    // Both textures must really hold the bytes: one pixel of each, read back.
    shared_scene->upload(shared_scene->pool_texture, GL_BGRA);
    shared_scene->upload(shared_scene->plain_texture, GL_RGBA);
    const int x = 1234, y = 567;
    const uint8_t *b = &shared_scene->bytes[(size_t(y) * W + x) * 4];
    const std::vector<int> from_bgra = shared_scene->pixel(shared_scene->pool_texture, x, y);
    const std::vector<int> from_rgba = shared_scene->pixel(shared_scene->plain_texture, x, y);
    std::printf("probe pixel: pool %d %d %d %d, plain %d %d %d %d\n", from_bgra[0], from_bgra[1], from_bgra[2],
                from_bgra[3], from_rgba[0], from_rgba[1], from_rgba[2], from_rgba[3]);
    if (from_bgra != std::vector<int>{b[2], b[1], b[0], b[3]} || from_rgba != std::vector<int>{b[0], b[1], b[2], b[3]}) {
        std::fprintf(stderr, "an upload did not land\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("BM_pool_texture_bgra_upload", "BM_plain_rgba_upload");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    kro_bench::print_ratio("pool texture BGRA upload / plain RGBA upload (1920x1080)",
                           kro_bench::median(reporter.first_ms), kro_bench::median(reporter.second_ms), 1.2);
    return 0;
}
