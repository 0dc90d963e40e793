/*
 * Shows how far a load in the GUI thread has come, without needing the event loop to run. The
 * static setters pass their value to the load-progress forwarders, which reach the private
 * overrides through load_progress_target. Those end in set_line or set_bar, which first check
 * whether the window is due, then change the control and repaint. The constructor sets the target
 * and the destructor clears it.
 */
#include "clips/kro_preloadloadprogress.h"

#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"

namespace {
constexpr size_t line_length = 40;
constexpr int gauge_range = 100;
}  // namespace

kro_preloadloadprogress::kro_preloadloadprogress(wxWindow *parent, wxWindowID id, const wxString &title,
                                                 const wxPoint &position, const wxSize &size)
    : wxDialog(parent, id, title, position, size, wxDEFAULT_DIALOG_STYLE, "dialog")
{
    stopwatch.Start();
    // Fifty digits give both texts their width. With wxST_NO_AUTORESIZE a new label doesn't resize
    // its control, so this has to be longer than the 40 characters of a line.
    const wxString initial = wxGetTranslation("12345678901234567890123456789012345678901234567890");
    main_text = new wxStaticText(this, wxID_ANY, initial, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE,
                                 "staticText");
    detail_text = new wxStaticText(this, wxID_ANY, initial, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE,
                                   "staticText");
    main_gauge = new wxGauge(this, wxID_ANY, gauge_range, wxDefaultPosition, wxDefaultSize,
                             wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "gauge");
    detail_gauge = new wxGauge(this, wxID_ANY, gauge_range, wxDefaultPosition, wxDefaultSize,
                               wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "gauge");
    SetTitle(wxGetTranslation("Load Progress"));
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(main_text, 0, wxALL | wxALIGN_CENTER, 10);
    sizer->Add(detail_text, 0, wxALL | wxALIGN_CENTER, 10);
    sizer->Add(main_gauge, 0, wxALL | wxEXPAND, 10);
    sizer->Add(detail_gauge, 0, wxALL | wxEXPAND, 10);
    SetSizer(sizer);
    sizer->SetSizeHints(this);
    Layout();
    // The delay counts from here, without the time spent building the controls.
    stopwatch.Start(0);
    // Set last, because an update arriving through the target uses the texts and gauges at once.
    load_progress_target = this;
}

kro_preloadloadprogress::~kro_preloadloadprogress()
{
    load_progress_target = nullptr;
}

kro_preloadloadprogress *kro_preloadloadprogress::current()
{
    // Null without a target, and also when the target is of another class.
    return dynamic_cast<kro_preloadloadprogress *>(load_progress_target);
}

wxString kro_preloadloadprogress::line_text(const wxString &text)
{
    // A text of 43 characters loses its last three; one of 38 gains two blanks.
    if (text.length() >= line_length)
        return text.Left(line_length);
    return text + wxString(' ', line_length - text.length());
}

// No timer runs: the window appears only from a call made after the delay. Once it is shown, the
// early return saves the configuration lookup.
void kro_preloadloadprogress::show_when_due()
{
    kro_preloadloadprogress *dialog = current();
    if (!dialog || dialog->IsShown())
        return;
    int delay = 0;
    {
        singleton_ref<kro_config> cfg;
        delay = cfg->get_int("/performance/", "millis_before_progress_dialog_showing_up", 0);
    }
    // With a delay of 500, an update at 500 ms leaves it hidden and one at 501 shows it.
    if (delay < dialog->stopwatch.Time())
        dialog->Show();
}

void kro_preloadloadprogress::repaint()
{
    // At once, so that the load going on in this thread shows; no pause.
    Refresh(true);
    // Refresh only marks the window as outdated; Update paints it before returning to the load.
    Update();
}

void kro_preloadloadprogress::set_line(wxStaticText *line, const wxString &text)
{
    show_when_due();
    line->SetLabel(line_text(text));
    repaint();
}

void kro_preloadloadprogress::set_bar(wxGauge *bar, double fraction)
{
    show_when_due();
    kro_set_gauge_fraction(bar, fraction);
    repaint();
}

void kro_preloadloadprogress::total_text(const wxString &text) { set_line(main_text, text); }
void kro_preloadloadprogress::item_text(const wxString &text) { set_line(detail_text, text); }
void kro_preloadloadprogress::set_total(double fraction) { set_bar(main_gauge, fraction); }
void kro_preloadloadprogress::set_item(double fraction) { set_bar(detail_gauge, fraction); }

void kro_preloadloadprogress::set_main_text(const wxString &text) { load_progress_total_text(text); }
void kro_preloadloadprogress::set_detail_text(const wxString &text) { load_progress_item_text(text); }
void kro_preloadloadprogress::set_main_progress(double fraction) { load_progress_set_total(fraction); }
void kro_preloadloadprogress::set_detail_progress(double fraction) { load_progress_set_item(fraction); }
