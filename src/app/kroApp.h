#pragma once
// The application object. Every subsystem reaches the main window, the main
// canvas, the output window and the log window through wxGetApp, and asks it
// for the output and render sizes, the clock source and the window title.
#include <wx/app.h>
#include <wx/event.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/string.h>
#include <wx/timer.h>

class kroFrame;
class kroSlaveframe;
class kro_logwindow;

class kroApp : public wxApp {
public:
    kroApp();
    ~kroApp() override;

    bool OnInit() override;
    int OnExit() override;
    // The document the system asked to open; here the first command-line
    // argument, as desktops pass the file they open with a program.
    void MacOpenFile(const wxString &file_name) { open_request = file_name; }

    void get_output_size(int &width, int &height);
    // Each side at most render_side_limit once that is known; a configured
    // render size above it is written back as the limit.
    void get_render_size(int &width, int &height);
    bool use_realtime_clock();
    bool record_before_keystone();
    void show_output_window(bool show);
    void media_texcoord_extent(double &s, double &t) const { s = 1.0, t = 1.0; }
    void track_texcoord_extent(double &s, double &t) const { s = 1.0, t = 1.0; }
    void render_texcoord_extent(double &s, double &t) const { s = 1.0, t = 1.0; }
    wxString make_title();
    void set_document_name(const wxString &name);
    void set_title_modified(bool saved);
    void log_to_window(const wxString &text);
    void setup_locale();

    wxMenu *capture_menu = nullptr;
    wxString open_request;
    wxKeyEvent last_key_event;
    kroFrame *main_frame = nullptr;
    kroSlaveframe *output_frame = nullptr;
    wxString document_name;
    // Whether the title shows "*": the show changed since it was named or saved.
    bool unsaved_changes = false;
    wxLocale *locale = nullptr;
    bool catalog_loaded = false;
    kro_logwindow *log_window = nullptr;
    // The largest framebuffer side the GL can make (GL_MAX_TEXTURE_SIZE),
    // read once the main context exists; 0 before.
    int render_side_limit = 0;

private:
    bool run_startup();
    void on_quit_poll(wxTimerEvent &event);
    wxTimer *quit_poll = nullptr;
    // A window manager may leave the windows at other sizes and places than
    // start-up asked for while it maps them: they are asked again, every
    // 100 ms for the first 3 s.
    void on_geometry_check(wxTimerEvent &event);
    wxTimer *geometry_check = nullptr;
    int geometry_checks_left = 30;
    wxSize asked_output_size, asked_main_size;
    wxPoint asked_output_place;
};

wxDECLARE_APP(kroApp);

// Menu ids the application object reads.
enum {
    kro_id_record_fixed_frame_times = 6035,
    kro_id_record_before_keystone = 6036,
};

// The branding text: "ar_quell" when "branding.txt" of the resources folder
// holds exactly that, else empty. Found once.
const wxString &read_branding_text();

// Writes "Init protocol: STEP" to standard error when announce is set.
void announce_startup_step(bool announce, const char *step);

// SIGTERM and SIGINT ask for a normal quit: the GUI thread notices within 50
// ms and runs the shutdown as if the operator had confirmed it.
bool quit_requested();
