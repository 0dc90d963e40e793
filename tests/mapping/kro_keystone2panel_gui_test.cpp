// The real keystone editor under a display: its three pages and the
// controls on them by label, range and default, and the element
// inspector's "Load 3DS" file dialog: cancelled it changes nothing, a chosen
// scene fills the scene controls.
#include <gtest/gtest.h>

#include <tinyxml.h>
#include <wx/utils.h>

#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_singleton.h"
#include "kro_file_dialog_ender.h"
#include "kro_meshscene_fixture.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2.h"
#include "widgets/kro_asker.h"

namespace {

// Each test builds a fresh keystone editor on a running toolkit with a GL context, and skips
// itself where there is no display. The tests drive the editor through its command calls, the way
// its buttons would, and then read the result back from the widgets, the front element and the
// configuration. For the file question one test ends the dialog with cancel, while another swaps
// in an asker that replies with a path at once. The configuration section and the pivot selection
// outlive a single editor, so both are cleared around each test.
class GuiKeystoneEditor : public with_gl_context<widget_test> {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from here, yet TearDown still runs, so the editor pointer may be null
        // there; resetting a null pointer does nothing.
        if (!start_toolkit())
            GTEST_SKIP() << "no display";
        with_gl_context<widget_test>::SetUp();
        render_width = 1280;
        render_height = 720;
        // This comes before the editor is built, so a value that an earlier test stored, such as
        // the crosshair comment, cannot stand in for a default.
        cfg->remove_section("/keystone/");
        keys = std::make_unique<kro_keystone2>();
    }
    void TearDown() override
    {
        // The editor goes before the base class takes down what it was built on.
        keys.reset();
        kro_pivot::selected_pivots.clear();
        with_gl_context<widget_test>::TearDown();
    }
    singleton_ref<kro_config> cfg;  // held, so that what is set stays
    std::unique_ptr<kro_keystone2> keys;
};

TEST_F(GuiKeystoneEditor, ThePagesAndTheirControlsStartAsDesigned)
{
    std::vector<wxString> titles;
    for (const auto &page : keys->notebook.pages)
        titles.push_back(page.title);
    EXPECT_EQ(titles, (std::vector<wxString>{"Keystone", "Bitmap", "IO"}));
    EXPECT_EQ(keys->notebook.active_page, 0);
    EXPECT_EQ(keys->notebook.get_width(), 20.0f);
    EXPECT_EQ(keys->notebook.get_height(), 7.0f);

    std::vector<wxString> kinds(keys->element_kinds.begin(), keys->element_kinds.end());
    EXPECT_EQ(kinds, (std::vector<wxString>{"Keystone", "Softedge", "DMX Grabber", "Network Grabber",
                                            "Pixel Server Grabber"}));
    EXPECT_EQ(keys->create_element_button.get_text(), "Create Element");
    EXPECT_EQ(keys->panorama_button.get_text(), "Panorama Wizard");
    EXPECT_EQ(keys->softedge_label.get_text(), "Add Softedges");
    EXPECT_EQ(keys->build_button.get_text(), "Build");
    EXPECT_EQ(keys->softedge_switch.kro_widget::get_value(), 1.0f);
    EXPECT_FLOAT_EQ(keys->overlap_slider.get_value(), 0.1f) << "half of 0 .. 0.2";
    EXPECT_EQ(keys->overlap_slider.get_tooltip(), "Overlap in percent");

    // One row per number field: the widget, its caption, lowest and highest value, and the value
    // it starts with. The caption is printed on failure because all rows share the same checks.
    const struct {
        kro_intcontrol *field;
        const char *caption;
        int lo, hi, value;
    } fields[] = {
        {&keys->beamer_count, "Beamers", 1, 8, 1},
        {&keys->pen_size_control, "Pen size", 1, 400, 150},
        {&keys->pen_weight_control, "Pen weight", 1, 100, 100},
        {&keys->sharpness_control, "Sharpness", 1, 100, 10},
        {&keys->brightness_control, "Brightness", 1, 100, 1},
    };
    for (const auto &f : fields) {
        EXPECT_EQ(f.field->caption, f.caption);
        EXPECT_EQ(f.field->minimum, f.lo) << f.caption;
        EXPECT_EQ(f.field->maximum, f.hi) << f.caption;
        EXPECT_EQ(f.field->get_value(), f.value) << f.caption;
    }
    // The bitmask keeps a pen size of its own, which has to match the 150 in the control before
    // any command was sent.
    EXPECT_EQ(keys->bitmask.pen_size, 150);
    EXPECT_EQ(keys->bitmask.tool, 0);
    std::vector<wxString> tools(keys->tools.begin(), keys->tools.end());
    EXPECT_EQ(tools, (std::vector<wxString>{"Brush", "Crosshair", "Crosshair with comment", "Polygon"}));
    EXPECT_EQ(keys->comment_field.get_text(), "Screen 1");
    EXPECT_EQ(keys->comment_field.get_tooltip(), "Doubleclick to change comment");

    // An edited comment is kept in the configuration.
    keys->comment_field.set_text("Left wall");
    // The command carries only numbers, so the text has to be in the field before it is sent.
    keys->command(kro_keystone2::code_comment, 0, 0, 9);
    EXPECT_EQ(cfg->get_string("/keystone/", "crosshair_comment", ""), "Left wall");
}

TEST_F(GuiKeystoneEditor, ACancelledLoad3dsDialogChangesNothing)
{
    kro_keystone2element *e = keys->elements.front().get();
    e->select_element();
    keys->show_element_panel();
    // The element's whole stored form serves as the snapshot, so a change to any saved value shows
    // up, not just the mesh fields.
    TiXmlElement before("before");
    e->save_xml(&before);

    // This must exist before the command is sent, since the dialog opens and ends within that
    // call.
    file_dialog_ender canceller(wxID_CANCEL);
    keys->element_control.command(kro_keystone2elementcontrol::code_load_3ds, 0, 0, mouse_release);
    // An assert rather than an expect, because the next line indexes the first entry.
    ASSERT_EQ(canceller.messages.size(), 1u);
    EXPECT_EQ(canceller.messages[0], "3DS File");
    ASSERT_EQ(canceller.wildcards.size(), 1u);
    EXPECT_EQ(canceller.wildcards[0], "*.3ds");

    TiXmlElement after("after");
    e->save_xml(&after);
    TiXmlPrinter a, b;
    // The two parents differ in name, so only their first children are printed and compared.
    before.FirstChildElement()->Accept(&a);
    after.FirstChildElement()->Accept(&b);
    EXPECT_EQ(std::string(a.CStr()), std::string(b.CStr()));
    EXPECT_FALSE(e->mesh_loaded);
    EXPECT_EQ(keys->element_control.load_3ds_button.get_text(), "Load 3DS");
}

// Answers the file question with one path. (The toolkit's own chooser under
// the test display does not take a path set from outside.)
struct path_asker : kro_asker {
    wxString path;
    std::vector<wxString> titles;
    // One title is recorded per question, so the list also shows how often the question was put.
    // Returning true reports that a choice was made.
    bool choose_file(const kro_file_request &request, kro_file_reply &reply) override
    {
        titles.push_back(request.title);
        reply.paths.Add(path);
        return true;
    }
    int message_box(const wxString &, const wxString &, long) override { return wxID_OK; }
    wxSize display_size() override { return {1920, 1080}; }
};

TEST_F(GuiKeystoneEditor, Load3dsFillsTheSceneChoicesAndFields)
{
    kro_test::temp_dir dir;
    const std::string path = dir.file("stage.3ds");
    std::vector<kro_mesh_test::mesh_spec> meshes = kro_mesh_test::stage();
    // A second viewer and its target point. The viewer list is later expected to hold 2 names, so
    // the "_tgt" marker must not be listed as a viewer of its own.
    meshes.push_back(kro_mesh_test::marker("viewer_2", 2, -5, 1));
    meshes.push_back(kro_mesh_test::marker("viewer_2_tgt", 2, 0, 1));
    ASSERT_TRUE(kro_mesh_test::write_scene(path, meshes));
    kro_keystone2element *e = keys->elements.front().get();
    // Selected before the panel is shown, so that the load command has this element to work on.
    e->select_element();
    keys->show_element_panel();

    path_asker asker;
    asker.path = path;
    kro_asker *previous = set_asker(&asker);
    keys->element_control.command(kro_keystone2elementcontrol::code_load_3ds, 0, 0, mouse_release);
    // The asker lives on this stack frame, so the previous one is put back before the first assert
    // that could leave the test early.
    set_asker(previous);
    EXPECT_EQ(asker.titles, std::vector<wxString>{"3DS File"});
    ASSERT_TRUE(e->mesh_loaded);
    EXPECT_EQ(e->mesh_file, path);
    kro_keystone2elementcontrol &panel = keys->element_control;
    EXPECT_EQ(panel.projector_choice.get_selection_text(), "beamer_1");
    EXPECT_EQ(panel.viewer_choice.get_selection_text(), "viewer_1");
    EXPECT_EQ(panel.viewer_names.GetCount(), 2u);
    EXPECT_EQ(panel.projector_fov_control.get_value(), 60);
    EXPECT_EQ(panel.viewer_fov_control.get_value(), 60);
}

}  // namespace
