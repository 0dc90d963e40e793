// The real keystone editor under a display: its three pages and the
// controls on them by label, range and default, and the element
// inspector's "Load 3DS" file dialog, cancelled, changing nothing.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_singleton.h"
#include "kro_file_dialog_ender.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2.h"

namespace {

class GuiKeystoneEditor : public with_gl_context<widget_test> {
protected:
    void SetUp() override
    {
        if (!start_toolkit())
            GTEST_SKIP() << "no display";
        with_gl_context<widget_test>::SetUp();
        render_width = 1280;
        render_height = 720;
        cfg->remove_section("/keystone/");
        keys = std::make_unique<kro_keystone2>();
    }
    void TearDown() override
    {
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
    EXPECT_EQ(keys->bitmask.pen_size, 150);
    EXPECT_EQ(keys->bitmask.tool, 0);
    std::vector<wxString> tools(keys->tools.begin(), keys->tools.end());
    EXPECT_EQ(tools, (std::vector<wxString>{"Brush", "Crosshair", "Crosshair with comment", "Polygon"}));
    EXPECT_EQ(keys->comment_field.get_text(), "Screen 1");
    EXPECT_EQ(keys->comment_field.get_tooltip(), "Doubleclick to change comment");

    // An edited comment is kept in the configuration.
    keys->comment_field.set_text("Left wall");
    keys->command(kro_keystone2::code_comment, 0, 0, 9);
    EXPECT_EQ(cfg->get_string("/keystone/", "crosshair_comment", ""), "Left wall");
}

TEST_F(GuiKeystoneEditor, ACancelledLoad3dsDialogChangesNothing)
{
    kro_keystone2element *e = keys->elements.front().get();
    e->select_element();
    keys->show_element_panel();
    TiXmlElement before("before");
    e->save_xml(&before);

    file_dialog_ender canceller(wxID_CANCEL);
    keys->element_control.command(kro_keystone2elementcontrol::code_load_3ds, 0, 0, mouse_release);
    ASSERT_EQ(canceller.messages.size(), 1u);
    EXPECT_EQ(canceller.messages[0], "3DS File");
    ASSERT_EQ(canceller.wildcards.size(), 1u);
    EXPECT_EQ(canceller.wildcards[0], "*.3ds");

    TiXmlElement after("after");
    e->save_xml(&after);
    TiXmlPrinter a, b;
    before.FirstChildElement()->Accept(&a);
    after.FirstChildElement()->Accept(&b);
    EXPECT_EQ(std::string(a.CStr()), std::string(b.CStr()));
    EXPECT_FALSE(e->mesh_loaded);
    EXPECT_EQ(keys->element_control.load_3ds_button.get_text(), "Load 3DS");
}

}  // namespace
