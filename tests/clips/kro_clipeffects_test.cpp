#include "clips/kro_clip.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kro_media_test_support.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "core/kro_config.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "effects/kro_effectregistry.h"
#include "media/kro_cached_pic.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"

// Last: it defines names the toolkit's headers take for another platform.
#include <FreeImage.h>

namespace {

// A pack of one source, written with Python's zipfile.
void write_pack(const std::string &path, const std::string &source)
{
    const kro_test::temp_dir work{"kro_clipeffects_src"};
    const std::string krf = work.file("fx.krf"), py = work.file("pack.py");
    kro_test::write_file(krf, source);
    kro_test::write_file(py, "import zipfile\nz = zipfile.ZipFile(r'''" + path + "''', 'w')\nz.write(r'''" + krf +
                                 "''', 'effects/fx.krf')\nz.close()\n");
    ASSERT_EQ(kro_test::run_shell("python3 '" + py + "'"), 0);
}

// A constant colour that still reads its input (an unread sampler disables
// an effect).
std::string colour_source(const char *rgb)
{
    return std::string("uniform sampler2D kro_tex_plus_0_kro;\nvoid main() { gl_FragColor = vec4(") + rgb +
           ", 1.0) * step(-1.0, texture2D(kro_tex_plus_0_kro, gl_TexCoord[0].st).r); }\n";
}

unsigned solid_texture(unsigned char r, unsigned char g, unsigned char b)
{
    const unsigned char pixels[16] = {r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255};
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return name;
}

// Red, green and blue of the texture's first texel.
std::vector<int> first_texel(unsigned texture)
{
    int w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    std::vector<unsigned char> pixels(size_t(w * h * 4) + 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return {pixels[0], pixels[1], pixels[2]};
}

// Two frames (red, blue) that name test packs as their conversions.
class two_frame_medium : public kro_test_medium {
public:
    unsigned upload_frame(unsigned &frame, kro_media_user *, int) override { return frames[frame % 2]; }
    bool supports_slow_motion() override { return true; }
    std::string conversion_shader_name() override { return "Convert"; }
    std::string slow_motion_shader_name() override { return "Slow"; }
    unsigned frames[2] = {0, 0};
};

class GlClipEffects : public with_gl_context<widget_test> {
protected:
    void SetUp() override
    {
        with_gl_context<widget_test>::SetUp();
        reset_canvas_state();
        texture_pool().create_placeholders();
        global_mediacache = new kro_globalmediacache;
        const std::string shipped = resource_path("./effects/0-No-Effect.fxpack");
        ASSERT_EQ(kro_test::run_shell("cp '" + shipped + "' '" + dir.file("0-No-Effect.fxpack") + "'"), 0);
        write_pack(dir.file("Invert.fxpack"), R"(uniform sampler2D kro_tex_plus_0_kro;
uniform float kro_vertslider_Gain_0_1_1_kro;
void main()
{
    vec4 c = texture2D(kro_tex_plus_0_kro, gl_TexCoord[0].st);
    gl_FragColor = vec4((1.0 - c.rgb) * kro_vertslider_Gain_0_1_1_kro, 1.0);
}
)");
        write_pack(dir.file("Convert.fxpack"), colour_source("0.0, 1.0, 0.0"));
        write_pack(dir.file("Slow.fxpack"), colour_source("1.0, 1.0, 0.0"));
        // Two inputs: the medium itself, showing its next frame.
        write_pack(dir.file("Next.fxpack"), R"(uniform sampler2D kro_tex_plus_0_kro;
uniform sampler2D kro_tex_plus_1_kro;
void main()
{
    vec2 uv = gl_TexCoord[0].st;
    gl_FragColor = texture2D(kro_tex_plus_1_kro, uv) * step(-1.0, texture2D(kro_tex_plus_0_kro, uv).r);
}
)");
        global_effectregistry = new kro_effectregistry(dir.file(""));
        medium.set_format(2, 2, 2, 40, false, false);
        medium.frames[0] = solid_texture(255, 0, 0);
        medium.frames[1] = solid_texture(0, 0, 255);
        clip.reset(new kro_clip);
    }
    void TearDown() override
    {
        clip.reset();
        delete global_effectregistry;
        global_effectregistry = nullptr;
        glDeleteTextures(2, medium.frames);
        delete global_mediacache;
        global_mediacache = nullptr;
        fbo_reset_bind_stack();
        texture_pool().purge_free_textures();
        with_gl_context<widget_test>::TearDown();
    }
    std::vector<int> render()
    {
        ++frame_counter;
        clip->render_effects();
        return first_texel(clip->rendered_texture);
    }

    kro_test::temp_dir dir{"kro_clipeffects"};
    two_frame_medium medium;
    std::unique_ptr<kro_clip> clip;
};

TEST_F(GlClipEffects, StillPictureRunsThroughTheChain)
{
    FIBITMAP *bitmap = FreeImage_Allocate(4, 4, 24);
    RGBQUAD red{0, 0, 255, 0};
    FreeImage_FillBackground(bitmap, &red);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, dir.file("red.png").c_str(), 0));
    FreeImage_Unload(bitmap);
    std::string path = dir.file("red.png");
    auto *picture = dynamic_cast<kro_cached_pic *>(global_mediacache->get_media(path, false, false));
    ASSERT_NE(picture, nullptr);
    picture->wait_loaded();
    clip->set_media(picture);

    // The medium's own conversion ("0-No-Effect") leaves the picture as it is.
    EXPECT_EQ(render(), (std::vector<int>{255, 0, 0}));
    clip->effect_chain = {"0-No-Effect", "Invert"};
    EXPECT_EQ(render(), (std::vector<int>{0, 255, 255}));
    kro_wptr<kro_widget> gain = clip->effect_param_control(1, 0);
    ASSERT_TRUE(gain);
    gain->kro_widget::set_value(0.5f);
    const std::vector<int> half = render();
    EXPECT_NEAR(half[1], 128, 1);
    EXPECT_FALSE(clip->effect_param_control(-1, 0));
    EXPECT_FALSE(clip->effect_param_control(2, 0));
    EXPECT_FALSE(clip->effect_param_control(0, 0));  // "0-No-Effect" has no controls

    // A name that is not registered leaves the placeholder, reported.
    capture_log log;
    clip->effect_chain = {"0-No-Effect", "Gone"};
    render();
    EXPECT_EQ(clip->rendered_texture, texture_pool().placeholder_rgb());
    EXPECT_TRUE(log.contains("effect Gone does not exist"));
    clip->set_media(nullptr);
}

// A still picture through effects whose results change only with their
// inputs and controls is drawn into a texture of the clip's own once; later
// frames draw nothing until a control, the chain or the picture changes. An
// effect fed the clock is drawn every frame.
TEST_F(GlClipEffects, AStillPictureIsDrawnOnceUntilWhatItDependsOnChanges)
{
    write_pack(dir.file("Clock.fxpack"), R"(uniform sampler2D kro_tex_plus_0_kro;
uniform float kro_millis_kro;
void main()
{
    gl_FragColor = texture2D(kro_tex_plus_0_kro, gl_TexCoord[0].st) * step(-1.0, kro_millis_kro);
}
)");
    global_effectregistry->scan();
    const auto write_picture = [&](const RGBQUAD &colour) {
        FIBITMAP *bitmap = FreeImage_Allocate(4, 4, 24);
        FreeImage_FillBackground(bitmap, &colour);
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, dir.file("still.png").c_str(), 0));
        FreeImage_Unload(bitmap);
    };
    write_picture(RGBQUAD{0, 0, 255, 0});
    std::string path = dir.file("still.png");
    auto *picture = dynamic_cast<kro_cached_pic *>(global_mediacache->get_media(path, false, false));
    ASSERT_NE(picture, nullptr);
    picture->wait_loaded();
    clip->set_media(picture);
    clip->effect_chain = {"0-No-Effect", "Invert"};
    const auto drawn = [&](const std::vector<int> &want, const char *what) {
        gl_reset_counts();
        EXPECT_EQ(render(), want) << what;
        return gl_counts().draws;
    };

    // The first frame uploads the picture; from the second on it is still.
    EXPECT_GT(drawn({0, 255, 255}, "uploaded"), 0);
    EXPECT_GT(drawn({0, 255, 255}, "kept"), 0);
    const unsigned kept = clip->rendered_texture;
    const long version = clip->still_picture_version();
    EXPECT_GE(version, 0);
    EXPECT_EQ(drawn({0, 255, 255}, "again"), 0);
    EXPECT_EQ(clip->rendered_texture, kept);
    EXPECT_EQ(clip->still_picture_version(), version);

    clip->effect_param_control(1, 0)->kro_widget::set_value(0.5f);
    EXPECT_GT(drawn({0, 128, 128}, "a control changed"), 0);
    EXPECT_NE(clip->still_picture_version(), version);
    EXPECT_EQ(drawn({0, 128, 128}, "kept after the control"), 0);

    clip->effect_chain = {"0-No-Effect"};
    EXPECT_GT(drawn({255, 0, 0}, "the chain changed"), 0);

    // The file changed and reloaded in place: the new picture is drawn.
    write_picture(RGBQUAD{255, 0, 0, 0});
    ASSERT_TRUE(picture->open(dir.file("still.png")));
    picture->wait_loaded();
    EXPECT_GT(drawn({0, 0, 255}, "reloaded"), 0);
    EXPECT_GT(drawn({0, 0, 255}, "reloaded, kept"), 0);
    EXPECT_EQ(drawn({0, 0, 255}, "reloaded, again"), 0);

    clip->effect_chain = {"0-No-Effect", "Clock"};
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_GT(drawn({0, 0, 255}, "fed the clock"), 0);
    EXPECT_EQ(clip->still_picture_version(), -1);

    // A medium whose frames change is drawn every frame.
    clip->effect_chain = {"0-No-Effect"};
    clip->set_media(&medium);
    render();
    EXPECT_GT(drawn({0, 255, 0}, "a movie"), 0);
    EXPECT_EQ(clip->still_picture_version(), -1);
    clip->set_media(nullptr);
}

TEST_F(GlClipEffects, RendersOncePerFrameHoweverManyUsersAsk)
{
    clip->set_media(&medium);
    ++frame_counter;
    for (int layer = 0; layer < 3; ++layer)
        clip->render_effects();
    EXPECT_EQ(clip->rendered_frames, 1);
    render();
    EXPECT_EQ(clip->rendered_frames, 2);
    clip->set_media(nullptr);
}

TEST_F(GlClipEffects, SlowMotionShaderOnlyBetweenStillAndFullSpeed)
{
    clip->set_media(&medium);
    clip->set_play_mode("stop");
    struct row {
        float speed;  // slider value: factor = 10 * speed - 5
        bool slow;
    };
    for (const row &r : {row{0.55f, true}, row{0.45f, true}, row{0.5f, false}, row{0.6f, false}, row{0.4f, false},
                         row{0.3f, false}}) {
        clip->speed_slider.kro_widget::set_value(r.speed);
        EXPECT_EQ(render(), r.slow ? (std::vector<int>{255, 255, 0}) : (std::vector<int>{0, 255, 0})) << r.speed;
    }
    // A first effect with two inputs takes the medium itself; no conversion runs.
    clip->effect_chain = {"Next"};
    clip->speed_slider.kro_widget::set_value(0.55f);
    EXPECT_EQ(render(), (std::vector<int>{0, 0, 255}));
    clip->set_media(nullptr);
}

TEST_F(GlClipEffects, CopyTakesSpeedModeChainAndControls)
{
    kro_clip other;
    other.effect_chain = {"0-No-Effect", "Invert"};
    other.effect_param_control(1, 0)->kro_widget::set_value(0.25f);
    other.set_play_mode("oneshot");
    other.speed_slider.kro_widget::set_value(0.5f);  // a finished pass
    other.last_speed_factor = 2.0;
    clip->copy_from(other);
    EXPECT_NEAR(clip->speed_slider.get_value(), 0.7f, 1e-6);
    EXPECT_EQ(clip->play_mode_name(), "oneshot");
    EXPECT_EQ(clip->effect_chain, other.effect_chain);
    EXPECT_NEAR(clip->effect_param_control(1, 0)->get_value(), 0.25f, 1e-6);

    // A stopped clip leaves speed and mode; others are copied.
    kro_clip fresh;
    fresh.set_play_mode("stop");
    fresh.speed_slider.kro_widget::set_value(0.9f);
    clip->copy_from(fresh);
    EXPECT_NEAR(clip->speed_slider.get_value(), 0.7f, 1e-6);
    EXPECT_EQ(clip->play_mode_name(), "oneshot");
    fresh.set_play_mode("bounce");
    clip->copy_from(fresh);
    EXPECT_NEAR(clip->speed_slider.get_value(), 0.9f, 1e-6);
    EXPECT_EQ(clip->play_mode_name(), "bounce");
}

TEST_F(GlClipEffects, EffectsTabShowsTheControlsOfTheSelectedSlot)
{
    kro_widget::set_picking_enabled(true);
    clip->build_panel();
    const auto &names = global_effectregistry->selectable_names;
    const int invert = int(std::find(names.begin(), names.end(), "Invert") - names.begin());
    ASSERT_LT(invert, int(names.size()));
    clip->panel->effect_slots[1].set_selection(invert);
    clip->command(kro_clip::code_effect_slot + 1, 0, 0, 1);
    EXPECT_EQ(clip->selected_effect_slot, 1);
    clip->command(kro_clip::code_effects_tab, 0, 0, 1);
    clip->panel_choice.set_value(1);
    kro_widget *gain = clip->effect_param_control(1, 0).get();
    auto drawn = [&] {
        gain->window_rect = {0, 0, 0, 0};
        ++frame_counter;
        clip->paint_controls();
        return gain->window_rect.x2 > gain->window_rect.x1;
    };
    EXPECT_TRUE(drawn());
    // An open slot list covers what follows it.
    clip->panel->effect_slots[0].open = true;
    EXPECT_FALSE(drawn());
    clip->panel->effect_slots[0].open = false;
    // The Media tab shows no effect controls.
    clip->command(kro_clip::code_media_tab, 0, 0, 1);
    EXPECT_FALSE(drawn());
}

// The slots list the selectable effects (a "sys_" pack is the program's
// own), and after the effects are scanned again a slot keeps its effect by
// name wherever the new list puts it.
TEST_F(GlClipEffects, EffectSlotsListTheSelectableEffectsAndKeepTheirNamesOverARescan)
{
    write_pack(dir.file("sys_convert.fxpack"), colour_source("0.0, 0.0, 1.0"));
    global_effectregistry->scan();
    clip->effect_chain = {"0-No-Effect", "Invert"};
    clip->build_panel();
    const wxArrayString &listed = clip->panel->effect_names;
    EXPECT_EQ(listed.Index("sys_convert"), wxNOT_FOUND);
    EXPECT_NE(listed.Index("Invert"), wxNOT_FOUND);
    EXPECT_EQ(clip->panel->effect_slots[1].get_selection_text(), "Invert");

    // A pack sorted before Invert moves it down the list.
    write_pack(dir.file("Amber.fxpack"), colour_source("1.0, 0.7, 0.0"));
    global_effectregistry->scan();
    clip->refresh_effect_names();
    EXPECT_NE(listed.Index("Amber"), wxNOT_FOUND);
    EXPECT_EQ(clip->panel->effect_slots[1].get_selection_text(), "Invert");
}

}  // namespace
