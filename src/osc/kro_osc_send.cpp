/*
 * Sends OSC packets over UDP and decides where they may go. send_reply, send_to_target and
 * broadcast read a host and port from the settings and call send_to_host, which gets the address
 * from resolve_host and passes the packet to sendCore. sendCore keeps one socket per address and
 * port and reports failures. The sockets and the host caches are guarded by sockets_lock.
 * Livesigns and forwarded input events are built here too and leave by the same path.
 */
#include "osc/kro_osc.h"

#include <osc/OscOutboundPacketStream.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "io/kro_iobase.h"
#include "media/kro_cachedmediaframe.h"
#include "osc/kro_oscsettings.h"
#include "platform/kro_clock.h"
#include "widgets/kro_widget.h"
#include "platform/kro_udp.h"

namespace {

// A failed host lookup is tried again after this long.
constexpr double host_retry_ms = 10000;

}  // namespace

// The caller holds sockets_lock. failure is filled the first time a name fails and left alone
// after that, since unresolved_hosts remembers the name; callers can log it without repeating
// themselves. A stale failed_hosts entry does no harm because resolved_hosts is asked first.
bool kro_osc::resolve_host(const std::string &host, long &address, std::string &failure)
{
    const std::string name = host.substr(0, host.find_first_of(" \t"));
    auto known = resolved_hosts.find(name);
    if (known != resolved_hosts.end()) {
        address = known->second;
        return true;
    }
    // A failed name waits before it is looked up again: the lookup may
    // block, and the senders run on the GUI thread.
    const double now = kro_clock_ms();
    auto failed = failed_hosts.find(name);
    // A name that failed at 5000 ms is turned down without a lookup at 9000 ms and looked up again
    // from 15000 ms on.
    if (failed != failed_hosts.end() && now - failed->second < host_retry_ms)
        return false;
    if (kro_udp_resolve(name, address)) {
        resolved_hosts[name] = address;
        return true;
    }
    failed_hosts[name] = now;
    if (unresolved_hosts.insert(name).second)
        failure = "kro_osc::sendCore failed: cannot resolve host \"" + name + "\"";
    return false;
}

void kro_osc::sendCore(const void *data, std::size_t size, long port, long address)
{
    if (app_shutting_down)
        return;
    char failure[512] = "";
    {
        std::lock_guard<std::mutex> guard(sockets_lock);
        // A reference to the table's own slot, so the assignment below stores the new sender. If
        // its constructor throws, the slot stays null and the next packet to this address and port
        // tries again.
        kro_udp_sender *&socket = sockets[address][port];
        try {
            if (!socket) {
                socket = new kro_udp_sender(address, int(port), bound_address);
                kro_osc_endpoint own;
                // Noted so that sent_by_itself can recognise packets that came from this object's
                // own sockets.
                if (socket->local_endpoint(own.address, own.port))
                    own_endpoints.insert({own.address, own.port});
            }
            socket->send(data, size);
        } catch (const std::runtime_error &e) {
            std::snprintf(failure, sizeof failure, "kro_osc::sendCore failed: %s", e.what());
        }
    }
    // Reported outside the lock: a report may open a message box.
    if (*failure)
        report_error(failure);
}

void kro_osc::send_reply(const void *packet, std::size_t size)
{
    std::string host;
    int port = 0;
    {
        // The settings are copied out in their own scope, so the config reference is gone before
        // the send, which may wait for a host lookup.
        singleton_ref<kro_config> cfg;
        if (!osc_settings::sending_reply.get(*cfg))
            return;
        port = osc_settings::reply_port.get(*cfg);
        host = osc_settings::reply_address.get(*cfg);
    }
    send_to_host(wxString::FromUTF8(host), port, packet, size);
}

void kro_osc::send_to_target(const void *packet, std::size_t size)
{
    std::string host;
    int port = 0;
    {
        singleton_ref<kro_config> cfg;
        port = osc_settings::sending_port.get(*cfg);
        host = osc_settings::sending_address.get(*cfg);
    }
    send_to_host(wxString::FromUTF8(host), port, packet, size);
}

// Packets go to the port number this side receives on, so peers have to listen on the same one.
void kro_osc::broadcast(const void *packet, std::size_t size)
{
    std::string host;
    int port = 0;
    {
        singleton_ref<kro_config> cfg;
        port = osc_settings::receive_port.get(*cfg);
        host = osc_settings::broadcast_address.get(*cfg);
    }
    send_to_host(wxString::FromUTF8(host), port, packet, size);
}

void kro_osc::send_to_host(const wxString &host, int port, const void *packet, std::size_t size)
{
    if (app_shutting_down)
        return;
    long address = 0;
    std::string failure;
    bool resolved;
    {
        // The lock must be free again before sendCore, which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> guard(sockets_lock);
        resolved = resolve_host(host.utf8_string(), address, failure);
    }
    // A host that does not resolve is logged once per name; sending goes
    // on without a box, and the name is looked up again after a while.
    if (!failure.empty())
        log_error(failure);
    if (resolved)
        sendCore(packet, size, port, address);
}

bool kro_osc::script_destination_allowed(const wxString &host, int port, std::string &why)
{
    std::vector<std::pair<std::string, int>> endpoints;
    {
        singleton_ref<kro_config> cfg;
        if (osc_settings::scripts_send_anywhere.get(*cfg))
            return true;
        endpoints = {{osc_settings::sending_address.get(*cfg), osc_settings::sending_port.get(*cfg)},
                     {osc_settings::reply_address.get(*cfg), osc_settings::reply_port.get(*cfg)},
                     {osc_settings::broadcast_address.get(*cfg), osc_settings::receive_port.get(*cfg)}};
    }
    // Relies on the broadcast entry standing last in the list above.
    const int receive_port = endpoints.back().second;
    long address = 0;
    std::string failure;
    bool resolved;
    {
        std::lock_guard<std::mutex> guard(sockets_lock);
        resolved = resolve_host(host.utf8_string(), address, failure);
        for (auto &endpoint : endpoints) {
            long allowed = 0;
            std::string ignored;
            if (resolved && endpoint.second == port && resolve_host(endpoint.first, allowed, ignored) &&
                allowed == address)
                return true;
        }
    }
    if (!resolved) {
        why = "cannot resolve host \"" + host.utf8_string() + "\"";
        return false;
    }
    if (port == receive_port && peers.count(address))
        return true;
    why = host.utf8_string() + ":" + std::to_string(port) +
          " is neither the sending nor the reply endpoint nor a peer of the pool (scripts_send_anywhere of /osc/ "
          "is off)";
    return false;
}

std::size_t kro_osc::socket_count()
{
    std::lock_guard<std::mutex> guard(sockets_lock);
    std::size_t n = 0;
    for (const auto &host : sockets)
        n += host.second.size();
    return n;
}

// Paced by the show clock, not by real time: after a livesign at 5000, a call at 5900 sends
// nothing and one at 6000 sends the next.
void kro_osc::send_livesign()
{
    const int now = show_clock_ms.load();
    // A clock set back (a sync, a time signal) starts the rhythm anew.
    if (now >= last_livesign && now - last_livesign < 1000)
        return;
    last_livesign = now;
    {
        singleton_ref<kro_config> cfg;
        if (!osc_settings::sending_reply.get(*cfg))
            return;
    }
    char buffer[packet_buffer];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    // The frame data the memory cache holds, held at the int32 range.
    const long long cached = std::clamp<long long>(frame_memory_bytes(), 0, INT32_MAX);
    // Time tag 1 means "immediately" in OSC. The arguments carry no names, so a receiver can tell
    // them apart by position and type alone.
    p << osc::BeginBundle(1) << osc::BeginMessage("/kro/reply") << "livesign" << osc::int32(now)
      << osc::int32(frame_counter.load()) << osc::int32(cached) << 0.0f << osc::int32(processor_count())
      << osc::int32(render_width) << osc::int32(render_height) << osc::EndMessage << osc::EndBundle;
    send_reply(p.Data(), p.Size());
}

void kro_osc::distribute_io_event(const std::string &device, const std::string &event, float value, int type)
{
    // The input threads may still post while teardown deletes the object.
    if (app_shutting_down)
        return;
    if (kro_osc *osc = global_osc)
        osc->forward_io_event(device, event, value, type);
}

void kro_osc::forward_io_event(const std::string &device, const std::string &event, float value, int type)
{
    // An event raised on the thread whose id is in simulating stays here. What goes out is itself
    // a /kro/io/simulate message, so without this test a simulated event could travel on from peer
    // to peer.
    if (simulating.load() == std::this_thread::get_id())
        return;
    {
        singleton_ref<kro_config> cfg;
        if (!osc_settings::distribute_io_events.get(*cfg))
            return;
    }
    // Quoted where the event text holds a blank ("system start"), so that
    // the receiving end reads it back as one word.
    const std::string text = io_event_command(device, event, value, type);
    char buffer[packet_buffer];
    try {
        osc::OutboundPacketStream p(buffer, sizeof buffer);
        p << osc::BeginBundle(1) << osc::BeginMessage("/kro/io/simulate") << text.c_str() << osc::EndMessage
          << osc::EndBundle;
        broadcast(p.Data(), p.Size());
    } catch (const osc::Exception &) {
        // An event text too long for a packet is not forwarded.
    }
}
