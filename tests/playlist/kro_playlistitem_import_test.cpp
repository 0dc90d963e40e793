// A patch dropped on a cel: its clips go into the free preload places and
// the cel and those to its right become their triggers.
#include "playlist/kro_playlistitem.h"

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "app/kro_hooks.h"
#include "clips/kro_preloadbank.h"
#include "clips/kro_preloadclip.h"
#include "core/kro_framestate.h"
#include "kro_media_test_support.h"
#include "kro_playlist_fixture.h"
#include "kro_test_support.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "show/kro_editor.h"
#include "show/kro_patch.h"
#include "show/kro_trackmanager.h"

namespace {

// A 2 x 2 red picture, 24-bit BMP.
std::string red_picture()
{
    const unsigned char header[54] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0,
                                      0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0b, 0, 0, 0x13, 0x0b, 0, 0};
    // The length is given outright, here and for the rows below, because the data contains zero
    // bytes and a plain C string would end at the first one. A row is two pixels of three bytes,
    // padded to 8.
    std::string bytes(reinterpret_cast<const char *>(header), sizeof header);
    for (int row = 0; row < 2; ++row)
        bytes += std::string("\x00\x00\xff\x00\x00\xff\x00\x00", 8);
    const std::string path = kro_test::work_dir() + "/import_red.bmp";
    kro_test::write_file(path, bytes);
    return path;
}

// Each test occupies some preload places, builds a patch snapshot in XML, drops it on a cel and
// reads back the cels, the places and the recorded warnings. Nothing is imported until drop is
// called.
class CelImport : public playlist_test {
protected:
    void SetUp() override
    {
        playlist_test::SetUp();
        install_upward_hooks();
        // Warnings are recorded in asker.boxes, where the tests read them. The asker is a member
        // of the fixture, so TearDown must unset it before the fixture goes.
        set_asker(&asker);
        kro_preloadclip::track_names.Clear();
        kro_preloadclip::layer_names.Clear();
        ASSERT_TRUE(taken.set_format(64, 64, 10, 40.0f, false, false));
        taken.source_file = "/media/show/taken.mov";
        global_mediacache = new kro_globalmediacache;
        manager.reset(new kro_trackmanager);
        editor.reset(new kro_editor);
        patch = std::make_unique<kro_patch>();
        patch->fade_in_time_control.set_range(0, 100000, 1);
        // Imported cels take this one value for both their fade in and their fade out.
        patch->fade_in_time_control.set_value(1500);
    }
    void TearDown() override
    {
        for (auto &place : editor->preload_bank.places)
            if (place)
                place->clip.set_media(nullptr);
        playlist->delete_pages();
        patch.reset();
        manager.reset();
        editor.reset();
        delete global_mediacache;
        global_mediacache = nullptr;
        set_asker(nullptr);
        playlist_test::TearDown();
    }
    // Numbers count from 1, as in PreloadIndex, while the vector counts from 0. The number must
    // lie within the bank, as it is not checked.
    kro_preloadclip &preload(int number) { return editor->preload_bank.places[size_t(number - 1)]->clip; }
    // Occupies every place but the numbers given.
    void leave_free(std::initializer_list<int> numbers)
    {
        // This only fills places and never empties one: a number listed here stays occupied if it
        // already was. All filled places share the one medium.
        for (size_t i = 0; i < editor->preload_bank.places.size(); ++i)
            if (std::find(numbers.begin(), numbers.end(), int(i + 1)) == numbers.end())
                preload(int(i + 1)).set_media(&taken);
    }
    // A snapshot of tracks holding the clips given, text clips each with a
    // layer at its place in the stack (-1: none).
    void snapshot(std::initializer_list<std::initializer_list<int>> tracks, const char *root = "KroventisPatch_V2_0")
    {
        const std::string picture = red_picture();
        TiXmlElement element(root);
        for (const auto &layers : tracks) {
            TiXmlElement track("Track");
            for (size_t i = 0; i < layers.size(); ++i) {
                TiXmlElement clip("Clip");
                clip.SetAttribute("movie", picture);
                clip.SetAttribute("transX", "0.5");
                clip.SetAttribute("scale", "2");
                track.InsertEndChild(clip);
            }
            // The layers follow after all clips of the track, in the same order, so the first
            // layer belongs to the first clip. For -1 only the attribute is left out; dropping the
            // element would shift the later layers onto the wrong clips.
            for (int position : layers) {
                TiXmlElement layer("Layer");
                if (position >= 0)
                    layer.SetAttribute("positioninstack", position);
                // TinyXML inserts a copy, so the local elements may go out of scope.
                track.InsertEndChild(layer);
            }
            element.InsertEndChild(track);
        }
        patch->snapshot = element;
    }
    void drop(kro_playlistitem &onto)
    {
        ASSERT_TRUE(patch_drop_hook);
        patch_drop_hook(*patch, kro_wptr<kro_widget>(&onto));
    }
    size_t steps() const { return playlist->history().size(); }

    recording_asker asker;
    kro_test_medium taken{kro_kind_quicktime};
    std::unique_ptr<kro_trackmanager> manager;
    std::unique_ptr<kro_editor> editor;
    std::unique_ptr<kro_patch> patch;
};

TEST_F(CelImport, ClipsFillTheCelsToTheRightWithTheFirstFreePlaces)
{
    kro_playlistcontainer &page = add_page(4, 2);
    // Four places are free for three clips: 2, 3 and 5 are taken in rising order and 7 stays
    // empty.
    leave_free({2, 3, 5, 7});
    snapshot({{0, 2, 4}});
    // The index counts from 0, so this is the second track. In the placement lists it is selection
    // 2.
    manager->set_active_index(1);
    const std::string untouched = element_text(cel(page, 0, 1));
    const size_t before = steps();
    drop(cel(page, 1, 1));
    const int expected[] = {2, 3, 5};
    for (int c = 1; c < 4; ++c) {
        SCOPED_TRACE(c);
        const kro_playlistitem_state &s = cel(page, c, 1).settings();
        EXPECT_EQ(s.Type, 1);
        EXPECT_EQ(s.PreloadIndex, expected[c - 1]);
        EXPECT_EQ(s.FadeInTime, 1500);
        EXPECT_EQ(s.FadeOutTime, 1500);
        EXPECT_EQ(s.ClipPlayMode, "oneshot");
        kro_preloadclip &place = preload(expected[c - 1]);
        EXPECT_EQ(place.track_placement.get_selection(), 2);  // the active track, "Track 2"
        // Entry 0 of the list is "First Free", so a position is shifted by one: 0, 2 and 4 become
        // 1, 3 and 5.
        EXPECT_EQ(place.layer_placement.get_selection(), 2 * (c - 1) + 1);
    }
    // Each cel filled is a step of its own in the history, not one step for the whole drop.
    EXPECT_EQ(steps(), before + 3);
    EXPECT_EQ(cel(page, 0, 0).settings().Type, 0);
    EXPECT_EQ(element_text(cel(page, 0, 1)), untouched);
    EXPECT_TRUE(asker.boxes.empty());
    // The patch keeps its own snapshot whole.
    EXPECT_STREQ(patch->snapshot.FirstChildElement("Track")->FirstChildElement("Clip")->Attribute("transX"), "0.5");
}

TEST_F(CelImport, RunningOutOfColumnsOrPlacesWarnsAndKeepsWhatWasImported)
{
    kro_playlistcontainer &page = add_page(4, 1);
    snapshot({{0, 1, 2}});
    leave_free({1, 2, 3, 4});
    // From column 2 of four only two cels are left for three clips. Two are imported and stay, and
    // the third brings a single warning.
    drop(cel(page, 2, 0));
    EXPECT_EQ(cel(page, 2, 0).settings().PreloadIndex, 1);
    EXPECT_EQ(cel(page, 3, 0).settings().PreloadIndex, 2);
    ASSERT_EQ(asker.boxes.size(), 1u);
    EXPECT_EQ(asker.boxes[0], "Warning|Warning: insufficient playlist columns.");

    kro_playlistcontainer &other = add_page(4, 1);
    // Place 4 has to be empty beforehand, as leave_free does not empty it. The call after this
    // loop fills place 3 again, so the patch, still holding three clips, finds one place for its
    // first clip and none for the second.
    for (int n : {3, 4})
        preload(n).set_media(nullptr);
    leave_free({4});
    asker.boxes.clear();
    drop(cel(other, 0, 0));
    EXPECT_EQ(cel(other, 0, 0).settings().PreloadIndex, 4);
    EXPECT_EQ(cel(other, 1, 0).settings().Type, 0);
    ASSERT_EQ(asker.boxes.size(), 1u);
    EXPECT_EQ(asker.boxes[0], "Warning|Warning: insufficient free preload slots.");
}

// A show's place whose picture is still opening on a worker is not free:
// the patch's clip takes the next place, and the show's picture arrives in
// its own.
// The show's own pictures arrive later at a place whose medium is opening,
// and at one the bank fills at a later frame.
TEST_F(CelImport, APlaceStillOpeningOrQueuedIsNotFree)
{
    kro_playlistcontainer &page = add_page(2, 1);
    leave_free({1, 2, 3});
    preload(1).set_media_by_name(red_picture(), false);
    // Makes sure the opening is still under way when the patch is dropped; a finished one would
    // make place 1 simply occupied and test nothing new.
    ASSERT_TRUE(preload(1).media_opening());
    // The pending list counts from 0 like the places.
    editor->preload_bank.pending[1].filename = red_picture();  // place 2
    snapshot({{0}});
    drop(cel(page, 0, 0));
    EXPECT_EQ(cel(page, 0, 0).settings().PreloadIndex, 3);
    // One queued picture is applied per call until none is left. Only then are the background
    // opens waited for, so that those started from the queue are included.
    while (editor->preload_bank.apply_one_pending()) {
    }
    ASSERT_TRUE(kro_test::finish_background_opens(*global_mediacache));
    for (int number : {1, 2}) {
        ASSERT_NE(preload(number).get_media(), nullptr) << number;
        EXPECT_EQ(preload(number).get_media()->source_file, kro_test::work_dir() + "/import_red.bmp");
    }
}

TEST_F(CelImport, ASecondTrackGoesToTheNextTrackAndLayersWithoutPlaceToTheFirstFree)
{
    kro_playlistcontainer &page = add_page(4, 1);
    ASSERT_EQ(manager->track_count(), 2u);
    manager->set_active_index(1);
    leave_free({1, 2, 3});
    // Three cases for a layer's position: missing, beyond the list, and valid. The first two end
    // at entry 0, while 3 becomes entry 4.
    snapshot({{-1}, {500, 3}});
    drop(cel(page, 0, 0));
    EXPECT_EQ(preload(1).track_placement.get_selection(), 2);
    // The first snapshot track goes to the active track, the second one. The next would be a
    // third, and with two tracks it wraps round to the first.
    EXPECT_EQ(preload(2).track_placement.get_selection(), 1);  // t + 2 modulo 2 tracks
    EXPECT_EQ(preload(3).track_placement.get_selection(), 1);
    EXPECT_EQ(preload(1).layer_placement.get_selection(), 0);  // "First Free"
    EXPECT_EQ(preload(2).layer_placement.get_selection(), 0);  // beyond the list
    EXPECT_EQ(preload(3).layer_placement.get_selection(), 4);
    // The second track's clips carry on along the same row: the third clip overall sits in column
    // 2.
    EXPECT_EQ(cel(page, 2, 0).settings().PreloadIndex, 3);
}

TEST_F(CelImport, AForeignRootChangesNothing)
{
    kro_playlistcontainer &page = add_page(2, 1);
    // The snapshot is otherwise fit for import, so the root's name alone makes the difference. It
    // is turned down silently: no history step and no warning.
    snapshot({{0}}, "KroventisSet_V2_0");
    const std::string element = element_text(cel(page, 0, 0));
    const size_t before = steps();
    drop(cel(page, 0, 0));
    EXPECT_EQ(element_text(cel(page, 0, 0)), element);
    EXPECT_EQ(preload(1).layer_placement.get_selection(), 0);
    EXPECT_EQ(steps(), before);
    EXPECT_TRUE(asker.boxes.empty());
}

}  // namespace
