// The output windows dialog built for real: its controls loaded from the
// store and written back, found by the keys they edit, and its handlers.
// The command that runs it modally is tested with the main window.
#include "dialogs/kro_dialogwindows.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "core/kro_config.h"
#include "io/kro_iomapline.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"
#include "media/kro_globalmediacache.h"
#include "widgets/kro_asker.h"

namespace {

// Exercises the output windows dialog as a live window against the shared config store, plus two
// helpers that need no window. The fixture installs an asker that records file requests and
// message boxes, and clears the config sections around each test so that it starts from the
// defaults. Most tests then follow one round: put values in the store, load_settings, look at or
// change the controls, store_settings, and read the store again. Controls are reached as members
// or by window name, and handlers are run by hand-made events sent straight to the control.
struct noting_asker : kro_asker {
    std::vector<wxString> boxes;      // caption|message
    std::vector<kro_file_request> files;
    wxString chosen;                  // empty: the file dialog is cancelled
    bool choose_file(const kro_file_request &request, kro_file_reply &reply) override
    {
        // Recorded before the answer is decided, so a cancelled request is counted as well.
        files.push_back(request);
        if (chosen.empty())
            return false;
        reply.paths.Add(chosen);
        return true;
    }
    // Caption and message are joined so that one string comparison checks both. The answer is Yes
    // whatever buttons the caller asked for.
    int message_box(const wxString &message, const wxString &caption, long) override
    {
        boxes.push_back(caption + "|" + message);
        return wxID_YES;
    }
    wxSize display_size() override { return {1920, 1080}; }
};

// The keys the tests set by name all lie below the first entry.
const char *const all_sections[] = {"/windows/", "/dialogWindows/", "/media/general/"};

class GuiOutputWindowsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first: a fatal failure in SetUp keeps the test body from running, so no
        // dialog is built without a toolkit.
        ASSERT_TRUE(kro_test::start_toolkit());
        for (const char *section : all_sections)
            cfg->remove_section(section);
        // From here on the dialog's questions end in the recorder instead of a modal box that
        // nobody would answer.
        previous = set_asker(&asker);
    }
    void TearDown() override
    {
        // The asker is a member of this fixture, so the earlier one must be back in place before
        // the fixture is destroyed.
        set_asker(previous);
        // The tests after these find the store without what they set.
        for (const char *section : all_sections)
            cfg->remove_section(section);
    }

    // Finds a control inside this dialog only. wxWidgets falls back to the label when no window
    // has the name, so buttons can be looked up by their text. A missing control and one of
    // another type both throw, which fails the test with the name instead of crashing on a null
    // pointer.
    template <class Control>
    static Control *named(wxWindow &dialog, const char *name)
    {
        auto *control = dynamic_cast<Control *>(wxWindow::FindWindowByName(name, &dialog));
        if (!control)
            throw std::runtime_error(std::string("no control ") + name);
        return control;
    }
    // Runs the button's handler before returning, so the caller can check the effect on its next
    // line. As a command event it also travels up to the parents, which reaches handlers bound on
    // the dialog.
    static void click(wxButton *button)
    {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }

    singleton_ref<kro_config> cfg;
    noting_asker asker;
    // Null until SetUp has swapped the askers.
    kro_asker *previous = nullptr;
};

}  // namespace

TEST(OutputWindowsSettings, OpacityShowsWholeHundredthsAndStoresThem)
{
    struct row {
        double stored;
        int shown;
        double stored_back;
    };
    // The shown number is cut down, not rounded: 0.555 gives 55 and 0.999 gives 99. Yet 0.29 must
    // give 29, although 0.29 * 100 comes out just below 29 in binary floating point, so a bare
    // cast to int would fail this row.
    for (const row &r : {row{0.555, 55, 0.55}, row{1.0, 100, 1.0}, row{0.29, 29, 0.29}, row{0.0, 0, 0.0},
                         row{0.999, 99, 0.99}}) {
        EXPECT_EQ(kro_percent_of(r.stored), r.shown) << r.stored;
        // The round trip may lose the thousandths: 0.555 shows as 55 and returns as 0.55.
        EXPECT_DOUBLE_EQ(kro_fraction_of(kro_percent_of(r.stored)), r.stored_back) << r.stored;
    }
}

TEST(OutputWindowsSettings, MousewheelExamplesAreTheNinetyReceiverSuggestions)
{
    const std::vector<const char *> &examples = mousewheel_target_examples();
    // Compares addresses: the function must hand out the shared list itself, not a copy with equal
    // contents.
    EXPECT_EQ(&examples, &io_receiver_suggestions);
    // Fatal on a wrong size, because front() and back() below are undefined on an empty vector.
    ASSERT_EQ(examples.size(), 90u);
    // Eleven of the ninety entries are separator lines, which leaves 79 addresses. The std::string
    // makes the comparison look at the text; two char pointers would compare by address.
    EXPECT_EQ(std::count_if(examples.begin(), examples.end(),
                            [](const char *e) { return std::string(e) == "--------"; }),
              11);
    EXPECT_STREQ(examples.front(), "/kro/keystone_io_animator");
    EXPECT_STREQ(examples.back(), "/kro/keystone/element/1/pivot/col/1/row/1/yposition");
}

TEST_F(GuiOutputWindowsDialog, OpensOnWindowUiWithTheTenPagesAndSdiGreyed)
{
    // The title given here does not survive: the dialog replaces it with its own, as the next
    // check shows.
    kro_dialogwindows dialog(nullptr, wxID_ANY, "Output Windows");
    EXPECT_EQ(dialog.GetTitle(), "Windows Startup Misc (the output rests while this is open)");
    EXPECT_GE(dialog.GetSize().x, 1000);
    EXPECT_GE(dialog.GetSize().y, 624);
    const std::vector<wxString> pages = {"Window UI",        "Window Output", "Misc", "SDI Output",
                                         "Dome Calibration", "Startup Actions", "Layers", "Set",
                                         "Track",            "Preload/Playlist"};
    // Fatal on a mismatch, so the loop never asks for the text of a page that does not exist.
    ASSERT_EQ(dialog.notebook->GetPageCount(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(dialog.notebook->GetPageText(i), pages[i]);
    EXPECT_EQ(dialog.notebook->GetSelection(), 0);
    EXPECT_EQ(dialog.GetDefaultItem(), dialog.ok_button);
    EXPECT_TRUE(dialog.dome_wizard_button->IsEnabled());
    EXPECT_EQ(dialog.wheel_target->GetCount(), 90u);
    // These lookups must return the very objects the members point to, which ties the window names
    // to the controls the other tests use.
    EXPECT_EQ(named<wxButton>(dialog, "do!"), dialog.output_do);
    EXPECT_EQ(named<wxButton>(dialog, "Dome Calibration Wizard ..."), dialog.dome_wizard_button);
    EXPECT_EQ(named<wxSpinCtrl>(dialog, "/windows/out/posX"), dialog.output_x);
    EXPECT_EQ(named<wxCheckBox>(dialog, "/windows/domecalibration/open_on_start"), dialog.dome_correction);

    // The stored format is still loaded and shown although its control is disabled.
    cfg->set_int("/windows/sdi/", "signal_format", 5);
    dialog.load_settings(*cfg);
    EXPECT_EQ(dialog.sdi_signal_format->GetStringSelection(), "1035i   60.00Hz  (SMPTE260)");
    // The casts give the three different control types one common type, which the braced list
    // needs.
    for (wxWindow *control : {static_cast<wxWindow *>(dialog.sdi_enable), static_cast<wxWindow *>(dialog.sdi_signal_format),
                              static_cast<wxWindow *>(dialog.sdi_reopen)})
        EXPECT_FALSE(control->IsEnabled());
    // The greyed page says why.
    bool says_why = false;
    // Looks at the direct children of the page only; one label containing the phrase is enough.
    for (wxWindow *child : dialog.sdi_page->GetChildren())
        if (auto *text = dynamic_cast<wxStaticText *>(child))
            says_why = says_why || text->GetLabel().Contains("no SDI output on this machine");
    EXPECT_TRUE(says_why);
}

TEST_F(GuiOutputWindowsDialog, StoredValuesOutsideTheRangesShowClampedAndOkWritesThem)
{
    // The window name is kept apart from the key because some controls are named by the full path
    // and others by the bare key. posX, for one, is a key in two sections, so the bare name would
    // not tell them apart.
    struct row {
        const char *section, *key, *name;
        int stored, shown;
    };
    // The zero rows tell a legal zero from one that is too small: track_count and rows keep 0,
    // while cues is raised to 1. Likewise posY of the output window may go down to -10000, but
    // posX of the main window stops at 0.
    const row rows[] = {
        {"/windows/main/", "posX", "/windows/main/posX", -5, 0},
        {"/windows/main/", "sizeY", "/windows/main/sizeY", 3, 10},
        {"/windows/out/", "posY", "/windows/out/posY", -20000, -10000},
        {"/windows/out/", "rendersizeX", "rendersizeX", 20000, 10000},
        {"/windows/misc/", "track_count", "track_count", 9, 4},
        {"/windows/misc/", "track_count", "track_count", 0, 0},
        {"/windows/misc/preload", "rows", "rows", 0, 0},
        {"/windows/misc/preload", "cols", "/windows/misc/preload/cols", 40, 10},
        {"/windows/misc/playlistgrid", "cues", "cues", 0, 1},
        {"/windows/misc/", "suntimes_trigger_offset", "suntimes_trigger_offset", 500, 180},
    };
    for (const row &r : rows) {
        cfg->set_int(r.section, r.key, r.stored);
        // A fresh dialog for each row, so no control carries a value over from the row before.
        kro_dialogwindows dialog(nullptr, wxID_ANY, "Output Windows");
        dialog.load_settings(*cfg);
        EXPECT_EQ(named<wxSpinCtrl>(dialog, r.name)->GetValue(), r.shown) << r.name;
        dialog.store_settings(*cfg);
        // The fallback of -1 is none of the expected values, so a key that was not written fails
        // here too.
        EXPECT_EQ(cfg->get_int(r.section, r.key, -1), r.shown) << r.name;
    }
    cfg->set_int("/windows/misc/", "fadersensivity", 0);
    // An opacity of 1.7 would be 170 percent; the slider stops at 100, and storing that gives 1.0.
    cfg->set_double("/windows/misc/", "layer_default_fadein_value", 1.7);
    kro_dialogwindows dialog(nullptr, wxID_ANY, "Output Windows");
    dialog.load_settings(*cfg);
    EXPECT_EQ(named<wxSlider>(dialog, "fadersensivity")->GetValue(), 1);
    EXPECT_EQ(named<wxSlider>(dialog, "layer_default_fadein_value")->GetValue(), 100);
    dialog.store_settings(*cfg);
    EXPECT_EQ(cfg->get_int("/windows/misc/", "fadersensivity", -1), 1);
    EXPECT_DOUBLE_EQ(cfg->get_double("/windows/misc/", "layer_default_fadein_value", -1), 1.0);
}

TEST_F(GuiOutputWindowsDialog, EmptiedTextsComeBackAsTheirDefaultsAndPathsStayEmpty)
{
    {
        // This dialog lives in its own scope, so the second one below can learn what was emptied
        // only from the store.
        kro_dialogwindows dialog(nullptr, wxID_ANY, "Output Windows");
        // The items must be there before load_settings, which selects the blend mode by its text.
        dialog.layer_blend_mode->Append("Add");
        dialog.layer_blend_mode->Append("Multiply");
        dialog.load_settings(*cfg);
        EXPECT_EQ(dialog.layer_blend_mode->GetStringSelection(), "Add");
        // No selection is written as an empty text. Loading treats that like a missing setting and
        // falls back to Add, as the second dialog shows.
        dialog.layer_blend_mode->SetSelection(wxNOT_FOUND);
        for (wxTextCtrl *field : {dialog.default_clip, dialog.latitude, dialog.longitude, dialog.daily_trigger_time,
                                  dialog.layer_positions, dialog.startup_showfile, dialog.startup_set_path,
                                  dialog.startup_command})
            field->SetValue("");
        // Handled outside the loop because this control has a list of items and is no plain text
        // field.
        dialog.wheel_target->SetValue("");
        dialog.store_settings(*cfg);
        EXPECT_EQ(cfg->get_section_copy("/windows/misc/").Attribute("layer_blitmode"), std::string());
    }
    kro_dialogwindows dialog(nullptr, wxID_ANY, "Output Windows");
    dialog.layer_blend_mode->Append("Add");
    dialog.load_settings(*cfg);
    EXPECT_EQ(dialog.default_clip->GetValue(), kro_globalmediacache::default_clip_path());
    EXPECT_EQ(dialog.wheel_target->GetValue(), "---");
    EXPECT_EQ(dialog.latitude->GetValue(), "52.5");
    EXPECT_EQ(dialog.longitude->GetValue(), "13.5");
    EXPECT_EQ(dialog.daily_trigger_time->GetValue(), "12:00");
    EXPECT_EQ(dialog.layer_positions->GetValue(),
              "0,0,1024,768/XGA 1\n1024,0,1024,768/XGA 2\n2048,0,1024,768/XGA 3");
    EXPECT_EQ(dialog.layer_blend_mode->GetStringSelection(), "Add");
    // Here empty is a valid choice, so no default replaces it.
    EXPECT_EQ(dialog.startup_showfile->GetValue(), "");
    EXPECT_EQ(dialog.startup_set_path->GetValue(), "");
    EXPECT_EQ(dialog.startup_command->GetValue(), "");
}

TEST_F(GuiOutputWindowsDialog, AnUnknownBlendModeSelectsNothingAndStoresTheEmptyText)
{
    // A name that is stored but not among the items is not replaced by the default, unlike an
    // empty text. Nothing gets selected, and storing then overwrites the unknown name with the
    // empty text.
    cfg->set_string("/windows/misc/", "layer_blitmode", "Vanished");
    kro_dialogwindows dialog(nullptr, wxID_ANY, "Output Windows");
    dialog.layer_blend_mode->Append("Add");
    dialog.layer_blend_mode->Append("Screen");
    dialog.load_settings(*cfg);
    EXPECT_EQ(dialog.layer_blend_mode->GetSelection(), wxNOT_FOUND);
    dialog.store_settings(*cfg);
    EXPECT_STREQ(cfg->get_section_copy("/windows/misc/").Attribute("layer_blitmode"), "");

    cfg->set_string("/windows/misc/", "layer_blitmode", "Screen");
    // The same dialog loads a second time, so the selection must recover from none to Screen.
    dialog.load_settings(*cfg);
    EXPECT_EQ(dialog.layer_blend_mode->GetStringSelection(), "Screen");
}

TEST_F(GuiOutputWindowsDialog, SetTypeOutsideItsItemsShowsLastSetAndOnlySpecificSetEnablesThePath)
{
    // 5 lies beyond the radio items, so Last Set is shown, and storing writes its index, 1.
    cfg->set_int("/windows/defaultset/", "type", 5);
    cfg->set_string("/windows/defaultset/", "defaultsetpath", "/shows/opening.krs");
    kro_dialogwindows dialog(nullptr, wxID_ANY, "Output Windows");
    dialog.load_settings(*cfg);
    EXPECT_EQ(dialog.startup_set_type->GetStringSelection(), "Last Set");
    EXPECT_FALSE(dialog.startup_set_path->IsEnabled());
    EXPECT_FALSE(dialog.startup_set_button->IsEnabled());
    dialog.store_settings(*cfg);
    EXPECT_EQ(cfg->get_int("/windows/defaultset/", "type", -1), 1);
    // The path survives the round although its field is disabled.
    EXPECT_EQ(cfg->get_string("/windows/defaultset/", "defaultsetpath", ""), "/shows/opening.krs");

    // Starts and ends on 2, so the path is seen to switch on, off, and on again after having been
    // off.
    for (int type : {2, 0, 1, 2}) {
        dialog.startup_set_type->SetSelection(type);
        // SetSelection sends no event of its own, so the handler runs only through this one.
        // SetInt carries the chosen index, as a real click would.
        wxCommandEvent event(wxEVT_RADIOBOX, dialog.startup_set_type->GetId());
        event.SetInt(type);
        dialog.startup_set_type->ProcessWindowEvent(event);
        EXPECT_EQ(dialog.startup_set_path->IsEnabled(), type == 2) << type;
        EXPECT_EQ(dialog.startup_set_button->IsEnabled(), type == 2) << type;
    }
}

TEST_F(GuiOutputWindowsDialog, TheThreeChoosersFillTheirFieldsAndCancelLeavesThem)
{
    kro_dialogwindows dialog(nullptr, wxID_ANY, "Output Windows");
    dialog.load_settings(*cfg);
    struct row {
        const char *button;
        wxTextCtrl *field;
        const char *title, *file, *wildcard;
    };
    const row rows[] = {
        {"defaultclip ...", dialog.default_clip, "Default Clip", "*.*", "*"},
        {"defaultshowfile ...", dialog.startup_showfile, "Startup Showfile", "",
         "KRO and KROShowfile files (*.kro;*.kroshowfile)|*.kro;*.kroshowfile"},
        {"defaultsetpath ...", dialog.startup_set_path, "Default Set", "*.krs", "*"},
    };
    for (const row &r : rows) {
        // Emptied for each row, so the count of two below belongs to this button alone.
        asker.files.clear();
        const wxString before = r.field->GetValue();
        // An empty choice makes the asker report a cancel, and the field must keep its loaded
        // text.
        asker.chosen.clear();
        click(named<wxButton>(dialog, r.button));
        EXPECT_EQ(r.field->GetValue(), before) << r.button;
        asker.chosen = "/media/stage/chosen.file";
        click(named<wxButton>(dialog, r.button));
        EXPECT_EQ(r.field->GetValue(), "/media/stage/chosen.file") << r.button;
        // Both clicks ask, the cancelled one and the accepted one. The request inspected below is
        // the first, made while the field still held its loaded text.
        ASSERT_EQ(asker.files.size(), 2u) << r.button;
        EXPECT_EQ(asker.files[0].title, r.title);
        EXPECT_EQ(asker.files[0].folder, "");
        EXPECT_EQ(asker.files[0].file, r.file);
        EXPECT_EQ(asker.files[0].wildcard, r.wildcard);
    }
}

TEST_F(GuiOutputWindowsDialog, TheWizardButtonNoticesARestartOnlyWhenTheCorrectionIsTicked)
{
    // In the recorder's form, caption first and then the message after the bar.
    const wxString notice = "Please restart to activate correction|Please restart to activate correction.\n"
                            "Set Render Size to full Warpmap Size.";
    struct row {
        bool ticked, throws;
        size_t notices;
    };
    // All four combinations: the notice needs a ticked correction and a wizard that returns. With
    // the box ticked and the wizard throwing there is none.
    for (const row &r : {row{false, false, 0}, row{true, false, 1}, row{true, true, 0}, row{false, true, 0}}) {
        kro_dialogwindows dialog(nullptr, wxID_ANY, "Output Windows");
        dialog.load_settings(*cfg);
        int runs = 0;
        // Stands in for the real wizard. The counter is captured by reference so the test can read
        // it after the click.
        dialog.dome_wizard = [&runs, throws = r.throws] {
            ++runs;
            // The exception must not get out of the click; the checks after it still have to run.
            if (throws)
                throw std::runtime_error("export folder gone");
            return 1;
        };
        asker.boxes.clear();
        // Set on the control only, so the notice follows what the operator sees and not what is
        // stored.
        dialog.dome_correction->SetValue(r.ticked);
        click(dialog.dome_wizard_button);
        EXPECT_EQ(runs, 1);
        ASSERT_EQ(asker.boxes.size(), r.notices) << r.ticked << r.throws;
        if (r.notices) {
            EXPECT_EQ(asker.boxes[0], notice);
        }
    }
    // The fallback passed is true, so a false result cannot come from this call's own default.
    EXPECT_FALSE(cfg->get_bool("/windows/domecalibration/", "open_on_start", true)) << "only OK stores it";
}

TEST_F(GuiOutputWindowsDialog, DoMovesAndSizesTheOutputWindowAtOnce)
{
    // Allocated with new because wxWidgets deletes a top-level window itself after Destroy().
    auto *output = new wxFrame(nullptr, wxID_ANY, "Kroventis Output Window", wxPoint(10, 10), wxSize(200, 100));
    output->Show();
    kro_dialogwindows dialog(nullptr, wxID_ANY, "Output Windows");
    dialog.load_settings(*cfg);
    dialog.output_window = output;
    dialog.output_x->SetValue(230);
    dialog.output_y->SetValue(170);
    dialog.output_width->SetValue(400);
    dialog.output_height->SetValue(300);
    click(dialog.output_do);
    // The window manager may apply a move or resize later, so the frame is polled while its events
    // are dispatched. The position is that of the outer frame, but 400 by 300 is the client area
    // without borders.
    EXPECT_TRUE(kro_test::wait_until(
        [&] {
            wxTheApp->Yield(true);
            return output->GetPosition() == wxPoint(230, 170) && output->GetClientSize() == wxSize(400, 300);
        },
        30))
        << output->GetPosition().x << "," << output->GetPosition().y << " " << output->GetClientSize().x << "x"
        << output->GetClientSize().y;
    // 230 was typed and applied to the window, yet the store must still say 50.
    EXPECT_EQ(cfg->get_int("/windows/out/", "posX", -1), 50) << "nothing stored";
    output->Destroy();

    // Destroy() does not reset the dialog's pointer, so it is cleared before the next click.
    dialog.output_window = nullptr;
    click(dialog.output_do);  // no window: nothing happens
}
