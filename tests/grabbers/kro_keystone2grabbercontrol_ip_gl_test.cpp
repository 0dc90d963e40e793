// The network grabber inside the keystone editor: made by the add item
// through its settings dialog, its "Network" page chosen by a press on it,
// and the page's two buttons acting on the one selected grabber.
#include "grabbers/kro_keystone2grabbercontrol_ip.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "grabbers/kro_dialog_ipgrabber.h"
#include "grabbers/kro_rtspserver.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2.h"
#include "widgets/kro_asker.h"

namespace {

// Answers file dialogs with the test's path.
struct save_asker : kro_asker {
    // Takes the place of the global asker from construction on and puts the previous one back on
    // destruction, so nested askers must be destroyed in reverse order of creation.
    save_asker() : previous(set_asker(this)) {}
    ~save_asker() override { set_asker(previous); }
    bool choose_file(const kro_file_request &, kro_file_reply &reply) override
    {
        ++asked;
        reply.paths.Clear();
        reply.paths.Add(wxString::FromUTF8(path));
        return true;
    }
    int message_box(const wxString &, const wxString &, long) override { return wxID_OK; }
    wxSize display_size() override { return wxSize(1920, 1080); }
    std::string path;
    int asked = 0;
    kro_asker *previous;
};

// The asker is a fixture member, so it is installed before SetUp runs and stays until after
// TearDown.
class GlNetworkGrabberPage : public with_gl_context<widget_test> {
protected:
    void SetUp() override
    {
        with_gl_context<widget_test>::SetUp();
        reset_canvas_state();
        // A fixed answer keeps the real keyboard out of the test: each press here counts as made
        // without shift.
        kro_pivot::set_shift_source([] { return false; });
        global_rtspserver = nullptr;  // the grabbers here never stream
        keys = std::make_unique<kro_keystone2>();
    }
    void TearDown() override
    {
        // The runner captures locals of the test body by reference, so it must not outlive the
        // test. The editor then goes before the base class takes the context down.
        grabber_dialog_runner = nullptr;
        keys.reset();
        kro_pivot::selected_pivots.clear();
        kro_pivot::set_shift_source(nullptr);
        with_gl_context<widget_test>::TearDown();
    }
    std::unique_ptr<kro_keystone2> keys;
    save_asker asker;
    kro_test::temp_dir dir{"kro_ippage"};
};

}  // namespace

TEST_F(GlNetworkGrabberPage, TheAddItemAsksForTheSettingsAndThePageActsOnTheGrabber)
{
    ASSERT_TRUE(kro_test::start_toolkit()) << "the settings dialog needs the toolkit";
    int dialogs = 0;
    grabber_dialog_runner = [&](wxDialog &dialog) {
        // The cast is unchecked, so while this runner is installed only the network grabber's
        // settings dialog may be opened.
        auto &d = static_cast<kro_dialog_ipgrabber &>(dialog);
        // The size can be edited only while the grabber is being made: the count is still 0 when
        // the add item opens the dialog and 1 when the settings button opens it again.
        EXPECT_EQ(d.width_spin->IsEnabled(), dialogs == 0);
        ++dialogs;
        d.width_spin->SetValue(64);
        d.height_spin->SetValue(48);
        d.x_text->SetValue("0.2");
        d.y_text->SetValue("0.2");
        return int(wxID_OK);
    };
    keys->add_element("Network Grabber");
    // A new editor already holds one plain element, so the grabber lands at index 1.
    ASSERT_EQ(keys->elements.size(), 2u);
    auto *g = dynamic_cast<kro_keystone2grabber_ipsink *>(keys->elements[1].get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(g->type, 10);
    EXPECT_EQ(g->name_button.get_text(), "Net Grabber");
    EXPECT_EQ(keys->find_element_by_kind("grabber_ip", 0), keys->elements[1]);
    int w = 0, h = 0;
    g->grab_size(w, h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_FLOAT_EQ(g->transX, 0.325f);

    // A press selects it and names the inspector page "Network".
    kro_selectablepivot<kro_keystone2element>::clear_selection();
    t_widget_mouse_event press;
    press.code = mouse_press;
    press.button = 0;
    g->on_mouse(press);
    ASSERT_EQ(kro_selectablepivot<kro_keystone2element>::get_selection().size(), 1u);
    keys->show_network_grabber_panel();
    EXPECT_EQ(keys->notebook.pages[std::size_t(kro_keystone2::inspector_page)].title, "Network");
    ASSERT_EQ(keys->ip_control.selected_grabber(), g);
    EXPECT_EQ(keys->ip_control.sdp_button.get_tooltip(),
              "Create SDP file, copy to connected system, open with a media player");

    // Releases act, presses do not.
    using control = kro_keystone2grabbercontrol_ip;
    // The last argument tells a press (0) from a release (1). The first call leaves the count at 1
    // and the second raises it to 2.
    keys->ip_control.command(control::code_settings, 0, 0, 0);
    keys->ip_control.command(control::code_settings, 0, 0, 1);
    EXPECT_EQ(dialogs, 2);
    // The path must be set before the command, because choose_file hands it out while the command
    // runs.
    asker.path = dir.file("page.sdp");
    keys->ip_control.command(control::code_sdp_file, 0, 0, 1);
    EXPECT_EQ(asker.asked, 1);
    EXPECT_TRUE(kro_test::file_exists(asker.path));

    // A GL error stays recorded until it is queried, so this check also covers drawing done before
    // the page was painted.
    keys->paint_network_page();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
