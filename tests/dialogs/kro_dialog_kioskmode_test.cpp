// "Kiosk Mode" built for real over a kioskmode.xml in the working folder,
// run modally, with the settings lock answered as the operator answers it.
#include "dialogs/kro_dialog_kioskmode.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/modalhook.h>
#include <wx/textctrl.h>

#include "app/kro_hooks.h"
#include "core/kro_config.h"
#include "dialogs/kro_password_protector.h"
#include "io/kro_iobase.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"
#include "show/kro_editor.h"
#include "show/kro_iolistener.h"

namespace {

// A device the entries' commands post to ("kioskdev A/B value").
struct kiosk_device : kro_iobase {
    kiosk_device() : kro_iobase("kioskdev", 9) {}
    std::string device_name() override { return "KioskDev"; }
    // The two conversions use matching helpers, so the keys a command names as 1/2 come back as
    // 1/2 in the listener's record.
    std::string event_to_text(int keyA, int keyB) override { return io_key_pair_text(keyA, keyB); }
    void text_to_event(const std::string &text, int &keyA, int &keyB) override { io_read_key_pair(text, keyA, keyB); }
};

struct posted_events : kro_iolistener {
    bool on_io_event(int keyA, int keyB, float value, int, int) override
    {
        // std::to_string writes six decimals, and four characters are kept: 0.5 becomes 0.500000
        // and then 0.50, and 1 becomes 1.00.
        events.push_back(io_key_pair_text(keyA, keyB) + " " + std::to_string(value).substr(0, 4));
        return true;
    }
    std::vector<std::string> events;
};

// The lock dialog gets the text typed; the kiosk dialog gets the operator's
// action once its loop runs.
struct operator_hook : wxModalDialogHook {
    // Titles in the order the dialogs opened. The list is not cleared between runs, so the tests
    // look at it after their first run.
    std::vector<wxString> titles;
    wxString typed;
    std::function<void(kro_dialog_kioskmode &)> action;
    int Enter(wxDialog *dialog) override
    {
        titles.push_back(dialog->GetTitle());
        if (auto *lock = dynamic_cast<kro_password_protector *>(dialog)) {
            // The text is set first, then wxID_OK is returned: any value other than wxID_NONE
            // becomes the dialog's result, and the lock dialog is never shown.
            lock->set_entered_text(typed);
            return wxID_OK;
        }
        if (auto *kiosk = dynamic_cast<kro_dialog_kioskmode *>(dialog))
            wxTheApp->CallAfter([this, kiosk] {
                // The action may press a button that ends the dialog, so the state is asked again
                // afterwards.
                action(*kiosk);
                // Without this a dialog that stayed open would hold ShowModal, and the test would
                // never go on.
                if (kiosk->IsModal())  // the action left it open: the close box
                    kiosk->EndModal(wxID_CANCEL);
            });
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}
};

void press(wxButton *button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// SetSelection sends no event, so the choice event is made by hand with the entry's index, as a
// click in the list would send it.
void choose(kro_dialog_kioskmode &dialog, int entry)
{
    dialog.show_list->SetSelection(entry);
    wxCommandEvent event(wxEVT_CHOICE, dialog.show_list->GetId());
    event.SetInt(entry);
    event.SetEventObject(dialog.show_list);
    dialog.show_list->ProcessWindowEvent(event);
}

// The middle element has another tag name and a title only: entries are known by their attributes,
// and absent ones read as empty. The last entry holds two commands separated by a comma.
const char *const three_entries =
    "<?xml version=\"1.0\" ?>\n"
    "<kiosk>\n"
    "  <show EntryTitle=\"Gala\" EntryCommand=\"kioskdev 1/2 0.5\" EntryDescription=\"The gala show\" />\n"
    "  <anything EntryTitle=\"Title only\" />\n"
    "  <show EntryTitle=\"Night\" EntryCommand=\"kioskdev 3/4 1, kioskdev 5/6 0.25\" EntryDescription=\"After dark\" />\n"
    "</kiosk>\n";

class GuiKioskMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        // A lock file left behind would demand a password; tests that want one call lock_with().
        std::remove(kro_password_protector::file_name);
        kro_test::write_file(kro_dialog_kioskmode::file_name, three_entries);
        device.add_listener(&listener);
        hook.Register();
        previous = kro_set_log_sink(&capture);
    }
    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp, when the hook was never registered and
        // previous is still null.
        if (IsSkipped())
            return;
        // The capture is a member of the fixture, so the log must stop using it before it is
        // destroyed.
        kro_set_log_sink(previous);
        hook.Unregister();
        std::remove(kro_password_protector::file_name);
        std::remove(kro_dialog_kioskmode::file_name);
    }
    // Writes the password file that the dialog checks. It has to be called before run(), while
    // tests without it work with no lock at all.
    void lock_with(const std::string &password)
    {
        std::string error;
        ASSERT_TRUE(kro_password_file::store(kro_password_protector::file_name, password, error)) << error;
    }
    // One modal run with the operator's action; whether leaving was granted.
    bool run(const std::function<void(kro_dialog_kioskmode &)> &action)
    {
        // Set before ShowModal, because the hook's queued call uses it during the loop.
        hook.action = action;
        kro_dialog_kioskmode dialog(nullptr, -1, "ignored");
        dialog.ShowModal();
        // Commands only post their events to the device; this delivers them, so the listener's
        // record is complete when run() returns.
        device.dispatch();
        return dialog.leave_granted;
    }

    kiosk_device device;
    posted_events listener;
    operator_hook hook;
    kro_test::error_capture capture;
    kro_log_sink *previous = nullptr;
    singleton_ref<kro_config> cfg;
};

}  // namespace

TEST_F(GuiKioskMode, EntriesInDocumentOrderTheFirstSelectedWithItsDescription)
{
    kro_dialog_kioskmode dialog(nullptr, -1, "ignored");
    EXPECT_EQ(dialog.GetTitle(), "Kiosk Mode");
    ASSERT_EQ(dialog.entries.size(), 3u);
    ASSERT_EQ(dialog.show_list->GetCount(), 3u);
    EXPECT_EQ(dialog.show_list->GetString(0), "Gala");
    EXPECT_EQ(dialog.show_list->GetString(1), "Title only");
    EXPECT_EQ(dialog.show_list->GetString(2), "Night");
    // The first entry and its description are in place without any choice event having been sent.
    EXPECT_EQ(dialog.show_list->GetSelection(), 0);
    EXPECT_EQ(dialog.description->GetValue(), "The gala show");
    EXPECT_FALSE(dialog.description->IsEditable());
    EXPECT_GE(dialog.show_list->GetSize().x, 300);
    EXPECT_GE(dialog.description->GetSize().x, 300);
    EXPECT_GE(dialog.description->GetSize().y, 200);
    // The entry without a description has to empty the field and not leave the gala text standing.
    choose(dialog, 1);
    EXPECT_EQ(dialog.description->GetValue(), "");
    choose(dialog, 2);
    EXPECT_EQ(dialog.description->GetValue(), "After dark");
    EXPECT_FALSE(dialog.leave_granted);
    EXPECT_TRUE(capture.logged.empty());
}

TEST_F(GuiKioskMode, WithoutAPasswordSelectRunsTheCommandAndEndLeaves)
{
    // False because Select ends the dialog without granting leave; only End can do that.
    EXPECT_FALSE(run([](kro_dialog_kioskmode &d) {
        choose(d, 2);
        press(d.select_button);
    }));
    // Both commands of the one entry arrive, in the order they are written.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"3/4 1.00", "5/6 0.25"}));
    EXPECT_EQ(hook.titles, std::vector<wxString>{"Kiosk Mode"}) << "no password asked";

    listener.events.clear();
    // With no password file, End grants leave although the password field is empty.
    EXPECT_TRUE(run([](kro_dialog_kioskmode &d) { press(d.end_button); }));
    EXPECT_TRUE(listener.events.empty());
}

TEST_F(GuiKioskMode, EndLeavesOnlyWithTheRightPasswordAndClosesEitherWay)
{
    lock_with("secret");
    struct row {
        const char *typed;
        bool granted;
    } rows[] = {{"secret", true}, {"wrong", false}, {"", false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.typed);
        // Starts as true, so an action that never ran would fail the check below.
        bool still_open = true;
        EXPECT_EQ(run([&](kro_dialog_kioskmode &d) {
                      d.password_field->SetValue(r.typed);
                      press(d.end_button);
                      // Read straight after the press, before the hook's own closing could hide
                      // that the button had left the dialog open.
                      still_open = d.IsModal();
                  }),
                  r.granted);
        EXPECT_FALSE(still_open);
    }
    // The close box grants nothing.
    EXPECT_FALSE(run([](kro_dialog_kioskmode &d) { d.password_field->SetValue("secret"); }));
}

TEST_F(GuiKioskMode, SelectAsksThePasswordAndAWrongOneRunsNothingAndKeepsTheDialogOpen)
{
    lock_with("secret");
    // This text goes to the separate lock dialog that Select opens; End uses the password field in
    // the kiosk dialog itself.
    hook.typed = "wrong";
    // Starts as false here, since this run expects the dialog to be still open.
    bool still_open = false;
    run([&](kro_dialog_kioskmode &d) {
        press(d.select_button);
        still_open = d.IsModal();
    });
    EXPECT_TRUE(still_open);
    EXPECT_TRUE(listener.events.empty());
    // The lock dialog came up second, on top of the running kiosk dialog.
    EXPECT_EQ(hook.titles, (std::vector<wxString>{"Kiosk Mode", "Password needed"}));

    hook.typed = "secret";
    EXPECT_FALSE(run([&](kro_dialog_kioskmode &d) {
        press(d.select_button);
        still_open = d.IsModal();
    }));
    EXPECT_FALSE(still_open);
    // No entry was chosen, so the command is that of the first one, selected from the start; its
    // 0.5 is recorded as 0.50.
    EXPECT_EQ(listener.events, std::vector<std::string>{"1/2 0.50"});

    // An entry with a title only runs nothing, and closes.
    listener.events.clear();
    run([&](kro_dialog_kioskmode &d) {
        choose(d, 1);
        press(d.select_button);
        still_open = d.IsModal();
    });
    EXPECT_FALSE(still_open);
    EXPECT_TRUE(listener.events.empty());
    EXPECT_TRUE(capture.errors.empty());
}

TEST_F(GuiKioskMode, AnUnusableFileGivesAnEmptyListLoggedOnceAndEndStillWorks)
{
    // Each maker replaces the good file from SetUp and is called just before its run, because the
    // dialog reads the file when it is built.
    std::vector<std::pair<std::string, std::function<void()>>> files = {
        {"missing", [] { std::remove(kro_dialog_kioskmode::file_name); }},
        {"malformed", [] { kro_test::write_file(kro_dialog_kioskmode::file_name, "<kiosk><show EntryTitle=\"A\"></kiosk"); }},
        {"root only", [] { kro_test::write_file(kro_dialog_kioskmode::file_name, "<kiosk />"); }},
    };
    // Only the cases the reader refuses belong here. The lambda copies the case, as it is called
    // after this loop has ended.
    for (const kro_test::xml_limit_case &c : kro_test::xml_limit_cases())
        if (c.refusal)
            files.push_back({c.name, [c] { kro_test::write_xml_limit_case(kro_dialog_kioskmode::file_name, c, "kiosk"); }});
    for (const auto &[name, make] : files) {
        SCOPED_TRACE(name);
        make();
        // Cleared for each file so that the count below is for this one only.
        capture.logged.clear();
        bool empty = false;
        EXPECT_TRUE(run([&](kro_dialog_kioskmode &d) {
            empty = d.entries.empty() && d.show_list->GetCount() == 0;
            press(d.select_button);  // does nothing
            // Select with an empty list must leave the dialog running, or End could not be pressed
            // next.
            EXPECT_TRUE(d.IsModal());
            press(d.end_button);
        }));
        EXPECT_TRUE(empty);
        EXPECT_TRUE(listener.events.empty());
        // A well-formed file without entries is no error and logs nothing; every other file here
        // gives one line.
        EXPECT_EQ(capture.logged.size(), name == "root only" ? 0u : 1u);
        EXPECT_TRUE(capture.errors.empty());
    }
}

TEST_F(GuiKioskMode, TheBannersHookRunsTheDialogAndLeavesOnlyWhenGranted)
{
    install_upward_hooks();
    // Fatal, so that an unset hook is not called below.
    ASSERT_TRUE(editor_hooks.leave_kiosk_mode);
    lock_with("secret");
    for (const char *typed : {"wrong", "secret"}) {
        // The hook builds its own dialog, so run() is not used; the registered modal hook still
        // catches it and carries out this action.
        hook.action = [typed](kro_dialog_kioskmode &d) {
            d.password_field->SetValue(typed);
            press(d.end_button);
        };
        EXPECT_EQ(editor_hooks.leave_kiosk_mode(), std::string(typed) == "secret") << typed;
    }
}
