// Event intake, per-frame delivery, mapping lines and their script handlers.
#include "io/kro_iobase.h"
#include "io/kro_jsengine.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include "clips/kro_preloadclip.h"
#include "io/kro_iodmx.h"
#include "io/kro_iomidi.h"
#include "io/kro_mapfacet.h"
#include "io/kro_routefunctions.h"
#include "kro_io_fixture.h"
#include "kro_test_support.h"
#include "widgets/kro_widgetresolver.h"
#include "widgets/kro_widgetfader.h"

namespace {

using IoBase = io_test;

// Number the script keeps in its global "seen", read through a handler.
double seen(kro_iobase &device, int keyA, int keyB)
{
    // The script has to define report() for this to work. A result that is no number becomes NAN,
    // which equals nothing, so the caller's comparison fails instead of passing by chance.
    eventmap &line = device.lines_by_key[keyA][keyB].lines.at(0);
    const js_result r = line.context->call("report", nullptr, 0);
    EXPECT_EQ(r.status, js_run::ok);
    return r.number.value_or(NAN);
}

}  // namespace

TEST_F(IoBase, DispatchDeliversTheLatestEventOfEachPairInKeyOrder)
{
    test_device device;
    recording_listener listener;
    device.add_listener(&listener);
    device.post_event(2, 5, 0.25f, 1, 3);
    device.post_event(1, 9, 0.5f, 1, 3);
    device.post_event(1, 3, 0.75f, 1, 3);
    device.post_event(1, 9, 0.125f, 3, 4);  // the later one wins, with its type and source
    device.dispatch();
    EXPECT_EQ(listener.events, (std::vector<t_delivered>{{1, 3, 0.75f, 1, 3}, {1, 9, 0.125f, 3, 4}, {2, 5, 0.25f, 1, 3}}));
    listener.events.clear();
    // Delivery uses up the events, so a second pass without new ones brings nothing.
    device.dispatch();
    EXPECT_TRUE(listener.events.empty());
    device.remove_listener(&listener);
}

TEST_F(IoBase, ABatchKeepsTheLastEventOfEachPairAndAllPairsComeInKeyOrder)
{
    test_device device;
    recording_listener listener;
    device.add_listener(&listener);
    // Enough pairs to grow the table several times, in a scrambled order,
    // each posted twice; the "no key" value sorts first.
    std::vector<t_keyed_event> batch[2];
    std::map<std::pair<int, int>, t_event> expected;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 600; ++i) {
            const int keyA = (i * 7) % 3 == 0 ? io_no_key : (i * 7) % 3;
            // 389 and 600 share no factor, so keyB takes each value from -33 to 566 once and the
            // 600 pairs of a round are distinct. For example i = 1 gives 356 and i = 2 gives 778 -
            // 600 - 33 = 145.
            const int keyB = (i * 389) % 600 - 33;
            const t_event event{float(round * 1000 + i), 1 + round, 3 + round};
            batch[round].push_back({keyA, keyB, event});
            // The map mirrors the rule under test: a later assignment replaces an earlier one, and
            // iteration runs by keyA and then keyB.
            expected[{keyA, keyB}] = event;
        }
        // Pair 1/2 is also in both batches, at i = 415: 415 * 389 leaves 35 after division by 600,
        // and 35 - 33 = 2. The single event therefore replaces 415 and is itself replaced by 1415
        // from the second batch.
        if (round == 0)
            expected[{1, 2}] = t_event{0.5f, 1, 3};
    }
    // The posting order has to match the order in which expected was filled: first batch, single
    // event, second batch.
    device.post_events(batch[0].data(), batch[0].size());
    device.post_event(1, 2, 0.5f, 1, 3);
    device.post_events(batch[1].data(), batch[1].size());
    device.dispatch();
    std::vector<t_delivered> want;
    for (const auto &[key, event] : expected)
        want.push_back({key.first, key.second, event.value, event.type, event.source});
    EXPECT_EQ(listener.events, want);

    // The reused memory holds nothing of the last frame.
    listener.events.clear();
    // Two pairs after six hundred: any entry left over from the large frame would show up as an
    // extra event.
    device.post_event(2, 9, 0.25f, 1, 3);
    device.post_event(1, 9, 0.75f, 1, 3);
    device.dispatch();
    EXPECT_EQ(listener.events, (std::vector<t_delivered>{{1, 9, 0.75f, 1, 3}, {2, 9, 0.25f, 1, 3}}));
    device.remove_listener(&listener);
}

TEST_F(IoBase, AnEventPostedWhileDeliveringIsTakenInTheSamePass)
{
    struct reposting : kro_iolistener {
        kro_iobase *device = nullptr;
        std::vector<int> keys;
        bool on_io_event(int, int keyB, float, int, int) override
        {
            keys.push_back(keyB);
            // The new event goes to a pair that sorts before the one being delivered, yet it
            // arrives in the same dispatch(). Listeners may thus call post_event() from their
            // callback. Only key 2 posts again, so the pass comes to an end.
            if (keyB == 2)
                device->post_event(1, 1, 0, 1, 1);
            return true;
        }
    } listener;
    test_device device;
    listener.device = &device;
    device.add_listener(&listener);
    device.post_event(1, 2, 0, 1, 1);
    device.dispatch();
    EXPECT_EQ(listener.keys, (std::vector<int>{2, 1}));
}

TEST_F(IoBase, LinesSetTheirReceiverOrStartItsFader)
{
    probe_widget receiver;
    receiver.set_name("/kro/test/receiver");
    // A fixed clock makes the start time that the fader records predictable.
    show_clock_ms = 5000;
    struct {
        // Line type 7 makes a step whose sign comes from the event: a delta of 0.1 becomes -0.1
        // for a decrement and stays 0.1 for an increment. Type 3 takes its delta as it is, here
        // 0.8 over 1000 ms, and not the event's 0.6.
        int line_type;
        int event_type;
        double delta, time;
        double amount;  // the fader's step
    } cases[] = {
        {7, io_event_decrement, 0.1, 100, -0.1},
        {7, io_event_increment, 0.1, 100, 0.1},
        {3, io_event_value, 0.8, 1000, 0.8},
    };
    for (const auto &c : cases) {
        test_device device;
        device.merge_map(map_of({{1, 7, "/kro/test/receiver", "", c.delta, c.time, c.line_type}}));
        receiver.set_value(0.3f);
        device.post_event(1, 7, 0.6f, c.event_type, 3);
        device.dispatch();
        const widget_fader &fader = *receiver.get_fader();
        EXPECT_EQ(fader.type, c.line_type);
        EXPECT_DOUBLE_EQ(fader.amount, c.amount);
        EXPECT_DOUBLE_EQ(fader.duration_ms, c.time);
        EXPECT_DOUBLE_EQ(fader.start_ms, 5000);
        EXPECT_FLOAT_EQ(receiver.get_value(), 0.3f);  // the fade moves it from the next update on
        // The fader belongs to the receiver, which outlives the device of each case, so it is
        // reset here. Otherwise the check for type 0 at the end would see a fade left from the
        // loop.
        widget_fader_init(receiver.get_fader());
    }

    test_device device;
    // Type 1 sets the receiver to the event's value at once; the delta and time given here have no
    // effect and no fader starts.
    device.merge_map(map_of({{1, 7, "/kro/test/receiver", "", 0.5, 1000, 1}}));
    device.post_event(1, 7, 0.9f, io_event_value, 3);
    device.dispatch();
    EXPECT_FLOAT_EQ(receiver.get_value(), 0.9f);
    EXPECT_EQ(receiver.get_fader()->type, 0);
}

TEST_F(IoBase, OnTriggerGetsTheReceiversValueOrMinus33)
{
    probe_widget receiver;
    receiver.set_name("/kro/test/receiver");
    const std::string script = "var got = 0; function on_trigger(x) { got = x; } function report() { return got; }";
    test_device device;
    // The same script runs on both lines, each with its own got. The first event carries 0.5 but
    // the script sees -33, so the argument is not the event's value. On the second line the
    // receiver has already taken 0.25 when the handler is called.
    device.merge_map(map_of({{1, 1, "[no receiver]", script}, {1, 2, "/kro/test/receiver", script}}));
    device.post_event(1, 1, 0.5f, 1, 3);
    device.post_event(1, 2, 0.25f, 1, 3);
    device.dispatch();
    EXPECT_EQ(seen(device, 1, 1), -33);
    EXPECT_EQ(seen(device, 1, 2), 0.25);
}

TEST_F(IoBase, OnRepeatGoesOnWhileItReturnsAPositiveNumberOrAFraction)
{
    // A whole number has to be above zero to go on, while a fraction goes on with either sign, as
    // 0.5 and -0.5 show. Results that are not numbers end the repeating, even true and the text
    // '1'. The first run falls in the frame of the trigger itself, hence 3 runs in 3 frames, or 1
    // when the first result ends it.
    struct {
        const char *result;
        int runs;  // of on_repeat in three frames after one trigger
    } cases[] = {{"1", 3}, {"0", 1}, {"-1", 1}, {"true", 1}, {"undefined", 1}, {"0.5", 3}, {"-0.5", 3},
                 {"-4294967296", 1}, {"'1'", 1}};
    for (const auto &c : cases) {
        test_device device;
        const std::string script = std::string("var n = 0; function on_trigger(x) {} function on_repeat() { n++; return ") +
                                   c.result + "; } function report() { return n; }";
        device.merge_map(map_of({{1, 1, "[no receiver]", script}}));
        // A frame before any event shows that loading a script does not start on_repeat by itself.
        device.dispatch();
        EXPECT_EQ(seen(device, 1, 1), 0) << "no trigger yet: " << c.result;
        device.post_event(1, 1, 1, 1, 3);
        for (int frame = 0; frame < 3; ++frame)
            device.dispatch();
        EXPECT_EQ(seen(device, 1, 1), c.runs) << c.result;
    }
}

TEST_F(IoBase, OnAlwaysRunsEveryFrameWithoutEvents)
{
    test_device device;
    device.merge_map(map_of({{4, 4, "", "var n = 0; function on_always() { n++; } function report() { return n; }"}}));
    for (int frame = 0; frame < 3; ++frame)
        device.dispatch();
    EXPECT_EQ(seen(device, 4, 4), 3);
}

// Each stop names the device, key pair and line, the handler and the
// reason, and says that the handler stays off: a record for the log window,
// never a box (a device's event is no action of the operator's).
TEST_F(IoBase, AnEndlessHandlerIsStoppedAndDisabled)
{
    set_script_limit_ms(200);
    kro_test::error_capture errors;
    kro_log_sink *previous = kro_set_log_sink(&errors);
    test_device device;
    // One script for each place a run can hang: a handler of every frame, the top level while
    // loading, and a handler of an event. Only the top level runs during merge_map(), so a single
    // record exists before the first frame.
    device.merge_map(map_of({{1, 1, "", "function on_always() { while (true) {} }"},
                             {1, 2, "", "function on_always() {} while (true) {}"},
                             {1, 3, "", "function on_trigger(x) { while (true) {} }"}}));
    EXPECT_EQ(errors.logged.size(), 1u);  // the endless top level, stopped while loading
    device.post_event(1, 3, 1, 1, 3);
    device.dispatch();
    device.post_event(1, 3, 1, 1, 3);
    device.dispatch();  // disabled: no second run, no second report
    kro_set_log_sink(previous);
    const std::string off = ": it stays off until the mapping is loaded again";
    EXPECT_TRUE(errors.errors.empty());
    // Records come in the order of the stops: loading first, then within the frame on_trigger
    // before on_always. The load record uses the device's own name, the others the text from
    // device_name().
    EXPECT_EQ(errors.logged,
              (std::vector<std::string>{"Script of testdev 1/2 stopped while loading (time limit of 200 ms)" + off,
                                        "Script of TestDev 1/3, line 1 stopped in on_trigger (time limit of 200 ms)" + off,
                                        "Script of TestDev 1/1, line 1 stopped in on_always (time limit of 200 ms)" + off}));
    ASSERT_EQ(device.scripts.size(), 2u);  // the endless top level has no handlers
    EXPECT_FALSE(device.scripts.begin()->second.has_on_always);
    EXPECT_FALSE(device.lines_by_key[1][3].lines[0].has_on_trigger);
}

TEST_F(IoBase, AScriptErrorIsReportedAndTheLineStillDrivesItsReceiver)
{
    std::vector<std::string> reports;
    auto previous = js_error_reporter;
    // The replacement refers to the local list, so the former reporter has to be restored before
    // this test returns.
    js_error_reporter = [&](const std::string &script, int line, const std::string &message) {
        reports.push_back(script + ":" + std::to_string(line) + ":" + message);
    };
    probe_widget receiver;
    receiver.set_name("/kro/test/receiver");
    test_device device;
    // The first script cannot be parsed, with the mistake in its second line, which is the 2 in
    // the expected report. The second one loads and fails only when it is called.
    device.merge_map(map_of({{1, 1, "/kro/test/receiver", "function on_trigger(x) {\n  x = ;\n}"},
                             {1, 2, "", "function on_trigger(x) { throw new Error('no'); }"}}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("(JS for testdev 1/1):2:", 0), 0u) << reports[0];
    EXPECT_EQ(device.scripts.size(), 1u);  // the broken one has no handlers
    device.post_event(1, 1, 0.75f, 1, 3);
    device.post_event(1, 2, 0.75f, 1, 3);
    device.dispatch();
    js_error_reporter = previous;
    EXPECT_FLOAT_EQ(receiver.get_value(), 0.75f);
    ASSERT_EQ(reports.size(), 2u);  // a failed call is reported by the engine, not stopped
    EXPECT_NE(reports[1].find("no"), std::string::npos);
    // Unlike a run over the time limit, a thrown error leaves the handler enabled, and it will be
    // called for the next event too.
    EXPECT_TRUE(device.lines_by_key[1][2].lines[0].has_on_trigger);
}

TEST_F(IoBase, ScriptsGetTheEnginesDefaultHeap)
{
    test_device device;
    // The script allocates 2000 * 4096 bytes, about 8 MB, at its top level. With a smaller heap
    // limit the load would fail before the handler could be found, so has_on_always shows that the
    // memory was granted.
    device.merge_map(map_of({{1, 1, "", "var a = []; for (var i = 0; i < 2000; i++) a.push(new ArrayBuffer(4096));"
                                         "function on_always() {}"}}));
    EXPECT_TRUE(device.lines_by_key[1][1].lines[0].has_on_always);
}

// A widget whose value takes wall time to set but no processor time.
struct sleepy_widget : probe_widget {
    void set_value(float v) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        probe_widget::set_value(v);
    }
};

// The limit counts the processor time of the script's thread: a run that
// waits on a native longer than the limit goes on; one that computes longer
// is stopped. A limit outside its range is clamped and written back.
TEST_F(IoBase, TheScriptLimitIsASettingInProcessorTime)
{
    sleepy_widget sleeper;
    sleeper.set_name("/kro/test/sleeper");
    // The sleeping widget takes 400 ms, four times this limit, so a limit in wall time would stop
    // the handler before done is counted up.
    set_script_limit_ms(100);
    kro_test::error_capture errors;
    kro_log_sink *previous = kro_set_log_sink(&errors);
    test_device device;
    device.merge_map(map_of({{1, 1, "", "var done = 0; function on_always() {"
                                        " kro.widget('/kro/test/sleeper').setValue(0.5); done++; }"
                                        " function report() { return done; }"}}));
    device.dispatch();
    EXPECT_EQ(seen(device, 1, 1), 1);
    EXPECT_FLOAT_EQ(sleeper.get_value(), 0.5f);
    EXPECT_TRUE(errors.errors.empty());

    // Zero lies below the allowed range. The record then names 10 ms, and the same 10 is read back
    // from the settings at the end.
    set_script_limit_ms(0);
    device.merge_map(map_of({{1, 2, "", "function on_always() { while (true) {} }"}}));
    device.dispatch();
    kro_set_log_sink(previous);
    EXPECT_TRUE(errors.errors.empty());
    EXPECT_EQ(errors.logged, (std::vector<std::string>{"Script of TestDev 1/2, line 1 stopped in on_always (time limit "
                                                       "of 10 ms): it stays off until the mapping is loaded again"}));
    EXPECT_EQ(cfg->get_int("/io/scripts/", "run_limit_ms", -1), 10);
}

// An on_always handler that takes over a quarter of the frame period frame
// after frame is named once in the log, with its device and key pair; a fast
// one never is.
TEST_F(IoBase, ASlowOnAlwaysIsReportedOnceWithItsPair)
{
    // The frame rate is not among the settings that the fixture resets, so it is saved here and
    // put back below.
    const int saved_rate = cfg->get_int("/performance/", "framerate", 25);
    cfg->set_int("/performance/", "framerate", 1000);  // a quarter frame is 0.25 ms
    kro_test::error_capture errors;
    kro_log_sink *previous = kro_set_log_sink(&errors);
    test_device device;
    device.merge_map(map_of({{4, 7, "", "function on_always() { var s = 0;"
                                        " for (var i = 0; i < 3000000; i++) s += Math.sqrt(i); return s; }"},
                             {5, 1, "", "var n = 0; function on_always() { n++; }"}}));
    // Starting at 1 runs one frame less than the number needed for a report, so nothing may be
    // logged yet. With the 25 frames named in the record that makes 24.
    for (int frame = 1; frame < kro_iobase::slow_always_frames_to_report; ++frame)
        device.dispatch();
    const size_t before = errors.logged.size();
    // The first of these ten frames completes the run and brings the record; the other nine check
    // that it is not repeated.
    for (int frame = 0; frame < 10; ++frame)
        device.dispatch();
    // Sink and frame rate are restored before the checks, because a failing ASSERT leaves the
    // function at once.
    kro_set_log_sink(previous);
    cfg->set_int("/performance/", "framerate", saved_rate);
    EXPECT_EQ(before, 0u);
    ASSERT_EQ(errors.logged.size(), 1u);
    EXPECT_EQ(errors.logged[0].rfind("Slow script: on_always of TestDev 4/7, line 1 takes ", 0), 0u) << errors.logged[0];
    EXPECT_NE(errors.logged[0].find("of the 1.0 ms frame, for 25 frames in a row"), std::string::npos)
        << errors.logged[0];
}

// The programming map's facet shows the picture of the preload place a
// pair drives; a pair without such a line shows none.
TEST_F(IoBase, PreviewTexturesShowThePreloadPlacesALineDrives)
{
    kro_preloadclip place(1);
    const auto saved = path_roots.preload_place;
    // Paths count preload places from 1 and this function from 0, so /kro/preload/1 asks for index
    // 0. The lambda refers to the local place and has to be replaced again before the test ends.
    path_roots.preload_place = [&](int index) {
        return index == 0 ? kro_wptr<kro_widget>(&place) : kro_wptr<kro_widget>();
    };
    ASSERT_TRUE(place.find_child("add"));
    test_device device;
    device.merge_map(map_of({{1, 1, "/kro/preload/1/add"}, {1, 2, "/kro/test/receiver"}}));
    const std::vector<t_texturehandle> shown = device.preview_textures(1, 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].texture, place.preview_texture());
    EXPECT_DOUBLE_EQ(shown[0].x_extent, 1.0);  // no medium: the whole texture
    // Pair 1/2 has a line whose receiver is no preload place, and pair 5/5 has no line at all;
    // both give an empty list.
    EXPECT_TRUE(device.preview_textures(1, 2).empty());
    EXPECT_TRUE(device.preview_textures(5, 5).empty());
    path_roots.preload_place = saved;
}

TEST_F(IoBase, KeyPairQuestionsAndFormulaValues)
{
    global_iomidi = new kro_iomidi;
    // Without an event the pair reads as -33, the value for none, which the formula function turns
    // into 0 so that formulas can calculate with it.
    EXPECT_EQ(global_iomidi->last_value(1, 7), -33);
    EXPECT_EQ(route_fn_midi(1, 7), 0);
    global_iomidi->post_event(1, 7, 0.5f, 1, 3);
    // The none value can also arrive as a real event; the pair then exists, yet the formula still
    // reads 0.
    global_iomidi->post_event(2, 2, -33, 1, 3);
    global_iomidi->dispatch();
    EXPECT_TRUE(global_iomidi->has_key(1, 7));  // made by the event alone
    EXPECT_FALSE(global_iomidi->has_lines(1, 7));
    EXPECT_EQ(global_iomidi->last_value(1, 7), 0.5f);
    EXPECT_EQ(route_fn_midi(1, 7), 0.5f);
    EXPECT_EQ(route_fn_midi(2, 2), 0);  // the none value reads as 0
    EXPECT_EQ(route_fn_wii(1, 7), 0);
    delete global_iomidi;
    // The global is set to null after the delete because the formula and send functions go through
    // it; with no device they answer 0 and false.
    global_iomidi = nullptr;
    EXPECT_EQ(route_fn_midi(1, 7), 0);
    EXPECT_FALSE(io_send_midi(1, 7, 0, 1));
}

TEST_F(IoBase, FacetsShowEventsAndLeaveTheirSetWhenDestroyed)
{
    test_device device;
    {
        kro_mapfacet facet(&device, facet_iotype_midi, facet_button, 3, 4);
        // The facet stamps an event with the show clock, so a set clock gives an exact time to
        // compare with.
        show_clock_ms = 1234;
        device.post_event(3, 4, 0.5f, 1, 3);
        device.dispatch();
        EXPECT_EQ(facet.event_value, 0.5f);
        EXPECT_EQ(facet.event_ms, 1234);
    }
    EXPECT_TRUE(device.lines_by_key[3][4].facets.empty());
    // A facet still registered after its destruction would be called here through a dead pointer.
    device.post_event(3, 4, 0.5f, 1, 3);
    device.dispatch();
}

TEST_F(IoBase, FeedbackReachesOnlyReceiversTheMapNames)
{
    test_device device;
    device.merge_map(map_of({{1, 7, "/kro/Render/opacity"}}));
    // The map spells the receiver with a capital letter but is matched in lower case, so this call
    // arrives. The next one is not converted by send_feedback() and finds nothing.
    device.send_feedback("/kro/render/opacity", 0.5f);
    device.send_feedback("/kro/Render/opacity", 0.5f);  // keys are lower case
    // The second map takes the place of the first, so the opacity feedback after it no longer has
    // a pair to go to and sent keeps its one entry.
    device.merge_map(map_of({{1, 8, "/kro/render/scale"}}));
    device.send_feedback("/kro/render/opacity", 0.25f);
    EXPECT_EQ(device.sent, (std::vector<std::tuple<int, int, float>>{{1, 7, 0.5f}}));
}

TEST_F(IoBase, ATenThousandEventThreadNeverWaitsForAFrame)
{
    constexpr int pairs = 16, events = 10000;
    std::vector<std::unique_ptr<probe_widget>> receivers;
    TiXmlElement lines("unused_vehicle");
    for (int k = 0; k < pairs; ++k) {
        receivers.emplace_back(new probe_widget);
        receivers.back()->set_name(wxString::Format("/kro/test/r%d", k));
        lines.InsertEndChild(write_iomapline(1, k, "/kro/test/r" + std::to_string(k), "", 0, 0, 1));
    }
    test_device device;
    device.merge_map(lines);
    recording_listener listener;
    device.add_listener(&listener);

    std::atomic<bool> done{false};
    std::thread input([&] {
        // Counting from 1 makes each value greater than the one before it, so the order of
        // delivery can be read from the values alone.
        for (int i = 1; i <= events; ++i)
            device.post_event(1, i % pairs, float(i) / events, 1, 3);
        done = true;
    });
    while (!done)
        device.dispatch();
    input.join();
    // Events posted after the loop's last pass are still waiting once the thread has ended; this
    // pass collects them.
    device.dispatch();

    std::vector<float> latest(pairs, -1);
    for (const t_delivered &e : listener.events) {
        // A pass may skip values that a newer event has replaced, so gaps are fine, but each
        // delivered value has to exceed the last one of its pair. The start of -1 lies below every
        // posted value.
        EXPECT_GT(e.value, latest[e.keyB]) << "pair " << e.keyB << " delivered out of order or twice";
        latest[e.keyB] = e.value;
    }
    for (int k = 0; k < pairs; ++k) {
        // For k = 5 this is 10000 - 9995 % 16 = 10000 - 11 = 9989, and 9989 % 16 is 5 again. For k
        // = 0 it is 10000 itself.
        const int last = events - (events - k) % pairs;  // the last i with i % pairs == k
        EXPECT_FLOAT_EQ(receivers[k]->get_value(), float(last) / events) << k;
        EXPECT_FLOAT_EQ(latest[k], float(last) / events) << k;
    }
    device.remove_listener(&listener);
}

TEST_F(IoBase, DevicesAreTickedWhileTheyExist)
{
    struct counting_device : test_device {
        // Overriding dispatch() shows that the tick reaches devices through this virtual call,
        // with no registration by the test: constructing the device is enough.
        void dispatch() override { ++ticks; }
        int ticks = 0;
    };
    auto *device = new counting_device;
    io_tick_all_devices();
    io_tick_all_devices();
    EXPECT_EQ(device->ticks, 2);
    // Counted while the device still lives, so its removal must lower the number by exactly one.
    const size_t before = io_device_list().size();
    delete device;
    EXPECT_EQ(io_device_list().size(), before - 1);
    io_tick_all_devices();  // nothing left to reach the deleted device
}

TEST(GuiIoLearn, OneEventAnswersEveryWaitingControl)
{
    if (!start_toolkit())
        GTEST_SKIP() << "no display";
    // This test does not use the io_test fixture, so it starts the toolkit and clears the device's
    // stored map itself.
    singleton_ref<kro_config> cfg;
    cfg->remove_section("/testdev/");
    auto *frame = new wxFrame(nullptr, wxID_ANY, "learn");
    auto *field = new wxTextCtrl(frame, wxID_ANY, "now generate event");
    auto *button = new wxButton(frame, wxID_ANY, "now generate event");
    field->Disable();
    button->Disable();
    test_device device;
    // Requests name a window by its id and not by a pointer, so a window that no longer exists is
    // simply not found when the event arrives.
    device.request_learn(field->GetId());
    device.request_learn(button->GetId());
    device.request_learn(wxWindow::NewControlId());  // no such window: dropped
    device.post_event(1, 7, 0.5f, 1, 3);
    device.dispatch();
    EXPECT_EQ(field->GetValue(), "1/7");
    EXPECT_EQ(button->GetLabel(), "1/7");
    EXPECT_TRUE(field->IsEnabled());
    EXPECT_TRUE(button->IsEnabled());
    // The first event used up all the requests, including the one without a window, so a second
    // event leaves the texts as they are.
    device.post_event(2, 8, 0.5f, 1, 3);
    device.dispatch();
    EXPECT_EQ(field->GetValue(), "1/7");
    EXPECT_TRUE(device.learn_requests.empty());
    frame->Destroy();
}
