/*
 * Runs FreeFrame GL plug-ins through the effect registry and judges them by rendered pixels,
 * captured log lines and counters kept inside the test plug-ins. A test first copies built
 * plug-ins into a temporary effects folder with bundle(), then calls scan() to build a registry
 * over that folder, then calls apply() with a picture and a user widget. The returned texture is
 * read back with texel(), and fbo_reset_bind_stack() clears the framebuffer bindings between
 * passes. Instances belong to user widgets, and release_user() closes them. The later tests use
 * plug-ins that crash or hang, caught either by a probe beforehand or by guarded calls.
 */
#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "kro_media_test_support.h"
#include "kro_test_gl.h"
#include "kro_swf_writer.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "core/kro_config.h"
#include "core/kro_framebuffer.h"
#include "core/kro_glstate.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectregistry.h"
#include "effects/kro_fxffgl.h"
#include "media/kro_cached_swf.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"

namespace {

// Stands for the clip or output an effect is applied for. The registry keys instances and sliders
// on the widget's address, so two objects with the same code are still two users.
class user_widget : public kro_widget {
public:
    explicit user_widget(int code) : code(code) {}
    int get_type_code() override { return code; }
    int code;
};

// What the test plug-in saw, read through its own library handle (the
// host's, since the path is the same).
struct plugin_probe {
    // RTLD_NOLOAD never loads anything: the handle is null unless the library is already in the
    // process. That makes a null handle a proof that the host did not load it. A handle that is
    // found adds a reference, which the destructor gives back.
    explicit plugin_probe(const std::string &path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {}
    ~plugin_probe()
    {
        if (handle)
            dlclose(handle);
    }
    // F is a function type such as int(), so the result is a plain function pointer. The readers
    // below call it straight away, so they need a library that is loaded and exports the name.
    template <class F>
    F *fn(const char *name) const
    {
        return handle ? reinterpret_cast<F *>(dlsym(handle, name)) : nullptr;
    }
    int live() const { return fn<int()>("kro_test_live_instances")(); }
    int instantiated() const { return fn<int()>("kro_test_instantiated")(); }
    int initialised() const { return fn<int()>("kro_test_initialised")(); }
    // k is the position among the live instances, not a fixed identity: when an earlier instance
    // closes, the later ones move down. n is the parameter's index.
    float parameter(int k, int n) const { return fn<float(int, int)>("kro_test_parameter")(k, n); }
    double time(int k) const { return fn<double(int)>("kro_test_time")(k); }
    unsigned viewport_width(int k) const { return fn<unsigned(int)>("kro_test_viewport_width")(k); }
    kro_ffgl_texture last_input() const { return fn<kro_ffgl_texture()>("kro_test_last_input")(); }
    void *handle;
};

// apply() returns a signed int, so the sign is checked before the value is used as a GL texture
// name.
std::vector<int> texel(int texture, int x, int y)
{
    EXPECT_GT(texture, 0);
    return kro_test::texel(GLuint(texture), x, y);
}

class freeframe_test : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        // The error counts and the last error live in a configuration singleton rather than in the
        // fixture, so each test sets them to a known clean state first.
        singleton_ref<kro_config> cfg;
        cfg->set_int("/stability/", "allerrcount", 0);
        cfg->set_int("/stability/", "lasterrcount", 0);
        cfg->set_string("/stability/", "lasterror", "noerror");
        // Tests compare results with placeholder_rgb() to tell a failed effect from a drawn one,
        // so the placeholders have to exist before the first apply().
        texture_pool().create_placeholders();
        global_mediacache = new kro_globalmediacache;
        render_width = 640;
        render_height = 480;
    }
    void TearDown() override
    {
        // The registry goes first, while the media cache and the GL objects its effects may use
        // are still there; the base teardown comes last.
        registry.reset();
        delete global_mediacache;
        global_mediacache = nullptr;
        for (GLuint t : textures)
            glDeleteTextures(1, &t);
        fbo_reset_bind_stack();
        texture_pool().purge_free_textures();
        widget_test::TearDown();
    }
    // "<name>.bundle/<name>.so" in the effects folder, a copy of the form.
    std::string bundle(const std::string &name, const std::string &form)
    {
        const std::string folder = dir.file(name + ".bundle");
        mkdir(folder.c_str(), 0700);
        const std::string library = folder + "/" + name + ".so";
        // Copying gives each test a library file of its own, which it can load, look up by path
        // and later overwrite without touching the built plug-in.
        kro_test::write_file(library, kro_test::read_file(std::string(KRO_TEST_PLUGIN_DIR) + "/" + form + ".so"));
        return library;
    }
    // The new registry is fully built before reset() destroys the old one, so for a moment both
    // exist. References obtained from effect() before a rescan are dead after it.
    void scan() { registry.reset(new kro_effectregistry(dir.file(""))); }
    // Needs a scan() beforehand, since the registry is null until then. The reference cast throws
    // std::bad_cast if the name belongs to another kind of effect.
    kro_fxffgl &effect(const std::string &name)
    {
        kro_effectbase *found = registry->find_loaded(name);
        EXPECT_TRUE(found);
        return dynamic_cast<kro_fxffgl &>(*found);
    }
    // Left half (40, 80, 120), right half (200, 10, 60), opaque.
    unsigned halves(int w, int h)
    {
        std::vector<unsigned char> rgba(size_t(w * h * 4));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char *p = &rgba[size_t((y * w + x) * 4)];
                const bool left = x < w / 2;
                p[0] = left ? 40 : 200;
                p[1] = left ? 80 : 10;
                p[2] = left ? 120 : 60;
                p[3] = 255;
            }
        textures.push_back(kro_test::rgba_texture(w, h, rgba));
        return textures.back();
    }
    // Only the address of the widget is stored, so the widget must outlive the returned user. The
    // other fields keep their defaults unless a test sets them.
    kro_effectuser user_of(kro_widget &widget)
    {
        kro_effectuser user;
        user.widget = &widget;
        return user;
    }

    kro_test::temp_dir dir{"kro_ffgl"};
    capture_log log;
    std::unique_ptr<kro_effectregistry> registry;
    std::vector<GLuint> textures;
};

// Adds a GL context to the fixture. The canvas state is reset only after the whole base set-up has
// run, so each test body starts from the same state.
class GlFreeFrame : public with_gl_context<freeframe_test> {
protected:
    void SetUp() override
    {
        with_gl_context<freeframe_test>::SetUp();
        reset_canvas_state();
    }
};

TEST_F(GlFreeFrame, ParametersBecomeSlidersWithTheirNamesAndDefaults)
{
    const std::string library = bundle("KroInvert", "KroInvert");
    scan();
    EXPECT_EQ(registry->all_names, std::vector<std::string>{"KroInvert"});
    EXPECT_TRUE(registry->selectable_names.empty());
    kro_fxffgl &plugin = effect("KroInvert");
    EXPECT_EQ(plugin.plugin_path, library);
    // An assertion that stops the test, because the loop below indexes the three controls.
    ASSERT_EQ(plugin.controls.size(), 3u);
    const char *const labels[] = {"Amount", "Tint", "Offset"};
    const double defaults[] = {1.0, 0.5, 0.25};
    user_widget clip(55);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(plugin.controls[size_t(n)].label, labels[n]);
        EXPECT_EQ(plugin.controls[size_t(n)].kind, 3);
        kro_wptr<kro_widget> slider = registry->param_control("KroInvert", &clip, n);
        ASSERT_TRUE(slider);
        // Type code 3 of the widget matches kind 3 of the control it was made from.
        EXPECT_EQ(slider->get_type_code(), 3);
        EXPECT_FLOAT_EQ(slider->get_value(), float(defaults[n]));
    }
    // The probe has gone; the library stays initialised once.
    plugin_probe probe(library);
    ASSERT_TRUE(probe.handle);
    // Asking for sliders opens no instance: names and defaults are known from the scan, and an
    // instance is first needed when a frame is drawn.
    EXPECT_EQ(probe.live(), 0);
    EXPECT_EQ(probe.initialised(), 1);
    registry->release_user(&clip);
}

// The plug-in reads the lower left 320 x 240 of a 512 x 256 texture as the
// standard says; the picture comes back inverted, the right half included.
TEST_F(GlFreeFrame, InputIsDescribedAtItsHardwareSizeAndComesBackInverted)
{
    const std::string library = bundle("KroInvert", "KroInvert");
    scan();
    user_widget clip(55);
    kro_effectuser user = user_of(clip);
    user.play_position_ms = 1234;
    const int result = registry->apply(nullptr, halves(320, 240), "KroInvert", user, 320, 240);
    ASSERT_NE(result, int(texture_pool().placeholder_rgb()));
    // Inversion is 255 minus each colour channel with alpha kept, so (40, 80, 120) becomes (215,
    // 175, 135) and (200, 10, 60) becomes (55, 245, 195). The same two results are expected in the
    // tests below.
    EXPECT_EQ(texel(result, 10, 10), (std::vector<int>{215, 175, 135, 255}));
    // Read through Width / HardwareWidth of a texture that were only
    // 320 wide, x 200 would show the left half.
    EXPECT_EQ(texel(result, 200, 120), (std::vector<int>{55, 245, 195, 255}));
    // Together with x 200 this brackets the edge at 160: x 150 must still be left, so a picture
    // stretched or squeezed sideways by much fails one of the two.
    EXPECT_EQ(texel(result, 150, 120), (std::vector<int>{215, 175, 135, 255}));
    fbo_reset_bind_stack();

    plugin_probe probe(library);
    const kro_ffgl_texture seen = probe.last_input();
    EXPECT_EQ(seen.width, 320u);
    EXPECT_EQ(seen.height, 240u);
    // 512 x 256 are the next powers of two above 320 x 240, so the used part and the allocated
    // part differ in both directions and a mix-up of the two would show.
    EXPECT_EQ(seen.hardware_width, 512u);
    EXPECT_EQ(seen.hardware_height, 256u);
    EXPECT_DOUBLE_EQ(probe.time(0), 1.234);  // seconds
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// An instance is tied to its output size: a repeated size reuses it, and a new size replaces it
// rather than adding a second one.
TEST_F(GlFreeFrame, ANewSizeOpensTheInstanceAgainOnce)
{
    const std::string library = bundle("KroInvert", "KroInvert");
    scan();
    plugin_probe probe(library);
    // The plug-in's counter already includes instances opened before this point, so the test
    // compares differences instead of absolute counts.
    const int before = probe.instantiated();  // the probe's
    user_widget clip(55);
    const unsigned input = halves(64, 64);
    // Each size comes twice: the first pass opens an instance, the second must reuse it. Heights
    // are three quarters of the width, 240 and 480.
    for (int size : {320, 320, 640, 640}) {
        const int result = registry->apply(nullptr, input, "KroInvert", user_of(clip), size, size * 3 / 4);
        EXPECT_NE(result, int(texture_pool().placeholder_rgb()));
        fbo_reset_bind_stack();
        // A 64 x 64 input is drawn to the size the plug-in is told it has.
        EXPECT_EQ(texel(result, size * 7 / 10, 4), (std::vector<int>{55, 245, 195, 255})) << size;
        EXPECT_EQ(texel(result, 4, size / 2), (std::vector<int>{215, 175, 135, 255})) << size;
    }
    // Four passes, two sizes, two openings; one live instance shows that the 320 one was closed
    // when the 640 one opened.
    EXPECT_EQ(probe.instantiated() - before, 2);
    EXPECT_EQ(probe.live(), 1);
    EXPECT_EQ(probe.viewport_width(0), 640u);
    registry->release_user(&clip);
    EXPECT_EQ(probe.live(), 0);
}

// The plug-in refuses 333 pixels wide: the instance is not processed each
// frame nor opened again at that size, but at the next one.
TEST_F(GlFreeFrame, AnInstanceThatDidNotOpenIsTriedAgainOnlyAtANewSize)
{
    const std::string library = bundle("KroInvert", "KroInvert");
    scan();
    plugin_probe probe(library);
    const int before = probe.instantiated();
    user_widget clip(55);
    const unsigned input = halves(64, 64);
    const unsigned placeholder = texture_pool().placeholder_rgb();
    for (int size : {333, 333, 333}) {
        EXPECT_EQ(registry->apply(nullptr, input, "KroInvert", user_of(clip), size, 200), int(placeholder));
        fbo_reset_bind_stack();
    }
    // The plug-in counts the attempt although it refuses it, so one for three passes proves that
    // the failure is remembered with its size.
    EXPECT_EQ(probe.instantiated() - before, 1);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(),
                         "Cannot create FFGL plugin instance " + library + " at 333 x 200"),
              1);
    EXPECT_NE(registry->apply(nullptr, input, "KroInvert", user_of(clip), 320, 200), int(placeholder));
    fbo_reset_bind_stack();
    EXPECT_EQ(probe.instantiated() - before, 2);

    // Processing that fails shows the placeholder and is reported.
    kro_wptr<kro_widget> offset = registry->param_control("KroInvert", &clip, 2);
    ASSERT_TRUE(offset);
    // The qualified name calls kro_widget's own set_value directly, even if the slider's class
    // overrides it. With this parameter at 0 the plug-in reports failure from processing, while
    // the instance from the pass above stays at the same size.
    offset->kro_widget::set_value(0.0f);
    EXPECT_EQ(registry->apply(nullptr, input, "KroInvert", user_of(clip), 320, 200), int(placeholder));
    fbo_reset_bind_stack();
    EXPECT_TRUE(log.contains("FFGL: ProcessOpenGL failed"));
    registry->release_user(&clip);
}

// Instances and slider values belong to the pair of effect and user, so changing one clip's slider
// must not reach the other clip.
TEST_F(GlFreeFrame, TwoClipsHaveTwoInstancesWithTheirOwnSliders)
{
    const std::string library = bundle("KroInvert", "KroInvert");
    scan();
    user_widget first(55), second(55);
    // The slider is fetched and set before any drawing, so the value has to be kept and handed to
    // the instance opened later.
    kro_wptr<kro_widget> slider = registry->param_control("KroInvert", &second, 0);
    ASSERT_TRUE(slider);
    slider->kro_widget::set_value(0.125f);
    const unsigned input = halves(32, 32);
    for (kro_widget *who : {static_cast<kro_widget *>(&first), static_cast<kro_widget *>(&second)}) {
        EXPECT_NE(registry->apply(nullptr, input, "KroInvert", user_of(*who), 32, 32),
                  int(texture_pool().placeholder_rgb()));
        fbo_reset_bind_stack();
    }
    plugin_probe probe(library);
    EXPECT_EQ(probe.live(), 2);
    // The first clip drew first and so has index 0. It keeps the default Amount of 1, while the
    // second has 0.125 and its untouched Tint of 0.5.
    EXPECT_FLOAT_EQ(probe.parameter(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(probe.parameter(1, 0), 0.125f);
    EXPECT_FLOAT_EQ(probe.parameter(1, 1), 0.5f);
    registry->release_user(&first);
    EXPECT_EQ(probe.live(), 1);
    // With the first instance closed, the second one has moved to index 0 and still has its own
    // value.
    EXPECT_FLOAT_EQ(probe.parameter(0, 0), 0.125f);
    registry->release_user(&second);
}

// The plug-in leaves blending, scissor, colour mask, viewport, matrices, a
// pushed attribute group and an error behind after drawing.
TEST_F(GlFreeFrame, APluginThatLeavesStateChangedSpoilsNoLaterPass)
{
    bundle("Messy", "Messy");
    scan();
    user_widget clip(55);
    const unsigned input = halves(64, 64);
    // Blending and scissoring are switched off through the program's own state functions, so the
    // checks after the loop have a known value to compare with.
    gl_set_capability(GL_BLEND, false);
    gl_set_capability(GL_SCISSOR_TEST, false);
    GLint depth_before = 0;
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth_before);
    // One pass would not do: state left behind by a pass spoils the next one, so the colours are
    // checked in each of three.
    for (int pass = 0; pass < 3; ++pass) {
        gl_matrix_mode_projection();
        gl_load_identity();
        gl_matrix_mode_modelview();
        const int result = registry->apply(nullptr, input, "Messy", user_of(clip), 64, 64);
        ASSERT_NE(result, int(texture_pool().placeholder_rgb()));
        fbo_reset_bind_stack();
        EXPECT_EQ(texel(result, 60, 5), (std::vector<int>{55, 245, 195, 255})) << pass;
        EXPECT_EQ(texel(result, 5, 60), (std::vector<int>{215, 175, 135, 255})) << pass;
    }
    EXPECT_FALSE(gl_query_boolean(GL_BLEND));
    EXPECT_FALSE(gl_query_boolean(GL_SCISSOR_TEST));
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
    GLint depth_after = 0;
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth_after);
    EXPECT_EQ(depth_after, depth_before);
    double projection[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    // The projection was set to identity before the pass, so a 1 here means the plug-in's matrix
    // did not stay.
    EXPECT_DOUBLE_EQ(projection[0], 1.0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const long reports = std::count_if(log.lines.begin(), log.lines.end(), [](const std::string &line) {
        return line.find("left GL error 0x0500") != std::string::npos;
    });
    // The plug-in leaves an error in each of the three passes, but the report is written once,
    // which keeps a running show from filling the log.
    EXPECT_EQ(reports, 1);
    registry->release_user(&clip);
}

// Two outcomes are covered: a library that cannot serve as an effect is refused, has no controls
// and yields the placeholder, while one with excessive parameters or names is trimmed to limits
// and still draws.
TEST_F(GlFreeFrame, BadPluginsAreRefusedOrBounded)
{
    struct row {
        const char *form;
        bool refused;
        const char *why;
        size_t controls;
    };
    const row rows[] = {
        {"NoEntry", true, "no entry point plugMain", 0},
        {"ApiTwo", true, "FreeFrame version 2", 0},
        {"Source", true, "is not an effect", 0},
        {"ManyParams", false, "are left out", 64},
        {"LongNames", false, "are left out", 3},
    };
    for (const row &r : rows)
        bundle(r.form, r.form);
    scan();
    user_widget clip(55);
    const unsigned input = halves(16, 16);
    for (const row &r : rows) {
        SCOPED_TRACE(r.form);
        kro_fxffgl &plugin = effect(r.form);
        EXPECT_EQ(plugin.controls.size(), r.controls);
        EXPECT_TRUE(log.contains(r.why));
        // The message carries the plug-in's own path, so a refusal of one row cannot satisfy or
        // upset the check of another.
        const std::string refusal = "Cannot open FreeFrameGL plug-in " + plugin.plugin_path;
        EXPECT_EQ(log.contains(refusal), r.refused);
        const int result = registry->apply(nullptr, input, r.form, user_of(clip), 16, 16);
        EXPECT_EQ(result == int(texture_pool().placeholder_rgb()), r.refused);
        fbo_reset_bind_stack();
    }
    kro_fxffgl &many = effect("ManyParams");
    // Index 63 is the last of the 64 controls kept.
    EXPECT_EQ(many.controls[63].label, "More");
    EXPECT_DOUBLE_EQ(many.controls[63].values[2], 1.0);  // 7 clamped
    kro_fxffgl &named = effect("LongNames");
    // Names are cut at 16 characters: "Amount" twice is 12, and four more letters give
    // "AmountAmountAmou".
    EXPECT_EQ(named.controls[0].label, "AmountAmountAmou");
    EXPECT_EQ(named.controls[1].label, "TintTintTintTint");
    EXPECT_DOUBLE_EQ(named.controls[0].values[2], 0.0);  // NaN
    registry->release_user(&clip);
}

// Counts lines, not occurrences within a line. The exact count lets a test show that something was
// logged once, which contains() cannot.
size_t lines_with(const capture_log &log, const std::string &part)
{
    return size_t(std::count_if(log.lines.begin(), log.lines.end(),
                                [&](const std::string &line) { return line.find(part) != std::string::npos; }));
}

// The plug-ins that take their process down: each is switched off with one
// record naming it and its step, its users show their input, and the next
// scan does not load it until the library changes.
struct faulting_form {
    const char *form;
    const char *probed;   // the reason the probe gives
    const char *guarded;  // the reason a guarded call gives
};
// The limits in the HangProcess texts, 3000 and 300 ms, have to agree with the values the two
// tests set. Logged sentences are built from these phrases, so the wording must match too.
const faulting_form faulting_forms[] = {
    {"CrashProcess", "crashed (SIGSEGV) during process", "crashed (SIGSEGV) during process"},
    {"CrashInit", "crashed (SIGSEGV) during initialise", "crashed (SIGSEGV) during initialise"},
    {"HangProcess", "did not answer within 3000 ms during process", "did not return within 300 ms during process"},
    {"Abort", "crashed (SIGABRT) during instantiate", "crashed (SIGABRT) during instantiate"},
};

class GlFaultingFreeFrame : public GlFreeFrame {
protected:
    void TearDown() override
    {
        // These are static members shared by all tests, so they are put back. It happens before
        // the base teardown so that nothing there can reach a replacement probe holding references
        // to locals of the finished test.
        kro_fxffgl::probe = saved_probe;
        kro_fxffgl::probe_limit_ms = saved_probe_limit;
        kro_fxffgl::call_limit_ms = saved_call_limit;
        GlFreeFrame::TearDown();
    }
    // A switched-off effect hands its input on: the colours come back uninverted, and the result
    // is not the placeholder. In a 16 pixel wide picture x 2 is left and x 13 right of the edge at
    // 8.
    void expect_passes_input(const char *name)
    {
        user_widget clip(55);
        const int result = registry->apply(nullptr, halves(16, 16), name, user_of(clip), 16, 16);
        ASSERT_NE(result, int(texture_pool().placeholder_rgb()));
        EXPECT_EQ(texel(result, 2, 8), (std::vector<int>{40, 80, 120, 255}));
        EXPECT_EQ(texel(result, 13, 8), (std::vector<int>{200, 10, 60, 255}));
        fbo_reset_bind_stack();
        registry->release_user(&clip);
    }
    // These initialisers run when the fixture is constructed, before the test body can change the
    // settings.
    std::function<kro_probe_result(const std::string &)> saved_probe = kro_fxffgl::probe;
    int saved_probe_limit = kro_fxffgl::probe_limit_ms;
    int saved_call_limit = kro_fxffgl::call_limit_ms;
};

TEST_F(GlFaultingFreeFrame, TheProbeSwitchesOffWhatFaultsAndTheNextScanLeavesItUntilItChanges)
{
    kro_fxffgl::probe_limit_ms = 3000;
    std::vector<std::string> libraries;
    for (const faulting_form &f : faulting_forms)
        libraries.push_back(bundle(f.form, f.form));
    scan();
    for (size_t n = 0; n < libraries.size(); ++n) {
        const faulting_form &f = faulting_forms[n];
        SCOPED_TRACE(f.form);
        EXPECT_TRUE(effect(f.form).is_switched_off());
        EXPECT_EQ(lines_with(log, "FreeFrameGL plug-in " + libraries[n] + " is switched off: it " + f.probed), 1u);
        // One line in all names this library, so the fault is not reported a second time in other
        // words.
        EXPECT_EQ(lines_with(log, libraries[n]), 1u);
        // Never loaded into the program.
        EXPECT_FALSE(plugin_probe(libraries[n]).handle);
        expect_passes_input(f.form);
    }

    int probed = 0;
    // Wraps the real probe to count its calls; the saved one still does the work.
    kro_fxffgl::probe = [&](const std::string &path) {
        ++probed;
        return saved_probe(path);
    };
    scan();
    // The record of failure outlives the registry that made it: a newly built registry skips all
    // four libraries without probing them.
    EXPECT_EQ(probed, 0);
    for (size_t n = 0; n < libraries.size(); ++n) {
        SCOPED_TRACE(faulting_forms[n].form);
        EXPECT_TRUE(effect(faulting_forms[n].form).is_switched_off());
        EXPECT_TRUE(log.contains("FreeFrameGL plug-in " + libraries[n] +
                                 " is not loaded: it failed at an earlier start and has not changed since"));
    }

    // Mended: the library changes and is tried again.
    kro_test::write_file(libraries[0], kro_test::read_file(std::string(KRO_TEST_PLUGIN_DIR) + "/KroInvert.so"));
    scan();
    // Of the four libraries only the changed one is probed again.
    EXPECT_EQ(probed, 1);
    EXPECT_FALSE(effect("CrashProcess").is_switched_off());
    user_widget clip(55);
    const int result = registry->apply(nullptr, halves(16, 16), "CrashProcess", user_of(clip), 16, 16);
    // Inverted colours show that the plug-in really ran; a switched-off one would have returned
    // (40, 80, 120).
    EXPECT_EQ(texel(result, 2, 8), (std::vector<int>{215, 175, 135, 255}));
    fbo_reset_bind_stack();
    registry->release_user(&clip);
}

// Loaded untried, the plug-ins fault inside the program: the guarded call
// returns, the plug-in is switched off and remembered.
TEST_F(GlFaultingFreeFrame, GuardedCallsSwitchOffAPluginThatFaultsInsideTheProgram)
{
    // A default result counts as no fault found, so each plug-in gets loaded and the guarded calls
    // have to catch it.
    kro_fxffgl::probe = [](const std::string &) { return kro_probe_result{}; };
    kro_fxffgl::call_limit_ms = 300;
    for (const faulting_form &f : faulting_forms) {
        SCOPED_TRACE(f.form);
        const std::string library = bundle(f.form, f.form);
        scan();
        expect_passes_input(f.form);
        EXPECT_TRUE(effect(f.form).is_switched_off());
        EXPECT_EQ(lines_with(log, "FreeFrameGL plug-in " + library + " is switched off: it " + f.guarded), 1u);
        // A second clip meets a plug-in already switched off and gets its input back without
        // causing another record.
        expect_passes_input(f.form);
        // f refers into the array, so the difference is its index. At the third form the log must
        // have exactly 3 such lines, although the rescans have met the earlier plug-ins again.
        EXPECT_EQ(lines_with(log, "is switched off"), size_t(&f - faulting_forms + 1));
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    scan();
    for (const faulting_form &f : faulting_forms)
        EXPECT_TRUE(effect(f.form).is_switched_off()) << f.form;
}

// A Flash clip through an effect: the medium draws the clip's own frame when
// the effect fetches it (a movie longer than "ASlimit" follows the clip), and
// the plug-in inverts what the frame shows.
TEST_F(GlFreeFrame, AFlashClipThroughAnEffectShowsTheClipsFrameInverted)
{
    bundle("KroInvert", "KroInvert");
    scan();
    singleton_ref<kro_config> cfg;
    cfg->set_bool("/media/swf/", "open", true);
    // The movie has 12 frames, more than this limit of 10, which selects the path where it follows
    // the clip.
    cfg->set_int("/media/swf/", "ASlimit", 10);
    // Twelve frames: red from the first, blue from the seventh.
    std::vector<std::string> tags = {kro_swf::solid_rectangle(1, 0, 0, 640, 320, 255, 0, 0),
                                     kro_swf::solid_rectangle(2, 0, 0, 640, 320, 0, 0, 255), kro_swf::place(1, 1)};
    for (int frame = 0; frame < 12; ++frame) {
        // Frame index 6 is the seventh frame: the shape at depth 1 is taken away and shape 2, the
        // blue one, is put at the same depth.
        if (frame == 6) {
            tags.push_back(kro_swf::remove(1));
            tags.push_back(kro_swf::place(1, 2));
        }
        tags.push_back(kro_swf::show_frame());
    }
    kro_test::write_file(dir.file("frames.swf"), kro_swf::movie(32, 16, 25, 12, tags));
    kro_cached_swf medium;
    ASSERT_TRUE(medium.open(dir.file("frames.swf")));
    user_widget clip(kro_effect_clip);
    kro_effectuser user = user_of(clip);
    const struct {
        double frame;
        std::vector<int> shown;
    } cases[] = {{0, {0, 255, 255, 255}}, {8, {255, 255, 0, 255}}, {2, {0, 255, 255, 255}}};
    for (const auto &c : cases) {
        user.current_frame = c.frame;
        // The input texture is 0 because the picture comes from the medium.
        const int result = registry->apply(&medium, 0, "KroInvert", user, 32, 16);
        ASSERT_NE(result, int(texture_pool().placeholder_rgb()));
        EXPECT_EQ(texel(result, 16, 8), c.shown) << c.frame;
        fbo_reset_bind_stack();
        // Each case stands for one shown frame, so textures with per-frame lifetime are given back
        // before the next.
        kro_globalmediacache::release_textures_of_class(kro_texture_lifetime::per_frame);
    }
    registry->release_user(&clip);
}

// Only a clip may bring a medium. With another type code, here 7, apply() throws a string, which
// is why the expected type is const char * and not an exception class.
TEST_F(GlFreeFrame, AMediumForAWidgetThatIsNoClipThrows)
{
    bundle("KroInvert", "KroInvert");
    scan();
    user_widget output(7);
    kro_test_medium medium;
    medium.frame_count = 1;
    EXPECT_THROW(registry->apply(&medium, 0, "KroInvert", user_of(output), 16, 16), const char *);
    // The exception leaves apply() before its normal end, so the framebuffer bindings are reset
    // here, and the user is released while the widget still exists.
    fbo_reset_bind_stack();
    registry->release_user(&output);
}

}  // namespace
