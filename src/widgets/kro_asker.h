#pragma once
// Every modal question of the widget set (file dialogs, message boxes) goes
// through one replaceable asker, so that the logic behind the questions also
// runs without a display. The program uses the wx dialogs; tests install
// their own asker.
#include <functional>

#include <wx/arrstr.h>
#include <wx/colour.h>
#include <wx/defs.h>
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

// The compression settings a medium's missing cache chunks are built with:
// quality 0 "Very Fast", 1 "Fast", 2 "Excellent", 3 "Lossless"; frames per
// second as the choice 0 to 5 of 25, 30, 50, 60, 75, 100.
struct kro_compression_request {
    wxString file_name;  // the medium's file name with extension
    int width = 0, height = 0;
    int quality = 0;
    int frames_per_second = 0;
};

// The question the set asks before it stores a new patch while one is
// current: a new patch, or which one to replace. The dialog starts with
// number; on OK replace and number say what was chosen.
struct kro_replace_request {
    wxString title;
    int minimum = 0, maximum = 0, number = 0;
    bool replace = false;
};

class wxMenu;
class wxEvtHandler;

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
    // The number settings of an integer control; false when cancelled (an
    // asker without the dialog cancels).
    virtual bool number_settings(struct kro_number_settings &) { return false; }
    // The compression settings dialog ("Compress To Hardware"), filled from
    // the request; true for "Import" with the chosen settings written back,
    // false for "Do not import". An asker without the dialog imports with
    // the settings as given.
    virtual bool compression_settings(kro_compression_request &) { return true; }
    // A folder dialog with the message; false when cancelled (an asker
    // without it cancels).
    virtual bool choose_folder(const wxString & /*message*/, wxString & /*folder*/) { return false; }
    // A text-entry dialog; false when cancelled (an asker without it cancels).
    virtual bool text_entry(const wxString & /*message*/, const wxString & /*caption*/, const wxString & /*initial*/,
                            wxString & /*answer*/)
    {
        return false;
    }
    // A number prompt from minimum to maximum starting at value; -1 when
    // cancelled (an asker without it cancels).
    virtual long number_entry(const wxString & /*message*/, const wxString & /*prompt*/, const wxString & /*caption*/,
                              long /*value*/, long /*minimum*/, long /*maximum*/)
    {
        return -1;
    }
    // A single-choice box of the choices, of that size in pixels and centred;
    // the index chosen, -1 when cancelled (an asker without it cancels).
    virtual int single_choice(const wxString & /*message*/, const wxString & /*caption*/,
                              const wxArrayString & /*choices*/, const wxSize & /*size*/)
    {
        return -1;
    }
    // The replace-or-new question; wxID_OK or wxID_CANCEL (an asker without
    // it cancels).
    virtual int replace_patch(kro_replace_request &) { return wxID_CANCEL; }
    // The system colour dialog opened at start; false when cancelled (an
    // asker without it always cancels).
    virtual bool choose_colour(const wxString & /*caption*/, const wxColour & /*start*/, wxColour & /*chosen*/)
    {
        return false;
    }
    // The two-value dialog ("Enter values") starting with the texts x and y;
    // true on OK with the texts as entered, unchecked (an asker without the
    // dialog cancels).
    virtual bool enter_two_values(wxString & /*x*/, wxString & /*y*/) { return false; }
    // Pops the menu up at the mouse while the handler stands first among the
    // main window's handlers, so that a choice may reach it at once; returns
    // the id chosen that the handler has not had yet (the caller delivers
    // it), wxID_NONE when the menu closed without a choice or the handler
    // took it (an asker without menus chooses nothing).
    virtual int popup_menu(wxMenu & /*menu*/, wxEvtHandler & /*handler*/) { return wxID_NONE; }
};

// The program's own message box, which the wx asker shows once the shell has
// installed it (the toolkit's message dialog until then).
extern std::function<int(const wxString &message, const wxString &caption, long style)> message_box_hook;

// The compression settings dialog, which the wx asker shows once the shell
// has installed it (importing with the settings as given until then).
extern std::function<bool(kro_compression_request &request)> compression_settings_hook;
// The replace-patch dialog, which the wx asker shows once the shell has
// installed it (Cancel until then).
extern std::function<int(kro_replace_request &request)> replace_patch_hook;
// The integer settings dialog, which the wx asker shows once the shell has
// installed it (Cancel until then).
extern std::function<bool(kro_number_settings &settings)> number_settings_hook;
// The two-value dialog, which the wx asker shows once the shell has
// installed it (Cancel until then).
extern std::function<bool(wxString &x, wxString &y)> enter_two_values_hook;

// The popup menu, which the wx asker shows once the shell has installed it
// (nothing chosen until then).
extern std::function<int(wxMenu &menu, wxEvtHandler &handler)> popup_menu_hook;

// The asker in force (the wx one unless replaced); while the thread handles a
// peer's request, one that opens nothing and answers Cancel.
kro_asker &current_asker();
// Replaces the asker and returns the previous one; null restores the wx one.
kro_asker *set_asker(kro_asker *replacement);
