// What cels do when their row fires, stepped frame by frame on an injected
// show clock with the show model the shell makes: triggers with their start
// delays and end conditions, releases, fades, cleared columns, the wait of a
// "manual, end clip" cel, DMX and MIDI sends; and the jumps of auto steps and
// time and date conditions.
#include "playlist/kro_playlistitem.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include "app/kro_hooks.h"
#include "clips/kro_clip.h"
#include "clips/kro_preloadbank.h"
#include "clips/kro_preloadclip.h"
#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "io/kro_iodmx.h"
#include "io/kro_iomidi.h"
#include "io/kro_iotimer.h"
#include "io/kro_timewarp.h"
#include "kro_media_test_support.h"
#include "kro_playlist_fixture.h"
#include "kro_recording_midiports.h"
#include "kro_test_gl.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "platform/kro_midiports.h"
#include "show/kro_editor.h"
#include "show/kro_layer.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_widgetfader.h"

namespace {

// Every test drives cels through the real widget pass, but the clock moves only when a test calls
// frame(), so a fade or delay stays exactly where it is between two calls. A test fires a row,
// reads the condition texts hung on the cel or its running clip, then steps the clock to either
// side of the due time.
class CelExecution : public playlist_test {
protected:
    void SetUp() override
    {
        playlist_test::SetUp();
        install_upward_hooks();
        saved_render[0] = render_width;
        saved_render[1] = render_height;
        render_width = 1024;
        render_height = 768;
        kro_preloadclip::track_names.Clear();
        kro_preloadclip::layer_names.Clear();
        ASSERT_TRUE(movie.set_format(320, 240, 100, 40.0f, false, false));
        ASSERT_TRUE(still.set_format(320, 240, 1, 25.0f, false, false));
        movie.source_file = "/media/show/intro.mov";
        still.source_file = "/media/show/title.png";
        global_mediacache = new kro_globalmediacache;
        manager.reset(new kro_trackmanager);
        editor.reset(new kro_editor);
        // Assigned after install_upward_hooks so that call cannot overwrite it. The check on
        // global_editor covers a clip copy that goes when no editor stands.
        clip_show_hooks.layers_gone = [](kro_clip &copy) {
            if (global_editor)
                global_editor->remove_clip(kro_wptr<kro_clip>(&copy));
        };
        preload(1).set_media(&movie);
        preload(2).set_media(&movie);
        preload(3).set_media(&still);
        // Each test starts at 10000 ms. The due times in the expected texts build on it, such as
        // 10250 for a delay of 250.
        frame(10000);
    }
    void TearDown() override
    {
        // The order matters: the cels go first, while the tracks and layers they refer to still
        // exist, then the tracks, then the editor whose preload clips the layers were made from.
        playlist->delete_pages();
        manager.reset();
        editor.reset();
        delete global_mediacache;
        global_mediacache = nullptr;
        // The manager is already gone, so this only sets the clocks back to 0 and runs no widget
        // pass.
        frame(0);
        render_width = saved_render[0];
        render_height = saved_render[1];
        playlist_test::TearDown();
    }
    // Place numbers count from 1, as PreloadIndex does, while the bank's vector counts from 0.
    // There is no range check, so the number must name an existing place.
    kro_preloadclip &preload(int number) { return editor->preload_bank.places[size_t(number - 1)]->clip; }
    // One frame at the show clock ms: the widgets' update pass, then the
    // tracks destroy what they released.
    void frame(int64_t ms)
    {
        show_clock_ms64 = ms;
        // The 32-bit clock wraps: 2^31 + 4901 ms becomes -2147478747 here, while the 64-bit and
        // double clocks keep the true value. The casts through unsigned types make the cut-off
        // explicit.
        show_clock_ms = int32_t(uint32_t(uint64_t(ms)));
        show_clock_double = double(ms);
        kro_widget::condition_millis = double(ms);
        if (!manager)
            return;
        // Conditions fire in the update pass and may release layers, and the tracks flush them
        // right after. A layer released in this frame is therefore gone when frame() returns, and
        // a test can ask running() straight away.
        widget_registry->frame_pass();
        for (unsigned t = 0; t < manager->track_count(); ++t)
            manager->track(int(t))->flush_deleted_layers(true);
    }
    // Sets only the type, place and mode, so fade times, repeats and delay keep the record's
    // defaults unless a test edits them afterwards. The types used in these tests are 1 trigger, 2
    // fade, 3 auto step, 4 clear column, 7 time, 8 date, 9 DMX and 10 MIDI.
    static void make_trigger(kro_playlistitem &c, int place, const char *mode = "manual")
    {
        edit(c, [&](kro_playlistitem_state &s) {
            s.Type = 1;
            s.PreloadIndex = place;
            s.ClipTriggerMode = mode;
        });
    }
    // A null widget, a widget without a condition list and an empty list all give an empty vector.
    // A test that expects no conditions on a clip must therefore check separately that the clip is
    // running.
    static std::vector<std::string> conditions_of(kro_widget *w)
    {
        std::vector<std::string> texts;
        for (size_t i = 0; w && w->conditions && i < w->conditions->size(); ++i)
            texts.push_back((*w->conditions)[i].text.utf8_string());
        return texts;
    }
    static std::vector<std::string> clip_conditions(kro_playlistitem &c)
    {
        return conditions_of(c.running_clip().get_or_null());
    }
    // True as long as the cel still has its layer, so a clip that is fading out counts as running
    // until the layer is destroyed.
    static bool running(kro_playlistitem &c) { return bool(c.running_layer); }

    // Declared before the manager and the editor, so the media are destroyed after the clips that
    // point to them.
    kro_test_medium movie{kro_kind_quicktime};
    kro_test_medium still{kro_kind_picture};
    std::unique_ptr<kro_trackmanager> manager;
    std::unique_ptr<kro_editor> editor;
    int saved_render[2] = {0, 0};
};

using CelJumps = CelExecution;

}  // namespace

// At clock 10000 a delay of 250 becomes the text "millis > 10250" on the cel itself. The
// comparison is strict, so frame 10250 does nothing and 10251 starts the clip and removes the
// condition.
TEST_F(CelExecution, StartDelayStartsOnTheFirstFrameAboveIt)
{
    kro_playlistcontainer &page = add_page(1, 2);
    kro_playlistitem &c = cel(page, 0, 0);
    make_trigger(c, 1);
    edit(c, [](kro_playlistitem_state &s) { s.StartDelay = 250; });
    c.execute();
    EXPECT_EQ(conditions_of(&c), std::vector<std::string>{"millis > 10250"});
    EXPECT_FALSE(running(c));
    frame(10250);
    EXPECT_FALSE(running(c));
    frame(10251);
    EXPECT_TRUE(running(c));
    EXPECT_TRUE(conditions_of(&c).empty());

    // No delay: the clip starts within the go.
    kro_playlistitem &at_once = cel(page, 0, 1);
    make_trigger(at_once, 2);
    at_once.execute();
    EXPECT_TRUE(running(at_once));
}

// An ending clip carries two conditions, the first earlier than the second by the fade out time:
// one for the start of the fade, one for the end. RepeatPlayback counts the extra passes, so 2
// gives end_as_ms*3. In the clamped case 5000 repeats become 100, hence *101, and a fade of -20
// becomes 0. A manual cel gets conditions only in the last row, where no later go can release it.
TEST_F(CelExecution, EndConditionsCountPassesAndFrames)
{
    struct {
        const char *mode;
        int repeat, fade_out, place;
        bool last_row;
        std::vector<std::string> expected;
    } cases[] = {
        {"default", 2, 1000, 1, false,
         {"(progress_as_ms)>=(end_as_ms*3- one_frame_in_ms*2)-1000", "(progress_as_ms)>=(end_as_ms*3- one_frame_in_ms*2)"}},
        // A still picture (place 3) has no end: it stands until the next cue.
        {"default", 2, 1000, 3, false, {}},
        {"auto", 0, 0, 3, false, {}},
        {"auto", 0, 1000, 1, false,
         {"(progress_as_ms)>=(end_as_ms*1- one_frame_in_ms*2)-1000", "(progress_as_ms)>=(end_as_ms*1- one_frame_in_ms*2)"}},
        // The record keeps the file's values; what runs is clamped.
        {"default", 5000, -20, 1, false,
         {"(progress_as_ms)>=(end_as_ms*101- one_frame_in_ms*2)-0", "(progress_as_ms)>=(end_as_ms*101- one_frame_in_ms*2)"}},
        {"manual", 0, 500, 1, false, {}},
        {"manual", 0, 500, 1, true,
         {"(progress_as_ms)>=(end_as_ms- one_frame_in_ms*2)-500", "(progress_as_ms)>=(end_as_ms- one_frame_in_ms*2)"}},
    };
    for (const auto &k : cases) {
        kro_playlistcontainer &page = add_page(1, 2);
        // The page has two rows, so row 1 is the last one and row 0 still has a row after it.
        kro_playlistitem &c = cel(page, 0, k.last_row ? 1 : 0);
        make_trigger(c, k.place, k.mode);
        edit(c, [&](kro_playlistitem_state &s) {
            s.RepeatPlayback = k.repeat;
            s.FadeOutTime = k.fade_out;
        });
        c.execute();
        ASSERT_TRUE(running(c)) << k.mode;
        EXPECT_EQ(clip_conditions(c), k.expected) << k.mode << " " << k.repeat;
        // Stops the clip and runs a frame at the unchanged clock, so each case begins without the
        // last one's layer and with the same time.
        c.stop();
        frame(10000);
    }
}

TEST_F(CelExecution, ManualEndClipHoldsTheNextGoUntilTheClipEnds)
{
    kro_playlistcontainer &page = add_page(2, 3);
    // The waiting cel is in column 1 and the next trigger in column 0, which shows that one
    // waiting cel holds the go of the whole page and not just of its own column.
    kro_playlistitem &waiting_cel = cel(page, 1, 0);
    make_trigger(waiting_cel, 1, "manual, end clip");
    edit(waiting_cel, [](kro_playlistitem_state &s) { s.FadeOutTime = 500; });
    make_trigger(cel(page, 0, 1), 2);
    page.go(true);
    ASSERT_TRUE(running(waiting_cel));
    ASSERT_EQ(page.current_cue, 1);

    page.go(true);  // held: nothing fires, the pointer stays
    EXPECT_EQ(page.current_cue, 1);
    EXPECT_FALSE(running(cel(page, 0, 1)));
    EXPECT_TRUE(waiting_cel.waiting);
    EXPECT_EQ(clip_conditions(waiting_cel), std::vector<std::string>{"(position_as_ms)>=(end_as_ms - 500)"});

    // Sends the end command by hand instead of playing the clip to its end. It clears the wait and
    // carries out the held go, so row 1 fires and the pointer moves from 1 to 2.
    waiting_cel.command(kro_playlistitem::code_end_clip_go, 0, 0, 0);
    EXPECT_FALSE(waiting_cel.waiting);
    EXPECT_TRUE(running(cel(page, 0, 1)));
    EXPECT_EQ(page.current_cue, 2);

    // Without a fade out it waits for the last two frames.
    kro_playlistcontainer &other = add_page(1, 2);
    kro_playlistitem &c = cel(other, 0, 0);
    make_trigger(c, 1, "manual, end clip");
    edit(c, [](kro_playlistitem_state &s) { s.FadeOutTime = 0; });
    // The first go starts the clip and the second is the one that is held. Only the held go puts
    // the end condition on the clip.
    other.go(true);
    other.go(true);
    EXPECT_EQ(clip_conditions(c), std::vector<std::string>{"(position_as_ms)>=(end_as_ms - one_frame_in_ms*2)"});
}

TEST_F(CelExecution, AClipLastsUntilTheNextTriggerOfItsColumn)
{
    kro_playlistcontainer &page = add_page(1, 3);
    kro_playlistitem &a = cel(page, 0, 0);
    make_trigger(a, 1);
    make_trigger(cel(page, 0, 2), 2);
    page.go(true);
    ASSERT_TRUE(running(a));
    page.go(true);  // the empty row keeps A
    EXPECT_TRUE(clip_conditions(a).empty());
    // The clock has not moved since the first go, so the fade in has made no progress; the fader's
    // target of 1.0 shows that the empty row did not start a release.
    EXPECT_EQ(a.running_layer->opacity_slider.get_fader()->type, 3);  // still fading in
    EXPECT_EQ(a.running_layer->opacity_slider.get_fader()->target, 1.0);
    page.go(true);  // B replaces A: A fades out, then goes
    EXPECT_EQ(a.running_layer->opacity_slider.get_fader()->target, 0.0);
    // With the fade times left at their defaults the removal falls 1000 ms after the go at 10000.
    // At 11000 the layer still stands, and the first frame above it takes it away.
    EXPECT_EQ(clip_conditions(a), std::vector<std::string>{"millis > 11000"});
    frame(11000);
    EXPECT_TRUE(running(a));
    frame(11001);
    EXPECT_FALSE(running(a));
    EXPECT_TRUE(running(cel(page, 0, 2)));
}

TEST_F(CelExecution, TwoAutoCelsOfARowAdvanceThePageOnce)
{
    // Four rows leave room for a second advance, so a pointer that stays on 2 cannot be explained
    // by the end of the page.
    kro_playlistcontainer &page = add_page(2, 4);
    make_trigger(cel(page, 0, 0), 1, "auto");
    make_trigger(cel(page, 1, 0), 2, "auto");
    page.go(true);
    ASSERT_EQ(page.current_cue, 1);
    // Both cels belong to row 0. The first end moves the page from 1 to 2, and the second comes
    // when the page has already left that row, so it must not move it again.
    cel(page, 0, 0).command(kro_playlistitem::code_end_fade_out, 0, 0, 0);
    EXPECT_EQ(page.current_cue, 2);
    cel(page, 1, 0).command(kro_playlistitem::code_end_fade_out, 0, 0, 0);
    EXPECT_EQ(page.current_cue, 2);
}

TEST_F(CelExecution, FadeWithClearAfterFadeRemovesItsColumnsLayersAfterTheFade)
{
    kro_playlistcontainer &page = add_page(2, 3);
    kro_playlistitem &a = cel(page, 0, 0), &b = cel(page, 1, 0), &fade = cel(page, 0, 1);
    make_trigger(a, 1);
    make_trigger(b, 2);
    make_trigger(cel(page, 0, 2), 3);  // keep A and B running past the fade row
    make_trigger(cel(page, 1, 2), 3);
    // The target is 0.25 and not 0, so the layer's removal can come only from ClearAfterFade and
    // not from a clip faded to nothing. A fade of 2000 started at 10000 holds the layer through
    // frame 12000 and clears it at 12001.
    edit(fade, [](kro_playlistitem_state &s) {
        s.Type = 2;
        s.FadeTargetTime = 2000;
        s.FadeTargetValue = 0.25;
        s.ClearAfterFade = 1;
    });
    page.go(true);
    page.go(true);
    EXPECT_EQ(a.running_layer->opacity_slider.get_fader()->target, 0.25);
    frame(12000);
    EXPECT_TRUE(running(a));
    frame(12001);
    EXPECT_FALSE(running(a));
    EXPECT_TRUE(running(b));
}

TEST_F(CelExecution, ATakenLayerPlaceWarnsAndClearsTheColumn)
{
    capture_log log;
    // Each row's trigger places a layer before the earlier ones fade out:
    // the ninth finds the track's eight layer places taken.
    const int slots = kro_track::layers_per_track();
    // One row more than the track has places. The clock stands still during the gos, so no fade
    // out ends and each go takes one more place: rows 0 to slots - 1 fill the track, and the last
    // row finds it full.
    kro_playlistcontainer &page = add_page(2, slots + 1);
    for (int r = 0; r <= slots; ++r)
        make_trigger(cel(page, 0, r), 1);
    // Puts column 1 on another track, so it neither uses up the places being counted nor is
    // touched when column 0 is cleared.
    preload(2).track_placement.set_selection(2);  // Track 2
    make_trigger(cel(page, 1, 0), 2);
    page.go(true);
    ASSERT_TRUE(running(cel(page, 1, 0)));
    for (int r = 1; r < slots; ++r)
        page.go(true);
    ASSERT_TRUE(running(cel(page, 0, slots - 1)));
    EXPECT_FALSE(log.contains("Playlist warning: cannot create layer, layer place probably already taken"));
    page.go(true);
    // Only 40 ms have passed, far less than the default fade out, so the layers are gone because
    // the column was cleared and not because their fades ran out.
    frame(10040);
    EXPECT_TRUE(log.contains("Playlist warning: cannot create layer, layer place probably already taken"));
    for (int r = 0; r <= slots; ++r)
        EXPECT_FALSE(running(cel(page, 0, r))) << r;
    EXPECT_TRUE(page.running_cels(0).empty());
    EXPECT_TRUE(running(cel(page, 1, 0)));
}

TEST_F(CelExecution, ClearColumnAndStopRemoveTheLayers)
{
    kro_playlistcontainer &page = add_page(2, 3);
    make_trigger(cel(page, 0, 0), 1);
    make_trigger(cel(page, 1, 0), 2);
    edit(cel(page, 0, 1), [](kro_playlistitem_state &s) { s.Type = 4; });
    page.go(true);
    page.go(true);
    // At 10040 a default fade out would still be running, so the clear column cel must have
    // removed the layer without one.
    frame(10040);
    EXPECT_FALSE(running(cel(page, 0, 0)));
    EXPECT_TRUE(running(cel(page, 1, 0)));
    page.stop_all();
    frame(10080);
    EXPECT_FALSE(running(cel(page, 1, 0)));
    // Nothing runs in column 1 any more, and clear_column reports that by returning false.
    EXPECT_FALSE(page.clear_column(1));
}

TEST_F(CelExecution, DmxAndMidiCelsSendTheirValues)
{
    capture_log log;
    kro_iodmx dmx;
    global_iodmx = &dmx;
    auto *ports = new recording_ports;
    // Taken before the ports are handed to kro_iomidi, which then owns them; the test reads what
    // was sent through this handle.
    auto written = ports->written;
    {
        singleton_ref<kro_config> cfg;
        cfg->remove_section("/io/midi/");
        cfg->set_string_array("/io/midi/devices/", "active_midi_devices", {"Faders (output)"});
    }
    auto midi = std::make_unique<kro_iomidi>(std::unique_ptr<kro_midiports>(ports));
    global_iomidi = midi.get();
    // Drops whatever was written while kro_iomidi was being set up, so the list holds only what
    // the cels send.
    written->clear();

    kro_playlistcontainer &page = add_page(1, 3);
    edit(cel(page, 0, 0), [](kro_playlistitem_state &s) {
        s.Type = 9;
        s.DMXChannel = 300;  // above the old 255 limit
        s.DMXValue = 255;
    });
    edit(cel(page, 0, 1), [](kro_playlistitem_state &s) {
        s.Type = 10;
        s.MIDIDevice = 3;
        s.MIDIChannel = 200;  // clamped to 127
        s.MIDIValue = 127;
    });
    edit(cel(page, 0, 2), [](kro_playlistitem_state &s) {
        s.Type = 10;
        s.MIDIDevice = 64;  // 0xB0 | 64 would be a system message
        s.MIDIChannel = 7;
        s.MIDIValue = 127;
    });
    for (int r = 0; r < 3; ++r)
        cel(page, 0, r).execute();
    uint8_t universe[kro_iodmx::universe_size];
    dmx.copy_out_universe(universe);
    EXPECT_EQ(universe[300], 255);
    // The low byte is the status 0xB3, which is 0xB0 | 3 from MIDIDevice. Above it come the
    // controller 0x7F, clamped from 200, and the value 0x7F. There is just one message, because
    // the cel with device 64 is refused with the log line checked next.
    EXPECT_EQ(*written, (std::vector<uint32_t>{0x7F7FB3u}));
    EXPECT_TRUE(log.contains("Send MIDI: channel out of range [ 0..15 ]"));
    // The globals point to locals of this test, so they are cleared before those go out of scope;
    // the fixture's TearDown runs later.
    global_iomidi = nullptr;
    global_iodmx = nullptr;
}

TEST_F(CelExecution, OnlyTriggersOfFilledPlacesPrepareTheirMedia)
{
    struct counting_medium : kro_test_medium {
        void prepare_decoders() override { ++prepared; }
        int prepared = 0;
    } counted;
    ASSERT_TRUE(counted.set_format(320, 240, 100, 40.0f, false, false));
    preload(4).set_media(&counted);
    kro_playlistcontainer &page = add_page(1, 4);
    make_trigger(cel(page, 0, 0), 4);
    make_trigger(cel(page, 0, 1), 5);   // an empty place
    make_trigger(cel(page, 0, 2), 99);  // no such place
    // This fade names the same filled place, but only a trigger prepares media, so the count stays
    // at 1.
    edit(cel(page, 0, 3), [](kro_playlistitem_state &s) {
        s.Type = 2;
        s.PreloadIndex = 4;
    });
    for (int r = 0; r < 4; ++r)
        cel(page, 0, r).prepare_media();
    EXPECT_EQ(counted.prepared, 1);
    // The medium is a local, while the preload bank lives until TearDown, so the place must let go
    // of it first.
    preload(4).set_media(nullptr);
}

TEST_F(CelJumps, AutoStepWaitsItsTimeOverTheWarpSpeed)
{
    kro_playlistcontainer &page = add_page(1, 3);
    kro_playlistitem &c = cel(page, 0, 0);
    // An auto step takes its wait from FadeTargetTime: 10000 + 5000 gives 15000.
    edit(c, [](kro_playlistitem_state &s) {
        s.Type = 3;
        s.FadeTargetTime = 5000;
    });
    c.execute();
    EXPECT_EQ(conditions_of(&c), std::vector<std::string>{"millis > 15000"});
    EXPECT_EQ(c.auto_step_started, 10000);
    EXPECT_TRUE(c.waiting);
    c.stop_auto_step();
    EXPECT_FALSE(c.waiting);
    EXPECT_TRUE(conditions_of(&c).empty());

    // A warp ten times as fast waits a tenth.
    {
        kro_iotimer timer;
        global_iotimer = &timer;
        {
            singleton_ref<kro_config> cfg;
            cfg->set_int(timewarp_section, "starttimetype", 0);
            cfg->set_string(timewarp_section, "warpspeed", "10.0");
            cfg->set_string(timewarp_section, "stepcount", "100000");
            cfg->set_int(timewarp_section, "steptype", 1);
        }
        timewarp_run();
        ASSERT_TRUE(timewarp_running());
        c.execute();
        // The wait of 5000 divided by the warp speed of 10 is 500, so the step falls due at 10500
        // instead of 15000.
        EXPECT_EQ(conditions_of(&c), std::vector<std::string>{"millis > 10500"});
        c.stop();
        timewarp_stop();
        global_iotimer = nullptr;
    }

    // Whole milliseconds however large the clock: "%g" wrote 1.00173e+07.
    frame(10012345);
    c.execute();
    EXPECT_EQ(conditions_of(&c), std::vector<std::string>{"millis > 10017345"});
    c.stop();

    // A clock past 2^31 ms (24.8 days) still fires.
    const int64_t late = (int64_t(1) << 31) - 100;
    frame(late);
    c.execute();
    frame(late + 5000);
    // Calling execute() on the cel does not move the page's pointer; only the jump does, so 0
    // means the step is still waiting.
    EXPECT_EQ(page.current_cue, 0);
    frame(late + 5001);
    EXPECT_EQ(page.current_cue, 2);  // "Go forward" 1 fired row 1
    EXPECT_FALSE(c.waiting);

    // So does a start delay.
    kro_playlistitem &delayed = cel(page, 0, 2);
    make_trigger(delayed, 1);
    edit(delayed, [](kro_playlistitem_state &s) { s.StartDelay = 250; });
    frame(late);
    delayed.execute();
    frame(late + 250);
    EXPECT_FALSE(running(delayed));
    frame(late + 251);
    EXPECT_TRUE(running(delayed));
}

// A relative jump counts from the cel's own row and is clamped to the page: row 1 back 2 gives -1
// and lands on 0, row 1 forward 9 gives 10 and lands on 4. "Go to" takes the first row whose
// comment begins with the name, and falls back to row 0 when none does or the name is empty.
TEST_F(CelJumps, JumpTargetsByDirectionAmountAndName)
{
    struct {
        const char *direction;
        int amount, from_row;
        const char *name;
        int fired_row;
    } cases[] = {
        {"Go forward", 0, 2, "", 2},  // repeats its own row
        {"Go forward", 2, 1, "", 3},
        {"Go back", 2, 1, "", 0},      // -1 is clamped to the first row
        {"Go forward", 9, 1, "", 4},   // past the end: the last row
        {"Go to", 0, 3, "Intro", 2},   // the first comment beginning with it
        {"Go to", 0, 3, "Outro", 0},   // none: the first row
        {"Go to", 0, 3, "", 0},
    };
    for (const auto &k : cases) {
        kro_playlistcontainer &page = add_page(2, 5);
        page.set_row_comment(1, "Prelude");
        page.set_row_comment(2, "Intro 2");
        page.set_row_comment(4, "Intro 4");
        kro_playlistitem &c = cel(page, 0, k.from_row);
        edit(c, [&](kro_playlistitem_state &s) {
            s.Type = 3;
            s.CondBackforthToken = k.direction;
            s.CondJumpAmount = k.amount;
            s.CondJumpName = k.name;
        });
        // Sent directly, so the jump happens at once without the step's wait.
        c.command(kro_playlistitem::code_auto_step_jump, 0, 0, 0);
        // The target row fires and the pointer then stands on the row after it. Firing the last
        // row, 4, leaves it at 5, one past the end.
        EXPECT_EQ(page.current_cue, k.fired_row + 1) << k.direction << " " << k.amount << " " << k.name;
        // Records the row the jump came from, not the one it went to.
        EXPECT_EQ(page.last_auto_go_row, k.from_row);
    }
}

TEST_F(CelJumps, APoolDrawsANewAmountAfterEveryJump)
{
    kro_playlistcontainer &page = add_page(1, 10);
    kro_playlistitem &c = cel(page, 0, 0);
    edit(c, [](kro_playlistitem_state &s) {
        s.Type = 3;
        s.CondJumpAmountString = "1-3";
    });
    const int first = c.get_state().CondJumpAmount;  // drawn when the record was applied
    c.command(kro_playlistitem::code_auto_step_jump, 0, 0, 0);
    // The cel sits in row 0, so an amount of 2 fires row 2 and leaves the pointer on 3.
    EXPECT_EQ(page.current_cue, first + 1);  // the first jump uses it
    bool drawn[4] = {};
    // Every jump starts again from row 0, so the loop never runs off the page. Each pass reads the
    // amount drawn after the previous jump, and with 200 draws it is practically impossible that
    // one of the three values never comes up.
    for (int i = 0; i < 200; ++i) {
        const int amount = c.get_state().CondJumpAmount;
        ASSERT_GE(amount, 1);
        ASSERT_LE(amount, 3);
        drawn[amount] = true;
        c.command(kro_playlistitem::code_auto_step_jump, 0, 0, 0);
    }
    EXPECT_TRUE(drawn[1] && drawn[2] && drawn[3]);
}

namespace {
// Pins the local time zone for the test's length.
struct pinned_zone {
    explicit pinned_zone(const char *zone)
    {
        // The old value is copied at once, because the pointer from getenv may not survive the
        // setenv below.
        if (const char *old = std::getenv("TZ"))
            previous = old, had = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~pinned_zone()
    {
        // The flag tells a variable that was set to an empty text from one that was not set at
        // all, which has to be removed again.
        if (had)
            setenv("TZ", previous.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string previous;
    bool had = false;
};

// ms since 1970 of a local date and time.
int64_t local_ms(int year, int month, int day, int h, int m, int s, int ms)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // Lets mktime work out whether daylight saving time applies on that date, so 20:00 in Berlin
    // is two hours ahead of UTC in July and one hour in January.
    t.tm_isdst = -1;
    return int64_t(std::mktime(&t)) * 1000 + ms;
}
}  // namespace

TEST_F(CelJumps, TimeAndDateConditionsCompareStrictlyOnTheTimersClock)
{
    // Comes before the table, because local_ms there already needs the zone, and being declared
    // first it is undone last.
    pinned_zone zone("Europe/Berlin");
    kro_iotimer timer;
    global_iotimer = &timer;
    // Type 7 compares the time of day: 72000000 is 20 * 3600 * 1000, so 20:00 local time, and the
    // January case holds it to the winter offset. Type 8 compares the full time since 1970. An
    // equal time satisfies neither "After" nor "Before".
    struct {
        int cel_type;
        const char *token;
        int64_t stored, now;
        bool jumps;
    } cases[] = {
        {7, "After", 72000000, local_ms(2026, 7, 1, 20, 0, 0, 0), false},
        {7, "After", 72000000, local_ms(2026, 7, 1, 20, 0, 0, 1), true},
        {7, "Before", 72000000, local_ms(2026, 7, 1, 19, 59, 59, 999), true},
        {7, "Before", 72000000, local_ms(2026, 1, 15, 20, 0, 0, 0), false},
        {8, "After", local_ms(2026, 7, 1, 12, 0, 0, 0), local_ms(2026, 7, 1, 12, 0, 0, 1), true},
        {8, "After", local_ms(2026, 7, 1, 12, 0, 0, 0), local_ms(2026, 7, 1, 12, 0, 0, 0), false},
        {8, "Before", local_ms(2026, 7, 1, 12, 0, 0, 0), local_ms(2026, 7, 1, 11, 59, 59, 999), true},
    };
    for (const auto &k : cases) {
        kro_playlistcontainer &page = add_page(2, 5);
        page.set_row_comment(3, "Night");
        kro_playlistitem &c = cel(page, 0, 0);
        edit(c, [&](kro_playlistitem_state &s) {
            s.Type = k.cel_type;
            s.CondSwitchToken = k.token;
            s.CondBackforthToken = "Go to";
            s.CondJumpName = "Night";
            if (k.cel_type == 7)
                s.CondTimeToken = k.stored;
            else
                s.CondDateToken = k.stored;
        });
        make_trigger(cel(page, 1, 0), 2);
        timer.clock = k.now;
        // Makes the page just added the active one, since the pending go is carried out by
        // playlist->update() and not by the page itself.
        playlist->active_page = int(playlist->pages.size()) - 1;
        page.go(true);
        SCOPED_TRACE(std::string(k.token) + " " + std::to_string(k.now));
        EXPECT_EQ(c.jumped, k.jumps);
        EXPECT_TRUE(running(cel(page, 1, 0)));  // the row's other columns fire first
        EXPECT_EQ(playlist->pending_go.load(), k.jumps);
        // The go ends on the target; the next frame fires it.
        EXPECT_EQ(page.current_cue, k.jumps ? 3 : 1);
        playlist->update();
        // Update fires the "Night" row 3 and leaves the pointer on 4. Without a jump there is no
        // pending go, so it stays on 1.
        EXPECT_EQ(page.current_cue, k.jumps ? 4 : 1);
        EXPECT_FALSE(playlist->pending_go.load());
        page.stop_all();
    }
    global_iotimer = nullptr;
}

namespace {
class GlCelExecution : public with_gl_context<CelExecution> {
protected:
    static constexpr int W = 64, H = 48;
    void SetUp() override
    {
        with_gl_context::SetUp();
        // Set after the base SetUp, which sets 1024 by 768; the base TearDown restores the size
        // saved before that.
        render_width = W;
        render_height = H;
        if (!texture_pool().placeholder_rgba())
            texture_pool().create_placeholders();
        reset_canvas_state();
        ASSERT_TRUE(movie.set_format(W, H, 100, 40.0f, false, false));
        movie.texture_scale_x = movie.texture_scale_y = 1;
        red = kro_test::solid_texture(W, H, 255, 0, 0);
    }
    void TearDown() override
    {
        // Pages, tracks and the red texture go before the base TearDown, while the GL context is
        // still there for deleting textures. The base resets the manager again, which does nothing
        // on an empty pointer.
        playlist->delete_pages();
        manager.reset();
        glDeleteTextures(1, &red);
        with_gl_context::TearDown();
    }
    // The centre pixel of the first track's picture after one render.
    std::array<int, 3> track_centre()
    {
        kro_track &t = *manager->track(0).get();
        t.render();
        // Room for W by H pixels of four bytes. glGetTexImage writes the whole texture, so the
        // track's composed texture must have exactly the render size.
        std::vector<unsigned char> pixels(size_t(W) * H * 4);
        glBindTexture(GL_TEXTURE_2D, t.composed_texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // For 64 by 48 this is (24 * 64 + 32) * 4 = 6272, the red byte of the centre pixel. The
        // alpha byte is left out of the result.
        const size_t at = (size_t(H / 2) * W + W / 2) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2]};
    }
    GLuint red = 0;
};
}  // namespace

TEST_F(GlCelExecution, ATriggerShowsItsPlaceAndItsReleaseTakesItAway)
{
    preload(1).track_placement.set_selection(1);  // Track 1
    kro_playlistcontainer &page = add_page(1, 2);
    kro_playlistitem &c = cel(page, 0, 0);
    make_trigger(c, 1);
    // With both fades at 0 the picture is at full strength from its first frame and disappears on
    // the first frame after its release, so the pixel is either pure red or black.
    edit(c, [](kro_playlistitem_state &s) {
        s.FadeInTime = 0;
        s.FadeOutTime = 0;
        s.ClearOnEnd = 1;
    });
    EXPECT_EQ(track_centre(), (std::array<int, 3>{0, 0, 0}));
    page.go(true);
    ASSERT_TRUE(running(c));
    c.running_clip()->rendered_texture = red;  // the picture the clip would have rendered
    c.running_layer->fit_position_controls();
    frame(10040);
    EXPECT_EQ(track_centre(), (std::array<int, 3>{255, 0, 0}));

    page.go(true);  // the empty row below releases it
    frame(10080);
    EXPECT_FALSE(running(c));
    EXPECT_EQ(track_centre(), (std::array<int, 3>{0, 0, 0}));
}

// Going to the start warms the pool with the textures of the most media of
// each size that can be on layers at once: a column's latest trigger and
// the one it takes over from.
TEST_F(GlCelExecution, GoingToTheStartPrewarmsThePool)
{
    kro_test_medium a, b;
    // No other medium in these tests has this size, so textures left free by them cannot serve
    // these two.
    ASSERT_TRUE(a.set_format(328, 248, 10, 25.0f, false, false));
    ASSERT_TRUE(b.set_format(328, 248, 10, 25.0f, false, false));
    preload(6).set_media(&a);
    preload(7).set_media(&b);
    playlist->delete_pages();
    kro_playlistcontainer &page = add_page(1, 4);
    make_trigger(cel(page, 0, 0), 6);
    make_trigger(cel(page, 0, 1), 7);
    make_trigger(cel(page, 0, 2), 6);
    // The page's four entries, and one render-size texture per track.
    const size_t tracks = manager->track_count();
    ASSERT_GT(tracks, 0u);
    // The pool may already hold free textures, so the test checks the increase and not a fixed
    // number.
    const size_t before = texture_pool().free_texture_count();
    playlist->go_to_start();
    EXPECT_EQ(texture_pool().free_texture_count(), before + 4 + tracks);
    // Once warmed, the pool gives the next cue its textures without making more.
    const long created = texture_pool().created_texture_count();
    playlist->go_to_start();
    EXPECT_EQ(texture_pool().free_texture_count(), before + 4 + tracks);
    // An equal free count alone could hide textures made anew in place of others; the created
    // count rules that out.
    EXPECT_EQ(texture_pool().created_texture_count(), created);
    preload(6).set_media(nullptr);
    preload(7).set_media(nullptr);
}

TEST_F(CelExecution, SuspendingStopsTheRunningClipAndResumingRestoresItsMode)
{
    kro_playlistcontainer &page = add_page(1, 2);
    kro_playlistitem &c = cel(page, 0, 0);
    c.suspend_clip(true);  // nothing runs: nothing happens
    make_trigger(c, 1);
    edit(c, [](kro_playlistitem_state &s) { s.ClipPlayMode = "loop"; });
    c.execute();
    ASSERT_TRUE(running(c));
    kro_clip &clip = *c.running_clip();
    EXPECT_EQ(clip.play_mode_name(), "loop");
    c.suspend_clip(true);
    // Checks only that the clip no longer loops, without fixing which mode a suspended clip has.
    // Resuming must bring back the "loop" from the record.
    EXPECT_NE(clip.play_mode_name(), "loop");
    c.suspend_clip(false);
    EXPECT_EQ(clip.play_mode_name(), "loop");
}
