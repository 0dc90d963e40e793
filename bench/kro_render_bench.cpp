// One output frame of the output stage with one track of eight 1920 x 1080
// layers (kro_render::render_output: the track pass, the mix program with
// the final transforms, the keystone copy and the virtual output; the clips'
// textures are made beforehand) against the same eight full-screen textured quads blended
// one after another by fixed-function GL into a texture of the same size.
// The two alternate, five runs each; the medians are compared. Each
// iteration ends with glFinish. The goal is a ratio of 1.3 or less.
//
//   build/bin/kro_render_bench        (needs $DISPLAY, e.g. under xvfb-run)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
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
#include "core/kro_config.h"
#include "core/kro_rect.h"
#include "core/kro_singleton.h"
#include "effects/kro_render.h"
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
    std::unique_ptr<kro_render> stage;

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
        kro_trackmanager *m = manager.get();
        render_hooks.render_tracks = [m] { m->track(0)->render(); };
        render_hooks.track_count = [m] { return m->track_count(); };
        render_hooks.track = [m](unsigned i, kro_render_track &out) {
            kro_track *t = m->track(int(i)).get_or_null();
            if (!t)
                return false;
            out.texture = t->composed_texture;
            out.state = t->fader.get_value();
            out.wipe_mode = t->wipe_mode_choice.get_selection();
            return true;
        };
        render_hooks.wipe_modes = [m](std::string &library, std::vector<std::string> &names) {
            library = m->wipe_code;
            for (const wxString &n : m->wipe_mode_names)
                names.push_back(n.utf8_string());
        };
        stage.reset(new kro_render);
        stage->set_bbox(8.5f, 5, 13, 9);
        for (unsigned i = 1; i < manager->track_count(); ++i)
            manager->track(int(i))->set_value(0.0f);
    }
};

scene *shared_scene = nullptr;
std::vector<double> output_ms, fixed_ms;

void BM_output_frame(benchmark::State &state)
{
    for (auto _ : state) {
        ++frame_counter;
        shared_scene->stage->render_output();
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

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Keeps each run's real time per iteration for the ratio.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const double ms = run.GetAdjustedRealTime();
            if (run.benchmark_name().find("output_frame") != std::string::npos)
                output_ms.push_back(ms);
            else if (run.benchmark_name().find("fixed_function_quads") != std::string::npos)
                fixed_ms.push_back(ms);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    // A configuration store of its own, never the build's.
    char pattern[] = "/tmp/kro_render_bench_XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string folder = pattern;
    fs::create_directories(folder + "/resources/config");
    setenv("KROVENTIS_RESOURCES", (folder + "/resources").c_str(), 1);
    setenv("XDG_CACHE_HOME", folder.c_str(), 1);

    // Held for the whole run, as the program's shared objects hold it.
    singleton_ref<kro_config> config;
    shared_scene = new scene(mode_folder());
    // Compiles the programs and takes the held textures once.
    shared_scene->stage->render_output();
    glFinish();
    texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
    for (int i = 0; i < 5; ++i) {
        benchmark::RegisterBenchmark(("output_frame/run" + std::to_string(i)).c_str(), BM_output_frame)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("fixed_function_quads/run" + std::to_string(i)).c_str(),
                                     BM_fixed_function_quads)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double a = median(output_ms), b = median(fixed_ms);
    if (a > 0 && b > 0) {
        const double ratio = a / b;
        std::printf("output frame / fixed-function quads (medians %.2f ms / %.2f ms): %.3f, goal <= 1.3: %s\n", a, b,
                    ratio, ratio <= 1.3 ? "met" : "missed");
    }
    shared_scene->stage.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
