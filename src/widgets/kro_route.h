#pragma once
// A value route: every frame the source's value goes through the formula into
// the target. Routes live in the registry's overlay list, not in any widget.
#include <wx/string.h>

#include "widgets/kro_widget.h"

class kro_route : public kro_widget {
public:
    kro_route(const kro_wptr<kro_widget> &source, const kro_wptr<kro_widget> &target);
    // A route whose target is found later by the id saved in a file.
    kro_route(const kro_wptr<kro_widget> &source, int saved_target_id, intptr_t load_context);
    ~kro_route() override;

    int get_type_code() override { return 54; }

    // The source value through the formula into the target.
    void evaluate();
    // The route leaves its target's (or source's) lists and is queued for
    // deletion at the next frame pass.
    void detach_from_target_and_queue();
    void detach_from_source_and_queue();

    kro_wptr<kro_widget> source;
    kro_wptr<kro_widget> target;
    int saved_target_id = -1;
    intptr_t load_context = 0;
    wxString formula = "1.0 * x";
    double x = 0, millis = 0, delta = 0, previous_x = 0;
};
