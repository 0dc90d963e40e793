/*
 * Checks effects from their source text up to the pixels they render. The lower tests feed strings
 * to the parser or build real zip packs and compare the log, the unpacked files and the registry's
 * lists; the upper ones write packs, scan them into a registry, apply an effect and read texels of
 * the resulting texture back. Packs must be in the folder before a scan, and a scan must come
 * before apply. The fixtures reset what tests share: stored error counts, the process's temp
 * folder, the global media cache and GL state. Writing packs needs python3 and the decoded-frame
 * tests need ffmpeg.
 */
#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "core/kro_config.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectregistry.h"
#include "effects/kro_fxffgl.h"
#include "effects/kro_fxpack.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "kro_media_test_support.h"

// Last: it defines names the toolkit's headers take for another platform.
#include <FreeImage.h>

namespace {

// An effect made straight from a source text.
class text_effect : public kro_effectbase {
public:
    // The name matters to the parser's messages, which end in it: a bad word "half" in an effect
    // named Fx is reported as "half,Fx".
    explicit text_effect(const std::string &effect_name) { name = effect_name; }
    bool load() override { return true; }
    // Runs the base class's parser on a string without an archive. The result and the error text
    // are separate: a source can be refused with the error left empty.
    bool parse(const std::string &source, std::string &error)
    {
        std::istringstream in(source);
        return parse_source(in, error);
    }
};

// A widget of a given type code, as effects see their users.
class kind_widget : public kro_widget {
public:
    // In code(code) the outer name is the member and the inner one the parameter.
    explicit kind_widget(int code) : code(code) {}
    int get_type_code() override { return code; }
    int code;
};

// Puts the stored error counts and the last error back to their start values, so errors that one
// check provokes on purpose do not count towards the next.
void reset_error_limits()
{
    singleton_ref<kro_config> cfg;
    cfg->set_int("/stability/", "allerrcount", 0);
    cfg->set_int("/stability/", "lasterrcount", 0);
    cfg->set_string("/stability/", "lasterror", "noerror");
}

// A zip archive written by Python's zipfile: entries as (name, Python
// expression giving the content's bytes).
void write_pack(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries)
{
    // The path and the entry names go into raw Python strings, so a backslash in an entry name
    // reaches the archive unchanged; neither may contain three single quotes. The second member of
    // a pair is pasted in as code, not as text: "bytes(60 << 20)" makes 60 MiB of zeros inside
    // Python, which deflate to a small file.
    std::string script = "import zipfile\nz = zipfile.ZipFile(r'''" + path + "''', 'w', zipfile.ZIP_DEFLATED)\n";
    for (const auto &entry : entries)
        script += "z.writestr(r'''" + entry.first + "''', " + entry.second + ")\n";
    script += "z.close()\n";
    const std::string file = path + ".py";
    kro_test::write_file(file, script);
    // A failed assertion returns from this helper only. The calling test is marked as failed but
    // goes on without the pack.
    ASSERT_EQ(kro_test::run_shell("python3 '" + file + "'"), 0);
    std::remove(file.c_str());
}

// Turns text into a Python bytes literal for write_pack. Only backslashes are doubled, so a\b
// becomes b'''a\\b''', while line feeds stand as they are inside the triple quotes. The text must
// be ASCII, must not contain three single quotes and must not end in one.
std::string bytes(const std::string &text)
{
    std::string quoted = "b'''";
    for (char c : text)
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return quoted + "'''";
}

// Lists the names in a folder, without those that start with a dot. readdir gives no fixed order,
// hence the sort before callers compare whole lists. A folder that cannot be opened gives an empty
// list, the same as an empty folder.
std::vector<std::string> folder_entries(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Effects construct GL programs, so every test has the GL context.
class effects_test : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        reset_error_limits();
        // The temp folder belongs to the process, not to the test, so pictures unpacked by an
        // earlier test would otherwise turn up in folder_entries.
        kro_effectbase::remove_temp_folder();
    }
    void TearDown() override
    {
        kro_effectbase::remove_temp_folder();
        widget_test::TearDown();
    }
    kro_test::temp_dir dir{"kro_effects"};
    capture_log log;
};

using GlEffect = with_gl_context<effects_test>;

// A source that is rejected before it reaches the compiler.
const char *const bad_number = "uniform float kro_vertslider_Level_0_1_half_kro;\n";

TEST_F(GlEffect, FormatErrorsNameTheWordAndTheEffect)
{
    struct row {
        const char *effect;
        const char *source;
        const char *error;
    };
    // The expected messages are compared whole. In the texture row the word noise_map_png is
    // turned into the file name noise_map.png and the effect's name is put before it, which gives
    // Glownoise_map.png, the same form in which packs unpack their pictures.
    const row rows[] = {
        {"Fx", bad_number, "ill formatted number (token,fx name) half,Fx"},
        {"Fx", "uniform float kro_speed_kro;", "unknown uniform named speed Fx"},
        {"Fx", "uniform float kro_knob_A_0_1_0_kro;", "unknown effect widget type (token,fx name) knob,Fx"},
        {"Fx", "uniform vec4 kro_slider_A_0_1_0_1_kro;", "unknown effect widget type (token,fx name) slider,Fx"},
        {"Fx", "uniform vec4 kro_colorcontrol_A_1_1_1e_1_kro;", "ill formatted number (token,fx name) 1e,Fx"},
        {"Glow", "uniform sampler2D kro_tex_noise_map_png_kro;",
         "corrupt shader missing aux texture Glownoise_map.png Glow"},
        // A directive's trailing comment joins the next line onto it; the
        // declaration is still read.
        {"Fx", "#define A 1 // note\nuniform float kro_speed_kro;", "unknown uniform named speed Fx"},
        // Comments are not read.
        {"Fx", "/* uniform float kro_speed_kro; */ // uniform float kro_x_kro;\nuniform float kro_y_kro;",
         "unknown uniform named y Fx"},
    };
    for (const row &r : rows) {
        text_effect effect(r.effect);
        std::string error;
        EXPECT_FALSE(effect.parse(r.source, error)) << r.source;
        EXPECT_EQ(error, r.error) << r.source;
    }
}

TEST_F(GlEffect, VersionOneThirtyIsRefusedWithoutAMessage)
{
    text_effect effect("Fx");
    std::string error;
    // The declaration after the version line is still recorded, so the refusal does not cut the
    // reading short. The next test relies on this to look at parsed declarations without compiling
    // anything.
    EXPECT_FALSE(effect.parse("#version 130\nuniform float kro_millis_kro;\n", error));
    EXPECT_EQ(error, "");
    ASSERT_EQ(effect.builtins.size(), 1u);
    EXPECT_EQ(effect.builtins[0].code, 1);
}

TEST_F(GlEffect, DeclarationsAreReadByTheirFormAndEmptiedByTheNextParse)
{
    text_effect effect("Fx");
    std::string error;
    // Ends in "#version 130", so nothing is compiled.
    const std::string source = "uniform float kro_vertslider_Level_0_1_1_kro;\n"
                               "uniform float kro_vertslider_Max_0_2_0x5_kro;\n"
                               "uniform vec4 kro_colorcontrol_Tint_1_0x5_0_1_kro;\n"
                               "uniform vec4 kro_colorcontrol_Tint_1_1_1_kro;\n"  // six underscores
                               "uniform float\nkro_millis_kro;\n"                 // two lines
                               "uniform float  kro_millis_kro;\n"                 // two blanks
                               "uniform\tfloat\tkro_footagesizeX_kro;\n"
                               "uniform sampler2D kro_tex_minus_2_kro;\n"
                               "uniform sampler2D kro_tex_render_back_3_kro;\n"
                               "uniform sampler2D kro_tex_plus_x_kro;\n"
                               "#version 130\n";
    EXPECT_FALSE(effect.parse(source, error));
    // Four control lines give three controls. The second Tint has one value too few, six
    // underscores instead of seven, and is passed over without an error.
    ASSERT_EQ(effect.controls.size(), 3u);
    EXPECT_EQ(effect.controls[0].label, "Level");
    EXPECT_EQ(effect.controls[0].kind, 3);
    EXPECT_EQ(effect.controls[0].values[1], 1.0);
    EXPECT_EQ(effect.controls[0].values[2], 1.0);
    // An x stands for the decimal point, so 0x5 is read as 0.5. The replacement reaches the label
    // too, which is why Max comes out as "Ma.".
    EXPECT_EQ(effect.controls[1].label, "Ma.");
    EXPECT_EQ(effect.controls[1].values[2], 0.5);
    EXPECT_EQ(effect.controls[2].kind, 35);
    EXPECT_EQ(effect.controls[2].values[1], 0.5);
    // Only the tab-separated declaration counts. The two kro_millis_kro lines, one split by a line
    // break and one with two blanks, leave no entry.
    ASSERT_EQ(effect.builtins.size(), 1u);
    EXPECT_EQ(effect.builtins[0].code, 7);
    ASSERT_EQ(effect.samplers.size(), 3u);
    // Both minus_2 and render_back_3 give negative numbers, -2 and -3. In plus_x the x is no
    // number, and the sampler falls back to 0.
    EXPECT_EQ(effect.samplers[0].number, -2);
    EXPECT_EQ(effect.samplers[1].number, -3);
    EXPECT_EQ(effect.samplers[2].number, 0);
    EXPECT_EQ(effect.sampler_array.size(), 3u);

    // The same object is parsed a second time. A builtin count of 1 rather than 2 shows that the
    // lists are emptied first and not appended to.
    EXPECT_FALSE(effect.parse("uniform float kro_millis_kro;\n#version 130\n", error));
    EXPECT_TRUE(effect.controls.empty());
    EXPECT_TRUE(effect.samplers.empty());
    EXPECT_EQ(effect.builtins.size(), 1u);
}

// One-pixel pictures: pack pictures are checked by their header.
const std::string picture_a = "P6\n1 1\n255\nAAA", picture_b = "P6\n1 1\n255\nBBB";

TEST_F(GlEffect, PackUsesItsFirstSourceAndUnpacksNamedPicturesPerEffect)
{
    const std::string alpha = dir.file("Alpha.fxpack"), beta = dir.file("Beta.fxpack");
    // The order of the entries matters, since a.krf comes before b.krf and only the first source
    // is used. The picture without an extension is neither unpacked nor expected in the log, and
    // the one whose content is no picture is refused by name.
    write_pack(alpha, {{"textures/noise.ppm", bytes(picture_a)},
                       {"textures/lying.png", bytes("no picture")},
                       {"textures/noise", bytes("plain")},
                       {"effects/a.krf", bytes("uniform float kro_first_kro;")},
                       {"effects/b.krf", bytes("uniform float kro_second_kro;")}});
    write_pack(beta, {{"textures/noise.ppm", bytes(picture_b)}, {"effects/b.krf", bytes(bad_number)}});
    kro_fxpack a("Alpha"), b("Beta");
    // Both packs fail on their source, yet their pictures are unpacked, so the checks below can
    // look at the folder without a working shader.
    EXPECT_FALSE(a.open(alpha));
    EXPECT_FALSE(b.open(beta));
    EXPECT_TRUE(log.contains("unknown uniform named first Alpha" + alpha));
    EXPECT_FALSE(log.contains("second"));
    EXPECT_TRUE(log.contains("ill formatted number (token,fx name) half,Beta" + beta));
    const std::string folder = kro_effectbase::temp_folder();
    // Both packs hold an entry named noise.ppm. Putting the effect's name in front keeps one from
    // overwriting the other in the folder they share.
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"Alphanoise.ppm", "Betanoise.ppm"}));
    EXPECT_EQ(kro_test::read_file(folder + "Alphanoise.ppm"), picture_a);
    EXPECT_EQ(kro_test::read_file(folder + "Betanoise.ppm"), picture_b);
    EXPECT_TRUE(log.contains("picture textures/lying.png refused in effect pack " + alpha +
                             ": picture header cannot be read "));

    // A failed pack is not read again until it is made anew by a scan.
    const size_t reports = log.lines.size();
    // With the error counts back at their start values, an unchanged log after load() shows that
    // the pack was not tried again, not that its report was held back by earlier errors.
    reset_error_limits();
    EXPECT_FALSE(a.load());
    EXPECT_EQ(log.lines.size(), reports);

    const std::string empty = dir.file("Empty.fxpack");
    write_pack(empty, {{"textures/x.png", bytes("x")}});
    kro_fxpack e("Empty");
    EXPECT_FALSE(e.open(empty));
    EXPECT_TRUE(log.contains("No shader source in effect pack " + empty));
}

// Pictures each under their own limit that together unpack to more than the
// pack may: the pack is refused whole, once, and nothing is written.
TEST_F(GlEffect, APackOverItsTotalUnpackedLimitIsRefusedWhole)
{
    // Three pictures of 60 MiB make 180 MiB, over the 128 MiB for a pack, while two would still
    // fit. The valid a.ppm stands before them in the archive and must not be left in the folder
    // either.
    const std::string path = dir.file("Bomb.fxpack");
    write_pack(path, {{"effects/Bomb.krf", bytes("uniform float kro_bomb_kro;")},
                      {"textures/a.ppm", bytes(picture_a)},
                      {"textures/p1.bmp", "bytes(60 << 20)"},
                      {"textures/p2.bmp", "bytes(60 << 20)"},
                      {"textures/p3.bmp", "bytes(60 << 20)"}});
    kro_fxpack pack("Bomb");
    EXPECT_FALSE(pack.open(path));
    size_t refusals = 0;
    for (const std::string &line : log.lines)
        refusals += line == "effect pack " + path + " unpacks to more than 128 MiB, refused";
    EXPECT_EQ(refusals, 1u);
    EXPECT_TRUE(folder_entries(kro_effectbase::temp_folder()).empty());
}

TEST_F(GlEffect, PackEntriesStayInsideTheirOwnPrivateFolder)
{
    const std::string path = dir.file("Slip.fxpack");
    // Four entries must be reported: the two pictures and the source whose names lead upwards, and
    // the picture of 100 MiB. The picture in a subfolder is skipped without a word. The first
    // source is among the refused ones, so Slip.krf is the one that gets parsed, as its "half"
    // message shows.
    write_pack(path, {{"textures/../x.png", bytes("x")},
                      {"textures/..\\y.png", bytes("y")},
                      {"textures/big.png", "bytes(100 << 20)"},
                      {"textures/sub/z.png", bytes("z")},
                      {"textures/ok.ppm", bytes(picture_a)},
                      {"effects/../../escape.krf", bytes("uniform float kro_escaped_kro;")},
                      {"effects/Slip.krf", bytes(bad_number)}});
    kro_fxpack pack("Slip");
    EXPECT_FALSE(pack.open(path));
    for (const char *entry : {"textures/../x.png", "textures/..\\y.png", "textures/big.png", "effects/../../escape.krf"}) {
        bool reported = false;
        for (const std::string &line : log.lines)
            reported |= line.find(entry) != std::string::npos && line.find(path) != std::string::npos;
        EXPECT_TRUE(reported) << entry;
    }
    EXPECT_FALSE(log.contains("sub/z.png"));
    EXPECT_FALSE(log.contains("escaped"));
    EXPECT_TRUE(log.contains("half,Slip" + path));

    const std::string folder = kro_effectbase::temp_folder();
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"Slipok.ppm"});
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The folder's path ends in a slash, so the search starts one character before it. For
    // "/tmp/abc/" it starts at the c, finds the slash at index 4 and leaves "/tmp/".
    const std::string parent = folder.substr(0, folder.rfind('/', folder.size() - 2) + 1);
    for (const char *name : {"x.png", "Slipx.png", "y.png", "Slip..\\y.png", "escape.krf"})
        EXPECT_FALSE(kro_test::file_exists(parent + name)) << name;

    // One folder per process, made again after it was removed.
    EXPECT_EQ(kro_effectbase::temp_folder(), folder);
    kro_effectbase::remove_temp_folder();
    EXPECT_FALSE(kro_test::file_exists(folder));
    EXPECT_NE(kro_effectbase::temp_folder(), "");
}

TEST_F(GlEffect, ScanRegistersPacksAndBundlesByEntryName)
{
    // All five are real archives, so it is the entry names that decide. The leading underscore and
    // the .txt ending keep two of them out, and Blur.fxpack and Blur.zip both register as Blur.
    for (const char *entry : {"_Blur.fxpack", "sys_SlowMotion.fxpack", "Blur.fxpack", "Blur.zip", "notes.txt"})
        write_pack(dir.file(entry), {{"effects/x.krf", bytes(bad_number)}});
    ASSERT_EQ(mkdir(dir.file("Plug.bundle").c_str(), 0700), 0);
    kro_effectregistry registry(dir.file(""));
    EXPECT_EQ(registry.all_names, (std::vector<std::string>{"Blur", "Blur", "Plug", "sys_SlowMotion"}));
    EXPECT_EQ(registry.selectable_names, (std::vector<std::string>{"Blur", "Blur"}));
    // Both Blur packs are kept as objects, which makes four with Plug and sys_SlowMotion, but they
    // share one key in the map by name, which leaves three.
    EXPECT_EQ(registry.effects.size(), 4u);
    EXPECT_EQ(registry.effects_by_name.size(), 3u);
    // The entry listed later takes the name.
    EXPECT_EQ(dynamic_cast<kro_fxpack &>(*registry.effects_by_name.at("Blur")).archive_path, dir.file("Blur.zip"));
    EXPECT_EQ(dynamic_cast<kro_fxffgl &>(*registry.effects_by_name.at("Plug")).plugin_path,
              dir.file("Plug.bundle/Plug.so"));
    // A bundle without its library stays registered, without controls.
    EXPECT_TRUE(log.contains("Cannot open FreeFrameGL plug-in " + dir.file("Plug.bundle/Plug.so")));
    EXPECT_TRUE(log.contains("Cannot create FFGL plugin instance " + dir.file("Plug.bundle/Plug.so")));

    // A rescan lists every name once more, not twice.
    std::remove(dir.file("Blur.zip").c_str());
    registry.scan();
    EXPECT_EQ(registry.all_names, (std::vector<std::string>{"Blur", "Plug", "sys_SlowMotion"}));
    // Loading counts as done for the bundle although its library could not be opened; users of the
    // name must cope with an effect that has no controls.
    EXPECT_TRUE(registry.ensure_loaded("Plug"));
    EXPECT_TRUE(registry.effects_by_name.at("Plug")->controls.empty());
    EXPECT_EQ(dynamic_cast<kro_fxpack &>(*registry.effects_by_name.at("Blur")).archive_path, dir.file("Blur.fxpack"));

    // The last pack of a name gone: the name goes from every list, and
    // asking for it is the missing effect's report.
    std::remove(dir.file("Blur.fxpack").c_str());
    registry.scan();
    EXPECT_EQ(registry.all_names, (std::vector<std::string>{"Plug", "sys_SlowMotion"}));
    EXPECT_TRUE(registry.selectable_names.empty());
    EXPECT_EQ(registry.effects_by_name.count("Blur"), 0u);
    EXPECT_EQ(registry.effects.size(), 2u);
    EXPECT_FALSE(registry.ensure_loaded("Blur"));
    EXPECT_TRUE(log.contains("effect Blur does not exist"));
}

TEST_F(GlEffect, OutputSizeFollowsTheUsersKind)
{
    kro_effectregistry registry(dir.file(""));
    render_width = 1920;
    render_height = 1080;
    kind_widget clip(55), preload(14), output(7);
    struct row {
        kro_widget *widget;
        bool open;
        int w, h, want_w, want_h;
    };
    // The closed preload turns 1920 x 1080 into a quarter each way, 480 x 270, but leaves 512 x
    // 300 alone although that is wider than 480, so this is no plain cap. A clip with a width of 0
    // takes the render size for both sides, even with a height of 300 given. The output takes the
    // render size whatever it is offered.
    const row rows[] = {
        {&preload, false, 1920, 1080, 480, 270}, {&preload, false, 512, 300, 512, 300},
        {&preload, true, 1920, 1080, 1920, 1080}, {&clip, true, 0, 300, 1920, 1080},
        {&clip, true, 321, 123, 321, 123},       {&output, true, 64, 64, 1920, 1080},
    };
    for (const row &r : rows) {
        kro_effectuser user;
        user.widget = r.widget;
        user.place_open = r.open;
        int w = 0, h = 0;
        registry.output_size(user, r.w, r.h, w, h);
        EXPECT_EQ(w, r.want_w) << r.widget->get_type_code() << " " << r.w;
        EXPECT_EQ(h, r.want_h) << r.widget->get_type_code() << " " << r.w;
    }
    int w, h;
    // A user without a widget has no kind to go by. The exception is a plain C string, so a
    // handler for std::exception would not catch it.
    EXPECT_THROW(registry.output_size(kro_effectuser{}, 10, 10, w, h), const char *);
}

// Asked for every frame, a missing effect is reported once as it goes
// missing and once as it is there again: a record for the log window, never
// a box over the canvas.
TEST_F(GlEffect, UnknownNameGivesMinus33AndIsReportedOnceUntilItIsThere)
{
    kro_effectregistry registry(dir.file(""));
    kind_widget clip(55);
    kro_effectuser user;
    user.widget = &clip;
    auto count = [&](const std::string &text) {
        return std::count(log.lines.begin(), log.lines.end(), text);
    };
    for (int call = 1; call <= 3; ++call)
        EXPECT_EQ(registry.apply(nullptr, 1, "Nope", user, 4, 4), -33);
    EXPECT_EQ(count("effect Nope does not exist"), 1);
    EXPECT_EQ(log.level_of("effect Nope does not exist"), kro_log_level::logged_error);
    // Looking up controls or samplers of a missing effect gives an empty answer. It adds no second
    // report either, since the count is still 1 at the end of the test.
    EXPECT_FALSE(registry.param_control("Nope", &clip, 0));
    EXPECT_FALSE(registry.uses_multiple_samplers("Nope"));

    write_pack(dir.file("Nope.fxpack"),
               {{"effects/n.krf", bytes("uniform sampler2D kro_tex_plus_0_kro;\nvoid main() { gl_FragColor = "
                                        "texture2D(kro_tex_plus_0_kro, gl_TexCoord[0].st); }\n")}});
    registry.scan();
    // The texture name 1 was not made by this test, so the picture is not looked at, only that the
    // result is no longer -33.
    for (int call = 1; call <= 2; ++call)
        EXPECT_NE(registry.apply(nullptr, 1, "Nope", user, 4, 4), -33);
    EXPECT_EQ(count("effect Nope is usable again"), 1);
    EXPECT_EQ(count("effect Nope does not exist"), 1);
    // The plain effects_test fixture does not reset the framebuffer bind stack, so a test that
    // applies effects with it has to do so itself.
    fbo_reset_bind_stack();
}

// Test shaders read their input through step(-1.0, ...), which is 1 but not
// known to the compiler: a sampler it removed would disable the effect.

// RGBA of one texel of a texture.
std::vector<int> texel(int texture, int x, int y)
{
    // An assertion that returns cannot be used in a function with a result, so a failed apply,
    // such as -33, is recorded here before the cast turns it into a huge texture name.
    EXPECT_GT(texture, 0);
    return kro_test::texel(GLuint(texture), x, y);
}

// A medium whose frame i is the test's texture i.
class frames_medium : public kro_test_medium {
public:
    unsigned upload_frame(unsigned &frame, kro_media_user *, int) override
    {
        // A frame number past the end of the list gives texture 0 instead of reading out of
        // bounds.
        return frame < textures.size() ? textures[frame] : 0;
    }
    bool supports_slow_motion() override { return true; }
    std::vector<unsigned> textures;
};

class GlEffects : public with_gl_context<effects_test> {
protected:
    void SetUp() override
    {
        with_gl_context<effects_test>::SetUp();
        reset_canvas_state();
        texture_pool().create_placeholders();
        // The registry is created later, by scan(), and effects with auxiliary pictures get them
        // through this cache, so it has to exist by then.
        global_mediacache = new kro_globalmediacache;
        input = kro_test::solid_texture(8, 8, 40, 80, 120);
        clip_widget.reset(new kind_widget(55));
        user.widget = clip_widget.get();
    }
    void TearDown() override
    {
        // The registry goes first, while the widget its users point to, the media cache and the GL
        // context are all still there. The base class comes last because the GL calls in between
        // need its context.
        registry.reset();
        clip_widget.reset();
        delete global_mediacache;
        global_mediacache = nullptr;
        glDeleteTextures(1, &input);
        fbo_reset_bind_stack();
        texture_pool().purge_free_textures();
        with_gl_context<effects_test>::TearDown();
    }
    void pack(const std::string &effect, const std::string &source,
              std::vector<std::pair<std::string, std::string>> more = {})
    {
        // Added after the caller's entries, so the source is the last entry of the archive.
        more.push_back({"effects/" + effect + ".krf", bytes(source)});
        write_pack(dir.file(effect + ".fxpack"), more);
    }
    void scan(const std::string &folder = "")
    {
        // Replaces the registry with one that reads the folder afresh, and controls or buffers of
        // the old one are gone with it. The new registry is complete before the old one is
        // destroyed. Without an argument the test's own folder is read.
        registry.reset(new kro_effectregistry(folder.empty() ? dir.file("") : folder));
    }
    int apply(const std::string &effect, const kro_effectuser &who)
    {
        return registry->apply(nullptr, input, effect, who, 8, 8);
    }

    unsigned input = 0;
    std::unique_ptr<kind_widget> clip_widget;
    kro_effectuser user;
    std::unique_ptr<kro_effectregistry> registry;
};

const char *const invert_source = R"(uniform sampler2D kro_tex_plus_0_kro;
uniform float kro_vertslider_Gain_0_2_0x5_kro;
void main()
{
    vec4 c = texture2D(kro_tex_plus_0_kro, gl_TexCoord[0].st);
    gl_FragColor = vec4((1.0 - c.rgb) * kro_vertslider_Gain_0_2_0x5_kro, 1.0);
}
)";

TEST_F(GlEffects, SliderControlsTheUniformPerUser)
{
    pack("Invert", invert_source);
    scan();
    ASSERT_TRUE(registry->ensure_loaded("Invert"));
    // The slider's default 0x5 is a fraction of its range 0 to 2, so the gain is 1 and the input
    // 40, 80, 120 comes out as 255 minus each: 215, 175, 135.
    EXPECT_EQ(texel(apply("Invert", user), 3, 3), (std::vector<int>{215, 175, 135, 255}));

    kro_wptr<kro_widget> gain = registry->param_control("Invert", user.widget, 0);
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->get_type_code(), 3);
    EXPECT_FLOAT_EQ(gain->get_value(), 1.0f);
    // Setting takes the fraction while reading gives the scaled value: 0.25 of the range 0 to 2 is
    // a gain of 0.5, which halves 215 to 107.5. The qualified call runs the base class's set_value
    // even if the control overrides it.
    gain->kro_widget::set_value(0.25f);
    const std::vector<int> half = texel(apply("Invert", user), 3, 3);
    EXPECT_NEAR(half[0], 107.5, 1);
    EXPECT_NEAR(half[2], 67.5, 1);

    // Another user starts at the default.
    kind_widget other(55);
    kro_effectuser second;
    second.widget = &other;
    EXPECT_EQ(texel(apply("Invert", second), 0, 0)[0], 215);
    std::map<std::string, double> values;
    registry->parameter_values("p", values, "Invert", user.widget);
    EXPECT_EQ(values.size(), 1u);
    EXPECT_NEAR(values["p0"], 0.5, 1e-6);
    // An index past the last control and a negative one both give an empty pointer.
    EXPECT_FALSE(registry->param_control("Invert", user.widget, 1));
    EXPECT_FALSE(registry->param_control("Invert", user.widget, -1));

    // Releasing a user destroys the controls made for it, which the weak pointer shows by becoming
    // empty. The other user's controls must survive.
    registry->release_user(user.widget);
    EXPECT_FALSE(gain);
    EXPECT_TRUE(registry->param_control("Invert", &other, 0));
}

TEST_F(GlEffects, ColourReachesTheShaderOpaque)
{
    pack("Tint", R"(uniform sampler2D kro_tex_plus_0_kro;
uniform vec4 kro_colorcontrol_Tint_1_0x5_0_0_kro;
void main()
{
    gl_FragColor = kro_colorcontrol_Tint_1_0x5_0_0_kro * step(-1.0, texture2D(kro_tex_plus_0_kro, gl_TexCoord[0].st).r);
}
)");
    scan();
    const std::vector<int> tint = texel(apply("Tint", user), 1, 1);
    ASSERT_EQ(tint.size(), 4u);
    EXPECT_EQ(tint[0], 255);
    EXPECT_NEAR(tint[1], 128, 1);
    EXPECT_EQ(tint[2], 0);
    // The declaration gives 0 for the fourth value, yet alpha arrives as 255: the colour control's
    // alpha is not taken from the source.
    EXPECT_EQ(tint[3], 255);
    EXPECT_EQ(registry->color_control("Tint", user.widget, 0)->get_type_code(), 35);
}

TEST_F(GlEffects, AuxiliaryPictureComesFromThePack)
{
    FIBITMAP *bitmap = FreeImage_Allocate(4, 4, 24);
    // RGBQUAD lists blue first, then green and red, so this is pure green.
    RGBQUAD green{0, 255, 0, 0};
    FreeImage_FillBackground(bitmap, &green);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, dir.file("dot.png").c_str(), 0));
    FreeImage_Unload(bitmap);
    pack("Aux", R"(uniform sampler2D kro_tex_plus_0_kro;
uniform sampler2D kro_tex_dot_png_kro;
void main()
{
    vec2 uv = gl_TexCoord[0].st;
    gl_FragColor = texture2D(kro_tex_dot_png_kro, uv) * step(-1.0, texture2D(kro_tex_plus_0_kro, uv).r);
}
)",
         {{"textures/dot.png", "open(r'''" + dir.file("dot.png") + "''', 'rb').read()"}});
    scan();
    // The picture opens in the background: the effect renders at once,
    // without it (black), and with it once the registry's upkeep (the frame
    // loop's) has handed it over and it has loaded.
    const std::vector<int> before = texel(apply("Aux", user), 2, 2);
    ASSERT_EQ(before.size(), 4u);
    EXPECT_LT(before[1], 10);
    std::vector<int> aux;
    // At most 2000 rounds with 5 ms of sleep each, about ten seconds, before the checks below
    // fail. Each round runs the upkeep before it renders, because without housekeeping() the
    // opened picture would never be handed over.
    for (int i = 0; i < 2000; ++i) {
        global_mediacache->housekeeping();
        aux = texel(apply("Aux", user), 2, 2);
        if (aux.size() == 4 && aux[1] > 245)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(aux.size(), 4u);
    EXPECT_LT(aux[0], 10);
    EXPECT_GT(aux[1], 245);
    EXPECT_LT(aux[2], 10);
}

TEST_F(GlEffects, AccumulationBufferCarriesOverPerUser)
{
    pack("Accum", R"(uniform sampler2D kro_tex_plus_0_kro;
uniform sampler2D kro_accum_buffer_0_kro;
void main()
{
    vec2 uv = gl_TexCoord[0].st;
    vec4 next = texture2D(kro_accum_buffer_0_kro, uv) + vec4(1.0 / 255.0);
    gl_FragData[0] = next * step(-1.0, texture2D(kro_tex_plus_0_kro, uv).r);
    gl_FragData[1] = next;
}
)");
    scan();
    kind_widget other(55);
    kro_effectuser second;
    second.widget = &other;
    // The shader adds 1/255 to the stored value in each pass, so the red byte is the number of
    // passes this user has made. That holds only if the buffer starts at zero and is kept between
    // calls.
    for (int frame = 1; frame <= 3; ++frame)
        EXPECT_EQ(texel(apply("Accum", user), 4, 4)[0], frame);
    EXPECT_EQ(texel(apply("Accum", second), 4, 4)[0], 1);
    // The release drops only the first user's buffer: the second goes on from 1 to 2, while the
    // first starts again at 1.
    registry->release_user(user.widget);
    EXPECT_EQ(texel(apply("Accum", second), 4, 4)[0], 2);
    EXPECT_EQ(texel(apply("Accum", user), 4, 4)[0], 1);
}

TEST_F(GlEffects, BrokenEffectsGiveThePlaceholderOrStayUnloaded)
{
    pack("Unused", R"(uniform sampler2D kro_tex_plus_0_kro;
uniform sampler2D kro_tex_minus_1_kro;
void main() { gl_FragColor = texture2D(kro_tex_plus_0_kro, gl_TexCoord[0].st); }
)");
    pack("Broken", "void main() { gl_FragColor = nonsense; }\n");
    pack("Accum9", "uniform sampler2D kro_accum_buffer_99_kro;\nvoid main() {}\n");
    scan();
    // The second sampler is declared but never read, so the compiler drops it and the effect shows
    // the placeholder instead. uses_multiple_samplers still says yes, as it goes by the
    // declarations.
    EXPECT_EQ(apply("Unused", user), int(texture_pool().placeholder_rgb()));
    EXPECT_TRUE(registry->uses_multiple_samplers("Unused"));
    EXPECT_EQ(apply("Broken", user), -33);
    EXPECT_TRUE(log.contains("effect Broken could not be loaded"));
    EXPECT_EQ(log.level_of("effect Broken could not be loaded"), kro_log_level::logged_error);
    // Nothing here applies Accum9, so its report comes from the scan, which already opens the
    // packs and parses their sources.
    EXPECT_TRUE(log.contains("accumulation buffer 99 has no draw buffer Accum9" + dir.file("Accum9.fxpack")));
}

TEST_F(GlEffects, ShippedEffectsPassAndMixFrames)
{
    scan(resource_path("./effects/"));
    for (const char *name : {"0-No-Effect", "sys_SlowMotion", "sys_yuv420bgra", "sys_yuv420bgra_slomo",
                             "sys_FFMpegBGRA", "sys_FFMpegBGRASlowMotion"})
        EXPECT_TRUE(registry->ensure_loaded(name)) << name;
    for (const std::string &name : registry->selectable_names)
        EXPECT_FALSE(kro_effectregistry::is_internal(name)) << name;
    EXPECT_EQ(texel(apply("0-No-Effect", user), 5, 5), (std::vector<int>{40, 80, 120, 255}));
    EXPECT_FALSE(registry->uses_multiple_samplers("0-No-Effect"));

    frames_medium medium;
    medium.set_format(8, 8, 2, 40, false, false);
    const unsigned black = kro_test::solid_texture(8, 8, 0, 0, 0), white = kro_test::solid_texture(8, 8, 255, 255, 255);
    medium.textures = {black, white};
    kro_effectuser at_half = user;
    // Halfway between frame 0, black, and frame 1, white, an even mix gives 127.5, hence 128 with
    // a tolerance of 1.
    at_half.current_frame = 0.5;
    const std::vector<int> mixed = texel(registry->apply(&medium, 0, "sys_SlowMotion", at_half, 8, 8), 2, 2);
    ASSERT_EQ(mixed.size(), 4u);
    EXPECT_NEAR(mixed[0], 128, 1);
    EXPECT_NEAR(mixed[2], 128, 1);
    glDeleteTextures(1, &black);
    glDeleteTextures(1, &white);
}

// A frame that ffmpeg wrote (testsrc2, untagged yuv420p), and ffmpeg's own
// conversion of it to rgb24: the decoder's layouts must give the same picture.
class GlDecodedFrames : public GlEffects {
protected:
    static constexpr int w = 320, h = 250;
    std::string ffmpeg_raw(const std::string &format)
    {
        const std::string yuv = dir.file("frame.yuv"), out = dir.file("frame." + format);
        // The source frame is made once per test and kept in its folder, so every format asked for
        // in a test is converted from the same picture. The checks are EXPECT ones because the
        // function returns a string.
        if (!kro_test::file_exists(yuv)) {
            EXPECT_EQ(kro_test::run_shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x250 -frames:v 1 "
                                          "-f rawvideo -pix_fmt yuv420p '" + yuv + "'"),
                      0);
        }
        EXPECT_EQ(kro_test::run_shell("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 320x250 -i '" + yuv +
                                      "' -f rawvideo -pix_fmt " + format + " '" + out + "'"),
                  0);
        return kro_test::read_file(out);
    }
    // Mean and largest difference of the effect's picture from ffmpeg's rgb24.
    void compare(const std::string &effect, unsigned texture)
    {
        frames_medium medium;
        medium.set_format(w, h, 1, 40, false, false);
        medium.textures = {texture};
        scan(resource_path("./effects/"));
        const int result = registry->apply(&medium, 0, effect, user, w, h);
        ASSERT_GT(result, 0);
        // glGetTexImage writes the whole texture, so the buffer fits only if the result has
        // exactly w x h texels.
        std::vector<unsigned char> pixels(size_t(w * h * 4));
        glBindTexture(GL_TEXTURE_2D, unsigned(result));
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        const std::string rgb = ffmpeg_raw("rgb24");
        ASSERT_EQ(rgb.size(), size_t(w * h * 3));
        double sum = 0;
        int largest = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The result is upright: its bottom row is the picture's last.
                const unsigned char *got = &pixels[size_t(((h - 1 - y) * w + x) * 4)];
                for (int c = 0; c < 3; ++c) {
                    // The bytes in the string are plain char, which may be signed. Without the
                    // cast a 200 could be read as -56 and give a false difference.
                    const int d = std::abs(int(got[c]) - int(static_cast<unsigned char>(rgb[size_t((y * w + x) * 3 + c)])));
                    sum += d;
                    largest = std::max(largest, d);
                }
                EXPECT_EQ(got[3], 255);
            }
        }
        // The mean bound catches a slight shift over the whole picture, such as other conversion
        // factors, and the bound on the largest difference catches single wrong spots that the
        // mean would hide.
        EXPECT_LE(sum / (w * h * 3), 1.0) << effect;
        EXPECT_LE(largest, 4) << effect;
        // The texture is handed over to this function; callers must not use or delete it
        // afterwards.
        glDeleteTextures(1, &texture);
    }
    static unsigned bgra_texture(int tw, int th, const std::string &bytes)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // There are no mipmaps, so the default minifying filter would leave the texture
        // incomplete. Nearest filtering also keeps neighbouring bytes of packed planes from being
        // blended.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
        return name;
    }
};

TEST_F(GlDecodedFrames, PackedYuv420MatchesTheDecodersConversion)
{
    // The comma operator runs ffmpeg_raw only for the frame.yuv it leaves behind, drops its result
    // and then reads that file.
    const std::string yuv = (ffmpeg_raw("rgb24"), kro_test::read_file(dir.file("frame.yuv")));
    ASSERT_EQ(yuv.size(), size_t(w * h * 3 / 2));
    // The decoder's block: the Y plane padded to (h / 16 + 1) * 16 rows, then
    // U and V of a quarter of its size each.
    const int rows = (h / 16 + 1) * 16, plane = rows * w;
    std::string block(size_t(plane + 2 * (plane / 4)), '\0');
    const int chroma_w = w / 2, chroma_h = (h + 1) / 2;
    block.replace(0, size_t(w * h), yuv, 0, size_t(w * h));
    block.replace(size_t(plane), size_t(chroma_w * chroma_h), yuv, size_t(w * h), size_t(chroma_w * chroma_h));
    block.replace(size_t(plane + plane / 4), size_t(chroma_w * chroma_h), yuv, size_t(w * h + chroma_w * chroma_h),
                  size_t(chroma_w * chroma_h));
    // Six texture rows for each 16 picture rows, because 16 rows of one and a half bytes per pixel
    // fill 6 rows of four-byte texels. Here that is 96 rows, and 320 * 96 * 4 is again 122880.
    const int texture_rows = (h / 16 + 1) * 6;
    ASSERT_EQ(block.size(), size_t(w * texture_rows * 4));
    compare("sys_yuv420bgra", bgra_texture(w, texture_rows, block));
}

TEST_F(GlDecodedFrames, BgraRowsTopFirstComeOutUpright)
{
    const std::string bgra = ffmpeg_raw("bgra");
    ASSERT_EQ(bgra.size(), size_t(w * h * 4));
    // The bytes go in with the picture's top row first, while compare expects the last row at the
    // bottom of the result, so this passes only if the effect turns the picture over.
    compare("sys_FFMpegBGRA", bgra_texture(w, h, bgra));
}

}  // namespace
