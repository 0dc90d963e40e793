// Starts the real program with a keystone file whose element is a mesh
// element: a stage model (written here with lib3ds) whose projector stands
// where its viewer does, before a wide wall. A four-quadrant picture put on
// track 1 reaches the output window mirrored left to right. And: dome
// calibration maps assembled from ImageMagick tiles into the test's own
// user-data folder warp the output once "open_on_start" is on, while the
// resources stay untouched.
#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include "core/kro_datapath.h"
#include "dialogs/kro_keystone2domewizard.h"
#include "kro_e2e_support.h"
#include "kro_meshscene_fixture.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::colour_near;
using kro_e2e::picture;
using kro_e2e::x_window;

const int out_width = 200, out_height = 160;

std::string output_config(const std::string &extra_windows = "")
{
    int width = 0, height = 0;
    kro_e2e::screen_size(width, height);
    std::string text = kro_e2e::with_default_show(kro_e2e::with_output_window(kro_e2e::main_canvas_config()),
                                                  "show.kroshowfile");
    const std::string size = "sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\"";
    text.replace(text.find(size), size.size(),
                 "sizeX=\"" + std::to_string(out_width) + "\" sizeY=\"" + std::to_string(out_height) +
                     "\" posX=\"" + std::to_string(width - out_width - 10) + "\" posY=\"" +
                     std::to_string(height - out_height - 40) + "\"");
    if (!extra_windows.empty())
        text.replace(text.find("<windows>"), 9, "<windows>" + extra_windows);
    return text;
}

std::string point(double u, double v, double x, double y)
{
    return "<Keystone2Pivot u_coord=\"" + std::to_string(u) + "\" v_coord=\"" + std::to_string(v) +
           "\"><color r=\"1\" g=\"1\" b=\"1\" a=\"1\" /><Pivot scale=\"1\" transX=\"" + std::to_string(x) +
           "\" transY=\"" + std::to_string(y) + "\" transZ=\"0\" /></Keystone2Pivot>";
}

// The default element over the whole output with the given attributes.
std::string keystone_file(const std::string &attributes)
{
    return "<KroventisKeystone2File Version=\"2614\">"
           "<Keystone2Element iprecision=\"10\" inumpivots=\"2\" fopacity=\"1\" type=\"0\" " +
           attributes +
           ">"
           "<Pivot scale=\"1\" transX=\"0.5\" transY=\"0.5\" transZ=\"0\" />" +
           point(0, 0, -0.5, -0.5) + point(0, 1, -0.5, 0.5) + point(1, 0, 0.5, -0.5) + point(1, 1, 0.5, 0.5) +
           "</Keystone2Element></KroventisKeystone2File>";
}

// Screen rows run from the top: y from the bottom is height - 1 - row.
colour at(const picture &p, double fx, double fy)
{
    return p.pixel(int(fx * (p.width - 1) + 0.5), p.height - 1 - int(fy * (p.height - 1) + 0.5));
}

bool saturated(const colour &c)
{
    const int hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    return hi - lo > 60;
}

// Top row blue | yellow, bottom row red | green.
std::string quadrants_command(const std::string &path)
{
    return "/usr/bin/convert \\( -size 64x64 xc:'rgb(0,0,255)' xc:'rgb(255,255,0)' +append \\) "
           "\\( -size 64x64 xc:'rgb(255,0,0)' xc:'rgb(0,255,0)' +append \\) -append '" +
           path + "'";
}

// The user's data folder of the program's run, set for this process and so
// for the program it starts.
class user_data_scope {
public:
    user_data_scope()
    {
        const char *xdg = std::getenv("XDG_DATA_HOME");
        had = xdg != nullptr;
        saved = xdg ? xdg : "";
        setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    }
    ~user_data_scope()
    {
        if (had)
            setenv("XDG_DATA_HOME", saved.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

private:
    kro_test::temp_dir folder;
    std::string saved;
    bool had = false;
};

class MeshKeystoneE2e : public kro_e2e::program_test {
protected:
    MeshKeystoneE2e() : program_test(output_config()) {}
};

class DomeCalibrationE2e : public kro_e2e::program_test {
protected:
    DomeCalibrationE2e() : program_test(output_config("<domecalibration open_on_start=\"1\" />")) {}
};

}  // namespace

TEST_F(MeshKeystoneE2e, TheOutputSeenFromTheProjectorIsMirrored)
{
    if (!kro_e2e::on_path("import") || !kro_e2e::on_path("convert"))
        GTEST_SKIP() << "needs ImageMagick";
    const std::string quadrants = work() + "/quadrants.png";
    ASSERT_EQ(kro_test::run_shell(quadrants_command(quadrants)), 0);
    ASSERT_TRUE(kro_mesh_test::write_scene(work() + "/stage.3ds", kro_mesh_test::stage()));
    // The mesh file relative to the keystone file's folder.
    kro_test::write_file(work() + "/mesh.krokeystone2", keystone_file("mesh_file=\"stage.3ds\""));
    kro_test::write_file(work() + "/show.kroshowfile",
                         "<kro_showfile kro_showfile=\"2614\"><showfilemembers keystonefile=\"" + work() +
                             "/mesh.krokeystone2\" /></kro_showfile>");

    kro_e2e::program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const kro_e2e::canvas_units units(canvas);

    // The picture on track 1: dropped as a clip, put on a layer with its "+".
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(units, drop_x, drop_y);
    ASSERT_EQ(source.drop(canvas.id, {quadrants}, drop_x, drop_y), "");
    ASSERT_FALSE(kro_e2e::wait_for(
                     run, canvas,
                     [&](const picture &p) {
                         return p.width == canvas.width && saturated(p.pixel(units.x(2.2), units.y(4)));
                     },
                     30)
                     .rgb.empty())
        << "the clip never showed its picture\n" << run.err();
    kro_e2e::click(canvas, units.x(0.2 + 3.49 + 0.11), units.y(2.0 + 3.75 + 0.11));

    // Mirrored: green bottom left, blue top right.
    const picture shown = kro_e2e::wait_for(
        run, output,
        [](const picture &p) { return colour_near(at(p, 0.1, 0.1), 0, 255, 0) && colour_near(at(p, 0.9, 0.9), 0, 0, 255); },
        60);
    ASSERT_FALSE(shown.rgb.empty()) << "the mirrored picture never showed\n" << run.err();
    EXPECT_TRUE(colour_near(at(shown, 0.9, 0.1), 255, 0, 0));
    EXPECT_TRUE(colour_near(at(shown, 0.1, 0.9), 255, 255, 0));
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("3DS"), std::string::npos) << run.err();
}

TEST_F(DomeCalibrationE2e, TheWizardsMapsWarpTheOutputAndTheResourcesStayAsTheyWere)
{
    if (!kro_e2e::on_path("import") || !kro_e2e::on_path("convert"))
        GTEST_SKIP() << "needs ImageMagick";
    user_data_scope user_data;
    // Two projectors whose warp tiles all point at (0.25, 0.75) of the
    // picture from its top left: inside the red quadrant. 16-bit values:
    // x 24480 (95, 160), y 40800 (159, 96).
    kro_test::temp_dir calibration;
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(kro_test::run_shell("/usr/bin/convert -size 8x8 xc:'rgba(95,160,159,0.37647)' -define "
                                      "png:color-type=6 'PNG32:" + calibration.file("warpmap_" + n + ".png") +
                                      "' && /usr/bin/convert -size 8x8 xc:white 'PNG32:" +
                                      calibration.file("blending_" + n + ".png") +
                                      "' && /usr/bin/convert -size 8x8 xc:black 'PNG32:" +
                                      calibration.file("blackLevelAdjust_" + n + ".png") + "'"),
                  0);
    }
    int count = 0, tile_width = 0, tile_height = 0;
    wxString message, caption;
    ASSERT_TRUE(check_dome_export(calibration.path(), count, tile_width, tile_height, message, caption)) << message;
    ASSERT_EQ(count, 2);
    kro_dome_layout layout;
    layout.set_default_layout(count);
    ASSERT_EQ(write_dome_maps(calibration.path(), layout, 2, 1, tile_width, tile_height), 3);

    ASSERT_EQ(kro_test::run_shell("mkdir -p '" + resources() + "/skin/keystone' && " +
                                  quadrants_command(resources() + "/skin/keystone/quadrants.png")),
              0);
    kro_test::write_file(work() + "/dome.krokeystone2", keystone_file("helper_texture=\"quadrants\""));
    kro_test::write_file(work() + "/show.kroshowfile",
                         "<kro_showfile kro_showfile=\"2614\"><showfilemembers keystonefile=\"" + work() +
                             "/dome.krokeystone2\" /></kro_showfile>");

    kro_e2e::program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    // Without the maps the corners would show four colours: all are red.
    const picture shown = kro_e2e::wait_for(
        run, output,
        [](const picture &p) {
            for (double fx : {0.1, 0.9})
                for (double fy : {0.1, 0.9})
                    if (!colour_near(at(p, fx, fy), 255, 0, 0))
                        return false;
            return true;
        },
        60);
    ASSERT_FALSE(shown.rgb.empty()) << "the warped picture never showed\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_FALSE(wxFileName::DirExists(resources() + "/domecalibration"));
    EXPECT_EQ(run.err().find("dome calibration: cannot read"), std::string::npos) << run.err();
}
