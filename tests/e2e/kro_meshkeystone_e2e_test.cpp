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
using kro_e2e::at_fraction;
using kro_e2e::x_window;

const int out_width = 200, out_height = 160;

std::string output_config(const std::string &extra_windows = "")
{
    std::string text = kro_e2e::with_output_window_size(
        kro_e2e::with_default_show(kro_e2e::with_output_window(kro_e2e::main_canvas_config()), "show.kroshowfile"),
        out_width, out_height);
    if (!extra_windows.empty())
        text.replace(text.find("<windows>"), 9, "<windows>" + extra_windows);
    return text;
}

// The default element over the whole output with the given attributes.
std::string keystone_file(const std::string &attributes)
{
    return "<KroventisKeystone2File Version=\"2614\">"
           "<Keystone2Element iprecision=\"10\" inumpivots=\"2\" fopacity=\"1\" type=\"0\" " +
           attributes +
           ">"
           "<Pivot scale=\"1\" transX=\"0.5\" transY=\"0.5\" transZ=\"0\" />" +
           kro_e2e::keystone_pivot(0, 0, -0.5, -0.5) + kro_e2e::keystone_pivot(0, 1, -0.5, 0.5) +
           kro_e2e::keystone_pivot(1, 0, 0.5, -0.5) + kro_e2e::keystone_pivot(1, 1, 0.5, 0.5) +
           "</Keystone2Element></KroventisKeystone2File>";
}

// The quadrant picture at path.
std::string quadrants_command(const std::string &path) { return kro_e2e::quadrants_command() + " '" + path + "'"; }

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
    const std::string on_track = kro_e2e::put_picture_on_track_1(run, canvas, quadrants);
    ASSERT_EQ(on_track, "") << run.err();

    ASSERT_FALSE(kro_e2e::wait_for(run, output, kro_e2e::quadrants_mirrored, 60).rgb.empty())
        << "the mirrored picture never showed\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("3DS"), std::string::npos) << run.err();
}

TEST_F(DomeCalibrationE2e, TheWizardsMapsWarpTheOutputAndTheResourcesStayAsTheyWere)
{
    if (!kro_e2e::on_path("import") || !kro_e2e::on_path("convert"))
        GTEST_SKIP() << "needs ImageMagick";
    // The user's data folder of the program's run.
    kro_test::temp_dir data;
    kro_test::env_scope user_data("XDG_DATA_HOME", data.path());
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
                    if (!colour_near(at_fraction(p, fx, fy), 255, 0, 0))
                        return false;
            return true;
        },
        60);
    ASSERT_FALSE(shown.rgb.empty()) << "the warped picture never showed\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_FALSE(wxFileName::DirExists(resources() + "/domecalibration"));
    EXPECT_EQ(run.err().find("dome calibration: cannot read"), std::string::npos) << run.err();
}
