/*
 * Runs the platform helpers on small literal inputs and then on real system state: the temporary
 * folder, the toolkit's dialogs and pointer, and the display server's screen saver. The first
 * group needs nothing but memory. The tests named GuiPlatformUtils start the toolkit before they
 * touch a window or the server. Settings that outlast a test, such as TMPDIR and the screen saver
 * timeout, are read first and put back at the end.
 */
#include "core/kro_platformutils.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "kro_test_support.h"
#include "kro_test_toolkit.h"
#include "platform/kro_screensaver.h"

namespace {

using bytes = std::vector<unsigned char>;

TEST(PlatformUtils, PathStaysInsideItsBaseFolder)
{
    // The depth must not drop below the base at any step, not just at the end: a/b/../../../c goes
    // 1, 2, 1, 0, -1 and is refused although c brings it back to 0. Empty parts and single dots
    // leave the depth alone, a leading slash does not count as leaving, and three dots are an
    // ordinary name.
    const struct {
        const char *path;
        bool inside;
    } cases[] = {
        {"a/../b", true},  {"../a", false}, {"a/b/../../../c", false}, {"a//b/", true},
        {"", true},        {"a/..", true},  {"./..", false},           {"./a/../..", false},
        {"/a/b", true},    {"..", false},   {"a/./../b", true},        {"...", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_stays_inside(c.path), c.inside) << '"' << c.path << '"';
}

TEST(PlatformUtils, NextPowerOfTwo)
{
    // Exact powers map to themselves and 0 stays 0. Above 0x80000000 the next power does not fit
    // in 32 bits, and the answer is 0. The float variant can be compared exactly, since a float
    // holds every power of two listed here.
    const struct {
        unsigned n, power;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {64, 64}, {65, 128}, {0x80000000u, 0x80000000u},
                 {0x80000001u, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(next_power_of_two(c.n), c.power) << c.n;
        EXPECT_EQ(next_power_of_two_float(c.n), float(c.power)) << c.n;
    }
}

TEST(PlatformUtils, PixelBytesAreReorderedPerPixel)
{
    // Lengths count bytes, not pixels, so 8 means two pixels of four bytes here and 6 means two of
    // three bytes below.
    bytes b = {1, 2, 3, 4, 5, 6, 7, 8};
    rotate_pixel_bytes(b.data(), long(b.size()));
    EXPECT_EQ(b, (bytes{2, 3, 4, 1, 6, 7, 8, 5}));

    b = {1, 2, 3, 4, 5, 6, 7, 8};
    swap_rgba_bgra_bytes(b.data(), long(b.size()));
    EXPECT_EQ(b, (bytes{3, 2, 1, 4, 7, 6, 5, 8}));

    b = {1, 2, 3, 4, 5, 6};
    swap_red_blue_rgb(b.data(), long(b.size()));
    EXPECT_EQ(b, (bytes{3, 2, 1, 6, 5, 4}));

    b = {1, 2, 3, 4, 5, 6, 7, 8};
    set_alpha_opaque(b.data(), long(b.size()));
    EXPECT_EQ(b, (bytes{1, 2, 3, 255, 5, 6, 7, 255}));

    // Eight destination bytes read exactly six source bytes.
    const bytes source = {1, 2, 3, 4, 5, 6, 99, 99, 99};
    // The ninth byte guards the end: it must keep its 0, as the length of 8 counts destination
    // bytes. Stepping the source by four instead of three would bring a 99 into the second pixel.
    bytes destination(9, 0);
    expand_rgb_to_bgra(source.data(), destination.data(), 8);
    EXPECT_EQ(destination, (bytes{3, 2, 1, 255, 6, 5, 4, 255, 0}));
}

TEST(PlatformUtils, LengthOfZeroOrLessLeavesTheBuffer)
{
    // A negative length must not turn into a huge unsigned count; -4 has to behave just like 0.
    for (long length : {0L, -4L}) {
        bytes b = {1, 2, 3, 4};
        rotate_pixel_bytes(b.data(), length);
        swap_rgba_bgra_bytes(b.data(), length);
        swap_red_blue_rgb(b.data(), length);
        set_alpha_opaque(b.data(), length);
        expand_rgb_to_bgra(b.data(), b.data(), length);
        EXPECT_EQ(b, (bytes{1, 2, 3, 4})) << length;
    }
}

TEST(PlatformUtils, SmallChecks)
{
    // 65 to 90 gain 32; 64 and 91 are the neighbours just outside that range, and 97 is lower case
    // already.
    const struct {
        int code, lowered;
    } keys[] = {{64, 64}, {65, 97}, {90, 122}, {91, 91}, {97, 97}};
    for (const auto &k : keys) {
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.m_keyCode = k.code;
        key_code_to_lower(event);
        EXPECT_EQ(event.m_keyCode, k.lowered) << k.code;
    }
    EXPECT_TRUE(is_nan(std::nan("")));
    EXPECT_FALSE(is_nan(1.5));
    EXPECT_EQ(check_stack_alignment(), 0);
    EXPECT_STREQ(not_implemented_text(), "not implemented");
    EXPECT_EQ(thread_debug_id(), 0);
}

// Counts the drop events a window gets and what it reads at that moment.
struct drop_window : wxEvtHandler {
    // Set after construction, because the target's own constructor needs this window. The handler
    // reads through it, so it must be set before the first drop.
    kro_filedroptarget *target = nullptr;
    std::vector<wxArrayString> seen;
    drop_window()
    {
        Bind(files_dropped_event, [this](wxCommandEvent &event) {
            EXPECT_EQ(event.GetId(), -1);
            // Keeps a copy of the names as they are during the event; the next drop replaces them
            // in the target.
            seen.push_back(target->files);
        });
    }
};

// Run folders live in the program's own folder of the temporary folder; a
// start removes those of runs that have ended, with what they hold, and
// nothing else.
TEST(PlatformUtils, RunFoldersOfEndedRunsAreRemoved)
{
    kro_test::temp_dir tmp("kro_runfolders");
    const char *before = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer getenv returned. Afterwards the pointer
    // serves only to tell an unset variable from an empty one.
    const std::string saved = before ? before : "";
    setenv("TMPDIR", tmp.path().c_str(), 1);
    const std::string root = kro_temporary_root();
    ASSERT_EQ(root, tmp.path() + "/kroventis-" + std::to_string(getuid()));
    struct stat st {};
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Yields a process id whose run has surely ended. The child leaves through _exit so that it
    // does not run the test program's exit handlers, and waitpid reaps it, as an unreaped child
    // still holds its id.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string gone = root + "/" + std::to_string(child) + "-kroshowAbc123";
    const std::string gone_effects = root + "/" + std::to_string(child) + "-effectsXyz789";
    const std::string running = root + "/1-kroshowAbc123";  // init's
    const std::string other = root + "/notes";
    for (const std::string &folder : {gone, gone_effects, running, other}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
        kro_test::write_file(folder + "/member.krs", "x");
    }
    ASSERT_EQ(mkdir((gone + "/deeper").c_str(), 0700), 0);
    kro_test::write_file(gone + "/deeper/y", "y");
    const std::string mine = kro_make_run_folder("kroshow");
    // rfind from position 0 is a prefix test; what follows the prefix in the name is left open.
    ASSERT_EQ(mine.rfind(root + "/" + std::to_string(getpid()) + "-kroshow", 0), 0u) << mine;

    kro_remove_run_folders_of_gone_runs();
    EXPECT_FALSE(kro_test::file_exists(gone));
    EXPECT_FALSE(kro_test::file_exists(gone_effects));
    for (const std::string &folder : {running, other, mine})
        EXPECT_TRUE(kro_test::file_exists(folder)) << folder;
    // rmdir takes empty folders only, so the members go before their folders and the root goes
    // last.
    rmdir(mine.c_str());
    for (const std::string &folder : {running, other}) {
        unlink((folder + "/member.krs").c_str());
        rmdir(folder.c_str());
    }
    rmdir(root.c_str());
    if (before)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(GuiPlatformUtils, FileDropReplacesTheNamesAndReachesTheWindowAtOnce)
{
    ASSERT_TRUE(kro_test::start_toolkit());
    drop_window window;
    // No window takes ownership of this target, so the test deletes it itself.
    auto *target = new kro_filedroptarget(&window);
    window.target = target;
    wxArrayString two;
    two.Add("/media/a.mov");
    two.Add("/media/b.mov");
    wxArrayString one;
    one.Add("/media/c.png");
    EXPECT_TRUE(target->OnDropFiles(10, 20, two));
    EXPECT_TRUE(target->OnDropFiles(10, 20, one));
    // No event loop ran since the drops, so two entries show that the window was called within
    // OnDropFiles.
    ASSERT_EQ(window.seen.size(), 2u);
    EXPECT_EQ(window.seen[0], two);
    EXPECT_EQ(window.seen[1], one);
    EXPECT_EQ(target->files, one);
    delete target;

    // Without a window the names are only kept.
    kro_filedroptarget alone(two);
    EXPECT_EQ(alone.files, two);
    EXPECT_TRUE(alone.OnDropFiles(0, 0, one));
    EXPECT_EQ(alone.files, one);
}

TEST(GuiPlatformUtils, ScreenSaverIdleTimeIsSetOnTheServer)
{
    ASSERT_TRUE(kro_test::start_toolkit());
    const int before = kro_screensaver_timeout();
    ASSERT_GE(before, 0);
    set_screensaver_idle(false);
    EXPECT_EQ(kro_screensaver_timeout(), 0);
    set_screensaver_idle(true);
    EXPECT_EQ(kro_screensaver_timeout(), 600);
    restore_screensaver_idle();
    EXPECT_EQ(kro_screensaver_timeout(), before);

    // The value found before the first change comes back, once.
    kro_set_screensaver_timeout(321);
    // Only the first change may save the old value. Saving at each one would remember 600 at the
    // third and bring that back instead of 321.
    set_screensaver_idle(false);
    set_screensaver_idle(true);
    set_screensaver_idle(false);
    restore_screensaver_idle();
    EXPECT_EQ(kro_screensaver_timeout(), 321);
    kro_set_screensaver_timeout(77);
    restore_screensaver_idle();
    EXPECT_EQ(kro_screensaver_timeout(), 77) << "nothing changed since: nothing to put back";
    // The timeout lives in the server and outlasts this process.
    kro_set_screensaver_timeout(before);
}

TEST(GuiPlatformUtils, PointerMovesToTheScreenPoint)
{
    ASSERT_TRUE(kro_test::start_toolkit());
    warp_mouse_cursor(123, 45);
    EXPECT_EQ(wxGetMousePosition(), wxPoint(123, 45));
    warp_mouse_cursor(7, 300);
    EXPECT_EQ(wxGetMousePosition(), wxPoint(7, 300));
}

TEST(GuiPlatformUtils, TopModalDialogIsNoneWithoutAModalRun)
{
    ASSERT_TRUE(kro_test::start_toolkit());
    auto *dialog = new wxDialog(nullptr, wxID_ANY, "modeless");
    auto *text = new wxTextCtrl(dialog, wxID_ANY);
    dialog->Show();
    // The focus sits inside a dialog that is not modal, so neither focus nor visibility may count
    // as a modal run.
    text->SetFocus();
    wxYield();
    EXPECT_EQ(top_modal_dialog(), nullptr);
    dialog->Destroy();
    wxYield();
}

// A box opened above a modal dialog while the focus stays in the dialog
// beneath: the box's run is the innermost one; once it has ended, the
// dialog's run is.
TEST(GuiPlatformUtils, TopModalDialogIsTheInnermostRunWhereverTheFocusIs)
{
    ASSERT_TRUE(kro_test::start_toolkit());
    wxDialog outer(nullptr, wxID_ANY, "outer");
    auto *outer_text = new wxTextCtrl(&outer, wxID_ANY);
    wxDialog inner(nullptr, wxID_ANY, "inner");
    std::vector<std::string> found;
    auto top_title = [] {
        wxDialog *top = top_modal_dialog();
        return top ? top->GetTitle().ToStdString() : "none";
    };
    // Queued before ShowModal because that call blocks; the function then runs inside the outer
    // dialog's own event loop. The inner dialog is queued and run the same way, which gives the
    // order inner, outer, none.
    outer.CallAfter([&] {
        inner.CallAfter([&] {
            outer_text->SetFocus();
            wxYield();
            found.push_back(top_title());
            inner.EndModal(wxID_CANCEL);
        });
        inner.ShowModal();
        found.push_back(top_title());
        outer.EndModal(wxID_CANCEL);
    });
    outer.ShowModal();
    found.push_back(top_title());
    EXPECT_EQ(found, (std::vector<std::string>{"inner", "outer", "none"}));
}

}  // namespace
