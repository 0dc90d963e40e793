// Starts the real program and drops one picture of a numbered sequence on
// it as a file manager does: the program asks whether to import the folder
// as a sequence and how to compress it, both answered with Return, and the
// clip then plays the pictures in the order of their numbers (frame 15 is
// named in upper case, which a bytewise order would put first).
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

// Last: its macros (TRUE, FALSE, NULL) and types (BOOL, BYTE) would reach into the headers above.
#include <FreeImage.h>

namespace {

constexpr int frames = 30;
constexpr int middle = 14;  // frame 15, upper-case

// The colour of frame i: red rises, green falls.
kro_e2e::colour colour_of(int i) { return {20 + i * 7, 230 - i * 7, 60}; }

void write_frame(const std::string &path, int i)
{
    FIBITMAP *bitmap = FreeImage_Allocate(64, 48, 24);
    ASSERT_NE(bitmap, nullptr);
    const kro_e2e::colour c = colour_of(i);
    RGBQUAD fill{BYTE(c.b), BYTE(c.g), BYTE(c.r), 0};
    FreeImage_FillBackground(bitmap, &fill);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0));
    FreeImage_Unload(bitmap);
}

// The frame whose colour is nearest, or -1 when none is near.
int frame_of(const kro_e2e::colour &c)
{
    int best = -1, best_distance = 1 << 30;
    for (int i = 0; i < frames; ++i) {
        const kro_e2e::colour f = colour_of(i);
        const int d = std::abs(f.r - c.r) + std::abs(f.g - c.g) + std::abs(f.b - c.b);
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best_distance < 12 ? best : -1;
}

class KroPictureSequenceE2e : public kro_e2e::program_test {
protected:
    KroPictureSequenceE2e()
        : program_test("<?xml version=\"1.0\" ?>\n"
                       "<KroventisConfiguration20><Configuration0>"
                       "<performance framerate=\"25\" />"
                       "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
                       "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
                       "<compression framespersecond=\"0\" quality=\"0\" />"
                       "</Configuration0></KroventisConfiguration20>\n")
    {
    }
};

}  // namespace

TEST_F(KroPictureSequenceE2e, ADroppedNumberedPicturePlaysItsFolderInNumberOrder)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    const std::string folder = work() + "/shots";
    ASSERT_EQ(kro_test::run_shell("mkdir -p '" + folder + "'"), 0);
    for (int i = 0; i < frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, i == middle ? "/SHOT%04d.PNG" : "/shot%04d.png", i + 1);
        write_frame(folder + name, i);
    }

    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const kro_e2e::canvas_units at(canvas);
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(at, drop_x, drop_y);
    std::string dropped = "not finished";
    std::thread dropper([&] { dropped = source.drop(canvas.id, {folder + "/shot0005.png"}, drop_x, drop_y); });
    // The two questions, each answered with its default button.
    for (const char *title : {"Kroventis: Image Sequence detected", "Compress To Hardware"}) {
        const kro_e2e::x_window dialog = kro_e2e::wait_for_window(run, title, 60);
        EXPECT_FALSE(dialog.id.empty()) << title << "\n" << run.err();
        if (dialog.id.empty())
            break;
        kro_e2e::xdotool("windowfocus --sync " + dialog.id);
        kro_e2e::xdotool("key Return");
    }
    dropper.join();
    EXPECT_EQ(dropped, "");

    // The clip's picture, watched for a while: the frames it shows follow
    // each other forwards, and frame 15 stands between its neighbours. The
    // preview follows a playing clip a few times a second, so it shows every
    // few frames: what counts near frame 15 is a frame within two of it.
    // The loop lasts 1.2 s: only two pictures screenshot less than 0.4 s
    // apart tell their order, and a busy machine's screenshots come further
    // apart at times, so the watch goes on until enough close pairs came.
    using clock_type = std::chrono::steady_clock;
    struct sighting {
        int frame;
        clock_type::time_point first_end, last_start;  // of the screenshots that showed it
    };
    std::vector<sighting> seen;
    auto near_middle = [](int frame) { return frame >= middle - 2 && frame <= middle + 2; };
    // Whether the pictures k and k + 1 were screenshot at most 400 ms apart.
    auto close_pair = [&](size_t k) {
        return seen[k + 1].first_end - seen[k].last_start <= std::chrono::milliseconds(400);
    };
    auto told = [&](bool before) {
        int n = 0;
        for (size_t i = 1; i + 1 < seen.size(); ++i)
            n += near_middle(seen[i].frame) && close_pair(before ? i - 1 : i) ? 1 : 0;
        return n;
    };
    const auto end = clock_type::now() + std::chrono::seconds(180);
    while (clock_type::now() < end && run.running() && (seen.size() < 40 || told(true) < 2 || told(false) < 2)) {
        const auto taken = clock_type::now();
        const kro_e2e::picture shot = kro_e2e::screenshot(canvas);
        const auto done = clock_type::now();
        if (shot.rgb.empty())
            continue;
        const int frame = frame_of(shot.pixel(at.x(2.2), at.y(4.0)));
        if (frame < 0)
            continue;
        if (seen.empty() || seen.back().frame != frame)
            seen.push_back({frame, done, taken});
        else
            seen.back().last_start = taken;
    }
    ASSERT_GE(seen.size(), 8u) << "the clip does not play the sequence\n" << run.err();
    std::string order;
    for (const sighting &f : seen)
        order += std::to_string(f.frame) + " ";
    EXPECT_GE(told(true), 1) << order;
    EXPECT_GE(told(false), 1) << order;
    // Between two pictures screenshot close together the clip moves forward,
    // by less than half its loop (a late frame loop and the preview's own
    // rhythm may skip a few pictures more than the 10 frames of 400 ms): a
    // picture out of its place shows as a step back there, frame 15 among
    // them.
    for (size_t i = 1; i < seen.size(); ++i) {
        if (!close_pair(i - 1))
            continue;
        const int step = (seen[i].frame - seen[i - 1].frame + frames) % frames;
        EXPECT_TRUE(step > 0 && step < frames / 2) << "from " << seen[i - 1].frame << " to " << seen[i].frame << ": "
                                                   << order;
    }
    EXPECT_EQ(run.err().find("not opening"), std::string::npos) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
