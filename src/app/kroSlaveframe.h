#pragma once
// The output window: the picture the audience sees, drawn by its canvas once
// per frame. The operator cannot close it from its title bar.
#include <wx/frame.h>

class kroGLSlaveCanvas;

class kroSlaveframe : public wxFrame {
public:
    kroSlaveframe(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                  const wxSize &size, long style, const wxString &name = "frame");

    // Gives the focus to the output canvas when there is one.
    void SetFocus() override;
    void OnClose(wxCloseEvent &event);

    kroGLSlaveCanvas *canvas = nullptr;

private:
    void on_erase_background(wxEraseEvent &event);
    void on_key_up(wxKeyEvent &event);
    void on_key_down(wxKeyEvent &event);

    wxDECLARE_EVENT_TABLE();
};

// Caption, minimise box, clip children; with "removedecoration" no border.
long kro_output_frame_style(bool remove_decoration);
