#pragma once
// The main window: holds the main canvas, starts the orderly shutdown and
// loads show files.
#include <wx/frame.h>

class kroGLCanvas;

class kroFrame : public wxFrame {
public:
    kroFrame(wxWindow *parent, const wxString &title, const wxPoint &pos, const wxSize &size,
             long style);
    ~kroFrame() override;

    // The geometry start-up creates the window with: the specified one when
    // "rememberorspecify" is on, else the one remembered at the last shutdown.
    static void initial_geometry(wxPoint &pos, wxSize &size);
    void restore_geometry();

    // Asks (unless kiosk mode or ask is false), then saves the window state,
    // hides the windows and tears the shared objects down; ends in the
    // destruction of the window. A second call does nothing.
    void shutdown(bool ask = true);
    void load_showfile(const wxString &path);

    void SetFocus() override;
    void on_close(wxCloseEvent &event);
    void on_erase_background(wxEraseEvent &event);

    kroGLCanvas *canvas = nullptr;

private:
    wxDECLARE_EVENT_TABLE();
};

// The main window's style: caption, system menu, close and maximise boxes,
// resizable border, clip children; no minimise box.
constexpr long kro_main_frame_style =
    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER | wxCLIP_CHILDREN;
