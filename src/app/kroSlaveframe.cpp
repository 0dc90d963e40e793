#include "app/kroSlaveframe.h"

#include "app/kroApp.h"
#include "app/kroFrame.h"
#include "app/kroGLCanvas.h"
#include "app/kroGLSlaveCanvas.h"
#include "app/kro_messagebox.h"

wxBEGIN_EVENT_TABLE(kroSlaveframe, wxFrame)
    EVT_CLOSE(kroSlaveframe::OnClose)
    EVT_ERASE_BACKGROUND(kroSlaveframe::on_erase_background)
    EVT_KEY_UP(kroSlaveframe::on_key_up)
    EVT_KEY_DOWN(kroSlaveframe::on_key_down)
wxEND_EVENT_TABLE()

long kro_output_frame_style(bool remove_decoration)
{
    return remove_decoration ? (wxBORDER_NONE | wxCLIP_CHILDREN)
                             : (wxCAPTION | wxMINIMIZE_BOX | wxCLIP_CHILDREN);
}

kroSlaveframe::kroSlaveframe(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                             const wxSize &size, long style, const wxString &name)
    : wxFrame(parent, id, title, pos, size, style, name)
{
}

void kroSlaveframe::SetFocus()
{
    if (canvas)
        canvas->SetFocus();
}

void kroSlaveframe::OnClose(wxCloseEvent &event)
{
    // The close request is consumed: the window stays open and drawing. Only
    // the shutdown destroys it (the application object holds its address),
    // so even a close that may not be vetoed leaves it.
    if (event.CanVeto())
        event.Veto();
    // Yes and No; the answer does not matter.
    kro_ask(nullptr, "Error: Close this window via Settings->Preferences->Second Window->Init Second Window", "",
            wxYES_NO | wxICON_INFORMATION | wxSTAY_ON_TOP);
}

void kroSlaveframe::on_erase_background(wxEraseEvent &) {}

void kroSlaveframe::on_key_up(wxKeyEvent &event)
{
    kroFrame *frame = wxGetApp().main_frame;
    if (frame && frame->canvas)
        frame->canvas->on_key_up(event);
}

void kroSlaveframe::on_key_down(wxKeyEvent &event)
{
    if (canvas)
        canvas->on_key_down(event);
}
