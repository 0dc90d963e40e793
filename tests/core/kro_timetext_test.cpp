/*
 * Checks, by tables of input and expected result, the conversions between milliseconds and text
 * and the comparison of version strings. Times with a frame field depend on the frame rate in the
 * configuration store, so those tests set the rate before converting. The fixture gives each test
 * an emptied configuration folder and catches logged errors in its own sink.
 */
#include "core/kro_timetext.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "kro_test_support.h"

namespace fs = std::filesystem;

namespace {

using error_list = kro_test::error_capture;

class KroTimetext : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        fs::remove_all(kro_test::resources_dir() + "/config", ec);
        fs::create_directories(kro_test::resources_dir() + "/config", ec);
        cfg = Singleton<kro_config>::acquire();
        previous = kro_set_log_sink(&sink);
    }
    void TearDown() override
    {
        // The previous sink goes back first, since the one in use dies with the fixture.
        kro_set_log_sink(previous);
        Singleton<kro_config>::release();
    }
    void frame_rate(int rate) { cfg->set_int("/performance/", "framerate", rate); }

    kro_config *cfg = nullptr;
    error_list sink;
    kro_log_sink *previous = nullptr;
};

TEST_F(KroTimetext, FormatTime)
{
    // Mode 0 gives plain milliseconds, mode 1 leaves out units that are zero unless the whole time
    // is, and mode 2 ends in a frame count; other modes give an empty text. Frames are rounded
    // down: 480 ms at 25 is 12, and 999 ms is 24.975, so 24. Hours may grow past two digits.
    struct row {
        int ms;
        int mode;
        int rate;
        const char *text;
    } rows[] = {
        {1234, 0, 25, "1234"},
        {-5, 0, 25, "-5"},
        {3723004, 1, 25, "1h 2m 3s 4ms"},
        {90000, 1, 25, "1m 30s"},
        {0, 1, 25, "0ms"},
        {2500, 1, 25, "2s 500ms"},
        {60000, 1, 25, "1m"},
        {1001, 1, 25, "1s 1ms"},
        {3600000, 1, 25, "1h"},
        {5025480, 2, 25, "01:23:45:12"},
        {999, 2, 25, "00:00:00:24"},
        {999, 2, 30, "00:00:00:29"},
        {0, 2, 25, "00:00:00:00"},
        {360000000, 2, 25, "100:00:00:00"},
        {1234, 3, 25, ""},
        {1234, -1, 25, ""},
    };
    for (const row &r : rows) {
        frame_rate(r.rate);
        EXPECT_EQ(format_time(r.ms, r.mode), r.text) << r.ms << " mode " << r.mode;
    }
}

TEST_F(KroTimetext, ParseTimeToMs)
{
    // Without colons, a bare number is milliseconds and all parts are added, so "10 20" is 30.
    // With colons, four fields are needed: "1:30" and five fields give 0, while a field that is no
    // number counts as zero. "00:01:30:12" at 25 is 90000 + 12 * 40 = 90480.
    struct row {
        const char *text;
        int rate;
        int ms;
    } rows[] = {
        {"1h 30m", 25, 5400000},
        {"1.5h", 25, 5400000},
        {"2.5 s", 25, 2500},
        {"250", 25, 250},
        {"10 20", 25, 30},
        {"500ms", 25, 500},
        {"500 ms", 25, 500},
        {"1 h 2", 25, 3600002},
        {"0.5s", 25, 500},
        {"0.0005s", 25, 0},
        {"2m\t3s\n", 25, 123000},
        {"", 25, 0},
        {"fast", 25, 0},
        {"1:30", 25, 0},
        {"::5:", 25, 0},
        {"00:01:30:12", 25, 90480},
        {"00:01:30:12", 30, 90399},
        {"0:0:5:0", 25, 5000},
        {":0:5:0", 25, 5000},
        {"1:x:0:0", 25, 3600000},
        {"1:2:3:4:5", 25, 0},
    };
    for (const row &r : rows) {
        frame_rate(r.rate);
        EXPECT_EQ(parse_time_to_ms(r.text), r.ms) << r.text << " at " << r.rate;
    }
}

TEST_F(KroTimetext, FormattedTimesParseBack)
{
    frame_rate(25);
    for (int ms : {0, 1, 999, 1000, 61001, 3723004, 86399999}) {
        EXPECT_EQ(parse_time_to_ms(format_time(ms, 0)), ms);
        EXPECT_EQ(parse_time_to_ms(format_time(ms, 1)), ms) << format_time(ms, 1);
    }
    // Mode 2 keeps whole frames only, so the time must fall on one: 480 ms is exactly 12 frames of
    // 40 ms, whereas 999 would come back as 960.
    EXPECT_EQ(parse_time_to_ms(format_time(5025480, 2)), 5025480);
}

TEST_F(KroTimetext, ParseHmsToMs)
{
    // Fields count from the hours down, so "5" is five hours. Letters after a number and a fourth
    // field are ignored. The last row exceeds 32 bits, hence the cast before the multiplication.
    struct row {
        const char *text;
        int64_t ms;
    } rows[] = {
        {"1:02:03", 3723000}, {"1:2", 3720000},       {"5", 18000000},  {"", 0},
        {"x:1:1", 61000},     {"1:0:0:9", 3600000},   {"12h:30m:0", 45000000},
        {"1000000:0:0", int64_t(1000000) * 3600000},
    };
    for (const row &r : rows)
        EXPECT_EQ(parse_hms_to_ms(r.text), r.ms) << r.text;
}

TEST_F(KroTimetext, CompareVersionStrings)
{
    // 1 means the second version is newer, -1 the first. Fields compare as numbers, so 10 is above
    // 2. Other than three fields on either side reports an error and gives 0, the same result as
    // equal versions.
    struct row {
        const char *a;
        const char *b;
        int result;
        bool reported;
    } rows[] = {
        {"4.6.2", "4.6.10", 1, false}, {"4.7.0", "4.6.9", -1, false}, {"4.6.9", "4.6.9", 0, false},
        {"5.0.0", "4.9.9", -1, false}, {"4.x.1", "4.y.2", 1, false},  {"4.6", "4.6.0", 0, true},
        {"4.6.0", "4.6.0.1", 0, true}, {"", "1.2.3", 0, true},
    };
    for (const row &r : rows) {
        sink.errors.clear();
        cfg->set_int("/stability/", "allerrcount", 0);  // keeps the flood limit out of the table
        EXPECT_EQ(compare_version_strings(r.a, r.b), r.result) << r.a << " " << r.b;
        EXPECT_EQ(sink.errors, r.reported ? std::vector<std::string>{"Ill formatted tokens"} : std::vector<std::string>{})
            << r.a << " " << r.b;
    }
}

TEST_F(KroTimetext, FrameRateBelowOneIsRaised)
{
    frame_rate(0);
    // At one frame a second, 999 ms has not completed a frame, and two frames last 2000 ms.
    EXPECT_EQ(format_time(999, 2), "00:00:00:00");
    // The fallback is 25, so reading 1 shows the raised rate was stored.
    EXPECT_EQ(cfg->get_int("/performance/", "framerate", 25), 1);
    EXPECT_EQ(parse_time_to_ms("0:0:0:2"), 2000);
}

}  // namespace
