// Starts the real program on a packed show file named as "defaultshowfile":
// the set it holds shows its patch tile, and the set's play button brings
// the patch's picture onto a track.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/kro_base64.h"
#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;

using units = kro_e2e::canvas_units;

using kro_e2e::set_geometry;

class ShowFileE2e : public kro_e2e::program_test {
protected:
    ShowFileE2e() : program_test(kro_e2e::with_default_show(kro_e2e::main_canvas_config(), "show.kro")) {}
};

// Names in a folder, without "." and "..".
std::vector<std::string> entries_of(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// TMPDIR pointed at a folder of the test while it lives.
class temporary_folder_scope {
public:
    explicit temporary_folder_scope(const std::string &folder)
    {
        const char *before = std::getenv("TMPDIR");
        had = before != nullptr;
        saved = before ? before : "";
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~temporary_folder_scope()
    {
        if (had)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool had = false;
    std::string saved;
};

TEST_F(ShowFileE2e, TheDefaultPackedShowBringsItsSetAndPlays)
{
    if (!kro_e2e::on_path("xdotool"))
        GTEST_SKIP() << "needs xdotool";
    const std::string red = make_picture("red.png", "rgb(255,0,0)", 64, 48);
    const std::string green_preview = make_picture("p0.jpg", "rgb(0,255,0)", 256, 256);
    kro_test::write_file(work() + "/set.krs",
                         "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment>"
                         "<KroventisPatch_V2_0 fade_in_mode=\"none\" fade_in_time=\"0\" keep_running=\"0\" "
                         "title=\"Red\"><Track><Clip movie=\"" + red + "\"><InnerWidget id=\"1\" /></Clip>"
                         "<Layer clipid=\"000001\" positioninstack=\"0\" /><PreviewPic data=\"" +
                             base64_encode(kro_test::read_file(green_preview)) +
                             "\" /></Track></KroventisPatch_V2_0></KroventisSet_V2_0>");
    ASSERT_TRUE(kro_e2e::pack_zip(work() + "/show.kro", {{"kro_saved.krs", work() + "/set.krs"}}));

    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const units at(canvas);
    const set_geometry set(canvas);
    const picture tile = kro_e2e::wait_for(
        run, canvas, [&](const picture &p) { return colour_near(p.pixel(at.x(set.tile_x()), at.y(set.tile_y(0))), 0, 255, 0); },
        60);
    ASSERT_FALSE(tile.rgb.empty()) << "the packed show's patch never showed\n" << run.err();

    kro_e2e::click(canvas, at.x(set.play_x()), at.y(set.play_y()));
    const picture played = kro_e2e::wait_for(
        run, canvas, [&](const picture &p) { return colour_near(kro_e2e::track_picture(p, at, 2, 1), 255, 0, 0); }, 60);
    ASSERT_FALSE(played.rgb.empty()) << "play did not bring the patch's picture\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

// A run killed with SIGKILL cannot clean up: the next start removes its
// temporary folders, and a save removes the temporaries a cut save left
// beside the file. Ctrl+S writes the packed show again with its mode kept.
TEST_F(ShowFileE2e, TheNextRunRemovesAKilledRunsTemporariesAndCtrlSKeepsTheShowsMode)
{
    if (!kro_e2e::on_path("xdotool"))
        GTEST_SKIP() << "needs xdotool";
    const std::string tmp = work() + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    temporary_folder_scope in_tmp(tmp);
    const std::string root = tmp + "/kroventis-" + std::to_string(getuid());
    const std::string show = work() + "/show.kro";
    kro_test::write_file(work() + "/set.krs",
                         "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment></KroventisSet_V2_0>");
    ASSERT_TRUE(kro_e2e::pack_zip(show, {{"kro_saved.krs", work() + "/set.krs"}}));
    ASSERT_EQ(chmod(show.c_str(), 0664), 0);

    std::string first_pid;
    {
        kro_e2e::program_run first(work(), resources());
        ASSERT_FALSE(kro_e2e::wait_for_canvas(first, 120).id.empty()) << first.err();
        first_pid = std::to_string(first.id());
        EXPECT_EQ(first.stop(SIGKILL, 60), -1);
    }
    // What a kill in the middle of loading and of saving leaves: a run folder
    // with a copy of a member, a cut archive beside the show.
    const std::string cut_load = root + "/" + first_pid + "-kroshowAbC123";
    ASSERT_EQ(mkdir(cut_load.c_str(), 0700), 0);
    kro_test::write_file(cut_load + "/kro_saved.krs", "copy");
    const std::string cut_save = show + ".tmp" + first_pid + "_0";
    kro_test::write_file(cut_save, "cut");
    std::vector<std::string> left;
    for (const std::string &name : entries_of(root))
        if (name.rfind(first_pid + "-", 0) == 0)
            left.push_back(name);
    ASSERT_FALSE(left.empty());

    kro_e2e::program_run second(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(second, 120);
    ASSERT_FALSE(canvas.id.empty()) << second.err();
    for (const std::string &name : left)
        EXPECT_FALSE(kro_test::file_exists(root + "/" + name)) << name << " of the killed run is left";

    struct stat before {};
    ASSERT_EQ(stat(show.c_str(), &before), 0);
    const units at(canvas);
    bool saved = false;
    // The key goes again until the show is written (a busy machine may drop
    // the first before the canvas takes the focus).
    for (int attempt = 0; attempt < 5 && !saved && second.running(); ++attempt) {
        kro_e2e::xdotool("windowfocus --sync " + canvas.id);
        kro_e2e::move_to(canvas, at.x(4.0), at.y(at.top / 2));
        kro_e2e::xdotool("key --clearmodifiers ctrl+s");
        for (int i = 0; i < 100 && !saved; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            struct stat now {};
            saved = stat(show.c_str(), &now) == 0 && !kro_test::file_exists(cut_save) &&
                    (now.st_mtim.tv_sec != before.st_mtim.tv_sec || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
                     now.st_ino != before.st_ino);
        }
    }
    ASSERT_TRUE(saved) << "Ctrl+S did not write the show\n" << second.err();
    struct stat after {};
    ASSERT_EQ(stat(show.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_EQ(second.stop(SIGTERM, 60), 0) << second.err();
}

}  // namespace
