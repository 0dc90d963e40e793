#pragma once
// Progress of a long load (a preload file, a folder of pictures, a stored
// clip): any loading code reports through the four forwarders; they reach the
// progress window that is current while one exists and do nothing otherwise.
// GUI thread only.
#include <wx/string.h>

class wxGauge;

class kro_load_progress_target {
public:
    virtual ~kro_load_progress_target() = default;
    virtual void total_text(const wxString &text) = 0;
    virtual void item_text(const wxString &text) = 0;
    // Fractions from 0 to 1.
    virtual void set_total(double fraction) = 0;
    virtual void set_item(double fraction) = 0;
};

// The current progress window, installed by the window itself; null without.
extern kro_load_progress_target *load_progress_target;

void load_progress_total_text(const wxString &text);
void load_progress_item_text(const wxString &text);
void load_progress_set_total(double fraction);
void load_progress_set_item(double fraction);

// A progress value as the fraction a bar shows: within 0 to 1, NaN as 0.
double kro_progress_fraction(double value);
// Sets the bar to the fraction of its range (clamped as above, the steps
// rounded down): every progress bar of the program is set through it.
void kro_set_gauge_fraction(wxGauge *gauge, double fraction);
