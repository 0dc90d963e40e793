/*
 * Builds the table of process-wide objects, adds one device whose teardown throws, and checks that
 * creation fills the pointers and teardown clears them again in a fixed order. The fixture needs a
 * working GL canvas and the installed hooks before the test body runs. The test then wraps the
 * rows' teardown functions to record their names, creates everything, stores a marker value in the
 * configuration, and tears down under a capturing log sink. Finding that value in the config file
 * afterwards shows that the save, which comes late in the order, still took place after the throw.
 */
#include "app/kro_sharedobjects.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/kroGLCanvas.h"
#include "app/kro_hooks.h"
#include "audio/kro_audiomanager.h"
#include "audio/kro_linksunten.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "effects/kro_effectregistry.h"
#include "effects/kro_render.h"
#include "grabbers/kro_rtspserver.h"
#include "io/kro_iodmx.h"
#include "io/kro_iokeyboard.h"
#include "io/kro_iomidi.h"
#include "io/kro_iotimer.h"
#include "io/kro_iotuio.h"
#include "kro_canvas_fixture.h"
#include "kro_test_support.h"
#include "media/kro_globalmediacache.h"
#include "osc/kro_osc.h"
#include "playlist/kro_playlist.h"
#include "show/kro_editor.h"
#include "show/kro_layermanager.h"
#include "show/kro_set.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_eventdispatcher.h"
#include "widgets/kro_skin.h"
#include "widgets/kro_textrenderer.h"
#include "widgets/kro_widgetregistry.h"
#include "widgets/kro_widgetresolver.h"

namespace {

// Every process-wide pointer the table fills, by the name of its row.
std::vector<std::pair<std::string, const void *>> shared_pointers()
{
    // Holds the pointer values of the moment of the call. The test therefore calls this once after
    // create and again after teardown; a kept result would go on showing the old addresses.
    return {
        {"text renderer", text_renderer_instance},
        {"media cache", global_mediacache},
        {"effect registry", global_effectregistry},
        {"osc", global_osc},
        {"dmx", global_iodmx},
        {"midi", global_iomidi},
        {"timer device", global_iotimer},
        {"keyboard", global_iokeyboard},
        {"tuio", global_iotuio},
        {"widget registry", widget_registry},
        {"rtsp server", global_rtspserver},
        {"track manager", global_trackmanager},
        {"layer manager", global_layermanager},
        {"output stage", global_render},
        {"set", global_set},
        {"editor", global_editor},
        {"playlist", global_playlist.load()},
        {"bottom-left panel", analyser_panel},
        {"skin", global_skin},
        {"audio manager", Singleton<kro_audiomanager>::peek()},
        {"event dispatcher", Singleton<kro_eventdispatcher>::peek()},
        {"widget resolver", Singleton<kro_widgetresolver>::peek()},
    };
}

class GuiSharedObjects : public gui_canvas_test {
protected:
    GuiSharedObjects() : gui_canvas_test(wxPoint(1600, 20)) {}

    void SetUp() override
    {
        gui_canvas_test::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this test
        // the GL check below would run with no usable canvas.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(check_gl_extensions().find("Init Error"), std::string::npos);
        install_upward_hooks();
    }
};

}  // namespace

TEST_F(GuiSharedObjects, AThrowingTeardownCostsOnlyItsOwnStep)
{
    std::vector<kro_shared_object> table = shared_object_table();
    // A device whose destructor throws, torn down right after the MIDI device.
    auto midi = std::find_if(table.begin(), table.end(),
                             [](const kro_shared_object &row) { return std::strcmp(row.name, "midi") == 0; });
    // The insert below uses midi + 1, which would be undefined on the end iterator.
    ASSERT_NE(midi, table.end());
    bool fake_made = false;
    std::vector<std::string> torn_down;
    const int rank = midi->shutdown_rank;
    // The fake shares the MIDI row's rank and sits right behind it, and the expected order keeps
    // it there. The insert may move the rows in memory, so midi must not be used after this.
    table.insert(midi + 1, {"fake device", rank, [&] { fake_made = true; },
                            [&] {
                                torn_down.push_back("fake device");
                                throw std::runtime_error("port busy");
                            }});
    // Each row notes when its teardown runs.
    for (kro_shared_object &row : table) {
        // The fake already records itself; wrapping it would list it twice.
        if (std::strcmp(row.name, "fake device") == 0)
            continue;
        // The old function is copied into down before the assignment, so the wrapper calls the
        // original and not itself. The name is noted first, so a step that throws is still listed.
        row.teardown = [&torn_down, name = std::string(row.name), down = row.teardown] {
            torn_down.push_back(name);
            down();
        };
    }

    kro_shared_objects objects(table);
    objects.create();
    EXPECT_TRUE(fake_made);
    EXPECT_EQ(objects.made_count(), table.size());
    for (const auto &[name, pointer] : shared_pointers())
        EXPECT_NE(pointer, nullptr) << name;
    EXPECT_TRUE(path_roots.sequencer);

    {
        // This reference ends with the block, so the test holds none when the configuration's own
        // teardown runs.
        singleton_ref<kro_config> cfg;
        cfg->set_string("/test/", "saved_by_teardown", "yes");
        cfg->set_int("/stability/", "lasterrcount", 0);
        cfg->set_int("/stability/", "allerrcount", 0);
        cfg->set_string("/stability/", "lasterror", "noerror");
    }
    const std::string config_file = kro_test::resources_dir() + "/config/config.xml";
    kro_test::error_capture capture;
    kro_log_sink *previous = kro_set_log_sink(&capture);
    objects.teardown();
    // The sink goes back before the checks because capture is a local and must not stay installed
    // after the test.
    kro_set_log_sink(previous);

    EXPECT_EQ(capture.errors, (std::vector<std::string>{"shutdown: fake device failed: port busy"}));
    for (const auto &[name, pointer] : shared_pointers())
        EXPECT_EQ(pointer, nullptr) << name;
    EXPECT_FALSE(path_roots.sequencer);
    EXPECT_EQ(objects.made_count(), 0u);
    EXPECT_NE(kro_test::read_file(config_file).find("saved_by_teardown"), std::string::npos);

    // The inputs go first, the widgets with their registry, the store and the
    // pool last.
    const std::vector<std::string> expected = {
        "osc", "midi", "fake device", "dmx", "keyboard", "tuio", "timer device", "widget resolver",
        "track manager", "layer manager", "output stage", "set", "editor", "playlist", "sequencer",
        "bottom-left panel", "widget registry", "rtsp server", "effect registry", "media cache", "skin", "text renderer", "audio manager",
        "event dispatcher", "configuration", "memory pool"};
    // The 26 names are the 22 of shared_pointers plus fake device, sequencer, configuration and
    // memory pool. The exact comparison also fails on a step that is skipped, run twice or
    // swapped.
    EXPECT_EQ(torn_down, expected);
}
