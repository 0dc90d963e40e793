#include "core/kro_loadprogress.h"

kro_load_progress_target *load_progress_target = nullptr;

void load_progress_total_text(const wxString &text)
{
    if (load_progress_target)
        load_progress_target->total_text(text);
}

void load_progress_item_text(const wxString &text)
{
    if (load_progress_target)
        load_progress_target->item_text(text);
}

void load_progress_set_total(double fraction)
{
    if (load_progress_target)
        load_progress_target->set_total(fraction);
}

void load_progress_set_item(double fraction)
{
    if (load_progress_target)
        load_progress_target->set_item(fraction);
}
