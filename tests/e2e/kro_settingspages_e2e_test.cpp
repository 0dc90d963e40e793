// Starts the real program and, for a page of the media settings (Ctrl+2) and
// of the windows settings (Ctrl+4) each, reaches the page from the keyboard
// as the operator does, changes its first control and keeps it by OK. After
// the quit config.xml holds the new value; after a restart the same change
// on the page moves the value one step further, so the page showed what was
// stored.
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

using kro_e2e::program_run;
using kro_e2e::x_window;
using kro_e2e::xdotool;

namespace {

struct page_case {
    const char *dialog;   // its title
    const char *hotkey;   // opens it from the main window
    int tab;              // the page's place among the tabs, from 0
    const char *change[2];  // keys from the page's first control, in the first and the second run
    const char *element;  // the stored key's element in config.xml
    const char *key;
    const char *first, *second;  // its value after the first and the second run
    const char *used = nullptr;  // shown by the program at the second start, where it uses the value
};

void PrintTo(const page_case &c, std::ostream *os) { *os << c.dialog << " / tab " << c.tab; }

class SettingsPagesE2e : public kro_e2e::program_test, public ::testing::WithParamInterface<page_case> {
protected:
    SettingsPagesE2e() : program_test(kro_e2e::main_canvas_config()) {}
};

void keys(const x_window &window, const std::string &list)
{
    xdotool("windowfocus --sync " + window.id);
    xdotool("key --clearmodifiers " + list);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// The value of the attribute in the first element of that name, or "" when
// there is none.
std::string stored(const std::string &xml, const std::string &element, const std::string &key)
{
    const size_t at = xml.find("<" + element + " ");
    if (at == std::string::npos)
        return "";
    const std::string tag = xml.substr(at, xml.find('>', at) - at);
    const size_t value = tag.find(" " + key + "=\"");
    if (value == std::string::npos)
        return "";
    const size_t from = value + key.size() + 3;
    return tag.substr(from, tag.find('"', from) - from);
}

// Opens the dialog, goes to the page's tab (from the first page's first
// control back to the tabs), into its first control, makes the pass's
// change and OKs. False when a window does not come or does not go.
bool change_on_page(program_run &run, const page_case &c, int pass)
{
    if (kro_e2e::wait_for_canvas(run, 120).id.empty())
        return false;
    x_window main;
    for (const x_window &w : kro_e2e::windows_of(run.id()))
        if (w.name.rfind("Kroventis Taravox", 0) == 0)
            main = w;
    if (main.id.empty())
        return false;
    keys(main, c.hotkey);
    const x_window dialog = kro_e2e::wait_for_window_starting(run, c.dialog, 60);
    if (dialog.id.empty())
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    keys(dialog, "shift+Tab");
    keys(dialog, "Home");
    for (int i = 0; i < c.tab; ++i)
        keys(dialog, "Right");
    keys(dialog, "Tab");
    keys(dialog, c.change[pass]);
    keys(dialog, "Return");
    return kro_test::wait_until([&] { return !kro_e2e::viewable(dialog.id); }, 30);
}

}  // namespace

TEST_P(SettingsPagesE2e, AValueChangedOnThePageIsStoredAndShownAfterARestart)
{
    if (!kro_e2e::on_path("xdotool"))
        FAIL() << "needs xdotool";
    const page_case &c = GetParam();
    for (int pass = 0; pass < 2; ++pass) {
        const char *expected = pass == 0 ? c.first : c.second;
        program_run run(work(), resources());
        if (pass == 1 && c.used) {
            EXPECT_TRUE(run.wait_for_err(c.used, 60)) << run.err();
        }
        ASSERT_TRUE(change_on_page(run, c, pass)) << run.err();
        EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
        const std::string saved = kro_test::read_file(config("config.xml"));
        ASSERT_EQ(stored(saved, c.element, c.key), expected) << saved;
    }
}

const char *const media = "Media Settings", *const windows = "Windows Startup Misc";

// Tabs of the media settings: 4 "Live Devices", 5 "Virtual Camera", 7
// "Supertitle Text"; of the windows settings: 5 "Startup
// Actions", 6 "Layers", 7 "Set", 8 "Track", 9 "Preload/Playlist" ("Misc" has
// a test of its own).
INSTANTIATE_TEST_SUITE_P(
    Pages, SettingsPagesE2e,
    ::testing::Values(
        page_case{media, "ctrl+2", 4, {"space", "space"}, "live", "open", "0", "1"},
        page_case{media, "ctrl+2", 5, {"space", "space"}, "virtual", "open", "0", "1"},
        // The stored bridge is opened at the next start and, with no
        // producer running, says so in the log.
        page_case{media, "ctrl+2", 6, {"Up", "Up"}, "jitter_bridges", "open", "1", "2", "jitter bridge: jitter must"},
        // Past the preview and the three buttons to "Text Background Alpha".
        page_case{media, "ctrl+2", 7, {"Tab Tab Tab Tab Left", "Tab Tab Tab Tab Left"}, "text", "text_bg_alpha",
                  "254", "253"},
        // Past "Go show mode" and the showfile's field and button to "On
        // Start, load Set ..", "Last Set" at first.
        page_case{windows, "ctrl+4", 5, {"Tab Tab Tab Right space", "Tab Tab Tab Left space"}, "defaultset", "type", "2", "1"},
        // The items of a radio box stand in a row; an arrow moves the focus,
        // space selects.
        page_case{windows, "ctrl+4", 6, {"Right space", "Right space"}, "misc", "scalemode", "1", "2"},
        page_case{windows, "ctrl+4", 7, {"Up", "Up"}, "misc", "track_default_fadein", "2001", "2002"},
        page_case{windows, "ctrl+4", 8, {"Up", "Up"}, "misc", "track_count", "3", "4"},
        page_case{windows, "ctrl+4", 9, {"Up", "Up"}, "preload", "cols", "4", "5"}));
