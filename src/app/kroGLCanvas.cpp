#include "app/kroGLCanvas.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <wx/dcclient.h>
#include <wx/utils.h>

#include "app/kroApp.h"
#include "app/kroFrame.h"
#include "app/kroGLSlaveCanvas.h"
#include "app/kroSlaveframe.h"
#include "app/kro_glxwindow.h"
#include "app/kro_hooks.h"
#include "app/kro_logwindow.h"
#include "app/kro_timer.h"
#include "audio/kro_audiomanager.h"
#include "audio/kro_linksunten.h"
#include "core/kro_boundary.h"
#include "core/kro_config.h"
#include "core/kro_drawbatch.h"
#include "core/kro_error.h"
#include "core/kro_framebudget.h"
#include "core/kro_framestate.h"
#include "core/kro_frameratewatch.h"
#include "core/kro_glerrors.h"
#include "core/kro_glguards.h"
#include "core/kro_glslproxy.h"
#include "core/kro_glstate.h"
#include "core/kro_heapmanager.h"
#include "core/kro_mustexist.h"
#include "core/kro_windowsettings.h"
#include "core/kro_platformutils.h"
#include "core/kro_rect.h"
#include "core/kro_startupchecks.h"
#include "effects/kro_effectregistry.h"
#include "effects/kro_render.h"
#include "io/kro_iobase.h"
#include "io/kro_iodmx.h"
#include "io/kro_iokeyboard.h"
#include "io/kro_iomidi.h"
#include "io/kro_iotimer.h"
#include "io/kro_iotuio.h"
#include "media/kro_globalmediacache.h"
#include "osc/kro_osc.h"
#include "platform/kro_clock.h"
#include "show/kro_editor.h"
#include "show/kro_layermanager.h"
#include "show/kro_set.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_eventdispatcher.h"
#include "widgets/kro_skin.h"
#include "widgets/kro_spinctrl.h"
#include "widgets/kro_textrenderer.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetregistry.h"
#include "widgets/kro_widgetresolver.h"

wxBEGIN_EVENT_TABLE(kroGLCanvas, wxGLCanvas)
    EVT_KEY_DOWN(kroGLCanvas::on_key_down)
    EVT_KEY_UP(kroGLCanvas::on_key_up)
    EVT_PAINT(kroGLCanvas::OnPaint)
    EVT_SIZE(kroGLCanvas::OnSize)
    EVT_MOUSE_EVENTS(kroGLCanvas::OnMouse)
    EVT_ERASE_BACKGROUND(kroGLCanvas::on_erase_background)
    EVT_COMMAND(-1, frame_tick_event, kroGLCanvas::OnFrameTick)
wxEND_EVENT_TABLE()

namespace {

// Frame posts during which the audio clock is ignored after a time source set
// the clock.
constexpr int sync_holdoff_frames = 250;

// Time a frame spends linking programs restored from the shader cache.
constexpr int64_t shader_restore_slice_ns = 4000000;

// The output's rate measured on the wall clock; what the watch asks to be
// recorded reaches the log window (the status line shows it while it lasts).
void watch_frame_rate(int64_t now_ms)
{
    switch (output_frame_rate.frame(now_ms, read_clamped_framerate(), frames_suspension_count.load())) {
    case kro_frameratewatch::t_report::low:
    case kro_frameratewatch::t_report::still_low:
        log_notice("Warning: %s, the output runs far below its frame rate", output_frame_rate.text().c_str());
        break;
    case kro_frameratewatch::t_report::recovered:
        log_notice("the output runs at its frame rate again: %s", output_frame_rate.text().c_str());
        break;
    case kro_frameratewatch::t_report::none:
        break;
    }
}

// A test setting, never in a show: KROVENTIS_TEST_FRAME_DELAY_MS makes every
// frame take that much longer, as frames do on a busy machine; with
// KROVENTIS_TEST_FRAME_DELAY_STEP ("render", "widgets", "osc", "media",
// "devices") the time is spent inside that step, else after the steps.
struct t_test_frame_delay {
    int ms = 0;
    kro_budget_step step = kro_budget_step::count;
};
const t_test_frame_delay &test_frame_delay()
{
    static const t_test_frame_delay delay = [] {
        t_test_frame_delay d;
        const char *text = std::getenv("KROVENTIS_TEST_FRAME_DELAY_MS");
        d.ms = text ? std::clamp(std::atoi(text), 0, 2000) : 0;
        const char *step_text = std::getenv("KROVENTIS_TEST_FRAME_DELAY_STEP");
        const std::string step = step_text ? step_text : "";
        const std::pair<const char *, kro_budget_step> steps[] = {
            {"render", kro_budget_step::render},
            {"widgets", kro_budget_step::widgets},
            {"osc", kro_budget_step::osc_service},
            {"media", kro_budget_step::media_upkeep},
            {"devices", kro_budget_step::devices}};
        for (const auto &known : steps)
            if (step == known.first)
                d.step = known.second;
        return d;
    }();
    return delay;
}

// The window the shared context is bound to now.
const wxGLCanvas *bound_canvas = nullptr;

wxGLAttributes pixel_format_candidate(int level, bool copy_swap)
{
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().DoubleBuffer();
    if (copy_swap) {
        attributes.AddAttribute(glx_swap_method_attribute);
        attributes.AddAttribute(glx_swap_copy);
    }
    if (level < 2)
        attributes.MinRGBA(8, 8, 8, 8);
    else
        attributes.MinRGBA(8, 8, 8, 0);
    if (level == 0)
        attributes.AuxBuffers(1);
    attributes.Depth(level < 3 ? 24 : 16);
    attributes.EndList();
    return attributes;
}

}  // namespace

wxGLAttributes kro_pixel_format()
{
    // The display's answer does not change while the program runs: it is
    // asked once, whichever canvas comes first.
    static const wxGLAttributes chosen = [] {
        for (int level = 0; level < 4; ++level)
            for (bool copy_swap : {true, false}) {
                wxGLAttributes candidate = pixel_format_candidate(level, copy_swap);
                if (wxGLCanvas::IsDisplaySupported(candidate))
                    return candidate;
            }
        wxGLAttributes plain;
        plain.PlatformDefaults().RGBA().DoubleBuffer().EndList();
        return plain;
    }();
    return chosen;
}

std::string check_gl_extensions()
{
    std::string text;
    glewExperimental = GL_TRUE;
    GLenum status = glewInit();
    if (status != GLEW_OK)
        text += std::string("OpenGL Extensions Init Error: ") +
                reinterpret_cast<const char *>(glewGetErrorString(status)) + "\n\n";
    // Vertex array objects: the ARB form stands for the Apple one.
    static const char *const needed[] = {
        "GL_ARB_fragment_shader",       "GL_ARB_vertex_shader",           "GL_ARB_shader_objects",
        "GL_ARB_shading_language_100",  "GL_ARB_pixel_buffer_object",     "GL_ARB_texture_compression",
        "GL_EXT_framebuffer_blit",      "GL_EXT_framebuffer_object",      "GL_EXT_framebuffer_multisample",
        "GL_ARB_texture_non_power_of_two", "GL_ARB_vertex_array_object"};
    for (const char *name : needed)
        if (status != GLEW_OK || !glewIsSupported(name))
            text += std::string("Driver does not support OpenGL Extension ") + name + "\n";
    return text;
}

void layout_panels(int width, int height, kro_panel_boxes &boxes)
{
    const float H = 17.0f * float(height) / float(width);  // canvas height in units
    const float p = 30.0f * 17.0f / float(width);          // 30 pixels in units
    const float s = boxes.set.x1;
    boxes.set.y1 = 0;
    boxes.set.y2 = H;
    boxes.linksunten.x2 = 8.5f;
    boxes.linksunten.y2 = p;
    boxes.layermanager = t_widget_box{8.5f, boxes.layermanager.y1, s, H / 2};
    boxes.trackmanager = t_widget_box{8.5f, H / 2, s, H / 2 + 2.5f};
    boxes.render = t_widget_box{8.5f, H / 2 + 2.5f, s, H};
    boxes.editor = t_widget_box{0, p, 8.5f, H};
}

double wheel_target_value(double value, int rotation, int sensitivity)
{
    const double step = sensitivity * 0.001;
    if (rotation == -120)
        return value - step;
    if (rotation == 120)
        return value + step;
    return value;
}

kroGLCanvas::kroGLCanvas(wxWindow *parent, const wxGLAttributes &attributes, wxWindowID id,
                         const wxPoint &pos, const wxSize &size, long style, const wxString &name)
    : wxGLCanvas(parent, attributes, id, pos, size, style, name)
{
    wxGLContextAttrs context_attributes;
    context_attributes.PlatformDefaults().CompatibilityProfile().EndList();
    auto *made = new wxGLContext(this, nullptr, &context_attributes);
    if (made->IsOK())
        gl_context = made;
    else
        delete made;
}

kroGLCanvas::~kroGLCanvas()
{
    if (timer_thread)
        timer_thread->stop();
    torn_down = true;
    gl_set_main_context({}, {});
    draw_damage_set_window_context({});
    if (bound_canvas == this)
        bound_canvas = nullptr;
    delete gl_context;
}

bool kroGLCanvas::make_current()
{
    if (!gl_context || !realised() || !gl_context->SetCurrent(*this))
        return false;
    bound_canvas = this;
    return true;
}

void kroGLCanvas::init_gl()
{
    make_current();
    gl_set_main_context([this] { return bound_canvas == this; }, [this] { make_current(); });
    // The output window's canvas draws into a window of its own context.
    draw_damage_set_window_context([context = glx_current_context()] { return glx_current_context() == context; });
    gl_context_guard context;
    singleton_ref<kro_config> cfg;

    show_clock_ms64 = 0;
    show_clock_ms = 0;
    install_upward_hooks();
    // Programs known from earlier runs are linked after the first frame.
    kro_glslproxy::restore_later = true;
    shared_objects = std::make_unique<kro_shared_objects>(shared_object_table());
    shared_objects->create();

    ui_set_mouse_source(
        [this] {
            wxPoint p = ScreenToClient(wxGetMousePosition());
            return t_pixel{p.x, p.y};
        },
        [] {
            wxPoint p = wxGetMousePosition();
            return t_point2d{double(p.x), double(p.y)};
        });
    ui_set_output_size_source([](int &w, int &h) { wxGetApp().get_output_size(w, h); });

    timer_thread = std::make_unique<kro_timer>(this);
    timer_thread->start();

    gl_enable_counted(GL_BLEND);
    gl_enable_counted(GL_DEPTH_TEST);
    gl_disable_counted(GL_LIGHTING);
    gl_disable_counted(GL_POLYGON_SMOOTH);
    gl_disable_counted(GL_TEXTURE_2D);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    glClearColor(0, 0, 0, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
}

void kroGLCanvas::teardown()
{
    make_current();
    // The thread has left its loop when stop returns: nothing it reads can go.
    if (timer_thread)
        timer_thread->stop();
    torn_down = true;

    singleton_ref<kro_config> cfg;
    cfg->set_int("/stability/", "runcount", cfg->get_int("/stability/", "runcount", 0) + 1);
    // The last set is kept before anything is deleted; a failure here must
    // not cost the configuration save of the table's walk.
    teardown_step("save last set", [] {
        if (global_set)
            global_set->save_last_set();
    });
    if (shared_objects)
        shared_objects->teardown();
    // The mouse is read through this canvas, which goes next.
    ui_set_mouse_source({}, {});
    report_frame_statistics();
}

void kroGLCanvas::report_frame_statistics()
{
    // One line for whoever watches the run: how many frames were handled and
    // over how much of the monotonic clock.
    const int frames = frame_counter.load();
    const double span = frames > 1 ? last_frame_ms - first_frame_ms : 0.0;
    std::printf("frames handled: %d in %.0f ms\n", frames, span);
    std::fflush(stdout);
}

void kroGLCanvas::update_realtime_clock()
{
    if (sync_holdoff.load() == 0 || following_pool.load()) {
        singleton_ref<kro_audiomanager> audio;
        realtime_clock_ms = int(audio->current_time_ms() + sync_offset_ms.load());
    }
    int holdoff = sync_holdoff.load();
    while (holdoff > 0 && !sync_holdoff.compare_exchange_weak(holdoff, holdoff - 1)) {
    }
}

void kroGLCanvas::set_show_clock(int ms)
{
    // The clock runs on from the signal's time, also when the signals stop:
    // it neither stands between two signals nor falls back to the audio
    // clock's own count after the hold-off.
    singleton_ref<kro_audiomanager> audio;
    sync_offset_ms = double(ms) - audio->current_time_ms();
    realtime_clock_ms = ms;
    following_pool = true;
    sync_holdoff = sync_holdoff_frames;
}

void kroGLCanvas::move_show_clock(int ms)
{
    singleton_ref<kro_audiomanager> audio;
    sync_offset_ms = double(ms) - audio->current_time_ms();
    realtime_clock_ms = ms;
    // The rest of the frame that applies it (the livesign, the mirror) runs
    // on the new clock.
    show_clock_ms = ms;
    show_clock_double = double(ms);
}

void kroGLCanvas::add_to_show_clock(int delta_ms)
{
    following_pool = false;  // time code steps the clock while it holds
    realtime_clock_ms += delta_ms;
    sync_holdoff = sync_holdoff_frames;
}

void kroGLCanvas::OnFrameTick(wxCommandEvent &)
{
    frame_tick_queued = false;
    // Cleared on every way out: a frame that throws before the guarded steps
    // must not leave the timer dropping every later tick.
    struct in_progress {
        in_progress() { frame_in_progress = true; }
        ~in_progress() { frame_in_progress = false; }
    } running;
    if (app_shutting_down || torn_down || frames_suspended || canvas_width == 0)
        return;
    if (wxDialog *dialog = top_modal_dialog()) {
        if (wxGetKeyState(WXK_SHIFT) && wxGetKeyState(WXK_CONTROL))
            dialog->Move(wxGetMousePosition());
    }

    frame_budget.start_frame(kro_clock_ns());
    singleton_ref<kro_config> cfg;
    kroApp &app = wxGetApp();
    if (app.use_realtime_clock()) {
        // The audio clock is a 32-bit count: the show clock follows its steps,
        // also across the count's wrap.
        const uint32_t source = uint32_t(realtime_clock_ms.load());
        show_clock_ms64 += int32_t(source - uint32_t(show_clock_ms.load()));
    } else {
        show_clock_ms64 += int64_t(1000.0 / read_clamped_framerate());
    }
    show_clock_ms = int32_t(uint32_t(uint64_t(show_clock_ms64.load())));
    show_clock_double = double(show_clock_ms64.load());
    frame_counter += 1;
    last_frame_ms = kro_clock_ms();
    if (frame_counter == 1)
        first_frame_ms = last_frame_ms;
    watch_frame_rate(int64_t(last_frame_ms));
    app.get_render_size(render_width, render_height);

    make_current();
    gl_context_guard context;
    // Whatever the event handlers left since the last frame.
    gl_check_errors("frame start");
    app.show_output_window(cfg->get_bool("/windows/out/", "showoutwin", true));
    if (app.output_frame && app.output_frame->IsShown() && app.output_frame->canvas)
        app.output_frame->canvas->render();
    frame_budget.step_done(kro_budget_step::render, kro_clock_ns());
    apply_vsync_setting();
    // Shows the picture the previous frame drew.
    if (realised())
        SwapBuffers();
    // The second frame's swap shows what the first one drew: the last step
    // of the start-up protocol.
    if (frame_counter == 2)
        announce_startup_step(cfg->get_bool("/stability/", "show_message_during_startup", false),
                              "first frame presented");
    kro_widget::clear_extents_list();
    // The widget pass redraws only where the picture in the back buffer
    // differs from this frame's.
    prepare_frame(false);
    draw_damage_begin(canvas_width, canvas_height, glx_back_buffer_age());
    frame_budget.step_done(kro_budget_step::count, kro_clock_ns());  // the swap: no step of its own

    // A failure skips the rest of this frame; the next frame runs as usual.
    kro_guarded(
        [&] {
            kro_must(global_render, "output stage").render_frame();
            gl_check_errors("output stage");
            end_frame_step(kro_budget_step::render);
            widget_frame_update();
            draw_damage_end();
            gl_check_errors("widget pass");
            end_frame_step(kro_budget_step::widgets);
            if (app.last_key_event.m_keyCode != 0)
                app.last_key_event.m_keyCode = 0;
            kro_must(global_osc, "osc").service();
            end_frame_step(kro_budget_step::osc_service);
            kro_globalmediacache &media_cache = kro_must(global_mediacache, "media cache");
            media_cache.housekeeping();
            media_cache.trim_memory();
            end_frame_step(kro_budget_step::media_upkeep);
            io_tick_all_devices();
            end_frame_step(kro_budget_step::devices);
            gl_check_errors("frame end");
            if (app.log_window)
                app.log_window->flush();
        },
        [](const char *text) { report_error(std::string("frame: ") + (text ? text : "unknown exception")); });
    // A frame that ended before its widget pass did shows what it drew.
    if (draw_damage_open())
        draw_damage_end(false);
    // Once the first frame is shown, the programs known from earlier runs are
    // linked in slices, so that no frame waits for all of them.
    if (frame_counter >= 2 && kro_glslproxy::restore_pending())
        kro_glslproxy::link_restored(shader_restore_slice_ns);
    if (test_frame_delay().ms > 0 && test_frame_delay().step == kro_budget_step::count)
        std::this_thread::sleep_for(std::chrono::milliseconds(test_frame_delay().ms));
    const std::string late = frame_budget.end_frame(kro_clock_ns(), int64_t(1e9 / read_clamped_framerate()),
                                                    frames_suspension_count.load());
    if (!late.empty())
        log_notice("%s", late.c_str());
}

void kroGLCanvas::end_frame_step(kro_budget_step step)
{
    if (test_frame_delay().ms > 0 && test_frame_delay().step == step)
        std::this_thread::sleep_for(std::chrono::milliseconds(test_frame_delay().ms));
    frame_budget.step_done(step, kro_clock_ns());
}

void kroGLCanvas::prepare_frame(bool clear)
{
    if (canvas_height == 0)
        canvas_height = 1;
    gl_set_viewport(0, 0, canvas_width, canvas_height);
    if (clear)
        gl_clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl_matrix_mode_modelview();
    gl_load_identity();
    gl_matrix_mode_projection();
    gl_load_identity();
    const float ratio = float(canvas_width) / float(canvas_height);
    gl_ortho(0, 17, 0, 17 / ratio, -10, 0);
    gl_matrix_mode_modelview();
    gl_set_scissor(gl_box{0, 0, float(canvas_width), float(canvas_height)});
}

void kroGLCanvas::OnSize(wxSizeEvent &event)
{
    event.Skip();
    apply_size();
}

void kroGLCanvas::apply_size()
{
    int w = 0, h = 0;
    GetClientSize(&w, &h);
    // The window keeps the canvas at its least size (its size hints say
    // so to a window manager); a canvas that the toolkit has not laid out
    // yet, or a size that arrives late, asks nothing of the window.
    if (kroFrame *frame = wxGetApp().main_frame)
        if (frame->GetMinClientSize() != wxSize(900, 600))
            frame->SetMinClientSize(wxSize(900, 600));
    w = std::max(w, 900);
    h = std::max(h, 600);
    if (!gl_context || !make_current())
        return;
    canvas_height = h;
    canvas_width = w;

    kro_panel_boxes boxes;
    if (global_set)
        boxes.set = global_set->bbox;
    if (analyser_panel)
        boxes.linksunten = analyser_panel->bbox;
    if (global_layermanager)
        boxes.layermanager = global_layermanager->bbox;
    layout_panels(w, h, boxes);
    auto apply = [](kro_widget *widget, const t_widget_box &box) {
        if (widget)
            widget->set_bbox(box.x1, box.y1, box.x2, box.y2);
    };
    apply(global_set, boxes.set);
    apply(analyser_panel, boxes.linksunten);
    apply(global_layermanager, boxes.layermanager);
    apply(global_trackmanager, boxes.trackmanager);
    apply(global_render, boxes.render);
    apply(global_editor, boxes.editor);

    prepare_frame();
    glDrawBuffer(GL_FRONT);
    gl_clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDrawBuffer(GL_BACK);
    gl_clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    singleton_ref<kro_config> cfg;
    if (cfg->get_bool("/performance/", "do_mc_onresize_during_glcanvas_onsize", false) && global_mediacache)
        global_mediacache->full_cleanup();
}

void kroGLCanvas::OnPaint(wxPaintEvent &)
{
    wxPaintDC dc(this);
}

void kroGLCanvas::on_erase_background(wxEraseEvent &) {}

void kroGLCanvas::on_key_down(wxKeyEvent &event)
{
    handle_key(event, true);
}

void kroGLCanvas::on_key_up(wxKeyEvent &event)
{
    handle_key(event, false);
}

void kroGLCanvas::handle_key(wxKeyEvent &event, bool down)
{
    wxKeyEvent &last = wxGetApp().last_key_event;
    last.m_x = event.m_x;
    last.m_y = event.m_y;
    last.m_keyCode = kro_iokeyboard::normalised_key(event.m_keyCode);
    last.SetControlDown(event.ControlDown());
    last.SetShiftDown(event.ShiftDown());
    last.SetAltDown(event.AltDown());
    last.SetMetaDown(event.MetaDown());
    last.m_rawCode = event.m_rawCode;
    last.m_rawFlags = event.m_rawFlags;
    if (down)
        event.Skip();
    if (app_shutting_down || (down && app_starting_up))
        return;
    if (down && spinctrl_focus)
        spinctrl_focus->handle_key(event);
    if (global_iokeyboard)
        global_iokeyboard->on_key(event, down);
}

void kroGLCanvas::OnMouse(wxMouseEvent &event)
{
    if (app_shutting_down) {
        event.Skip();
        return;
    }
    gl_context_guard context;
    if (kro_eventdispatcher *dispatcher = Singleton<kro_eventdispatcher>::peek())
        dispatcher->dispatch(event);

    if (event.GetEventType() == wxEVT_MOUSEWHEEL) {
        const int rotation = event.GetWheelRotation();
        if (rotation == -120 || rotation == 120) {
            singleton_ref<kro_config> cfg;
            const int sensitivity = window_settings::fader_sensitivity.get(*cfg);
            const std::string path = window_settings::wheel_target.get(*cfg);
            if (kro_widgetresolver *resolver = Singleton<kro_widgetresolver>::peek()) {
                kro_wptr<kro_widget> target = resolver->resolve_path(wxString::FromUTF8(path));
                if (target)
                    target->set_value(float(wheel_target_value(target->get_value(), rotation, sensitivity)));
            }
        }
    }

    const int x = event.GetX();
    const int y = event.GetY();
    const int button = event.GetButton() - 1;
    const ui_event_modifiers_scope modifiers(event.ShiftDown(), event.ControlDown());
    if (event.Dragging()) {
        if (!in_double_click)
            widget_dispatch_mouse(-1, -1, x, y);
    } else if (event.Moving()) {
        widget_dispatch_mouse(-1, -2, x, y);
    } else if (event.ButtonDClick()) {
        in_double_click = true;
        widget_dispatch_mouse(button, 2, x, y);
    } else if (event.ButtonDown()) {
        in_double_click = false;
        spinctrl_focus.reset();
        if (!HasCapture())
            CaptureMouse();
        widget_dispatch_mouse(button, event.RightDown() ? 6 : 0, x, y);
    } else if (event.ButtonUp()) {
        // The capture goes with every release, also the one ending a double
        // click: a canvas that kept it would hold the mouse from every other
        // window and could not be destroyed safely.
        if (HasCapture())
            ReleaseMouse();
        if (!in_double_click)
            widget_dispatch_mouse(button, event.RightUp() ? 7 : 1, x, y);
    }
}

void kroGLCanvas::reload_effects()
{
    gl_context_guard context;
    if (!global_effectregistry)
        return;
    global_effectregistry->scan();
    // The lists that name effects follow the new scan.
    if (global_render)
        global_render->refresh_effect_list();
    if (global_editor) {
        for (const kro_wptr<kro_clip> &clip : global_editor->clips)
            if (kro_clip *c = clip.get_or_null())
                c->refresh_effect_names();
        for (const auto &place : global_editor->preload_bank.places)
            place->clip.refresh_effect_names();
    }
}
