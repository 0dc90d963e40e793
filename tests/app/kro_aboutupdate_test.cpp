// The main window's "About Kroventis" and "Check for update" commands, run
// from the menu with their boxes answered as an operator answers them.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/notebook.h>
#include <wx/stattext.h>

#include "app/kroFrame.h"
#include "app/kro_messagebox.h"
#include "core/kro_config.h"
#include "dialogs/kro_dialog_about.h"
#include "dialogs/kro_password_protector.h"
#include "kro_test_http.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"

namespace {

// Records every modal run; once its loop runs, does what the operator does.
struct operator_hook : wxModalDialogHook {
    std::vector<wxString> titles;
    // Tests swap this before each run; the default cancels, so a box without its own answer still
    // closes instead of blocking.
    std::function<void(wxDialog *)> action = [](wxDialog *d) { d->EndModal(wxID_CANCEL); };
    int Enter(wxDialog *dialog) override
    {
        titles.push_back(dialog->GetTitle());
        // The hook is entered before the dialog's modal loop starts, and EndModal needs that loop,
        // so the answer is queued. `action` is looked up when the queued call runs, not here.
        wxTheApp->CallAfter([this, dialog] { action(dialog); });
        // wxID_NONE lets the dialog run as usual; another value would be taken as its result and
        // the dialog would not be shown.
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}
};

class GuiAboutAndUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kro_test::start_toolkit());
        // Clears a leftover lock file and both config sections, so that each test begins from the
        // defaults.
        std::remove(kro_password_protector::file_name);
        cfg->remove_section("/dialogAbout/");
        cfg->remove_section("/update/");
        hook.Register();
        frame = new kroFrame(nullptr, "about test", wxPoint(100, 100), wxSize(1024, 650), kro_main_frame_style);
        frame->create_menu_bar();
    }
    void TearDown() override
    {
        hook.Unregister();
        frame->Destroy();
        // Drains queued calls while the hook still exists, since they hold a pointer to it.
        wxTheApp->ProcessPendingEvents();
        std::remove(kro_password_protector::file_name);
    }
    void run(int id) const
    {
        // The frame handles the event before this returns, so a modal box opened by the handler
        // has already been answered by then.
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
    }

    singleton_ref<kro_config> cfg;
    operator_hook hook;
    kroFrame *frame = nullptr;
};

}  // namespace

TEST_F(GuiAboutAndUpdate, AboutOpensOnHintsAtItsPlaceAndOnlyOkStoresIt)
{
    std::string lock_error;
    // With a password stored, a prompt raised by this command would show up as an extra title.
    ASSERT_TRUE(kro_password_file::store(kro_password_protector::file_name, "secret", lock_error)) << lock_error;
    wxPoint opened_at;
    int page = -1;
    hook.action = [&](wxDialog *d) {
        auto *about = dynamic_cast<kro_dialog_about *>(d);
        ASSERT_NE(about, nullptr);
        opened_at = d->GetPosition();
        page = about->notebook->GetSelection();
        d->Move(120, 140);
        d->Close();  // the close box
    };
    run(6020);
    // No password is asked: the box is the first and only dialog.
    EXPECT_EQ(hook.titles, std::vector<wxString>{"About Kroventis"});
    EXPECT_EQ(opened_at, wxPoint(50, 50));
    EXPECT_EQ(page, 0);
    // Reading the place writes its default; the move is not kept.
    EXPECT_EQ(cfg->get_int("/dialogAbout/", "posx", 0), 50);

    // Cancel has to come first: it must leave the stored 50 alone, and only then does OK replace
    // it with 120. The other way round, 120 would already be stored when Cancel is checked.
    for (int button : {wxID_CANCEL, wxID_OK}) {
        hook.action = [button](wxDialog *d) {
            d->Move(120, 140);
            d->EndModal(button);
        };
        run(6020);
        EXPECT_EQ(cfg->get_int("/dialogAbout/", "posx", 0), button == wxID_OK ? 120 : 50) << button;
    }
    EXPECT_EQ(cfg->get_int("/dialogAbout/", "posx", 0), 120);
    EXPECT_EQ(cfg->get_int("/dialogAbout/", "posy", 0), 140);

    // Opens once more to see that the place stored by OK is used; Cancel leaves it as it is.
    hook.titles.clear();
    hook.action = [&](wxDialog *d) {
        opened_at = d->GetPosition();
        d->EndModal(wxID_CANCEL);
    };
    run(6020);
    EXPECT_EQ(opened_at, wxPoint(120, 140));
}

TEST_F(GuiAboutAndUpdate, CheckForUpdateAsksTheAddressOffTheGuiThreadThenShowsTheAnswer)
{
    std::vector<wxString> messages;
    hook.action = [&](wxDialog *d) {
        // Titles are recorded for every dialog, but texts only for message boxes.
        if (auto *box = dynamic_cast<kro_messagebox *>(d))
            messages.push_back(box->message_label->GetLabel());
        d->EndModal(wxID_OK);
    };
    // SetUp removed "/update/", so this run finds no address and answers at once with a box.
    run(6058);
    EXPECT_EQ(hook.titles, std::vector<wxString>{"Kroventis: "});
    EXPECT_EQ(messages, std::vector<wxString>{"No update address is set"});

    kro_test::temp_dir folder("kro_update_command");
    // The newline after the number must not reach the message, which is expected to read "( 4.6.15
    // )".
    kro_test::write_file(folder.file("version.txt"), "4.6.15\n");
    kro_test::http_peer server(folder.path());
    ASSERT_TRUE(server.ok());
    cfg->set_string("/update/", "url", server.url("/delay/1000/version.txt"));
    cfg->set_string("/update/", "page", "https://kroventis.example/download");
    messages.clear();
    hook.titles.clear();
    run(6058);
    // The command returned before the answer came: no box yet.
    EXPECT_TRUE(hook.titles.empty());
    run(6058);  // a second request while one runs does nothing
    // No event loop runs between the commands, so the wait itself pumps the events that bring up
    // the box.
    ASSERT_TRUE(kro_test::wait_until(
        [&] {
            wxTheApp->ProcessPendingEvents();
            return !messages.empty();
        },
        60));
    // Waits on after the first message, so that a box from the second request would make the list
    // one entry too long.
    wxMilliSleep(1500);
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(messages, std::vector<wxString>{"There is a newer version ( 4.6.15 ) at https://kroventis.example/download"});
    const std::string log = server.log();
    // Equal first and last positions mean at most one "GET" in the log; an empty log would pass
    // too, so the next check proves that the request was made.
    EXPECT_EQ(log.find("GET"), log.rfind("GET")) << log;
    EXPECT_NE(log.find("\"GET /delay/1000/version.txt HTTP/1.0\" 200"), std::string::npos) << log;
}
