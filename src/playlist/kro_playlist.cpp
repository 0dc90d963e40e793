/*
 * Holds the pages of cels, moves the run through their cues, draws the active page with the
 * inspector and the transport area, and reads and writes the playlist file. Buttons report to
 * command(), which works on the current page; time codes and requested starts and goes are left in
 * shared fields and taken up by update() in the next frame. A file is parsed and measured against
 * the limits before read_xml touches a page. Loading and undo both rebuild the pages and then
 * return to the start, and undo puts the user's place back afterwards.
 */
#include "playlist/kro_playlist.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>

#include <tinyxml.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/spinctrl.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_peeraccess.h"
#include "core/kro_xmlreader.h"
#include "io/kro_timewarp.h"
#include "clips/kro_preloadbank.h"
#include "clips/kro_preloadclip.h"
#include "playlist/kro_dialog_insertplaylist.h"
#include "playlist/kro_playlistitem.h"
#include "show/kro_editor.h"
#include "show/kro_patch.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_showchanged.h"
#include "widgets/kro_widgetregistry.h"

std::atomic<kro_playlist *> global_playlist{nullptr};

namespace {
// These names are written to and looked up in playlist files, so changing one makes existing files
// unreadable. The old page name is only read.
const char *const root_name = "kroventis_playlist_file";
const char *const version_name = "KroventisPlaylistVersion2";
const char *const page_name = "KroventisPlaylistContainerVersion2";
const char *const old_page_name = "playlistcontainer";
// Both texts hold this until the first time code: it is none itself.
const char *const no_timecode = "XX:XX:XX:XX";

// command() tests these codes first and takes a remaining number as a page index.
enum : int {
    code_previous_page = 1004,
    code_next_page = 1005,
    code_first_page = 1006,
    code_go_to_start = 1007,
    code_step_back = 1008,
    code_play = 1009,
    code_pause = 1010,
    code_step_forward = 1011,
    code_skip_to_next = 1012,
    code_refresh = 1013,
    code_go_to_cue = 1014,
};

// A lower highest digit serves the tens places: digit(c, '5') refuses the 6 of "60" minutes.
bool digit(char c, char highest = '9')
{
    return c >= '0' && c <= highest;
}

// A time span as "%H:%M:%S", negative spans with a leading "-".
wxString span_text(int ms)
{
    // Widened before llabs, since the absolute value of INT_MIN does not fit an int. Parts of a
    // second are dropped: -3661500 ms gives 3661 s and so "-01:01:01".
    const long long total = std::llabs((long long)ms) / 1000;
    return wxString::Format("%s%02lld:%02lld:%02lld", ms < 0 ? "-" : "", total / 3600, total / 60 % 60, total % 60);
}

// The page elements of a root: the first current-form page and every
// element after it.
const TiXmlElement *first_page(const TiXmlElement &root)
{
    return root.FirstChildElement(page_name);
}

// Restores a flag when the scope ends, also by an exception.
struct flag_scope {
    flag_scope(bool &flag, bool on) : flag(flag), was(flag) { flag = on; }
    ~flag_scope() { flag = was; }
    bool &flag;
    bool was;
};
}  // namespace

// Looks for the time code at each position that leaves 11 characters, so text around it does no
// harm. Minutes and seconds end at 59 and the last field at 39, but hours are not held to 23:
// "99:59:59:39" passes and "00:60:00:00" does not.
bool is_timecode_text(const std::string &text)
{
    const size_t n = text.size();
    for (size_t i = 0; i + 11 <= n; ++i) {
        const char *t = text.data() + i;
        if (digit(t[0]) && digit(t[1]) && t[2] == ':' && digit(t[3], '5') && digit(t[4]) && t[5] == ':' &&
            digit(t[6], '5') && digit(t[7]) && t[8] == ':' && digit(t[9], '3') && digit(t[10]))
            return true;
    }
    return false;
}

// Fields of fixed width with leading zeros sort as plain text: "01:00:00:00" comes after
// "00:59:59:24". The first test wins when neither text is a time code, so the result is then -1;
// update() relies on this to fire nothing while both still hold the starting text.
int compare_timecode_texts(const std::string &a, const std::string &b)
{
    if (!is_timecode_text(a))
        return -1;
    if (!is_timecode_text(b))
        return 1;
    return a.compare(b);
}

namespace {

// Takes drops on a cel and hands every other drop to the hook it replaced.
struct cel_patch_drop {
    std::function<void(kro_patch &patch, const kro_wptr<kro_widget> &target)> previous;
    void operator()(kro_patch &patch, const kro_wptr<kro_widget> &target) const
    {
        kro_widget *widget = target.get_or_null();
        // A widget of this type ends the chain, even if the cast fails and nothing is imported.
        if (widget && widget->get_type_code() == 27) {
            if (auto *cel = dynamic_cast<kro_playlistitem *>(widget))
                cel->import_patch(kro_wptr<kro_patch>(&patch));
            return;
        }
        if (previous)
            previous(patch, target);
    }
};

}  // namespace

kro_playlist::kro_playlist()
    : kro_filesaveable("playlist", "*.kroplaylist", wxGetTranslation("Please Select a Playlist")),
      transport_buttons{&start_button, &prev_button, &play_button, &skip_button, &pause_button, &next_button}
{
    set_bbox(0, 0, 30, 31);
    widget_registry->add_to_update_set(kro_wptr<kro_widget>(this));
    // A patch dropped on a cel becomes preload places and trigger cels;
    // drops elsewhere (the sequencer's timelines) go on as before.
    if (!patch_drop_hook.target<cel_patch_drop>())
        patch_drop_hook = cel_patch_drop{patch_drop_hook};
    // The first page has to exist before the scrollbars, which take their lengths from it.
    add_page();
    vertical_scrollbar.set_bbox(0, 0, 0.5f, pages[0]->get_height());
    // The qualified call runs the base class's version, past an override in the scrollbar's class.
    vertical_scrollbar.kro_widget::set_value(1.0f);
    horizontal_scrollbar.horizontal = true;
    horizontal_scrollbar.set_bbox(0, 0, pages[0]->get_width(), 0.5f);
    horizontal_scrollbar.kro_widget::set_value(0.0f);
    active_page = 0;
    side_panel.set_bbox(0, 0, 29.6f, 8.0f);
    side_panel.store_size();
    side_panel.lock_x = side_panel.lock_y = true;
    side_panel.show_scrollbar = false;

    for (kro_textbutton *box : {&standing_time_box, &next_time_box}) {
        box->set_bbox(0, 0, 8.8f, 1.5f);
        box->font_size = 16;
        box->alignment = 1;
        box->set_text("00:00:00");
    }
    for (kro_textbutton *box : {&standing_name_box, &next_name_box}) {
        box->set_bbox(0, 0, 11.2f, 2.0f);
        box->font_size = 20;
        box->alignment = 1;
        box->set_text(wxGetTranslation("(no clip)"));
    }
    previous_page_button.set_text("<");
    next_page_button.set_text(">");
    for (kro_textbutton *button : {&previous_page_button, &page_number_box, &next_page_button}) {
        button->set_bbox(0, 0, 1.0f, 2.0f);
        button->font_size = 16;
        button->alignment = 1;
    }
    // Comes after the loop, which gives all three boxes the same width of 1.
    page_number_box.set_x2(2.0f);
    previous_page_button.set_command_target(kro_wptr<kro_widget>(this), code_previous_page);
    next_page_button.set_command_target(kro_wptr<kro_widget>(this), code_next_page);
    // Ties each button to its child name and to the code it sends to command(). The order on
    // screen comes from transport_buttons, not from this table.
    const struct {
        kro_button *button;
        const char *name;
        int code;
    } transport[] = {
        {&start_button, "GoToStart", code_go_to_start}, {&prev_button, "GoToPrev", code_step_back},
        {&play_button, "Play", code_play},              {&skip_button, "SkipToNext", code_skip_to_next},
        {&pause_button, "Pause", code_pause},           {&next_button, "GoToNext", code_step_forward},
    };
    for (const auto &t : transport) {
        t.button->set_command_target(kro_wptr<kro_widget>(this), t.code);
        add_child(t.name, t.button);
        t.button->set_bbox(0, 0, 1.95f, 1.5f);
    }
    play_button.symbol_only = true;
    go_to_cue_button.set_bbox(0, 0, 3, 2);
    go_to_cue_button.font_size = 16;
    go_to_cue_button.set_command_target(kro_wptr<kro_widget>(this), code_go_to_cue);
    add_child("GoToCue", &go_to_cue_button);

    received_timecode = passed_timecode = no_timecode;
    // Until this flag is set record_undo returns at once, so building the first page leaves no
    // step through it. The record that follows takes the finished starting state.
    undo_recording = true;
    record(kro_wptr<kro_widget>(this));
}

kro_playlist::~kro_playlist()
{
    kro_playlist *self = this;
    // Clears the global pointer only if it still names this playlist; another one set since then
    // stays. On a mismatch the exchange writes the found pointer into its first argument, hence
    // the local variable.
    global_playlist.compare_exchange_strong(self, nullptr);
    // An exception that left a destructor would end the program.
    try {
        delete_pages();
    } catch (...) {
        log_message("playlist: a page could not be deleted");
    }
}

// --- per frame

void kro_playlist::update()
{
    kro_widget::update();
    std::string passed;
    bool reached = false;
    {
        // The lock covers just the comparison and the copy; the pages fire after it is released,
        // so their work does not hold up set_timecode_text.
        std::lock_guard<std::mutex> hold(timecode_lock);
        // An unchanged code counts as reached too, so the pages receive it in each frame. A code
        // earlier than the passed one is ignored until the codes catch up or go_to_start resets
        // both texts.
        if (compare_timecode_texts(received_timecode, passed_timecode) >= 0) {
            passed_timecode = received_timecode;
            passed = passed_timecode;
            reached = true;
        }
    }
    if (reached)
        for (auto &page : pages)
            page->fire_timecode(passed);
    // exchange reads and clears the request in one step, so one made at the same moment is not
    // lost. The start comes before the go: if both are asked for in one frame, the go runs from
    // the start.
    if (go_to_start_requested.exchange(false))
        go_to_start();
    if (pending_go.exchange(false))
        go();
}

void kro_playlist::set_timecode_text(const std::string &text)
{
    std::lock_guard<std::mutex> hold(timecode_lock);
    // Stored unchecked; a text that is no time code loses the comparison in update() and fires
    // nothing.
    received_timecode = text;
}

std::string kro_playlist::timecode_text()
{
    std::lock_guard<std::mutex> hold(timecode_lock);
    // Empty until a first text has been set, and again after go_to_start.
    return received_timecode == no_timecode ? std::string() : received_timecode;
}

// --- commands

void kro_playlist::command(float code, float value, float, float origin)
{
    // origin tells what kind of event sent the command and is tested first; code then names the
    // button or the page.
    const int c = int(code);
    if (origin == float(code_refresh)) {
        refresh_display();
        return;
    }
    if (origin == 4.0f && c == code_go_to_cue) {
        kro_playlistcontainer *page = current_page();
        if (!page || !std::isfinite(value))
            return;
        // Clamped as a double before the cast, because converting a number outside the int range
        // is undefined. NaN would pass through clamp, so the test above has removed it. Half the
        // int range leaves room for adding to the cue number.
        page->go_to(int(std::clamp(double(value), double(INT_MIN / 2), double(INT_MAX / 2))), true);
        go_by_user();
        return;
    }
    if (origin != float(mouse_release))
        return;
    switch (c) {
    case code_previous_page: set_active_page(active_page - 1); break;
    case code_next_page: set_active_page(active_page + 1); break;
    case code_first_page: active_page = 0; break;
    // The moves by button stop first, so that the cels of the old position are reset before the
    // run changes place.
    case code_go_to_start: stop(); go_to_start(); break;
    case code_step_back: stop(); step_back(); break;
    case code_play: go_by_user(); break;
    case code_pause: toggle_pause(); break;
    case code_step_forward: stop(); prepare_all_media(); step_forward(); break;
    case code_skip_to_next: skip_to_next(); break;
    case code_go_to_cue: go_to_cue_prompt(); break;
    default:
        // Each page sends its own index as the code, as add_page set it up, and so becomes the
        // active page. A number without a page does nothing.
        if (c >= 0 && size_t(c) < pages.size())
            active_page = c;
        break;
    }
}

void kro_playlist::go_to_cue_prompt()
{
    kro_playlistcontainer *page = current_page();
    if (!page)
        return;
    wxString entered;
    // A cancelled or empty entry leaves the run where it is.
    if (!current_asker().text_entry(wxGetTranslation("Enter cue number or name"), wxGetTranslation("Go to cue"),
                                    wxString(), entered) ||
        entered.empty())
        return;
    page->go_to_named_cue(entered, true);
}

bool kro_playlist::on_io_event(int, int keyB, float, int, int)
{
    if (global_editor)
        global_editor->show_playlist_tab();
    // 2 goes, 3 steps forward and 1 steps back; other values just bring the playlist tab to the
    // front. This uses go(), which leaves the page's automatic steps alone, unlike the play
    // button.
    if (keyB == 2)
        go();
    else if (keyB == 3)
        step_forward();
    else if (keyB == 1)
        step_back();
    return true;
}

// --- transport

kro_playlistcontainer *kro_playlist::current_page() const
{
    // Null when there is no page at this index, so callers test the result before they use it.
    return active_page >= 0 && size_t(active_page) < pages.size() ? pages[size_t(active_page)].get() : nullptr;
}

void kro_playlist::go()
{
    if (kro_playlistcontainer *page = current_page())
        page->go(true);
}

// A go by the user ends the page's automatic steps first; go() leaves them running.
void kro_playlist::go_by_user()
{
    kro_playlistcontainer *page = current_page();
    if (!page)
        return;
    page->stop_auto_steps();
    page->go(true);
}

void kro_playlist::stop()
{
    paused = false;
    pause_button.state_flag = 0;
    // Resets the cels of all pages, so one started on a page that is no longer active is reset
    // too.
    for (auto &page : pages)
        page->reset_cels();
}

// Returns to page 0, whichever page was active. Without a current page it does nothing at all, so
// code that rebuilds the pages has to add one and set active_page before calling it.
void kro_playlist::go_to_start()
{
    if (!current_page())
        return;
    active_page = 0;
    pages[0]->reset_run();
    refresh_display();
    vertical_scrollbar.kro_widget::set_value(1.0f);
    {
        std::lock_guard<std::mutex> hold(timecode_lock);
        // Both texts go back together: a passed code left at "01:00:00:00" would make update()
        // ignore all earlier codes of the new run.
        received_timecode = passed_timecode = no_timecode;
    }
    for (auto &page : pages)
        page->prepare_media();
    timewarp_stop();
}

void kro_playlist::step_back()
{
    play_button.state_flag = 0;
    kro_playlistcontainer *page = current_page();
    if (!page)
        return;
    if (page->can_step_back())
        page->step_back();
    // Display and media are renewed even when the page cannot step back.
    refresh_display();
    for (auto &p : pages)
        p->prepare_media();
}

void kro_playlist::step_forward()
{
    kro_playlistcontainer *page = current_page();
    if (!page)
        return;
    if (page->can_skip_forward())
        page->skip_forward();
    play_button.state_flag = 0;
    pause_button.state_flag = 0;
    refresh_display();
}

// The order matters: stop() resets the cels that ran, the step moves past the standing cue, and
// the go fires the one reached.
void kro_playlist::skip_to_next()
{
    stop();
    step_forward();
    go_by_user();
}

// paused still holds the old state during the calls and is flipped last. Pausing also stops a time
// warp; resuming does not start it again.
void kro_playlist::toggle_pause()
{
    kro_playlistcontainer *page = current_page();
    if (!page)
        return;
    page->suspend_running(!paused);
    if (!paused)
        timewarp_stop();
    paused = !paused;
}

void kro_playlist::set_active_page(int index)
{
    // An index outside the pages becomes 0 and is not cut to the nearest page. With three pages,
    // "next" on the last asks for 3 and lands on the first, and "previous" on the first asks for
    // -1 and stays there.
    active_page = index >= 0 && size_t(index) < pages.size() ? index : 0;
}

void kro_playlist::prepare_all_media()
{
    for (auto &page : pages)
        page->prepare_media();
}

int kro_playlist::active_remaining_time()
{
    kro_playlistcontainer *page = current_page();
    return page ? page->remaining_time() : 0;
}

void kro_playlist::refresh_display()
{
    kro_playlistcontainer *p = current_page();
    if (!p)
        return;
    // current_cue is the cue to come, and the one before it is standing: 5 shows cue 4 as standing
    // and 5 as next. The value -33 means that nothing stands and cue 0 is next.
    const int g = p->current_cue;
    const int s = g == -33 ? -1 : g - 1;
    const int n = g == -33 ? 0 : g;
    // The standing time is that of the cel in column 0, while the next time below is the longest
    // of all columns.
    if (kro_playlistitem *cel = p->cel_at(0, s).get_or_null()) {
        standing_name_box.set_text(p->cue_name(s));
        standing_time_box.set_text(span_text(cel->duration_ms()));
    } else {
        standing_name_box.clear_text();
        standing_time_box.clear_text();
    }
    kro_playlistitem *longest = nullptr;
    int longest_ms = 0;
    for (int c = 0; c < p->column_count(); ++c) {
        kro_playlistitem *cel = p->cel_at(c, n).get_or_null();
        if (!cel)
            continue;
        const int ms = cel->duration_ms();
        // The first cel found counts even with a duration of 0, so a cue with cels is not shown as
        // empty. On a tie the earlier column stays.
        if (!longest || ms > longest_ms) {
            longest = cel;
            longest_ms = ms;
        }
    }
    if (longest) {
        next_name_box.set_text(p->cue_name(n));
        next_time_box.set_text(span_text(longest_ms));
    } else {
        next_name_box.clear_text();
        next_time_box.clear_text();
    }
}

// --- drawing

void kro_playlist::paint()
{
    // Each translate moves the origin for all that is drawn after it, so the order of these blocks
    // is the layout. Parts that must not shift what follows sit between a push and a pop of the
    // matrix, which have to stay paired.
    kro_playlistcontainer *active = current_page();
    if (active)
        go_to_cue_button.set_text(active->next_cue_number_text());
    const t_rgba panel_grey{0.35f, 0.35f, 0.35f, 1};
    gl_push_matrix();
    gl_set_color(0.15f, 0.15f, 0.15f, 1);
    kro_widget::paint();
    gl_translate(0.2, 0.2, 0.01);
    gl_set_color(panel_grey);
    side_panel.paint();
    // The selected cel is fitted to the side panel, less a margin of 0.1 on each side, before it
    // draws its inspector there.
    if (kro_playlistitem *cel = active ? active->get_selected_cel().get_or_null() : nullptr) {
        gl_push_matrix();
        gl_translate(0.1, 0.1, 0);
        cel->set_x2(side_panel.get_width() - 0.2f);
        cel->set_y2(side_panel.get_height() - 0.2f);
        cel->draw_inspector();
        gl_pop_matrix();
    }
    gl_translate(0, side_panel.get_height() + 0.2, 0);
    gl_set_color(panel_grey);
    horizontal_scrollbar.paint();
    gl_translate(0, horizontal_scrollbar.get_height() + 0.2, 0);
    // Pages beside the active one would lie over the panels right of the
    // tab and take their clicks: only the active page is drawn.
    if (active) {
        gl_push_matrix();
        gl_set_color(0.15f, 0.15f, 0.15f, 1);
        active->paint();
        vertical_scrollbar.set_extent(15, active->cue_count());
        horizontal_scrollbar.set_extent(4, active->cue_count());
        gl_pop_matrix();
    }
    gl_push_matrix();
    gl_translate(29.6 - vertical_scrollbar.get_width(), 0, 0);
    gl_set_color(panel_grey);
    vertical_scrollbar.paint();
    gl_pop_matrix();

    // The transport area.
    gl_translate(0, 17.7, 2);
    // While a time warp runs, its date and time take over both time boxes. Otherwise the remaining
    // time replaces the standing time as long as it is above 0; at 0 the text set earlier stays.
    if (timewarp_running()) {
        standing_time_box.set_text(wxString::FromUTF8(timewarp_date_text()));
        next_time_box.set_text(wxString::FromUTF8(timewarp_time_text()));
    } else if (const int left = active_remaining_time(); left > 0) {
        standing_time_box.set_text(span_text(left));
    }
    gl_push_matrix();
    gl_set_color(panel_grey);
    standing_time_box.paint();
    gl_translate(standing_time_box.get_width() + 0.05, 0, 0);
    for (kro_button *button : transport_buttons) {
        gl_set_color(panel_grey);
        button->paint_with_frame();
        gl_translate(button->get_width() + 0.05, 0, 0);
    }
    gl_set_color(panel_grey);
    next_time_box.paint();
    gl_pop_matrix();
    gl_translate(0, standing_time_box.get_height() + 0.05, 0);
    page_number_box.set_text(wxString::Format("%d/%d", active_page + 1, int(pages.size())));
    // The cast gives the list a single element type, which the loop over a braced list needs.
    for (kro_textbutton *box : {&standing_name_box, static_cast<kro_textbutton *>(&go_to_cue_button),
                                &previous_page_button, &page_number_box, &next_page_button, &next_name_box}) {
        gl_set_color(panel_grey);
        if (box == &previous_page_button || box == &next_page_button)
            box->paint_with_frame();
        else
            box->paint();
        gl_translate(box->get_width() + 0.05, 0, 0);
    }
    gl_pop_matrix();
}

// --- pages

kro_playlistcontainer &kro_playlist::add_page()
{
    pages.push_back(std::make_unique<kro_playlistcontainer>(this));
    // The index is the code the page sends when it reports to command(). Pages are added and
    // removed at the end here, so the index stays right. They are held by pointer, so the returned
    // reference stays valid when the vector grows.
    pages.back()->set_command_target(kro_wptr<kro_widget>(this), int(pages.size()) - 1);
    return *pages.back();
}

kro_playlistcontainer &kro_playlist::add_page(int columns, int cues)
{
    pages.push_back(std::make_unique<kro_playlistcontainer>(this, columns, cues));
    pages.back()->set_command_target(kro_wptr<kro_widget>(this), int(pages.size()) - 1);
    return *pages.back();
}

// Removes pages from the back, so those still in the list keep their index while one is being
// deleted.
void kro_playlist::delete_pages()
{
    while (!pages.empty())
        pages.pop_back();
}

long kro_playlist::cel_count() const
{
    long n = 0;
    for (const auto &page : pages)
        n += page->cel_count();
    return n;
}

void kro_playlist::apply_grid_settings()
{
    int columns, cues;
    playlist_grid_size(columns, cues);
    for (auto &page : pages)
        page->build_grid(columns, cues);
    // The name and time boxes show the new grid, not the cues just deleted.
    refresh_display();
}

bool kro_playlist::insert_playlist()
{
    // Choosing remembers the file; the playlist's own file stays the one
    // that "Save Playlist" writes.
    const wxFileName remembered = remembered_file;
    const bool chosen = choose_file(true, false);
    const wxFileName inserted = remembered_file;
    // Put back before the result is tested, so a cancelled choice restores it as well.
    remembered_file = remembered;
    if (!chosen)
        return false;
    wxFileName full(inserted);
    full.MakeAbsolute();
    kro_dialog_insertplaylist dialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, wxID_ANY,
                                     wxGetTranslation("Insert Playlist"));
    int columns, rows;
    // The limits depend on the pages as they are now, so they are worked out for each dialog.
    insert_limits(columns, rows);
    dialog.column->SetRange(1, columns);
    dialog.row->SetRange(1, rows);
    dialog.column->SetValue(1);
    dialog.row->SetValue(1);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    if (!insert_file(full.GetFullPath().utf8_string(), dialog.column->GetValue(), dialog.row->GetValue()))
        return false;
    widget_show_changed();
    return true;
}

// The smallest page sets both limits, and the one added allows appending directly behind its edge
// without a gap. Pages of 4 columns by 20 cues and 6 by 10 give 5 columns and 11 rows.
void kro_playlist::insert_limits(int &columns, int &rows) const
{
    int fewest_columns = INT_MAX, fewest_cues = INT_MAX;
    for (const auto &page : pages) {
        fewest_columns = std::min(fewest_columns, page->column_count());
        fewest_cues = std::min(fewest_cues, page->cue_count());
    }
    columns = pages.empty() ? 1 : fewest_columns + 1;
    rows = pages.empty() ? 1 : fewest_cues + 1;
}

bool kro_playlist::insert_file(const std::string &path, int column, int row)
{
    // This test also protects the playlist: a column of 0 would become the offset -1, which
    // load_from_path takes as a full load that replaces all pages.
    if (column < 1 || row < 1)
        return false;
    return load_from_path(path, column - 1, row - 1);
}

// filled is the length of the unbroken run from place 1. With media in places 1, 2, 3 and 5 it is
// 3, because place 4 ends the count. Both numbers are 0 without an editor.
void kro_playlist::preload_run(int &places, int &filled)
{
    places = filled = 0;
    if (!global_editor)
        return;
    places = int(global_editor->preload_bank.places.size());
    while (filled < places) {
        kro_preloadclip *place = playlist_preload_place(filled + 1);
        if (!place || !place->get_media())
            break;
        ++filled;
    }
}

void kro_playlist::create_from_preloads_or_text()
{
    // The output runs on while the wizard waits.
    question_frames_scope frames;
    kro_dialog_preload2playlist dialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, wxID_ANY,
                                       wxGetTranslation("Preload to Playlist"));
    int places, filled;
    preload_run(places, filled);
    // Without places the dialog keeps its own ranges and values.
    if (places > 0) {
        dialog.start_preload->SetRange(1, places);
        dialog.amount->SetRange(1, places);
        dialog.amount->SetValue(filled);
    }
    if (dialog.ShowModal() != wxID_OK)
        return;
    if (fill_from_wizard(dialog.values()))
        widget_show_changed();
}

// All refusals come before the first change, so false means that the playlist is as it was. The
// caller marks the show as changed on true.
bool kro_playlist::fill_from_wizard(const kro_playlist_wizard_values &values)
{
    const bool text = values.wizard_type == 1;
    const int start = text ? 0 : values.start_preload;
    const int count = std::max(text ? int(values.text_lines.GetCount()) : values.amount, 0);
    kro_playlistcontainer *page = current_page();
    if (!page)
        return false;
    if (values.column < 1) {
        report_error("Playlist wizard: no column chosen, nothing changed");
        return false;
    }
    int columns, cues;
    playlist_grid_size(columns, cues);
    if (values.clear_playlist) {
        // One cue more than there are entries, so an empty one follows the last. With 24
        // configured cues, 30 lines give 31 rows, while 10 lines leave it at 24.
        const long rows = std::max<long>(cues, long(count) + 1);
        // The cels of this page are left out because its grid is about to be replaced.
        const long others = cel_count() - page->cel_count();
        // The product is worked out only after rows has passed its own limit, which keeps it
        // small.
        if (rows > kro_playlistcontainer::max_cues || others + rows * columns > max_cels) {
            report_error("Playlist wizard: nothing changed, a page holds at most " +
                         std::to_string(kro_playlistcontainer::max_cues) + " cues and a playlist at most " +
                         std::to_string(max_cels) + " cels");
            return false;
        }
        // Only clearing gives the page a new size. Without it the page keeps its grid and its
        // other cels.
        page->build_grid(columns, int(rows));
    } else if (values.column > columns) {
        current_asker().message_box(wxGetTranslation("Requested column is outside playlist,\nplease rebuild playlist"),
                                    wxGetTranslation("Not enough columns"), wxOK);
        return false;
    }
    static const char *const trigger_modes[] = {cel_words::mode_default, cel_words::mode_auto, cel_words::mode_manual,
                                                cel_words::mode_manual_end_clip};
    // The dialog hands over the text as shown, which may be translated, while a direct caller may
    // pass the plain word; both are accepted.
    const bool loop = values.loop_mode == cel_words::loop || values.loop_mode == wxGetTranslation(cel_words::loop);
    // When clearing, a column beyond the grid falls into the last one: column 8 of 4 gives min(7,
    // 3) = 3, counted from 0. Without clearing such a column may already have been refused above.
    const int t = std::min(values.column - 1, columns - 1);
    for (int j = 0; j < count; ++j) {
        // A page that was not cleared may be shorter than the list; entries that find no cel are
        // left out.
        kro_playlistitem *cel = page->cel_at(t, j).get_or_null();
        if (!cel)
            continue;
        // Starts from the cel's present state, so that settings not named below keep their values.
        kro_playlistitem_state s = cel->get_state();
        s.Type = int32_t(cel_type::trigger);
        if (text) {
            s.PreloadIndex = -33;
            s.PreloadTriggerTextOrMedia = cel_words::text;
            wxString line = values.text_lines[size_t(j)];
            // Trims spaces at the end of the line, and a stray tab too; leading ones stay as
            // indentation. It works on a copy, since the values are const.
            s.PreloadTitleTextString = line.Trim(true);
        } else {
            s.PreloadIndex = start + j;
            s.PreloadTriggerTextOrMedia = cel_words::media;
        }
        s.ClearOnEnd = 1;
        s.FadeInTime = values.fade_in_time;
        s.FadeOutTime = values.fade_out_time;
        s.ClipPlayMode = loop ? cel_words::loop : cel_words::oneshot;
        // A fade mode outside 0 to 3 leaves the cel's trigger mode as it was.
        if (values.fade_mode >= 0 && values.fade_mode < 4)
            s.ClipTriggerMode = trigger_modes[values.fade_mode];
        cel->set_state(s);
    }
    // Held while go_to_start prepares the media of all pages.
    gl_context_guard context;
    go_to_start();
    return true;
}

// --- undo

void kro_playlist::record_undo()
{
    // Without the second test the edits made while restore() rebuilds the cels would be recorded
    // as new steps.
    if (!undo_recording || restoring)
        return;
    record(kro_wptr<kro_widget>(this));
    // Each step is an edit of the playlist, which the show file holds.
    widget_show_changed();
}

// One state for each page, in page order; restore() adds the pages back in that same order.
std::vector<kro_playlistcontainer_state> kro_playlist::capture()
{
    std::vector<kro_playlistcontainer_state> states;
    states.reserve(pages.size());
    for (const auto &page : pages)
        states.push_back(page->capture_state());
    return states;
}

void kro_playlist::restore(std::vector<kro_playlistcontainer_state> snapshot)
{
    // Rebuilding the cels records no steps of its own.
    flag_scope hold(restoring, true);
    std::vector<std::vector<double>> widths;
    for (const auto &page : pages)
        widths.push_back(page->get_column_widths());
    // The user's place is noted before the rebuild, because go_to_start and delete_pages lose it:
    // page, cue, selected cel and scroll position.
    const int remembered_page = active_page;
    int remembered_cue = -33, selected_column = -1, selected_cue = -1;
    const bool had_page = current_page() != nullptr;
    if (kro_playlistcontainer *page = current_page()) {
        remembered_cue = page->current_cue;
        if (kro_playlistitem *cel = page->get_selected_cel().get_or_null()) {
            selected_column = cel->get_column();
            selected_cue = cel->get_cue();
        }
    }
    const float scroll = vertical_scrollbar.get_value();
    {
        gl_context_guard context;
        // Brings the run to its start while the old pages still exist.
        go_to_start();
        delete_pages();
        for (const kro_playlistcontainer_state &state : snapshot)
            add_page().restore_state(state);
        // An empty snapshot still gives one page, as go_to_start and the access to pages below
        // need one.
        if (pages.empty())
            add_page();
        active_page = 0;
        go_to_start();
    }
    // Widths are not part of undo: each page takes back its whole list (a
    // snapshot taken before a width was first set holds none to copy over).
    for (size_t i = 0; i < pages.size() && i < widths.size(); ++i)
        pages[i]->column_widths = widths[i];
    // If the remembered page no longer exists, this falls back to page 0, and the cue is then
    // looked for there.
    set_active_page(remembered_page);
    if (had_page) {
        kro_playlistcontainer &page = *pages[size_t(active_page)];
        page.go_to(remembered_cue, true);
        if (selected_column >= 0)
            page.select_cel_at(selected_column, selected_cue);
    }
    // Set last, because go_to_start has moved the scrollbar to 1.
    vertical_scrollbar.kro_widget::set_value(scroll);
}

// --- the playlist file

bool kro_playlist::save_file(const wxFileName &file)
{
    wxFileName full(file);
    full.MakeAbsolute();
    return save_to_path(full.GetFullPath().utf8_string());
}

bool kro_playlist::load_file(const wxFileName &file)
{
    wxFileName full(file);
    full.MakeAbsolute();
    // A column offset of -1 means a full load that replaces the pages, not an insertion.
    return load_from_path(full.GetFullPath().utf8_string(), -1, -1);
}

void kro_playlist::write_xml(TiXmlNode &parent)
{
    TiXmlElement root(root_name);
    root.SetAttribute(version_name, current_file_version);
    for (auto &page : pages)
        page->save_xml(&root);
    // InsertEndChild adds a copy, so the root may live on the stack.
    parent.InsertEndChild(root);
}

bool kro_playlist::save_to_path(const std::string &path)
{
    std::string why;
    try {
        TiXmlDocument document;
        write_xml(document);
        TiXmlPrinter printer;
        document.Accept(&printer);
        // The whole text is built in memory before the file is touched, so an exception while the
        // pages are written out leaves an existing file as it was. An empty reason means success.
        why = kro_replace_file(path, printer.Str());
    } catch (const char *text) {
        why = text ? text : "unknown error";
    } catch (const std::exception &e) {
        why = e.what();
    }
    if (why.empty())
        return true;
    report_error("Could not save playlist " + path + ": " + why);
    return false;
}

// Counts what the document would create before anything is built, and returns the reason for a
// refusal or an empty string.
std::string kro_playlist::check_limits(const TiXmlDocument &document, int column_offset)
{
    const TiXmlElement *root = document.FirstChildElement(root_name);
    if (!root)
        return "not a playlist file";
    int page_count = 0;
    long cels = 0;
    auto too_many = [](const char *what, long limit) {
        return std::string("more than ") + std::to_string(limit) + " " + what;
    };
    if (const TiXmlElement *first = first_page(*root)) {
        // Walks the pages as read_xml does: from the first page of the current form over all
        // elements after it, whatever their names.
        for (const TiXmlElement *page = first; page; page = page->NextSiblingElement()) {
            if (++page_count > max_pages)
                return too_many("pages", max_pages);
            int columns = 0;
            for (const TiXmlElement *col = page->FirstChildElement("PlaylistContainerCol"); col;
                 col = col->NextSiblingElement("PlaylistContainerCol")) {
                if (++columns > kro_playlistcontainer::max_columns)
                    return too_many("columns in a page", kro_playlistcontainer::max_columns);
                long cues = 0;
                for (const TiXmlElement *e = col->FirstChildElement(); e; e = e->NextSiblingElement()) {
                    if (++cues > kro_playlistcontainer::max_cues)
                        return too_many("cues in a page", kro_playlistcontainer::max_cues);
                    if (++cels > max_cels)
                        return too_many("cels", max_cels);
                }
            }
        }
        // Once a page of the current form is found, old pages play no part, here or in read_xml.
        return std::string();
    }
    // An insertion takes nothing from the old form, so there is nothing to count.
    if (column_offset >= 0)
        return std::string();
    int columns, cues;
    playlist_grid_size(columns, cues);
    // An old entry is counted as a whole row of the grid, with at least three columns: on a
    // configured grid of 2 columns each entry adds 3 cels.
    columns = std::max(columns, 3);
    for (const TiXmlElement *page = root->FirstChildElement(old_page_name); page; page = page->NextSiblingElement()) {
        if (++page_count > max_pages)
            return too_many("pages", max_pages);
        long entries = 0;
        for (const TiXmlElement *e = page->FirstChildElement("playlistelement"); e; e = e->NextSiblingElement()) {
            if (++entries > kro_playlistcontainer::max_cues)
                return too_many("cues in a page", kro_playlistcontainer::max_cues);
            cels += columns;
            // Tested after each entry, so the sum stops soon after the limit and cannot overflow.
            if (cels > max_cels)
                return too_many("cels", max_cels);
        }
    }
    return std::string();
}

// Works out how large the pages would be after the insertion, while they are still unchanged. A
// page of 4 columns by 20 cues that receives 3 columns of 15 cels at column offset 2 and cue
// offset 10 grows to max(4, 2 + 3) = 5 columns and max(20, 10 + 15) = 25 cues, which counts as 125
// cels.
std::string kro_playlist::check_insert_limits(const TiXmlDocument &document, int column_offset, int cue_offset) const
{
    const TiXmlElement *root = document.FirstChildElement(root_name);
    const TiXmlElement *first = root ? first_page(*root) : nullptr;
    if (!first)
        return std::string();
    column_offset = std::max(column_offset, 0);
    cue_offset = std::max(cue_offset, 0);
    long cels = 0;
    size_t i = 0;
    for (const TiXmlElement *page = first; page; page = page->NextSiblingElement(), ++i) {
        // A page the file adds starts with the configured grid.
        long columns, cues;
        // Page i of the file goes into page i of the playlist, as in read_xml.
        if (i < pages.size()) {
            columns = pages[i]->column_count();
            cues = pages[i]->cue_count();
        } else {
            int c, r;
            playlist_grid_size(c, r);
            columns = c;
            cues = r;
        }
        long position = 0;
        for (const TiXmlElement *col = page->FirstChildElement("PlaylistContainerCol"); col;
             col = col->NextSiblingElement("PlaylistContainerCol"), ++position) {
            long length = 0;
            for (const TiXmlElement *e = col->FirstChildElement(); e; e = e->NextSiblingElement())
                ++length;
            cues = std::max(cues, cue_offset + length);
        }
        columns = std::max(columns, column_offset + position);
        if (columns > kro_playlistcontainer::max_columns)
            return "inserted there a page would have more than " + std::to_string(kro_playlistcontainer::max_columns) +
                   " columns";
        if (cues > kro_playlistcontainer::max_cues)
            return "inserted there a page would have more than " + std::to_string(kro_playlistcontainer::max_cues) +
                   " cues";
        // A page is a full rectangle, so short columns count with its greatest length.
        cels += columns * cues;
    }
    // i carries on from the loop above: pages that the file does not reach count as they are.
    for (; i < pages.size(); ++i)
        cels += pages[i]->cel_count();
    if (cels > max_cels)
        return "inserted there the playlist would have more than " + std::to_string(max_cels) + " cels";
    return std::string();
}

void kro_playlist::read_xml(const TiXmlDocument &document, int column_offset, int cue_offset)
{
    gl_context_guard context;
    // Leaves the old run while its pages still exist; the same call at the end starts the new
    // ones.
    go_to_start();
    const TiXmlElement *root = document.FirstChildElement(root_name);
    if (!root)
        return;
    // The cels read the version while they load; later loads (a paste
    // through a record) are of this program's own.
    struct version_scope {
        explicit version_scope(int &v, int now) : v(v) { v = now; }
        ~version_scope() { v = current_file_version; }
        int &v;
    } version(file_version, [root] {
        int v = 0;
        // A missing version, or one that is not a number, counts as 0.
        return root->QueryIntAttribute(version_name, &v) == TIXML_SUCCESS ? v : 0;
    }());
    if (const TiXmlElement *first = first_page(*root)) {
        // A full load drops the old pages first. An insertion keeps them and adds a page only
        // where the file has more than the playlist.
        if (column_offset < 0)
            delete_pages();
        size_t i = 0;
        for (const TiXmlElement *e = first; e; e = e->NextSiblingElement(), ++i) {
            if (pages.size() < i + 1)
                add_page();
            pages[i]->load_record(*e, column_offset, cue_offset);
        }
    } else if (column_offset < 0) {
        // The old form is read on a full load only. A root with neither kind of page leaves the
        // present pages in place.
        if (const TiXmlElement *first_old = root->FirstChildElement(old_page_name)) {
            delete_pages();
            for (const TiXmlElement *e = first_old; e; e = e->NextSiblingElement())
                add_page().import_legacy(*e);
        }
    }
    if (pages.empty())
        add_page();
    // Set before go_to_start, which returns at once if the old index fits none of the pages.
    active_page = 0;
    go_to_start();
}

// An offset of -1 replaces the playlist; from 0 on the file goes into the existing pages at that
// column and cue, counted from 0. Each check runs only if the one before found nothing, and a
// refusal comes before the first change.
bool kro_playlist::load_from_path(const std::string &path, int column_offset, int cue_offset)
{
    TiXmlDocument document;
    std::string why = kro_read_xml_file(path, document);
    if (why.empty())
        why = check_limits(document, column_offset);
    if (why.empty() && column_offset >= 0)
        why = check_insert_limits(document, column_offset, cue_offset);
    if (!why.empty()) {
        report_error("Could not load playlist " + path + ": " + why);
        return false;
    }
    try {
        read_xml(document, column_offset, cue_offset);
        // A full load takes the mark from the present request alone. An insertion can set it but
        // not clear it, because the earlier contents remain beside the new ones.
        from_peer = kro_in_peer_request() || (column_offset >= 0 && from_peer);
        log_missing_places(path);
        return true;
    } catch (const char *text) {
        why = text ? text : "unknown error";
    } catch (const std::exception &e) {
        why = e.what();
    }
    report_error("Could not load playlist " + path + ": " + why);
    return false;
}

// Such a cel fires nothing at its go, without a word then: the operator
// hears of it when the playlist loads, before the show.
void kro_playlist::log_missing_places(const std::string &path) const
{
    std::string listed;
    size_t count = 0;
    for (size_t p = 0; p < pages.size(); ++p) {
        const kro_playlistcontainer &page = *pages[p];
        for (int c = 0; c < page.column_count(); ++c)
            for (int r = 0; r < page.cue_count(); ++r) {
                const kro_playlistitem *cel = page.cel_at(c, r).get_or_null();
                if (!cel || !cel->names_missing_place())
                    continue;
                // The count goes on past 20 while the list stops there: 23 such cels give 20
                // entries and "and 3 more". Page, column and cue are reported counted from 1.
                if (++count > 20)
                    continue;
                listed += (listed.empty() ? "" : ", ") + std::string("page ") + std::to_string(p + 1) + " column " +
                          std::to_string(c + 1) + " cue " + std::to_string(r + 1) + " (place " +
                          std::to_string(cel->settings().PreloadIndex) + ")";
            }
    }
    if (count == 0)
        return;
    if (count > 20)
        listed += " and " + std::to_string(count - 20) + " more";
    log_error("Playlist warning: " + path + ": cels trigger preload places that do not exist: " + listed);
}
