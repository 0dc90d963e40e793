// Facets of the programming map: the lines dropped widgets become, the mouse
// as a virtual controller, and what a facet draws.
#include "io/kro_mapfacet.h"

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

#include "kro_io_fixture.h"
#include "kro_test_support.h"
#include "osc/kro_osc.h"
#include "show/kro_patch.h"
#include "show/kro_track.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_slider.h"

namespace {

using MapFacet = io_test;

// Stands in for the Shift key. A test installs test_shift with set_shift_source, sets this flag,
// and puts the source back to nullptr before it ends, so that a later test does not inherit it.
bool shift_down = false;
bool test_shift() { return shift_down; }

// The stored lines of the device, one per row, attributes in order.
std::string stored_lines(kro_iobase &device)
{
    std::string text;
    const TiXmlElement map = device.stored_map();
    for (const TiXmlElement *line = map.FirstChildElement("iomapline"); line;
         line = line->NextSiblingElement("iomapline")) {
        for (const TiXmlAttribute *a = line->FirstAttribute(); a; a = a->Next())
            text += std::string(a->Name()) + "=" + a->Value() + " ";
        text += "\n";
    }
    return text;
}

// A template, so that one helper serves sliders, choices and tracks, with set_name looked up on
// the concrete type.
template <class W>
void name(W &widget, const char *text)
{
    widget.set_name(text);
}

}  // namespace

TEST_F(MapFacet, DroppedWidgetsBecomeLinesByTheDefaultTable)
{
    test_device keyboard("keyboard"), midi("midi"), dmx("dmx");
    // The character is the second half of the pair: 'q' is 113, which is the keyB=113 in the
    // stored lines below.
    kro_mapfacet key(&keyboard, facet_iotype_keyboard, facet_button, 0, 'q');
    kro_mapfacet midi_button(&midi, facet_iotype_midi, facet_button, 0, 32);
    kro_mapfacet midi_knob(&midi, facet_iotype_midi, facet_knob, 0, 16);
    kro_mapfacet midi_fader(&midi, facet_iotype_midi, facet_fader, 0, 0);
    kro_mapfacet channel(&dmx, facet_iotype_dmx, facet_channel, 0, 1);
    kro_slider a, b, unnamed;
    kro_choice choice;
    kro_track track;
    kro_patch patch;
    name(a, "slider_a");
    name(b, "slider_b");
    name(choice, "choice_c");
    name(track, "track_t");
    // The index shows up again in the lines as delta=4, because a dropped patch is stored as the
    // receiver /kro/set plus its number and not under a name.
    patch.set_index(4);

    auto drop = [](kro_mapfacet &facet, kro_widget &w) { facet.connect_widget(kro_wptr<kro_widget>(&w)); };
    drop(key, a);
    drop(key, a);  // the same pair and receiver: replaced
    drop(key, b);
    drop(key, track);
    drop(key, patch);
    drop(key, unnamed);  // no address: nothing
    // Six drops leave four lines: the second drop of slider_a replaces the first, and the unnamed
    // slider adds none. Named widgets get type 8 with a delta of 0.1, while the patch gets type 3
    // and time 0.
    EXPECT_EQ(stored_lines(keyboard),
              "keyA=0 keyB=113 receiver=slider_a delta=0.1 time=100 type=8 \n"
              "keyA=0 keyB=113 receiver=slider_b delta=0.1 time=100 type=8 \n"
              "keyA=0 keyB=113 receiver=track_t delta=0.1 time=100 type=8 \n"
              "keyA=0 keyB=113 receiver=/kro/set delta=4 time=0 type=3 \n");

    drop(midi_button, choice);
    drop(midi_button, patch);
    drop(midi_knob, patch);
    drop(midi_fader, a);
    // The same patch gives different lines by facet kind: a button stores delta=4 with type 3, a
    // knob stores delta=0 with type 1. The slider on the fader also gets type 1, not the 8 it got
    // from the keyboard.
    EXPECT_EQ(stored_lines(midi),
              "keyA=0 keyB=32 receiver=choice_c delta=0 time=100 type=3 \n"
              "keyA=0 keyB=32 receiver=/kro/set delta=4 time=0 type=3 \n"
              "keyA=0 keyB=16 receiver=/kro/set delta=0 time=0 type=1 \n"
              "keyA=0 keyB=0 receiver=slider_a delta=0 time=0 type=1 \n");
    // The lines are live at once.
    EXPECT_TRUE(midi.has_lines(0, 16));

    drop(channel, patch);
    EXPECT_EQ(stored_lines(dmx), "keyA=0 keyB=1 receiver=/kro/set delta=4 time=0 type=3 \n");

    // The refusal is thrown as a plain C string, so the handler has to catch const char * and
    // compare the characters, not the pointers.
    try {
        key.connect_widget(kro_wptr<kro_widget>());
        ADD_FAILURE() << "an empty reference was connected";
    } catch (const char *text) {
        EXPECT_STREQ(text, "Null pointer");
    }
}

TEST_F(MapFacet, AFacetWithoutDeviceConnectsAndPostsNothing)
{
    // A null device must be harmless in both directions: dropping a widget and pressing the mouse
    // return normally, and the widget keeps its value of 0.
    kro_mapfacet orphan(nullptr, facet_iotype_midi, facet_button, 0, 32);
    probe_widget a;
    a.set_name("/kro/test/a");
    orphan.connect_widget(kro_wptr<kro_widget>(&a));
    t_widget_mouse_event press = event_of(mouse_press);
    orphan.handle_mouse(press);
    EXPECT_EQ(a.get_value(), 0);
}

TEST_F(MapFacet, TheMousePlaysThePairAtOnceWithoutForwardingIt)
{
    if (kro_test::run_shell("command -v oscdump >/dev/null") != 0)
        FAIL() << "needs liblo-tools (scripts/install-deps)";
    const int port = kro_test::free_udp_port();
    // Receiving, sending and replies are off and distribute_io_events is on, so what the dump
    // shows comes from the distribution of device events. The settings are in place before kro_osc
    // is constructed.
    cfg->set_bool("/osc/", "receive", false);
    cfg->set_bool("/osc/", "send", false);
    cfg->set_bool("/osc/", "sendingreply", false);
    cfg->set_int("/osc/receiving/", "port", port);
    cfg->set_string("/osc/broadcast/", "address", "127.0.0.1");
    cfg->set_bool("/osc/broadcast/", "distribute_io_events", true);
    global_osc = new kro_osc;
    oscdump_peer dump(port);
    ASSERT_TRUE(dump.started);

    test_device device;
    recording_listener listener;
    device.add_listener(&listener);
    probe_widget slider;
    slider.set_name("/kro/test/m");
    // The pair 0/32 gets a line and 0/0 gets none. The fader below therefore shows that the
    // listener hears a pair even when no line uses it.
    device.merge_map(map_of({{0, 32, "/kro/test/m"}}));
    kro_mapfacet button(&device, facet_iotype_midi, facet_button, 0, 32);
    kro_mapfacet fader(&device, facet_iotype_midi, facet_fader, 0, 0);
    kro_mapfacet::set_shift_source(test_shift);
    shift_down = false;

    t_widget_mouse_event e = event_of(mouse_press);
    button.handle_mouse(e);
    // The slider has its value right after handle_mouse, with no dispatch in between. A press
    // plays 1 and a release plays 0.
    EXPECT_EQ(slider.get_value(), 1.0f);
    e = event_of(mouse_release);
    button.handle_mouse(e);
    EXPECT_EQ(slider.get_value(), 0.0f);
    ASSERT_EQ(listener.events.size(), 2u);
    EXPECT_EQ(listener.events[0], (t_delivered{0, 32, 1.0f, io_event_value, io_device_map}));
    EXPECT_EQ(listener.events[1], (t_delivered{0, 32, 0.0f, io_event_value, io_device_map}));

    e = event_of(mouse_press);
    fader.handle_mouse(e);
    // A press alone plays nothing on a fader, so the count stays at 2 until the drag.
    EXPECT_EQ(listener.events.size(), 2u);
    e = event_of(mouse_drag);
    e.y1 = 0;
    e.y2 = 10000;
    e.y = 4567;
    fader.handle_mouse(e);
    ASSERT_EQ(listener.events.size(), 3u);
    // 4567 on a range from 0 to 10000 is 0.4567, which is cut to thousandths and gives 0.456.
    // Rounding would give 0.457.
    EXPECT_EQ(listener.events[2], (t_delivered{0, 0, 0.456f, io_event_value, io_device_map}));

    // A hardware event of another pair marks the end of what was sent.
    std::string dumped;
    // The marker is posted again every tenth pass, about once a second, because a UDP packet can
    // be lost. The loop gives up after 600 passes, about a minute.
    for (int i = 0; i < 600 && dumped.find("7/7") == std::string::npos; ++i) {
        if (i % 10 == 0)
            device.post_event(7, 7, 1.0f, io_event_value, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dumped = dump.text();
    }
    delete global_osc;
    global_osc = nullptr;
    kro_mapfacet::set_shift_source(nullptr);
    // This check gives the next two their meaning: the marker was posted after the mouse events,
    // so once it has arrived, the absence of 0/32 and 0/0 is not just a matter of reading too
    // early.
    EXPECT_NE(dumped.find("7/7"), std::string::npos) << dumped;
    EXPECT_EQ(dumped.find("0/32"), std::string::npos) << dumped;
    EXPECT_EQ(dumped.find("0/0"), std::string::npos) << dumped;
    // The listener was declared after the device and is destroyed before it, so it is detached
    // first.
    device.remove_listener(&listener);
}

TEST_F(MapFacet, ShiftReleaseOverTheBottomLeftPanelRemovesThePairsLines)
{
    test_device device;
    device.merge_map(map_of({{0, 32, "a"}, {0, 32, "b"}, {0, 33, "c"}}));
    kro_mapfacet button(&device, facet_iotype_midi, facet_button, 0, 32);
    probe_widget elsewhere(23), panel(4);
    kro_mapfacet::set_shift_source(test_shift);
    shift_down = true;
    recording_listener listener;
    device.add_listener(&listener);
    // The order matters: the release over the panel removes the lines, so the target that must
    // leave them alone goes first.
    for (probe_widget *target : {&elsewhere, &panel}) {
        widget_registry->drop_target = kro_wptr<kro_widget>(target);
        t_widget_mouse_event e = event_of(mouse_press);
        button.handle_mouse(e);
        e = event_of(mouse_release);
        button.handle_mouse(e);
        // Expected true for elsewhere and false for panel. Both lines of the pair, to a and to b,
        // have to go for has_lines to turn false.
        EXPECT_EQ(device.has_lines(0, 32), target == &elsewhere) << target->get_type_code();
    }
    EXPECT_TRUE(device.has_lines(0, 33));
    EXPECT_EQ(stored_lines(device), "keyA=0 keyB=33 receiver=c delta=0 time=0 type=1 \n");
    EXPECT_TRUE(listener.events.empty());  // with Shift the mouse plays nothing
    // The registry would otherwise keep a reference to a widget local to this test.
    widget_registry->drop_target = nullptr;
    kro_mapfacet::set_shift_source(nullptr);
    device.remove_listener(&listener);
}
