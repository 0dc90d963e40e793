/*
 * Checks the sizes and the window title that the application object gives without a main window.
 * The sizes come from "/windows/out/" in the configuration, which the tests write before they ask.
 * The output size, the render limit and the document name are put back afterwards, since the first
 * test relies on 320 by 240 as defaults.
 */
#include "app/kroApp.h"

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "kro_test_toolkit.h"
#include "kro_test_support.h"

TEST(GuiKroApp, AnswersWithDefaultsBeforeStartUpHasBuiltTheWindows)
{
    ASSERT_TRUE(kro_test::start_toolkit());
    kroApp &app = wxGetApp();
    EXPECT_FALSE(app.use_realtime_clock());
    EXPECT_TRUE(app.record_before_keystone());

    singleton_ref<kro_config> cfg;
    int w = 0, h = 0;
    app.get_output_size(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    cfg->set_bool("/windows/out/", "use_different_rendersize", true);
    // A zero side is raised to 1, while 480 passes unchanged.
    cfg->set_int("/windows/out/", "rendersizeX", 0);
    cfg->set_int("/windows/out/", "rendersizeY", 480);
    app.get_render_size(w, h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 480);
    // With the switch off the render sides no longer count: the width follows sizeX, and the
    // height is the default 240, not 480.
    cfg->set_bool("/windows/out/", "use_different_rendersize", false);
    cfg->set_int("/windows/out/", "sizeX", 800);
    app.get_render_size(w, h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 240);
    cfg->set_int("/windows/out/", "sizeX", 320);
}

TEST(GuiKroApp, RenderSizeStaysWithinTheGlLimitAndTheLimitIsStored)
{
    ASSERT_TRUE(kro_test::start_toolkit());
    kroApp &app = wxGetApp();
    const int previous = app.render_side_limit;
    app.render_side_limit = 4096;
    singleton_ref<kro_config> cfg;
    cfg->set_bool("/windows/out/", "use_different_rendersize", true);
    // 10000 is cut to 4096 and written back to the configuration; 3000 is within the limit and
    // stays.
    cfg->set_int("/windows/out/", "rendersizeX", 10000);
    cfg->set_int("/windows/out/", "rendersizeY", 3000);
    int w = 0, h = 0;
    app.get_render_size(w, h);
    EXPECT_EQ(w, 4096);
    EXPECT_EQ(h, 3000);
    EXPECT_EQ(cfg->get_int("/windows/out/", "rendersizeX", -1), 4096);
    EXPECT_EQ(cfg->get_int("/windows/out/", "rendersizeY", -1), 3000);

    // The output window's size is capped too, and stays the operator's.
    cfg->set_bool("/windows/out/", "use_different_rendersize", false);
    // Here only the answer is cut to 4096; the stored 5000 remains.
    cfg->set_int("/windows/out/", "sizeY", 5000);
    app.get_render_size(w, h);
    EXPECT_EQ(h, 4096);
    EXPECT_EQ(cfg->get_int("/windows/out/", "sizeY", -1), 5000);
    cfg->set_int("/windows/out/", "sizeY", 240);
    app.render_side_limit = previous;
}

TEST(GuiKroApp, BrandingFileWithATrailingNewlineGivesTheUnbrandedTitle)
{
    ASSERT_TRUE(kro_test::start_toolkit());
    kro_test::write_file(resource_path("branding.txt"), "ar_quell\n");
    kroApp &app = wxGetApp();
    app.document_name = "show.krs";
    EXPECT_EQ(app.make_title(), "Kroventis Taravox Multihead Edition Linux 4.6.14  show.krs");
    // The application object is shared, so the name must not stay behind for other tests.
    app.document_name.clear();
    singleton_ref<kro_config> cfg;
    // The fallback is false, so only a stored true fails here.
    EXPECT_FALSE(cfg->get_bool("/windows/branding", "ar_quell_branding", false));
}
