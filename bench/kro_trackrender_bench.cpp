// One track of eight 1920 x 1080 layers composed by kro_track::render (the
// generated program, one draw) against the same eight full-screen textured
// quads blended one after another by fixed-function GL into a texture of the
// same size, in the same run. Each iteration ends with glFinish. The goal is
// a ratio of 1.3 or less.
//
//   build/bin/kro_trackrender_bench        (needs $DISPLAY, e.g. under xvfb-run)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>

#include "clips/kro_clip.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "media/kro_cached_media.h"
#include "media/kro_texturepool.h"
#include "platform/kro_headless_gl.h"
#include "show/kro_layer.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_widgetregistry.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 1920, H = 1080, layers = 8;

// A medium that only tells its frame size; the clip's texture is set directly.
class still_medium : public kro_cached_media {
public:
    int kind() override { return kro_kind_quicktime; }
    bool open(const std::string &) override { return true; }
    bool load_frame(int, int) override { return true; }
    unsigned upload_frame(unsigned &texture, kro_media_user *, int) override { return texture; }
    int64_t source_time(long) override { return 0; }
};

GLuint gradient_texture(int k)
{
    std::vector<unsigned char> pixels(size_t(W) * H * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = (unsigned char)(i / 4 % W * 255 / W);
        pixels[i + 1] = (unsigned char)(32 * k);
        pixels[i + 2] = (unsigned char)(i / 4 / W * 255 / H);
        pixels[i + 3] = 255;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

struct scene {
    kro_headless_gl gl{256, 256};
    std::unique_ptr<kro_trackmanager> manager;
    std::vector<std::unique_ptr<still_medium>> media;
    std::vector<std::unique_ptr<kro_clip>> clips;
    std::vector<GLuint> textures;

    explicit scene(const std::string &mode_folder)
    {
        widget_registry = new kro_widgetregistry();
        render_width = W;
        render_height = H;
        texture_pool().create_placeholders();
        manager.reset(new kro_trackmanager(mode_folder));
        kro_track &track = *manager->track(0).get();
        for (int k = 0; k < layers; ++k) {
            media.emplace_back(new still_medium);
            media.back()->set_format(W, H, 1, 40.0f, false, false);
            media.back()->texture_scale_x = media.back()->texture_scale_y = 1;
            clips.emplace_back(new kro_clip);
            clips.back()->set_media(media.back().get());
            textures.push_back(gradient_texture(k));
            clips.back()->rendered_texture = textures.back();
            kro_layer &layer = *track.place_clip(kro_wptr<kro_clip>(clips.back().get()), k).get();
            layer.fit_position_controls();
            layer.opacity_slider.set_value(0.5f);
        }
    }
};

scene *shared_scene = nullptr;
double track_ms = 0, fixed_ms = 0;

void BM_track_render(benchmark::State &state)
{
    kro_track &track = *shared_scene->manager->track(0).get();
    track.render();  // compiles once
    glFinish();
    for (auto _ : state) {
        track.render();
        glFinish();
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
    }
}

void BM_fixed_function_quads(benchmark::State &state)
{
    FramebufferObject target;
    for (auto _ : state) {
        unsigned out = texture_pool().acquire_texture(W, H, kro_texture_lifetime::per_frame,
                                                      kro_texture_kind::uncompressed, GL_RGBA);
        target.bind();
        target.attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, out);
        glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
        gl_set_viewport(0, 0, W, H);
        glClear(GL_COLOR_BUFFER_BIT);
        gl_push_identity_matrices();
        gl_set_capability(GL_BLEND, true);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        for (GLuint texture : shared_scene->textures) {
            gl_set_color(1, 1, 1, 0.5f);
            gl_draw_textured_quad(-1, -1, 1, 1, 1.0, 1.0, texture);
        }
        gl_pop_identity_matrices();
        fbo_reset_bind_stack();
        glFinish();
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
    }
}

std::string mode_folder()
{
    char exe[4096] = {0};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const fs::path bin = n > 0 ? fs::path(std::string(exe, size_t(n))).parent_path() : fs::path(".");
    return (bin.parent_path() / "resources" / "layer-wipe-track").string();
}

}  // namespace

BENCHMARK(BM_track_render)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fixed_function_quads)->Unit(benchmark::kMillisecond);

// Keeps each run's real time per iteration for the ratio.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const double ms = run.GetAdjustedRealTime();
            if (run.benchmark_name().find("BM_track_render") == 0)
                track_ms = ms;
            else if (run.benchmark_name().find("BM_fixed_function_quads") == 0)
                fixed_ms = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char **argv)
{
    // A configuration store of its own, never the build's.
    char pattern[] = "/tmp/kro_trackrender_bench_XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string folder = pattern;
    fs::create_directories(folder + "/resources/config");
    setenv("KROVENTIS_RESOURCES", (folder + "/resources").c_str(), 1);
    setenv("XDG_CACHE_HOME", folder.c_str(), 1);

    shared_scene = new scene(mode_folder());
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (track_ms > 0 && fixed_ms > 0) {
        const double ratio = track_ms / fixed_ms;
        std::printf("track render / fixed-function quads: %.3f, goal <= 1.3: %s\n", ratio,
                    ratio <= 1.3 ? "met" : "missed");
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
