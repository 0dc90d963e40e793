/*
 * Owns the timelines, shows one of them at a time and drives them all from the update pass. The
 * buttons send their codes to command(), which appends a timeline or switches the shown one; both
 * ways also change the active timeline, where address lookups continue. Painting only concerns the
 * shown timeline, while update() runs through the whole list, so hidden timelines keep moving
 * their receivers.
 */
#include "playlist/kro_sequencer.h"

#include <wx/intl.h>

#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "widgets/kro_widgetregistry.h"

kro_sequencer::kro_sequencer()
{
    timelines.push_back(new kro_timeline);
    create_timeline_button.set_x2(14);
    create_timeline_button.set_text(wxGetTranslation("Create Timeline"));
    create_timeline_button.set_command_target(kro_wptr<kro_widget>(this), 0);
    previous_timeline_button.set_text("<");
    next_timeline_button.set_text(">");
    for (kro_textbutton *button : {&previous_timeline_button, &timeline_number_box, &next_timeline_button})
        button->alignment = 1;
    timeline_number_box.set_x2(3);
    previous_timeline_button.set_command_target(kro_wptr<kro_widget>(this), 1);
    next_timeline_button.set_command_target(kro_wptr<kro_widget>(this), 2);
    // Membership of the update set is what gets update() called; without a registry the sequencer
    // is still built but is not entered there.
    if (widget_registry)
        widget_registry->add_to_update_set(kro_wptr<kro_widget>(this));
}

kro_sequencer::~kro_sequencer()
{
    for (kro_timeline *t : timelines)
        delete t;
    timelines.clear();
}

void kro_sequencer::command(float code, float, float, float origin)
{
    if (int(origin) != 1)
        return;
    switch (int(code)) {
    case 0: add_timeline(); break;
    // Stepping starts from shown_index(), which is kept inside the list, and may leave it by one
    // at either end; show_timeline() wraps the result.
    case 1: show_timeline(int(shown_index()) - 1); break;
    case 2: show_timeline(int(shown_index()) + 1); break;
    default: break;
    }
}

void kro_sequencer::add_timeline()
{
    // The constructor of kro_timeline makes the new timeline the active one, so only the shown
    // index is left to set.
    timelines.push_back(new kro_timeline);
    shown = timelines.size() - 1;
}

void kro_sequencer::show_timeline(int index)
{
    if (timelines.empty())
        return;
    const int n = int(timelines.size());
    // The remainder of a negative number is negative in C++, hence the added n. With three
    // timelines, index -1 gives -1, then 2, then 2; index 3 gives 0.
    shown = size_t(((index % n) + n) % n);
    timelines[shown]->make_active();
}

void kro_sequencer::update()
{
    // The clock is read once so that the timelines all advance to the same moment, even if it
    // changes during the loop.
    const double now = double(show_clock_ms.load());
    for (kro_timeline *t : timelines) {
        // The tempo link runs whether the page is shown or not.
        for (kro_timelinesection *s : t->sections)
            s->follow_beat();
        t->advance(now);
    }
    // A separate loop, so that every timeline has its new position before the first sequence sets
    // a receiver.
    for (kro_timeline *t : timelines)
        t->evaluate();
}

kro_wptr<kro_widget> kro_sequencer::resolve_path(wxStringTokenizer &tokens)
{
    if (!tokens.HasMoreTokens() || tokens.GetNextToken() != "timeline")
        return {};
    if (!tokens.HasMoreTokens() || tokens.GetNextToken() != "active")
        return {};
    if (timelines.empty() || !kro_timeline::active_member)
        return {};
    return kro_timeline::active_member->resolve_path(tokens);
}

kro_wptr<kro_widget> kro_sequencer::resolve_segments(const std::vector<wxString> &segments)
{
    wxString joined;
    for (const wxString &s : segments)
        joined += s + "/";
    // wxTOKEN_STRTOK drops empty tokens, so empty segments and the trailing slash add no level. A
    // segment that itself holds a slash is split into several levels.
    wxStringTokenizer tokens(joined, "/", wxTOKEN_STRTOK);
    return resolve_path(tokens);
}

void kro_sequencer::paint()
{
    gl_push_matrix();
    gl_translate(0, 0, 0.01);
    // A timeline is as high as the page: one is shown at a time, and the
    // switch beside "Create Timeline" reaches the others.
    gl_push_matrix();
    gl_translate(1 + create_timeline_button.get_width() + 0.2, 34 - create_timeline_button.get_height(), 0);
    // Written anew at each drawing, so it needs no update when timelines are added or switched;
    // the second of three reads "2/3".
    timeline_number_box.set_text(wxString::Format("%d/%d", int(shown_index()) + 1, int(timelines.size())));
    for (kro_textbutton *button : {&previous_timeline_button, &timeline_number_box, &next_timeline_button}) {
        gl_set_color(0.35f, 0.35f, 0.35f, 1);
        if (button == &timeline_number_box)
            button->paint();
        else
            button->paint_with_frame();
        gl_translate(button->get_width() + 0.05, 0, 0);
    }
    gl_pop_matrix();
    gl_translate(1, 34 - create_timeline_button.get_height() - 0.1, 0);
    if (!timelines.empty())
        timelines[shown_index()]->paint();
    gl_translate(0, 0, -0.01);
    gl_pop_matrix();
}
