// Starts the real program and works the file cache and stability settings
// from outside as the operator does: the shortcuts typed with xdotool, the
// cache root deleted in its tree while oscdump hears the frames go on, a
// settings password set twice, and what the quit leaves in config.xml.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace fs = std::filesystem;
using kro_e2e::program_run;
using kro_e2e::x_window;
using kro_e2e::xdotool;

namespace {

int reply_port() { return 27600 + int(getpid() % 500) * 2; }

// oscdump on the program's reply port, its lines in a file of the working
// folder, stopped with the test.
class reply_listener {
public:
    explicit reply_listener(const std::string &work) : path(work + "/replies.txt")
    {
        const std::string pid_file = work + "/oscdump.pid";
        kro_test::run_shell("oscdump -L " + std::to_string(reply_port()) + " > '" + path + "' 2>&1 & echo $! > '" +
                            pid_file + "'");
        pid = std::atoi(kro_test::read_file(pid_file).c_str());
    }
    ~reply_listener()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
    }
    std::string text() const { return kro_test::read_file(path); }
    // The frame counters of the livesigns heard after offset bytes.
    std::vector<int> frames_after(size_t offset) const
    {
        const std::string all = text();
        const std::string rest = offset < all.size() ? all.substr(offset) : std::string();
        std::vector<int> frames;
        static const std::regex livesign("\"livesign\" (-?\\d+) (\\d+)");
        for (std::sregex_iterator it(rest.begin(), rest.end(), livesign), end; it != end; ++it)
            frames.push_back(std::stoi((*it)[2].str()));
        return frames;
    }

private:
    std::string path;
    pid_t pid = -1;
};

std::string settings_config(const std::string &cache)
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\"><set width=\"5\" /></misc>"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<filecache usecache=\"2\" abspath=\"" + cache + "/\" />"
           "<osc sendingreply=\"1\"><sendingreply port=\"" + std::to_string(reply_port()) +
           "\" address=\"127.0.0.1\" /></osc>"
           "</Configuration0></KroventisConfiguration20>\n";
}

class SettingsDialogsE2e : public kro_e2e::program_test {
protected:
    SettingsDialogsE2e() : program_test("") {}
    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(kro_e2e::on_path("oscdump") && kro_e2e::on_path("xdotool"));
        // Two chunk folders as the encoder leaves them, a folder linked to an
        // outside one, and a chunk file that is a link to an outside file.
        for (const char *folder : {"cache/clipmov", "cache/stillpng", "outside"})
            fs::create_directories(at(folder));
        for (const char *file : {"cache/clipmov/__0.krc", "cache/clipmov/__50.krc",
                                 "cache/clipmov/krovideoinfo.krovideoinfo", "cache/stillpng/__0.krc",
                                 "outside/keep.krc", "outside/target.krc"})
            kro_test::write_file(at(file), "chunk");
        fs::create_directory_symlink(at("outside"), at("cache/linked"));
        fs::create_symlink(at("outside/target.krc"), at("cache/outside.krc"));
        kro_test::write_file(config("config.xml"), settings_config(at("cache")));
    }
    std::string at(const std::string &relative) const { return work() + "/" + relative; }
    bool exists(const std::string &relative) const
    {
        std::error_code ec;
        return fs::symlink_status(at(relative), ec).type() != fs::file_type::not_found;
    }
    static void type_into(const x_window &window, const std::string &keys)
    {
        xdotool("windowfocus --sync " + window.id);
        xdotool("key --clearmodifiers " + keys);
    }
    static x_window wait_for_main(program_run &run)
    {
        kro_e2e::wait_for_canvas(run, 120);
        for (const x_window &w : kro_e2e::windows_of(run.id()))
            if (w.name.rfind("Kroventis Taravox Multihead Edition Linux", 0) == 0)
                return w;
        return x_window{};
    }
    // A viewable window of that name other than the one given.
    static x_window wait_for_another(program_run &run, const std::string &name, const std::string &not_id)
    {
        for (int i = 0; i < 300 && run.running(); ++i) {
            for (const x_window &w : kro_e2e::windows_of(run.id()))
                if (w.name == name && w.id != not_id && kro_e2e::viewable(w.id))
                    return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return x_window{};
    }
    // Clicks down the tree's first rows until the topmost one shows selected.
    static bool select_tree_root(const x_window &dialog)
    {
        for (int y = 60; y <= 100; y += 4) {
            kro_e2e::click(dialog, 120, y);
            const kro_e2e::picture shot = kro_e2e::screenshot(dialog);
            if (shot.rgb.empty())
                continue;
            const kro_e2e::colour c = shot.pixel(120, y);
            if (c.b > 150 && c.b > c.r + 60)
                return true;
        }
        return false;
    }
};

}  // namespace

TEST_F(SettingsDialogsE2e, TheCacheIsClearedWhileFramesRunAndAPasswordThenLocksTheSettings)
{
    reply_listener replies(work());
    program_run run(work(), resources());
    const x_window main = wait_for_main(run);
    ASSERT_FALSE(main.id.empty()) << run.err();

    type_into(main, "ctrl+6");
    const x_window cache = kro_e2e::wait_for_window(run, "Cache and File Settings", 60);
    ASSERT_FALSE(cache.id.empty()) << run.err();
    // Frames go on behind the dialog: the frame counter of the program's
    // livesigns still climbs.
    const size_t heard = replies.text().size();
    ASSERT_TRUE(kro_test::wait_until([&] {
        const std::vector<int> frames = replies.frames_after(heard);
        return frames.size() >= 2 && frames.back() > frames.front();
    }, 60)) << replies.text();
    EXPECT_TRUE(kro_e2e::viewable(cache.id));

    type_into(cache, "ctrl+Next");  // the "Cache Management" page
    ASSERT_TRUE(select_tree_root(cache));
    xdotool("key --clearmodifiers Tab");  // to "Delete"
    xdotool("key --clearmodifiers space");
    ASSERT_TRUE(kro_test::wait_until([&] { return !exists("cache/clipmov/__0.krc"); }, 30)) << run.err();
    for (const char *gone : {"cache/clipmov/__50.krc", "cache/stillpng/__0.krc", "cache/stillpng", "cache/outside.krc"})
        EXPECT_FALSE(exists(gone)) << gone;
    for (const char *kept : {"cache/clipmov/krovideoinfo.krovideoinfo", "cache/linked", "outside/keep.krc"})
        EXPECT_TRUE(exists(kept)) << kept;
    EXPECT_EQ(kro_test::read_file(at("outside/target.krc")), "chunk");
    type_into(cache, "Escape");
    ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(cache.id); }, 30));

    type_into(main, "ctrl+5");
    const x_window stability = kro_e2e::wait_for_window(run, "Stability and Performance", 60);
    ASSERT_FALSE(stability.id.empty()) << run.err();
    kro_e2e::click(stability, 30, 272);  // "Enable watchdog (r: at the next start)", stored only by OK
    kro_e2e::click(stability, 72, 158);  // "Set password"
    const x_window first = kro_e2e::wait_for_window(run, "Enter password", 60);
    ASSERT_FALSE(first.id.empty()) << run.err();
    xdotool("windowfocus --sync " + first.id);
    xdotool("type --delay 20 curtain");
    xdotool("key Return");
    const x_window again = wait_for_another(run, "Enter password", first.id);
    ASSERT_FALSE(again.id.empty()) << run.err();
    xdotool("windowfocus --sync " + again.id);
    xdotool("type --delay 20 curtain");
    xdotool("key Return");
    ASSERT_TRUE(kro_test::wait_until([&] { return kro_test::file_exists(at("password.txt")); }, 30)) << run.err();
    EXPECT_EQ(kro_test::read_file(at("password.txt")).rfind("pbkdf2-sha256$", 0), 0u);
    struct stat status {};
    ASSERT_EQ(stat(at("password.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // OK, the left of the two buttons centred at the bottom (Return would
    // press "Set password" again, which has the focus now).
    kro_e2e::click(stability, stability.width / 2 - 40, stability.height - 28);
    ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(stability.id); }, 30));

    type_into(main, "ctrl+6");
    const x_window lock = kro_e2e::wait_for_window(run, "Password needed", 60);
    ASSERT_FALSE(lock.id.empty()) << run.err();
    EXPECT_TRUE(kro_e2e::wait_for_window(run, "Cache and File Settings", 1).id.empty()) << "not before the password";
    type_into(lock, "Escape");

    ASSERT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    const std::string saved = kro_test::read_file(config("config.xml"));
    for (const char *key : {"executable=\"", "directory=\"", "crashmail=\"1\"", "loglevel=\"1\"", "watchdog=\"1\"",
                            "framerate=\"20\"", "vsync=\"0\"", "keystone_multisampling_size=\"0\"",
                            "perf_vj_or_mediaserver_mode=\"0\"", "perf_render_nearest_or_linear=\"0\"",
                            "video_disk_seconds_loadahead=\"8\""})
        EXPECT_NE(saved.find(key), std::string::npos) << key << "\n" << saved;
    EXPECT_TRUE(std::regex_search(saved, std::regex("<dialogStability[^>]* posx=\"")));
}

namespace {

class IntegerSettingsE2e : public kro_e2e::program_test {
protected:
    IntegerSettingsE2e() : program_test(kro_e2e::main_canvas_config()) {}
};

}  // namespace

// The output preview's zoom field ("% 100", an integer control at its
// bottom-right corner): a double click opens "Integer Settings"; Cancel
// leaves the field as it was, a number typed and OK changes it.
TEST_F(IntegerSettingsE2e, ADoubleClickOnAnIntegerFieldOpensItsSettings)
{
    program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const kro_e2e::canvas_units at(canvas);
    const int x = at.x(11.3), y = at.y(8.02);
    const int x0 = at.x(10.95), x1 = at.x(11.7), y0 = at.y(8.1), y1 = at.y(7.93);
    auto field = [&] {
        const kro_e2e::picture shot = kro_e2e::screenshot(canvas);
        return shot.rgb.empty() ? std::string() : shot.region(x0, y0, x1, y1);
    };
    // The toolkit takes a press within twice its double-click time (400 ms)
    // of a double click's first press as a triple click, and the press after
    // that as a first one: a double click follows the last one a second
    // later at the soonest.
    auto last_double_click = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    auto open_settings = [&] {
        kro_e2e::move_to(canvas, x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::this_thread::sleep_until(last_double_click + std::chrono::seconds(1));
        last_double_click = std::chrono::steady_clock::now();
        xdotool("click --repeat 2 --delay 80 1");
        return kro_e2e::wait_for_window(run, "Integer Settings", 30);
    };
    // Looked at with the pointer over it, as it will be after each run, once
    // what the pointer's rest shows has settled (two looks a second and a
    // half apart agree).
    kro_e2e::move_to(canvas, x, y);
    std::string before;
    ASSERT_TRUE(kro_test::wait_until(
        [&] {
            const std::string first = field();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            before = field();
            return !before.empty() && before == first;
        },
        60));

    const x_window cancelled = open_settings();
    ASSERT_FALSE(cancelled.id.empty()) << run.err();
    xdotool("windowfocus --sync " + cancelled.id);
    xdotool("type --delay 20 333");
    xdotool("key Escape");
    ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(cancelled.id); }, 30));
    EXPECT_TRUE(kro_test::wait_until([&] { return field() == before; }, 10)) << "Cancel changes nothing";

    const x_window dialog = open_settings();
    ASSERT_FALSE(dialog.id.empty()) << run.err();
    xdotool("windowfocus --sync " + dialog.id);
    xdotool("type --delay 20 250");  // replaces the selected value
    xdotool("key Return");
    ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(dialog.id); }, 30));
    EXPECT_TRUE(kro_test::wait_until([&] { const std::string now = field(); return !now.empty() && now != before; }, 30))
        << "the field shows the new value";
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
