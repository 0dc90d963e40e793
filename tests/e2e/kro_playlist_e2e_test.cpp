// Starts the real program on a show-file list whose preload bank holds a red
// and a blue picture and whose playlist fires places 1, 2, 1 down its first
// column, the third row commented with a time code. OSC plays, goes to the
// start and sends MIDI time code; a click on the Play button of the Playlist
// tab plays too; "Save Playlist as.." writes the playlist.
#include <csignal>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;
using units = kro_e2e::canvas_units;

int osc_port() { return 41000 + int(getpid() % 500) * 4; }

std::string playlist_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" defaultshowfile=\"show.kroshowfile\">"
           "<set width=\"5\" /><editor last_active_tab=\"0\" /></misc>"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<osc receive=\"1\"><receiving port=\"" + std::to_string(osc_port()) +
           "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" /></osc>"
           "</Configuration0></KroventisConfiguration20>\n";
}

std::string trigger_cel(int place)
{
    return "<PlaylistItem Type=\"1\" PreloadIndex=\"" + std::to_string(place) +
           "\" FadeInTime=\"0\" FadeOutTime=\"0\" StartDelay=\"0\" ClearOnEnd=\"0\" ClipTriggerMode=\"default\" />";
}

class PlaylistE2e : public kro_e2e::program_test {
protected:
    PlaylistE2e() : program_test(playlist_config()) {}

    void send(const std::string &address, const std::string &types_and_values)
    {
        kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(osc_port()) + " " + address + " " +
                            types_and_values);
    }
    // Track 1's picture in the track manager.
    static colour track_one(const picture &p, const units &at) { return kro_e2e::track_picture(p, at, 2, 0); }
};

TEST_F(PlaylistE2e, OscTimeCodeAndTheButtonFireTheCuesAndTheFileIsSaved)
{
    for (const char *tool : {"oscsend", "xdotool", "xmllint"})
        if (!kro_e2e::on_path(tool))
            GTEST_SKIP() << "needs " << tool;
    const std::string red = make_picture("red.png", "rgb(255,0,0)", 64, 48);
    const std::string blue = make_picture("blue.png", "rgb(0,0,255)", 64, 48);
    kro_test::write_file(work() + "/set.krs",
                         "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment></KroventisSet_V2_0>");
    auto place = [](int n, const std::string &movie) {
        return "<clipdescription place=\"" + std::to_string(n) +
               "\" track_placement_index=\"0\" layer_placement_index=\"1\" comment=\"p\"><Clip movie=\"" + movie +
               "\"><InnerWidget id=\"" + std::to_string(n + 1) + "\" /></Clip></clipdescription>";
    };
    kro_test::write_file(work() + "/bank.kropreload",
                         "<kroventis_preload_file version=\"2614\">" + place(0, red) + place(1, blue) +
                             "</kroventis_preload_file>");
    kro_test::write_file(work() + "/cues.kroplaylist",
                         "<kroventis_playlist_file KroventisPlaylistVersion2=\"2614\">"
                         "<KroventisPlaylistContainerVersion2><PlaylistContainerCol ColWidth=\"9\">" +
                             trigger_cel(1) + trigger_cel(2) + trigger_cel(1) +
                             "</PlaylistContainerCol>"
                             "<PlaylistContainerRowComment RowComment=\"Red\" RowCommentWidth=\"4.5\" />"
                             "<PlaylistContainerRowComment RowComment=\"Blue\" />"
                             "<PlaylistContainerRowComment RowComment=\"00:00:10:00\" />"
                             "</KroventisPlaylistContainerVersion2></kroventis_playlist_file>");
    kro_test::write_file(work() + "/show.kroshowfile",
                         "<kro_showfile kro_showfile=\"2614\"><showfilemembers setfile=\"" + work() +
                             "/set.krs\" preloadfile=\"" + work() + "/bank.kropreload\" playlistfile=\"" + work() +
                             "/cues.kroplaylist\" /></kro_showfile>");

    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const units at(canvas);
    auto shows = [&](int r, int g, int b) {
        return [&at, r, g, b](const picture &p) { return colour_near(track_one(p, at), r, g, b); };
    };
    // The places fill while the Preload tab is drawn: the first go is tried
    // again from the start until a filled place answers it.
    picture first;
    for (int attempt = 0; attempt < 30 && first.rgb.empty(); ++attempt) {
        send("/kro/playlist/gotostart", "f 0");
        send("/kro/playlist/play", "f 1");
        send("/kro/playlist/play", "f 0");
        first = kro_e2e::wait_for(run, canvas, shows(255, 0, 0), 3);
    }
    ASSERT_FALSE(first.rgb.empty()) << "Play never fired the first cue\n" << run.err();
    EXPECT_EQ(run.err().find("not loaded by this version yet"), std::string::npos) << run.err();

    send("/kro/playlist/play", "f 1");
    send("/kro/playlist/play", "f 0");
    EXPECT_FALSE(kro_e2e::wait_for(run, canvas, shows(0, 0, 255), 30).rgb.empty()) << "no blue\n" << run.err();

    send("/kro/playlist/gotostart", "f 0");
    EXPECT_FALSE(kro_e2e::wait_for(run, canvas, shows(0, 0, 0), 30).rgb.empty()) << "still showing\n" << run.err();

    // MIDI time code 00:00:10:00 reaches the third row's comment.
    send("/kro/midi", "iiii 0 " + std::to_string(10 << 8) + " 0 0");
    EXPECT_FALSE(kro_e2e::wait_for(run, canvas, shows(255, 0, 0), 30).rgb.empty()) << "time code\n" << run.err();

    send("/kro/playlist/gotostart", "f 0");
    ASSERT_FALSE(kro_e2e::wait_for(run, canvas, shows(0, 0, 0), 30).rgb.empty()) << run.err();

    // The Playlist tab (second of six along the editor's bottom), then its
    // Play button: the playlist is 30 x 31 units over the editor's page area.
    const double p = 30.0 * 17.0 / canvas.width, top = at.top;
    kro_e2e::click(canvas, at.x(8.5 / 6 * 1.5), at.y(p + p / 2));
    const double page_x = 8.5 / 30, page_y = (top - 2 * p) / 31;
    const int play_x = at.x((0.2 + 8.8 + 0.05 + 2 * 2.0 + 1.95 / 2) * page_x);
    const int play_y = at.y(2 * p + (0.2 + 8 + 0.2 + 0.5 + 0.2 + 17.7 + 0.75) * page_y);
    picture clicked;
    for (int attempt = 0; attempt < 10 && clicked.rgb.empty(); ++attempt) {
        kro_e2e::click(canvas, play_x, play_y);
        clicked = kro_e2e::wait_for(run, canvas, shows(255, 0, 0), 3);
    }
    EXPECT_FALSE(clicked.rgb.empty()) << "the Play button did not fire\n" << run.err();

    // "Save Playlist as..": Alt+P opens Preload, Right the Playlist menu at
    // "Load Playlist"; two down is "Save Playlist as..".
    const std::vector<x_window> before = kro_e2e::windows_of(run.id());
    x_window main;
    for (const x_window &w : before)
        if (w.width > main.width)
            main = w;
    kro_e2e::xdotool("windowfocus --sync " + main.id);
    kro_e2e::xdotool("key --clearmodifiers alt+p");
    kro_e2e::xdotool("key Right");
    kro_e2e::xdotool("key Down Down");
    kro_e2e::xdotool("key Return");
    const x_window dialog = kro_e2e::wait_for_new_window(run, before, 60);
    ASSERT_FALSE(dialog.id.empty()) << "no save dialog\n" << run.err();
    const std::string saved = work() + "/saved.kroplaylist";
    kro_e2e::xdotool("windowfocus --sync " + dialog.id);
    kro_e2e::xdotool("key --clearmodifiers ctrl+a");
    kro_e2e::xdotool("type --delay 20 '" + saved + "'");
    kro_e2e::xdotool("key --clearmodifiers Return");
    ASSERT_TRUE(kro_test::wait_until([&] { return kro_test::file_exists(saved); }, 60)) << run.err();
    EXPECT_EQ(kro_test::run_shell("xmllint --noout '" + saved + "'"), 0);
    const std::string text = kro_test::read_file(saved);
    EXPECT_EQ(kro_e2e::count_of(text, "<PlaylistItem "), 3u) << text;
    EXPECT_EQ(kro_e2e::count_of(text, "RowComment=\"00:00:10:00\""), 1u) << text;
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();

    // The saved file loads back: a second run, on the Preload tab again,
    // fires from it.
    kro_test::write_file(config("config.xml"), playlist_config());
    kro_test::write_file(work() + "/show.kroshowfile",
                         "<kro_showfile kro_showfile=\"2614\"><showfilemembers setfile=\"" + work() +
                             "/set.krs\" preloadfile=\"" + work() + "/bank.kropreload\" playlistfile=\"" + saved +
                             "\" /></kro_showfile>");
    kro_e2e::program_run again(work(), resources());
    const x_window canvas2 = kro_e2e::wait_for_canvas(again, 120);
    ASSERT_FALSE(canvas2.id.empty()) << again.err();
    const units at2(canvas2);
    picture reloaded;
    for (int attempt = 0; attempt < 30 && reloaded.rgb.empty(); ++attempt) {
        send("/kro/playlist/gotostart", "f 0");
        send("/kro/playlist/play", "f 1");
        send("/kro/playlist/play", "f 0");
        reloaded = kro_e2e::wait_for(
            again, canvas2, [&](const picture &p) { return colour_near(track_one(p, at2), 255, 0, 0); }, 3);
    }
    EXPECT_FALSE(reloaded.rgb.empty()) << "the saved playlist did not play\n" << again.err();
    EXPECT_EQ(again.err().find("Could not load playlist"), std::string::npos) << again.err();
    EXPECT_EQ(again.stop(SIGTERM, 60), 0) << again.err();
}

}  // namespace
