// Timelines and their transport, the ruler, sequencer addresses, and the
// sequences: end modes, receivers, custom receivers, motor-fader feedback,
// folding and the patch drop.
#include "playlist/kro_sequencer.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/kro_hooks.h"
#include "clips/kro_clip.h"
#include "core/kro_framestate.h"
#include "core/kro_peeraccess.h"
#include "io/kro_iomapline.h"
#include "io/kro_iomidi.h"
#include "kro_recording_midiports.h"
#include "kro_sequencer_fixture.h"
#include "media/kro_globalmediacache.h"
#include "platform/kro_midiports.h"
#include "show/kro_editor.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_asker.h"

namespace {

using Sequencer = sequencer_test;

// Drives one frame by hand. The show clock is set before update() runs, so the time between two
// frames is just the difference of their ms values, however long the test really takes.
void run_frame(kro_sequencer &s, int ms)
{
    show_clock_ms = ms;
    s.update();
}

// A whole click. The press has to be followed by the release because the release is what acts: the
// create-timeline button adds nothing on the press alone.
void release_on(kro_widget &w)
{
    for (int code : {mouse_press, mouse_release}) {
        t_widget_mouse_event e = event_of(code);
        w.handle_mouse(e);
    }
}

// The curve of a sequence read at x with the end values kept.
double read_at(kro_sequence &s, double x)
{
    // The sequence's own end mode is put aside and set back afterwards, so reading an expected
    // value changes nothing for the next set_position(). With mode 0 an x outside the points gives
    // the nearest end value instead of being repeated or mirrored.
    const unsigned mode = s.curve.end_mode;
    s.curve.set_end_mode(0);
    const double v = s.curve.value_at(x);
    s.curve.set_end_mode(mode);
    return v;
}

}  // namespace

TEST_F(Sequencer, CreateTimelineActsOnReleaseAndTheNewOneIsActive)
{
    // The sequencer starts out with one timeline, and that one is already active.
    ASSERT_EQ(sequencer->timelines.size(), 1u);
    EXPECT_EQ(kro_timeline::active_member, &timeline(0));
    t_widget_mouse_event press = event_of(mouse_press);
    sequencer->create_timeline_button.handle_mouse(press);
    EXPECT_EQ(sequencer->timelines.size(), 1u);
    t_widget_mouse_event release = event_of(mouse_release);
    sequencer->create_timeline_button.handle_mouse(release);
    ASSERT_EQ(sequencer->timelines.size(), 2u);
    EXPECT_EQ(kro_timeline::active_member, &timeline(1));
    EXPECT_TRUE(widget_registry->in_update_set(sequencer.get()));
}

TEST_F(Sequencer, StoppedSequencesAreSetEveryFrameAndResumingStepsOverThePause)
{
    kro_timeline &t = timeline();
    kro_sequence &s = *add_container(t).sequences[0];
    s.end_mode_choice.set_value(1);  // keep value: the position reads straight
    run_frame(*sequencer, 1000);
    EXPECT_EQ(s.position, 0);
    // A foreign value is put into the receiver, so the next check can only pass if the frame
    // writes the curve value again although the position has not moved.
    receivers["scale"]->set_value(0.77f);
    run_frame(*sequencer, 1100);
    EXPECT_FLOAT_EQ(received("scale"), float(read_at(s, 0)));  // set again, unchanged position

    release_on(t.play_button);
    ASSERT_TRUE(t.playing());
    // The first frame after a start only notes the time. The next one steps 3000 - 2000 = 1000 ms,
    // which is 1000 / 8000 = 0.125 of the timeline's length.
    run_frame(*sequencer, 2000);  // takes the clock
    run_frame(*sequencer, 3000);
    EXPECT_NEAR(t.sections[0]->position, 1000, 1e-6);
    EXPECT_NEAR(s.position, 0.125, 1e-6);
    release_on(t.play_button);  // pause
    // A paused frame neither moves the section nor takes the clock: the last time taken stays
    // 3000. That is why the first frame after resuming steps 6000 - 3000 = 3000 ms, from 1000 to
    // 4000, or 0.5 of the length.
    run_frame(*sequencer, 5000);
    EXPECT_NEAR(t.sections[0]->position, 1000, 1e-6);
    release_on(t.play_button);
    run_frame(*sequencer, 6000);  // the whole pause at once: 1000 + 3000
    EXPECT_NEAR(t.sections[0]->position, 4000, 0.01);
    EXPECT_NEAR(s.position, 0.5, 1e-6);

    // Step-first stops and zeroes; the next start takes the clock again.
    release_on(t.step_first_button);
    EXPECT_FALSE(t.playing());
    EXPECT_EQ(t.sections[0]->position, 0);
    release_on(t.play_button);
    // The large jump of the clock shows that no old time is left over. Had the stop kept 6000,
    // this frame would step 44000 ms instead of 0.
    run_frame(*sequencer, 50000);
    EXPECT_EQ(t.sections[0]->step, 0);
    EXPECT_EQ(t.sections[0]->position, 0);
}

TEST_F(Sequencer, RulerLabelsFollowTheVisibleSpan)
{
    // The second argument is the visible span and picks the format: below 60000 ms seconds and
    // milliseconds, from 60000 minutes and seconds, from 3600000 hours as well. So 75000 ms reads
    // 01:15 and 3723000 ms reads 01:02:03.
    EXPECT_EQ(kro_timeline::ruler_label(15250, 59999), "15s:250ms");
    EXPECT_EQ(kro_timeline::ruler_label(75000, 60000), "01:15s");
    EXPECT_EQ(kro_timeline::ruler_label(3723000, 3600000), "01:02:03s");
    kro_timeline &t = timeline();
    const double total = t.total_length_ms();
    EXPECT_NEAR(total, 8000, 0.01);
    const char *labels[] = {"00s:000ms", "02s:000ms", "04s:000ms", "06s:000ms", "08s:000ms"};
    // Every fourth of the 16 beats is labelled: i = 4 gives 4 * 8000 / 16 = 2000 ms and labels[1].
    // The total is only near 8000, so the time is rounded first, or a hair below 2000 could read
    // as 1999.
    for (int i = 0; i <= 16; i += 4)
        EXPECT_EQ(kro_timeline::ruler_label(std::round(i * total / 16), total), labels[i / 4]);
}

TEST_F(Sequencer, AddressesReachThePointsOfTheActiveSequence)
{
    kro_sequence &s = *add_container(timeline()).sequences[0];
    // Pivot numbers in an address count from 1 while the points count from 0, so pivot/1 is
    // points[0] and pivot/4 the last of the four default points.
    EXPECT_EQ(resolve(pivot_path(1, "xposition")).get_or_null(), &s.curve.points[0]->xposition);
    EXPECT_EQ(resolve(pivot_path(4, "yposition")).get_or_null(), &s.curve.points[3]->yposition);
    // Each of these breaks one rule: the parts are case-sensitive here ("Timeline"), the sequence
    // level may not be left out, pivot numbers run from 1 to the number of points, and an address
    // must go on to a value, not end at a pivot or a timeline.
    const char *none[] = {
        "/kro/sequencer/Timeline/active/sequence_container/active/sequence/active/pivot/1/xposition",
        "/kro/sequencer/timeline/active/sequence_container/active/pivot/1/xposition",
        "/kro/sequencer/timeline/active/sequence_container/active/sequence/active/pivot/0/xposition",
        "/kro/sequencer/timeline/active/sequence_container/active/sequence/active/pivot/5/xposition",
        "/kro/sequencer/timeline/active/sequence_container/active/sequence/active/pivot/1",
        "/kro/sequencer/timeline/active",
    };
    for (const char *path : none)
        EXPECT_FALSE(resolve(path)) << path;

    // The newest timeline is active and has no containers.
    sequencer->add_timeline();
    EXPECT_FALSE(resolve(pivot_path(1, "xposition")));
    // Without an active timeline nothing resolves.
    delete sequencer->timelines.back();
    // The list holds plain pointers, so the timeline is deleted first and its entry dropped after.
    // The first timeline is still there, but it does not become active by itself.
    sequencer->timelines.pop_back();
    EXPECT_EQ(kro_timeline::active_member, nullptr);
    EXPECT_FALSE(resolve(pivot_path(1, "xposition")));
}

// The inner points of a curve are spaced evenly: their x is not offered to
// OSC, while the end points' x and every y are.
TEST_F(Sequencer, AnInnerPointsXIsNotOffered)
{
    // The default curve has four points, so 2 and 3 are the inner ones and 1 and 4 the ends.
    kro_sequence &s = *add_container(timeline(0)).sequences[0];
    ASSERT_EQ(s.curve.points.size(), 4u);
    for (int n : {2, 3})
        EXPECT_FALSE(resolve(pivot_path(n, "xposition"))) << n;
    for (int n : {1, 4})
        EXPECT_TRUE(resolve(pivot_path(n, "xposition"))) << n;
    for (int n : {1, 2, 3, 4})
        EXPECT_TRUE(resolve(pivot_path(n, "yposition"))) << n;
}

TEST_F(Sequencer, EndModesPlaceThePositionOnTheCurve)
{
    kro_sequence &s = *add_container(timeline()).sequences[0];
    struct end_case {
        // The default curve runs from x 0.25 to 0.5. Entry 1 holds the ends: 0.125 reads at 0.25
        // and 0.6 at 0.5. Entry 2 repeats the span of 0.25: 0.125 lies one span below 0.375. Entry
        // 3 mirrors: 0.6 is 0.1 past the end and comes back to 0.4, and 0.125 is 0.125 before the
        // start and reads at 0.375.
        int entry;  // 1-based, as a value set on the list
        double p, x;
    } cases[] = {
        {2, 0, 0.25},     {2, 0.25, 0.25}, {2, 0.5, 0.25}, {2, 0.75, 0.25}, {2, 0.125, 0.375},
        {1, 0.125, 0.25}, {1, 0.6, 0.5},   {3, 0.6, 0.4},  {3, 0.125, 0.375},
    };
    for (const end_case &c : cases) {
        s.end_mode_choice.set_value(float(c.entry));  // from outside: as a click
        EXPECT_EQ(s.curve.end_mode, unsigned(c.entry - 1));
        // The end mode has to be set before the position, because set_position() sends the value
        // to the receiver at once, using the mode then in force.
        s.set_position(c.p);
        EXPECT_NEAR(received("scale"), read_at(s, c.x), 1e-6) << c.entry << " " << c.p;
    }
    EXPECT_NEAR(read_at(s, 0.25), 0, 1e-6);  // the default curve starts at 0
}

TEST_F(Sequencer, ReceiverEntriesNameLayerAndClipWidgets)
{
    // Only the widget's name and the word Clip or Layer count. The number is dropped, so "Layer 1"
    // and "Layer 3" both mean the active layer, and a bare name is taken as a layer's widget. A
    // trailing space leaves an empty name and thus no address.
    struct address_case {
        const char *entry, *address;
    } cases[] = {
        {"Layer 1 - Scale", "/kro/track/active/layer/active/Scale"},
        {"Layer 1 - TranslationY", "/kro/track/active/layer/active/TranslationY"},
        {"Clip 1 - Speed", "/kro/track/active/layer/active/clip/Speed"},
        {"Clip 1 - Position", "/kro/track/active/layer/active/clip/Position"},
        {"Layer 3 - ScaleXY", "/kro/track/active/layer/active/ScaleXY"},
        {"Opacity", "/kro/track/active/layer/active/Opacity"},
        {"Layer 3 - ScaleXY ", ""},
        {"", ""},
    };
    for (const address_case &c : cases)
        EXPECT_EQ(kro_sequence::receiver_address(c.entry), c.address) << c.entry;

    kro_sequence &s = *add_container(timeline()).sequences[0];
    s.receiver_choice.set_value(6);  // "Clip 1 - Speed"
    // No end mode is chosen here, and a fresh sequence repeats: 0.125 is read at 0.125 + 0.25 =
    // 0.375.
    s.set_position(0.125);
    EXPECT_NEAR(received("clip/speed"), read_at(s, 0.375), 1e-6);
}

namespace {

// Answers the next text question with answer, or cancels it.
class answering_asker : public kro_asker {
public:
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &, const wxString &, long) override { return wxID_CANCEL; }
    wxSize display_size() override { return wxSize(1920, 1080); }
    bool text_entry(const wxString &message, const wxString &caption, const wxString &initial,
                    wxString &answer) override
    {
        // The question is noted before the cancel is looked at, so cancelled questions count too.
        // On cancel the answer is left untouched.
        asked.push_back(caption + "|" + message + "|" + initial);
        if (cancel)
            return false;
        answer = reply;
        return true;
    }
    wxString reply;
    bool cancel = false;
    std::vector<wxString> asked;
};

// Puts an asker in place for the length of a block. set_asker() hands back the one it replaces,
// which the destructor sets again, so a test that leaves early through a failed ASSERT still
// restores it.
class asker_scope {
public:
    explicit asker_scope(kro_asker *a) : previous(set_asker(a)) {}
    ~asker_scope() { set_asker(previous); }

private:
    kro_asker *previous;
};

}  // namespace

TEST_F(Sequencer, CustomReceiversAreAskedForAndKeptForLaterSequences)
{
    answering_asker asker;
    // Declared after the asker, so it is destroyed before it and the program is never left with a
    // pointer to a dead asker.
    asker_scope scope(&asker);
    kro_sequence &s = *add_container(timeline()).sequences[0];
    // The entries are one list shared by the sequences, so growth is measured against the count
    // found here and not against a fixed number.
    const size_t before = kro_sequence::receiver_entries.GetCount();

    asker.cancel = true;
    // A known receiver is chosen first, to show that a cancelled question goes back to the
    // previous selection.
    s.receiver_choice.set_value(2);  // "Layer 1 - Opacity"
    s.receiver_choice.set_value(8);  // "Custom ..."
    ASSERT_EQ(asker.asked.size(), 1u);
    EXPECT_EQ(asker.asked[0], "Enter new receiver|New Receiver|Layer 3 - ScaleXY ");
    EXPECT_EQ(kro_sequence::receiver_entries.GetCount(), before);
    EXPECT_EQ(s.receiver_choice.get_selection_text(), "Layer 1 - Opacity");
    {
        // A peer's message choosing "Custom ..." opens nothing.
        kro_peer_scope peer;
        // The same choice as above, but made inside a peer scope. The scope ends with the block,
        // so the later choices count as the operator's own and ask again.
        s.receiver_choice.set_value(8);
    }
    EXPECT_EQ(asker.asked.size(), 1u);
    EXPECT_EQ(s.receiver_choice.get_selection_text(), "Layer 1 - Opacity");

    // The offered text as it stands names no widget.
    asker.cancel = false;
    asker.reply = "Layer 3 - ScaleXY ";
    s.receiver_choice.set_value(8);
    EXPECT_EQ(s.receiver_choice.get_selection_text(), "Layer 3 - ScaleXY ");
    // Emptied first, so that anything found in it afterwards must come from this one
    // set_position().
    receivers.clear();
    s.set_position(0.125);
    EXPECT_TRUE(receivers.empty());

    asker.reply = "Layer 3 - ScaleXY";
    // "Custom ..." is still entry 8 although an entry has just been added: new receivers go behind
    // it, so the positions of the built-in ones stay valid.
    s.receiver_choice.set_value(8);
    EXPECT_EQ(s.receiver_choice.get_selection_text(), "Layer 3 - ScaleXY");
    s.set_position(0.125);
    EXPECT_NEAR(received("scalexy"), read_at(s, 0.375), 1e-6);

    kro_sequence &later = *add_container(timeline(), "Later").sequences[0];
    EXPECT_EQ(later.receiver_choice.items, &kro_sequence::receiver_entries);
    EXPECT_NE(kro_sequence::receiver_entries.Index("Layer 3 - ScaleXY"), wxNOT_FOUND);
    // The list now holds at least ten entries, the first eight and the two just added, yet eight
    // rows are shown at once.
    EXPECT_EQ(later.receiver_choice.get_visible_rows(), 8u);
}

TEST_F(Sequencer, AnActivatedContainerSendsItsPointsToMotorFaders)
{
    cfg->remove_section("/midi/");
    cfg->set_string_array("/io/midi/devices/", "active_midi_devices", {"Faders (output)"});
    auto *ports = new recording_ports;
    // Taken before the ports are handed over: from the next line on the kro_iomidi owns them, and
    // this is how the test still reaches the messages.
    auto written = ports->written;
    auto midi = std::make_unique<kro_iomidi>(std::unique_ptr<kro_midiports>(ports));
    global_iomidi = midi.get();
    TiXmlElement map("unused_vehicle");
    // Controller 7 stands for the x of the first point and controller 8 for the y of the second,
    // so the checks below can tell which point each message belongs to.
    map.InsertEndChild(write_iomapline(0, 7, pivot_path(1, "xposition").utf8_string(), "", 0, 0, 1));
    map.InsertEndChild(write_iomapline(0, 8, pivot_path(2, "yposition").utf8_string(), "", 0, 0, 1));
    midi->merge_map(map);
    // Whatever was written while the device and its map were set up must not count.
    written->clear();

    kro_sequence_container &c = add_container(timeline());
    EXPECT_TRUE(written->empty());  // "send_to_motorfader" is off
    cfg->set_bool("/io/midi/", "send_to_motorfader", true);
    // The container is active already, but activating it again by a click sends its points, now
    // that the setting is on.
    release_on(c);
    ASSERT_EQ(written->size(), 2u);
    // The messages are packed with the controller number in bits 8 to 15 and the value in bits 16
    // to 23. Values are scaled to 127 and cut, not rounded: 0.25 * 127 = 31.75 gives 31 and 0.33 *
    // 127 = 41.91 gives 41.
    EXPECT_EQ(((*written)[0] >> 16) & 0x7f, 31u);  // 0.25
    EXPECT_EQ(((*written)[0] >> 8) & 0x7f, 7u);
    EXPECT_EQ(((*written)[1] >> 16) & 0x7f, 41u);  // 0.33
    EXPECT_EQ(((*written)[1] >> 8) & 0x7f, 8u);

    // The global pointer is cleared while midi still exists, since midi is destroyed at the end of
    // the test.
    global_iomidi = nullptr;
    cfg->remove_section("/io/midi/devices/");
}

TEST_F(Sequencer, ReleaseActivatesAContainerOfAnotherTimelineAndDoubleClickFolds)
{
    kro_sequence_container &first = add_container(timeline(), "First");
    sequencer->add_timeline();
    kro_sequence_container &second = add_container(timeline(1), "Second");
    EXPECT_EQ(kro_sequence_container::active_member, &second);
    // The newest container is active, even on another timeline. The release moves both the active
    // container and the active sequence back to this one.
    release_on(first);
    EXPECT_EQ(kro_sequence_container::active_member, &first);
    EXPECT_EQ(kro_sequence::active_member, first.sequences.back());
    EXPECT_EQ(first.name_button.get_text(), "First");

    first.step_fold();  // the first drawing brings it to rest unfolded
    ASSERT_EQ(first.fold_direction, 0);
    ASSERT_TRUE(first.sequences_shown());
    t_widget_mouse_event twice = event_of(mouse_double_click);
    first.handle_mouse(twice);
    // Folding takes nine drawings. The sequences are hidden from the first one on, while
    // fold_direction stays -1 until the ninth brings it to 0. A double click is taken only at
    // rest, so the one at the fourth drawing must not turn the movement round.
    for (int drawing = 1; drawing <= 9; ++drawing) {
        first.step_fold();
        EXPECT_FALSE(first.sequences_shown()) << drawing;
        EXPECT_EQ(first.fold_direction == 0, drawing == 9) << drawing;
        if (drawing == 4) {
            first.handle_mouse(twice);  // ignored while it moves
            EXPECT_EQ(first.fold_direction, -1);
        }
    }
    EXPECT_EQ(first.fold, 0);
    first.handle_mouse(twice);
    for (int drawing = 0; drawing < 9; ++drawing)
        first.step_fold();
    EXPECT_TRUE(first.sequences_shown());
}

TEST_F(Sequencer, ContainerNeedsAPatch)
{
    // The refusal is a thrown string literal, so a caller must catch const char * and not
    // std::exception. It comes before anything is added, which leaves the list empty.
    EXPECT_THROW(timeline().add_sequence_container(kro_wptr<kro_patch>()), const char *);
    EXPECT_TRUE(timeline().containers.empty());
}

TEST_F(Sequencer, ADroppedPatchBecomesANamedContainerWithAnActiveSequence)
{
    install_sequencer_patch_drop();
    install_sequencer_patch_drop();  // once is enough
    auto patch = std::make_unique<kro_patch>();
    patch->set_title("Red square");
    kro_timeline &t = timeline();
    // If the second install had stacked a second handler on the first, this single drop would give
    // two containers.
    patch_drop_hook(*patch, kro_wptr<kro_widget>(&t.drop_button));
    ASSERT_EQ(t.containers.size(), 1u);
    EXPECT_EQ(t.containers[0]->name_button.get_text(), "Red square");
    EXPECT_EQ(kro_sequence_container::active_member, t.containers[0]);
    EXPECT_EQ(kro_sequence::active_member, t.containers[0]->sequences[0]);
}

namespace {

// The show model the shell makes, with one clip on each of two layers of
// the first track; the sequences reach them through the real resolver.
class SequencerShow : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        install_upward_hooks();
        global_mediacache = new kro_globalmediacache;
        manager = std::make_unique<kro_trackmanager>();
        editor = std::make_unique<kro_editor>();
        // A clip no layer shows any more leaves the editor (asks no key state).
        clip_show_hooks.layers_gone = [](kro_clip &copy) {
            // Clips can lose their last layer when there is no editor, so the pointer is checked
            // before use.
            if (global_editor)
                global_editor->remove_clip(kro_wptr<kro_clip>(&copy));
        };
        sequencer = std::make_unique<kro_sequencer>();
        for (int slot : {0, 1}) {
            clips[slot] = editor->create_clip();
            manager->track(0)->place_clip(clips[slot], slot);
        }
        // The active layer decides which clip the "active" addresses reach: at the start the one
        // in slot 0.
        manager->track(0)->select_layer(0);
        patch = std::make_unique<kro_patch>();
        patch->set_title("Two clips");
        sequencer->timelines[0]->add_sequence_container(kro_wptr<kro_patch>(patch.get()));
    }
    void TearDown() override
    {
        // The order matters. The sequencer goes first, as its container was made from the patch.
        // The manager goes before the editor, so a clip that loses its layers here can still be
        // removed from the editor by the hook above. The media cache goes last.
        sequencer.reset();
        patch.reset();
        manager.reset();
        editor.reset();
        delete global_mediacache;
        global_mediacache = nullptr;
        widget_test::TearDown();
    }
    std::unique_ptr<kro_trackmanager> manager;
    std::unique_ptr<kro_editor> editor;
    std::unique_ptr<kro_sequencer> sequencer;
    kro_wptr<kro_clip> clips[2];
    std::unique_ptr<kro_patch> patch;
};

}  // namespace

TEST_F(SequencerShow, ClipSpeedFollowsTheActiveLayerAndEitherSpellingReachesIt)
{
    kro_sequence &s = *sequencer->timelines[0]->containers[0]->sequences[0];
    s.receiver_choice.set_value(6);  // "Clip 1 - Speed"
    ASSERT_EQ(s.receiver_choice.get_selection_text(), "Clip 1 - Speed");
    s.set_position(0.125);
    const float v = float(read_at(s, 0.375));
    EXPECT_FLOAT_EQ(clips[0]->speed_slider.get_value(), v);
    // The receiver is looked up anew for each value, so after this the same entry reaches the
    // other clip, while the first keeps the value it was last given.
    manager->track(0)->select_layer(1);
    s.set_position(0.2);  // repeat: x 0.45
    EXPECT_FLOAT_EQ(clips[0]->speed_slider.get_value(), v);
    EXPECT_FLOAT_EQ(clips[1]->speed_slider.get_value(), float(read_at(s, 0.45)));

    singleton_ref<kro_widgetresolver> resolver;
    // The widget's name at the end of the path is found in either case, unlike the "Timeline" part
    // of a sequencer address, which must be lower case.
    kro_widget *speed = &clips[1]->speed_slider;
    EXPECT_EQ(resolver->resolve_path("/kro/track/active/layer/active/clip/Speed").get_or_null(), speed);
    EXPECT_EQ(resolver->resolve_path("/kro/track/active/layer/active/clip/speed").get_or_null(), speed);
}
