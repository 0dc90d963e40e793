// Fixture channels into universe 0, and the fixture file.
#include "grabbers/kro_fixture.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "io/kro_iodmx.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"

namespace {

// Checks how a fixture turns RGBA pixels into DMX channel values and how it survives a round trip
// through its XML file. The two builders make a grid of identical sub-fixtures. A sending test
// passes pixels and a start channel to send_pixels, then reads universe 0 back through the DMX
// object that the test class installs globally for the length of one test. Some tests seed
// channels with known values first, to tell a channel that was sent 0 from one left alone. Logged
// errors are collected too, because how often a problem is reported is part of what is tested.
kro_fixturechannel channel(const char *name, int value_type)
{
    kro_fixturechannel c;
    c.Name = name;
    c.ValueType = value_type;
    return c;
}

// x * y sub-fixtures of the channel list.
kro_fixture fixture_of(int x, int y, const std::vector<kro_fixturechannel> &channels)
{
    kro_fixture f;
    f.Matrix_XSiyze = x;
    f.Matrix_YSiyze = y;
    // Each sub-fixture gets its own copy of the list, so a test can later change one channel of
    // one sub-fixture without touching the others.
    for (int i = 0; i < x * y; ++i) {
        f.subfixtures.emplace_back();
        f.subfixtures.back().channels = channels;
    }
    return f;
}

class Fixture : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        // The stored DMX settings have to go before the DMX object is made, so that settings left
        // in the shared configuration cannot affect a test.
        cfg->remove_section("/io/dmx/");
        previous_sink = kro_set_log_sink(&errors);
        dmx = std::make_unique<kro_iodmx>();
        global_iodmx = dmx.get();
    }
    void TearDown() override
    {
        // Clear the global pointer before the object dies, so that nothing can reach a destroyed
        // object through it. The old log sink comes back while the collector, a member, is still
        // alive.
        global_iodmx = nullptr;
        dmx.reset();
        kro_set_log_sink(previous_sink);
        widget_test::TearDown();
    }
    // Returns channels from up to but not including to, which may be at most universe_size. The
    // bytes become ints so that a failed comparison prints numbers rather than characters.
    std::vector<int> universe(int from, int to)
    {
        uint8_t u[kro_iodmx::universe_size];
        dmx->copy_out_universe(u);
        return std::vector<int>(u + from, u + to);
    }
    void clear()
    {
        for (unsigned i = 0; i < kro_iodmx::universe_size; ++i)
            dmx->set_channel(0, i, 0);
    }
    singleton_ref<kro_config> cfg;
    std::unique_ptr<kro_iodmx> dmx;
    kro_test::error_capture errors;
    kro_log_sink *previous_sink = nullptr;
    kro_test::temp_dir dir{"kro_fixture"};
};

}  // namespace

TEST_F(Fixture, PixelsDriveConsecutiveChannelsFromTheStart)
{
    // Two RGBA pixels. The 255s are alpha and must not show up among the channels: the second
    // pixel's red, 40, directly follows the first one's blue, 30.
    const std::vector<uint8_t> two{10, 20, 30, 255, 40, 50, 60, 255};
    kro_fixture rgb = fixture_of(2, 1, {channel("rgb", 1), channel("rgb", 2), channel("rgb", 3)});
    rgb.send_pixels(two.data(), two.size(), 0);
    EXPECT_EQ(universe(0, 7), (std::vector<int>{10, 20, 30, 40, 50, 60, 0}));

    clear();
    kro_fixture padded = fixture_of(
        2, 1, {channel("pre", 0), channel("rgb", 1), channel("rgb", 2), channel("rgb", 3), channel("post", 0)});
    // Seeding 99 shows which channels are really written. Five channels per sub-fixture from 10
    // fill 10..14 and 15..19, so "pre" and "post" overwrite the seed with 0, while channel 20
    // keeps its 99.
    for (unsigned i = 10; i < 21; ++i)
        dmx->set_channel(0, i, 99);
    padded.send_pixels(two.data(), two.size(), 10);
    EXPECT_EQ(universe(10, 21), (std::vector<int>{0, 10, 20, 30, 0, 0, 40, 50, 60, 0, 99}));

    // More sub-fixtures than pixels: only those with a pixel send.
    clear();
    kro_fixture wide = fixture_of(4, 1, {channel("rgb", 1)});
    // Each sub-fixture has a single red channel, so the two pixels give 10 and 40 in channels 0
    // and 1. Channels 2 and 3 belong to sub-fixtures without a pixel.
    wide.send_pixels(two.data(), two.size(), 0);
    EXPECT_EQ(universe(0, 4), (std::vector<int>{10, 40, 0, 0}));
    EXPECT_TRUE(errors.errors.empty());
}

TEST_F(Fixture, WhiteIsTheMeanOfGreysWithinOnePercentAndSumTheMean)
{
    // The mean is cut, not rounded: 200, 199, 199 add up to 598 and give 199, and 200, 198, 198
    // add up to 596 and give 198. A spread of 1 at 200 still counts as grey and lights white; a
    // spread of 2 leaves white at 0.
    struct row {
        std::vector<uint8_t> rgb;
        int white, sum;
    } const rows[] = {
        {{170, 170, 170}, 170, 170},
        {{200, 199, 199}, 199, 199},
        {{200, 198, 198}, 0, 198},
        {{255, 0, 0}, 0, 85},
        {{0, 0, 0}, 0, 0},
    };
    // Name and value type decide together what is sent: type 4 is white under "rgbw" but gives 0
    // under "pre", and type 0 leaves the channel alone under "rgbw" though it sends 0 under "pre".
    kro_fixture f = fixture_of(1, 1,
                               {channel("rgbw", 1), channel("rgbw", 2), channel("rgbw", 3), channel("rgbw", 4),
                                channel("rgb_sum", 5), channel("rgbw", 0), channel("pre", 4)});
    for (const row &r : rows) {
        const std::vector<uint8_t> pixel{r.rgb[0], r.rgb[1], r.rgb[2], 7};
        dmx->set_channel(0, 5, 77);  // an "rgbw" channel of no colour keeps its value
        f.send_pixels(pixel.data(), 4, 0);
        EXPECT_EQ(universe(0, 7), (std::vector<int>{r.rgb[0], r.rgb[1], r.rgb[2], r.white, r.sum, 77, 0}))
            << int(r.rgb[0]) << "," << int(r.rgb[1]) << "," << int(r.rgb[2]);
    }
}

TEST_F(Fixture, ChannelsPastTheUniverseAreLeftOutAndReportedOncePerLayout)
{
    kro_fixture f = fixture_of(2, 1, {channel("rgb", 1), channel("rgb", 2), channel("rgb", 3)});
    const std::vector<uint8_t> two{1, 2, 3, 0, 4, 5, 6, 0};
    // Six channels from 508 would reach 513, so the values 5 and 6 fall outside the 512 channels.
    // Three frames with two lost channels each still log one error.
    for (int frame = 0; frame < 3; ++frame)
        f.send_pixels(two.data(), two.size(), 508);
    EXPECT_EQ(universe(508, 512), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(errors.errors.size(), 1u);
    // rfind with position 0 matches only at the beginning, so the message may go on with details
    // after this text.
    EXPECT_EQ(errors.errors[0].rfind("Send DMX: second index out of range [ 1..512 ]", 0), 0u) << errors.errors[0];
    f.send_pixels(two.data(), two.size(), 507);  // another layout
    EXPECT_EQ(errors.errors.size(), 2u);
}

TEST_F(Fixture, FileKeepsEveryFieldInItsGoldenForm)
{
    kro_fixture f = fixture_of(2, 1, {channel("pre", 0), channel("rgb_sum", 5)});
    f.Name = "Bar";
    f.Manufacturer = "M";
    f.IdCode = 3;
    f.Matrix_DMX_Start = 12;
    // Only the last channel differs from the defaults, which is why the expected text below needs
    // both a sum and a sum16 form.
    f.subfixtures[1].channels[1].Is16Bit = true;
    f.subfixtures[1].channels[1].RangeName = "r";
    f.subfixtures[1].channels[1].End = 255;
    const std::string path = dir.file("bar.kro_dmx_fixture");
    ASSERT_TRUE(f.save_file(path));
    const std::string plain =
        "<KRO_DMX_FixtureChannel Name=\"pre\" ValueType=\"0\" DefaultValue=\"0\" HiliteValue=\"0\" "
        "DeflectionValue=\"0\" Is16Bit=\"0\" LowByte=\"0\" FixtureType=\"0\" Constant=\"0\" HTP=\"0\" "
        "Crossfade=\"0\" Invert=\"0\" RangeName=\"\" Start=\"0\" End=\"0\" UseForAutoMenus=\"0\" Centre=\"0\" />\n";
    const std::string sum = "<KRO_DMX_FixtureChannel Name=\"rgb_sum\" ValueType=\"5\" DefaultValue=\"0\" "
                            "HiliteValue=\"0\" DeflectionValue=\"0\" Is16Bit=\"0\" LowByte=\"0\" FixtureType=\"0\" "
                            "Constant=\"0\" HTP=\"0\" Crossfade=\"0\" Invert=\"0\" RangeName=\"\" Start=\"0\" "
                            "End=\"0\" UseForAutoMenus=\"0\" Centre=\"0\" />\n";
    const std::string sum16 = "<KRO_DMX_FixtureChannel Name=\"rgb_sum\" ValueType=\"5\" DefaultValue=\"0\" "
                              "HiliteValue=\"0\" DeflectionValue=\"0\" Is16Bit=\"1\" LowByte=\"0\" FixtureType=\"0\" "
                              "Constant=\"0\" HTP=\"0\" Crossfade=\"0\" Invert=\"0\" RangeName=\"r\" Start=\"0\" "
                              "End=\"255\" UseForAutoMenus=\"0\" Centre=\"0\" />\n";
    // The whole text is compared, so attribute order, indentation and line ends are fixed as well.
    // The channel strings bring their own line end but no indentation.
    EXPECT_EQ(kro_test::read_file(path),
              "<KRO_DMX_Fixture Name=\"Bar\" Manufacturer=\"M\" Homepage=\"\" Shortname=\"\" Comment=\"\" "
              "IdCode=\"3\" Weight=\"0\" Power=\"0\" Matrix_XSiyze=\"2\" Matrix_YSiyze=\"1\" "
              "Matrix_DMX_Start=\"12\">\n    <KRO_DMX_SubFixture Name=\"\">\n        " +
                  plain + "        " + sum + "    </KRO_DMX_SubFixture>\n    <KRO_DMX_SubFixture Name=\"\">\n        " +
                  plain + "        " + sum16 + "    </KRO_DMX_SubFixture>\n</KRO_DMX_Fixture>\n");

    kro_fixture back;
    ASSERT_TRUE(back.load_file(path));
    EXPECT_EQ(back.Name, "Bar");
    EXPECT_EQ(back.IdCode, 3);
    EXPECT_EQ(back.Matrix_XSiyze, 2);
    EXPECT_EQ(back.Matrix_DMX_Start, 12);
    ASSERT_EQ(back.subfixtures.size(), 2u);
    const kro_fixturechannel &c = back.subfixtures[1].channels[1];
    EXPECT_EQ(c.Name, "rgb_sum");
    EXPECT_EQ(c.ValueType, 5);
    EXPECT_TRUE(c.Is16Bit);
    EXPECT_EQ(c.RangeName, "r");
    EXPECT_EQ(c.End, 255);
}

TEST_F(Fixture, UnreadableRootlessOrDeepFilesChangeNothing)
{
    kro_fixture f = fixture_of(1, 1, {channel("rgb", 1)});
    f.Name = "kept";
    const std::string rootless = dir.file("rootless.kro_dmx_fixture");
    kro_test::write_file(rootless, "<Something Name=\"x\"/>");
    const std::string deep = dir.file("deep.kro_dmx_fixture");
    kro_test::write_xml_limit_case(deep, kro_test::xml_limit_cases()[1], "KRO_DMX_Fixture");
    // All three loads must fail before anything in the fixture is replaced, and each logs one
    // error, which makes the three counted below.
    for (const std::string &path : {rootless, deep, dir.file("missing.kro_dmx_fixture")}) {
        EXPECT_FALSE(f.load_file(path)) << path;
        EXPECT_EQ(f.Name, "kept");
        EXPECT_EQ(f.subfixtures.size(), 1u);
    }
    EXPECT_EQ(errors.errors.size(), 3u);

    // A channel without "ValueType" sends 0, or nothing when named "rgbw".
    const std::string partial = dir.file("partial.kro_dmx_fixture");
    kro_test::write_file(partial, "<KRO_DMX_Fixture Matrix_XSiyze=\"1\"><KRO_DMX_SubFixture>"
                                  "<KRO_DMX_FixtureChannel Name=\"rgb\"/><KRO_DMX_FixtureChannel Name=\"rgbw\"/>"
                                  "</KRO_DMX_SubFixture></KRO_DMX_Fixture>");
    ASSERT_TRUE(f.load_file(partial));
    // A load that succeeds replaces the fixture completely: "kept" gives way to an empty name
    // because the file has no Name attribute.
    EXPECT_EQ(f.Name, "");
    // The seeds tell the two cases apart: the "rgb" channel goes from 5 to 0, while the "rgbw"
    // channel still holds 6.
    dmx->set_channel(0, 0, 5);
    dmx->set_channel(0, 1, 6);
    const std::vector<uint8_t> pixel{100, 100, 100, 100};
    f.send_pixels(pixel.data(), 4, 0);
    EXPECT_EQ(universe(0, 2), (std::vector<int>{0, 6}));
}
