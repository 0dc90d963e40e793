// Starts the real program and drops pictures onto its main window the way a
// file manager does (the XDND protocol, this test being the drag source),
// then checks from outside, through the program's log, that the picture
// opens and that a broken one is reported once and nothing else happens.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

// Last: its macros (TRUE, FALSE, NULL) and types (BOOL, BYTE) would reach into the headers above.
#include <FreeImage.h>

namespace {

std::string fixture_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<stability show_message_during_startup=\"1\" loglevel=\"1\" />"
           "<performance framerate=\"10\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out sizeX=\"64\" sizeY=\"48\" posX=\"1000\" posY=\"50\" /></windows>"
           "</Configuration0></KroventisConfiguration20>\n";
}

// A plain picture for the program to open.
bool write_png(const std::string &path, int width, int height)
{
    FIBITMAP *bitmap = FreeImage_Allocate(width, height, 24);
    const bool saved = FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0);
    FreeImage_Unload(bitmap);
    return saved;
}

class KroStillImageE2e : public kro_e2e::program_test {
protected:
    KroStillImageE2e() : program_test(fixture_config()) {}
};

}  // namespace

TEST_F(KroStillImageE2e, DroppedPicturesOpenAndABrokenOneIsReportedOnce)
{
    const std::string good = work() + "/dropped.png", broken = work() + "/broken.png";
    ASSERT_TRUE(write_png(good, 64, 32));
    kro_test::write_file(broken, "\x89PNG\r\n\x1a\nno picture behind this header");

    kro_e2e::program_run run(work(), resources());
    ASSERT_TRUE(run.wait_for_err("Init protocol: init gl", 120)) << run.err();
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const std::string target = source.wait_for_drop_window(run.id(), 10);
    ASSERT_FALSE(target.empty()) << "no window of the program takes drops";

    EXPECT_EQ(source.drop(target, {good}), "");
    EXPECT_EQ(source.drop(target, {broken}), "");
    const std::string reported = "not opening " + broken + " -- picture header cannot be read ";
    ASSERT_TRUE(run.wait_for_err(reported, 30)) << run.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a dozen more frames
    EXPECT_EQ(source.drop(target, {good}), "");  // the same medium again: nothing new
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::string err = run.err();
    EXPECT_EQ(kro_e2e::count_of(err, reported), 1u) << err;
    EXPECT_EQ(err.find("not opening " + good), std::string::npos) << err;
    EXPECT_EQ(err.find("Cannot open this media type"), std::string::npos) << err;
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

// Pictures whose header declares more than the budget or more than the file
// holds are refused by their header: each is reported once with its name,
// the program goes on handling frames and still opens a good picture after
// them, which shows in its clip.
TEST_F(KroStillImageE2e, HugeOrLyingPicturesAreRefusedOnceAndTheProgramGoesOn)
{
    const struct {
        const char *file, *reason;
    } refused[] = {
        {"truncated_huge.dds", "picture header cannot be read "},
        {"declares_20000x20000.ppm", "picture size out of range "},
        {"lying_16000x16000.png", "picture larger than its file "},
    };
    std::vector<std::string> files;
    for (const auto &r : refused) {
        files.push_back(work() + "/" + r.file);
        std::filesystem::copy_file(std::string(KRO_SOURCE_DIR) + "/tests/media/fixtures/" + r.file, files.back());
    }
    const std::string good = work() + "/after.png";
    ASSERT_TRUE(kro_e2e::make_picture(good, "rgb(255,0,0)", 48, 32));

    kro_e2e::program_run run(work(), resources());
    ASSERT_TRUE(run.wait_for_err("Init protocol: init gl", 120)) << run.err();
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const std::string target = source.wait_for_drop_window(run.id(), 10);
    ASSERT_FALSE(target.empty()) << "no window of the program takes drops";

    EXPECT_EQ(source.drop(target, files), "");
    for (size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(run.wait_for_err("not opening " + files[i] + " -- " + refused[i].reason, 30)) << run.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a dozen more frames
    EXPECT_EQ(source.drop(target, files), "");  // the same media again: nothing new
    // The good picture as the first clip: its clip shows it.
    const kro_e2e::canvas_units at(canvas);
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(at, drop_x, drop_y);
    EXPECT_EQ(source.drop(canvas.id, {good}, drop_x, drop_y), "");
    EXPECT_FALSE(kro_e2e::wait_for(
                     run, canvas,
                     [&](const kro_e2e::picture &p) {
                         const kro_e2e::colour c = p.pixel(at.x(2.2), at.y(4.0));
                         return c.r > 215 && c.g < 40 && c.b < 40;
                     },
                     60)
                     .rgb.empty())
        << "the good picture never showed in its clip\n" << run.err();

    const std::string err = run.err();
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(kro_e2e::count_of(err, "not opening " + files[i]), 1u) << err;
    EXPECT_EQ(err.find("not opening " + good), std::string::npos) << err;
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
