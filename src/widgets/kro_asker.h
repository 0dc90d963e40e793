#pragma once
// Every modal question of the widget set (file dialogs, message boxes) goes
// through one replaceable asker, so that the logic behind the questions also
// runs without a display. The program uses the wx dialogs; tests install
// their own asker.
#include <functional>

#include <wx/arrstr.h>
#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

struct kro_file_request {
    wxString title;
    wxString folder;    // default folder, no trailing separator
    wxString file;      // default file name with extension
    wxString wildcard;
    long style = 0;     // wxFD_ flags
    wxPoint position;   // where the dialog opens
};

struct kro_file_reply {
    wxArrayString paths;  // full paths chosen
    wxPoint position;     // where the user left the dialog
};

// What the number settings dialog edits. In: the range, value, display
// mode and which kinds apply; out (on OK): what the user entered.
struct kro_number_settings {
    int minimum = 0, maximum = 100, value = 0;
    int display_mode = 0;
    bool time_kind = false, pool_kind = false;
    wxString time_text;  // the value as format_time shows it (time kind)
    wxString pool_text;
    bool use_pool = false;  // "Number from random pool" chosen
    int number = 0;         // the number field (plain kinds)
};

class kro_asker {
public:
    virtual ~kro_asker() = default;
    // The file dialog; false when cancelled.
    virtual bool choose_file(const kro_file_request &request, kro_file_reply &reply) = 0;
    // A message or question box; returns the id of the chosen button
    // (wxID_YES, wxID_NO, wxID_CANCEL; the program's box answers its one
    // "OK" button with wxID_YES).
    virtual int message_box(const wxString &message, const wxString &caption, long style) = 0;
    // Size of the display in pixels.
    virtual wxSize display_size() = 0;
    // The number settings of an integer control; false when cancelled.
    // Until that dialog exists every asker answers Cancel.
    virtual bool number_settings(struct kro_number_settings &) { return false; }
    // The system colour dialog opened at start; false when cancelled (an
    // asker without it always cancels).
    virtual bool choose_colour(const wxString & /*caption*/, const wxColour & /*start*/, wxColour & /*chosen*/)
    {
        return false;
    }
};

// The program's own message box, which the wx asker shows once the shell has
// installed it (the toolkit's message dialog until then).
extern std::function<int(const wxString &message, const wxString &caption, long style)> message_box_hook;

// The asker in force (the wx one unless replaced).
kro_asker &current_asker();
// Replaces the asker and returns the previous one; null restores the wx one.
kro_asker *set_asker(kro_asker *replacement);
