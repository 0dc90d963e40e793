// The media settings dialog built for real and run modally by its command,
// its controls found by name, the store read back from the saved file.
#include "dialogs/kro_dialogmedia.h"

#include <clocale>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/radiobox.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "dialogs/kro_dialog_livedevice_settings.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"
#include "media/kro_cachedtext.h"
#include "widgets/kro_asker.h"

namespace {

// The operator: once a dialog's loop runs, does what the test says and ends
// it; notes what it saw as the dialog came up.
class media_operator : public wxModalDialogHook {
public:
    // The hook list keeps a pointer to this object, so registration has to end with the object's
    // life. As a fixture member it covers the dialogs one test shows and is gone before the next
    // test begins.
    media_operator() { Register(); }
    ~media_operator() override { Unregister(); }
    // Enter is called from ShowModal before the modal loop runs, so acting here would be too
    // early. CallAfter queues the work, and the loop delivers it once it turns. Returning
    // wxID_NONE lets the dialog come up; another value would be taken as its result without
    // showing it.
    int Enter(wxDialog *dialog) override
    {
        if (auto *media = dynamic_cast<kro_dialogmedia *>(dialog)) {
            ++shown;
            // Sampled while the dialog is about to show, so it is true only when the command
            // suspended the frames before calling ShowModal.
            frames_rested = frames_suspended;
            wxTheApp->CallAfter([this, media] {
                if (act)
                    act(*media);
                // The action may have ended the dialog already, and EndModal outside a modal loop
                // trips a wxWidgets assertion. If act throws, this line is not reached and the
                // exception leaves the callback with the dialog still modal.
                if (media->IsModal())
                    media->EndModal(end_with);
            });
        } else if (auto *device = dynamic_cast<kro_dialog_livedevice_settings *>(dialog)) {
            // This dialog opens from inside act, so its loop is nested: the outer callback stays
            // on the stack until the EndModal below lets the inner ShowModal return. That is why a
            // test can activate a row and read the changed list on the next line.
            ++devices_shown;
            wxTheApp->CallAfter([this, device] {
                if (act_device)
                    act_device(*device);
                // Ended without asking IsModal, so act_device may fill in the fields but must not
                // close the dialog itself.
                device->EndModal(device_end_with);
            });
        }
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}

    // An empty function is allowed here: the dialog is then just shown and closed. The fixture's
    // run() overwrites act and end_with on each call, while the other members keep their values
    // from one run to the next within a test.
    std::function<void(kro_dialogmedia &)> act;
    int end_with = wxID_CANCEL;
    std::function<void(kro_dialog_livedevice_settings &)> act_device;
    int device_end_with = wxID_OK;
    int shown = 0, devices_shown = 0;
    bool frames_rested = false;
};

// Answers the font-size prompt and the colour chooser as scripted.
struct scripted_asker : kro_asker {
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &, const wxString &, long) override { return wxID_CANCEL; }
    wxSize display_size() override { return wxSize(1920, 1080); }
    // The arguments are noted before answering, so after the dialog has closed they describe the
    // last prompt. The answer goes back unchecked, which leaves it to the dialog to refuse a size
    // it does not want.
    long number_entry(const wxString &, const wxString &, const wxString &, long value, long minimum,
                      long maximum) override
    {
        proposed = value;
        range_min = minimum;
        range_max = maximum;
        return size_answer;
    }
    // The starting colour is noted even when the chooser is cancelled. In that case false is
    // returned and chosen stays untouched.
    bool choose_colour(const wxString &, const wxColour &start, wxColour &chosen) override
    {
        started_with = start;
        if (!colour_answer.IsOk())
            return false;
        chosen = colour_answer;
        return true;
    }
    // wxWidgets' own number prompt returns -1 when cancelled, so the default here behaves like a
    // cancelled prompt.
    long size_answer = -1;
    long proposed = 0, range_min = 0, range_max = 0;
    wxColour colour_answer;  // not Ok: the chooser is cancelled
    wxColour started_with;
};

// Installs an asker for the life of a block and puts the former one back. Declare it after the
// asker it installs: locals are destroyed in reverse order, so the pointer is withdrawn before the
// asker itself goes.
class asker_scope {
public:
    explicit asker_scope(kro_asker *asker) : previous(set_asker(asker)) {}
    ~asker_scope() { set_asker(previous); }

private:
    kro_asker *previous;
};

// The search takes in the dialog and its descendants. A missing name and a control of another type
// both end as null and fail the same expectation. The test goes on after that failure, so a caller
// that uses the pointer unchecked would crash.
template <class T> T *control(wxWindow &dialog, const std::string &name)
{
    auto *found = dynamic_cast<T *>(wxWindow::FindWindowByName(name, &dialog));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// What the operator's hand does: the value changes, then the control's event.
void tick(wxCheckBox *box, bool on)
{
    // wxWidgets sends no event when a program sets the value, so without the event below the
    // dialog's handler would not run. The value goes first because a handler may read the control
    // instead of the event.
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetInt(on ? 1 : 0);
    event.SetEventObject(box);
    box->ProcessWindowEvent(event);
}
void select(wxRadioBox *box, int item)
{
    box->SetSelection(item);
    wxCommandEvent event(wxEVT_RADIOBOX, box->GetId());
    event.SetInt(item);
    event.SetEventObject(box);
    box->ProcessWindowEvent(event);
}
void turn(wxSpinCtrl *spin, int value)
{
    spin->SetValue(value);
    // Handlers of wxEVT_SPINCTRL take a wxSpinEvent, so a plain wxCommandEvent would reach them as
    // the wrong type. The event carries the value asked for, even where the control has clamped
    // its own to its range.
    wxSpinEvent event(wxEVT_SPINCTRL, spin->GetId());
    event.SetPosition(value);
    event.SetEventObject(spin);
    spin->ProcessWindowEvent(event);
}
void slide(wxSlider *slider, int value)
{
    slider->SetValue(value);
    wxCommandEvent event(wxEVT_SLIDER, slider->GetId());
    event.SetInt(value);
    event.SetEventObject(slider);
    slider->ProcessWindowEvent(event);
}
// Takes a plain wxWindow because the event needs just an id and a source, so a button can be
// looked up by name without knowing its class.
void click(wxWindow *button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}
void activate(wxListCtrl *list, long row)
{
    wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
    // The index has no setter and is written straight into the event. It is not checked against
    // the list, which lets a test activate row 0 of an empty one.
    event.m_itemIndex = row;
    event.SetEventObject(list);
    list->ProcessWindowEvent(event);
}

class GuiMediaSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip returns from SetUp before the two functions below are saved, yet googletest still
        // calls TearDown. That is why TearDown tests them before restoring.
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        // The store is shared between tests, so values left by an earlier one would hide the
        // defaults the dialog fills in.
        for (const char *section : {"/media/", "/dialogMedia/"})
            cfg->remove_section(section);
        saved_names = kro_dialogmedia::live_device_names;
        saved_opener = kro_dialogmedia::open_live_device;
        // These lambdas hold this. Left in place after the test they would refer to a destroyed
        // fixture.
        kro_dialogmedia::live_device_names = [this] { return devices; };
        kro_dialogmedia::open_live_device = [this](const std::string &device) {
            // Noted before the throw, so a failed opening counts in opened too. The decimal point
            // is copied into a string at once, because a later locale change may overwrite what
            // localeconv points to.
            opened.push_back(device);
            decimal_points.push_back(std::localeconv()->decimal_point);
            if (throw_on_open)
                throw std::runtime_error("device gone");
            return open_answer;
        };
    }
    void TearDown() override
    {
        if (saved_names)
            kro_dialogmedia::live_device_names = saved_names;
        if (saved_opener)
            kro_dialogmedia::open_live_device = saved_opener;
    }
    // The command as the menu runs it, with the operator's action.
    int run(const std::function<void(kro_dialogmedia &)> &act, int end_with)
    {
        // The command builds the dialog itself and destroys it before returning, so a test can
        // reach the controls only from act. What it wants to check afterwards it has to copy out
        // there.
        who.act = act;
        who.end_with = end_with;
        return kro_dialogmedia::run(nullptr);
    }
    // The value of key in section as the saved file holds it; "(missing)"
    // when it is not there.
    std::string stored(const std::string &section, const std::string &key)
    {
        // Saving first brings the file up to date with the store, so the checks cover what a later
        // start of the program would load. It also means that each call writes the file.
        EXPECT_TRUE(cfg->save());
        TiXmlDocument document;
        if (!document.LoadFile(cfg->file_path().c_str()))
            return "(unreadable)";
        TiXmlElement *element = document.FirstChildElement("KroventisConfiguration20");
        element = element ? element->FirstChildElement("Configuration0") : nullptr;
        size_t from = 0;
        // Walks one path part per turn. For "/media/text/" the part before the first slash is
        // empty and skipped, then "media" and "text" each step one element down, and from reaches
        // 12, the length, which ends the loop. A part that is not found makes element null and
        // ends it early.
        while (element && from < section.size()) {
            const size_t to = section.find('/', from);
            const std::string part = section.substr(from, to == std::string::npos ? std::string::npos : to - from);
            if (!part.empty())
                element = element->FirstChildElement(part.c_str());
            // A section written without a closing slash ends here, after its last part has been
            // followed.
            if (to == std::string::npos)
                break;
            from = to + 1;
        }
        const char *value = element ? element->Attribute(key.c_str()) : nullptr;
        return value ? value : "(missing)";
    }

    singleton_ref<kro_config> cfg;
    // Constructed with the fixture, so the hook is in place before SetUp runs and stays until the
    // fixture is destroyed.
    media_operator who;
    std::vector<std::string> devices;
    std::vector<std::string> opened, decimal_points;
    // Looked up at each opening, so a test can change the answer between two activations within
    // one run.
    bool open_answer = true, throw_on_open = false;

private:
    // Both stay empty until SetUp has got past the display check.
    std::function<std::vector<std::string>()> saved_names;
    std::function<bool(const std::string &)> saved_opener;
};

// Values are text because stored() returns the attribute as written in the file. The clamping test
// uses the same type for the values it plants beforehand.
struct stored_default {
    const char *section, *key, *value;
};

}  // namespace

TEST_F(GuiMediaSettings, OpeningAndCancellingAnEmptyStoreLeavesEveryDefault)
{
    devices = {"Cam A"};
    // The null action becomes an empty function, so nothing touches the controls. What the file
    // holds afterwards was written by opening the dialog alone.
    EXPECT_EQ(run(nullptr, wxID_CANCEL), wxID_CANCEL);
    EXPECT_EQ(who.shown, 1);
    // This default depends on the desktop, so it is asked for here and cannot stand in the table.
    const wxString gui_font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetNativeFontInfoDesc();
    // Two kinds of row need care. "Cam A" is stored under cam_a, lower case with the space turned
    // into an underscore. Layer and track are stored from zero, so 7 and 0 here are shown as 8 and
    // 1.
    const stored_default defaults[] = {
        {"/media/avi/", "open", "1"},
        {"/media/avi/", "prefer_external", "1"},
        {"/media/quicktime/", "open", "1"},
        {"/media/quicktime/", "prefer_external", "1"},
        {"/media/ffmpeg/", "preloaded_decoders", "0"},
        {"/media/swf/", "open", "1"},
        {"/media/swf/", "handler", "0"},
        {"/media/swf/", "ASlimit", "10"},
        {"/media/imagesequences/", "open", "1"},
        {"/media/imagesequences/", "shrink", "0"},
        {"/media/imagesequences/", "maxedge", "1024"},
        {"/media/images/", "open", "1"},
        {"/media/images/", "shrink", "0"},
        {"/media/images/", "maxedge", "1024"},
        {"/media/images/", "glcompress", "0"},
        {"/dialogMedia/", "posx", "50"},
        {"/dialogMedia/", "posy", "50"},
        {"/media/live/", "open", "1"},
        {"/media/live/", "ignoreunknown", "1"},
        {"/media/live/", "max_frame_queue", "5"},
        {"/media/live/", "show_settings_dialog", "0"},
        {"/media/live/", "try_visionrgb_dma", "0"},
        {"/media/live/cam_a/", "size_w", "320"},
        {"/media/live/cam_a/", "size_h", "240"},
        {"/media/live/cam_a/", "fps", "25"},
        {"/media/live/cam_a/", "opening_state", "unknown"},
        {"/media/virtual/", "open", "1"},
        {"/media/jitter_bridges/", "open", "0"},
        {"/media/text/", "text_Halignment", "1"},
        {"/media/text/", "text_Valignment", "1"},
        {"/media/text/", "text_bg_alpha", "255"},
        {"/media/text/", "text_anchorH", "0"},
        {"/media/text/", "text_anchorV", "20"},
        {"/media/text/", "text_layer_pos", "7"},
        {"/media/text/", "text_track_pos", "0"},
        {"/media/text/textFG/", "col_r", "255"},
        {"/media/text/textFG/", "col_g", "255"},
        {"/media/text/textFG/", "col_b", "255"},
        {"/media/text/textBG/", "col_r", "0"},
        {"/media/text/textBG/", "col_g", "0"},
        {"/media/text/textBG/", "col_b", "0"},
    };
    for (const stored_default &d : defaults)
        EXPECT_EQ(stored(d.section, d.key), d.value) << d.section << d.key;
    EXPECT_EQ(stored("/media/text/", "font_string"), gui_font.utf8_string());
    // Cancel stores no place and nothing of the on-OK kind.
    EXPECT_EQ(stored("/media/virtual/", "pure_internal"), "(missing)");
}

namespace {

// One row per control the operator can change: its name, the value set,
// the key that holds it, what that key then holds, and whether the control
// stores at once (kept by Cancel) or only on OK.
struct control_case {
    const char *name;
    // The member has the same name as its enum and hides it, so the code below names the
    // enumerators through control_case and not through the enum.
    enum kind { check, radio, spin, slider } kind;
    // Read according to kind: 0 or 1 for a check box, the item index for a radio box, the number
    // itself for a spin control or slider.
    int value;
    // stored_value differs from value where the control counts from one and the store from zero:
    // layer 3 is kept as "2", track 2 as "1". It must also differ from default_value, or the
    // Cancel check could not tell a kept change from a dropped one.
    const char *section, *key, *stored_value, *default_value;
    bool at_once;
};

// Rows are applied from top to bottom. The images' shrink row comes before their maxedge row
// because that spin control is greyed until shrink is 1. The image sequences' size controls and
// the flash handler have no row: with the defaults they are greyed.
const control_case control_cases[] = {
    {"/media/avi/open", control_case::check, 0, "/media/avi/", "open", "0", "1", true},
    {"/media/avi/prefer_external", control_case::check, 0, "/media/avi/", "prefer_external", "0", "1", false},
    {"/media/quicktime/open", control_case::check, 0, "/media/quicktime/", "open", "0", "1", true},
    {"/media/quicktime/prefer_external", control_case::check, 0, "/media/quicktime/", "prefer_external", "0", "1",
     false},
    {"preloaded_decoders", control_case::spin, 2, "/media/ffmpeg/", "preloaded_decoders", "2", "0", false},
    {"/media/swf/open", control_case::check, 0, "/media/swf/", "open", "0", "1", true},
    {"ASlimit", control_case::slider, 55, "/media/swf/", "ASlimit", "55", "10", false},
    {"/media/imagesequences/open", control_case::check, 0, "/media/imagesequences/", "open", "0", "1", true},
    {"/media/images/open", control_case::check, 0, "/media/images/", "open", "0", "1", true},
    {"/media/images/shrink", control_case::radio, 1, "/media/images/", "shrink", "1", "0", true},
    {"/media/images/maxedge", control_case::spin, 2000, "/media/images/", "maxedge", "2000", "1024", true},
    {"glcompress", control_case::check, 1, "/media/images/", "glcompress", "1", "0", false},
    {"/media/live/open", control_case::check, 0, "/media/live/", "open", "0", "1", true},
    {"ignoreunknown", control_case::check, 0, "/media/live/", "ignoreunknown", "0", "1", true},
    {"max_frame_queue", control_case::spin, 9, "/media/live/", "max_frame_queue", "9", "5", false},
    {"/media/virtual/open", control_case::check, 0, "/media/virtual/", "open", "0", "1", true},
    {"/media/jitter_bridges/open", control_case::spin, 3, "/media/jitter_bridges/", "open", "3", "0", false},
    {"text_Halignment", control_case::radio, 2, "/media/text/", "text_Halignment", "2", "1", false},
    {"text_Valignment", control_case::radio, 0, "/media/text/", "text_Valignment", "0", "1", false},
    {"text_bg_alpha", control_case::slider, 100, "/media/text/", "text_bg_alpha", "100", "255", false},
    {"text_anchorH", control_case::spin, -30, "/media/text/", "text_anchorH", "-30", "0", false},
    {"text_anchorV", control_case::spin, 44, "/media/text/", "text_anchorV", "44", "20", false},
    {"text_layer_pos", control_case::spin, 3, "/media/text/", "text_layer_pos", "2", "7", false},
    {"text_track_pos", control_case::spin, 2, "/media/text/", "text_track_pos", "1", "0", false},
};

void change_every_control(kro_dialogmedia &dialog)
{
    // A control that is not found fails the test inside control() and is then passed over, so one
    // wrong name does not keep the remaining rows from being tried.
    for (const control_case &c : control_cases) {
        switch (c.kind) {
        case control_case::check:
            if (auto *w = control<wxCheckBox>(dialog, c.name))
                tick(w, c.value != 0);
            break;
        case control_case::radio:
            if (auto *w = control<wxRadioBox>(dialog, c.name))
                select(w, c.value);
            break;
        case control_case::spin:
            if (auto *w = control<wxSpinCtrl>(dialog, c.name))
                turn(w, c.value);
            break;
        case control_case::slider:
            if (auto *w = control<wxSlider>(dialog, c.name))
                slide(w, c.value);
            break;
        }
    }
}

}  // namespace

TEST_F(GuiMediaSettings, CancelKeepsExactlyTheAtOnceChangesAndOkStoresAll)
{
    EXPECT_EQ(run(change_every_control, wxID_CANCEL), wxID_CANCEL);
    // After Cancel a row must hold either its new value or its default, so this catches a control
    // that stores too early as well as one that stores too late.
    for (const control_case &c : control_cases)
        EXPECT_EQ(stored(c.section, c.key), c.at_once ? c.stored_value : c.default_value) << "Cancel: " << c.name;
    EXPECT_EQ(stored("/dialogMedia/", "posx"), "50");

    // The first pass has already stored the at-once values. Without emptying the store they would
    // satisfy the OK check even if the second pass wrote nothing.
    for (const char *section : {"/media/", "/dialogMedia/"})
        cfg->remove_section(section);
    // Set after the removal above, which would otherwise delete it. The values differ from the
    // default of 50, so a dialog that ignored its stored place would be noticed.
    cfg->set_int("/dialogMedia/", "posx", 120);
    cfg->set_int("/dialogMedia/", "posy", 90);
    wxPoint shown_at;
    EXPECT_EQ(run(
                  [&](kro_dialogmedia &d) {
                      // Read while the dialog is up, since it no longer exists when run() returns.
                      shown_at = d.GetPosition();
                      change_every_control(d);
                  },
                  wxID_OK),
              wxID_OK);
    for (const control_case &c : control_cases)
        EXPECT_EQ(stored(c.section, c.key), c.stored_value) << "OK: " << c.name;
    EXPECT_EQ(shown_at, wxPoint(120, 90));
    EXPECT_EQ(stored("/dialogMedia/", "posx"), std::to_string(shown_at.x));
}

TEST_F(GuiMediaSettings, EdgeLimitsFollowTheirSizeControlAndFlashHandlerOnlyShows)
{
    // The image sequences' shrink box is greyed, so its state can be set only through the store
    // before the dialog opens. With 1 the edge limit is enabled, while the box and the limit's
    // label stay grey.
    cfg->set_int("/media/imagesequences/", "shrink", 1);
    cfg->set_int("/media/swf/", "handler", 1);
    run(
        [](kro_dialogmedia &d) {
            auto *sequences = control<wxRadioBox>(d, "/media/imagesequences/shrink");
            EXPECT_TRUE(control<wxSpinCtrl>(d, "/media/imagesequences/maxedge")->IsEnabled());
            EXPECT_FALSE(sequences->IsEnabled());
            EXPECT_FALSE(d.sequences_maxedge_label->IsEnabled());
            auto *handler = control<wxRadioBox>(d, "handler");
            EXPECT_EQ(handler->GetSelection(), 1);
            EXPECT_FALSE(handler->IsEnabled());

            // The pictures' box does work, so both directions can be tried within one run. Here
            // the limit follows the box, but its label stays enabled even while the limit is grey.
            auto *pictures = control<wxRadioBox>(d, "/media/images/shrink");
            auto *edge = control<wxSpinCtrl>(d, "/media/images/maxedge");
            EXPECT_FALSE(edge->IsEnabled());
            select(pictures, 1);
            EXPECT_TRUE(edge->IsEnabled());
            select(pictures, 0);
            EXPECT_FALSE(edge->IsEnabled());
            EXPECT_TRUE(d.images_maxedge_label->IsEnabled());
        },
        wxID_CANCEL);

    // The opposite state needs a second run, because the greyed box cannot be switched while the
    // dialog is open.
    cfg->set_int("/media/imagesequences/", "shrink", 0);
    run(
        [](kro_dialogmedia &d) {
            EXPECT_FALSE(control<wxSpinCtrl>(d, "/media/imagesequences/maxedge")->IsEnabled());
            EXPECT_FALSE(d.sequences_shrink->IsEnabled());
            EXPECT_FALSE(d.sequences_maxedge_label->IsEnabled());
        },
        wxID_CANCEL);
}

TEST_F(GuiMediaSettings, TheVirtualBoxGatesTheSizesAndOkAlwaysStoresStrictFeedback)
{
    // Planting 0 makes the two endings distinguishable: Cancel has to leave "0" and OK has to turn
    // it into "1", although the greyed box shows a tick both times.
    cfg->set_int("/media/virtual/", "pure_internal", 0);
    cfg->set_int("/media/virtual/", "open", 1);
    run(
        [](kro_dialogmedia &d) {
            auto *box = control<wxCheckBox>(d, "/media/virtual/open");
            auto *width = control<wxSpinCtrl>(d, "Capture Width(r)");
            auto *height = control<wxSpinCtrl>(d, "Capture Height(r)");
            EXPECT_TRUE(width->IsEnabled());
            EXPECT_EQ(width->GetValue(), 320);
            EXPECT_EQ(height->GetValue(), 240);
            // The box stores at once, so the "0" expected after Cancel comes from this tick. The
            // next run then opens with the box off and has to start with the sizes greyed.
            tick(box, false);
            EXPECT_FALSE(width->IsEnabled());
            EXPECT_FALSE(height->IsEnabled());
            auto *strict = control<wxCheckBox>(d, "pure_internal");
            EXPECT_TRUE(strict->IsChecked());
            EXPECT_FALSE(strict->IsEnabled());
        },
        wxID_CANCEL);
    EXPECT_EQ(stored("/media/virtual/", "open"), "0");
    EXPECT_EQ(stored("/media/virtual/", "pure_internal"), "0");
    run([](kro_dialogmedia &d) { EXPECT_FALSE(d.capture_width->IsEnabled()); }, wxID_OK);
    EXPECT_EQ(stored("/media/virtual/", "pure_internal"), "1");
}

TEST_F(GuiMediaSettings, TheGreyedLiveOptionsSayWhyOnTheirPage)
{
    run(
        [](kro_dialogmedia &d) {
            EXPECT_FALSE(d.show_settings_dialog->IsEnabled());
            EXPECT_FALSE(d.try_direct_transfer->IsEnabled());
            EXPECT_EQ(d.live_disabled_note->GetParent(), d.live_page);
            // IsShown reports the note's own flag and not whether its page is in front, so the
            // test need not select the live page. The parent check above ties the note to that
            // page.
            EXPECT_TRUE(d.live_disabled_note->IsShown());
            EXPECT_NE(d.live_disabled_note->GetLabel().find("no settings dialog"), wxString::npos);
        },
        wxID_CANCEL);
}

TEST_F(GuiMediaSettings, StoredValuesOutsideTheirRangesShowClampedAndOkWritesThem)
{
    // Paired by index with clamped below, so a row added to one list needs its partner at the same
    // place in the other.
    const stored_default cases[] = {
        // section, key, stored before; then what OK writes
        {"/media/images/", "maxedge", "10"},          {"/media/imagesequences/", "maxedge", "99999"},
        {"/media/swf/", "ASlimit", "500"},            {"/media/ffmpeg/", "preloaded_decoders", "9"},
        {"/media/live/", "max_frame_queue", "-3"},    {"/media/jitter_bridges/", "open", "7"},
        {"/media/text/", "text_bg_alpha", "300"},     {"/media/text/", "text_anchorH", "9999"},
        {"/media/text/", "text_anchorV", "-9999"},    {"/media/text/", "text_layer_pos", "20"},
        {"/media/text/", "text_track_pos", "-5"},     {"/media/text/", "text_Halignment", "9"},
        {"/media/text/", "text_Valignment", "-1"},    {"/media/images/", "shrink", "3"},
        {"/media/swf/", "handler", "5"},
    };
    // Most entries are the nearer end of the range: an edge of 10 becomes 64 and 99999 becomes
    // 4096. Layer 20 is shown as 8 and stored zero-based as 7. The closing "5" is the flash
    // handler, which keeps its stored value although the box shows 1.
    const char *const clamped[] = {"64", "4096", "100", "2", "0", "4", "255", "4096", "-4096",
                                   "7", "0", "2", "0", "1", "5"};
    for (const stored_default &c : cases)
        cfg->set_int(c.section, c.key, std::stoi(c.value));
    int handler_shown = -1;
    run([&](kro_dialogmedia &d) { handler_shown = d.flash_handler->GetSelection(); }, wxID_OK);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(stored(cases[i].section, cases[i].key), clamped[i]) << cases[i].section << cases[i].key;
    // The handler is stored by its own box only, which cannot be changed.
    EXPECT_EQ(handler_shown, 1);
}

TEST_F(GuiMediaSettings, FramesRestWhileTheDialogRunsAndResumeOnEveryWayOut)
{
    // Fatal on purpose: with frames already suspended the checks below would prove nothing.
    ASSERT_FALSE(frames_suspended);
    run(nullptr, wxID_OK);
    EXPECT_TRUE(who.frames_rested);
    EXPECT_FALSE(frames_suspended);
    // Cleared so that the next expectation cannot pass on the first run's value if no dialog came
    // up.
    who.frames_rested = false;
    run(nullptr, wxID_CANCEL);
    EXPECT_TRUE(who.frames_rested);
    EXPECT_FALSE(frames_suspended);

    // A handler that throws while the dialog runs.
    devices = {"Cam A"};
    throw_on_open = true;
    who.act_device = [](kro_dialog_livedevice_settings &s) { s.status->SetSelection(0); };
    bool thrown = false;
    try {
        // The exception travels from the opening through the row's handler and both callers out of
        // run(). Statements after the modal call are skipped on that path, so the frames can be
        // released only by something that also runs during unwinding.
        run([](kro_dialogmedia &d) { activate(d.live_devices, 0); }, wxID_CANCEL);
    } catch (const std::exception &) {
        thrown = true;
    }
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(thrown);
    EXPECT_FALSE(frames_suspended);
}

TEST_F(GuiMediaSettings, DeviceRowsShowTheirSettingsAndTheSubDialogEditsThem)
{
    // The second name has a space and a "#" side by side. Each becomes an underscore, which gives
    // the double one in usb_camera__2.
    devices = {"Cam A", "USB Camera #2", "Cam C"};
    // A width of 0 is displayed as "-" when the list is built, while the sub-dialog shows the
    // plain number.
    cfg->set_int("/media/live/cam_a/", "size_w", 0);
    cfg->set_string("/media/live/cam_c/", "opening_state", "known");
    std::vector<std::vector<std::string>> first, after;
    auto rows = [](wxListCtrl *list) {
        std::vector<std::vector<std::string>> cells;
        for (int r = 0; r < list->GetItemCount(); ++r) {
            cells.emplace_back();
            // The columns are name, state, width, height and frame rate, in that order.
            for (int c = 0; c < 5; ++c)
                cells.back().push_back(list->GetItemText(r, c).utf8_string());
        }
        return cells;
    };
    std::vector<int> device_fields;
    int device_state = -1;
    who.act_device = [&](kro_dialog_livedevice_settings &s) {
        device_fields = {s.capture_width->GetValue(), s.capture_height->GetValue(), s.capture_rate->GetValue()};
        device_state = s.status->GetSelection();
        EXPECT_EQ(s.GetTitle(), "Live Devices");
        EXPECT_EQ(s.device_name->GetLabel(), "Cam A");
    };
    // The outer dialog is cancelled, so whatever is stored afterwards was written when the
    // sub-dialog was accepted.
    run(
        [&](kro_dialogmedia &d) {
            auto *list = control<wxListCtrl>(d, "live_devices");
            first = rows(list);
            activate(list, 0);  // OK with "unknown": sizes stored, nothing opened
            after = rows(list);
        },
        wxID_CANCEL);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], (std::vector<std::string>{"Cam A", "unknown", "-", "240", "25"}));
    EXPECT_EQ(first[2][1], "known");
    EXPECT_EQ(device_fields, (std::vector<int>{0, 240, 25}));
    EXPECT_EQ(device_state, 1);
    // Accepting the sub-dialog rewrites the row from its fields, so the width now reads "0" where
    // the freshly built list had "-".
    EXPECT_EQ(after[0], (std::vector<std::string>{"Cam A", "unknown", "0", "240", "25"}));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(stored("/media/live/cam_a/", "size_w"), "0");

    // "known" opens at once; true shows "known", false "fail", which OK
    // stores as "unknown". Sizes land under the sanitised name.
    who.act_device = [](kro_dialog_livedevice_settings &s) {
        s.status->SetSelection(0);
        s.capture_width->SetValue(640);
        s.capture_height->SetValue(480);
        s.capture_rate->SetValue(30);
    };
    std::vector<std::string> states;
    // The first opening, row 1, is refused and the second, row 0, succeeds. The order of states
    // and opened follows these activations and not the rows.
    open_answer = false;
    run(
        [&](kro_dialogmedia &d) {
            activate(d.live_devices, 1);
            states.push_back(d.live_devices->GetItemText(1, 1).utf8_string());
            open_answer = true;
            activate(d.live_devices, 0);
            states.push_back(d.live_devices->GetItemText(0, 1).utf8_string());
        },
        wxID_OK);
    EXPECT_EQ(states, (std::vector<std::string>{"fail", "known"}));
    EXPECT_EQ(opened, (std::vector<std::string>{"USB Camera #2", "Cam A"}));
    // A device has to be opened while numbers use a decimal point, whatever locale the desktop has
    // set.
    for (const std::string &point : decimal_points)
        EXPECT_EQ(point, ".");
    EXPECT_EQ(stored("/media/live/usb_camera__2/", "size_w"), "640");
    EXPECT_EQ(stored("/media/live/usb_camera__2/", "fps"), "30");
    EXPECT_EQ(stored("/media/live/usb_camera__2/", "opening_state"), "unknown");
    EXPECT_EQ(stored("/media/live/cam_a/", "opening_state"), "known");

    // Cancel of the sub-dialog changes nothing.
    who.device_end_with = wxID_CANCEL;
    // The width of 1 is entered and then dropped by Cancel. The row still shows 640, 480 and 30
    // from the previous run, and opened stays at two.
    who.act_device = [](kro_dialog_livedevice_settings &s) { s.capture_width->SetValue(1); };
    std::vector<std::string> kept;
    run(
        [&](kro_dialogmedia &d) {
            activate(d.live_devices, 1);
            kept = rows(d.live_devices)[1];
        },
        wxID_CANCEL);
    EXPECT_EQ(kept, (std::vector<std::string>{"USB Camera #2", "unknown", "640", "480", "30"}));
    EXPECT_EQ(stored("/media/live/usb_camera__2/", "size_w"), "640");
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(GuiMediaSettings, WithoutDevicesTheListIsEmpty)
{
    int rows = -1;
    run(
        [&](kro_dialogmedia &d) {
            rows = d.live_devices->GetItemCount();
            // With no row 0 behind it the event has to be ignored. Otherwise the sub-dialog would
            // come up and be counted in devices_shown.
            activate(d.live_devices, 0);
            EXPECT_EQ(d.live_devices->GetColumnCount(), 5);
        },
        wxID_CANCEL);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(who.devices_shown, 0);
}

TEST_F(GuiMediaSettings, TheStateChoiceNeverKeepsFail)
{
    // Built directly and not run, so the operator takes no part. The title passed in is replaced
    // by the dialog's own.
    kro_dialog_livedevice_settings settings(nullptr, wxID_ANY, "ignored");
    EXPECT_EQ(settings.GetTitle(), "Live Devices");
    EXPECT_EQ(settings.status->GetStringSelection(), "known");
    // Setting the selection from code sends no event, so the choice event follows by hand. The
    // handler moves the third entry back to "unknown".
    settings.status->SetSelection(2);
    wxCommandEvent event(wxEVT_CHOICE, settings.status->GetId());
    event.SetEventObject(settings.status);
    settings.status->ProcessWindowEvent(event);
    EXPECT_EQ(settings.status->GetStringSelection(), "unknown");
    EXPECT_EQ(settings.capture_width->GetMax(), 5000);
    EXPECT_EQ(settings.capture_rate->GetMax(), 1000);
}

TEST_F(GuiMediaSettings, SupertitleDefaultsShowAndOkStoresThemZeroBased)
{
    run(
        [](kro_dialogmedia &d) {
            EXPECT_EQ(control<wxRadioBox>(d, "text_Halignment")->GetStringSelection(), "Center");
            EXPECT_EQ(control<wxRadioBox>(d, "text_Valignment")->GetStringSelection(), "From Bottom");
            EXPECT_EQ(control<wxSlider>(d, "text_bg_alpha")->GetValue(), 255);
            EXPECT_EQ(control<wxSpinCtrl>(d, "text_anchorH")->GetValue(), 0);
            EXPECT_EQ(control<wxSpinCtrl>(d, "text_anchorV")->GetValue(), 20);
            EXPECT_EQ(control<wxSpinCtrl>(d, "text_layer_pos")->GetValue(), 8);
            EXPECT_EQ(control<wxSpinCtrl>(d, "text_track_pos")->GetValue(), 1);
            EXPECT_EQ(d.font_button->GetLabel(), "Choose Font Size");
            EXPECT_EQ(d.text_preview->GetValue(), "Sample Text");
        },
        wxID_OK);
    // Shown as 8 and 1 above. Storing the displayed numbers unconverted would move the text up by
    // one on each OK.
    EXPECT_EQ(stored("/media/text/", "text_layer_pos"), "7");
    EXPECT_EQ(stored("/media/text/", "text_track_pos"), "0");
}

TEST_F(GuiMediaSettings, FontSizeAndColoursStoreAtOnceAndThePreviewFollows)
{
    // A fixed font makes the starting size 12 on every machine; the default would depend on the
    // desktop.
    cfg->set_string("/media/text/", "font_string", "Sans 12");
    scripted_asker asker;
    asker_scope scope(&asker);
    struct seen {
        int point_size;
        wxColour foreground, background;
    };
    std::vector<seen> previews;
    auto note = [&](kro_dialogmedia &d) {
        previews.push_back({d.text_preview->GetFont().GetPointSize(), d.text_preview->GetForegroundColour(),
                            d.text_preview->GetBackgroundColour()});
    };
    run(
        [&](kro_dialogmedia &d) {
            note(d);
            // Tries the edge of what is accepted: 5 is the prompt's minimum and still refused, -1
            // is a cancelled prompt, and 6 is taken. A snapshot follows each, giving previews 1 to
            // 3 after the opening one at 0.
            for (long answer : {5L, -1L, 6L}) {
                asker.size_answer = answer;
                click(control<wxWindow>(d, "Choose Font Size"));
                note(d);
            }
            asker.colour_answer = wxColour(10, 20, 30);
            click(control<wxWindow>(d, "Choose Text Color"));
            asker.colour_answer = wxColour(200, 100, 50);
            click(control<wxWindow>(d, "Choose Background Color (r)"));
            note(d);
            // An invalid colour makes the asker report a cancelled chooser, so snapshot 5 has to
            // repeat the foreground of snapshot 4.
            asker.colour_answer = wxColour();  // cancelled
            click(control<wxWindow>(d, "Choose Text Color"));
            note(d);
        },
        wxID_CANCEL);
    ASSERT_EQ(previews.size(), 6u);
    EXPECT_EQ(previews[0].point_size, 12);
    EXPECT_EQ(previews[1].point_size, 12);  // 5 is not taken
    EXPECT_EQ(previews[2].point_size, 12);  // nor a cancelled prompt
    EXPECT_EQ(previews[3].point_size, 6);
    EXPECT_EQ(asker.range_min, 5);
    EXPECT_EQ(asker.range_max, 500);
    // Proposed in the third prompt. It is still 12 because the two answers before it changed
    // nothing.
    EXPECT_EQ(asker.proposed, 12);
    EXPECT_EQ(previews[4].foreground, wxColour(10, 20, 30));
    EXPECT_EQ(previews[4].background, wxColour(200, 100, 50));
    EXPECT_EQ(previews[5].foreground, wxColour(10, 20, 30));
    // The last chooser was cancelled, but it had been opened with the text colour picked just
    // before, not with the default white.
    EXPECT_EQ(asker.started_with, wxColour(10, 20, 30));
    // Stored at once: Cancel keeps them.
    EXPECT_EQ(stored("/media/text/", "font_string"), "Sans 6");
    EXPECT_EQ(stored("/media/text/textFG/", "col_r"), "10");
    EXPECT_EQ(stored("/media/text/textFG/", "col_g"), "20");
    EXPECT_EQ(stored("/media/text/textFG/", "col_b"), "30");
    EXPECT_EQ(stored("/media/text/textBG/", "col_r"), "200");
    EXPECT_EQ(stored("/media/text/textBG/", "col_b"), "50");
}
