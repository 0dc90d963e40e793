// "Stability and Performance" built for real, run modally, with the store
// and config.xml read back.
#include "dialogs/kro_dialogperfstab.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filename.h>
#include <wx/radiobox.h>
#include <wx/slider.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include "app/kro_hooks.h"
#include "core/kro_config.h"
#include "dialogs/kro_password_protector.h"
#include "kro_modal_operator.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"

using kro_dialog_test::click;
using kro_dialog_test::control;
using kro_dialog_test::modal_operator;
using kro_dialog_test::modal_step;

namespace {

// The eleven keys with the section each lives in.
const std::pair<const char *, const char *> keys[] = {
    {"/stability/", "executable"},
    {"/stability/", "directory"},
    {"/stability/", "crashmail"},
    {"/stability/", "loglevel"},
    {"/stability/", "watchdog"},
    {"/performance/", "framerate"},
    {"/performance/", "vsync"},
    {"/performance/", "keystone_multisampling_size"},
    {"/performance/", "perf_vj_or_mediaserver_mode"},
    {"/performance/", "perf_render_nearest_or_linear"},
    {"/performance/", "video_disk_seconds_loadahead"},
};

class GuiStability : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fatal, so without a display these tests fail and do not skip, and the test body is not
        // run.
        ASSERT_TRUE(kro_test::start_toolkit());
        install_upward_hooks();
        for (const char *section : {"/stability/", "/performance/", "/dialogStability/"})
            cfg->remove_section(section);
        // Removed before and after each test, so a password set by one cannot make another ask for
        // it. When there is no file the call fails and its result is ignored.
        std::remove(kro_password_protector::file_name);
    }
    void TearDown() override
    {
        std::remove(kro_password_protector::file_name);
        // The rest of the program's tests run at the usual rate and log level.
        cfg->set_int("/performance/", "framerate", 25);
        cfg->set_int("/stability/", "loglevel", 1);
    }
    std::string stored(const std::string &section, const std::string &key)
    {
        // Attribute points into this copy, so the copy has to live until the value has become a
        // string. Unlike saved_file, this reads the store in memory and leaves the disk alone.
        const TiXmlElement copy = cfg->get_section_copy(section);
        const char *value = copy.Attribute(key.c_str());
        return value ? value : "(none)";
    }
    // A reference cast throws on a dialog of another class, so a step that meets the wrong dialog
    // stops there and does not go on with a null pointer.
    static kro_dialogperfstab &as_dialog(wxDialog &d) { return dynamic_cast<kro_dialogperfstab &>(d); }
    // The file as kro_config::save writes it.
    std::string saved_file()
    {
        EXPECT_TRUE(cfg->save());
        return kro_test::read_file(cfg->file_path());
    }

    singleton_ref<kro_config> cfg;
};

// A text prompt answered before it shows.
modal_step prompt(const wxString &answer, int button = wxID_OK)
{
    // Answer and button are captured by copy because the step runs long after this function has
    // returned. A dialog that is not a text prompt gets no text but is still answered with the
    // button.
    return {[answer, button](wxDialog &d) {
                if (auto *entry = dynamic_cast<wxTextEntryDialog *>(&d))
                    entry->SetValue(answer);
                return button;
            },
            true};
}

}  // namespace

TEST_F(GuiStability, AnEmptyStoreShowsTheDefaultsAndWritesThem)
{
    // The default program is the running executable and its folder that executable's directory,
    // with the separator at the end. Both depend on the machine, so they are worked out here.
    const wxString program = wxStandardPaths::Get().GetExecutablePath();
    modal_operator person;
    person.steps = {{[&](wxDialog &d) {
        kro_dialogperfstab &dialog = as_dialog(d);
        EXPECT_EQ(dialog.GetTitle(), "Stability and Performance");
        EXPECT_EQ(dialog.log_level->GetStringSelection(), "Show errors");
        EXPECT_TRUE(control<wxCheckBox>(d, "crashmail")->GetValue());
        EXPECT_FALSE(control<wxCheckBox>(d, "watchdog")->GetValue());
        EXPECT_FALSE(dialog.program_field->IsEnabled());
        EXPECT_FALSE(dialog.folder_field->IsEnabled());
        EXPECT_EQ(dialog.program_field->GetValue(), program);
        EXPECT_EQ(dialog.folder_field->GetValue(), wxFileName(program).GetPathWithSep());
        EXPECT_EQ(control<wxSlider>(d, "framerate")->GetValue(), 25);
        EXPECT_FALSE(dialog.vsync->GetValue());
        EXPECT_EQ(dialog.antialiasing->GetValue(), 0);
        EXPECT_EQ(dialog.lookahead->GetValue(), 8);
        EXPECT_EQ(dialog.vj_or_mediaserver->GetStringSelection(), "VJ");
        EXPECT_EQ(dialog.rendering_mode->GetStringSelection(), "Linear - default");
        return int(wxID_CANCEL);
    }}};
    EXPECT_EQ(kro_dialogperfstab::run_settings(nullptr), wxID_CANCEL);
    // The run was cancelled, so finding each key shows that opening the dialog writes the defaults
    // by itself.
    for (const auto &key : keys)
        EXPECT_NE(stored(key.first, key.second), "(none)") << key.second;
    EXPECT_EQ(stored("/stability/", "loglevel"), "1");
    EXPECT_EQ(stored("/performance/", "video_disk_seconds_loadahead"), "8");
}

TEST_F(GuiStability, TheWatchdogBoxEnablesTheProgramFields)
{
    kro_dialogperfstab dialog(nullptr);
    // Starts with off, the state the dialog opened in, then goes on and off again, so the fields
    // are seen to follow the box in both directions and not just to be switched once.
    for (bool on : {false, true, false}) {
        dialog.watchdog->SetValue(on);
        wxCommandEvent event(wxEVT_CHECKBOX, dialog.watchdog->GetId());
        event.SetInt(on);
        event.SetEventObject(dialog.watchdog);
        dialog.watchdog->ProcessWindowEvent(event);
        EXPECT_EQ(dialog.program_field->IsEnabled(), on);
        EXPECT_EQ(dialog.folder_field->IsEnabled(), on);
    }
}

TEST_F(GuiStability, OkWritesEveryKeyAndThePositionAndCancelWritesNothing)
{
    wxPoint at;
    modal_operator person;
    person.steps = {{[&](wxDialog &d) {
        kro_dialogperfstab &dialog = as_dialog(d);
        dialog.watchdog->SetValue(true);
        dialog.program_field->SetValue("/opt/show/restart.sh");
        // Setting a slider from code sends no event, so this value can reach the store only if OK
        // reads the controls themselves.
        dialog.frame_rate->SetValue(50);
        dialog.vj_or_mediaserver->SetSelection(1);
        d.Move(140, 150);
        // Asked for after the move because a window manager may place the dialog elsewhere. The
        // stored position is compared with where it really was.
        at = d.GetPosition();
        return int(wxID_OK);
    }}};
    ASSERT_EQ(kro_dialogperfstab::run_settings(nullptr), wxID_OK);
    const std::string file = saved_file();
    // These are looked for anywhere in the file, whichever section holds them. The directory is
    // checked by its opening part alone, as its value depends on the machine.
    for (const char *attribute :
         {"executable=\"/opt/show/restart.sh\"", "crashmail=\"1\"", "loglevel=\"1\"", "watchdog=\"1\"",
          "framerate=\"50\"", "vsync=\"0\"", "keystone_multisampling_size=\"0\"", "perf_vj_or_mediaserver_mode=\"1\"",
          "perf_render_nearest_or_linear=\"0\"", "video_disk_seconds_loadahead=\"8\"", "directory=\""})
        EXPECT_NE(file.find(attribute), std::string::npos) << attribute;
    EXPECT_EQ(stored("/dialogStability/", "posx"), std::to_string(at.x));
    EXPECT_EQ(stored("/dialogStability/", "posy"), std::to_string(at.y));

    // A full store: Cancel leaves the file byte for byte.
    person.titles.clear();
    person.steps = {{[](wxDialog &d) {
        // Both values are within range and differ from the stored 50 and 1, so writing either
        // would change the file.
        as_dialog(d).frame_rate->SetValue(99);
        as_dialog(d).log_level->SetSelection(3);
        return int(wxID_CANCEL);
    }}};
    kro_dialogperfstab::run_settings(nullptr);
    EXPECT_EQ(saved_file(), file);
}

TEST_F(GuiStability, StoredValuesOutsideTheRangesShowClampedAndOkWritesThemSo)
{
    // stored is planted before the dialog opens; shown is expected both in the control and in the
    // store after OK.
    struct row {
        const char *section, *key;
        int stored, shown;
    };
    const row rows[] = {
        {"/stability/", "loglevel", 9, 3},
        {"/performance/", "framerate", 500, 200},
        {"/performance/", "keystone_multisampling_size", 40, 16},
        {"/performance/", "video_disk_seconds_loadahead", -5, 0},
        {"/performance/", "perf_vj_or_mediaserver_mode", 7, 1},
        {"/performance/", "perf_render_nearest_or_linear", -1, 0},
    };
    // The same keys in the same order, now from the other side of each range. A frame rate of 500
    // came down to 200 and here 0 goes up to 1; the look-ahead runs the other way, from -5 to 0
    // and then from 99 to 10.
    const row low[] = {
        {"/stability/", "loglevel", -2, 0},
        {"/performance/", "framerate", 0, 1},
        {"/performance/", "keystone_multisampling_size", -3, 0},
        {"/performance/", "video_disk_seconds_loadahead", 99, 10},
        {"/performance/", "perf_vj_or_mediaserver_mode", -4, 0},
        {"/performance/", "perf_render_nearest_or_linear", 2, 1},
    };
    // The arrays become pointers in this list and lose their length, hence the fixed 6 in the
    // loops below. Both tables need exactly six rows.
    for (const auto *table : {rows, low}) {
        for (size_t i = 0; i < 6; ++i)
            cfg->set_int(table[i].section, table[i].key, table[i].stored);
        int shown[6] = {};
        modal_operator person;
        person.steps = {{[&](wxDialog &d) {
            kro_dialogperfstab &dialog = as_dialog(d);
            // These indexes have to follow the row order of the tables, since the results are
            // compared by position.
            shown[0] = dialog.log_level->GetSelection();
            shown[1] = dialog.frame_rate->GetValue();
            shown[2] = dialog.antialiasing->GetValue();
            shown[3] = dialog.lookahead->GetValue();
            shown[4] = dialog.vj_or_mediaserver->GetSelection();
            shown[5] = dialog.rendering_mode->GetSelection();
            return int(wxID_OK);
        }}};
        kro_dialogperfstab::run_settings(nullptr);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(shown[i], table[i].shown) << table[i].key << " stored as " << table[i].stored;
            EXPECT_EQ(stored(table[i].section, table[i].key), std::to_string(table[i].shown)) << table[i].key;
        }
    }
}

TEST_F(GuiStability, ASetPasswordStaysAfterCancelAndTheNextCommandAsks)
{
    modal_operator person;
    // The click opens both prompts from inside the first step, so the second and third steps are
    // used up before this one returns Cancel. The password therefore has to be stored by the
    // prompts and not by OK.
    person.steps = {{[](wxDialog &d) {
                        click(*control<wxButton>(d, "Set password"));
                        return int(wxID_CANCEL);
                    }},
                    prompt("stage door"),
                    prompt("stage door")};
    kro_dialogperfstab::run_settings(nullptr);
    ASSERT_EQ(person.titles.size(), 3u) << "asked twice";
    std::string token;
    ASSERT_TRUE(kro_password_file::first_token(kro_password_protector::file_name, token));
    EXPECT_TRUE(kro_password_record::is_record(token)) << "never the password itself";
    struct stat status {};
    ASSERT_EQ(stat(kro_password_protector::file_name, &status), 0);
    // The mask drops the file-type bits and leaves the permissions: reading and writing for the
    // owner, nothing for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    person.titles.clear();
    // The guard finds the password file and asks once. Cancelling that prompt has to count as a
    // refusal, so it returns false.
    person.steps = {{[](wxDialog &) { return int(wxID_CANCEL); }, true}};
    EXPECT_FALSE(kro_password_protector::guard());
    ASSERT_EQ(person.titles.size(), 1u);
    EXPECT_EQ(person.titles[0], "Password needed");
}
