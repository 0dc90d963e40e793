// Starts the real program on a show-file list whose preload bank holds a red
// and a blue picture and whose playlist fires places 1, 2, 1 down its first
// column, the third row commented with a time code. OSC plays, goes to the
// start and sends MIDI time code; a click on the Play button of the Playlist
// tab plays too; "Save Playlist as.." writes the playlist. Then the tab and
// the "&Playlist" menu are worked as an operator would: a click on a row
// comment chooses the next cue, "Clear Playlist" rebuilds the grid, "Insert
// Playlist" takes a file through both of its dialogs, and the wizard fills a
// column from a text file dropped on it; the results are read from the output
// window and from saved playlists.
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;
using units = kro_e2e::canvas_units;

int osc_port() { return 41000 + int(getpid() % 500) * 4; }

// With the output window shown in the screen's corner, and the grid that
// "Clear Playlist" builds.
std::string playlist_config(bool output_window = false, int columns = 3)
{
    int width = 1920, height = 1080;
    if (output_window)
        kro_e2e::screen_size(width, height);
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" defaultshowfile=\"show.kroshowfile\">"
           "<set width=\"5\" /><editor last_active_tab=\"0\" />"
           "<playlistgrid cols=\"" + std::to_string(columns) + "\" cues=\"20\" /></misc>"
           "<out showoutwin=\"" + std::string(output_window ? "1" : "0") + "\" sizeX=\"64\" sizeY=\"48\" posX=\"" +
           std::to_string(width - 70) + "\" posY=\"" + std::to_string(height - 60) + "\" /></windows>"
           "<osc receive=\"1\"><receiving port=\"" + std::to_string(osc_port()) +
           "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" /></osc>"
           "</Configuration0></KroventisConfiguration20>\n";
}

std::string trigger_cel(int place)
{
    return "<PlaylistItem Type=\"1\" PreloadIndex=\"" + std::to_string(place) +
           "\" FadeInTime=\"0\" FadeOutTime=\"0\" StartDelay=\"0\" ClearOnEnd=\"0\" ClipTriggerMode=\"default\" />";
}

// Where the parts of the Playlist tab lie on the canvas: the playlist is
// 30 x 31 units over the editor's page area, its page's grid hanging from
// the page's top edge at playlist y 26.6, 1.1 a row.
struct playlist_tab {
    explicit playlist_tab(const x_window &canvas) : at(canvas)
    {
        p = 30.0 * 17.0 / canvas.width;
        page_x = 8.5 / 30;
        page_y = (at.top - 2 * p) / 31;
    }
    int x(double playlist_x) const { return at.x(playlist_x * page_x); }
    int y(double playlist_y) const { return at.y(2 * p + playlist_y * page_y); }
    // The middle of the comment of row k (0-based).
    int comment_x() const { return x(0.2 + 0.1 + 2.25); }
    int comment_y(int k) const { return y(9.1 + 17.5 - 1.1 * (k + 1) + 0.5); }
    int play_x() const { return x(0.2 + 8.8 + 0.05 + 2 * 2.0 + 1.95 / 2); }
    int play_y() const { return y(0.2 + 8 + 0.2 + 0.5 + 0.2 + 17.7 + 0.75); }
    void show(const x_window &canvas) const { kro_e2e::click(canvas, at.x(8.5 / 6 * 1.5), at.y(p + p / 2)); }
    units at;
    double p, page_x, page_y;
};

class playlist_e2e : public kro_e2e::program_test {
protected:
    explicit playlist_e2e(std::string config_text) : program_test(std::move(config_text)) {}

    void send(const std::string &address, const std::string &types_and_values)
    {
        kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(osc_port()) + " " + address + " " +
                            types_and_values);
    }
    // A red place 1, a blue place 2 (and with green a green place 3), and a
    // playlist of one column of the cels with the comments, all named by the
    // show file the program opens.
    void write_show(const std::string &cels, const std::string &comments = "", bool green = false)
    {
        const std::string red = make_picture("red.png", "rgb(255,0,0)", 64, 48);
        const std::string blue = make_picture("blue.png", "rgb(0,0,255)", 64, 48);
        const std::string third = green ? make_picture("green.png", "rgb(0,255,0)", 64, 48) : std::string();
        kro_test::write_file(work() + "/set.krs",
                             "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment></KroventisSet_V2_0>");
        auto place = [](int n, const std::string &movie) {
            return "<clipdescription place=\"" + std::to_string(n) +
                   "\" track_placement_index=\"0\" layer_placement_index=\"1\" comment=\"p\"><Clip movie=\"" +
                   movie + "\"><InnerWidget id=\"" + std::to_string(n + 1) + "\" /></Clip></clipdescription>";
        };
        kro_test::write_file(work() + "/bank.kropreload", "<kroventis_preload_file version=\"2614\">" +
                                                              place(0, red) + place(1, blue) +
                                                              (green ? place(2, third) : std::string()) +
                                                              "</kroventis_preload_file>");
        kro_test::write_file(work() + "/cues.kroplaylist",
                             "<kroventis_playlist_file KroventisPlaylistVersion2=\"2614\">"
                             "<KroventisPlaylistContainerVersion2><PlaylistContainerCol ColWidth=\"9\">" +
                                 cels + "</PlaylistContainerCol>" + comments +
                                 "</KroventisPlaylistContainerVersion2></kroventis_playlist_file>");
        write_show_file(work() + "/cues.kroplaylist");
    }
    // The main window, focused, then the Playlist menu's entry so many down
    // from "Load Playlist": Alt+F opens File (the one menu whose mnemonic no
    // other shares), three to the right is Playlist.
    static void menu_entry(kro_e2e::program_run &run, int down)
    {
        x_window main;
        for (const x_window &w : kro_e2e::windows_of(run.id()))
            if (w.width > main.width)
                main = w;
        kro_e2e::xdotool("windowfocus --sync " + main.id);
        kro_e2e::xdotool("key --clearmodifiers alt+f");
        kro_e2e::xdotool("key --delay 100 Right Right Right");
        std::string keys;
        for (int i = 0; i < down; ++i)
            keys += " Down";
        if (!keys.empty())
            kro_e2e::xdotool("key --delay 100" + keys);
        // The menu takes its Return only once it has settled on the entry.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kro_e2e::xdotool("key Return");
    }
    // Types the name of the path (a file of the working folder, where the
    // dialogs open) into the file dialog that opens and accepts it. A whole
    // path through the temporary folder loses keys to the field's
    // completion, which lists that folder's many entries meanwhile.
    static bool answer_file_dialog(kro_e2e::program_run &run, const std::vector<x_window> &before,
                                   const std::string &path)
    {
        const x_window dialog = kro_e2e::wait_for_new_window(run, before, 60);
        return !dialog.id.empty() && kro_e2e::answer_dialog(run, dialog, path.substr(path.rfind('/') + 1));
    }
    // "Save Playlist as.." to the path; the file's text, "" when none came.
    std::string save_as(kro_e2e::program_run &run, const std::string &path)
    {
        const std::vector<x_window> before = kro_e2e::windows_of(run.id());
        menu_entry(run, 2);
        if (!answer_file_dialog(run, before, path))
            return "";
        if (!kro_test::wait_until([&] { return kro_test::file_exists(path); }, 60))
            return "";
        EXPECT_EQ(kro_test::run_shell("xmllint --noout '" + path + "'"), 0);
        return kro_test::read_file(path);
    }
    void write_show_file(const std::string &playlist)
    {
        kro_test::write_file(work() + "/show.kroshowfile",
                             "<kro_showfile kro_showfile=\"2614\"><showfilemembers setfile=\"" + work() +
                                 "/set.krs\" preloadfile=\"" + work() + "/bank.kropreload\" playlistfile=\"" +
                                 playlist + "\" /></kro_showfile>");
    }
};

class PlaylistE2e : public playlist_e2e {
protected:
    PlaylistE2e() : playlist_e2e(playlist_config()) {}
    // Track 1's picture in the track manager.
    static colour track_one(const picture &p, const units &at) { return kro_e2e::track_picture(p, at, 2, 0); }
};

TEST_F(PlaylistE2e, OscTimeCodeAndTheButtonFireTheCuesAndTheFileIsSaved)
{
    for (const char *tool : {"oscsend", "xdotool", "xmllint"})
        if (!kro_e2e::on_path(tool))
            GTEST_SKIP() << "needs " << tool;
    write_show(trigger_cel(1) + trigger_cel(2) + trigger_cel(1),
               "<PlaylistContainerRowComment RowComment=\"Red\" RowCommentWidth=\"4.5\" />"
               "<PlaylistContainerRowComment RowComment=\"Blue\" />"
               "<PlaylistContainerRowComment RowComment=\"00:00:10:00\" />");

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
    // Play button.
    const playlist_tab tab(canvas);
    tab.show(canvas);
    const int play_x = tab.play_x(), play_y = tab.play_y();
    picture clicked;
    for (int attempt = 0; attempt < 10 && clicked.rgb.empty(); ++attempt) {
        kro_e2e::click(canvas, play_x, play_y);
        clicked = kro_e2e::wait_for(run, canvas, shows(255, 0, 0), 3);
    }
    EXPECT_FALSE(clicked.rgb.empty()) << "the Play button did not fire\n" << run.err();

    const std::string saved = work() + "/saved.kroplaylist";
    ASSERT_FALSE(save_as(run, saved).empty()) << "nothing saved\n" << run.err();
    const std::string text = kro_test::read_file(saved);
    EXPECT_EQ(kro_e2e::count_of(text, "<PlaylistItem "), 3u) << text;
    EXPECT_EQ(kro_e2e::count_of(text, "RowComment=\"00:00:10:00\""), 1u) << text;
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();

    // The saved file loads back: a second run, on the Preload tab again,
    // fires from it.
    kro_test::write_file(config("config.xml"), playlist_config());
    write_show_file(saved);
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

class PlaylistEditE2e : public playlist_e2e {
protected:
    PlaylistEditE2e() : playlist_e2e(playlist_config(true, 2)) {}

    // The canvas and the output window once the places play; false (after
    // saying why) when either never came.
    bool start(kro_e2e::program_run &run, x_window &canvas, x_window &output)
    {
        canvas = kro_e2e::wait_for_canvas(run, 120);
        output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
        if (canvas.id.empty() || output.id.empty() || !wait_for_places(run, output)) {
            ADD_FAILURE() << "no canvas, output window or playing places\n" << run.err();
            return false;
        }
        return true;
    }

    // Plays from the start by OSC until the first cue's red shows: the
    // places are filled then.
    bool wait_for_places(kro_e2e::program_run &run, const x_window &output)
    {
        picture first;
        for (int attempt = 0; attempt < 30 && first.rgb.empty(); ++attempt) {
            send("/kro/playlist/gotostart", "f 0");
            send("/kro/playlist/play", "f 1");
            send("/kro/playlist/play", "f 0");
            first = kro_e2e::wait_for(run, output, shows(255, 0, 0), 3);
        }
        send("/kro/playlist/gotostart", "f 0");
        return !first.rgb.empty() && !kro_e2e::wait_for(run, output, shows(0, 0, 0), 30).rgb.empty();
    }
    static std::function<bool(const picture &)> shows(int r, int g, int b)
    {
        return [r, g, b](const picture &p) {
            return !p.rgb.empty() && kro_e2e::colour_near(p.pixel(p.width / 2, p.height / 2), r, g, b);
        };
    }
    // Right-clicks the cel at x, y and chooses the menu's entry so many down
    // by keys, until the canvas shows what the condition waits for. A busy
    // machine may take the click late or lose it: each try waits for the menu
    // to show, chooses, and waits for it to go before the canvas is read, so
    // no try overlaps the next.
    static bool choose_cel_action(kro_e2e::program_run &run, const x_window &canvas, int x, int y, int down,
                                  const std::function<bool(const picture &)> &shown)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::vector<x_window> before = kro_e2e::windows_of(run.id());
            kro_e2e::move_to(canvas, x, y);
            kro_e2e::xdotool("mousedown 3");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kro_e2e::xdotool("mouseup 3");
            const x_window menu = kro_e2e::wait_for_new_window(run, before, 30);
            if (menu.id.empty())
                continue;
            // The menu takes its keys once it has settled.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            std::string keys = "key --delay 150";
            for (int i = 0; i < down; ++i)
                keys += " Down";
            kro_e2e::xdotool(keys);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            kro_e2e::xdotool("key Return");
            if (!kro_test::wait_until([&] { return !kro_e2e::viewable(menu.id); }, 30))
                kro_e2e::xdotool("key Escape");
            if (!kro_e2e::wait_for(run, canvas, shown, 20).rgb.empty())
                return true;
        }
        return false;
    }
    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        for (const char *tool : {"oscsend", "xdotool", "xmllint"})
            ASSERT_TRUE(kro_e2e::on_path(tool)) << "needs " << tool;
    }
};

TEST_F(PlaylistEditE2e, AClickOnARowCommentChoosesTheCueThatPlayFires)
{
    std::string cels;
    for (int r = 0; r < 8; ++r)
        cels += trigger_cel(r == 5 ? 2 : 1);
    write_show(cels);
    kro_e2e::program_run run(work(), resources());
    x_window canvas, output;
    ASSERT_TRUE(start(run, canvas, output));

    const playlist_tab tab(canvas);
    tab.show(canvas);
    picture blue;
    for (int attempt = 0; attempt < 10 && blue.rgb.empty(); ++attempt) {
        kro_e2e::click(canvas, tab.comment_x(), tab.comment_y(5));
        kro_e2e::click(canvas, tab.play_x(), tab.play_y());
        blue = kro_e2e::wait_for(run, output, shows(0, 0, 255), 3);
        if (blue.rgb.empty())
            send("/kro/playlist/gotostart", "f 0");
    }
    EXPECT_FALSE(blue.rgb.empty()) << "row 6 did not fire\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(PlaylistEditE2e, ClearAndInsertChangeWhatTheSavedPlaylistHolds)
{
    write_show(trigger_cel(1) + trigger_cel(2) + trigger_cel(1));
    const std::string inserted = work() + "/inserted.kroplaylist";
    std::string marked;
    for (int r = 0; r < 3; ++r)
        marked += "<PlaylistItem Type=\"5\" IOCommand=\"/inserted\" />";
    kro_test::write_file(inserted, "<kroventis_playlist_file KroventisPlaylistVersion2=\"2614\">"
                                   "<KroventisPlaylistContainerVersion2><PlaylistContainerCol ColWidth=\"9\">" +
                                       marked + "</PlaylistContainerCol></KroventisPlaylistContainerVersion2>"
                                                "</kroventis_playlist_file>");
    kro_e2e::program_run run(work(), resources());
    x_window canvas, output;
    ASSERT_TRUE(start(run, canvas, output));

    // "Clear Playlist" gives the configured 2 x 20 grid of empty cels.
    menu_entry(run, 4);
    const std::string cleared = save_as(run, work() + "/cleared.kroplaylist");
    EXPECT_EQ(kro_e2e::count_of(cleared, "<PlaylistContainerCol "), 2u) << cleared;
    EXPECT_EQ(kro_e2e::count_of(cleared, "<PlaylistItem "), 40u) << cleared;
    EXPECT_EQ(kro_e2e::count_of(cleared, "Type=\"1\""), 0u) << cleared;

    // "Insert Playlist": the file, then in the insert dialog row 21 (one
    // past the last cue) from the row field left of "Ok".
    const std::vector<x_window> before = kro_e2e::windows_of(run.id());
    menu_entry(run, 3);
    ASSERT_TRUE(answer_file_dialog(run, before, inserted)) << "no file dialog\n" << run.err();
    const x_window dialog = kro_e2e::wait_for_window(run, "Insert Playlist", 60);
    ASSERT_FALSE(dialog.id.empty()) << "no insert dialog\n" << run.err();
    kro_e2e::xdotool("windowfocus --sync " + dialog.id);
    kro_e2e::xdotool("key --clearmodifiers shift+Tab");
    kro_e2e::xdotool("key --clearmodifiers ctrl+a");
    kro_e2e::xdotool("type --delay 20 '21'");
    kro_e2e::xdotool("key --clearmodifiers Tab");
    kro_e2e::xdotool("key --clearmodifiers Return");
    ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(dialog.id); }, 30));

    const std::string after = save_as(run, work() + "/after.kroplaylist");
    EXPECT_EQ(kro_e2e::count_of(after, "IOCommand=\"/inserted\""), 3u) << after;
    EXPECT_EQ(kro_e2e::count_of(after, "<PlaylistItem "), 2u * 23) << after;
    // "Save Playlist as.." wrote the last file; the inserted one is untouched.
    EXPECT_EQ(kro_e2e::count_of(kro_test::read_file(inserted), "<PlaylistItem "), 3u);
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(PlaylistEditE2e, TheWizardFillsAColumnFromADroppedTextFile)
{
    write_show(trigger_cel(1));
    const std::string slides = work() + "/slides.txt";
    kro_test::write_file(slides, "Welcome\r\nAct one  \r\nGood night\r\n");
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    kro_e2e::program_run run(work(), resources());
    x_window canvas, output;
    ASSERT_TRUE(start(run, canvas, output));

    menu_entry(run, 5);
    const x_window wizard = kro_e2e::wait_for_window(run, "Playlist Creation Wizard", 60);
    ASSERT_FALSE(wizard.id.empty()) << "no wizard\n" << run.err();
    // "Text to Playlist": back from "Create" through the enabled controls to
    // the wizard type's buttons, then the second one.
    kro_e2e::xdotool("windowfocus --sync " + wizard.id);
    for (int i = 0; i < 9; ++i)
        kro_e2e::xdotool("key --clearmodifiers shift+Tab");
    kro_e2e::xdotool("key --clearmodifiers Right");
    kro_e2e::xdotool("key --clearmodifiers space");
    // The enabled text field is the first white box down the right column.
    int field_x = 0, field_y = -1;
    const picture enabled = kro_e2e::wait_for(
        run, wizard,
        [&](const picture &p) {
            field_x = p.width * 8 / 10;
            int run_start = -1;
            for (int y = 0; y < p.height; ++y) {
                const colour c = p.pixel(field_x, y);
                if (c.r == 255 && c.g == 255 && c.b == 255) {
                    if (run_start < 0)
                        run_start = y;
                    if (y - run_start >= 40) {
                        field_y = run_start + 20;
                        return true;
                    }
                } else {
                    run_start = -1;
                }
            }
            return false;
        },
        30);
    ASSERT_FALSE(enabled.rgb.empty()) << "the text field was not enabled\n" << run.err();
    EXPECT_EQ(source.drop(wizard.id, {slides}, field_x, field_y), "");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // "Create", the default button, sits left of the middle of the bottom row.
    kro_e2e::click(wizard, enabled.width / 2 - 45, enabled.height - 24);
    ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(wizard.id); }, 30)) << run.err();

    const std::string saved = save_as(run, work() + "/slides.kroplaylist");
    EXPECT_EQ(kro_e2e::count_of(saved, "PreloadTriggerTextOrMedia=\"text\""), 3u) << saved;
    for (const char *title : {"Welcome", "Act one", "Good night"})
        EXPECT_EQ(kro_e2e::count_of(saved, std::string("PreloadTitleTextString=\"") + title + "\""), 1u)
            << title << "\n" << saved;
    // Column 1's first three rows, in order.
    const size_t first = saved.find("<PlaylistContainerCol ");
    const size_t second = saved.find("<PlaylistContainerCol ", first + 1);
    const std::string column1 = saved.substr(first, second - first);
    EXPECT_LT(column1.find("Welcome"), column1.find("Act one"));
    EXPECT_LT(column1.find("Act one"), column1.find("Good night"));
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

}  // namespace

namespace {

// The cel menu: a right-click on a cel opens it, keys choose an entry, the
// saved playlist holds the cel's new action and the inspector shows its form.
TEST_F(PlaylistEditE2e, TheCelMenuChosenByKeysGivesTheCelItsAction)
{
    write_show(trigger_cel(1) + "<PlaylistItem Type=\"0\" />" + "<PlaylistItem Type=\"0\" />");
    kro_e2e::program_run run(work(), resources());
    x_window canvas, output;
    ASSERT_TRUE(start(run, canvas, output));
    const playlist_tab tab(canvas);
    tab.show(canvas);

    // The second cel of the first column: after the comment column (4.5
    // wide from 0.3) and its gap, the middle of a column 9 wide.
    const int x = tab.x(0.3 + 4.5 + 0.1 + 4.5), y = tab.comment_y(1);

    // The inspector of the bottom-left panel shows the auto step's form:
    // one row of controls ("After ( ms )", the time, the direction and the
    // amount, whose figure and "- +" reach the row's right quarter) and
    // nothing below it, where the trigger form has its rows and preview.
    const auto auto_step_form = [&](const picture &p) {
        bool right_quarter = false;
        for (int py = tab.y(7.8); py < tab.y(6.9) && !right_quarter; ++py)
            for (int px = tab.x(22); px < tab.x(29.5) && !right_quarter; ++px) {
                const colour c = p.pixel(px, py);
                right_quarter = c.r > 200 && c.g > 200 && c.b > 200;
            }
        if (!right_quarter)
            return false;
        const colour panel = p.pixel(tab.x(0.8), tab.y(6.3));
        for (int py = tab.y(6.3); py < tab.y(0.5); ++py)
            for (int px = tab.x(0.8); px < tab.x(29.2); ++px)
                if (!(p.pixel(px, py) == panel))
                    return false;
        return true;
    };
    // "Make auto step" is the menu's fourth entry.
    EXPECT_TRUE(choose_cel_action(run, canvas, x, y, 4, auto_step_form))
        << "no auto step form in the inspector\n" << run.err();

    const std::string saved = save_as(run, work() + "/menu.kroplaylist");
    const size_t first = saved.find("<PlaylistItem ");
    const size_t second = saved.find("<PlaylistItem ", first + 1);
    const size_t third = saved.find("<PlaylistItem ", second + 1);
    ASSERT_NE(third, std::string::npos) << saved;
    EXPECT_NE(saved.substr(first, second - first).find("Type=\"1\" StartDelay=\"0\" FadeInTime=\"0\" FadeOutTime=\"0\" "
                                                       "PreloadIndex=\"1\""),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.substr(second, third - second).find("Type=\"3\""), std::string::npos) << saved;
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

}  // namespace

namespace {

// A patch of the set dragged onto a cel: its clip goes into the first free
// place and the cel triggers it.
TEST_F(PlaylistEditE2e, APatchDroppedOnACelBecomesATriggerOfAFreePlace)
{
    write_show("<PlaylistItem Type=\"0\" /><PlaylistItem Type=\"0\" />");
    const std::string red = work() + "/red.png";
    kro_test::write_file(work() + "/set.krs",
                         "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment>"
                         "<KroventisPatch_V2_0 fade_in_mode=\"none\" fade_in_time=\"250\" keep_running=\"0\" "
                         "title=\"Red\"><Track><Clip movie=\"" + red + "\" transX=\"0.3\"><InnerWidget id=\"1\" />"
                         "</Clip><Layer clipid=\"000001\" positioninstack=\"0\" /></Track></KroventisPatch_V2_0>"
                         "</KroventisSet_V2_0>");
    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(canvas.id.empty() || output.id.empty()) << run.err();
    const playlist_tab tab(canvas);
    tab.show(canvas);
    const kro_e2e::set_geometry set(canvas);
    const units at(canvas);

    std::string saved;
    for (int attempt = 0; attempt < 3 && saved.find("Type=\"1\"") == std::string::npos; ++attempt) {
        const int from_x = at.x(set.tile_x()), from_y = at.y(set.tile_y(0));
        const int to_x = tab.x(0.3 + 4.5 + 0.1 + 4.5), to_y = tab.comment_y(0);
        kro_e2e::move_to(canvas, from_x, from_y);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        kro_e2e::xdotool("mousedown 1");
        for (int i = 1; i <= 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kro_e2e::move_to(canvas, from_x + (to_x - from_x) * i / 10, from_y + (to_y - from_y) * i / 10);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kro_e2e::xdotool("mouseup 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        saved = save_as(run, work() + "/patch" + std::to_string(attempt) + ".kroplaylist");
    }
    const size_t first = saved.find("<PlaylistItem ");
    const size_t second = saved.find("<PlaylistItem ", first + 1);
    ASSERT_NE(second, std::string::npos) << saved << run.err();
    const std::string cel = saved.substr(first, second - first);
    // Places 1 and 2 hold the show's pictures: the clip went to place 3.
    EXPECT_NE(cel.find("Type=\"1\" StartDelay=\"0\" FadeInTime=\"250\" FadeOutTime=\"250\" PreloadIndex=\"3\""),
              std::string::npos)
        << saved;
    EXPECT_NE(cel.find("Comment=\"red.png\""), std::string::npos) << cel;  // the face names the clip
    EXPECT_NE(cel.find("ClipPlayMode=\"oneshot\""), std::string::npos) << cel;

    picture shown;
    for (int attempt = 0; attempt < 10 && shown.rgb.empty(); ++attempt) {
        send("/kro/playlist/gotostart", "f 0");
        send("/kro/playlist/play", "f 1");
        send("/kro/playlist/play", "f 0");
        shown = kro_e2e::wait_for(run, output, shows(255, 0, 0), 3);
    }
    EXPECT_FALSE(shown.rgb.empty()) << "the imported cel did not play\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

}  // namespace

namespace {

// The output window keeps showing the colour over several looks a second
// apart: nothing faded it out after the frame it came in.
bool keeps_showing(kro_e2e::program_run &run, const x_window &output, int r, int g, int b)
{
    for (int look = 0; look < 3; ++look) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const picture p = kro_e2e::screenshot(output);
        if (p.rgb.empty() || !kro_e2e::colour_near(p.pixel(p.width / 2, p.height / 2), r, g, b)) {
            ADD_FAILURE() << "look " << look << " no longer shows " << r << "," << g << "," << b << "\n"
                          << run.err();
            return false;
        }
    }
    return true;
}

// A still picture fired by a "default" cel stands in the output window until
// the next cue replaces it.
TEST_F(PlaylistEditE2e, AStillFiredByADefaultCelStaysUntilTheNextCue)
{
    write_show(trigger_cel(1) + trigger_cel(2));
    kro_e2e::program_run run(work(), resources());
    x_window canvas, output;
    ASSERT_TRUE(start(run, canvas, output));

    send("/kro/playlist/play", "f 1");
    send("/kro/playlist/play", "f 0");
    ASSERT_FALSE(kro_e2e::wait_for(run, output, shows(255, 0, 0), 30).rgb.empty()) << run.err();
    EXPECT_TRUE(keeps_showing(run, output, 255, 0, 0));

    send("/kro/playlist/play", "f 1");
    send("/kro/playlist/play", "f 0");
    ASSERT_FALSE(kro_e2e::wait_for(run, output, shows(0, 0, 255), 30).rgb.empty()) << run.err();
    EXPECT_TRUE(keeps_showing(run, output, 0, 0, 255));
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

// "GoToCue" by OSC fires the row it names, once: with red, blue and green
// rows, row 2 (counted from 0) leaves green in the output window.
TEST_F(PlaylistEditE2e, GoToCueByOscFiresTheRowAskedOnce)
{
    write_show(trigger_cel(1) + trigger_cel(2) + trigger_cel(3), "", true);
    kro_e2e::program_run run(work(), resources());
    x_window canvas, output;
    ASSERT_TRUE(start(run, canvas, output));

    bool green = false;
    for (int attempt = 0; attempt < 10 && !green; ++attempt) {
        send("/kro/playlist/GoToCue", "f 2");
        green = !kro_e2e::wait_for(run, output, shows(0, 255, 0), 5).rgb.empty();
    }
    ASSERT_TRUE(green) << "row 2 never showed\n" << run.err();
    EXPECT_TRUE(keeps_showing(run, output, 0, 255, 0));
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

// Two pages: only the first is drawn on the Playlist tab, so a click on the
// track manager, where a second page beside it would lie, leaves the first
// page active; the tab's ">" makes the second active.
TEST_F(PlaylistEditE2e, ASecondPageTakesNoClicksOutsideTheTabAndItsButtonReachesIt)
{
    write_show(trigger_cel(1));
    const auto page = [](const std::string &cel) {
        return "<KroventisPlaylistContainerVersion2><PlaylistContainerCol ColWidth=\"9\">" + cel + cel + cel +
               "</PlaylistContainerCol></KroventisPlaylistContainerVersion2>";
    };
    kro_test::write_file(work() + "/cues.kroplaylist", "<kroventis_playlist_file KroventisPlaylistVersion2=\"2614\">" +
                                                           page(trigger_cel(1)) + page(trigger_cel(2)) +
                                                           "</kroventis_playlist_file>");
    kro_e2e::program_run run(work(), resources());
    x_window canvas, output;
    ASSERT_TRUE(start(run, canvas, output));
    const playlist_tab tab(canvas);
    tab.show(canvas);
    const units at(canvas);

    // The empty part of the track manager below its tracks, where the second
    // page's first cel column would be drawn beside the first page.
    for (int i = 0; i < 2; ++i) {
        kro_e2e::click(canvas, at.x(10.0), at.y(4.5));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    send("/kro/playlist/play", "f 1");
    send("/kro/playlist/play", "f 0");
    EXPECT_FALSE(kro_e2e::wait_for(run, output, shows(255, 0, 0), 30).rgb.empty())
        << "the first page's cue did not fire\n" << run.err();

    // ">" right of "GoToCue" and the page number, on the second line. Going
    // to the start empties the output and makes the first page active again,
    // so every try begins alike.
    bool second = false;
    for (int attempt = 0; attempt < 5 && !second; ++attempt) {
        send("/kro/playlist/gotostart", "f 0");
        if (kro_e2e::wait_for(run, output, shows(0, 0, 0), 30).rgb.empty())
            continue;
        kro_e2e::click(canvas, tab.x(0.2 + 11.2 + 0.05 + 3 + 0.05 + 1 + 0.05 + 2 + 0.05 + 0.5),
                       tab.y(0.2 + 8 + 0.2 + 0.5 + 0.2 + 17.7 + 1.5 + 0.05 + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        send("/kro/playlist/play", "f 1");
        send("/kro/playlist/play", "f 0");
        second = !kro_e2e::wait_for(run, output, shows(0, 0, 255), 10).rgb.empty();
    }
    EXPECT_TRUE(second) << "\">\" did not reach the second page\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

}  // namespace

namespace {

// "Trigger a preload clip" from a cel's menu: the inspector shows the trigger
// form of place 1, and the "+" beside its number moves the cel to place 2.
TEST_F(PlaylistEditE2e, ANewTriggerCelShowsItsFormAndTakesItsPlaceByClicks)
{
    write_show(trigger_cel(1) + "<PlaylistItem Type=\"0\" />" + "<PlaylistItem Type=\"0\" />");
    kro_e2e::program_run run(work(), resources());
    x_window canvas, output;
    ASSERT_TRUE(start(run, canvas, output));
    const playlist_tab tab(canvas);
    tab.show(canvas);
    const int x = tab.x(0.3 + 4.5 + 0.1 + 4.5), y = tab.comment_y(1);

    // The form's second row, "Preload Index", holds light number text left
    // of the middle of the inspector.
    const auto trigger_form = [&](const picture &p) {
        for (int py = tab.y(6.8); py < tab.y(5.9); ++py)
            for (int px = tab.x(8); px < tab.x(13); ++px) {
                const colour c = p.pixel(px, py);
                if (c.r > 200 && c.g > 200 && c.b > 200)
                    return true;
            }
        return false;
    };
    // "Trigger a preload clip" is the menu's first entry.
    ASSERT_TRUE(choose_cel_action(run, canvas, x, y, 1, trigger_form))
        << "no trigger form in the inspector\n" << run.err();

    std::string saved = save_as(run, work() + "/trigger0.kroplaylist");
    const auto second_cel = [](const std::string &text) {
        const size_t first = text.find("<PlaylistItem ");
        const size_t second = text.find("<PlaylistItem ", first + 1);
        const size_t third = text.find("<PlaylistItem ", second + 1);
        return second == std::string::npos ? std::string() : text.substr(second, third - second);
    };
    EXPECT_NE(second_cel(saved).find("Type=\"1\""), std::string::npos) << saved;
    EXPECT_NE(second_cel(saved).find("PreloadIndex=\"1\""), std::string::npos) << saved;

    // "+" right of the number and its "-".
    for (int attempt = 0; attempt < 5 && second_cel(saved).find("PreloadIndex=\"2\"") == std::string::npos;
         ++attempt) {
        kro_e2e::click(canvas, tab.x(14.75), tab.y(6.35));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        saved = save_as(run, work() + "/trigger" + std::to_string(attempt + 1) + ".kroplaylist");
    }
    EXPECT_NE(second_cel(saved).find("PreloadIndex=\"2\""), std::string::npos) << saved;
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

}  // namespace
