// widget.media() of a clip: the medium the clip plays, by its file name.
#include <memory>
#include <string>

#include "clips/kro_clip.h"
#include "core/kro_framebuffer.h"
#include "effects/kro_effectregistry.h"
#include "kro_io_fixture.h"
#include "kro_test_support.h"
#include "media/kro_cached_pic.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"

#include <FreeImage.h>

namespace {

// Gives a script what media() needs: a GL context, a media cache and an effect registry. The last
// two are process-wide pointers, so SetUp creates them for each test and TearDown deletes and
// nulls them again.
class GlScriptMedia : public with_gl_context<io_test> {
protected:
    void SetUp() override
    {
        with_gl_context<io_test>::SetUp();
        texture_pool().create_placeholders();
        global_mediacache = new kro_globalmediacache;
        const std::string shipped = resource_path("./effects/0-No-Effect.fxpack");
        // The registry is built on the temporary folder, so the pack is copied there first.
        ASSERT_EQ(kro_test::run_shell("cp '" + shipped + "' '" + dir.file("0-No-Effect.fxpack") + "'"), 0);
        global_effectregistry = new kro_effectregistry(dir.file(""));
    }
    void TearDown() override
    {
        // Script and clip go first, while the cache and the GL context still exist. Left to the
        // member destructors, they would outlive both.
        script.reset();
        clip.reset();
        delete global_effectregistry;
        global_effectregistry = nullptr;
        delete global_mediacache;
        global_mediacache = nullptr;
        fbo_reset_bind_stack();
        texture_pool().purge_free_textures();
        with_gl_context<io_test>::TearDown();
    }
    // What the script's function printed.
    std::string call(const char *function)
    {
        console_output printed;
        EXPECT_EQ(script->call(function, nullptr, 0).status, js_run::ok);
        return printed.take();
    }

    kro_test::temp_dir dir{"kro_scriptmedia"};
    test_device device{"midi"};
    std::unique_ptr<kro_clip> clip;
    std::unique_ptr<kro_jsscript> script;
};

}  // namespace

TEST_F(GlScriptMedia, TheMediaOfAClipNamesItsFileAfterTheClipDropsIt)
{
    FIBITMAP *bitmap = FreeImage_Allocate(4, 4, 24);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, dir.file("still.png").c_str(), 0));
    FreeImage_Unload(bitmap);
    std::string path = dir.file("still.png");
    // The test never deletes the picture: it holds a plain pointer and stops using it once the
    // cache is gone.
    auto *picture = dynamic_cast<kro_cached_pic *>(global_mediacache->get_media(path, false, false));
    ASSERT_NE(picture, nullptr);
    picture->wait_loaded();
    clip.reset(new kro_clip);
    clip->set_name("/kro/test/clip");
    clip->set_media(picture);
    probe_widget other;
    other.set_name("/kro/test/other");

    js_run status = js_run::failed;
    script = kro_jsscript::create("var m = kro.widget('/kro/test/clip').media();\n"
                                  "var o = kro.widget('/kro/test/other').media();\n"
                                  "function run() { print_console([m.getMediaName(), typeof m.getVariable('v'),\n"
                                  "                                typeof o.getMediaName()].join(' ')); }",
                                  "(JS for midi)", status);
    ASSERT_EQ(status, js_run::ok);
    // typeof turns a missing result into the word undefined: the picture gives no value for v, and
    // the probe widget no media name.
    EXPECT_EQ(call("run"), picture->source_file + " undefined undefined\n");
    EXPECT_EQ(picture->source_file, path);
    // The object keeps the medium it was given while the registry holds it.
    clip->set_media(nullptr);
    EXPECT_EQ(call("run"), path + " undefined undefined\n");
    // The script still holds m when the cache goes. Its name then comes back empty, and join still
    // puts a space after it, hence the leading blank. Nulling the pointer makes the delete in
    // TearDown harmless.
    delete global_mediacache;
    global_mediacache = nullptr;
    EXPECT_EQ(call("run"), " undefined undefined\n");
}
