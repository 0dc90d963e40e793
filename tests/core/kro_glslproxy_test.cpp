/*
 * Compiles small shaders through kro_glslproxy on a real GL context and checks the cache behind
 * it. Linked programs are kept in the process-wide shader_cache under a key made from both source
 * texts; the first proxy alive loads the records from the cache folder, and the end of the last
 * one writes them back. Tests therefore use inner scopes to end a run and clear shader_cache to
 * begin the next. Counters behind GLEW's pointers show whether the driver was asked to link, and
 * pixels read back show which program drew.
 */
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_glslproxy.h"
#include "core/kro_shadercache.h"
#include "kro_test_gl.h"
#include "kro_test_support.h"

namespace {

// Counts what the proxies ask of the driver, through GLEW's pointers.
int links = 0;
int location_queries = 0;
PFNGLLINKPROGRAMPROC real_link = nullptr;
PFNGLGETUNIFORMLOCATIONPROC real_location = nullptr;

// Stands in for GLEW's pointer, so it needs the same GLAPIENTRY signature. It counts and then lets
// the real link happen, because the tests also draw with the program.
void GLAPIENTRY counting_link(GLuint program)
{
    ++links;
    real_link(program);
}

GLint GLAPIENTRY counting_location(GLuint program, const GLchar *name)
{
    ++location_queries;
    return real_location(program, name);
}

// Keeps the error reports of a test.
struct capture_sink : kro_log_sink {
    // Locked, so that writers on several threads cannot damage the list; other levels are dropped
    // because the tests count errors.
    void write(kro_log_level level, const std::string &text) override
    {
        std::lock_guard<std::mutex> lock(m);
        if (level == kro_log_level::error)
            errors.push_back(text);
    }
    void flush() override {}
    std::mutex m;
    std::vector<std::string> errors;
};

const std::string red_fragment = "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n";
const std::string green_fragment = "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n";
const std::string plain_vertex = "void main() { gl_Position = ftransform(); }\n";

class GlShaderProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        kro_test::shared_gl();
        cache_home.reset(new kro_test::temp_dir("kro_xdg_cache"));
        // Must be set before the first proxy is made, since that one reads the cache folder.
        setenv("XDG_CACHE_HOME", cache_home->path().c_str(), 1);
        // Each test starts as a fresh run with its own cache folder.
        ASSERT_EQ(kro_glslproxy::instance_count, 0);
        // Entries outlive the proxies that made them, so programs of an earlier test would
        // otherwise save links in this one.
        kro_glslproxy::shader_cache.clear();
        {
            singleton_ref<kro_config> cfg;
            cfg->set_int("/stability/", "allerrcount", 0);
            cfg->set_int("/stability/", "lasterrcount", 0);
            cfg->set_string("/stability/", "lasterror", "noerror");
        }
        previous_sink = kro_set_log_sink(&sink);
        // Saved before the swap: saved after it, the counting functions would call themselves
        // without end.
        real_link = __glewLinkProgram;
        real_location = __glewGetUniformLocation;
        __glewLinkProgram = counting_link;
        __glewGetUniformLocation = counting_location;
        links = location_queries = 0;
    }
    void TearDown() override
    {
        __glewLinkProgram = real_link;
        __glewGetUniformLocation = real_location;
        kro_set_log_sink(previous_sink);
        unsetenv("XDG_CACHE_HOME");
        cache_home.reset();
    }
    std::string cache_dir() const { return kro_glslproxy::shader_cache_dir(); }
    std::string reports() const
    {
        std::string all;
        for (const std::string &e : sink.errors)
            all += e + "\n";
        return all;
    }

    std::unique_ptr<kro_test::temp_dir> cache_home;
    capture_sink sink;
    kro_log_sink *previous_sink = nullptr;
};

// Both matrices are identity, so the strip from -1 to 1 covers the whole 4 x 4 target, whether a
// vertex shader or the fixed stage transforms it. The clear is black, so red or green in the
// result must come from the program. The pixel is read while target is still bound.
std::vector<int> draw_and_read(kro_glslproxy &proxy)
{
    kro_test::gl_target target(4, 4);
    glViewport(0, 0, 4, 4);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    proxy.use_program(true);
    glBegin(GL_TRIANGLE_STRIP);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(-1, 1);
    glVertex2f(1, 1);
    glEnd();
    proxy.use_program(false);
    return target.pixel(2, 2);
}

}  // namespace

TEST_F(GlShaderProxy, EqualSourcesShareOneProgram)
{
    kro_glslproxy a, b;
    ASSERT_TRUE(a.compile("test::a", plain_vertex, red_fragment));
    EXPECT_EQ(links, 1);
    // The name is no part of the key: a and b differ only in that and must get the same GL
    // program.
    ASSERT_TRUE(b.compile("test::b", plain_vertex, red_fragment));
    EXPECT_EQ(links, 1) << "the second compile links nothing";
    EXPECT_EQ(a.program, b.program);
    EXPECT_TRUE(b.ok);
    EXPECT_EQ(draw_and_read(b), (std::vector<int>{255, 0, 0, 255}));
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

TEST_F(GlShaderProxy, EmptyVertexSourceUsesTheFixedFunctionStage)
{
    kro_glslproxy p;
    ASSERT_TRUE(p.compile("test::fixed", "", green_fragment));
    EXPECT_EQ(draw_and_read(p), (std::vector<int>{0, 255, 0, 255}));
}

TEST_F(GlShaderProxy, SwappedSourcesAreAnotherProgram)
{
    kro_glslproxy a, b;
    ASSERT_TRUE(a.compile("test::right", plain_vertex, red_fragment)) << reports();
    // The same two texts in the wrong stages must be linked for themselves
    // (and fail), not answered with the first program.
    EXPECT_FALSE(b.compile("test::swapped", red_fragment, plain_vertex));
    EXPECT_EQ(b.program, 0u);
    // One entry: a pair that fails to link is not stored.
    EXPECT_EQ(kro_glslproxy::shader_cache.size(), 1u);
}

TEST_F(GlShaderProxy, KeyCollisionDoesNotHandBackTheOtherProgram)
{
    kro_glslproxy p;
    ASSERT_TRUE(p.compile("test::red", "", red_fragment));
    GLuint red = p.program;
    // Another pair that happens to have the key of the green one.
    const uint32_t green_key = shader_source_key("", green_fragment);
    // The entry holds the red texts under the green key. compile has to compare the texts after
    // finding the key, link green for itself, and leave the foreign entry as it is.
    kro_glslproxy::shader_cache[green_key] = kro_glslproxy::t_shadercacheitem{green_key, red, "", red_fragment};
    ASSERT_TRUE(p.compile("test::green", "", green_fragment));
    EXPECT_NE(p.program, red);
    EXPECT_EQ(draw_and_read(p), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(kro_glslproxy::shader_cache[green_key].program, red) << "the owner of the entry keeps it";
}

TEST_F(GlShaderProxy, UniformLocationsAreAskedOnce)
{
    kro_glslproxy p;
    ASSERT_TRUE(p.compile("test::uniform", "", "uniform vec4 tint;\nvoid main() { gl_FragColor = tint; }\n"));
    int tint = p.uniform_location("tint");
    EXPECT_GE(tint, 0);
    EXPECT_EQ(p.uniform_location("missing"), -1);
    EXPECT_EQ(p.uniform_location("missing"), -1);
    EXPECT_EQ(p.uniform_location("tint"), tint);
    // Four questions, two queries: the first for each name goes to the driver, and the -1 of a
    // missing name is remembered like a real location.
    EXPECT_EQ(location_queries, 2);
    // release drops the remembered locations, so the next question is a new query. It still gets
    // the same location, so the shared program has not been deleted.
    p.release();
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.uniform_location("tint"), tint);
    EXPECT_EQ(location_queries, 3);
}

TEST_F(GlShaderProxy, CompileFailureReportsTheLogWithTheFlaggedLine)
{
    // The mistake is on the third line of the text, and the report must quote that line under its
    // number.
    const std::string broken = "void main()\n{\n    gl_FragColor = vec4(1.0) +* 2.0;\n}\n";
    kro_glslproxy p;
    EXPECT_FALSE(p.compile("track::compile", "", broken));
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.program, 0u);
    ASSERT_EQ(sink.errors.size(), 2u);
    // The vertex shader object's report (no source, empty log) comes first.
    EXPECT_EQ(sink.errors[0].rfind("Shader Load Error:\n\n\n\nin shader track::compile.fxpack\n\n", 0), 0u)
        << sink.errors[0];
    const std::string &fragment_report = sink.errors[1];
    // rfind with position 0 matches only at the start, so this tests a prefix.
    EXPECT_EQ(fragment_report.rfind("Shader Load Error:\n\n", 0), 0u);
    EXPECT_NE(fragment_report.find("in shader track::compile.fxpack\n\n---------------------\n\n"), std::string::npos);
    EXPECT_NE(fragment_report.find("(3)\t\t    gl_FragColor = vec4(1.0) +* 2.0;\n"), std::string::npos)
        << fragment_report;
    EXPECT_EQ(fragment_report.find("(1)\t\t"), std::string::npos);
    EXPECT_TRUE(kro_glslproxy::shader_cache.empty());
    // Not cached: the next compile of the same sources tries again.
    sink.errors.clear();
    EXPECT_FALSE(p.compile("track::compile", "", broken));
    EXPECT_EQ(sink.errors.size(), 2u);
}

TEST_F(GlShaderProxy, LinkedProgramsAreWrittenAndRestoredAtTheNextStart)
{
    const std::string sources[3] = {red_fragment, green_fragment, "void main() { gl_FragColor = vec4(0.5); }\n"};
    {
        kro_glslproxy a, b;
        ASSERT_TRUE(a.compile("test::0", "", sources[0]));
        ASSERT_TRUE(b.compile("test::1", plain_vertex, sources[1]));
        // a moves on to another program here; the one it had stays in the cache, so three records
        // are written though only two proxies exist.
        ASSERT_TRUE(a.compile("test::2", "", sources[2]));
        EXPECT_TRUE(std::filesystem::is_directory(cache_dir()));
    }
    // The files are written when the last proxy goes, so one still alive would make the folder
    // check below meaningless.
    ASSERT_EQ(kro_glslproxy::instance_count, 0);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(cache_dir()))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so both lists are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i)
        expected.push_back(std::to_string(shader_source_key(i == 1 ? plain_vertex : "", sources[i])) +
                           ".kro_shadercache");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    const uint32_t key1 = shader_source_key(plain_vertex, sources[1]);
    EXPECT_EQ(kro_test::read_file(cache_dir() + "/" + std::to_string(key1) + ".kro_shadercache"),
              encode_shader_cache_record(shader_cache_record{key1, plain_vertex, sources[1]}));

    // The next start: nothing in memory, the same folder.
    kro_glslproxy::shader_cache.clear();
    links = 0;
    kro_glslproxy first;
    EXPECT_EQ(links, 3) << "all known programs are linked when the first proxy comes";
    EXPECT_EQ(kro_glslproxy::shader_cache.size(), 3u);
    ASSERT_TRUE(first.compile("test::1", plain_vertex, sources[1]));
    EXPECT_EQ(links, 3);
    EXPECT_EQ(draw_and_read(first), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_TRUE(sink.errors.empty());
}

// At the program's start the first proxy only reads the records: they are
// linked in slices later, a program asked for first is linked at once, and
// records never linked in the run are written back for the next one.
TEST_F(GlShaderProxy, RestoringLaterLinksKnownProgramsInSlicesAndKeepsTheRest)
{
    const std::string sources[3] = {red_fragment, green_fragment, "void main() { gl_FragColor = vec4(0.5); }\n"};
    {
        kro_glslproxy p;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(p.compile("test::" + std::to_string(i), "", sources[i]));
    }
    // A destructor resets the flag even when an ASSERT leaves the test early; left on, it would
    // change how later tests restore.
    struct later_scope {
        later_scope() { kro_glslproxy::restore_later = true; }
        ~later_scope() { kro_glslproxy::restore_later = false; }
    } later;
    // Each round is one run of the program: first is destroyed at the end of the round, also
    // through continue, and the records it writes are what the next round reads.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        kro_glslproxy::shader_cache.clear();
        links = 0;
        kro_glslproxy first;
        EXPECT_EQ(links, 0) << "nothing is linked when the first proxy comes";
        EXPECT_TRUE(kro_glslproxy::restore_pending());
        ASSERT_TRUE(first.compile("test::1", "", sources[1]));
        EXPECT_EQ(links, 1);
        EXPECT_EQ(draw_and_read(first), (std::vector<int>{0, 255, 0, 255}));
        if (run == 1)
            continue;  // the run ends before the rest is linked
        // The result is true while records remain: of three, one was linked by compile and one
        // here. A budget of 0 still links one, so repeated calls reach the end.
        EXPECT_TRUE(kro_glslproxy::link_restored(0));  // one a call with no time to spare
        EXPECT_EQ(links, 2);
        EXPECT_FALSE(kro_glslproxy::link_restored(0));  // the asked-for one is skipped
        EXPECT_EQ(links, 3);
        EXPECT_EQ(kro_glslproxy::shader_cache.size(), 3u);
    }
    // The second run linked only one, and still wrote all three back.
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(cache_dir()))
        files += entry.path().extension() == ".kro_shadercache";
    EXPECT_EQ(files, 3u);
    // The records left unlinked in the second round no longer count as pending once the last proxy
    // is gone.
    EXPECT_FALSE(kro_glslproxy::restore_pending());
    EXPECT_TRUE(sink.errors.empty()) << reports();
}

TEST_F(GlShaderProxy, DamagedCacheFilesAreIgnoredAndRewritten)
{
    std::filesystem::create_directories(cache_dir());
    const uint32_t key = shader_source_key("", red_fragment);
    const std::string path = cache_dir() + "/" + std::to_string(key) + ".kro_shadercache";
    const std::string good = encode_shader_cache_record(shader_cache_record{key, "", red_fragment});
    // Cut in the middle of the fragment source.
    kro_test::write_file(path, good.substr(0, good.size() - 10));
    // Another format, and sources that do not compile.
    const std::string other = cache_dir() + "/1.kro_shadercache";
    std::string other_format = good;
    // Just the first byte changes and the rest is a valid record, so that byte alone marks the
    // file as another format.
    other_format[0] = '\x35';
    kro_test::write_file(other, other_format);
    const std::string broken_source = "void main() { this is not glsl }\n";
    const uint32_t broken_key = shader_source_key("", broken_source);
    // This record is well formed, so it is accepted on reading and fails only when its sources are
    // compiled.
    kro_test::write_file(cache_dir() + "/" + std::to_string(broken_key) + ".kro_shadercache",
                         encode_shader_cache_record(shader_cache_record{broken_key, "", broken_source}));
    {
        kro_glslproxy p;
        EXPECT_TRUE(kro_glslproxy::shader_cache.empty());
        // Both reports come from the one broken record, for its vertex and its fragment shader;
        // the cut file and the one of another format are passed over in silence.
        ASSERT_EQ(sink.errors.size(), 2u) << "the sources that no longer link are reported";
        EXPECT_NE(sink.errors[1].find("in shader restored from cache.fxpack"), std::string::npos);
        // Compiling the texts of the cut file puts them in the cache, so the end of this scope
        // writes the whole record over it.
        ASSERT_TRUE(p.compile("test::red", "", red_fragment));
        EXPECT_EQ(draw_and_read(p), (std::vector<int>{255, 0, 0, 255}));
    }
    EXPECT_EQ(kro_test::read_file(path), good) << "the damaged file is replaced at the end of the run";
    EXPECT_EQ(kro_test::read_file(other), other_format) << "files of another format are left alone";
}

TEST(ShaderCacheDir, FollowsTheXdgCacheHome)
{
    const char *old_home = std::getenv("HOME");
    // Copied, because setenv may overwrite the text that getenv returned.
    const std::string saved_home = old_home ? old_home : "";
    setenv("HOME", "/home/operator", 1);
    setenv("XDG_CACHE_HOME", "/var/cache/show", 1);
    EXPECT_EQ(kro_glslproxy::shader_cache_dir(), "/var/cache/show/Kroventis/kro_shadercache");
    setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored, as the XDG rules say
    EXPECT_EQ(kro_glslproxy::shader_cache_dir(), "/home/operator/.cache/Kroventis/kro_shadercache");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(kro_glslproxy::shader_cache_dir(), "/home/operator/.cache/Kroventis/kro_shadercache");
    // HOME goes back to what it was, or to not being set, for the tests that follow in this
    // process.
    if (old_home)
        setenv("HOME", saved_home.c_str(), 1);
    else
        unsetenv("HOME");
}
