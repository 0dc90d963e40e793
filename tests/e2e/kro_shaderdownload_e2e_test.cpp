// Starts the real program and works the shader management dialog from
// outside as the operator does: CTRL+3, the pack server typed into its box
// and "Update Shaders From" pressed, with a real HTTP server (Python's
// http.server on 127.0.0.1) serving a list of packs: one sent slowly, one
// whose checksum is wrong and one cut short. While the slow pack arrives the
// output window goes on playing a numbered movie; only the verified pack is
// written, and after OK it is in the clip's effect list and turns the output
// green. A port where nothing listens gives the connection message, and a
// deactivated pack double-clicked in the list is switched on by OK.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_ziparchive.h"
#include "effects/kro_packdownload.h"
#include "kro_e2e_support.h"
#include "kro_test_http.h"
#include "kro_test_support.h"

namespace fs = std::filesystem;
using kro_e2e::program_run;
using kro_e2e::x_window;
using kro_e2e::xdotool;

namespace {

const int out_width = 320, out_height = 180;

int osc_port() { return 21800 + int(getpid() % 200) * 2; }

std::string download_config()
{
    int width = 0, height = 0;
    kro_e2e::screen_size(width, height);
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"1\" sizeX=\"" + std::to_string(out_width) + "\" sizeY=\"" +
           std::to_string(out_height) + "\" posX=\"" + std::to_string(width - out_width - 10) + "\" posY=\"" +
           std::to_string(height - out_height - 10) + "\" /></windows>"
           "<osc receive=\"1\">"
           "<load_folders string_array_count=\"1\" item_0=\"movies\" />"
           "<receiving port=\"" + std::to_string(osc_port()) + "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" />"
           "</osc>"
           "</Configuration0></KroventisConfiguration20>\n";
}

void oscsend(const std::string &address, const std::string &types_and_values)
{
    kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(osc_port()) + " " + address + " " + types_and_values);
}

// A pack whose effect paints everything green, padded with pad bytes that
// deflate cannot shrink.
std::string green_pack(size_t pad)
{
    kro_test::temp_dir dir("kro_pack");
    kro_zip_writer zip(dir.file("p.zip"));
    zip.add("effects/Green.krf",
            "uniform sampler2D kro_tex_plus_0_kro;\n"
            "void main()\n"
            "{\n"
            "    vec4 c = texture2D(kro_tex_plus_0_kro, gl_TexCoord[0].st);\n"
            "    gl_FragColor = vec4(0.0, max(c.g, 1.0), 0.0, 1.0);\n"
            "}\n");
    std::mt19937 noise(11);
    std::string bytes(pad, '\0');
    for (char &c : bytes)
        c = char(noise());
    zip.add("textures/pad.bin", bytes);
    zip.finish();
    return kro_test::read_file(dir.file("p.zip"));
}

// 24 pictures of 64 MiB of zeros beside a source.
std::string bomb_pack()
{
    kro_test::temp_dir dir("kro_pack");
    kro_zip_writer zip(dir.file("p.zip"));
    zip.add("effects/Bomb.krf", "void main() { gl_FragColor = vec4(1.0); }\n");
    const std::string zeros(64u << 20, '\0');
    for (int n = 0; n < 24; ++n)
        zip.add("textures/p" + std::to_string(n) + ".bmp", zeros);
    zip.finish();
    return kro_test::read_file(dir.file("p.zip"));
}

bool greenish(const kro_e2e::picture &p)
{
    return !p.rgb.empty() && kro_e2e::colour_near(p.pixel(p.width / 2, p.height / 2), 0, 255, 0) &&
           kro_e2e::colour_near(p.pixel(p.width / 16, p.height / 2), 0, 255, 0);
}

class ShaderDownloadE2e : public kro_e2e::program_test {
protected:
    ShaderDownloadE2e() : program_test(download_config()) {}
    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(kro_e2e::on_path("xdotool") && kro_e2e::on_path("import") && kro_e2e::on_path("oscsend"));
        // Only the conversions and the empty effect stay, so that a new
        // pack's place in the effect list is known.
        for (const fs::directory_entry &entry : fs::directory_iterator(effects()))
            if (entry.path().filename() != "0-No-Effect.fxpack" && entry.path().filename().string().rfind("sys_", 0) != 0)
                fs::remove_all(entry.path());
        fs::create_directories(served.file("26"));
    }
    std::string effects() const { return resources() + "/effects"; }
    std::vector<std::string> effect_files() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry &entry : fs::directory_iterator(effects()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static x_window main_window(program_run &run)
    {
        kro_e2e::wait_for_canvas(run, 120);
        for (const x_window &w : kro_e2e::windows_of(run.id()))
            if (w.name.rfind("Kroventis Taravox Multihead Edition Linux", 0) == 0)
                return w;
        return x_window{};
    }
    // CTRL+3, the server typed into its box and "Update Shaders From"
    // pressed; the shader dialog.
    static x_window update_from(program_run &run, const x_window &main, const std::string &server)
    {
        xdotool("windowfocus --sync " + main.id);
        xdotool("key --clearmodifiers ctrl+3");
        const x_window dialog = kro_e2e::wait_for_window(run, "Shader Management", 60);
        if (dialog.id.empty())
            return dialog;
        xdotool("windowfocus --sync " + dialog.id);
        // The row of the button and the server box stands above the row of
        // OK and Cancel; the box takes the width right of the button.
        const int row_y = dialog.height - 81;
        kro_e2e::click(dialog, dialog.width - 100, row_y);
        xdotool("key --clearmodifiers ctrl+a");
        xdotool("type --delay 20 " + server);
        kro_e2e::click(dialog, 30, row_y);
        return dialog;
    }

    kro_test::temp_dir served{"kro_packserver"};
};

}  // namespace

TEST_F(ShaderDownloadE2e, OnlyTheVerifiedPackIsWrittenWhileTheOutputPlaysAndItAppliesAfterOk)
{
    fs::create_directories(work() + "/movies");
    ASSERT_TRUE(kro_e2e::make_numbered_movie(work() + "/movies/numbers.mp4", "-c:v libx264 -pix_fmt yuv420p -g 25",
                                             out_width, out_height));
    // Some 6 s at the server's slow pace.
    const std::string green = green_pack(120 << 10);
    const std::string other = green_pack(100);
    kro_test::write_file(served.file("26/slow-Green.fxpack"), green);
    kro_test::write_file(served.file("26/Wrong.fxpack"), other);
    kro_test::write_file(served.file("26/truncated-Cut.fxpack"), other);
    // A pack of 1.5 MB whose directory declares 1.5 GiB, listed with its
    // right checksum.
    const std::string bomb = bomb_pack();
    kro_test::write_file(served.file("26/Bomb.fxpack"), bomb);
    kro_test::write_file(served.file("26/fxpack.txt"), kro_sha256_hex(green) + "  slow-Green.fxpack\n" +
                                                           kro_sha256_hex(green) + "  Wrong.fxpack\n" +
                                                           kro_sha256_hex(other) + "  truncated-Cut.fxpack\n" +
                                                           kro_sha256_hex(bomb) + "  Bomb.fxpack\n");
    kro_test::http_peer server(served.path());
    ASSERT_TRUE(server.ok());

    program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    const x_window main = main_window(run);
    ASSERT_FALSE(main.id.empty()) << run.err();
    // The load is sent until the movie shows (OSC starts with the loop).
    bool playing = false;
    kro_e2e::wait_for(
        run, output,
        [&](const kro_e2e::picture &p) {
            if (!playing)
                oscsend("/kro/fixture/1", "ss load movies/numbers.mp4");
            playing = !p.rgb.empty() && kro_e2e::shown_number(p) > 0;
            return playing;
        },
        90);
    ASSERT_TRUE(playing) << run.err();

    const x_window dialog = update_from(run, main, "127.0.0.1:" + std::to_string(server.port));
    ASSERT_FALSE(dialog.id.empty()) << run.err();
    const x_window progress = kro_e2e::wait_for_window(run, "Updating shaders ... ", 60);
    ASSERT_FALSE(progress.id.empty()) << run.err();
    // The output goes on changing while the slow pack arrives.
    std::vector<int> numbers;
    kro_e2e::wait_for(
        run, output,
        [&](const kro_e2e::picture &p) {
            const int n = p.rgb.empty() ? -1 : kro_e2e::shown_number(p);
            if (n > 0 && (numbers.empty() || numbers.back() != n))
                numbers.push_back(n);
            return numbers.size() >= 4 || kro_test::file_exists(effects() + "/slow-Green.fxpack");
        },
        60);
    EXPECT_GE(numbers.size(), 4u) << "the output stood still during the transfer\n" << run.err();
    EXPECT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(progress.id); }, 60)) << run.err();

    for (const std::string &name : effect_files())
        EXPECT_TRUE(name == "0-No-Effect.fxpack" || name == "slow-Green.fxpack" || name.rfind("sys_", 0) == 0) << name;
    EXPECT_EQ(kro_test::read_file(effects() + "/slow-Green.fxpack"), green);
    EXPECT_FALSE(kro_test::file_exists(effects() + "/Wrong.fxpack")) << "a wrong checksum leaves no file";
    EXPECT_FALSE(kro_test::file_exists(effects() + "/truncated-Cut.fxpack")) << "a cut transfer leaves no file";
    EXPECT_FALSE(kro_test::file_exists(effects() + "/Bomb.fxpack")) << "a bomb is not written";
    EXPECT_EQ(kro_e2e::count_of(run.err(), "effect pack Bomb.fxpack from 127.0.0.1:" + std::to_string(server.port) +
                                               " not kept: it declares more than 128 MiB unpacked"),
              1u)
        << run.err();
    // Nothing new is applied before OK: the effect list has no such entry yet.
    oscsend("/kro/fixture/1/clip/effect/1", "f 2");
    EXPECT_FALSE(greenish(kro_e2e::wait_for(run, output, greenish, 3)));

    // OK, the left of the two buttons centred at the bottom.
    kro_e2e::click(dialog, dialog.width / 2 - 40, dialog.height - 28);
    ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(dialog.id); }, 60)) << run.err();
    // The list is the empty effect and the new pack: the second entry.
    const kro_e2e::picture shown = kro_e2e::wait_for(
        run, output,
        [&](const kro_e2e::picture &p) {
            oscsend("/kro/fixture/1/clip/effect/1", "f 2");
            return greenish(p);
        },
        60);
    EXPECT_TRUE(greenish(shown)) << "the downloaded effect never applied\n" << run.err();
    EXPECT_NE(run.err().find("Wrong.fxpack"), std::string::npos) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(ShaderDownloadE2e, AServerWhereNothingListensGivesTheConnectionMessage)
{
    program_run run(work(), resources());
    const x_window main = main_window(run);
    ASSERT_FALSE(main.id.empty()) << run.err();
    const std::string where = "127.0.0.1:" + std::to_string(kro_test::closed_loopback_port());
    const x_window dialog = update_from(run, main, where);
    ASSERT_FALSE(dialog.id.empty()) << run.err();
    EXPECT_TRUE(run.wait_for_err("Downloading shaders from " + where +
                                     " failed: The client failed to connect the server",
                                 60))
        << run.err();
    for (const std::string &name : effect_files())
        EXPECT_TRUE(name == "0-No-Effect.fxpack" || name.rfind("sys_", 0) == 0) << name;
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(ShaderDownloadE2e, ADoubleClickedRowIsRenamedOnOkAndTheReloadRegistersIt)
{
    kro_test::write_file(effects() + "/_Blur.fxpack", green_pack(10));
    program_run run(work(), resources());
    const x_window main = main_window(run);
    ASSERT_FALSE(main.id.empty()) << run.err();
    xdotool("windowfocus --sync " + main.id);
    xdotool("key --clearmodifiers ctrl+3");
    const x_window dialog = kro_e2e::wait_for_window(run, "Shader Management", 60);
    ASSERT_FALSE(dialog.id.empty()) << run.err();
    // The rows: 0-No-Effect.fxpack, then _Blur.fxpack, 23 pixels apart below the headings.
    kro_e2e::move_to(dialog, 60, 86);
    xdotool("click --repeat 2 --delay 80 1");
    kro_e2e::click(dialog, dialog.width / 2 - 40, dialog.height - 28);
    ASSERT_TRUE(kro_test::wait_until([&] { return kro_test::file_exists(effects() + "/Blur.fxpack"); }, 60))
        << run.err();
    EXPECT_FALSE(kro_test::file_exists(effects() + "/_Blur.fxpack"));
    EXPECT_TRUE(kro_test::file_exists(effects() + "/0-No-Effect.fxpack"));
    // The reload registers it: the clip's second effect paints the output green.
    fs::create_directories(work() + "/movies");
    ASSERT_TRUE(kro_e2e::make_numbered_movie(work() + "/movies/numbers.mp4", "-c:v libx264 -pix_fmt yuv420p -g 25",
                                             out_width, out_height));
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 60);
    ASSERT_FALSE(output.id.empty()) << run.err();
    const kro_e2e::picture shown = kro_e2e::wait_for(
        run, output,
        [&](const kro_e2e::picture &p) {
            oscsend("/kro/fixture/1", "ss load movies/numbers.mp4");
            oscsend("/kro/fixture/1/clip/effect/1", "f 2");
            return greenish(p);
        },
        60);
    EXPECT_TRUE(greenish(shown)) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(ShaderDownloadE2e, CancelInTheProgressDialogStopsTheTransferAndLeavesNoFile)
{
    // Some 20 s at the server's slow pace.
    const std::string big = green_pack(400 << 10);
    kro_test::write_file(served.file("26/slow-Big.fxpack"), big);
    kro_test::write_file(served.file("26/fxpack.txt"), kro_sha256_hex(big) + "  slow-Big.fxpack\n");
    kro_test::http_peer server(served.path());
    ASSERT_TRUE(server.ok());
    program_run run(work(), resources());
    const x_window main = main_window(run);
    ASSERT_FALSE(main.id.empty()) << run.err();
    const x_window dialog = update_from(run, main, "127.0.0.1:" + std::to_string(server.port));
    ASSERT_FALSE(dialog.id.empty()) << run.err();
    const x_window progress = kro_e2e::wait_for_window(run, "Updating shaders ... ", 60);
    ASSERT_FALSE(progress.id.empty()) << run.err();
    ASSERT_TRUE(kro_test::wait_until([&] { return server.log().find("slow-Big") != std::string::npos; }, 30));
    // Cancel stands below the list at the box's left.
    kro_e2e::click(progress, 40, progress.height - 30);
    EXPECT_TRUE(run.wait_for_err("Download aborted", 30)) << run.err();
    EXPECT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(progress.id); }, 30));
    EXPECT_FALSE(kro_test::file_exists(effects() + "/slow-Big.fxpack"));
    // The report's box, then the shader dialog takes input again: its Cancel closes it.
    const x_window box = kro_e2e::wait_for_window_starting(run, "Kroventis: ", 30);
    ASSERT_FALSE(box.id.empty()) << run.err();
    xdotool("windowfocus --sync " + box.id);
    xdotool("key Return");
    ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(box.id); }, 30));
    kro_e2e::click(dialog, dialog.width / 2 + 40, dialog.height - 28);
    EXPECT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(dialog.id); }, 30)) << run.err();
    EXPECT_EQ(kro_e2e::count_of(run.err(), "Download aborted"), 1u) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
