#include "app/kroFrame.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <wx/msgdlg.h>

#include "app/kroApp.h"
#include "app/kroGLCanvas.h"
#include "app/kroSlaveframe.h"
#include "core/kro_boundary.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "show/kro_set.h"

wxBEGIN_EVENT_TABLE(kroFrame, wxFrame)
    EVT_CLOSE(kroFrame::on_close)
    EVT_ERASE_BACKGROUND(kroFrame::on_erase_background)
wxEND_EVENT_TABLE()

namespace {

// Keeps idle events flowing to the main window while the teardown holds the
// GUI thread, so that the toolkit's own upkeep still happens.
class msgsender {
public:
    explicit msgsender(wxEvtHandler *target) : target(target)
    {
        worker = std::thread([this] { Entry(); });
    }
    ~msgsender()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
    }

private:
    void Entry()
    {
        while (!stop.load()) {
            if (target)
                target->QueueEvent(new wxIdleEvent);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    wxEvtHandler *target;
    std::atomic<bool> stop{false};
    std::thread worker;
};

}  // namespace

kroFrame::kroFrame(wxWindow *parent, const wxString &title, const wxPoint &pos, const wxSize &size,
                   long style)
    : wxFrame(parent, -1, title, pos, size, style, "frame")
{
}

kroFrame::~kroFrame() = default;

void kroFrame::initial_geometry(wxPoint &pos, wxSize &size)
{
    singleton_ref<kro_config> cfg;
    if (cfg->get_bool("/windows/main/", "rememberorspecify", true)) {
        pos = wxPoint(cfg->get_int("/windows/main/", "posX", 100), cfg->get_int("/windows/main/", "posY", 100));
        size = wxSize(cfg->get_int("/windows/main/", "sizeX", 1024), cfg->get_int("/windows/main/", "sizeY", 650));
    } else {
        pos = wxPoint(cfg->get_int("/windows/main/", "lastposX", 100),
                      cfg->get_int("/windows/main/", "lastposY", 100));
        size = wxSize(cfg->get_int("/windows/main/", "lastsizeX", 1024),
                      cfg->get_int("/windows/main/", "lastsizeY", 650));
    }
}

void kroFrame::restore_geometry()
{
    wxPoint pos;
    wxSize size;
    bool specified;
    {
        singleton_ref<kro_config> cfg;
        specified = cfg->get_bool("/windows/main/", "rememberorspecify", true);
    }
    initial_geometry(pos, size);
    if (specified) {
        SetClientSize(size);
        Move(pos);
    } else {
        SetSize(pos.x, pos.y, size.x, size.y);
    }
}

void kroFrame::SetFocus()
{
    if (canvas)
        canvas->SetFocus();
}

void kroFrame::on_close(wxCloseEvent &)
{
    // The window is destroyed only by a completed shutdown; one that fails
    // leaves the program running and says why.
    kro_guarded([this] { shutdown(true); },
                [](const char *text) { report_error(std::string("shutdown failed: ") + (text ? text : "unknown exception")); });
}

void kroFrame::on_erase_background(wxEraseEvent &) {}

void kroFrame::shutdown(bool ask)
{
    {
        singleton_ref<kro_config> cfg;
        if (ask && !cfg->get_bool("/windows/misc/", "kiosk_mode", false)) {
            wxMessageDialog question(this, _("Do you want to shut down ") + "?",
                                     wxString("Kroventis: ") + _("Shutdown"),
                                     wxYES_NO | wxYES_DEFAULT | wxICON_QUESTION | wxCENTRE | wxSTAY_ON_TOP);
            if (question.ShowModal() != wxID_YES)
                return;
        }
        const wxPoint pos = GetPosition();
        const wxSize size = GetSize();
        cfg->set_int("/windows/main/", "lastposX", pos.x);
        cfg->set_int("/windows/main/", "lastposY", pos.y);
        cfg->set_int("/windows/main/", "lastsizeX", size.x);
        cfg->set_int("/windows/main/", "lastsizeY", size.y);
    }
    if (!canvas)
        return;

    app_shutting_down = true;
    kroGLCanvas *gone = canvas;
    SetDropTarget(nullptr);
    gone->SetDropTarget(nullptr);
    canvas = nullptr;

    kroApp &app = wxGetApp();
    if (app.output_frame) {
        app.output_frame->Disable();
        app.output_frame->Hide();
        app.output_frame->Destroy();
        app.output_frame = nullptr;
    }
    // Hidden rather than minimised: nothing may reach the canvas from now on.
    Hide();
    {
        msgsender sender(this);
        gone->teardown();
    }
    gone->Destroy();
    Destroy();
}

void kroFrame::load_showfile(const wxString &path)
{
    wxString file = path;
    if (file.empty()) {
        singleton_ref<kro_config> cfg;
        file = wxString::FromUTF8(cfg->get_string("/windows/misc/", "defaultshowfile", ""));
    }
    if (file.empty())
        return;
    if (file.EndsWith("krs")) {
        if (global_set)
            global_set->load_file(file.utf8_string());
        return;
    }
    // Packed show files and show-file lists are read by the show model.
}
