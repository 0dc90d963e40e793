// The output stage: its zoom/pan control, commands, "RenderOutput", the
// generated mix program, the history, the luminance, the screenshot names,
// and the pixels of the frame pipeline read back from its textures.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>
#include <tinyxml.h>

#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "core/kro_config.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectregistry.h"
#include "effects/kro_render.h"
#include "effects/kro_zoompanctrl.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "widgets/kro_widgetresolver.h"

// Last: its macros (TRUE, FALSE) and types (BOOL, BYTE) would reach into the headers above.
#include <FreeImage.h>

namespace {

// --- the zoom and pan control

class ZoomPan : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        control.reset(new kro_zoompanctrl);
    }
    // The control goes first and the base fixture last, the reverse of SetUp, so the control is
    // never alive without the fixture it was built under.
    void TearDown() override
    {
        control.reset();
        widget_test::TearDown();
    }
    std::unique_ptr<kro_zoompanctrl> control;
    // A press in the lower (zoom) or upper (pan) half of a painted 100-pixel box.
    void press(bool lower)
    {
        // The rectangle is set by hand because nothing has been painted. With a height of 100 the
        // middle lies at 50, so y = 10 is the lower half and y = 90 the upper; y grows upwards.
        control->window_rect = {0, 0, 50, 100};
        t_widget_mouse_event e = event_of(mouse_press);
        e.x = 25;
        e.y = lower ? 10 : 90;
        control->handle_mouse(e);
    }
    int shown() const { return control->percent_field.get_value(); }
};

// The expected values fit a step of 5 percent cut to a whole percent, with the cut value as the
// start of the next step: 109 * 1.05 = 114.45 shows 114, and 114 * 1.05 = 119.7 shows 119. Keeping
// the fraction between steps would give another sequence.
TEST_F(ZoomPan, HoldingAboveOrBelowZoomsInWholePercentSteps)
{
    press(true);
    ASSERT_TRUE(control->zoom_mode);
    std::vector<int> in;
    for (int i = 0; i < 6; ++i) {
        control->drag_step(0, 10);
        in.push_back(shown());
    }
    EXPECT_EQ(in, (std::vector<int>{104, 109, 114, 119, 124, 130}));
    // From 130 percent, steps of 5 percent need a little over 40 rounds to reach 1000. The 54
    // rounds left here go well past that, so the check meets the upper bound and not a value on
    // the way.
    for (int i = 6; i < 60; ++i)
        control->drag_step(0, 10);
    EXPECT_EQ(shown(), 1000);
    EXPECT_DOUBLE_EQ(control->zoom_x, 10.0);

    control->reset_view();
    std::vector<int> out;
    for (int i = 0; i < 13; ++i) {
        // A drag of -200 shrinks by the same 5 percent that a drag of 10 grows by, so the distance
        // sets the direction but not the size of a step. 53 * 0.95 = 50.35 gives 50, and the next
        // step, 47.5, is held at the lower bound of 50.
        control->drag_step(0, -200);
        out.push_back(shown());
    }
    EXPECT_EQ(out, (std::vector<int>{94, 89, 84, 79, 75, 71, 67, 63, 59, 56, 53, 50, 50}));
    EXPECT_DOUBLE_EQ(control->zoom_y, 0.5);

    control->reset_view();
    // Movements of 2 and 3 pixels leave the zoom alone, while the 10 pixels used above do not: a
    // hand resting on the button must not make the picture creep.
    control->drag_step(0, 2);
    control->drag_step(0, -3);
    EXPECT_EQ(shown(), 100);
    EXPECT_DOUBLE_EQ(control->zoom_x, 1.0);
}

// The half that was pressed picks the mode, and the drag steps that follow obey it. Here 20 pixels
// pan by 0.2, and a second equal step adds to the first instead of replacing it, giving 0.4.
TEST_F(ZoomPan, UpperHalfPansAndDoubleClickResets)
{
    press(false);
    ASSERT_FALSE(control->zoom_mode);
    control->drag_step(20, 0);
    EXPECT_NEAR(control->pan_x, 0.2, 1e-12);
    control->drag_step(20, 0);
    EXPECT_NEAR(control->pan_x, 0.4, 1e-12);
    EXPECT_EQ(control->pan_y, 0);
    // The zoom is moved away from 100 as well, so that the double click has both a pan and a zoom
    // to undo.
    control->percent_field.set_value(300);
    control->handle_mouse(*std::make_unique<t_widget_mouse_event>(event_of(mouse_double_click)));
    EXPECT_EQ(control->pan_x, 0);
    EXPECT_EQ(shown(), 100);
    EXPECT_DOUBLE_EQ(control->zoom_x, 1.0);
}

// A typed number takes another way into the zoom than dragging does, yet meets the same lower
// bound: 250 becomes a factor of 2.5 on both axes, and 20 is raised to 0.5.
TEST_F(ZoomPan, TypedPercentagesAreClampedIntoTheZoom)
{
    control->percent_field.set_value(250);
    EXPECT_DOUBLE_EQ(control->zoom_x, 2.5);
    EXPECT_DOUBLE_EQ(control->zoom_y, 2.5);
    control->percent_field.set_value(20);
    EXPECT_DOUBLE_EQ(control->zoom_x, 0.5);
}

// --- the stage without GL

void reset_error_limits()
{
    singleton_ref<kro_config> cfg;
    cfg->set_int("/stability/", "allerrcount", 0);
    cfg->set_int("/stability/", "lasterrcount", 0);
    cfg->set_string("/stability/", "lasterror", "noerror");
}

// Both modes leave the coordinate as it is and return the fader state as the colour factor, so a
// track adds its pixel times its state. 100 at state 0.5 gives 50. The expected pixels in the
// tests below rest on this.
const char *const fade_library = "vec2 coord_A(float s, vec2 c) { return c; }\n"
                                 "float color_A(float s, vec2 c, vec4 x) { return s; }\n"
                                 "vec2 coord_B(float s, vec2 c) { return c; }\n"
                                 "float color_B(float s, vec2 c, vec4 x) { return s; }\n";

// The stage with its hooks pointing at textures the test owns.
class render_test : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        reset_error_limits();
        // The hooks are global. They are saved before being replaced by an empty set, so a test
        // sees just the hooks it installs itself, and TearDown can put the former ones back.
        saved_hooks = render_hooks;
        render_hooks = kro_render_hooks();
        render_hooks.wipe_modes = [](std::string &library, std::vector<std::string> &names) {
            library = fade_library;
            names = {"A", "B"};
        };
        render_hooks.track_count = [this] { return unsigned(tracks.size()); };
        // The track is copied out of the vector at the time of the call, so a test may change a
        // texture, state or flag between frames and the stage meets it at its next query. An index
        // past the end answers false and leaves the output untouched.
        render_hooks.track = [this](unsigned i, kro_render_track &out) {
            if (i >= tracks.size())
                return false;
            out = tracks[i];
            return true;
        };
        // Several tests pick their own picture size. The size is global too, so the former pair is
        // kept for TearDown.
        saved_render = {render_width, render_height};
    }
    void TearDown() override
    {
        // The stage is destroyed while the registry and this test's hooks are still in place, then
        // the global pointer that would dangle is cleared. Only after that do the registry and the
        // hooks go.
        stage.reset();
        global_render = nullptr;
        // A test without effects has no registry; deleting a null pointer does nothing, so no
        // check is needed.
        delete global_effectregistry;
        global_effectregistry = nullptr;
        render_hooks = saved_hooks;
        render_width = saved_render.first;
        render_height = saved_render.second;
        widget_test::TearDown();
    }
    // A stage built after the registry, as at start-up.
    void make_stage(const std::vector<std::string> &effect_names = {})
    {
        // An empty list means that no registry is made here. One that is already installed stays
        // in use, which the fixture for effect packs relies on.
        if (!effect_names.empty()) {
            global_effectregistry = new kro_effectregistry(dir.file(""));
            // The names are written over whatever the scan of the temporary folder found, so these
            // tests need no effect packs on disk.
            global_effectregistry->selectable_names = effect_names;
        }
        stage.reset(new kro_render);
        global_render = stage.get();
    }
    // The message is encoded to bytes and parsed again, so the stage receives it in the form a
    // network packet would have. A null text sends the number as the single argument. The result
    // tells whether the stage accepted the message.
    bool osc(const char *text_or_null, float number = 0)
    {
        // This holds the address, the type tags and a short argument. The oscpack stream throws
        // when a message outgrows its buffer, so a test with long text needs a larger one.
        char buffer[256];
        osc::OutboundPacketStream out(buffer, sizeof buffer);
        out << osc::BeginMessage("/kro/render");
        if (text_or_null)
            out << text_or_null;
        else
            out << number;
        out << osc::EndMessage;
        osc::ReceivedPacket packet(out.Data(), static_cast<osc::osc_bundle_element_size_t>(out.Size()));
        osc::ReceivedMessage message(packet);
        return stage->receive_osc(message, wxString());
    }

    kro_test::temp_dir dir{"kro_render"};
    kro_render_hooks saved_hooks;
    std::pair<int, int> saved_render;
    std::vector<kro_render_track> tracks;
    // The test owns the stage; global_render is a plain pointer to the same object. Whoever moves
    // or resets this one has to update the global too.
    std::unique_ptr<kro_render> stage;
    capture_log log;
};

using RenderStage = render_test;

TEST_F(RenderStage, ResetButtonResetsOnReleaseOnlyAndTheStageValueIsTheOpacity)
{
    make_stage();
    // The resolver finds "/kro/render" through this global hook. It is restored at the end of the
    // test because its lambda refers to this fixture.
    kro_path_roots saved = path_roots;
    path_roots.render = [this] { return static_cast<kro_widget *>(stage.get()); };
    kro_widgetresolver resolver;
    kro_widget *reset = resolver.resolve_path("/kro/render/reset").get_or_null();
    ASSERT_EQ(reset, &stage->reset_button);
    EXPECT_EQ(resolver.resolve_path("/kro/render/opacity").get_or_null(), &stage->opacity_slider);

    // Two sliders are moved away from their neutral values, so that the press can be shown to
    // leave them alone and the release to bring them back.
    stage->rotation_slider.set_value(0.3f);
    stage->translation_x_slider.set_value(0.9f);
    reset->set_value(1.0f);  // a press
    EXPECT_FLOAT_EQ(stage->rotation_slider.get_value(), 0.3f);
    reset->set_value(0.0f);  // the release
    EXPECT_FLOAT_EQ(stage->rotation_slider.get_value(), 0.0f);
    // The getter converts the slider position: the neutral translation is 0, which belongs to a
    // slider in its middle position and not at its lower end.
    EXPECT_FLOAT_EQ(stage->translation_x(), 0.0f);
    EXPECT_FLOAT_EQ(stage->scale_factor(), 1.0f);
    EXPECT_FLOAT_EQ(stage->scale_ratio(), 0.5f);

    // A bare number sets the value of the stage itself, and that value is the opacity.
    EXPECT_TRUE(osc(nullptr, 0.5f));
    EXPECT_FLOAT_EQ(stage->opacity(), 0.5f);
    // "preview" is answered, not taken as a value.
    EXPECT_TRUE(osc("PREVIEW"));
    EXPECT_FLOAT_EQ(stage->opacity(), 0.5f);
    path_roots = saved;
}

TEST_F(RenderStage, EffectListAndViewToggleActOnTheirReleases)
{
    make_stage({"Blur", "Invert"});
    ASSERT_EQ(stage->effect_names.GetCount(), 2u);
    // The list value counts from 1 while effect_names counts from 0, so 2 picks "Invert" at index
    // 1.
    stage->effect_list.set_value(2);  // the second entry, as a click on its row
    EXPECT_EQ(stage->final_effect_name, "Invert");
    stage->command(kro_render::code_effect, 0, 0, 4);  // other origins change nothing
    EXPECT_EQ(stage->final_effect_name, "Invert");

    EXPECT_EQ(stage->keystone_view_toggle.get_text(), "Normal");
    // The qualified call runs the set_value of kro_choice itself and bypasses an override. The
    // stage's reaction then comes from the explicit command below, whose last argument, 1, is the
    // origin it acts on.
    stage->keystone_view_toggle.kro_choice::set_value(1.0f);
    stage->command(kro_render::code_keystone_view, 1, 0, 1);
    EXPECT_EQ(stage->keystone_view_toggle.get_text(), "Keystone");
}

TEST_F(RenderStage, RenderOutputRoundTripKeepsRangesAndRefusesUnlistedEffects)
{
    make_stage({"Invert"});
    // A range narrower than 0 to 1 makes the stored slider position differ from the opacity:
    // position 0.5 in 0.2 to 0.6 gives 0.2 + 0.4 * 0.5 = 0.4. A file that lost the range would
    // load as 0.5.
    stage->opacity_slider.loval = 0.2f;
    stage->opacity_slider.hival = 0.6f;
    stage->opacity_slider.set_value(0.5f);
    stage->rotation_slider.set_value(0.25f);
    stage->final_effect_name = "Invert";
    stage->effect_list.set_selection_by_text("Invert");
    TiXmlElement render("Render");
    stage->save_xml(&render);
    TiXmlElement *out = render.FirstChildElement("RenderOutput");
    ASSERT_NE(out, nullptr);
    // The children are compared by position and not just by presence, so a reordered or extra
    // element ahead of the last expected one fails here.
    const char *order[] = {"slider_opacity",  "slider_scale",        "slider_scaleratio", "slider_rotation",
                           "slider_translationX", "slider_translationY", "FinalFX",           "InnerWidget"};
    TiXmlElement *child = out->FirstChildElement();
    for (const char *name : order) {
        // The fatal check ends the test when an element is missing, before the null pointer is
        // used in the next lines.
        ASSERT_NE(child, nullptr) << name;
        EXPECT_STREQ(child->Value(), name);
        child = child->NextSiblingElement();
    }
    EXPECT_STREQ(out->FirstChildElement("FinalFX")->Attribute("name"), "Invert");

    // The old stage is set aside and lives until the end of the test, so two stages exist side by
    // side during the load. The global pointer is cleared because it still names the old one.
    std::unique_ptr<kro_render> first = std::move(stage);
    global_render = nullptr;
    stage.reset(new kro_render);
    stage->load_xml(out, 0);
    EXPECT_FLOAT_EQ(stage->opacity(), 0.2f + 0.4f * 0.5f);
    EXPECT_FLOAT_EQ(stage->opacity_slider.loval, 0.2f);
    EXPECT_FLOAT_EQ(stage->opacity_slider.hival, 0.6f);
    // The slider spans a full turn: 0.25 * 360 = 90 degrees.
    EXPECT_FLOAT_EQ(stage->rotation_degrees(), 90.0f);
    EXPECT_EQ(stage->final_effect_name, "Invert");
    EXPECT_EQ(stage->effect_list.get_selection_text(), "Invert");

    // Neither name is in the stage's list, whose single entry is "Invert". The load must then keep
    // the effect that was already chosen instead of clearing it or taking the unknown name.
    for (const char *refused : {"sys_convert", "Removed"}) {
        out->FirstChildElement("FinalFX")->SetAttribute("name", refused);
        stage->load_xml(out, 0);
        EXPECT_EQ(stage->final_effect_name, "Invert") << refused;
    }
    first.reset();
}

TEST_F(RenderStage, TheFinalEffectListFollowsARescanAndKeepsTheChosenEffect)
{
    make_stage({"0-No-Effect", "Invert"});
    stage->final_effect_name = "Invert";
    stage->effect_list.set_selection_by_text("Invert");
    // "Amber" pushes "Invert" from index 1 to index 2. A selection remembered by number would now
    // point at "Amber", so the refresh has to find the entry again by its text.
    global_effectregistry->selectable_names = {"0-No-Effect", "Amber", "Invert", "sys_convert"};
    stage->refresh_effect_list();
    EXPECT_EQ(stage->effect_names.Index("Amber"), 1);
    // The registry may offer this name as selectable, yet the stage leaves it out of its own list.
    EXPECT_EQ(stage->effect_names.Index("sys_convert"), wxNOT_FOUND);
    EXPECT_EQ(stage->effect_list.get_selection_text(), "Invert");
}

// The text functions are static and need neither a stage nor GL, so the generated source can be
// compared character by character.
TEST_F(RenderStage, MixProgramTextsForOneAndTwoTracks)
{
    EXPECT_EQ(kro_render::mix_vertex_text(), "void main(void)\n"
                                            "{\n"
                                            "gl_Position= gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                                            "gl_FrontColor = gl_Color;\n"
                                            "gl_TexCoord[0] = gl_MultiTexCoord0;\n"
                                            "} //vertexshader end\n");
    // The library goes in front unchanged, because main calls its functions. The wipe mode's name
    // picks the function pair, and the track's number picks the sampler and the state uniform.
    EXPECT_EQ(kro_render::mix_fragment_text("LIB\n", {"A"}), "LIB\n"
                                                             "uniform sampler2D TSAMP0;\n"
                                                             "uniform float TSTAT0;\n"
                                                             "void main(void)\n"
                                                             "{\n"
                                                             "\tvec4 c0 = texture2D(TSAMP0,coord_A(TSTAT0,gl_TexCoord[0].xy));\n"
                                                             "\tc0 *= color_A(TSTAT0, gl_TexCoord[0].xy,c0);\n"
                                                             "\tvec4 outcol = gl_Color * (c0);\n"
                                                             "gl_FragColor = outcol;\n"
                                                             "}\n");
    // With two tracks the products are summed and gl_Color scales the sum once. Both tracks read
    // the same gl_TexCoord[0], so the number of tracks is not tied to the number of coordinate
    // sets a driver offers.
    EXPECT_EQ(kro_render::mix_fragment_text("", {"A", "B"}),
              "uniform sampler2D TSAMP0;\n"
              "uniform float TSTAT0;\n"
              "uniform sampler2D TSAMP1;\n"
              "uniform float TSTAT1;\n"
              "void main(void)\n"
              "{\n"
              "\tvec4 c0 = texture2D(TSAMP0,coord_A(TSTAT0,gl_TexCoord[0].xy));\n"
              "\tc0 *= color_A(TSTAT0, gl_TexCoord[0].xy,c0);\n"
              "\tvec4 c1 = texture2D(TSAMP1,coord_B(TSTAT1,gl_TexCoord[0].xy));\n"
              "\tc1 *= color_B(TSTAT1, gl_TexCoord[0].xy,c1);\n"
              "\tvec4 outcol = gl_Color * (c0 + c1);\n"
              "gl_FragColor = outcol;\n"
              "}\n");
}

TEST_F(RenderStage, HistoryDepthIsRaisedByRequestsAndCappedOnce)
{
    make_stage();
    // Reaching three frames back needs four entries, the current one and three before it. The
    // depth is raised even though nothing has been rendered and the passed texture is handed back.
    EXPECT_EQ(kro_render::history_texture(-3, 77u), 77u);  // nothing rendered yet: the caller's picture
    EXPECT_EQ(stage->history_depth, 4);
    // A smaller request must not shrink the history, since the earlier caller still counts on its
    // four entries.
    stage->history_texture(-1);
    EXPECT_EQ(stage->history_depth, 4);
    // Both requests lie beyond the limit. The second one checks that the cap is reported once and
    // not with every further request.
    stage->history_texture(-100);
    stage->history_texture(-200);
    EXPECT_EQ(stage->history_depth, kro_render::history_limit);
    int reports = 0;
    for (const std::string &line : log.lines)
        reports += line.find("output history") != std::string::npos;
    EXPECT_EQ(reports, 1);
}

TEST_F(RenderStage, LuminanceQueueKeepsTheConfiguredLength)
{
    make_stage();
    singleton_ref<kro_config> cfg;  // held, so that the setting stays
    cfg->set_int("/performance/engine/", "output_luminance_averageing_queue", 5);
    // No frame is rendered here, so the measured colour is put in by hand.
    stage->luminance_color = t_rgba{1, 1, 1, 1};
    // Twelve samples against a length of 5: the size is checked after each call, so the queue has
    // to be trimmed as it grows and not merely at the end.
    for (int i = 0; i < 12; ++i) {
        kro_render::output_luminance();
        EXPECT_LE(stage->luminance_history.size(), 5u);
    }
    EXPECT_EQ(stage->luminance_history.size(), 5u);
    // Asking for the luminance leaves this flag set, which marks that somebody wants the value.
    EXPECT_TRUE(stage->luminance_requested);
}

TEST_F(RenderStage, ScreenshotNamesLandInTheFolderOrAreRefused)
{
    // A name is reduced to its last path component, so "../../etc/passwd" becomes "passwd" inside
    // the folder. What is left must be usable: "dir/" leaves nothing, ".." is no file name, and
    // control characters are refused. An empty name gives the default one with the frame number.
    struct row {
        const char *folder, *name;
        const char *path;  // null: refused
    } rows[] = {
        {"/shots/", "", "/shots/Kroventis_Frame_1234.png"},
        {"", "", "Kroventis_Frame_1234.png"},
        {"/shots", "a.png", "/shots/a.png"},
        {"/shots/", "_kroventis_screenshot", "/shots/_kroventis_screenshot"},
        {"/shots/", "../../etc/passwd", "/shots/passwd"},
        {"/shots/", "/tmp/x/pic.png", "/shots/pic.png"},
        {"/shots/", "sub/../pic", "/shots/pic"},
        {"/shots/", "..", nullptr},
        {"/shots/", "dir/", nullptr},
        {"/shots/", "bad\nname.png", nullptr},
        {"/shots/", "tab\tname", nullptr},
    };
    for (const row &r : rows) {
        // The function reports through two output strings: the path on success, the reason on
        // refusal. It builds text and is told the frame number, so no file has to exist.
        std::string path, error;
        const bool ok = kro_render::screenshot_path(r.folder, r.name, 1234, path, error);
        if (r.path) {
            EXPECT_TRUE(ok) << r.name << ": " << error;
            EXPECT_EQ(path, r.path) << r.name;
        } else {
            EXPECT_FALSE(ok) << r.name << " -> " << path;
            EXPECT_FALSE(error.empty()) << r.name;
        }
    }
    make_stage();
    EXPECT_FALSE(stage->request_screenshot(".."));
    // A refused name must not leave a request behind, or a later frame would try to save under it.
    EXPECT_FALSE(stage->screenshot_requested);
    EXPECT_TRUE(log.contains("Screenshot refused"));
    EXPECT_TRUE(stage->request_screenshot(""));
    EXPECT_TRUE(stage->screenshot_requested);
}

// --- pixels of the frame pipeline

// An RGBA texture of w x h pixels, rows from the bottom.
unsigned texture_of(int w, int h, const std::vector<unsigned char> &rgba)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // Nearest filtering keeps the source bytes exact when a pixel maps onto a pixel. The minifying
    // filter has to be set in any case: its GL default expects mipmaps, and without them the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// Four quadrants: lower left blue, lower right yellow, upper left red,
// upper right green, alpha a.
std::vector<unsigned char> quadrants(int w, int h, unsigned char a = 255)
{
    // The cast comes first so that the product is computed in size_t and not in int.
    std::vector<unsigned char> p(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char *q = &p[(size_t(y) * w + x) * 4];
            // Row 0 is the bottom row, as GL stores it, so the top half is the one with the larger
            // y.
            const bool top = y >= h / 2, right = x >= w / 2;
            // Yellow is red plus green, so red is lit in the upper left and the lower right, green
            // in the whole right half. For 64 x 48, pixel (10, 10) is blue and pixel (40, 10) is
            // yellow.
            q[0] = (top && !right) || (!top && right) ? 255 : 0;
            q[1] = right ? 255 : 0;
            q[2] = !top && !right ? 255 : 0;
            q[3] = a;
        }
    return p;
}

std::vector<unsigned char> solid(int w, int h, unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    std::vector<unsigned char> p(size_t(w) * h * 4);
    for (size_t i = 0; i < p.size(); i += 4) {
        p[i] = r;
        p[i + 1] = g;
        p[i + 2] = b;
        p[i + 3] = a;
    }
    return p;
}

std::vector<unsigned char> read_texture(unsigned t, int w, int h)
{
    std::vector<unsigned char> p(size_t(w) * h * 4);
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL writes the whole level 0 image, whatever the size of the vector. The width and height
    // passed in must be those of the texture, or the write runs past the end.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return p;
}

class GlRender : public with_gl_context<render_test> {
protected:
    void SetUp() override
    {
        with_gl_context<render_test>::SetUp();
        reset_canvas_state();
        texture_pool().create_placeholders();
        // A small picture keeps whole-image comparisons quick. The base fixture saved the former
        // size and restores it.
        render_width = 64;
        render_height = 48;
    }
    void TearDown() override
    {
        // GL objects have to go while their context still exists, so the stage and the test's
        // textures are released before the base class tears down.
        stage.reset();
        for (GLuint t : owned)
            glDeleteTextures(1, &t);
        fbo_reset_bind_stack();
        // The textures of the frame class are released first, so that the purge that follows can
        // include them.
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
        texture_pool().purge_free_textures();
        with_gl_context<render_test>::TearDown();
    }
    void add_track(const std::vector<unsigned char> &rgba, int wipe = 0, float state = 1)
    {
        // The texture takes the current render size, so a test that wants another size must set it
        // before adding tracks.
        owned.push_back(texture_of(render_width, render_height, rgba));
        tracks.push_back(kro_render_track{owned.back(), state, wipe});
        // The mix program is generated for a certain number of tracks and their wipe modes, so a
        // new track makes the old program stale. A track added before the stage exists needs no
        // rebuild. A changed state or texture needs none either.
        if (stage)
            stage->rebuild_mix_program();
    }
    // One frame as the frame loop runs it: the pass, then the upkeep.
    void frame()
    {
        // The counter goes up before the paint, so the picture belongs to the new number: starting
        // from 1233, the first frame is 1234.
        ++frame_counter;
        gl_matrix_mode_projection();
        gl_load_identity();
        gl_ortho(0, 17, 0, 17, -10, 0);
        gl_matrix_mode_modelview();
        gl_load_identity();
        stage->paint();
        // A fatal check in a helper leaves the helper, not the test; after a GL error the calling
        // test runs on and still ends as failed.
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
    }
    std::vector<unsigned char> output(bool before_keystone = false)
    {
        return read_texture(stage->output_texture(before_keystone), render_width, render_height);
    }
    // RGBA of one output pixel.
    std::vector<int> at(const std::vector<unsigned char> &p, int x, int y) const
    {
        // The row length is the current render_width, so the pixels must come from a texture of
        // that width.
        const unsigned char *q = &p[(size_t(y) * render_width + x) * 4];
        return {q[0], q[1], q[2], q[3]};
    }
    std::vector<GLuint> owned;
};

TEST_F(GlRender, DefaultSlidersShowTheMixUnchangedInBothOutputs)
{
    make_stage();
    add_track(quadrants(64, 48));
    frame();
    const std::vector<unsigned char> expected = quadrants(64, 48);
    EXPECT_EQ(output(true), expected);
    EXPECT_EQ(output(false), expected);  // the keystone pass copies it
}

// A keystone pass that would give the picture back is left out: the output
// is the final picture itself, drawn once. One that warps still runs.
TEST_F(GlRender, TheKeystonePassRunsOnlyWhenItChangesThePicture)
{
    make_stage();
    add_track(quadrants(64, 48));
    // The texture is added to the owned list and its name used at once, since emplace_back returns
    // a reference to the new element.
    const GLuint warped = owned.emplace_back(texture_of(64, 48, solid(64, 48, 0, 0, 255, 255)));
    FramebufferObject warp;
    int passes = 0;
    bool identity = true;
    // The hooks capture local variables by reference, so they are good just for this test body.
    // That also lets the test change the answer between two frames through the identity variable.
    render_hooks.keystone_output_pass = [&](unsigned target) {
        ++passes;
        glBindTexture(GL_TEXTURE_2D, warped);
        render_copy_bound_texture(warp, target);
    };
    render_hooks.keystone_leaves_picture_unchanged = [&] { return identity; };
    frame();
    EXPECT_EQ(passes, 0);
    // Equal texture names show that no copy was made; equal pixels alone would not tell a copy
    // from the original.
    EXPECT_EQ(stage->output_texture(false), stage->output_texture(true));
    EXPECT_EQ(output(false), quadrants(64, 48));

    identity = false;
    frame();
    EXPECT_EQ(passes, 1);
    EXPECT_NE(stage->output_texture(false), stage->output_texture(true));
    EXPECT_EQ(output(true), quadrants(64, 48));
    EXPECT_EQ(output(false), solid(64, 48, 0, 0, 255, 255));
}

// While every track's picture is still, the mix of the last frame is this
// frame's: nothing is drawn, cleared or bound for it until a track, a fader or
// a transform changes. A track that is not still is mixed every frame.
TEST_F(GlRender, AStillMixIsDrawnOnceUntilItsInputsChange)
{
    make_stage();
    add_track(quadrants(64, 48));
    add_track(solid(64, 48, 0, 0, 200, 255), 1, 0.5f);
    // Each track has to be marked still: one moving track is enough to make the whole mix run
    // again.
    for (kro_render_track &t : tracks)
        t.still = true;
    frame();
    const std::vector<unsigned char> first = output(true);
    // This calls the output stage directly instead of painting the stage, so the drawing of its
    // panel does not enter the counts. The counters are reset just before the call.
    const auto output_stage_counts = [this] {
        gl_reset_counts();
        stage->render_output();
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
        return gl_counts();
    };
    gl_frame_counts counts = output_stage_counts();
    EXPECT_EQ(counts.draws + counts.clears + counts.target_switches, 0);
    EXPECT_EQ(output(true), first);
    EXPECT_EQ(output(false), first);

    struct change {
        const char *what;
        std::function<void()> apply;
    };
    // The changes pile up: each one is applied on top of those before it, and its result becomes
    // the picture the next one has to differ from.
    const change changes[] = {
        {"the opacity", [this] { stage->opacity_slider.set_value(0.5f); }},
        {"a fader", [this] { tracks[1].state = 1.0f; }},
        {"a transform", [this] { stage->translation_x_slider.set_value(0.75f); }},
        {"a track's picture", [this] {
             owned.push_back(texture_of(64, 48, solid(64, 48, 255, 255, 255, 255)));
             tracks[1].texture = owned.back();
         }},
        {"a track's picture drawn anew in its texture", [this] {
             const std::vector<unsigned char> green = solid(64, 48, 0, 255, 0, 255);
             glBindTexture(GL_TEXTURE_2D, tracks[1].texture);
             glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, green.data());
             glBindTexture(GL_TEXTURE_2D, 0);
             // The texture keeps its name when new pixels are uploaded into it, so the name alone
             // cannot reveal the change. Raising this number is what tells the stage that the
             // picture is a new one.
             ++tracks[1].picture;
         }},
    };
    std::vector<unsigned char> last = first;
    for (const change &c : changes) {
        SCOPED_TRACE(c.what);
        c.apply();
        counts = output_stage_counts();
        EXPECT_GE(counts.draws, 1);
        EXPECT_NE(output(true), last);
        last = output(true);
        // The second run without a change must draw nothing, which shows that the new inputs were
        // remembered and not just noticed.
        counts = output_stage_counts();
        EXPECT_EQ(counts.draws, 0) << "drawn again without a change";
        EXPECT_EQ(output(true), last);
    }

    // A moving picture is mixed every frame, as is a history that keeps frames.
    tracks[0].still = false;
    for (int i = 0; i < 2; ++i)
        EXPECT_GE(output_stage_counts().draws, 1) << i;
    // Going back to still costs one more mix, and the frame after it draws nothing.
    tracks[0].still = true;
    EXPECT_GE(output_stage_counts().draws, 1);
    EXPECT_EQ(output_stage_counts().draws, 0);
    // With frames being kept, each frame has to deliver an entry of its own, so the shortcut for
    // still pictures must step aside even though no input changes.
    stage->history_texture(-2);
    for (int i = 0; i < 2; ++i)
        EXPECT_GE(output_stage_counts().draws, 1) << "with a history, " << i;
}

TEST_F(GlRender, TranslationOneMovesThePictureOutOfView)
{
    make_stage();
    add_track(quadrants(64, 48));
    // The middle position, 0.5, means no shift and 1.0 a full width to the right. The area left
    // behind is transparent black, not a smear of the edge pixels.
    stage->translation_x_slider.set_value(1.0f);
    frame();
    EXPECT_EQ(output(true), solid(64, 48, 0, 0, 0, 0));
    stage->translation_x_slider.set_value(0.75f);  // half a width: the left half shows on the right
    frame();
    const std::vector<unsigned char> p = output(true);
    // At 0.75 the shift is 32 of 64 pixels. Output (40, 10) shows source (8, 10), which is blue,
    // and (40, 40) shows (8, 40), which is red; (10, 10) would come from x = -22, outside the
    // picture.
    EXPECT_EQ(at(p, 10, 10), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(at(p, 40, 10), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(at(p, 40, 40), (std::vector<int>{255, 0, 0, 255}));
}

TEST_F(GlRender, RotationKeepsRightAnglesInPixelsAtSixteenToNine)
{
    // The size is changed before the stage and the track are made, so both are created for 160 x
    // 90.
    render_width = 160;
    render_height = 90;
    make_stage();
    // A white bar 60 x 20 pixels in the middle.
    std::vector<unsigned char> bar = solid(160, 90, 0, 0, 0, 255);
    for (int y = 35; y < 55; ++y)
        for (int x = 50; x < 110; ++x)
            for (int c = 0; c < 3; ++c)
                bar[(size_t(y) * 160 + x) * 4 + c] = 255;
    add_track(bar);
    // A quarter turn must give a bar 20 wide and 60 high. Rotating in coordinates that ignore the
    // aspect ratio would give about 36 x 34 instead: 20 * 160 / 90 wide and 60 * 90 / 160 high.
    stage->rotation_slider.set_value(0.25f);
    frame();
    const std::vector<unsigned char> p = output(true);
    // The limits start outside the picture on the wrong side, so the first bright pixel sets all
    // four. If no pixel is bright, the computed width is negative and the checks fail.
    int x0 = 1000, x1 = -1, y0 = 1000, y1 = -1;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x)
            if (p[(size_t(y) * 160 + x) * 4] > 128) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    EXPECT_NEAR(x1 - x0 + 1, 20, 1);
    EXPECT_NEAR(y1 - y0 + 1, 60, 1);
}

TEST_F(GlRender, OpacityZeroGivesBlackWithTheAlphaKept)
{
    make_stage();
    add_track(solid(64, 48, 200, 100, 50, 128));
    // The stage value is the opacity. It scales the colour channels and leaves the alpha of 128
    // alone; at 0.5 the red of 200 becomes 100.
    stage->set_value(0.0f);
    frame();
    EXPECT_EQ(output(true), solid(64, 48, 0, 0, 0, 128));
    stage->set_value(0.5f);
    frame();
    EXPECT_NEAR(at(output(true), 5, 5)[0], 100, 1);
}

TEST_F(GlRender, TwoTracksAddThroughTheirWipeModes)
{
    make_stage();
    add_track(solid(64, 48, 100, 0, 0, 255), 0, 1.0f);
    // The second track adds 60 * 0.5 = 30 of green. Its alpha of 0 adds nothing, so the alpha of
    // the sum stays at the 255 of the first track.
    add_track(solid(64, 48, 0, 60, 0, 0), 1, 0.5f);
    frame();
    const std::vector<int> p = at(output(true), 20, 20);
    EXPECT_NEAR(p[0], 100, 1);
    EXPECT_NEAR(p[1], 30, 1);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 255);
}

// More tracks than a driver has coordinate sets (8 on llvmpipe): each track
// lights one band of the output, in a colour of its own.
TEST_F(GlRender, TwelveTracksEachShowTheirBandInTheMix)
{
    make_stage();
    const int tracks_wanted = 12, band = 5;
    // Twelve bands of 5 pixels make a width of 60. It must be set before the loop, because the
    // pictures and their textures take this size.
    render_width = tracks_wanted * band;
    // The values stay within a byte for the twelve tracks: track 0 gives 10, 255, 0 and track 11
    // gives 230, 35, 200. The steps of 20 are far above the tolerance of 1, so swapped tracks are
    // noticed.
    auto colour_of = [](int k) { return std::vector<int>{20 * k + 10, 255 - 20 * k, (k % 3) * 100, 255}; };
    for (int k = 0; k < tracks_wanted; ++k) {
        // Outside its band a track is transparent black and adds nothing to the sum, so a band
        // shows a single track's colour.
        std::vector<unsigned char> p = solid(render_width, render_height, 0, 0, 0, 0);
        const std::vector<int> c = colour_of(k);
        for (int y = 0; y < render_height; ++y)
            for (int x = k * band; x < (k + 1) * band; ++x)
                for (int i = 0; i < 4; ++i)
                    p[(size_t(y) * render_width + x) * 4 + i] = (unsigned char)c[size_t(i)];
        add_track(p);
    }
    frame();
    const std::vector<unsigned char> p = output(true);
    for (int k = 0; k < tracks_wanted; ++k) {
        const std::vector<int> seen = at(p, k * band + band / 2, render_height / 2), wanted = colour_of(k);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(seen[i], wanted[i], 1) << "track " << k << " channel " << i;
    }
}

TEST_F(GlRender, AWhiteOutputConvergesToTwoFiftyFiveOverTwoFiftySix)
{
    make_stage();
    add_track(solid(64, 48, 255, 255, 255, 255));
    float value = 0;
    // Reading the luminance also requests it, so the first values may come from before a
    // measurement. Only the value after twelve rounds is checked.
    for (int i = 0; i < 12; ++i) {
        frame();
        value = float(kro_render::output_luminance());
    }
    EXPECT_NEAR(value, 255.0 / 256.0, 1e-5);
}

TEST_F(GlRender, HistoryFromTheFourthFrameIsThreeEntriesBack)
{
    make_stage();
    add_track(solid(64, 48, 0, 0, 0, 255));
    // The call before the first frame raises the depth to 4, so the frames below are kept from the
    // start. With nothing rendered yet it returns the stage's own final texture.
    EXPECT_EQ(stage->history_texture(-3), stage->final_tex);
    std::vector<unsigned> outputs;
    for (int i = 0; i < 6; ++i) {
        // Each frame gets its own red level, 10 for the first and 60 for the sixth, so a history
        // entry can be recognised by its pixels.
        tracks[0].texture = owned.emplace_back(texture_of(64, 48, solid(64, 48, (unsigned char)(10 * (i + 1)), 0, 0, 255)));
        frame();
        outputs.push_back(stage->final_tex);
        const unsigned back = stage->history_texture(-3);
        // At i = 3 the entry three back is the first frame, red 10 * (3 - 2) = 10; at i = 5 it is
        // the third, red 30. Before that the history is too short and the oldest output stands in.
        if (i >= 3)
            EXPECT_EQ(at(read_texture(back, 64, 48), 1, 1)[0], 10 * (i - 2)) << "frame " << i;
        else
            EXPECT_EQ(back, outputs.front()) << "frame " << i;
    }
    EXPECT_EQ(stage->history.size(), 4u);
}

TEST_F(GlRender, ScreenshotAtAnOddWidthMatchesTheOutput)
{
    // A row of 1366 RGB pixels takes 4098 bytes, which is not a multiple of four. Code that
    // confuses padded with unpadded rows would shear the picture, and a width such as 64 would not
    // show it.
    render_width = 1366;
    render_height = 768;
    make_stage();
    std::vector<unsigned char> picture(size_t(1366) * 768 * 4);
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1366; ++x) {
            unsigned char *q = &picture[(size_t(y) * 1366 + x) * 4];
            // The casts wrap at 256, so the pattern repeats but still differs between neighbours
            // in every direction, and a shift by a pixel or a row shows up as mismatches.
            q[0] = (unsigned char)x;
            q[1] = (unsigned char)y;
            q[2] = (unsigned char)(x + y);
            q[3] = 255;
        }
    add_track(picture);
    stage->screenshot_folder = dir.file("");
    ASSERT_TRUE(stage->request_screenshot("shot.png"));
    frame();
    EXPECT_FALSE(stage->screenshot_requested);
    const std::string file = dir.file("shot.png");
    // The size is checked by ImageMagick, a program outside the one under test. The shell's test
    // gives exit code 0 when the two texts are equal.
    EXPECT_EQ(kro_test::run_shell("test \"$(identify -format '%w %h' '" + file + "')\" = '1366 768'"), 0);
    FIBITMAP *saved = FreeImage_Load(FIF_PNG, file.c_str(), 0);
    ASSERT_NE(saved, nullptr);
    int mismatches = 0;
    for (int y = 0; y < 768; y += 7)
        for (int x = 0; x < 1366; x += 5) {
            RGBQUAD c;
            // FreeImage counts rows from the bottom, as the source picture does, so y needs no
            // flip here.
            FreeImage_GetPixelColor(saved, unsigned(x), unsigned(y), &c);
            const unsigned char *q = &picture[(size_t(y) * 1366 + x) * 4];
            mismatches += c.rgbRed != q[0] || c.rgbGreen != q[1] || c.rgbBlue != q[2];
        }
    FreeImage_Unload(saved);
    EXPECT_EQ(mismatches, 0);

    // A folder that does not exist: reported, and the request is cleared.
    stage->screenshot_folder = dir.file("missing/");
    // The request is accepted because just the name is examined at that time. The missing folder
    // is noticed when the frame tries to write the file, and the request must still be cleared, or
    // each later frame would try again.
    ASSERT_TRUE(stage->request_screenshot(""));
    frame();
    EXPECT_FALSE(stage->screenshot_requested);
    EXPECT_TRUE(log.contains("Screenshot could not be saved"));
}

TEST_F(GlRender, AScreenshotReplacesOnlyItsOwnFilesAndNeverFollowsALink)
{
    make_stage();
    add_track(solid(64, 48, 255, 0, 0, 255));
    kro_test::temp_dir outside;
    const std::string elsewhere = outside.file("target.png"), own = dir.file("own.png");
    // This file has the ending of a picture but was not written by the stage, so its name alone
    // must not allow it to be replaced.
    kro_test::write_file(dir.file("notes.png"), "the operator's own file");
    kro_test::write_file(elsewhere, "outside the folder");
    std::filesystem::create_symlink(elsewhere, dir.file("link.png"));
    stage->screenshot_folder = dir.file("");
    struct row {
        const char *name;
        // The name "own.png" comes twice: the first shot creates the file, the second replaces it.
        bool written;
    } rows[] = {{"own.png", true}, {"own.png", true}, {"notes.png", false}, {"link.png", false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // For the link this reads the content of its target, so the comparison below also covers
        // the file outside the folder.
        const std::string before = kro_test::read_file(dir.file(r.name));
        // This log hides the fixture's own one, so each row sees just its own messages and not a
        // failure reported by an earlier row.
        capture_log log;
        ASSERT_TRUE(stage->request_screenshot(r.name));
        frame();
        EXPECT_EQ(log.contains("Screenshot could not be saved"), !r.written);
        if (!r.written) {
            EXPECT_EQ(kro_test::read_file(dir.file(r.name)), before);
        }
    }
    // The second shot replaced the first, which it knew as a screenshot.
    EXPECT_EQ(kro_test::run_shell("test \"$(identify -format '%w %h' '" + own + "')\" = '64 48'"), 0);
    EXPECT_EQ(kro_test::read_file(elsewhere), "outside the folder");
    // An unchanged target is not enough: replacing the link by a regular file would leave the
    // target alone too, so the link itself is checked as well.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.png")));
}

TEST_F(GlRender, ScreenshotWaitsForTheVirtualOutputAndShowsTheWarpedPicture)
{
    make_stage();
    add_track(solid(64, 48, 255, 0, 0, 255));
    const GLuint warped = owned.emplace_back(texture_of(64, 48, solid(64, 48, 0, 0, 255, 255)));
    FramebufferObject warp;
    render_hooks.keystone_output_pass = [&](unsigned target) {
        glBindTexture(GL_TEXTURE_2D, warped);
        render_copy_bound_texture(warp, target);
    };
    // With this answer the screenshot is taken after the keystone pass, so the file must show the
    // blue of the warped picture and not the red of the mix.
    render_hooks.record_before_keystone = [] { return false; };
    stage->screenshot_folder = dir.file("");
    // Two frames follow, 1234 and 1235. The file is expected under 1235, so the default name takes
    // the number of the frame that is saved and not of the one that first met the request.
    frame_counter = 1233;
    singleton_ref<kro_config> cfg;  // held, so that the settings stay
    cfg->set_int("/media/virtual/", "open", 0);
    ASSERT_TRUE(stage->request_screenshot(""));
    frame();
    // While the virtual output is closed the request stays pending; it is neither dropped nor
    // carried out.
    EXPECT_TRUE(stage->screenshot_requested);
    cfg->set_int("/media/virtual/", "open", 1);
    frame();
    EXPECT_FALSE(stage->screenshot_requested);
    FIBITMAP *saved = FreeImage_Load(FIF_PNG, dir.file("Kroventis_Frame_1235.png").c_str(), 0);
    ASSERT_NE(saved, nullptr);
    RGBQUAD c;
    FreeImage_GetPixelColor(saved, 10, 10, &c);
    FreeImage_Unload(saved);
    EXPECT_EQ(std::vector<int>({c.rgbRed, c.rgbGreen, c.rgbBlue}), (std::vector<int>{0, 0, 255}));
}

TEST_F(GlRender, AudioSlidersFollowTheChannelCountAtFullGain)
{
    make_stage();
    std::vector<float> gains = stage->paint_audio_sliders({0.1f, 0.2f}, 0.1);
    EXPECT_EQ(stage->audio_sliders.size(), 2u);
    EXPECT_EQ(gains, (std::vector<float>{1.0f, 1.0f}));
    // With an unchanged channel count the sliders are kept, so a gain set by hand survives the
    // next paint.
    stage->audio_sliders[0]->set_value(0.3f);
    gains = stage->paint_audio_sliders({0.1f, 0.2f}, 0.1);
    EXPECT_FLOAT_EQ(gains[0], 0.3f);
    // Going from two to six channels brings all gains back to full, including the first, which
    // stood at 0.3.
    gains = stage->paint_audio_sliders(std::vector<float>(6, 0.5f), 0.1);
    EXPECT_EQ(stage->audio_sliders.size(), 6u);
    EXPECT_EQ(gains, std::vector<float>(6, 1.0f));
    EXPECT_DOUBLE_EQ(stage->audio_sliders[5]->level, 0.5);
}

// --- the final effect

// An effect pack written by Python's zipfile with one source.
void write_pack(const std::string &path, const std::string &effect, const std::string &source)
{
    // The source is placed in a Python bytes literal, where a backslash starts an escape, so each
    // one is doubled. The source must be plain ASCII and free of three single quotes in a row,
    // which would end the literal early.
    std::string quoted;
    for (char c : source)
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    const std::string script = "import zipfile\nz = zipfile.ZipFile(r'''" + path +
                               "''', 'w')\nz.writestr('effects/" + effect + ".krf', b'''" + quoted +
                               "''')\nz.close()\n";
    kro_test::write_file(path + ".py", script);
    // A failed command ends this helper but not its caller, which goes on without the pack; the
    // test is marked as failed.
    ASSERT_EQ(kro_test::run_shell("python3 '" + path + ".py'"), 0);
    std::remove((path + ".py").c_str());
}

// The expected pixels need Gain to arrive as 1 and Lift as 0 by default: red 40 then becomes 255 -
// 40 = 215. The alpha is fixed at 1, whatever the input has.
const char *const invert_source = R"(uniform sampler2D kro_tex_plus_0_kro;
uniform float kro_vertslider_Gain_0_2_0x5_kro;
uniform float kro_vertslider_Lift_0_1_0_kro;
void main()
{
    vec4 c = texture2D(kro_tex_plus_0_kro, gl_TexCoord[0].st);
    gl_FragColor = vec4((1.0 - c.rgb) * kro_vertslider_Gain_0_2_0x5_kro + kro_vertslider_Lift_0_1_0_kro, 1.0);
}
)";

class GlRenderEffect : public GlRender {
protected:
    void SetUp() override
    {
        GlRender::SetUp();
        // The effects' temporary folder is cleared before and after each test, so files left by
        // one run cannot serve the next.
        kro_effectbase::remove_temp_folder();
        write_pack(dir.file("Invert.fxpack"), "Invert", invert_source);
        // The order matters: the pack is on disk before the registry looks at the folder, and the
        // registry exists before the stage takes its effect names from it.
        global_effectregistry = new kro_effectregistry(dir.file(""));
        make_stage();
    }
    void TearDown() override
    {
        // The stage and the registry are destroyed first, and the temporary folder is removed
        // after them.
        GlRender::TearDown();
        kro_effectbase::remove_temp_folder();
    }
};

TEST_F(GlRenderEffect, HistoryHoldsTheFinalEffectsResults)
{
    ASSERT_EQ(stage->effect_names.Index("Invert"), 0);
    add_track(solid(64, 48, 40, 80, 120, 255));
    // The history is asked for before the first frame, which sets the depth to 4; the six frames
    // then fill it and push out the two oldest entries.
    kro_render::history_texture(-3, 0);
    stage->effect_list.set_value(1);  // chosen in the list
    ASSERT_EQ(stage->final_effect_name, "Invert");
    for (int i = 0; i < 6; ++i)
        frame();
    ASSERT_EQ(stage->history.size(), 4u);
    // Each entry must hold the inverted colour, 255 minus 40, 80 and 120. An entry with the
    // original values would mean that the history was taken before the effect.
    for (unsigned t : stage->history)
        EXPECT_EQ(at(read_texture(t, 64, 48), 3, 3), (std::vector<int>{215, 175, 135, 255}));
    EXPECT_EQ(at(output(false), 3, 3), (std::vector<int>{215, 175, 135, 255}));
    // The luminance is measured on the mix, before the effect.
    EXPECT_NEAR(stage->luminance_color.r, (40 + 80 + 120) / 3.0 / 256.0, 1e-3);
}

TEST_F(GlRenderEffect, ParameterAddressesCountFromOneWhateverTheEffectNumber)
{
    stage->final_effect_name = "Invert";
    kro_path_roots saved = path_roots;
    // The resolver passes an index that counts from 0, while the address counts from 1: "param/2"
    // reaches index 1.
    path_roots.render_effect_control = [this](int index, bool colour) {
        return colour ? stage->final_effect_color_control(index) : stage->final_effect_param_control(index);
    };
    kro_widgetresolver resolver;
    const kro_wptr<kro_widget> a = resolver.resolve_path("/kro/render/effect/0/param/2");
    // There is a single final effect, so the number after "effect" does not select anything: 0 and
    // 7 lead to the same widget.
    const kro_wptr<kro_widget> b = resolver.resolve_path("/kro/render/effect/7/param/2");
    const kro_wptr<kro_widget> first = resolver.resolve_path("/kro/render/effect/1/param/1");
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.get(), stage->final_effect_param_control(1).get());
    ASSERT_TRUE(first);
    EXPECT_NE(first.get(), a.get());
    // The effect has two sliders, so a third address must give an empty pointer and not the last
    // slider.
    EXPECT_FALSE(resolver.resolve_path("/kro/render/effect/1/param/3"));
    path_roots = saved;
}

// --- the panel in the main window

class GuiRenderPanel : public with_text_renderer<gl_widget_test<render_test>> {
protected:
    void SetUp() override
    {
        with_text_renderer::SetUp();
        texture_pool().create_placeholders();
        kro_widget::set_picking_enabled(true);
        render_width = 64;
        render_height = 48;
        owned.push_back(texture_of(64, 48, solid(64, 48, 255, 0, 0, 255)));
        owned.push_back(texture_of(64, 48, solid(64, 48, 0, 255, 0, 255)));
        // The track is in place before the stage is made, so no rebuild of the mix program has to
        // be asked for.
        tracks.push_back(kro_render_track{owned[0], 1.0f, 0});
        make_stage();
        // The canvas has 100 pixels to a unit, which puts the middle of the stage at (1075, 700),
        // the pixel read in the keystone test.
        stage->set_bbox(8.5f, 5, 13, 9);  // pixels 850..1300 x 500..900
    }
    void TearDown() override
    {
        stage.reset();
        // The framebuffer is a GL object and is released here, while the context still exists.
        keystone_fbo.reset();
        for (GLuint t : owned)
            glDeleteTextures(1, &t);
        fbo_reset_bind_stack();
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
        texture_pool().purge_free_textures();
        with_text_renderer::TearDown();
    }
    void paint()
    {
        ++frame_counter;
        prepare_canvas();
        // The extents are collected anew with each paint, so the list is emptied first and does
        // not grow from frame to frame.
        kro_widget::clear_extents_list();
        stage->paint();
        // The drawing is completed before a test reads pixels from the canvas.
        glFinish();
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
    }
    std::vector<GLuint> owned;
    std::unique_ptr<FramebufferObject> keystone_fbo;
};

TEST_F(GuiRenderPanel, TransformsAndEffectsPanelsOpenBelowTheStageAndScroll)
{
    paint();
    EXPECT_EQ(stage->opacity_slider.get_window_extents().y2, 0);  // closed: never painted

    stage->transforms_opener.kro_choice::set_value(1.0f);
    paint();
    const t_widget_box opacity = stage->opacity_slider.get_window_extents();
    EXPECT_GT(opacity.x2, opacity.x1);
    // The y axis points up and the stage's lower edge is at 500, so a smaller y2 means that the
    // slider lies wholly below the stage.
    EXPECT_LT(opacity.y2, 500);  // hangs below the stage's box
    EXPECT_GT(stage->reset_button.get_window_extents().y2, 0);
    const t_widget_box panel = stage->transforms_panel.get_window_extents();
    EXPECT_NEAR(panel.y2, 525, 1);
    EXPECT_NEAR(panel.y2 - panel.y1, 400, 1);

    // The scrollbar value runs downwards: 0 is the end of the content. The slider rises by about
    // 195 pixels, the part of the content that does not fit into the panel's 400.
    stage->transforms_panel.scrollbar.set_value(0.0f);  // scrolled to the end
    paint();
    EXPECT_NEAR(stage->opacity_slider.get_window_extents().y1 - opacity.y1, 195, 2);

    // The transforms panel is closed before the effects panel opens, so the list is painted
    // without the other panel being open.
    stage->transforms_opener.kro_choice::set_value(0.0f);
    stage->effects_opener.kro_choice::set_value(1.0f);
    paint();
    const t_widget_box list = stage->effect_list.get_window_extents();
    EXPECT_GT(list.x2, list.x1);
    EXPECT_LT(list.y2, 550);
    EXPECT_GT(stage->preview_finalfx_toggle.get_window_extents().x2, 0);
}

TEST_F(GuiRenderPanel, KeystoneViewShowsTheWarpedOutput)
{
    render_hooks.keystone_output_pass = [this](unsigned target) {
        // A stand-in warp: the second picture instead of the input.
        if (!keystone_fbo)
            keystone_fbo.reset(new FramebufferObject);
        // The copy takes whatever texture is bound, so the second picture has to be bound right
        // before the call.
        glBindTexture(GL_TEXTURE_2D, owned[1]);
        render_copy_bound_texture(*keystone_fbo, target);
    };
    paint();
    // The hook is already installed here, yet the normal view must show the red mix and not the
    // green result of the pass.
    EXPECT_EQ(pixel(1075, 700), (std::array<int, 3>{255, 0, 0}));

    stage->preview_finalfx_toggle.set_value(0.0f);
    // The toggle's value and the command are set separately, as in the toggle test above; the text
    // and the green pixel then confirm that the view has changed.
    stage->keystone_view_toggle.kro_choice::set_value(1.0f);
    stage->command(kro_render::code_keystone_view, 1, 0, 1);
    EXPECT_EQ(stage->keystone_view_toggle.get_text(), "Keystone");
    paint();
    EXPECT_EQ(pixel(1075, 700), (std::array<int, 3>{0, 255, 0}));

    stage->keystone_view_toggle.kro_choice::set_value(0.0f);
    stage->command(kro_render::code_keystone_view, 0, 0, 1);
    EXPECT_EQ(stage->keystone_view_toggle.get_text(), "Normal");
}

}  // namespace
