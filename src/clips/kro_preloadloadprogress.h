#pragma once
// The small window that shows how far a long load has come: two text lines
// and two bars. While it exists it is the current progress window, which the
// load-progress forwarders reach; it shows itself only once the load has
// lasted longer than "millis_before_progress_dialog_showing_up" of
// "/performance/". Every update repaints it at once. GUI thread only.
#include <wx/dialog.h>
#include <wx/stopwatch.h>

#include "core/kro_loadprogress.h"

class wxGauge;
class wxStaticText;

class kro_preloadloadprogress : public wxDialog, public kro_load_progress_target {
public:
    // Hidden until the first update after its delay; the title is always
    // "Load Progress".
    kro_preloadloadprogress(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxString(),
                            const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize);
    ~kro_preloadloadprogress() override;

    // They act on the current window and do nothing without one.
    static void set_main_text(const wxString &text);
    static void set_detail_text(const wxString &text);
    static void set_main_progress(double fraction);
    static void set_detail_progress(double fraction);
    static void show_when_due();

    // A line holds exactly 40 characters: padded with blanks or cut.
    static wxString line_text(const wxString &text);

    wxStaticText *main_line() const { return main_text; }
    wxStaticText *detail_line() const { return detail_text; }
    wxGauge *main_bar() const { return main_gauge; }
    wxGauge *detail_bar() const { return detail_gauge; }

private:
    void total_text(const wxString &text) override;
    void item_text(const wxString &text) override;
    void set_total(double fraction) override;
    void set_item(double fraction) override;
    static kro_preloadloadprogress *current();
    void set_line(wxStaticText *line, const wxString &text);
    void set_bar(wxGauge *bar, double fraction);
    void repaint();

    wxStopWatch stopwatch;
    wxStaticText *main_text = nullptr;
    wxStaticText *detail_text = nullptr;
    wxGauge *main_gauge = nullptr;
    wxGauge *detail_gauge = nullptr;
};
