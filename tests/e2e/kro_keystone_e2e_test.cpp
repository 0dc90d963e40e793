// Starts the real program on a show-file list whose keystone file pulls the
// default element's top-right point to (0.75, 0.75): the output window shows
// the element's four-quadrant picture warped, the top-right corner black,
// the bottom-left one unchanged, and the quadrants meeting at 43.75 % of the
// width and height from the bottom-left; a mask in the file blanks its part.
#include <csignal>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <liblzf/lzf.h>

#include "core/kro_base64.h"
#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;

const int out_width = 200, out_height = 160;

std::string fixture_config()
{
    int width = 0, height = 0;
    kro_e2e::screen_size(width, height);
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"10\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" defaultshowfile=\"show.kroshowfile\" />"
           "<out showoutwin=\"1\" sizeX=\"" + std::to_string(out_width) + "\" sizeY=\"" +
           std::to_string(out_height) + "\" posX=\"" + std::to_string(width - out_width - 10) + "\" posY=\"" +
           std::to_string(height - out_height - 40) + "\" /></windows>"
           "</Configuration0></KroventisConfiguration20>\n";
}

std::string point(double u, double v, double x, double y)
{
    return "<Keystone2Pivot u_coord=\"" + std::to_string(u) + "\" v_coord=\"" + std::to_string(v) +
           "\"><color r=\"1\" g=\"1\" b=\"1\" a=\"1\" /><Pivot scale=\"1\" transX=\"" + std::to_string(x) +
           "\" transY=\"" + std::to_string(y) + "\" transZ=\"0\" /></Keystone2Pivot>";
}

// The default element showing the four-quadrant picture, its top-right
// point at (x, y) relative to it, and the records that follow it.
std::string keystone_file(double x, double y, const std::string &more = "")
{
    return "<KroventisKeystone2File Version=\"2614\">"
           "<Keystone2Element iprecision=\"10\" inumpivots=\"2\" fopacity=\"1\" type=\"0\" "
           "helper_texture=\"quadrants\">"
           "<Pivot scale=\"1\" transX=\"0.5\" transY=\"0.5\" transZ=\"0\" />" +
           point(0, 0, -0.5, -0.5) + point(0, 1, -0.5, 0.5) + point(1, 0, 0.5, -0.5) + point(1, 1, x, y) +
           "</Keystone2Element>" + more + "</KroventisKeystone2File>";
}

// A "Bitmask" record of w x h pixels, black left of half the width.
std::string left_half_mask(int w, int h)
{
    std::string bgra(size_t(w) * h * 4, '\xff');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            for (int c = 0; c < 3; ++c)
                bgra[(size_t(y) * w + x) * 4 + c] = 0;
    std::string packed(bgra.size() * 2 + 64, '\0');
    const unsigned n = lzf_compress(bgra.data(), unsigned(bgra.size()), &packed[0], unsigned(packed.size()));
    packed.resize(n);
    return "<Bitmask width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" data=\"" +
           base64_encode(packed) + "\" />";
}

class KeystoneE2e : public kro_e2e::program_test {
protected:
    KeystoneE2e() : program_test(fixture_config()) {}

    // The quadrant picture as a keystone helper picture, the keystone file
    // and the show-file list that names it.
    void write_show(const std::string &keystone_text)
    {
        // Top row blue | yellow, bottom row red | green.
        ASSERT_EQ(kro_test::run_shell("mkdir -p '" + resources() + "/skin/keystone' && /usr/bin/convert "
                                      "\\( -size 64x64 xc:'rgb(0,0,255)' xc:'rgb(255,255,0)' +append \\) "
                                      "\\( -size 64x64 xc:'rgb(255,0,0)' xc:'rgb(0,255,0)' +append \\) -append "
                                      "'" + resources() + "/skin/keystone/quadrants.png'"),
                  0);
        kro_test::write_file(work() + "/pulled.krokeystone2", keystone_text);
        kro_test::write_file(work() + "/show.kroshowfile",
                             "<kro_showfile kro_showfile=\"2614\"><showfilemembers keystonefile=\"" + work() +
                                 "/pulled.krokeystone2\" /></kro_showfile>");
    }
};

// Screen rows run from the top: y from the bottom is height - 1 - row.
colour at(const picture &p, double fx, double fy)
{
    return p.pixel(int(fx * (p.width - 1) + 0.5), p.height - 1 - int(fy * (p.height - 1) + 0.5));
}

}  // namespace

TEST_F(KeystoneE2e, AKeystoneFileWarpsTheOutputWindowsPicture)
{
    if (!kro_e2e::on_path("import") || !kro_e2e::on_path("convert"))
        GTEST_SKIP() << "needs ImageMagick";
    write_show(keystone_file(0.25, 0.25));

    kro_e2e::program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();

    const double meet = 0.4375, off = 0.05;
    const picture shown = kro_e2e::wait_for(
        run, output, [&](const picture &p) { return colour_near(at(p, 0.02, 0.02), 255, 0, 0); }, 60);
    ASSERT_FALSE(shown.rgb.empty()) << "the warped picture never showed\n" << run.err();
    EXPECT_TRUE(colour_near(at(shown, 0.98, 0.98), 0, 0, 0)) << "the pulled corner's part is black";
    EXPECT_TRUE(colour_near(at(shown, meet - off, meet - off), 255, 0, 0));
    EXPECT_TRUE(colour_near(at(shown, meet + off, meet - off), 0, 255, 0));
    EXPECT_TRUE(colour_near(at(shown, meet - off, meet + off), 0, 0, 255));
    EXPECT_TRUE(colour_near(at(shown, meet + off, meet + off), 255, 255, 0));
    // Along the diagonal the meeting point lies below the middle.
    EXPECT_TRUE(colour_near(at(shown, 0.47, 0.47), 255, 255, 0));

    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("Keystone ("), std::string::npos) << run.err();
    EXPECT_EQ(run.err().find("Null pointer"), std::string::npos) << run.err();
}

TEST_F(KeystoneE2e, TheFilesMaskBlanksTheLeftHalf)
{
    if (!kro_e2e::on_path("import") || !kro_e2e::on_path("convert"))
        GTEST_SKIP() << "needs ImageMagick";
    write_show(keystone_file(0.5, 0.5, left_half_mask(20, 16)));

    kro_e2e::program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    const picture shown = kro_e2e::wait_for(
        run, output, [&](const picture &p) { return colour_near(at(p, 0.98, 0.02), 0, 255, 0); }, 60);
    ASSERT_FALSE(shown.rgb.empty()) << "the picture never showed\n" << run.err();
    EXPECT_TRUE(colour_near(at(shown, 0.98, 0.98), 255, 255, 0));
    for (double fy : {0.02, 0.5, 0.98})
        for (double fx : {0.02, 0.25, 0.45})
            EXPECT_TRUE(colour_near(at(shown, fx, fy), 0, 0, 0)) << fx << ", " << fy;
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("bitmask"), std::string::npos) << run.err();
}
