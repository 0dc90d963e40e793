/*
 * Passes progress reports to whichever target the shared pointer names, dropping them while it is
 * null, and turns fractions into gauge steps.
 */
#include "core/kro_loadprogress.h"

#include <algorithm>
#include <cmath>

#include <wx/gauge.h>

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

double kro_progress_fraction(double value)
{
    // Written as a negation because NaN fails every comparison and so lands here too.
    if (!(value > 0))
        return 0;
    return std::min(value, 1.0);
}

void kro_set_gauge_fraction(wxGauge *gauge, double fraction)
{
    if (!gauge)
        return;
    const int range = std::max(gauge->GetRange(), 0);
    // The small addend offsets binary rounding: 0.29 of 100 computes as 28.999999999999996 and
    // would otherwise show 28.
    gauge->SetValue(std::min(range, int(std::floor(range * kro_progress_fraction(fraction) + 1e-9))));
}
