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
    if (int(code) == 0 && int(origin) == 1)
        add_timeline();
}

void kro_sequencer::add_timeline() { timelines.push_back(new kro_timeline); }

void kro_sequencer::update()
{
    const double now = double(show_clock_ms.load());
    for (kro_timeline *t : timelines) {
        // The tempo link runs whether the page is shown or not.
        for (kro_timelinesection *s : t->sections)
            s->follow_beat();
        t->advance(now);
    }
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
    wxStringTokenizer tokens(joined, "/", wxTOKEN_STRTOK);
    return resolve_path(tokens);
}

void kro_sequencer::paint()
{
    gl_push_matrix();
    gl_translate(0, 0, 0.01);
    gl_translate(1, 34 - create_timeline_button.get_height() - 0.1, 0);
    for (kro_timeline *t : timelines) {
        t->paint();
        gl_translate(0, -t->get_height() - 0.1, 0);
    }
    gl_translate(0, 0, -0.01);
    gl_pop_matrix();
}
