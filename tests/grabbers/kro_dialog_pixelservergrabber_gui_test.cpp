// The pixel-server grabber's settings dialog, built for real by the settings
// procedure and answered through the grabbers' dialog runner.
#include "grabbers/kro_dialog_pixelservergrabber.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "grabbers/kro_keystone2grabber_pixelserver.h"
#include "kro_widget_fixture.h"
#include "platform/kro_tcp.h"

namespace {

// The dialog's windows of a kind, in the order they were made.
template <class T> std::vector<T *> windows_named(wxWindow &top, const char *name)
{
    std::vector<T *> found;
    // Walks depth first and notes a window before its own children; top itself is not considered.
    // The lambda calls itself, which it can only do through the named std::function it captures by
    // reference.
    std::function<void(wxWindow &)> walk = [&](wxWindow &w) {
        for (wxWindow *child : w.GetChildren()) {
            if (child->GetName() == name)
                if (T *t = dynamic_cast<T *>(child))
                    found.push_back(t);
            walk(*child);
        }
    };
    walk(top);
    return found;
}

// Returns the texts as shown and not as numbers, so a change from "1.00" to "1.000000" is noticed.
std::vector<std::string> values(const std::vector<wxTextCtrl *> &fields)
{
    std::vector<std::string> texts;
    for (wxTextCtrl *f : fields)
        texts.push_back(f->GetValue().utf8_string());
    return texts;
}

// Points the pixel server settings at a listener owned by the fixture, so that the connection a
// grabber makes after its dialog can be accepted and checked within the test.
class GuiPixelServerDialog : public widget_test {
protected:
    void SetUp() override
    {
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        widget_test::SetUp();
        // The connection after the dialog goes to the test's listener.
        cfg->set_int("/io/pixelserver", "server_port", server.bound_port());
        cfg->set_string("/io/pixelserver", "server_host", "127.0.0.1");
    }
    void TearDown() override
    {
        grabber_dialog_runner = nullptr;
        // The stored port belongs to this fixture's listener and means nothing once that is gone,
        // so the section must not reach later tests.
        cfg->remove_section("/io/pixelserver");
        widget_test::TearDown();
    }
    singleton_ref<kro_config> cfg;
    kro_tcp_stop stop;
    kro_tcp_listener server{0x7F000001, 0};
};

}  // namespace

TEST_F(GuiPixelServerDialog, ANewGrabberAsksSizeAndPlaceThenConnects)
{
    kro_keystone2grabber_pixelserver grabber;
    bool checked = false;
    grabber_dialog_runner = [&](wxDialog &d) {
        EXPECT_EQ(d.GetTitle(), "Pixel Server Grabber Settings");
        const auto spins = windows_named<wxSpinCtrl>(d, "wxSpinCtrl");
        const auto texts = windows_named<wxTextCtrl>(d, "text");
        const auto buttons = windows_named<wxButton>(d, "button");
        // The counts are checked before anything is indexed. An ASSERT cannot leave a lambda that
        // returns int, so a mismatch is recorded as a failure and the dialog cancelled.
        if (spins.size() != 2 || texts.size() != 4 || buttons.size() != 1) {
            ADD_FAILURE() << spins.size() << " spin controls, " << texts.size() << " text fields, " << buttons.size()
                          << " buttons";
            return int(wxID_CANCEL);
        }
        // GetTextValue gives the text in the field, so this checks what the operator sees.
        EXPECT_EQ(spins[0]->GetTextValue(), "100");
        EXPECT_EQ(spins[1]->GetTextValue(), "18");
        for (wxSpinCtrl *s : spins) {
            EXPECT_TRUE(s->IsEnabled());
            EXPECT_EQ(s->GetMin(), 0);
            EXPECT_EQ(s->GetMax(), 4096);
        }
        EXPECT_EQ(values(texts), (std::vector<std::string>{"0.0", "0.0", "1.00", "1.00"}));
        // OK alone, and the default.
        EXPECT_EQ(buttons[0]->GetId(), wxID_OK);
        EXPECT_EQ(d.GetDefaultItem(), buttons[0]);
        bool section_x = false;
        for (wxStaticText *label : windows_named<wxStaticText>(d, "staticText"))
            section_x = section_x || label->GetLabel() == "Grab section x";
        EXPECT_TRUE(section_x);
        // The texts are filled in the order x, y, width, height. The spin controls are left alone,
        // so the size stays at the offered 100 by 18.
        texts[0]->SetValue("0.1");
        texts[1]->SetValue("0.2");
        texts[2]->SetValue("0.4");
        texts[3]->SetValue("0.6");
        checked = true;
        return int(wxID_OK);
    };
    grabber.set_grab_size(0, 0);  // as the editor's add command does
    // Shows that the size 0 by 0 did open the dialog and that the runner got through all its
    // checks.
    EXPECT_TRUE(checked);
    // The grabber keeps the centre: 0.1 + 0.4 / 2 = 0.3 across and 0.2 + 0.6 / 2 = 0.5 down.
    EXPECT_FLOAT_EQ(grabber.transX, 0.3f);
    EXPECT_FLOAT_EQ(grabber.transY, 0.5f);
    int w = 0, h = 0;
    grabber.grab_size(w, h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 18);
    // The procedure ends in a connection.
    EXPECT_TRUE(server.accept_next(20000, stop).has_value());
}

// A grabber that already has its settings shows them with the size locked. Closing the window does
// not keep them: size and rectangle go back to defaults.
TEST_F(GuiPixelServerDialog, ReopenedItShowsTheSameNumbersAndClosedItResets)
{
    kro_keystone2grabber_pixelserver grabber;
    grabber.apply_settings(true, 100, 18, 0.1, 0.2, 0.4, 0.6);
    std::vector<std::string> shown;
    bool spins_enabled = true;
    int opened = 0;
    grabber_dialog_runner = [&](wxDialog &d) {
        ++opened;
        // The four texts come first and the two spin values after them, which is the order of the
        // expected list.
        shown = values(windows_named<wxTextCtrl>(d, "text"));
        for (wxSpinCtrl *s : windows_named<wxSpinCtrl>(d, "wxSpinCtrl")) {
            spins_enabled = spins_enabled && s->IsEnabled();
            shown.push_back(s->GetTextValue().utf8_string());
        }
        return int(wxID_CANCEL);  // as closing the window answers
    };
    // The page's button: a release sends code 0 with origin 1.
    grabber.command(0, 1, 0, 1);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(shown, (std::vector<std::string>{"0.100000", "0.200000", "0.400000", "0.600000", "100", "18"}));
    EXPECT_FALSE(spins_enabled);
    int w = 0, h = 0;
    grabber.grab_size(w, h);
    // 256 by 256 replaces the 100 by 18 set above, although the dialog had shown that size.
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    // The centre returns to 0.25 and the corner lies 0.1 from it, so the default rectangle runs
    // from 0.15 to 0.35.
    EXPECT_FLOAT_EQ(grabber.transX, 0.25f);
    EXPECT_FLOAT_EQ(grabber.pivots[2]->transX, 0.1f);
    // A press alone opens nothing.
    grabber.command(0, 1, 0, 0);
    // Still one opening: the two commands differ only in their last argument, 1 for the release
    // and 0 for the press.
    EXPECT_EQ(opened, 1);
}
