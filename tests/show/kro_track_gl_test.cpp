// Tracks composed for real: layers of known colours and opacities through the
// generated program into the track's texture, read back.
#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <vector>

#include <GL/glew.h>

#include <memory>

#include <tinyxml.h>

#include <gtest/gtest.h>

#include "core/kro_glslproxy.h"
#include "core/kro_config.h"
#include "core/kro_glstate.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectregistry.h"
#include "kro_show_fixture.h"
#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "media/kro_dxt.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_planepicture.h"
#include "media/kro_previewcopy.h"
#include "media/kro_streamtexture.h"
#include "media/kro_texturepool.h"
#include "show/kro_editor.h"

namespace {

struct rgb {
    float r, g, b;
};

GLuint solid_texture(int w, int h, const rgb &c)
{
    auto byte = [](float v) { return (unsigned char)std::lround(v * 255); };
    return kro_test::solid_texture(w, h, byte(c.r), byte(c.g), byte(c.b));
}

// The track composed anew and its picture read back (RGBA); the frame's
// textures go back as at the end of a frame.
std::vector<unsigned char> composed_picture(kro_track &track)
{
    track.render();
    int w = 0, h = 0;
    texture_pool().texture_size(GL_TEXTURE_2D, track.composed_texture, w, h);
    std::vector<unsigned char> pixels(size_t(w) * size_t(h) * 4);
    glBindTexture(GL_TEXTURE_2D, track.composed_texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
    return pixels;
}

class GlTrack : public with_gl_context<show_test<>> {
protected:
    static constexpr int W = 64, H = 48;
    void SetUp() override
    {
        with_gl_context::SetUp();
        render_width = W;
        render_height = H;
        if (!texture_pool().placeholder_rgba())
            texture_pool().create_placeholders();
        reset_canvas_state();
    }
    void TearDown() override
    {
        manager.reset();
        for (auto &c : clips)
            c->rendered_texture = 0;
        clips.clear();
        for (GLuint name : textures)
            glDeleteTextures(1, &name);
        with_gl_context::TearDown();
    }
    // A clip showing one colour over the whole render size.
    kro_wptr<kro_clip> coloured_clip(const rgb &c)
    {
        media.emplace_back(new kro_test_medium(kro_kind_quicktime));
        EXPECT_TRUE(media.back()->set_format(W, H, 1, 40.0f, false, false));
        media.back()->texture_scale_x = media.back()->texture_scale_y = 1;
        clips.emplace_back(new kro_clip);
        clips.back()->set_media(media.back().get());
        textures.push_back(solid_texture(W, H, c));
        clips.back()->rendered_texture = textures.back();
        return kro_wptr<kro_clip>(clips.back().get());
    }
    kro_layer &place(kro_track &t, const kro_wptr<kro_clip> &c, int slot, int mode, float opacity)
    {
        kro_layer &l = *t.place_clip(c, slot).get();
        if (c)
            l.fit_position_controls();
        l.mode_choice.set_selection(mode);
        l.opacity_slider.set_value(opacity);
        return l;
    }
    // The centre pixel of the track's last picture, and its size.
    std::vector<int> read_centre(kro_track &t, int *w = nullptr, int *h = nullptr)
    {
        int tw = 0, th = 0;
        glBindTexture(GL_TEXTURE_2D, t.composed_texture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
        std::vector<unsigned char> pixels(size_t(std::max(tw, 1)) * std::max(th, 1) * 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        if (w)
            *w = tw;
        if (h)
            *h = th;
        const size_t at = (size_t(th / 2) * tw + tw / 2) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    }
    static void expect_colour(const std::vector<int> &got, const rgb &want, const std::string &what)
    {
        EXPECT_NEAR(got[0], want.r * 255, 2.01) << what;
        EXPECT_NEAR(got[1], want.g * 255, 2.01) << what;
        EXPECT_NEAR(got[2], want.b * 255, 2.01) << what;
        EXPECT_EQ(got[3], 255) << what;
    }

    // An effect registry of copies of the shipped packs named (the test
    // deletes it).
    void use_effects(std::initializer_list<const char *> packs)
    {
        effects_folder.reset(new kro_test::temp_dir("kro_track_effects"));
        for (const std::string pack : packs)
            ASSERT_EQ(kro_test::run_shell("cp '" + resource_path("./effects/" + pack + ".fxpack") + "' '" +
                                          effects_folder->file(pack + ".fxpack") + "'"),
                      0);
        global_effectregistry = new kro_effectregistry(effects_folder->file(""));
    }

    std::vector<std::unique_ptr<kro_test_medium>> media;
    std::vector<std::unique_ptr<kro_clip>> clips;
    std::vector<GLuint> textures;
    std::unique_ptr<kro_test::temp_dir> effects_folder;
};

using blend = std::function<float(float base, float layer)>;

TEST_F(GlTrack, EveryShippedBlendModeComposesAsItsFormula)
{
    const std::vector<std::pair<const char *, blend>> formulas = {
        {"alpha blend", [](float, float l) { return l; }},
        {"add", [](float b, float l) { return b + l; }},
        {"multiply", [](float b, float l) { return b * l; }},
        {"screen", [](float b, float l) { return 1 - (1 - b) * (1 - l); }},
        {"difference", [](float b, float l) { return std::fabs(b - l); }},
        {"lighten", [](float b, float l) { return std::max(b, l); }},
        {"darken", [](float b, float l) { return std::min(b, l); }},
    };
    ASSERT_EQ(manager->layer_mode_names.GetCount(), formulas.size());
    const rgb lower{0.8f, 0.4f, 0.2f}, upper{0.3f, 0.9f, 0.6f};
    const float lower_opacity = 0.75f, upper_opacity = 0.5f;
    const kro_wptr<kro_clip> a = coloured_clip(lower), b = coloured_clip(upper);
    // Slot 0 is blended plainly over the black ground, so that the mode
    // under test meets a coloured base: over black, multiply and darken
    // would give black whatever they did.
    const blend &plain = formulas[0].second;
    for (size_t mode = 0; mode < formulas.size(); ++mode) {
        ASSERT_EQ(manager->layer_mode_names[mode], formulas[mode].first);
        place(first_track(), a, 0, 0, lower_opacity);
        place(first_track(), b, 3, int(mode), upper_opacity);
        first_track().render();
        const blend &f = formulas[mode].second;
        auto step = [](const blend &g, float base, float layer, float weight) {
            return std::min(1.0f, std::max(0.0f, base + (g(base, layer) - base) * weight));
        };
        auto both = [&](float l0, float l3) {
            return step(f, step(plain, 0, l0, lower_opacity), l3, upper_opacity);
        };
        const rgb want{both(lower.r, upper.r), both(lower.g, upper.g), both(lower.b, upper.b)};
        expect_colour(read_centre(first_track()), want, formulas[mode].first);
    }
}

// A track without layers shows opaque black over the whole render size. The
// picture is made once per render size and stands in for the pass: later
// frames draw, clear and switch nothing; a layer brings the pass back.
TEST_F(GlTrack, AnEmptyTrackIsOpaqueBlackAtTheRenderSizeMadeOnce)
{
    const auto whole_picture = [](kro_track &t, int w, int h) {
        std::vector<unsigned char> pixels(size_t(w) * h * 4);
        glBindTexture(GL_TEXTURE_2D, t.composed_texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return pixels;
    };
    std::vector<unsigned char> black(size_t(W) * H * 4, 0);
    for (size_t i = 3; i < black.size(); i += 4)
        black[i] = 255;
    // A clear colour of its own stays the caller's.
    glClearColor(0.25f, 0.5f, 0.75f, 1);
    first_track().render();
    const int depth = gl_shadow_stack_depth(GL_PROJECTION);
    const unsigned stand_in = first_track().composed_texture;
    gl_reset_counts();
    first_track().render();
    EXPECT_EQ(gl_counts().draws + gl_counts().clears + gl_counts().target_switches, 0);
    EXPECT_EQ(first_track().composed_texture, stand_in);
    EXPECT_EQ(gl_shadow_stack_depth(GL_PROJECTION), depth);
    int w = 0, h = 0;
    read_centre(first_track(), &w, &h);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    EXPECT_EQ(whole_picture(first_track(), W, H), black);
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(std::vector<float>(clear, clear + 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
    glClearColor(0, 0, 0, 0);
    GLint bound = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
    EXPECT_EQ(bound, 0);

    // A layer: the pass runs and shows it; without it the stand-in is back.
    place(first_track(), coloured_clip(rgb{0, 1, 0}), 3, 0, 1.0f);
    first_track().render();
    EXPECT_NE(first_track().composed_texture, stand_in);
    expect_colour(read_centre(first_track()), rgb{0, 1, 0}, "with a layer");
    ASSERT_TRUE(first_track().delete_layer_at(3));
    first_track().render();
    EXPECT_EQ(whole_picture(first_track(), W, H), black);

    // Another render size: a picture of that size.
    render_width = 40;
    render_height = 30;
    first_track().render();
    read_centre(first_track(), &w, &h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(whole_picture(first_track(), 40, 30), std::vector<unsigned char>(black.begin(), black.begin() + 40 * 30 * 4));
    render_width = W;
    render_height = H;
}

// A medium showing one still picture in a kept texture of one colour.
class still_medium : public kro_test_medium {
public:
    unsigned upload_frame(unsigned &frame, kro_media_user *, int) override { return frame = texture; }
    long still_picture_version() override { return version; }
    unsigned texture = 0;
    long version = 1;
};

// While every layer shows a still picture, the track composes into a
// texture of its own once: later frames draw, clear and bind nothing for
// it until a layer's picture, opacity or place changes, each time showing
// the new composition under a new picture number. A layer whose clip plays
// a movie brings the pass back every frame.
TEST_F(GlTrack, StillLayersAreComposedOnceUntilAPictureOrPlaceChanges)
{
    use_effects({"0-No-Effect"});
    std::vector<std::unique_ptr<still_medium>> stills;
    const auto still_clip = [&](const rgb &c) {
        stills.emplace_back(new still_medium);
        EXPECT_TRUE(stills.back()->set_format(W, H, 1, 40.0f, false, false));
        stills.back()->texture_scale_x = stills.back()->texture_scale_y = 1;
        textures.push_back(solid_texture(W, H, c));
        stills.back()->texture = textures.back();
        clips.emplace_back(new kro_clip);
        clips.back()->set_media(stills.back().get());
        return kro_wptr<kro_clip>(clips.back().get());
    };
    const auto frame = [&] {
        ++frame_counter;
        gl_reset_counts();
        for (auto &c : clips)
            c->render_effects();
        first_track().render();
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
        return gl_counts().draws + gl_counts().clears + gl_counts().target_switches;
    };
    place(first_track(), still_clip(rgb{1, 0, 0}), 0, 0, 1.0f);
    kro_layer &upper = place(first_track(), still_clip(rgb{0, 1, 0}), 3, 0, 0.5f);

    EXPECT_GT(frame(), 0);
    EXPECT_TRUE(first_track().shows_still_picture());
    expect_colour(read_centre(first_track()), rgb{0.5f, 0.5f, 0}, "composed");
    const unsigned kept = first_track().composed_texture;
    long number = first_track().still_picture_number();
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(first_track().composed_texture, kept);
    EXPECT_EQ(first_track().still_picture_number(), number);
    expect_colour(read_centre(first_track()), rgb{0.5f, 0.5f, 0}, "kept");

    struct change {
        const char *what;
        std::function<void()> apply;
        rgb want;
    };
    const change changes[] = {
        {"an opacity", [&] { upper.opacity_slider.set_value(1.0f); }, rgb{0, 1, 0}},
        {"a picture", [&] {
             textures.push_back(solid_texture(W, H, rgb{0, 0, 1}));
             stills.back()->texture = textures.back();
             ++stills.back()->version;
         }, rgb{0, 0, 1}},
        {"a place", [&] { upper.translation_x_slider.set_value(1.0f); }, rgb{1, 0, 0}},
    };
    for (const change &c : changes) {
        SCOPED_TRACE(c.what);
        c.apply();
        EXPECT_GT(frame(), 0);
        EXPECT_NE(first_track().still_picture_number(), number);
        number = first_track().still_picture_number();
        expect_colour(read_centre(first_track()), c.want, "changed");
        EXPECT_EQ(frame(), 0) << "drawn again without a change";
        EXPECT_EQ(first_track().still_picture_number(), number);
    }

    kro_wptr<kro_clip> moving = coloured_clip(rgb{1, 1, 1});
    place(first_track(), moving, 5, 0, 1.0f);
    for (int i = 0; i < 2; ++i) {
        first_track().render();
        EXPECT_FALSE(first_track().shows_still_picture()) << i;
        expect_colour(read_centre(first_track()), rgb{1, 1, 1}, "with a movie");
    }
    first_track().release_all_layers();
    first_track().render();
    for (auto &c : clips)
        c->set_media(nullptr);
    delete global_effectregistry;
    global_effectregistry = nullptr;
}

TEST_F(GlTrack, OnlyArrangementChangesRebuildTheProgram)
{
    const kro_wptr<kro_clip> red = coloured_clip(rgb{1, 0, 0});
    kro_layer &lower = place(first_track(), red, 0, 0, 1.0f);
    place(first_track(), red, 2, 2, 1.0f);
    first_track().render();
    const unsigned first = first_track().program_name();
    ASSERT_NE(first, 0u);
    const size_t linked = kro_glslproxy::shader_cache.size();

    lower.opacity_slider.set_value(0.5f);
    first_track().render();
    EXPECT_FALSE(first_track().recompose);
    EXPECT_EQ(first_track().program_name(), first);
    EXPECT_EQ(kro_glslproxy::shader_cache.size(), linked);

    lower.mode_choice.set_selection(1);
    lower.command(kro_layer::code_mode, 0, 0, 1);
    EXPECT_TRUE(first_track().recompose);
    first_track().render();
    EXPECT_NE(first_track().program_name(), first);

    first_track().swap_layers(0, 2);
    EXPECT_TRUE(first_track().recompose);
    first_track().render();
    EXPECT_NE(first_track().program_name(), first);

    // Back to a known arrangement: answered from the cache.
    first_track().swap_layers(0, 2);
    lower.mode_choice.set_selection(0);
    lower.command(kro_layer::code_mode, 0, 0, 1);
    const size_t known = kro_glslproxy::shader_cache.size();
    first_track().render();
    EXPECT_EQ(first_track().program_name(), first);
    EXPECT_EQ(kro_glslproxy::shader_cache.size(), known);
}

TEST_F(GlTrack, AClipLessLayerSharingAProgramDrawsNothing)
{
    kro_track &second = *manager->track(1).get();
    place(first_track(), coloured_clip(rgb{1, 0, 0}), 0, 0, 1.0f);
    place(second, kro_wptr<kro_clip>(), 0, 0, 1.0f);
    first_track().render();
    second.render();
    EXPECT_EQ(first_track().program_name(), second.program_name());
    expect_colour(read_centre(first_track()), rgb{1, 0, 0}, "with the clip");
    expect_colour(read_centre(second), rgb{0, 0, 0}, "without a clip");
}

TEST_F(GlTrack, WithoutLayerModesTheTrackReadsBlack)
{
    kro_test::temp_dir only_wipes("kro_nolayermodes");
    kro_test::write_file(only_wipes.file("wipemodes.txt"), kro_test::read_file(kro_test::resources_dir() +
                                                                               "/layer-wipe-track/wipemodes.txt"));
    kro_test::error_capture errors;
    kro_log_sink *before = kro_set_log_sink(&errors);
    manager.reset();
    manager.reset(new kro_trackmanager(only_wipes.path()));
    place(first_track(), coloured_clip(rgb{1, 1, 1}), 0, 0, 1.0f);
    first_track().render();
    first_track().render();
    kro_set_log_sink(before);
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_NE(errors.errors[0].find("Layer modes file corrupt, please re-install"), std::string::npos);
    expect_colour(read_centre(first_track()), rgb{0, 0, 0}, "no modes");
}

// The clips a snapshot created show the pictures of the clips it was made from.
void show_like(kro_track &t, const std::vector<std::pair<int, kro_clip *>> &sources)
{
    for (const auto &slot : sources) {
        kro_layer *l = t.layer(slot.first).get_or_null();
        ASSERT_TRUE(l && l->clip) << slot.first;
        l->clip->set_media(slot.second->get_media());
        l->clip->rendered_texture = slot.second->rendered_texture;
    }
}

TEST_F(GlTrack, AnAppliedSnapshotComposesOnTheNextRender)
{
    global_mediacache = new kro_globalmediacache;
    std::unique_ptr<kro_editor> editor(new kro_editor);
    // Clips whose layers went stay with the editor until the end.
    const auto layers_gone = clip_show_hooks.layers_gone;
    clip_show_hooks.layers_gone = nullptr;
    singleton_ref<kro_config> cfg;
    cfg->set_int("/windows/misc/", "layer_default_fadein", 0);  // no fade-in
    const kro_wptr<kro_clip> a = coloured_clip(rgb{0.8f, 0.4f, 0.2f}), b = coloured_clip(rgb{0.3f, 0.9f, 0.6f});
    place(first_track(), a, 0, 0, 0.75f);
    place(first_track(), b, 3, 1, 0.5f);
    first_track().render();
    const std::vector<int> want = read_centre(first_track());
    TiXmlElement snapshot("Track");
    first_track().write_layers_xml(snapshot);

    kro_track &empty = *manager->track(1).get();
    empty.apply_snapshot(nullptr, snapshot, 1);
    show_like(empty, {{0, a.get_or_null()}, {3, b.get_or_null()}});
    empty.render();
    EXPECT_EQ(read_centre(empty), want);

    manager->set_active_track(manager->track(1));
    empty.release_all_layers();
    empty.flush_deleted_layers(true);
    manager->load_active_track_xml(snapshot);
    show_like(empty, {{0, a.get_or_null()}, {3, b.get_or_null()}});
    empty.render();
    EXPECT_EQ(read_centre(empty), want);

    manager.reset();
    for (const kro_wptr<kro_clip> &made : editor->clips)
        made->rendered_texture = 0;
    editor.reset();
    clip_show_hooks.layers_gone = layers_gone;
    cfg->set_int("/windows/misc/", "layer_default_fadein", 500);
    delete global_mediacache;
    global_mediacache = nullptr;
}

}  // namespace

namespace {

// A planar 4:2:0 movie's picture as its decoder hands it over: the packed
// block in a BGRA texture, turned into colours by the movie's conversion.
class planar_medium : public kro_test_medium {
public:
    unsigned upload_frame(unsigned &frame, kro_media_user *, int) override { return frame = texture; }
    bool is_yuv420() override { return true; }
    std::string conversion_shader_name() override { return "sys_yuv420bgra"; }
    unsigned texture = 0;
};

// Smooth waves in luma and both chroma planes, so that the filtering of two
// sizes differs by little and any mistake of place or colour shows.
std::vector<unsigned char> packed_yuv420_block(int w, int h)
{
    const unsigned texel_rows = blocks16_times6(unsigned(h));
    std::vector<unsigned char> block(size_t(w) * texel_rows * 4, 128);
    const size_t plane = size_t((h / 16 + 1) * 16) * size_t(w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            block[size_t(y) * w + x] =
                (unsigned char)std::lround(120 + 80 * std::sin(x * 0.024) * std::cos(y * 0.018));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            const size_t at = size_t(y) * (w / 2) + x;
            block[plane + at] = (unsigned char)std::lround(128 + 60 * std::sin(x * 0.025 + y * 0.012));
            block[plane + plane / 4 + at] = (unsigned char)std::lround(128 + 60 * std::cos(y * 0.03 - x * 0.01));
        }
    return block;
}

GLuint packed_yuv420_texture(int w, int h)
{
    const unsigned texel_rows = blocks16_times6(unsigned(h));
    const std::vector<unsigned char> block = packed_yuv420_block(w, h);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, GLsizei(texel_rows), 0, GL_BGRA, GL_UNSIGNED_BYTE, block.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// The track's composition of a frame in which the clip is drawn as the
// frame loop draws it (told by its layer how it is drawn) or, untold,
// converted at the movie's size.
std::vector<unsigned char> composed_frame(kro_track &track, kro_layer &layer, kro_clip &clip, bool told)
{
    frame_counter += 2;  // what layers told before is forgotten
    if (told)
        layer.render_clip();
    else
        clip.render_effects();
    return composed_picture(track);
}

// How a movie's layer is placed (its sliders and repeat mode) and whether
// its clip has an effect.
struct movie_placing {
    const char *what;
    float scale, rotation;
    int repeat;
    bool effected;
};
const movie_placing filling{"filling, minified 4 times", 0.2f, 0.5f, 0, false};
const movie_placing scaled_up{"scaled up twice", 0.4f, 0.5f, 0, false};
const movie_placing rotated{"rotated", 0.2f, 0.625f, 0, false};
const movie_placing repeated{"repeated at half", 0.1f, 0.5f, 3, false};
const movie_placing small_with_edges{"small, its edges showing", 0.1f, 0.5f, 0, false};

void place_movie(kro_layer &layer, kro_clip &clip, const movie_placing &p)
{
    layer.scale_slider.set_value(p.scale);
    layer.rotation_slider.set_value(p.rotation);
    layer.repeat_mode_choice.set_selection(p.repeat);
    clip.effect_chain = p.effected ? std::vector<std::string>{"Invert"} : std::vector<std::string>{};
}

// Two compositions differ by at most 2 steps a channel on average (filtering
// differs, colours must not); the first shows a picture where asked.
void expect_alike(const std::vector<unsigned char> &want, const std::vector<unsigned char> &got, bool shown = true)
{
    double difference[3] = {0, 0, 0}, level = 0;
    for (size_t i = 0; i < want.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            difference[c] += std::abs(int(want[i + size_t(c)]) - int(got[i + size_t(c)]));
        level += want[i] + want[i + 1] + want[i + 2];
    }
    const double pixels = double(want.size() / 4);
    if (shown) {
        EXPECT_GT(level / (pixels * 3), 20.0) << "a picture is shown";
    }
    for (double d : difference)
        EXPECT_LE(d / pixels, 2.0) << d / pixels;
}

}  // namespace

// A movie whose clip only converts it is converted at the size its layer
// draws it, not its own: the track's composition shows what the conversion
// at the movie's size shows, within the filtering of the smaller picture,
// for a scaled, a rotated, a repeated and an effected layer. Levels are
// made only for a picture drawn minified more than 2 times.
TEST_F(GlTrack, AMovieIsConvertedAtTheSizeItsLayerDrawsIt)
{
    use_effects({"0-No-Effect", "sys_yuv420bgra", "Invert"});
    constexpr int MW = 4 * W, MH = 4 * H;
    planar_medium movie;
    ASSERT_TRUE(movie.set_format(MW, MH, 100, 40.0f, false, false));
    movie.texture_scale_x = movie.texture_scale_y = 1;
    textures.push_back(packed_yuv420_texture(MW, MH));
    movie.texture = textures.back();
    clips.emplace_back(new kro_clip);
    kro_clip &shown = *clips.back();
    shown.set_media(&movie);
    kro_layer &layer = place(first_track(), kro_wptr<kro_clip>(&shown), 0, 0, 1.0f);
    layer.scale_mode_choice.set_selection(kro_layer::scale_fill);

    struct placing {
        movie_placing placed;
        bool reduced, levels;
    };
    const placing placings[] = {
        {filling, true, false},
        {scaled_up, true, false},
        {rotated, true, false},
        {repeated, true, false},
        {{"effected, minified 4 times", 0.2f, 0.5f, 0, true}, false, true},
        {{"drawn at its own size", 0.8f, 0.5f, 0, false}, false, false},
        {{"effected at its own size", 0.8f, 0.5f, 0, true}, false, false},
    };
    for (const placing &p : placings) {
        SCOPED_TRACE(p.placed.what);
        place_movie(layer, shown, p.placed);
        const std::vector<unsigned char> whole = composed_frame(first_track(), layer, shown, false);
        const long reduced = shown.reduced_conversions, levels = shown.mipmap_builds;
        const std::vector<unsigned char> drawn = composed_frame(first_track(), layer, shown, true);
        EXPECT_EQ(shown.reduced_conversions - reduced, p.reduced ? 1 : 0);
        EXPECT_EQ(shown.mipmap_builds - levels, p.levels ? 1 : 0);
        expect_alike(whole, drawn);
    }
    first_track().release_all_layers();
    shown.set_media(nullptr);
    delete global_effectregistry;
    global_effectregistry = nullptr;
}

namespace {

// The same movie handing its planes over as well, as the decoder does.
class plane_medium : public planar_medium {
public:
    bool upload_planes(kro_plane_textures &given, long, kro_media_user *, int, bool) override
    {
        given = planes;
        return true;
    }
    kro_plane_textures planes;
};

GLuint plane_texture(int w, int h, const unsigned char *bytes)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, bytes);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// The movie's picture (smooth waves) packed and as planes, the textures kept
// in made for deleting.
void give_picture(plane_medium &movie, int mw, int mh, std::vector<GLuint> &made)
{
    ASSERT_TRUE(movie.set_format(mw, mh, 100, 40.0f, false, false));
    movie.texture_scale_x = movie.texture_scale_y = 1;
    made.push_back(packed_yuv420_texture(mw, mh));
    movie.texture = made.back();
    const std::vector<unsigned char> block = packed_yuv420_block(mw, mh);
    const size_t plane = size_t((mh / 16 + 1) * 16) * size_t(mw);
    made.push_back(plane_texture(mw, mh, block.data()));
    made.push_back(plane_texture(mw / 2, mh / 2, block.data() + plane));
    made.push_back(plane_texture(mw / 2, mh / 2, block.data() + plane + plane / 4));
    movie.planes = kro_plane_textures{made[made.size() - 3], made[made.size() - 2], made.back()};
}

}  // namespace

// A movie whose clip only converts it is not converted at all where a layer
// draws it: the track's composition samples its planes and shows what the
// conversion at the movie's size shows, within filtering, for a scaled, a
// rotated, a repeated and a small layer whose edges show. An effected clip
// converts the planes it was given and its effect follows.
TEST_F(GlTrack, AMovieLayerIsComposedFromThePlanesOfItsPicture)
{
    use_effects({"0-No-Effect", "sys_yuv420bgra", "Invert"});
    ASSERT_TRUE(kro_planes_supported());
    constexpr int MW = 4 * W, MH = 4 * H;
    plane_medium movie;
    give_picture(movie, MW, MH, textures);
    clips.emplace_back(new kro_clip);
    kro_clip &shown = *clips.back();
    shown.set_media(&movie);
    kro_layer &layer = place(first_track(), kro_wptr<kro_clip>(&shown), 0, 0, 1.0f);
    layer.scale_mode_choice.set_selection(kro_layer::scale_fill);

    // As the frame loop draws, told by the layer; untold, the clip converts
    // the packed picture at the movie's size.
    planar_medium packed;
    ASSERT_TRUE(packed.set_format(MW, MH, 100, 40.0f, false, false));
    packed.texture_scale_x = packed.texture_scale_y = 1;
    packed.texture = movie.texture;
    const movie_placing placings[] = {
        filling, scaled_up, rotated, repeated, {"repeated across only", 0.1f, 0.55f, 1, false}, small_with_edges,
        {"effected", 0.2f, 0.5f, 0, true},
    };
    for (const movie_placing &p : placings) {
        SCOPED_TRACE(p.what);
        place_movie(layer, shown, p);
        shown.set_media(&packed);
        const std::vector<unsigned char> converted = composed_frame(first_track(), layer, shown, false);
        const long from_planes = shown.plane_frames;
        shown.set_media(&movie);
        const std::vector<unsigned char> sampled = composed_frame(first_track(), layer, shown, true);
        EXPECT_EQ(shown.plane_frames - from_planes, p.effected ? 0 : 1);
        expect_alike(converted, sampled);
    }
    first_track().release_all_layers();
    shown.set_media(nullptr);
    delete global_effectregistry;
    global_effectregistry = nullptr;
}

namespace {

// A decoder movie as it starts slow motion: its picture there came as
// planes, and a packed picture is asked for (black, the placeholder, until
// the decoder has written the next one packed).
class slowing_medium : public plane_medium {
public:
    unsigned upload_frame(unsigned &frame, kro_media_user *, int) override
    {
        return frame = planes_there ? texture_pool().placeholder_yuv420() : texture;
    }
    bool upload_planes(kro_plane_textures &given, long, kro_media_user *, int, bool take) override
    {
        planes_there = planes_there || take;
        given = planes;
        return planes_there;
    }
    bool supports_slow_motion() override { return true; }
    std::string slow_motion_shader_name() override { return "sys_yuv420bgra_slomo"; }
    bool planes_there = false;
};

}  // namespace

// Switching into slow motion while the picture there is planes keeps that
// picture until the first packed one comes, which slow motion then blends.
TEST_F(GlTrack, SlowMotionKeepsThePictureShownUntilItsOwnIsThere)
{
    use_effects({"0-No-Effect", "sys_yuv420bgra", "sys_yuv420bgra_slomo"});
    ASSERT_TRUE(kro_planes_supported());
    slowing_medium movie;
    give_picture(movie, 4 * W, 4 * H, textures);
    clips.emplace_back(new kro_clip);
    kro_clip &shown = *clips.back();
    shown.set_media(&movie);
    kro_layer &layer = place(first_track(), kro_wptr<kro_clip>(&shown), 0, 0, 1.0f);
    layer.scale_mode_choice.set_selection(kro_layer::scale_fill);
    const auto mean_level = [&] {
        const std::vector<unsigned char> pixels = composed_frame(first_track(), layer, shown, true);
        double level = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            level += pixels[i] + pixels[i + 1] + pixels[i + 2];
        return level / double(W * H * 3);
    };
    const double playing = mean_level();
    ASSERT_TRUE(movie.planes_there);
    EXPECT_GT(playing, 60.0) << "a picture is shown";
    shown.speed_slider.set_value(0.55f);  // half speed
    EXPECT_NEAR(mean_level(), playing, 4.0) << "the last picture stays";
    movie.planes_there = false;  // the next picture came packed
    EXPECT_NEAR(mean_level(), playing, 4.0) << "slow motion shows its own";
    first_track().release_all_layers();
    shown.set_media(nullptr);
    delete global_effectregistry;
    global_effectregistry = nullptr;
}

// A cached movie's picture through nothing but its conversion is sampled by
// the layer's composition as it is, with no pass: what the track shows is
// what the conversion at the movie's size shows, for a scaled, a rotated and
// a repeated layer.
TEST_F(GlTrack, ACachedMovieLayerSamplesItsPictureAsItIs)
{
    use_effects({"0-No-Effect"});
    constexpr int MW = 4 * W, MH = 4 * H;
    struct cached_medium : planar_medium {
        std::string conversion_shader_name() override { return "0-No-Effect"; }
    };
    cached_medium cached;  // its picture: smooth waves of colour
    ASSERT_TRUE(cached.set_format(MW, MH, 100, 40.0f, false, false));
    cached.texture_scale_x = cached.texture_scale_y = 1;
    textures.push_back(packed_yuv420_texture(MW, MH / 2));
    cached.texture = textures.back();
    glBindTexture(GL_TEXTURE_2D, cached.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    clips.emplace_back(new kro_clip);
    kro_clip &shown = *clips.back();
    shown.set_media(&cached);
    kro_layer &layer = place(first_track(), kro_wptr<kro_clip>(&shown), 0, 0, 1.0f);
    layer.scale_mode_choice.set_selection(kro_layer::scale_fill);
    for (const movie_placing &p : {filling, rotated, repeated, small_with_edges}) {
        SCOPED_TRACE(p.what);
        place_movie(layer, shown, p);
        const std::vector<unsigned char> converted = composed_frame(first_track(), layer, shown, false);
        const long direct = shown.direct_frames, levels = shown.mipmap_builds;
        const std::vector<unsigned char> sampled = composed_frame(first_track(), layer, shown, true);
        EXPECT_EQ(shown.direct_frames - direct, 1);
        EXPECT_EQ(shown.mipmap_builds - levels, 0);
        EXPECT_EQ(shown.rendered_texture, cached.texture);
        expect_alike(converted, sampled, false);
    }
    first_track().release_all_layers();
    shown.set_media(nullptr);
    delete global_effectregistry;
    global_effectregistry = nullptr;
}

namespace {

// A movie whose every frame is another colour.
class changing_medium : public kro_test_medium {
public:
    unsigned upload_frame(unsigned &frame, kro_media_user *, int) override { return frame = texture; }
    unsigned texture = 0;
};

std::vector<int> texture_centre(unsigned texture)
{
    int w = 0, h = 0;
    texture_pool().texture_size(GL_TEXTURE_2D, texture, w, h);
    std::vector<unsigned char> pixels(size_t(std::max(w, 1)) * std::max(h, 1) * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const size_t at = (size_t(h / 2) * w + w / 2) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2]};
}

}  // namespace

// The previews of a playing movie (its clip's, its track's) follow it a few
// times a second, not every frame: between the clock's turns they show the
// picture they copied last, so that the main window need not draw them.
TEST_F(GlTrack, PreviewsOfAPlayingMovieFollowItAtTheirOwnRate)
{
    use_effects({"0-No-Effect"});
    changing_medium movie;
    ASSERT_TRUE(movie.set_format(W, H, 100, 40.0f, false, false));
    movie.texture_scale_x = movie.texture_scale_y = 1;
    clips.emplace_back(new kro_clip);
    kro_clip &shown = *clips.back();
    shown.set_media(&movie);
    place(first_track(), kro_wptr<kro_clip>(&shown), 0, 0, 1.0f);

    const int64_t clock = show_clock_ms64.load();
    show_clock_ms64 = 1000 * kro_previewcopy::period_ms;  // at a turn of the clock
    std::vector<int> clip_previews, track_previews;
    unsigned clip_preview = 0;
    for (int frame = 0; frame < 10; ++frame) {
        const unsigned char level = (unsigned char)(20 * frame + 10);
        textures.push_back(kro_test::solid_texture(W, H, level, level, level));
        movie.texture = textures.back();
        ++frame_counter;
        first_track().layer(0)->render_clip();
        first_track().render();
        const unsigned picture = shown.preview_picture();
        if (frame == 0)
            clip_preview = picture;
        EXPECT_EQ(picture, clip_preview) << "one texture for the preview";
        EXPECT_NE(picture, shown.rendered_texture);
        clip_previews.push_back(texture_centre(picture)[0]);
        track_previews.push_back(texture_centre(first_track().composed_texture)[0]);
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
        show_clock_ms64 += 40;
    }
    // 40 ms frames: a copy at the first frame and at the turn 200 ms later.
    const std::vector<int> want = {10, 10, 10, 10, 10, 110, 110, 110, 110, 110};
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(clip_previews[i], want[i], 2) << i;
    EXPECT_EQ(shown.preview_copy_count(), 2);
    EXPECT_EQ(first_track().preview_copy_count(), 2);
    // The track's own picture changes every frame.
    EXPECT_NEAR(track_previews[9], 190, 2);
    show_clock_ms64 = clock;
    first_track().release_all_layers();
    shown.set_media(nullptr);
    delete global_effectregistry;
    global_effectregistry = nullptr;
}

namespace {

// A cached movie whose picture is one colour, compressed as DXT1 (no alpha).
class dxt1_medium : public kro_test_medium {
public:
    unsigned upload_frame(unsigned &frame, kro_media_user *, int) override { return frame = texture; }
    std::string conversion_shader_name() override { return "0-No-Effect"; }
    unsigned texture = 0;
};

GLuint dxt1_texture(int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    std::vector<uint8_t> picture(size_t(w) * h * 4, 255), blocks(size_t(w) * h / 2);
    for (size_t i = 0; i < picture.size(); i += 4) {
        picture[i] = r;
        picture[i + 1] = g;
        picture[i + 2] = b;
    }
    EXPECT_EQ(dxt_compress(picture.data(), blocks.data(), w, h, kro_dxt_dxt1, 1), int(blocks.size()));
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, w, h, 0, GLsizei(blocks.size()),
                           blocks.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

}  // namespace

// Two cached movies on two layers of one track, both sampled as they are:
// past the edges of the small upper one the lower one shows, though a DXT1
// picture has no alpha to make its border clear; repeated, the upper one
// covers it all.
TEST_F(GlTrack, TwoCachedMovieLayersBothShowWhereTheUpperOneEnds)
{
    use_effects({"0-No-Effect"});
    constexpr int MW = 4 * W, MH = 4 * H;
    const rgb lower_colour{1, 0, 1}, upper_colour{0, 1, 0};  // the same in RGB and BGR order
    dxt1_medium movies[2];
    kro_layer *layers[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
        const rgb &c = k == 0 ? lower_colour : upper_colour;
        ASSERT_TRUE(movies[k].set_format(MW, MH, 100, 40.0f, false, false));
        movies[k].texture_scale_x = movies[k].texture_scale_y = 1;
        textures.push_back(dxt1_texture(MW, MH, (unsigned char)(c.r * 255), (unsigned char)(c.g * 255),
                                        (unsigned char)(c.b * 255)));
        movies[k].texture = textures.back();
        clips.emplace_back(new kro_clip);
        clips.back()->set_media(&movies[k]);
        layers[k] = &place(first_track(), kro_wptr<kro_clip>(clips.back().get()), k, 0, 1.0f);
        layers[k]->scale_mode_choice.set_selection(kro_layer::scale_fill);
    }
    layers[0]->scale_slider.set_value(0.2f);  // fills the track
    layers[1]->scale_slider.set_value(0.1f);  // half its size, in the middle
    struct placing {
        const char *what;
        int repeat;
        rgb corner;
    };
    const placing placings[] = {
        {"the upper one not repeated", 0, lower_colour},
        {"the upper one repeated", 3, upper_colour},
    };
    for (const placing &p : placings) {
        SCOPED_TRACE(p.what);
        layers[1]->repeat_mode_choice.set_selection(p.repeat);
        frame_counter += 2;
        const long direct[2] = {clips[0]->direct_frames, clips[1]->direct_frames};
        for (kro_layer *l : layers)
            l->render_clip();
        const std::vector<unsigned char> pixels = composed_picture(first_track());
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(clips[size_t(k)]->direct_frames - direct[k], 1) << "layer " << k << " sampled as it is";
        auto at = [&](int x, int y) {
            const size_t i = (size_t(y) * W + x) * 4;
            return std::vector<int>{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
        };
        expect_colour(at(W / 2, H / 2), upper_colour, "the middle");
        expect_colour(at(2, 2), p.corner, "a corner");
        expect_colour(at(W - 3, H - 3), p.corner, "the opposite corner");
    }
    first_track().release_all_layers();
    for (size_t k = 0; k < 2; ++k)
        clips[k]->set_media(nullptr);
    delete global_effectregistry;
    global_effectregistry = nullptr;
}
