#include "grabbers/kro_keystone2grabber_pixelserver.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_singleton.h"
#include "grabbers/kro_dialog_pixelservergrabber.h"
#include "platform/kro_tcp.h"
#include "show/kro_editor.h"

namespace {

kro_keystone2grabber *make_pixelserver_grabber() { return new kro_keystone2grabber_pixelserver; }

// A new grabber from the editor opens its settings at once.
void pixelserver_grabber_added(kro_keystone2grabber &grabber) { grabber.set_grab_size(0, 0); }

const char *const section = "/io/pixelserver";

}  // namespace

const kro_grabberkind kro_keystone2grabber_pixelserver_kind{
    kro_keystone2grabber_pixelserver::type_grabber_pixelserver, "Keystone2Grabber_PixelServer",
    "Pixel Server Grabber", make_pixelserver_grabber, pixelserver_grabber_added};

// What the GUI thread and one connection's thread share. Each connection
// has its own, so that a stop given to an old one never reaches the next.
struct kro_keystone2grabber_pixelserver::t_link {
    t_link(std::string h, int p) : host(std::move(h)), port(p) {}

    const std::string host;
    const int port;
    kro_tcp_stop stop;
    // Rung by the GUI thread with each record; the thread clears it.
    kro_tcp_stop bell;
    std::atomic<bool> connected{false};

    // The newest frame as read back (B, G, R, A), its clock and pixel count;
    // the thread makes the record of it, so that the GUI thread only swaps
    // buffers.
    std::mutex slot_lock;  // guards the slot's fields and slot_full
    std::vector<uint8_t> slot;
    uint32_t slot_clock = 0;
    std::size_t slot_pixels = 0;
    bool slot_full = false;

    // The connection's thread only.
    kro_tcp_stream stream;
    uint8_t status[status_size] = {};
    std::size_t status_bytes = 0;
    bool dropping_told = false;
};

kro_keystone2grabber_pixelserver::kro_keystone2grabber_pixelserver()
{
    type = type_grabber_pixelserver;
    name_button.set_text(wxGetTranslation("Pixel Server Grabber"));
    framebuffer.four_channels = false;
    singleton_ref<kro_config> cfg;
    const int port = cfg->get_int(section, "server_port", default_port);
    server_port = std::clamp(port, 1, 65535);
    if (server_port != port)
        cfg->set_int(section, "server_port", server_port);
    server_host = cfg->get_string(section, "server_host", "localhost");
}

kro_keystone2grabber_pixelserver::~kro_keystone2grabber_pixelserver() { stop_connection(); }

bool kro_keystone2grabber_pixelserver::connected() const { return link && link->connected.load(); }

void kro_keystone2grabber_pixelserver::stop_connection()
{
    if (!link)
        return;
    link->stop.stop();
    link->bell.stop();
    if (connection.joinable())
        connection.join();
    if (link->dropping_told)
        log_notice("Pixel Server Grabber: %ld of %ld frames were dropped: the server took them slower than they came",
                   dropped_count.load(), handed_over_count.load());
    link.reset();
}

void kro_keystone2grabber_pixelserver::connect_to_server()
{
    stop_connection();
    link = std::make_unique<t_link>(server_host, server_port);
    t_link &l = *link;
    connection = std::thread([this, &l] { run_connection(l); });
}

// The connection's thread: connect within the limit, then wait for status
// bytes or the bell; each ring sends the record in the slot, if any.
void kro_keystone2grabber_pixelserver::run_connection(t_link &l)
{
    try {
        l.stream = kro_tcp_stream::connect_to(l.host, l.port, connect_timeout_ms, l.stop);
    } catch (const std::exception &) {
        if (!l.stop.stopped())
            OnSocketEvent(socket_event::lost);
        return;
    }
    l.connected = true;
    OnSocketEvent(socket_event::connection);
    std::vector<uint8_t> taken, sending;
    while (l.stream.is_open() && !l.stop.stopped()) {
        const long n = l.stream.read_some(l.status + l.status_bytes, status_size - l.status_bytes, -1, l.bell);
        if (n > 0) {
            l.status_bytes += std::size_t(n);
            OnSocketEvent(socket_event::input);
            continue;
        }
        if (n == kro_tcp_stream::closed || !l.bell.stopped()) {
            if (!l.stop.stopped())
                OnSocketEvent(socket_event::lost);
            break;
        }
        // Cleared before the slot is looked at, so that a ring for a later
        // record is never lost.
        l.bell.clear();
        uint32_t clock = 0;
        std::size_t pixels = 0;
        {
            std::lock_guard<std::mutex> guard(l.slot_lock);
            if (!l.slot_full)
                continue;
            std::swap(taken, l.slot);
            clock = l.slot_clock;
            pixels = l.slot_pixels;
            l.slot_full = false;
        }
        // The bytes past the pixels are zero from here on: nothing writes there.
        const std::size_t size = 4 + 4 * pixels;
        if (sending.size() != size)
            sending.assign(size, 0);
        sending[0] = uint8_t(clock >> 24);
        sending[1] = uint8_t(clock >> 16);
        sending[2] = uint8_t(clock >> 8);
        sending[3] = uint8_t(clock);
        if (taken.size() >= 4 * pixels)
            kro_framebuffer_grabber::rgb_from_bgra(taken.data(), pixels, sending.data() + 4);
        if (!l.stream.write_all(sending.data(), sending.size(), -1, l.stop)) {
            if (!l.stop.stopped())
                OnSocketEvent(socket_event::lost);
            break;
        }
    }
    l.connected = false;
    l.stream = kro_tcp_stream();
}

void kro_keystone2grabber_pixelserver::OnSocketEvent(socket_event event)
{
    t_link &l = *link;
    switch (event) {
    case socket_event::input: {
        if (l.status_bytes < status_size)
            return;  // the rest of the record is still on its way
        const auto field = [&](int at) { return int(int16_t(uint16_t(l.status[at] << 8 | l.status[at + 1]))); };
        l.status_bytes = 0;
        // The operator sees it at the default log level.
        log_notice("Connected to Pixel Server V%i Matrix %ix%i ", field(0), field(2), field(4));
        return;
    }
    case socket_event::connection:
        return;
    case socket_event::lost:
        l.connected = false;
        // A status record cut short is the read's failure, not the connection's.
        if (l.status_bytes > 0)
            log_error("kro_keystone2grabber_pixelserver: socket read error, did not receive enough info");
        else
            log_error("No connection to server " + l.host + ":" + std::to_string(l.port));
        l.stream = kro_tcp_stream();
        return;
    }
}

// --- per frame

void kro_keystone2grabber_pixelserver::before_draw_and_render()
{
    if (!read_output_back())
        return;
    hand_over_frame(uint32_t(show_clock_ms.load()));
}

void kro_keystone2grabber_pixelserver::hand_over_frame(uint32_t clock)
{
    if (!connected())
        return;
    // The read-back itself goes to the slot, and the slot's old buffer
    // becomes the next read-back's: no pixel is touched here.
    std::vector<uint8_t> &read_back = framebuffer.read_back();
    const std::size_t pixels = framebuffer.copy_size() / 3;
    bool dropped = false;
    {
        std::lock_guard<std::mutex> guard(link->slot_lock);
        std::swap(read_back, link->slot);
        link->slot_clock = clock;
        link->slot_pixels = pixels;
        dropped = link->slot_full;
        link->slot_full = true;
    }
    if (read_back.size() != 4 * pixels)
        read_back.assign(4 * pixels, 0);
    link->bell.stop();
    ++handed_over_count;
    if (!dropped)
        return;
    ++dropped_count;
    if (!link->dropping_told) {
        link->dropping_told = true;
        log_notice("Pixel Server Grabber: frames are dropped, the server %s:%i takes them slower than they come",
                   link->host.c_str(), link->port);
    }
}

// --- the settings

bool kro_keystone2grabber_pixelserver::set_grab_size(int, int)
{
    kro_dialog_pixelservergrabber dialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, wxID_ANY,
                                         wxGetTranslation("Pixel Server Grabber Settings"));
    int w = 0, h = 0;
    grab_size(w, h);
    if (w > 0 && h > 0 && pivots.size() >= 3) {
        dialog.width_field->SetValue(w);
        dialog.height_field->SetValue(h);
        dialog.width_field->Disable();
        dialog.height_field->Disable();
        const kro_keystone2pivot &p1 = *pivots[1], &p2 = *pivots[2];
        dialog.set_position_fields(transX + p1.transX, transY + p1.transY, p2.transX - p1.transX,
                                   p2.transY - p1.transY);
    }
    const bool confirmed = run_grabber_dialog(dialog) == wxID_OK;
    apply_settings(confirmed, dialog.width_field->GetValue(), dialog.height_field->GetValue(),
                   dialog.number_of(*dialog.position_x_field), dialog.number_of(*dialog.position_y_field),
                   dialog.number_of(*dialog.extent_x_field), dialog.number_of(*dialog.extent_y_field));
    connect_to_server();
    return true;
}

void kro_keystone2grabber_pixelserver::apply_settings(bool confirmed, int width, int height, double x, double y,
                                                      double extent_x, double extent_y)
{
    double hx = 0.1, hy = 0.1;
    if (confirmed) {
        kro_keystone2grabber::set_grab_size(width, height);
        hx = 0.5 * extent_x;
        hy = 0.5 * extent_y;
        transX = float(x + hx);
        transY = float(y + hy);
    } else {
        transX = transY = 0.25f;
        kro_keystone2grabber::set_grab_size(256, 256);
    }
    if (pivots.size() < 4)
        return;
    pivots[1]->transX = float(-hx);
    pivots[1]->transY = float(-hy);
    pivots[2]->transX = float(hx);
    pivots[2]->transY = float(hy);
    square_corners();
}

void kro_keystone2grabber_pixelserver::command(float code, float value, float value2, float origin)
{
    kro_keystone2element::command(code, value, value2, origin);
    if (int(origin) != 1 || int(code) != 0)
        return;
    int w = 0, h = 0;
    grab_size(w, h);
    set_grab_size(w, h);
}

void kro_keystone2grabber_pixelserver::on_mouse(t_widget_mouse_event &event)
{
    kro_keystone2grabber::on_mouse(event);
    if (event.code != mouse_press)
        return;
    select_element();
    if (global_editor)
        global_editor->keystone_show_pixelserver_page();
}

// --- the record

void kro_keystone2grabber_pixelserver::save(TiXmlNode *parent_node)
{
    save_sized_record(parent_node, "Keystone2Grabber_PixelServer");
}

void kro_keystone2grabber_pixelserver::load(TiXmlElement *node, intptr_t context)
{
    try {
        int w = 0, h = 0;
        if (!load_sized_record(node, context, type_grabber_pixelserver, w, h))
            return;
        kro_keystone2grabber::set_grab_size(w, h);
        connect_to_server();
    } catch (const std::exception &e) {
        report_error(e.what());
    } catch (...) {
        report_error("cannot load keystone2 element");
    }
}
