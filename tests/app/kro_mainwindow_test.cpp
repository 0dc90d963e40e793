/*
 * Checks the main window's behaviour with GoogleTest: recent files, quit questions, geometry, the
 * menu bar and the commands behind it. Tests on the first fixture call static kroFrame functions
 * against the shared configuration, without a window. Those on GuiMainWindow build a real frame
 * and send it menu events, while a recording asker answers dialogs and file requests in the user's
 * place and logs them for comparison. Objects that commands look up through global pointers are
 * installed for the length of a test and taken out again before they die. The app and the
 * configuration are shared, so tests set the values they depend on first.
 */
#include "app/kroFrame.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filehistory.h>
#include <wx/time.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/kroApp.h"
#include "app/kro_dialogshowfile.h"
#include "app/kro_hooks.h"
#include "app/kro_messagebox.h"
#include "dialogs/kro_password_protector.h"
#include "app/kro_progressdialog.h"
#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"
#include "kro_widget_fixture.h"
#include "effects/kro_render.h"
#include "io/kro_IOdialog.h"
#include "io/kro_iotimer.h"
#include "io/kro_timewarp.h"
#include "kro_media_test_support.h"
#include "mapping/kro_keystone2.h"
#include "playlist/kro_playlist.h"
#include "playlist/kro_playlistcontainer.h"
#include "osc/kro_osc.h"
#include "show/kro_editor.h"
#include "show/kro_patch.h"
#include "show/kro_set.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_undoable.h"

namespace {

const char *const recent = "/filesaving/lastfile/";

// Configuration keys of the recent files, counted from 0: key(4) gives "mru_showfile4".
std::string key(int n)
{
    return "mru_showfile" + std::to_string(n);
}

// Needs no toolkit and no window, because the functions under test are static members of kroFrame
// that work on the configuration or on their arguments alone.
class KroMainWindowSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears ten keys, one more than the history holds, so that no entry stored earlier shows
        // up in a test. Reading skips an empty value.
        for (int n = 0; n <= 9; ++n)
            cfg->set_string(recent, key(n), "");
    }
    singleton_ref<kro_config> cfg;
};

}  // namespace

TEST_F(KroMainWindowSettings, RecentFilesKeepNineDistinctEntriesInKeyOrder)
{
    for (int n = 0; n <= 9; ++n)
        cfg->set_string(recent, key(n), "/shows/" + std::to_string(n) + ".krs");
    cfg->set_string(recent, key(4), "/shows/1.krs");  // a duplicate of a lower number
    cfg->set_string(recent, key(6), "");              // skipped
    // The history takes nine entries at most; the second argument is the menu id of its first
    // entry.
    wxFileHistory history(9, kro_id_recent_first);
    kroFrame::read_recent_files(history);
    // Ten keys less the duplicate at 4 and the blank at 6 leave eight entries. The duplicate keeps
    // its first place, behind number 0, and the later entries close up without gaps.
    const std::vector<std::string> expected = {"/shows/0.krs", "/shows/1.krs", "/shows/2.krs", "/shows/3.krs",
                                               "/shows/5.krs", "/shows/7.krs", "/shows/8.krs", "/shows/9.krs"};
    ASSERT_EQ(history.GetCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(history.GetHistoryFile(i), expected[i]) << i;

    for (int n = 0; n <= 9; ++n)
        cfg->set_string(recent, key(n), "/shows/" + std::to_string(n) + ".krs");
    wxFileHistory full(9, kro_id_recent_first);
    kroFrame::read_recent_files(full);
    ASSERT_EQ(full.GetCount(), 9u);
    // wxFileHistory puts each added file at the front, so reading has to arrange for key 0 to end
    // up first rather than last.
    EXPECT_EQ(full.GetHistoryFile(0), "/shows/0.krs");
    EXPECT_EQ(full.GetHistoryFile(8), "/shows/8.krs") << "number 9 is dropped";

    // Adding to a full history pushes the oldest entry out: the new file takes key 0, show 0 moves
    // to key 1 and show 7 to key 8, while show 8 is gone.
    full.AddFileToHistory("/shows/new.kro");
    kroFrame::write_recent_files(full);
    EXPECT_EQ(cfg->get_string(recent, key(0), ""), "/shows/new.kro");
    EXPECT_EQ(cfg->get_string(recent, key(1), ""), "/shows/0.krs");
    EXPECT_EQ(cfg->get_string(recent, key(8), ""), "/shows/7.krs");
}

// The questions use the bare file name without its folder, and "Untitled" for a show that has no
// path yet. With nothing unsaved the path makes no difference to the text.
TEST(KroMainWindowQuit, TheQuestionNamesTheShowWhoseChangesAreUnsaved)
{
    EXPECT_EQ(kroFrame::quit_question("/shows/gala.kro", false), "Do you want to shut down?");
    EXPECT_EQ(kroFrame::quit_question("", false), "Do you want to shut down?");
    EXPECT_EQ(kroFrame::quit_question("/shows/gala.kro", true), "Save changes to gala.kro before quitting?");
    EXPECT_EQ(kroFrame::quit_question("", true), "Save changes to Untitled before quitting?");
    EXPECT_EQ(kroFrame::load_question("/shows/gala.kro"), "Save changes to gala.kro before loading another show?");
}

TEST_F(KroMainWindowSettings, GeometryIsTheSpecifiedOrTheRememberedOne)
{
    // All eight numbers differ, so a mix-up between the two sets, or between x and y, fails the
    // comparison.
    cfg->set_int("/windows/main/", "posX", 11);
    cfg->set_int("/windows/main/", "posY", 12);
    cfg->set_int("/windows/main/", "sizeX", 1100);
    cfg->set_int("/windows/main/", "sizeY", 700);
    cfg->set_int("/windows/main/", "lastposX", 21);
    cfg->set_int("/windows/main/", "lastposY", 22);
    cfg->set_int("/windows/main/", "lastsizeX", 1300);
    cfg->set_int("/windows/main/", "lastsizeY", 800);
    wxPoint pos;
    wxSize size;
    cfg->set_bool("/windows/main/", "rememberorspecify", true);
    kroFrame::initial_geometry(pos, size);
    EXPECT_EQ(pos, wxPoint(11, 12));
    EXPECT_EQ(size, wxSize(1100, 700));
    cfg->set_bool("/windows/main/", "rememberorspecify", false);
    // The same variables are used again, so the second call must overwrite both of them
    // completely.
    kroFrame::initial_geometry(pos, size);
    EXPECT_EQ(pos, wxPoint(21, 22));
    EXPECT_EQ(size, wxSize(1300, 800));
    cfg->set_bool("/windows/main/", "rememberorspecify", true);
}

// --- the window itself

namespace {

// Records every modal run and every file request, and answers them as told.
struct recording_asker : kro_asker, wxModalDialogHook {
    std::vector<wxString> dialogs;        // titles of modal runs
    std::vector<wxString> file_requests;  // titles of file dialogs
    std::vector<wxString> file_kinds;     // "open " or "save ", then the wildcard
    // Receives the dialog before it is shown and returns the code ShowModal is to give back. A
    // test replaces it to read or fill in controls. As set here, every dialog is cancelled.
    std::function<int(wxDialog *)> answer = [](wxDialog *) { return int(wxID_CANCEL); };
    // Stays set after a request, so later file requests in the same test get the same paths.
    wxArrayString chosen;                 // empty: the file dialog is cancelled
    std::vector<wxString> folder_requests;  // messages of folder dialogs
    wxString folder;                        // empty: the folder dialog is cancelled

    bool choose_file(const kro_file_request &request, kro_file_reply &reply) override
    {
        file_requests.push_back(request.title);
        // The save bit of the style decides the prefix, so a command that opens where it should
        // save is noticed even when the wildcard is right.
        file_kinds.push_back(wxString(request.style & wxFD_SAVE ? "save " : "open ") + request.wildcard);
        if (chosen.empty())
            return false;
        reply.paths = chosen;
        return true;
    }
    // Message boxes asked for through the asker land in the same list as dialogs, marked "box "
    // before the caption, and are answered with No.
    int message_box(const wxString &, const wxString &caption, long) override
    {
        dialogs.push_back("box " + caption);
        return wxID_NO;
    }
    wxSize display_size() override { return wxSize(1920, 1080); }
    // The parameter named answer hides the member function object of that name; here it is the
    // reply handed back to the caller.
    bool choose_folder(const wxString &message, wxString &answer) override
    {
        folder_requests.push_back(message);
        answer = folder;
        return !folder.empty();
    }

    // wxWidgets shows the dialog only if this returns wxID_NONE. Any other value becomes the
    // result of ShowModal at once, so tests never wait for a user. The title is logged before the
    // answer runs, which keeps the order right if the answer itself opens something.
    int Enter(wxDialog *dialog) override
    {
        dialogs.push_back(dialog->GetTitle());
        return answer(dialog);
    }
    void Exit(wxDialog *) override {}
};

// Gives each test a fresh frame with its menu bar and a registered asker. The lock file is removed
// before and after, so a password set by one test does not lock the commands of the next.
class GuiMainWindow : public widget_test {
protected:
    void SetUp() override
    {
        // The toolkit has to run before any window is made; if it cannot start, the test body is
        // skipped.
        ASSERT_TRUE(kro_test::start_toolkit());
        widget_test::SetUp();
        std::remove(kro_password_protector::file_name);
        // The asker and the hook are in place before the frame exists, so anything it might ask
        // while being built is answered too.
        previous_asker = set_asker(&asker);
        asker.Register();
        frame = new kroFrame(nullptr, "main window test", wxPoint(100, 100), wxSize(1024, 650), kro_main_frame_style);
        bar = frame->create_menu_bar();
    }
    void TearDown() override
    {
        asker.Unregister();
        set_asker(previous_asker);
        // Destroy only queues a top-level window for deletion. Handling the pending events lets
        // the deletion happen now, not in the middle of the next test.
        frame->Destroy();
        wxTheApp->ProcessPendingEvents();
        std::remove(kro_password_protector::file_name);
        widget_test::TearDown();
    }
    // Sends the menu event straight to the frame and returns when it has been handled. The enabled
    // state of the item is not consulted on this way, so tests that care about it check it
    // themselves.
    void run(int id) const
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
    }
    // The command asks for one file of that kind ("open " or "save ", then
    // the wildcard) and opens no dialog.
    void expect_asks_for(int id, const char *asked)
    {
        ASSERT_TRUE(bar->IsEnabled(id)) << id;
        asker.file_kinds.clear();
        asker.dialogs.clear();
        run(id);
        // Comparing with a list of one entry also fails when the command asks twice or not at all.
        EXPECT_EQ(asker.file_kinds, std::vector<wxString>{asked}) << id;
        // The text after << is evaluated only when the check fails, and then the list has an
        // entry, so front() is valid.
        EXPECT_TRUE(asker.dialogs.empty()) << id << ": " << asker.dialogs.front();
    }
    // Writes the password file that the commands check from then on. TearDown removes it.
    void lock_with(const std::string &password) const
    {
        std::string error;
        ASSERT_TRUE(kro_password_file::store(kro_password_protector::file_name, password, error)) << error;
    }

    singleton_ref<kro_config> cfg;
    recording_asker asker;
    kro_asker *previous_asker = nullptr;
    // Deleted through Destroy in TearDown, never with delete, as wxWidgets requires for top-level
    // windows.
    kroFrame *frame = nullptr;
    wxMenuBar *bar = nullptr;
};

}  // namespace

// Specified: the stored size is the client area's, at the stored place;
// remembered: the last size is the whole window's.
TEST_F(GuiMainWindow, RestoreGeometryTakesTheSpecifiedOrTheRememberedGeometry)
{
    cfg->set_int("/windows/main/", "posX", 31);
    cfg->set_int("/windows/main/", "posY", 32);
    cfg->set_int("/windows/main/", "sizeX", 900);
    cfg->set_int("/windows/main/", "sizeY", 600);
    cfg->set_int("/windows/main/", "lastposX", 41);
    cfg->set_int("/windows/main/", "lastposY", 42);
    cfg->set_int("/windows/main/", "lastsizeX", 1000);
    cfg->set_int("/windows/main/", "lastsizeY", 640);
    cfg->set_bool("/windows/main/", "rememberorspecify", true);
    frame->restore_geometry();
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(frame->GetClientSize(), wxSize(900, 600));
    EXPECT_EQ(frame->GetPosition(), wxPoint(31, 32));
    cfg->set_bool("/windows/main/", "rememberorspecify", false);
    frame->restore_geometry();
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(frame->GetSize(), wxSize(1000, 640));
    EXPECT_EQ(frame->GetPosition(), wxPoint(41, 42));
    cfg->set_bool("/windows/main/", "rememberorspecify", true);
}

TEST_F(GuiMainWindow, MenuBarHoldsTheSevenMenusWithTheirShortcuts)
{
    const std::vector<wxString> titles = {"&File",     "&Set",
                                          "&Preload",  "&Playlist",
                                          "&Keystone", "&Capture and Screenshot",
                                          "&Settings"};
    ASSERT_EQ(bar->GetMenuCount(), titles.size());
    for (size_t i = 0; i < titles.size(); ++i)
        EXPECT_EQ(bar->GetMenuLabel(i), titles[i]);

    // One expected menu item: its id, its label without mnemonic and shortcut, and the shortcut's
    // modifier flags and key. A key of 0 means the item must have no shortcut.
    struct row {
        int id;
        const char *label;
        int flags;
        int key;
    };
    const row rows[] = {
        {6015, "Load", wxACCEL_CTRL, 'L'},
        {6014, "Save as..", wxACCEL_CTRL | wxACCEL_SHIFT, 'S'},
        {6010, "Open movie", wxACCEL_CTRL, 'O'},
        {6032, "Redo", wxACCEL_CTRL | wxACCEL_SHIFT, 'Z'},
        {5006, "Exit", wxACCEL_CTRL, 'X'},
        {6050, "Run time warp", wxACCEL_CTRL, 'T'},
        {6037, "Make screenshot", wxACCEL_CTRL | wxACCEL_SHIFT, 'P'},
        {6023, "Filecache - Management", wxACCEL_CTRL, '6'},
        {6025, "Error and log window", wxACCEL_CTRL | wxACCEL_SHIFT, 'L'},
        {6009, "Reload shaders", wxACCEL_CTRL | wxACCEL_SHIFT, 'R'},
        {6053, "Load Showfile", 0, 0},
        {6020, "About Kroventis", 0, 0},
    };
    for (const row &r : rows) {
        wxMenuItem *item = bar->FindItem(r.id);
        ASSERT_NE(item, nullptr) << r.id;
        EXPECT_EQ(item->GetItemLabelText(), r.label) << r.id;
        // GetAccel returns a newly allocated entry that the caller owns, or null when the item has
        // no shortcut.
        std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
        if (r.key == 0) {
            EXPECT_EQ(accel, nullptr) << r.id;
            continue;
        }
        ASSERT_NE(accel, nullptr) << r.id;
        EXPECT_EQ(accel->GetFlags(), r.flags) << r.id;
        EXPECT_EQ(accel->GetKeyCode(), r.key) << r.id;
    }

    EXPECT_TRUE(bar->IsChecked(kro_id_record_before_keystone));
    EXPECT_FALSE(bar->IsChecked(kro_id_record_fixed_frame_times));
    // This option starts both unchecked and greyed out, unlike the one for warps only, which
    // starts unchecked but can be chosen.
    EXPECT_FALSE(bar->IsEnabled(kro_id_record_fixed_frame_times));
    EXPECT_FALSE(bar->IsChecked(kro_id_do_only_warps));
    EXPECT_TRUE(bar->IsEnabled(kro_id_do_only_warps));
}

// Walks the same table the menu bar is checked against, passing over rows that are not commands. A
// disabled command must carry the fixed help text, and the count at the end demands that there be
// none.
TEST_F(GuiMainWindow, ItemsWithoutATargetAreDisabledAndSaySo)
{
    int disabled = 0;
    for (const kro_menu_item &row : kro_menu_table()) {
        if (row.what != kro_menu_item::kind::command)
            continue;
        wxMenuItem *item = bar->FindItem(row.id);
        ASSERT_NE(item, nullptr) << row.id;
        if (item->IsEnabled())
            continue;
        ++disabled;
        EXPECT_EQ(item->GetHelp(), kro_menu_not_available) << row.id;
    }
    // Every command of the menu bar has its target now.
    EXPECT_EQ(disabled, 0);
    EXPECT_TRUE(bar->IsEnabled(6019));
}

TEST_F(GuiMainWindow, GoKioskModeTurnsTheEditorsKioskModeOn)
{
    ASSERT_TRUE(bar->IsEnabled(6056));
    // Nothing hands this editor to the frame, so the command has to find the live editor by
    // itself.
    kro_editor editor;
    ASSERT_FALSE(editor.is_kiosk_mode());
    run(6056);
    EXPECT_TRUE(editor.is_kiosk_mode());
}

TEST_F(GuiMainWindow, OpenMovieShowsTheLiveEditorPage)
{
    kro_editor editor;
    // Starts from two different pages, so the result cannot come from a page that happened to be
    // showing already.
    for (kro_editor::t_tabtype from : {kro_editor::tab_preload, kro_editor::tab_capture}) {
        const auto found = std::find(editor.tab_kinds.begin(), editor.tab_kinds.end(), from);
        ASSERT_NE(found, editor.tab_kinds.end());
        // switch_tab takes the position of a page, not its kind, so the kind is first looked up in
        // tab_kinds.
        editor.switch_tab(int(found - editor.tab_kinds.begin()));
        ASSERT_FALSE(editor.is_live_editor_tab_active());
        run(6010);
        EXPECT_TRUE(editor.is_live_editor_tab_active()) << from;
    }
}

// Runs in stages on one frame: first without a password, then with the lock set, then the quit
// with and without unsaved changes, and last the lock opened with the right text. The password
// stays set from the second stage to the end, so the order of the stages matters.
TEST_F(GuiMainWindow, EnabledCommandsReachTheirTargetsAndPassTheLockWhenSet)
{
    // No change is left unsaved: the quit asks its plain question.
    auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
    ASSERT_NE(app, nullptr);
    app->unsaved_changes = false;
    // What each enabled command shows first when it runs.
    const std::map<int, wxString> first_sign = {
        {6053, "file Load Showfile"}, {6054, "file Load Showfile"}, {6055, "Showfile Dialog"},
        {6049, "Time Warp Setup"}, {6021, "Midi,Keyboard,DMX"},
        {kro_id_exit, "Kroventis: Shutdown"},
        {6026, "Media Settings (the output rests while this is open)"}, {6019, "Shader Management"},
        {6027, "Windows Startup Misc (the output rests while this is open)"},
        {6022, "Stability and Performance"}, {6023, "Cache and File Settings"}, {6020, "About Kroventis"},
    };
    // Runs a command and reduces what it asked to one string: the title of the first dialog, else
    // "file " and the title of the first file request, else nothing. Dialogs come before file
    // requests, so a command stopped by the lock yields "Password needed".
    auto sign_of = [&](int id) {
        asker.dialogs.clear();
        asker.file_requests.clear();
        run(id);
        if (!asker.dialogs.empty())
            return asker.dialogs.front();
        return asker.file_requests.empty() ? wxString() : "file " + asker.file_requests.front();
    };
    for (const auto &[id, sign] : first_sign)
        EXPECT_EQ(sign_of(id), sign) << id;

    lock_with("secret");
    // The default answer cancels the password dialog without entering text, so a locked command
    // gets no further than that. The three exceptions are reloading shaders, the About box and the
    // exit, which puts its own question first.
    for (const kro_menu_item &row : kro_menu_table()) {
        if (row.what != kro_menu_item::kind::command || !bar->IsEnabled(row.id))
            continue;
        const wxString sign = sign_of(row.id);
        if (row.id == 6009)
            EXPECT_EQ(sign, "") << "reloading shaders never asks";
        else if (row.id == 6020)
            EXPECT_EQ(sign, "About Kroventis") << "the About box never asks";
        else if (row.id == kro_id_exit)
            EXPECT_EQ(sign, "Kroventis: Shutdown") << "the shutdown asks for the password itself";
        else
            EXPECT_EQ(sign, "Password needed") << row.id;
    }
    // Opening a recent file passes the same lock as the commands in the table.
    EXPECT_EQ(sign_of(kro_id_recent_first), "Password needed");

    // With unsaved changes the question names the show and offers to save
    // them; Cancel keeps the program running.
    app->document_name = "/shows/gala.kro";
    app->unsaved_changes = true;
    wxString question, buttons;
    // The labels are read while the box is alive, inside the hook, because the command may have
    // destroyed it by the time it returns. Other dialogs are just cancelled.
    asker.answer = [&](wxDialog *dialog) {
        if (auto *box = dynamic_cast<kro_messagebox *>(dialog)) {
            question = box->message_label->GetLabel();
            buttons = box->yes_button->GetLabel() + "," + box->no_button->GetLabel() + "," +
                      box->cancel_button->GetLabel();
        }
        return int(wxID_CANCEL);
    };
    asker.dialogs.clear();
    run(kro_id_exit);
    // The password is still set, yet only this one dialog appears: the question about the changes
    // comes first, and Cancel ends the quit before the lock is reached.
    EXPECT_EQ(asker.dialogs, std::vector<wxString>{"Kroventis: Unsaved changes"});
    EXPECT_EQ(question, "Save changes to gala.kro before quitting?");
    EXPECT_EQ(buttons, "Save,Discard,Cancel");
    EXPECT_FALSE(app_shutting_down.load());
    // The app object outlives this test, so its state is put back for the steps below and for
    // later tests.
    app->unsaved_changes = false;
    app->document_name.clear();

    // Confirmed quit: the password follows; a wrong one leaves the window.
    asker.answer = [](wxDialog *dialog) {
        return dynamic_cast<kro_messagebox *>(dialog) ? int(wxID_YES) : int(wxID_CANCEL);
    };
    asker.dialogs.clear();
    run(kro_id_exit);
    ASSERT_EQ(asker.dialogs.size(), 2u);
    EXPECT_EQ(asker.dialogs[1], "Password needed");
    EXPECT_FALSE(app_shutting_down.load());

    // The right text, then Cancel: the command runs.
    asker.answer = [](wxDialog *dialog) {
        // The entered text is what counts here, not the button: the dialog returns Cancel and the
        // file request still follows.
        if (auto *lock = dynamic_cast<kro_password_protector *>(dialog))
            lock->set_entered_text("secret");
        return int(wxID_CANCEL);
    };
    asker.dialogs.clear();
    asker.file_requests.clear();
    run(6053);
    EXPECT_EQ(asker.dialogs, std::vector<wxString>{"Password needed"});
    EXPECT_EQ(asker.file_requests, std::vector<wxString>{"Load Showfile"});
}

namespace {

// The editor, set and playlist the shell makes, installed for the test's time.
struct show_objects {
    // The body runs after the members are built, so the globals point to finished objects.
    show_objects()
    {
        global_set = &set;
        global_playlist = &playlist;
    }
    // The body runs before the members are destroyed, so no global is left pointing to a set or
    // playlist that is being taken down.
    ~show_objects()
    {
        global_playlist = nullptr;
        global_set = nullptr;
    }
    kro_editor editor;
    kro_set set;
    kro_playlist playlist;
};

}  // namespace

// Each load and save command of the show, show files, preloads, sets,
// playlists and keystones asks for a file of its own kind, opening or
// saving; cancelled, nothing more is asked.
TEST_F(GuiMainWindow, EachFileCommandAsksForAFileOfItsOwnKind)
{
    show_objects show;
    auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
    ASSERT_NE(app, nullptr);
    // expect_asks_for allows no dialog, and unsaved changes could bring up the question about
    // saving before another show is loaded.
    app->unsaved_changes = false;
    const struct {
        int id;
        const char *asked;
    } rows[] = {
        {6015, "open *.kro"},       {6013, "save *.kro"},       {6014, "save *.kro"},
        {6053, "open *.kroshowfile"}, {6054, "open *.kroshowfile"},
        {6038, "open *.kropreload"}, {6041, "save *.kropreload"}, {6042, "save *.kropreload"},
        {6040, "open Any media file |*.*"},
        {6016, "open *.krs"}, {6011, "save *.krs"}, {6012, "save *.krs"}, {6018, "open *.krs"},
        {6043, "open *.kroplaylist"}, {6044, "save *.kroplaylist"}, {6045, "save *.kroplaylist"},
        {6046, "open *.kroplaylist"},
    };
    for (const auto &row : rows)
        expect_asks_for(row.id, row.asked);
}

namespace {

// The keystone editor draws with the program's GL context.
class GuiMainWindowWithGl : public with_gl_context<GuiMainWindow> {};

}  // namespace

// Apart from the other file commands because the keystone needs a current GL context and an editor
// it is attached to. The editor takes ownership of it through the unique_ptr.
TEST_F(GuiMainWindowWithGl, EachKeystoneFileCommandAsksForAKeystoneFile)
{
    kro_editor editor;
    editor.attach_keystone(std::make_unique<kro_keystone2>());
    expect_asks_for(6030, "open *.krokeystone2");
    expect_asks_for(6028, "save *.krokeystone2");
    expect_asks_for(6029, "save *.krokeystone2");
}

namespace {

// A widget whose state is one letter, its changes undoable.
struct letter_widget : probe_widget, kro_undoable<char> {
    char capture() override { return state; }
    void restore(char snapshot) override { state = snapshot; }
    // A char snapshot owns nothing, so there is nothing to free.
    void release(char) override {}
    void undo_step() override { step_back(); }
    void redo_step() override { step_forward(); }
    // The state is set before it is recorded, so the history holds the new letter. After 'A' and
    // 'B', one step back restores 'A' and one step forward 'B'.
    void change_to(char c)
    {
        state = c;
        record(kro_wptr<kro_widget>(this));
    }
    char state = 0;
};

}  // namespace

// The commands that change the show without asking for a file: each changes
// what it names, and only that.
TEST_F(GuiMainWindow, ClearUndoRedoAndTimeWarpCommandsChangeWhatTheyName)
{
    show_objects show;
    kro_set &set = show.set;
    kro_playlist &playlist = show.playlist;
    kro_iotimer timer;
    // Installs the timer for this test. Declared after it, so the global is cleared before the
    // timer is destroyed, also when an ASSERT ends the test early.
    struct current_timer {
        explicit current_timer(kro_iotimer *timer) { global_iotimer = timer; }
        ~current_timer() { global_iotimer = nullptr; }
    } ticking(&timer);

    // Clear Set: no patch is left.
    auto add_patch = [&set] {
        set.patches.push_back(kro_wptr<kro_patch>(new kro_patch));
        set.renumber();
    };
    add_patch();
    add_patch();
    ASSERT_EQ(set.patch_count(), 2u);
    run(6017);
    EXPECT_EQ(set.patch_count(), 0u);

    // Clear Preload: the places lose their media; the set stays as it is.
    ASSERT_FALSE(show.editor.preload_bank.places.empty());
    kro_test_medium medium;
    kro_clip &place = show.editor.preload_bank.places.front()->clip;
    place.set_media(&medium);
    ASSERT_EQ(place.get_media(), &medium);
    // Puts one patch back after Clear Set, so that the count of 1 below proves Clear Preload left
    // the set alone.
    add_patch();
    run(6039);
    EXPECT_EQ(place.get_media(), nullptr);
    EXPECT_EQ(set.patch_count(), 1u);

    // Clear Playlist: every page gets the configured grid again, its cues gone.
    cfg->set_int("/windows/misc/playlistgrid", "cols", 2);
    cfg->set_int("/windows/misc/playlistgrid", "cues", 3);
    playlist.delete_pages();
    // The page starts at 4 by 9, 36 cels, so it differs from the configured grid of 2 columns and
    // 3 cues in both directions. The reference is used again after the command, which therefore
    // has to rebuild the page in place and not replace it.
    kro_playlistcontainer &page = playlist.add_page(4, 9);
    ASSERT_EQ(page.cel_count(), 36);
    run(6047);
    EXPECT_EQ(page.column_count(), 2);
    EXPECT_EQ(page.cue_count(), 3);

    // Undo and Redo step the last changed widget back and forth.
    while (undo_manager_undo_depth() > 0)
        undo_manager_undo();
    while (undo_manager_redo_depth() > 0)
        undo_manager_redo();
    letter_widget letter;
    letter.change_to('A');
    letter.change_to('B');
    run(6031);
    EXPECT_EQ(letter.state, 'A');
    run(6032);
    EXPECT_EQ(letter.state, 'B');

    // Run time warp starts a warp from the stored settings, a second run
    // ends it, and Stop ends one.
    cfg->remove_section(timewarp_section);
    ASSERT_FALSE(timewarp_running());
    run(6050);
    EXPECT_TRUE(timewarp_running());
    EXPECT_DOUBLE_EQ(timewarp_speed(), 10.0);
    run(6050);
    EXPECT_FALSE(timewarp_running());
    run(6050);
    ASSERT_TRUE(timewarp_running());
    run(6051);
    EXPECT_FALSE(timewarp_running());
    // Covers the whole test: none of the commands above may have asked for anything.
    EXPECT_TRUE(asker.dialogs.empty()) << asker.dialogs.front();
    EXPECT_TRUE(asker.file_requests.empty()) << asker.file_requests.front();
}

// The playlist wizard opens its dialog over the playlist.
TEST_F(GuiMainWindow, ThePlaylistWizardOpensItsDialog)
{
    show_objects show;
    run(6048);
    EXPECT_EQ(asker.dialogs, std::vector<wxString>{"Playlist Creation Wizard"});
}

// The widget pressed last is the source of Copy (6033) and the target of Paste (6034). So each
// step first sets last_pressed and then runs the command.
TEST_F(GuiMainWindow, CopyAndPasteMoveAValueBetweenWidgetsOfOneType)
{
    kro_slider a, b;
    // One more than the slider's type code, so the two types are sure to differ whatever the code
    // is.
    probe_widget other(a.get_type_code() + 1);
    a.set_value(0.75);
    b.set_value(0.25);
    other.set_value(0.5);

    widget_registry->last_pressed = kro_wptr<kro_widget>(&a);
    run(6034);  // nothing copied yet
    EXPECT_DOUBLE_EQ(a.get_value(), 0.75);
    run(6033);
    run(6034);  // onto itself
    EXPECT_DOUBLE_EQ(a.get_value(), 0.75);
    widget_registry->last_pressed = kro_wptr<kro_widget>(&other);
    run(6034);  // onto another type
    EXPECT_DOUBLE_EQ(other.get_value(), 0.5);
    widget_registry->last_pressed = kro_wptr<kro_widget>(&b);
    run(6034);
    EXPECT_DOUBLE_EQ(b.get_value(), 0.75);

    widget_registry->last_pressed = kro_wptr<kro_widget>();
    // Copying with nothing pressed also drops the value copied before. Otherwise the paste below
    // would put 0.75 into b, and 0.125 would not survive.
    run(6033);  // nothing pressed: nothing copied
    b.set_value(0.125);
    widget_registry->last_pressed = kro_wptr<kro_widget>(&b);
    run(6034);
    EXPECT_DOUBLE_EQ(b.get_value(), 0.125);
}

TEST_F(GuiMainWindow, ShowfileCommandsCancelWithoutWriting)
{
    kro_test::temp_dir dir;
    // Create, then Cancel: no save dialog.
    run(6055);
    EXPECT_TRUE(asker.file_requests.empty());

    // Edit of a list lacking members: blanks in the boxes; Cancel writes nothing.
    const std::string list = dir.file("night.kroshowfile");
    const std::string content = "<kro_showfile><showfilemembers setfile=\"/s.krs\" dmxfile=\"/d\"/></kro_showfile>";
    kro_test::write_file(list, content);
    // Stays chosen for the rest of the test, so each later Edit opens this same file.
    asker.chosen.Add(list);
    std::vector<wxString> boxes;
    asker.answer = [&](wxDialog *dialog) {
        if (auto *d = dynamic_cast<kro_dialogshowfile *>(dialog))
            for (wxTextCtrl *box : d->path_boxes)
                boxes.push_back(box->GetValue());
        return int(wxID_CANCEL);
    };
    run(6054);
    // There are seven boxes in a fixed order. The set file fills the first and the DMX file the
    // sixth; the five members the list lacks come up blank.
    EXPECT_EQ(boxes, (std::vector<wxString>{"/s.krs", "", "", "", "", "/d", ""}));
    EXPECT_EQ(kro_test::read_file(list), content);

    // Edit, OK: written back in full to the same file.
    asker.answer = [](wxDialog *dialog) { return dynamic_cast<kro_dialogshowfile *>(dialog) ? int(wxID_OK) : int(wxID_CANCEL); };
    run(6054);
    // The list read in had no keyboardfile attribute, so finding it empty shows that missing
    // members are written out too.
    EXPECT_NE(kro_test::read_file(list).find("keyboardfile=\"\""), std::string::npos);

    // Another root or no XML: no dialog opens, nothing is written.
    capture_log log;
    for (const char *text : {"<kro_set/>", "no xml"}) {
        kro_test::write_file(list, text);
        asker.dialogs.clear();
        run(6054);
        EXPECT_TRUE(asker.dialogs.empty()) << text;
        EXPECT_EQ(kro_test::read_file(list), text);
    }
    EXPECT_EQ(log.lines.size(), 2u) << "each is reported";
}

namespace {

// Lets the server and the toolkit catch up until the condition holds, for at
// most the given time.
bool settle_until(const std::function<bool()> &condition, int ms)
{
    const wxLongLong give_up = wxGetLocalTimeMillis() + ms;
    while (!condition() && wxGetLocalTimeMillis() < give_up) {
        wxYield();
        wxMilliSleep(10);
    }
    return condition();
}

}  // namespace

// Moves from outside, as the operator drags the window; Control is held on
// the server itself.
TEST_F(GuiMainWindow, LockSnapsTheWindowBackUnlessControlIsHeld)
{
    cfg->set_bool("/windows/main/", "lock_window", true);
    cfg->set_int("/windows/main/", "posX", 120);
    cfg->set_int("/windows/main/", "posY", 130);
    cfg->set_int("/windows/main/", "sizeX", 900);
    cfg->set_int("/windows/main/", "sizeY", 600);
    // The search in the shell command matches the whole title, so the window needs a name no other
    // window has.
    frame->SetTitle("kro main window lock test");
    frame->Show();
    ASSERT_TRUE(settle_until([&] { return frame->IsShownOnScreen(); }, 10000));
    auto move_from_outside = [](int x, int y) {
        kro_test::run_shell("xdotool search --name '^kro main window lock test$' windowmove " + std::to_string(x) +
                            " " + std::to_string(y) + " 2>/dev/null");
    };

    move_from_outside(400, 300);
    // The place differs both from where the frame was created, 100,100, and from where it was
    // moved, 400,300, so reaching it means the lock moved the window.
    EXPECT_TRUE(settle_until([&] { return frame->GetPosition() == wxPoint(120, 130); }, 10000))
        << frame->GetPosition().x << "," << frame->GetPosition().y;
    EXPECT_EQ(frame->GetClientSize(), wxSize(900, 600));

    kro_test::run_shell("xdotool keydown Control_L");
    // The key press goes through the server and arrives later. Moving before the toolkit sees
    // Control held would make the window snap back.
    ASSERT_TRUE(settle_until([] { return wxGetKeyState(WXK_CONTROL); }, 5000));
    move_from_outside(420, 310);
    EXPECT_TRUE(settle_until([&] { return frame->GetPosition() == wxPoint(420, 310); }, 10000));
    // Gives a late snap back 300 ms to happen, since the position being right once does not show
    // that it stays.
    settle_until([] { return false; }, 300);
    EXPECT_EQ(frame->GetPosition(), wxPoint(420, 310)) << "a move made with Control held stays";
    // The key is held on the server, not in this window, so without this it would stay down for
    // the tests that follow.
    kro_test::run_shell("xdotool keyup Control_L");
    cfg->set_bool("/windows/main/", "lock_window", false);
}

TEST_F(GuiMainWindow, ScreenshotAsksForItsFolderOnceThenRequestsTheNextFrame)
{
    kro_render stage;
    // The command finds the renderer through this global. It is cleared at the end of the test,
    // before the local object goes.
    global_render = &stage;

    // Cancelled: no folder stored, nothing requested.
    run(6037);
    EXPECT_EQ(asker.folder_requests, std::vector<wxString>{"Select directory for screenshot"});
    EXPECT_TRUE(stage.screenshot_folder.empty());
    EXPECT_FALSE(stage.screenshot_requested);

    asker.folder = "/tmp/shots";
    run(6037);
    // The chosen folder had no slash at its end; one is added before it is stored.
    EXPECT_EQ(stage.screenshot_folder, "/tmp/shots/");
    EXPECT_TRUE(stage.screenshot_requested);
    EXPECT_EQ(stage.screenshot_name, "");

    // The folder is kept: the next screenshot does not ask again.
    stage.screenshot_requested = false;
    asker.folder_requests.clear();
    run(6037);
    EXPECT_TRUE(asker.folder_requests.empty());
    EXPECT_TRUE(stage.screenshot_requested);
    global_render = nullptr;
}

// The hook finds the window through app->main_frame at the time of the call, so swapping that
// pointer is enough to test another window.
TEST_F(GuiMainWindow, TheTimerReadsDoOnlyWarpsFromTheMenuBar)
{
    install_upward_hooks();
    auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
    ASSERT_NE(app, nullptr);
    kroFrame *previous = app->main_frame;
    app->main_frame = frame;
    EXPECT_FALSE(timer_shell_hooks.do_only_warps());
    bar->Check(kro_id_do_only_warps, true);
    EXPECT_TRUE(timer_shell_hooks.do_only_warps());

    // A main window without a menu bar counts as unchecked.
    auto *bare = new kroFrame(nullptr, "no bar", wxPoint(100, 100), wxSize(400, 300), kro_main_frame_style);
    app->main_frame = bare;
    EXPECT_FALSE(timer_shell_hooks.do_only_warps());
    // Put back before the bare frame is destroyed, so the app does not point to a window on its
    // way out.
    app->main_frame = previous;
    bare->Destroy();
}

// --- the IO settings command

namespace {

// Adds an OSC object for the filter to act on and removes the sections the dialog uses, so each
// test starts with no stored settings and can tell which keys a run wrote.
class GuiIoSettingsCommand : public GuiMainWindow {
protected:
    void SetUp() override
    {
        GuiMainWindow::SetUp();
        for (const char *section : {"/osc/", "/io/", "/generators/", "/audiomanager/", "/dialogIO/"})
            cfg->remove_section(section);
        global_osc = &osc;
    }
    void TearDown() override
    {
        global_osc = nullptr;
        GuiMainWindow::TearDown();
    }
    // Runs the command; once its dialog shows, the operator's action, then
    // the button that ends it.
    void settings(const std::function<void(kro_IOdialog &)> &action, int end_with)
    {
        asker.answer = [action, end_with](wxDialog *dialog) {
            auto *io = dynamic_cast<kro_IOdialog *>(dialog);
            if (!io)
                return int(wxID_CANCEL);
            action(*io);
            return end_with;
        };
        run(6021);
    }
    // Tells a missing key from one stored with its default value, which the getters cannot do
    // because they return the fallback for a missing key.
    bool has(const char *section, const char *key)
    {
        const TiXmlElement copy = cfg->get_section_copy(section);
        return copy.Attribute(key) != nullptr;
    }
    kro_osc osc;
};

}  // namespace

TEST_F(GuiIoSettingsCommand, OkStoresThePositionAndTheControlsAndTheFilterActsAtOnce)
{
    const wxString filter = "-,*speed*";
    settings(
        [&](kro_IOdialog &d) {
            EXPECT_EQ(d.GetTitle(), "Midi,Keyboard,DMX");
            d.reply_check->SetValue(true);
            d.reply_host_combo->SetValue("127.0.0.1 (this machine)");
            d.osc_filter_text->SetValue(filter);
            d.Move(120, 140);
        },
        kro_id_iodialog_ok);
    EXPECT_EQ(asker.dialogs, std::vector<wxString>{"Midi,Keyboard,DMX"});
    // The fallback is the opposite of the expected value, so true can only come from the
    // configuration.
    EXPECT_TRUE(cfg->get_bool("/osc/", "sendingreply", false));
    EXPECT_EQ(cfg->get_string("/osc/sendingreply/", "address", ""), "127.0.0.1 (this machine)");
    EXPECT_EQ(cfg->get_string("/osc/sending/", "filter_out", ""), filter);
    // Asked of the running OSC object right after OK: the pattern blocks the address containing
    // "speed" and lets the opacity one through.
    EXPECT_FALSE(osc.filter_passes("/kro/track/1/layer/1/clip/speed"));
    EXPECT_TRUE(osc.filter_passes("/kro/track/1/layer/1/opacity"));
    EXPECT_TRUE(has("/dialogIO/", "posx"));
    EXPECT_TRUE(has("/dialogIO/", "posy"));

    // The next run shows what this one stored.
    settings(
        [](kro_IOdialog &d) {
            EXPECT_TRUE(d.reply_check->GetValue());
            EXPECT_EQ(d.osc_filter_text->GetValue(), "-,*speed*");
        },
        kro_id_iodialog_cancel);
}

TEST_F(GuiIoSettingsCommand, CancelStoresOnlyTheDefaultsOfMissingKeysAndARefusedPasswordNothing)
{
    // Stored beforehand and different from the 120 the dialog is moved to, so a position written
    // on Cancel would show.
    cfg->set_int("/dialogIO/", "posx", 300);
    settings(
        [](kro_IOdialog &d) {
            d.reply_check->SetValue(true);
            d.Move(120, 140);
        },
        kro_id_iodialog_cancel);
    // With a fallback of true, false proves the key was written. The checkbox had been set to
    // true, so it is the default that was stored.
    EXPECT_FALSE(cfg->get_bool("/osc/", "sendingreply", true)) << "the default was written, not the change";
    EXPECT_EQ(cfg->get_int("/osc/sendingreply/", "port", 0), 7003);
    EXPECT_EQ(cfg->get_int("/dialogIO/", "posx", 0), 300);

    // Cancel has just written the defaults. They are removed so that any key found after the
    // refused password must come from that run.
    for (const char *section : {"/osc/", "/io/", "/generators/", "/audiomanager/"})
        cfg->remove_section(section);
    lock_with("secret");
    asker.dialogs.clear();
    bool shown = false;
    settings([&](kro_IOdialog &) { shown = true; }, kro_id_iodialog_ok);
    EXPECT_FALSE(shown);
    EXPECT_EQ(asker.dialogs, std::vector<wxString>{"Password needed"});
    for (const auto &[section, key] : {std::pair{"/osc/", "sendingreply"}, std::pair{"/io/midi/", "timesynctomtc"},
                                       std::pair{"/generators/", "audiocontrols"}})
        EXPECT_FALSE(has(section, key)) << key;
}
