/*
 * Starts the program, watches its windows and winds it up again. OnInit turns away a second
 * instance and runs run_startup under a guard, so that an exception there ends as a failed start.
 * The order within start-up matters: the main canvas needs its X window before its context can be
 * made current, and a current context before GL is asked or set up; the show file is loaded after
 * that. Two timers then take over, one correcting window geometry and one turning a quit signal
 * into a shutdown. The size and title methods combine live windows with stored settings, and
 * OnExit releases what start-up made.
 */
#include "app/kroApp.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include <wx/cursor.h>
#include <wx/dialog.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/fs_inet.h>
#include <wx/image.h>

#include "app/kroFrame.h"
#include "app/kroGLCanvas.h"
#include "app/kroGLSlaveCanvas.h"
#include "app/kroSlaveframe.h"
#include "app/kro_droptarget.h"
#include "app/kro_logwindow.h"
#include "app/kro_messagebox.h"
#include "app/kro_startupguard.h"
#include "core/kro_boundary.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_platformutils.h"
#include "core/kro_startupchecks.h"
#include "core/kro_version.h"
#include "core/kro_windowsettings.h"
#include "io/kro_iobase.h"
#include "io/kro_iotimer.h"
#include "platform/kro_clock.h"

// After the toolkit headers: it defines names they test.
#include <FreeImage.h>
#include <GL/glew.h>

namespace {

// Set by the signal handler and read on the GUI thread. Nothing sets it back, so a signal during
// start-up is still found when the quit timer starts.
std::atomic<bool> quit_flag{false};

// A signal may interrupt the program anywhere, even within the toolkit or the allocator, so the
// handler does no more than store the flag; on_quit_poll does the work.
void on_quit_signal(int)
{
    quit_flag.store(true);
}

// While the shared objects are built no paint, size, key or mouse event may
// reach the main window or canvas; after a failed start-up they stay off.
void set_handlers(wxWindow *window, bool on)
{
    if (window)
        window->SetEvtHandlerEnabled(on);
}

// Draws the output window's pointer as a 32 by 32 picture in which black is transparent. Without
// tiny the whole picture is masked and the pointer cannot be seen; with it two pixels remain.
wxImage output_cursor_picture(bool tiny)
{
    wxImage picture(32, 32);  // all black
    if (tiny) {
        picture.SetRGB(0, 0, 255, 255, 255);
        // Nearly black, but not the mask colour 0,0,0, so this pixel stays visible below the white
        // one.
        picture.SetRGB(0, 1, 10, 10, 10);
    }
    picture.SetMaskColour(0, 0, 0);
    return picture;
}

}  // namespace

// How long start-up waits for the window manager to map the main window,
// and then the output window.
constexpr int main_window_map_limit_ms = 60000;
constexpr int output_window_map_limit_ms = 10000;

// Runs the toolkit's events until the canvas has its X window: under a window
// manager the toolkit shows the main window only once the manager has told
// it the size of its frame, and maps the canvas after that. False when the
// limit passed first.
bool wait_until_realised(wxGLCanvas &canvas, int limit_ms)
{
    // A deadline rather than a count of rounds, since one Yield may take any length of time. The
    // window is tested before the clock, so one realised during the last round still counts.
    const double until = kro_clock_ms() + limit_ms;
    while (!canvas.GetXWindow()) {
        if (kro_clock_ms() > until)
            return false;
        // With true, a call made while another yield is running returns quietly instead of raising
        // an assertion.
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    return true;
}

bool quit_requested()
{
    return quit_flag.load();
}

// The flush puts each step out at once, so that after a hang or crash the last line shows how far
// start-up came.
void announce_startup_step(bool announce, const char *step)
{
    if (!announce)
        return;
    std::fprintf(stderr, "%s: %s\n", "Init protocol", step);
    std::fflush(stderr);
}

// Reads the branding file on the first call and keeps the answer, so a file changed later has no
// effect in the same run. A missing or unreadable file gives an empty text.
const wxString &read_branding_text()
{
    static const wxString branding = [] {
        const wxString path = wxString::FromUTF8(resource_path("branding.txt"));
        wxString content;
        if (wxFileExists(path)) {
            wxFile file(path);
            if (file.IsOpened())
                file.ReadAll(&content, wxConvAuto());
        }
        // The whole content must match: even a line break after the word makes the result empty
        // and leaves the setting untouched.
        if (content != "ar_quell")
            return wxString();
        singleton_ref<kro_config> cfg;
        cfg->set_bool("/windows/branding", "ar_quell_branding", true);
        return wxString("ar_quell");
    }();
    return branding;
}

kroApp::kroApp()
{
    // The hook looks at main_frame when it is called, not now, so it can be installed before the
    // frame is made.
    main_window_hook = [this] { return static_cast<wxWindow *>(main_frame); };
}

kroApp::~kroApp()
{
    // The hook holds this object's pointer and must not outlive it.
    main_window_hook = nullptr;
}

bool kroApp::OnInit()
{
    // Checked before any start-up work. Leaving through std::exit gives the caller a status of its
    // own, which returning false could not choose.
    if (!another_instance_refusal().empty()) {
        kro_ask(nullptr, wxString::FromUTF8(another_instance_refusal()), _("Start refused"), wxOK | wxICON_ERROR);
        std::exit(another_instance_exit_status);
    }
    bool started = false;
    // started turns true only if run_startup returns true; an exception on the way leaves it
    // false, and the toolkit then ends the program without entering its main loop.
    kro_guarded([&] { started = run_startup(); },
                [](const char *text) {
                    if (text)
                        std::fprintf(stderr, "Kroventis: start-up failed: %s\n", text);
                    else
                        std::fprintf(stderr, "Kroventis: start-up failed\n");
                });
    return started;
}

bool kroApp::run_startup()
{
    app_starting_up = true;
    install_library_assert_handlers();
    // A quit asked for by a signal runs the shutdown on the GUI thread once
    // start-up is done, however early it came.
    std::signal(SIGTERM, on_quit_signal);
    std::signal(SIGINT, on_quit_signal);
    // setup_locale deletes the old locale before it makes one, so the pointer has to be null for
    // the first call.
    locale = nullptr;
    log_window = nullptr;
    if (argc > 1)
        MacOpenFile(argv[1]);
    // Toolkit records (a locale that cannot be set, for one) go to standard
    // error, and later through the log window to it: never to message boxes
    // that would stop the start-up.
    delete wxLog::SetActiveTarget(new wxLogStderr);

    // Held from here to the end of start-up, on every path.
    singleton_ref<kro_config> config;
    kro_config &cfg = *config;
    const bool announce = cfg.get_bool("/stability/", "show_message_during_startup", false);
    cfg.set_int("/stability/", "lasterrcount", 0);
    cfg.set_int("/stability/", "allerrcount", 0);
    cfg.set_string("/stability/", "lasterror", "noerror");

    announce_startup_step(announce, "set locale");
    setup_locale();

    announce_startup_step(announce, "splash");
    wxWindow *splash = show_splash();

    announce_startup_step(announce, "set_crash_handlers");
    install_crash_handlers();

    announce_startup_step(announce, "init freeimage");
    // TRUE restricts the library to local plugins. OnExit makes the matching call.
    FreeImage_Initialise(TRUE);

    announce_startup_step(announce, "add handlers to wxfs");
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    wxFileSystem::AddHandler(new wxInternetFSHandler);
    canvas_width = 0;
    canvas_height = 0;
    set_full_keyboard_access(true);

    announce_startup_step(announce, "create main frame");
    wxPoint pos;
    wxSize size;
    kroFrame::initial_geometry(pos, size);
    // One pixel narrower than initial_geometry asks, 1279 for 1280, so that setting the full width
    // later is a real change of size. asked_main_size below takes the unreduced value.
    size.x -= 1;
    main_frame = new kroFrame(nullptr, make_title(), pos, size, kro_main_frame_style);

    announce_startup_step(announce, "set menu, accelerators, droptarget");
    // FindItem also hands back the menu holding the item. use_realtime_clock and
    // record_before_keystone look up their items in that menu.
    main_frame->create_menu_bar()->FindItem(kro_id_record_before_keystone, &capture_menu);

    announce_startup_step(announce, "create log window");
    log_window = new kro_logwindow(main_frame, _("KRO Log Window"));
    log_window->show_errors_on_screen(true);
    // What went wrong before there were windows is shown now, once.
    log_window->show_early_records();
    wxLog::SetLogLevel(wxLOG_Status);
    kro_set_log_threshold(kro_log_level::error);

    announce_startup_step(announce, "create main gl");
    const wxGLAttributes format = kro_pixel_format();
    // Made before the output window's canvas, which is constructed from this one and the same
    // pixel format.
    auto *canvas = new kroGLCanvas(main_frame, format);
    main_frame->canvas = canvas;
    // A window owns and deletes its drop target, so the frame and the canvas each need their own
    // object.
    main_frame->SetDropTarget(new kro_droptarget);
    canvas->SetDropTarget(new kro_droptarget);

    const bool remove_decoration = cfg.get_bool("/windows/out/", "removedecoration", false);
    output_frame = new kroSlaveframe(main_frame, -1, _("Kroventis Output Window"), wxPoint(0, 0),
                                     wxSize(10, 10), kro_output_frame_style(remove_decoration), "frame");
    announce_startup_step(announce, "create second frame");

    output_frame->canvas = new kroGLSlaveCanvas(output_frame, canvas, format);
    announce_startup_step(announce, "create second gl canvas");

    const bool tiny = cfg.get_bool("/windows/out/", "hideorusetinyoutwincursor", true);
    output_frame->SetCursor(wxCursor(output_cursor_picture(tiny)));
    announce_startup_step(announce, "set cursor");

    // Off before Show, because the yields in wait_until_realised would otherwise bring paint and
    // size events to a canvas whose init_gl has not run.
    set_handlers(main_frame, false);
    set_handlers(canvas, false);

    main_frame->Show(true);
    if (splash)
        splash->SetFocus();
    if (!canvas->has_context())
        throw std::runtime_error("no OpenGL context for the main canvas");
    if (!wait_until_realised(*canvas, main_window_map_limit_ms))
        throw std::runtime_error("the main window was not shown within " +
                                 std::to_string(main_window_map_limit_ms / 1000) +
                                 " s: the window manager never mapped it");
    if (!canvas->make_current())
        throw std::runtime_error("the OpenGL context cannot be made current on the main canvas");
    // The extensions can be asked for only with a context current. Missing ones are reported, but
    // start-up goes on.
    const std::string missing = check_gl_extensions();
    if (!missing.empty()) {
        if (splash)
            splash->Hide();
        report_error("\n\nThere are OpenGL extensions missing on your system\n" + missing +
                     "Get support at the Kroventis user forum\n");
    }
    announce_startup_step(announce, "check ext.");
    if (splash) {
        // Blocks the GUI thread, so the splash stays up for five more seconds; without a splash
        // there is no wait.
        wxMilliSleep(5000);
        splash->Destroy();
    }
    announce_startup_step(announce, "destroy splash");
    canvas->init_gl();
    // The longest texture side the GL allows, which get_render_size uses as its upper bound.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &render_side_limit);
    announce_startup_step(announce, "init gl");

    set_handlers(main_frame, true);
    set_handlers(canvas, true);

    main_frame->restore_geometry();
    show_output_window(cfg.get_bool("/windows/out/", "showoutwin", true));
    // Its place and size are set once the window manager has mapped it (a
    // manager that never does leaves the start going on after a while).
    if (output_frame->IsShown())
        wait_until_realised(*output_frame->canvas, output_window_map_limit_ms);
    main_frame->SetFocus();
    if (cfg.get_bool("/windows/misc/", "kiosk_mode", false)) {
        warp_mouse_cursor(window_settings::main_x.get(cfg), window_settings::main_y.get(cfg));
        set_screensaver_idle(false);
        output_frame->SetFocus();
    }
    check_monitor_refresh_rates();
    app_starting_up = false;
    namespace ws = window_settings;
    // Kept so that on_geometry_check can tell a window moved by the window manager from settings
    // changed since by the operator.
    asked_output_size = wxSize(ws::output_width.get(cfg), ws::output_height.get(cfg));
    asked_output_place = wxPoint(ws::output_x.get(cfg), ws::output_y.get(cfg));
    output_frame->SetClientSize(asked_output_size);
    output_frame->Move(asked_output_place);
    {
        wxPoint pos;
        kroFrame::initial_geometry(pos, asked_main_size);
    }
    // The canvas may not get a size event if the geometry did not change.
    canvas->apply_size();

    // The set is loaded before the start command and the system-start event, so both find it in
    // place.
    main_frame->load_showfile(open_request);
    const std::string command = cfg.get_string("/windows/misc/", "default_start_io_command", "");
    if (!command.empty())
        io_simulate_commands(command);
    iotimer_fire_system_start();

    // Started last, so a quit cannot shut the windows down while they are still being built.
    quit_poll = new wxTimer(this);
    Bind(wxEVT_TIMER, &kroApp::on_quit_poll, this, quit_poll->GetId());
    quit_poll->Start(50);
    geometry_check = new wxTimer(this);
    Bind(wxEVT_TIMER, &kroApp::on_geometry_check, this, geometry_check->GetId());
    geometry_check->Start(100);
    return true;
}

// Puts back geometry the window manager altered, as long as the stored settings still equal what
// start-up asked for. If 800 by 600 was asked and is still stored, a window of 800 by 570 is
// resized; if 1024 by 768 has been stored since, the window is left alone.
void kroApp::on_geometry_check(wxTimerEvent &)
{
    // For the first 3 s; the operator's own change (a dialog open, settings
    // stored since) wins.
    if (--geometry_checks_left <= 0)
        geometry_check->Stop();
    // The tick has already been counted, so an open dialog uses up the checking time rather than
    // extending it.
    if (!main_frame || app_shutting_down || top_modal_dialog())
        return;
    singleton_ref<kro_config> cfg;
    namespace ws = window_settings;
    const wxSize output_size(ws::output_width.get(*cfg), ws::output_height.get(*cfg));
    const wxPoint output_place(ws::output_x.get(*cfg), ws::output_y.get(*cfg));
    if (output_frame && output_frame->IsShown() && output_size == asked_output_size &&
        output_place == asked_output_place) {
        if (output_frame->GetClientSize() != output_size)
            output_frame->SetClientSize(output_size);
        if (output_frame->GetPosition() != output_place)
            output_frame->Move(output_place);
    }
    wxPoint pos;
    wxSize size;
    kroFrame::initial_geometry(pos, size);
    // Size alone decides here: a main window that was merely moved stays where it is, and so does
    // a maximised one.
    if (size == asked_main_size && main_frame->GetClientSize() != size && !main_frame->IsMaximized())
        main_frame->restore_geometry();
}

void kroApp::on_quit_poll(wxTimerEvent &)
{
    if (!quit_requested() || !main_frame || app_shutting_down)
        return;
    // Open boxes go first: the windows they belong to are about to go.
    if (wxDialog *dialog = top_modal_dialog()) {
        // One dialog is closed per tick. The flag stays set and the timer keeps running, so nested
        // dialogs go one after another, and the shutdown follows on a tick that finds none.
        dialog->EndModal(wxID_CANCEL);
        return;
    }
    // Stopped first, so that events handled during the shutdown cannot start it a second time.
    quit_poll->Stop();
    main_frame->shutdown(false);
}

int kroApp::OnExit()
{
    // Both timers go before the event loop below, or their handlers could run again while it
    // empties the queue.
    if (geometry_check) {
        geometry_check->Stop();
        delete geometry_check;
        geometry_check = nullptr;
    }
    if (quit_poll) {
        quit_poll->Stop();
        delete quit_poll;
        quit_poll = nullptr;
    }
    while (Pending()) {
        Dispatch();
        wxMilliSleep(1);
    }
    // Detaches the log only if it still goes to this window; another target set meanwhile is kept.
    if (log_window && kro_log_target() == log_window)
        kro_set_log_sink(nullptr);
    // The X server would keep the kiosk start's setting after the program.
    restore_screensaver_idle();
    FreeImage_DeInitialise();
    delete locale;
    locale = nullptr;
    return 0;
}

void kroApp::setup_locale()
{
    wxLocale::AddCatalogLookupPathPrefix(".");
    wxLocale::AddCatalogLookupPathPrefix(wxGetCwd());
    delete locale;
    locale = new wxLocale(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
    catalog_loaded = locale->AddCatalog("internat");
    if (!catalog_loaded) {
        // The old locale goes first because a wxLocale restores the previous one when destroyed;
        // deleted afterwards, it would undo the new choice.
        delete locale;
        locale = new wxLocale(wxLANGUAGE_ENGLISH, wxLOCALE_LOAD_DEFAULT);
    }
    // Must come after the wxLocale objects, which set every category. Under a language with a
    // decimal comma the C library would otherwise read "0.5" as 0.
    std::setlocale(LC_NUMERIC, "POSIX");
}

// Gives the live client size while the output window is visible, otherwise the stored size, since
// a hidden or iconised window need not have a useful one.
void kroApp::get_output_size(int &width, int &height)
{
    if (output_frame && output_frame->IsShown() && !output_frame->IsIconized()) {
        output_frame->GetClientSize(&width, &height);
        return;
    }
    singleton_ref<kro_config> cfg;
    width = window_settings::output_width.get(*cfg);
    height = window_settings::output_height.get(*cfg);
}

void kroApp::get_render_size(int &width, int &height)
{
    namespace ws = window_settings;
    bool different;
    {
        singleton_ref<kro_config> cfg;
        different = ws::use_different_rendersize.get(*cfg);
        if (different) {
            width = ws::render_width.get(*cfg);
            height = ws::render_height.get(*cfg);
            // No framebuffer larger than the GL's limit can be made.
            if (render_side_limit > 0 && width > render_side_limit) {
                // The reduced value is also stored: with a limit of 16384, a width of 20000
                // becomes 16384 in the settings too.
                width = render_side_limit;
                ws::render_width.set(*cfg, width);
            }
            if (render_side_limit > 0 && height > render_side_limit) {
                height = render_side_limit;
                ws::render_height.set(*cfg, height);
            }
        }
    }
    if (!different)
        get_output_size(width, height);
    // Covers the output window's size as well, but without storing anything. With no limit known
    // the larger side serves as the limit, so just the lower bound acts: 1920 by 0 becomes 1920 by
    // 1.
    const int limit = render_side_limit > 0 ? render_side_limit : std::max(width, height);
    width = std::clamp(width, 1, std::max(limit, 1));
    height = std::clamp(height, 1, std::max(limit, 1));
}

// False without a menu, but true if the menu lacks the item; otherwise the opposite of the
// fixed-frame-times check mark.
bool kroApp::use_realtime_clock()
{
    if (!capture_menu)
        return false;
    wxMenuItem *item = capture_menu->FindItem(kro_id_record_fixed_frame_times);
    return !(item && item->IsChecked());
}

// The defaults run the other way from use_realtime_clock: true without a menu, false if the item
// is missing.
bool kroApp::record_before_keystone()
{
    if (!capture_menu)
        return true;
    wxMenuItem *item = capture_menu->FindItem(kro_id_record_before_keystone);
    return item && item->IsChecked();
}

void kroApp::show_output_window(bool show)
{
    if (output_frame && output_frame->IsShown() != show)
        output_frame->Show(show);
}

wxString kroApp::make_title()
{
    // Has to come before the setting is read, because the first call may switch that setting on.
    const wxString &branding = read_branding_text();
    bool branded;
    {
        singleton_ref<kro_config> cfg;
        branded = cfg->get_bool("/windows/branding", "ar_quell_branding", false);
    }
    wxString title;
    if (branded)
        title = wxString("Quadrin:Sonare by ") + kro_product_name + " v" + kro_version_text;
    else
        title = wxString(kro_product_name) + " " + kro_edition_text + " " + kro_version_text + " " + branding;
    return title + " " + document_name;
}

// Naming a document also counts it as unchanged, so the title loses its asterisk.
void kroApp::set_document_name(const wxString &name)
{
    document_name = name;
    unsaved_changes = false;
    if (main_frame)
        main_frame->SetTitle(make_title());
}

// Passing false marks the set as changed and adds an asterisk to the title; passing true clears
// the mark.
void kroApp::set_title_modified(bool saved)
{
    // What start-up reads back (the last set) is no change of the operator's.
    unsaved_changes = !saved && !app_starting_up.load();
    if (main_frame)
        main_frame->SetTitle(make_title() + (unsaved_changes ? "*" : " "));
}

// Text arriving while there is no log window is dropped.
void kroApp::log_to_window(const wxString &text)
{
    if (log_window)
        log_window->add_tagged_line(text);
}
