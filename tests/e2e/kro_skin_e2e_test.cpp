// The running program with its shipped picture atlas, and with a damaged one
// in its resources: it starts either way, and the damaged atlas is reported
// once.
#include <csignal>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

class KroSkinE2e : public kro_e2e::program_test {
protected:
    KroSkinE2e() : program_test(kro_e2e::main_canvas_config()) {}

    // Starts the program, lets it run until its canvas shows a drawn frame and
    // a second past that, and ends it normally; its stderr, and the frames it
    // handled.
    std::string run_once(int &frames)
    {
        kro_e2e::program_run run(work(), resources());
        const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
        EXPECT_FALSE(canvas.id.empty()) << run.err();
        const kro_e2e::picture drawn =
            kro_e2e::wait_for(run, canvas, [](const kro_e2e::picture &p) { return !p.all_black(); }, 120);
        EXPECT_FALSE(drawn.rgb.empty()) << "the canvas showed no frame\n" << run.err();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(run.running()) << run.err();
        EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
        std::smatch m;
        const std::string out = run.out();
        frames = std::regex_search(out, m, std::regex(R"(frames handled: (\d+))")) ? std::stoi(m[1]) : -1;
        return run.err();
    }
};

}  // namespace

TEST_F(KroSkinE2e, StartsWithTheShippedAtlasAndReportsADamagedOneOnce)
{
    const std::string atlas = resources() + "/skin/default.bmp";
    ASSERT_EQ(kro_test::read_file(atlas).size(), 54u + 512 * 512 * 3) << "the shipped 512 x 512 atlas";
    int frames = 0;
    std::string err = run_once(frames);
    EXPECT_EQ(err.find("cannot load skin texture"), std::string::npos) << err;
    EXPECT_GT(frames, 1);

    // Damaged three ways: no bitmap at all, the shipped one cut short, and
    // its header declaring far more pixels than the file holds.
    const std::string shipped = kro_test::read_file(atlas);
    std::string lying = shipped;
    for (int field : {18, 22}) {  // width and height, little-endian 32 bits
        const unsigned edge = 40000;
        for (int b = 0; b < 4; ++b)
            lying[size_t(field + b)] = char((edge >> (8 * b)) & 0xff);
    }
    const struct {
        const char *what;
        std::string bytes;
    } damaged[] = {
        {"no bitmap", "BM and then nothing a bitmap needs"},
        {"cut short", shipped.substr(0, shipped.size() / 2)},
        {"a lying header", lying},
    };
    for (const auto &d : damaged) {
        SCOPED_TRACE(d.what);
        kro_test::write_file(atlas, d.bytes);
        err = run_once(frames);
        EXPECT_EQ(kro_e2e::count_of(err, "cannot load skin texture"), 1u) << err;
        EXPECT_GT(frames, 1) << "the program runs on without its atlas";
    }
}
