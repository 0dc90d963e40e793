#include "osc/kro_osc.h"

#include <liblzf/lzf.h>
#include <osc/OscOutboundPacketStream.h>
#include <tinyxml.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_xmlreader.h"
#include "io/kro_iobase.h"
#include "io/kro_iomidi.h"
#include "io/kro_iotuio.h"
#include "osc/kro_oscsettings.h"
#include "platform/kro_clock.h"
#include "platform/kro_udp.h"
#include "show/kro_editor.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetresolver.h"

kro_osc *global_osc = nullptr;
kro_osc_shell_hooks osc_shell_hooks;

namespace {

// Packets the system sends: one bundle, time tag "immediately", in a buffer
// of this size.
constexpr std::size_t packet_buffer = 8192;
// The mirror stops adding values once its bundle holds more than this.
constexpr std::size_t mirror_packet_limit = 1399;
// A received patch's text is at most this long.
constexpr unsigned patch_text_limit = 32768;
// A failed host lookup is tried again after this long.
constexpr double host_retry_ms = 10000;

bool contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

bool equal_ignoring_case(const std::string &a, const char *b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "10.0.0.7", "10.0.0.0/24" or "10.0." to a network and mask.
bool parse_peer_entry(const std::string &entry, uint32_t &net, uint32_t &mask)
{
    std::string text = entry;
    int bits = -1;
    const std::size_t slash = text.find('/');
    if (slash != std::string::npos) {
        const std::string b = text.substr(slash + 1);
        char *end = nullptr;
        const long n = std::strtol(b.c_str(), &end, 10);
        if (b.empty() || *end || n < 0 || n > 32)
            return false;
        bits = int(n);
        text = text.substr(0, slash);
    }
    uint32_t value = 0;
    int octets = 0;
    std::size_t pos = 0;
    while (pos < text.size() && octets < 4) {
        std::size_t dot = text.find('.', pos);
        const std::string part = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int v = std::atoi(part.c_str());
        if (v > 255)
            return false;
        value = (value << 8) | uint32_t(v);
        ++octets;
        if (dot == std::string::npos) {
            pos = text.size();
            break;
        }
        pos = dot + 1;
        if (pos == text.size())
            break;  // "10.0." : a prefix of whole octets
    }
    if (pos != text.size() || octets == 0)
        return false;
    const bool whole = octets == 4 && text.back() != '.';
    if (!whole && (bits >= 0 || text.back() != '.'))
        return false;
    value <<= 8 * (4 - octets);
    if (bits < 0)
        bits = 8 * octets;
    mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
    net = value & mask;
    return true;
}

}  // namespace

std::vector<std::string> osc_load_folders(kro_config &cfg)
{
    std::vector<std::string> folders =
        cfg.get_string_array(osc_settings::load_folders_section, osc_settings::load_folders_name);
    if (folders.empty()) {
        folders = {"."};
        cfg.set_string_array(osc_settings::load_folders_section, osc_settings::load_folders_name, folders);
    }
    return folders;
}

// --- the receive thread

kro_oscthread::kro_oscthread(kro_osc &owner_, std::unique_ptr<kro_udp_receiver> socket_)
    : socket(std::move(socket_)), owner(owner_), buffer(kro_udp_receiver::max_datagram)
{
    worker = std::thread([this] { Entry(); });
}

kro_oscthread::~kro_oscthread()
{
    socket->stop();
    if (worker.joinable())
        worker.join();
}

int kro_oscthread::Entry()
{
    try {
        for (;;) {
            kro_osc_endpoint sender;
            const long n = socket->receive(buffer.data(), buffer.size(), sender.address, sender.port);
            if (n < 0)
                return 0;
            if (!owner.peer_allowed(sender.address))
                continue;
            owner.push_packet(buffer.data(), int(n), sender);
        }
    } catch (const std::exception &e) {
        report_error(std::string("severe exception at kro_osc: ") + e.what());
    } catch (...) {
        report_error("severe exception at kro_osc");
    }
    return 0;
}

// --- the object

kro_osc::kro_osc()
{
    singleton_ref<kro_config> cfg;
    filter = wxString();
    send_snapshot = false;
    load_filter();
    parse_allowed_peers(osc_settings::allowed_peers.get(*cfg));
    if (!osc_settings::receive.get(*cfg))
        return;
    const long port = osc_settings::receive_port.get(*cfg);
    bound_address = osc_settings::receive_address.get(*cfg);
    // The socket is bound here, before the thread runs, so that the
    // destructor can always stop a waiting receive.
    std::unique_ptr<kro_udp_receiver> socket;
    try {
        socket = std::make_unique<kro_udp_receiver>(bound_address, int(port));
    } catch (const std::runtime_error &e) {
        report_error(std::string("OSC init error: ") + e.what() + " (Port already in use?)");
        return;
    }
    thread = std::make_unique<kro_oscthread>(*this, std::move(socket));
    log_message("Started listening osc on port %ld", port);
}

kro_osc::~kro_osc()
{
    thread.reset();
    {
        kro_criticalregion_guard guard(packets_lock);
        for (packet &p : packets)
            delete[] p.data;
        packets.clear();
    }
    std::lock_guard<std::mutex> guard(sockets_lock);
    for (auto &host : sockets)
        for (auto &port : host.second)
            delete port.second;
    sockets.clear();
    last_sent.clear();
    peers.clear();
}

void kro_osc::parse_allowed_peers(const std::string &text)
{
    std::string entry;
    allow_all = true;
    auto take = [&] {
        if (entry.empty())
            return;
        allow_all = false;
        uint32_t net = 0, mask = 0;
        if (parse_peer_entry(entry, net, mask))
            allowed.emplace_back(net, mask);
        else
            report_error("OSC: allowed_peers entry \"" + entry + "\" is no IPv4 address or prefix, ignored");
        entry.clear();
    };
    for (char c : text) {
        if (c == ' ' || c == ',' || c == '\t' || c == ';' || c == '\n')
            take();
        else
            entry += c;
    }
    take();
}

bool kro_osc::peer_allowed(long address)
{
    if (allow_all || address == -1)
        return true;
    const uint32_t a = static_cast<uint32_t>(address);
    for (const auto &range : allowed)
        if ((a & range.second) == range.first)
            return true;
    std::lock_guard<std::mutex> guard(peers_seen_lock);
    auto seen = peer_decisions.find(address);
    if (seen != peer_decisions.end())
        return seen->second;
    // The machine's own addresses always pass: its own broadcasts and
    // the packets its tools send it.
    long local = 0;
    const bool own = address == bound_address ||
                     (kro_udp_local_address_towards(address, local) && local == address);
    if (peer_decisions.size() < max_peers)
        peer_decisions[address] = own;
    if (!own)
        log_message("OSC: datagrams of %s refused: not in allowed_peers", kro_udp_dotted(address).c_str());
    return own;
}

// --- queue

bool kro_osc::push_packet(const char *data, int size, const kro_osc_endpoint &sender)
{
    if (size < 0)
        return false;
    char *copy = nullptr;
    try {
        copy = new char[size > 0 ? size : 1];
    } catch (const std::bad_alloc &) {
        return false;
    }
    std::memcpy(copy, data, std::size_t(size));
    kro_criticalregion_guard guard(packets_lock);
    if (packets.size() >= max_queued_packets || queued_bytes + std::size_t(size) > max_queued_bytes) {
        delete[] copy;
        ++dropped;
        const double now = kro_clock_ms();
        if (now - last_drop_log_ms >= 1000) {
            log_message("OSC queue full: %ld datagrams dropped", dropped);
            last_drop_log_ms = now;
            dropped = 0;
        }
        return false;
    }
    packet entry{size, copy, sender.address, sender.port, simulating.load() == std::this_thread::get_id()};
    packets.push_back(entry);
    queued_bytes += std::size_t(size);
    return true;
}

std::size_t kro_osc::queued_packets()
{
    kro_criticalregion_guard guard(packets_lock);
    return packets.size();
}

void kro_osc::service()
{
    // Entries the receive thread adds during the drain wait for the next
    // frame, so a flood cannot hold the frame; those the drain itself posts
    // are handled in this one.
    std::size_t budget;
    {
        kro_criticalregion_guard guard(packets_lock);
        budget = packets.size();
    }
    for (;;) {
        packet entry;
        {
            kro_criticalregion_guard guard(packets_lock);
            if (packets.empty() || (budget == 0 && packets.front().address != -1))
                break;
            entry = packets.front();
            packets.pop_front();
            queued_bytes -= std::size_t(entry.size);
            if (budget > 0)
                --budget;
        }
        dispatch_packet(entry);
        delete[] entry.data;
    }
    send_livesign();
    singleton_ref<kro_config> cfg;
    if (osc_settings::send.get(*cfg))
        mirror_state();
    if (osc_settings::timesync.get(*cfg) && (!osc_shell_hooks.sync_holdoff || osc_shell_hooks.sync_holdoff() == 0))
        send_time_signal();
}

void kro_osc::dispatch_packet(const packet &entry)
{
    const kro_osc_endpoint sender{entry.address, entry.port};
    const std::thread::id before = simulating.load();
    if (entry.forwarded)
        simulating = std::this_thread::get_id();
    try {
        osc::ReceivedPacket p(entry.data, osc::osc_bundle_element_size_t(entry.size));
        if (p.IsBundle()) {
            dispatch_bundle(osc::ReceivedBundle(p), sender);
        } else {
            osc::ReceivedMessage message(p);
            dispatch(message, sender);
        }
    } catch (...) {
        // A malformed packet ends here; what it dispatched already stays.
    }
    simulating = before;
}

void kro_osc::dispatch_bundle(const osc::ReceivedBundle &bundle, const kro_osc_endpoint &sender)
{
    for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element) {
        if (element->IsBundle()) {
            dispatch_bundle(osc::ReceivedBundle(*element), sender);
            continue;
        }
        try {
            osc::ReceivedMessage message(*element);
            dispatch(message, sender);
        } catch (...) {
            // The next element is handled all the same.
        }
    }
}

// --- dispatcher

wxString kro_osc::message_id(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator &cursor)
{
    if (cursor == message.ArgumentsEnd() || !cursor->IsString())
        return wxString();
    const char *text = cursor->AsStringUnchecked();
    if (std::strncmp(text, "MSGID", 5) != 0 || !text[5])
        return wxString();
    errno = 0;
    char *end = nullptr;
    std::strtol(text + 5, &end, 10);
    if (end == text + 5 || *end || errno == ERANGE)
        return wxString();
    ++cursor;
    return wxString::FromUTF8(text);
}

void kro_osc::dispatch(const osc::ReceivedMessage &message, const kro_osc_endpoint &sender)
{
    if (app_shutting_down)
        return;
    {
        singleton_ref<kro_config> cfg;
        if (!osc_settings::receive.get(*cfg) && !osc_settings::receive_rs232.get(*cfg))
            return;
    }
    auto cursor = message.ArgumentsBegin();
    const wxString id = message_id(message, cursor);
    const std::string address = message.AddressPattern();
    const bool has_argument = cursor != message.ArgumentsEnd();
    {
        singleton_ref<kro_config> cfg;
        if (osc_settings::dump_received.get(*cfg)) {
            char head[64];
            std::snprintf(head, sizeof head, "%8lu:", static_cast<unsigned long>(show_clock_ms.load()));
            std::string line = head + address;
            if (has_argument && cursor->IsFloat()) {
                char number[64];
                std::snprintf(number, sizeof number, " %f", double(cursor->AsFloatUnchecked()));
                line += number;
            } else if (has_argument && cursor->IsString()) {
                line += std::string(" ") + cursor->AsStringUnchecked();
            }
            log_string(line.c_str());
        }
    }

    if (contains(address, "/tuio")) {
        if (global_iotuio)
            global_iotuio->on_osc_message(message, sender.address, sender.port);
    } else if (contains(address, "/kro/log")) {
        if (message.ArgumentCount() > 0 && has_argument && cursor->IsString() && osc_shell_hooks.log_to_window)
            osc_shell_hooks.log_to_window(wxString::FromUTF8(cursor->AsStringUnchecked()));
    } else if (contains(address, "/kro/io/simulate")) {
        if (message.ArgumentCount() == 0 || !has_argument || !cursor->IsString() || peer_role(sender) == 0)
            return;
        const std::string text = cursor->AsStringUnchecked();
        // What this event posts is not forwarded again, so two forwarding
        // machines cannot send it back and forth.
        const std::thread::id before = simulating.load();
        simulating = std::this_thread::get_id();
        try {
            if (!text.empty() && text[0] == '/')
                post_text_message(wxString::FromUTF8(text));
            else
                io_simulate_commands(text);
        } catch (...) {
            simulating = before;
            throw;
        }
        simulating = before;
    } else if (address == "/kro/broadcast") {
        on_broadcast(message, cursor, sender);
    } else if (address == "/kro/midi") {
        on_midi_timecode(message);
    } else if (address == "/kro/sync") {
        on_sync(message, cursor, id);
    } else if (contains(address, "/kro/master")) {
        on_master_command(message, cursor);
    } else {
        dispatch_widget(message, cursor, id);
    }
}

void kro_osc::dispatch_widget(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator cursor,
                              const wxString &id)
{
    const wxString address = wxString::FromUTF8(message.AddressPattern());
    singleton_ref<kro_widgetresolver> resolver;
    kro_wptr<kro_widget> widget = resolver->resolve_path(address);
    if (!widget) {
        report_error("could not resolve " + address.utf8_string());
        return;
    }
    if (widget->receive_osc(message, id))
        return;
    if (cursor == message.ArgumentsEnd())
        return;
    if (cursor->IsBlob()) {
        const void *data = nullptr;
        osc::osc_bundle_element_size_t size = 0;
        cursor->AsBlobUnchecked(data, size);
        load_patch(data, std::size_t(size));
        return;
    }
    report_error("could not handle unknown command to " + address.utf8_string());
}

// A patch blob: lzf-packed XML text of a "KroventisPatch_V2_0" element
// holding one "Track" element, at most 32768 bytes unpacked.
void kro_osc::load_patch(const void *data, std::size_t size)
{
    if (!global_trackmanager || size == 0 || size > 0x7fffffff)
        return;
    std::vector<char> text(patch_text_limit + 1);
    const unsigned n = lzf_decompress(data, unsigned(size), text.data(), patch_text_limit);
    if (n == 0)
        return;
    TiXmlDocument document;
    const std::string why = kro_parse_xml(text.data(), n, document);
    if (!why.empty()) {
        log_message("OSC patch not loaded: %s", why.c_str());
        return;
    }
    TiXmlElement *patch = document.FirstChildElement("KroventisPatch_V2_0");
    TiXmlElement *track = patch ? patch->FirstChildElement("Track") : nullptr;
    if (track)
        global_trackmanager->load_active_track_xml(*track);
}

bool kro_osc::on_midi_timecode(const osc::ReceivedMessage &message)
{
    if (message.ArgumentCount() != 4)
        return false;
    auto a = message.ArgumentsBegin();
    int values[4];
    for (int &v : values)
        v = (a++)->AsInt32();
    if (global_iomidi)
        global_iomidi->on_osc_timecode(values[0], values[1], values[2], values[3]);
    return true;
}

void kro_osc::on_master_command(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator cursor)
{
    const std::string address = message.AddressPattern();
    const std::size_t slash = address.rfind('/');
    const std::string name = slash == std::string::npos ? address : address.substr(slash + 1);
    if (cursor == message.ArgumentsEnd() || !cursor->IsString())
        return;
    const wxString path = wxString::FromUTF8(cursor->AsStringUnchecked());
    if (equal_ignoring_case(name, "load_showfile")) {
        if (osc_shell_hooks.load_showfile)
            osc_shell_hooks.load_showfile(path, &kro_osc::path_allowed);
    } else if (equal_ignoring_case(name, "load_keystonefile")) {
        std::string why;
        if (!path_allowed(path, why)) {
            report_error("Keystone file " + path.utf8_string() + " not loaded: " + why);
            return;
        }
        if (global_editor)
            global_editor->load_keystone_file(path);
    }
}

bool kro_osc::path_allowed(const wxString &path, std::string &why)
{
    namespace fs = std::filesystem;
    std::vector<std::string> folders;
    {
        singleton_ref<kro_config> cfg;
        folders = osc_load_folders(*cfg);
    }
    std::error_code error;
    const fs::path wanted = fs::weakly_canonical(fs::absolute(fs::path(path.utf8_string()), error), error);
    if (error || path.empty()) {
        why = "the path cannot be resolved";
        return false;
    }
    for (const std::string &folder : folders) {
        if (folder.empty())
            continue;
        std::error_code e;
        const fs::path base = fs::canonical(fs::absolute(fs::path(folder), e), e);
        if (e)
            continue;
        const fs::path rest = wanted.lexically_relative(base);
        if (!rest.empty() && *rest.begin() != "..")
            return true;
    }
    why = "it lies outside the folders a peer may load from (load_folders of /osc/)";
    return false;
}

void kro_osc::post_text_message(const wxString &text)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text.utf8_string()) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    if (pieces.empty())
        return;
    bool translate = false;
    {
        singleton_ref<kro_config> cfg;
        translate = osc_settings::translate_int.get(*cfg) && !contains(pieces[0], "set");
    }
    char buffer[packet_buffer];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    try {
        p << osc::BeginBundle(1) << osc::BeginMessage(pieces[0].c_str());
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            errno = 0;
            char *end = nullptr;
            const double v = std::strtod(pieces[i].c_str(), &end);
            if (*end == '\0' && errno != ERANGE)
                p << float(translate ? v / 65535.0 : v);
            else
                p << pieces[i].c_str();
        }
        p << osc::EndMessage << osc::EndBundle;
    } catch (const osc::OutOfBufferMemoryException &) {
        report_error("OSC: a text message of " + std::to_string(text.utf8_string().size()) +
                     " bytes does not fit into one packet and was not handled");
        return;
    }
    push_packet(p.Data(), int(p.Size()), kro_osc_endpoint{});
}

// --- senders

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
        kro_udp_sender *&socket = sockets[address][port];
        try {
            if (!socket)
                socket = new kro_udp_sender(address, int(port), bound_address);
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
        std::lock_guard<std::mutex> guard(sockets_lock);
        resolved = resolve_host(host.utf8_string(), address, failure);
    }
    if (!failure.empty())
        report_error(failure);
    if (resolved)
        sendCore(packet, size, port, address);
}

std::size_t kro_osc::socket_count()
{
    std::lock_guard<std::mutex> guard(sockets_lock);
    std::size_t n = 0;
    for (const auto &host : sockets)
        n += host.second.size();
    return n;
}

void kro_osc::send_livesign()
{
    const int now = show_clock_ms.load();
    if (now - last_livesign < 1000)
        return;
    last_livesign = now;
    {
        singleton_ref<kro_config> cfg;
        if (!osc_settings::sending_reply.get(*cfg))
            return;
    }
    char buffer[packet_buffer];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    // The memory cache does not count its bytes yet: the fourth value is 0.
    p << osc::BeginBundle(1) << osc::BeginMessage("/kro/reply") << "livesign" << osc::int32(now)
      << osc::int32(frame_counter.load()) << osc::int32(0) << 0.0f << osc::int32(processor_count())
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

// --- mirror

namespace {

struct filter_lists {
    std::vector<std::string> include, exclude;
};

// Lines "sign,pattern[,comment]"; "*" is dropped from the pattern, which is
// then a plain substring. Nothing is trimmed.
filter_lists parse_filter(const std::string &text)
{
    filter_lists lists;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t comma = line.find(',');
        if (line.empty() || comma == std::string::npos)
            continue;
        const std::string sign = line.substr(0, comma);
        const std::size_t next = line.find(',', comma + 1);
        std::string pattern = line.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        if (sign.empty() || pattern.empty())
            continue;
        std::string plain;
        for (char c : pattern)
            if (c != '*')
                plain += c;
        if (sign == "+")
            lists.include.push_back(plain);
        else if (sign == "-")
            lists.exclude.push_back(plain);
    }
    return lists;
}

}  // namespace

bool kro_osc::filter_passes(const wxString &address) const
{
    const filter_lists lists = parse_filter(filter.utf8_string());
    const std::string a = address.utf8_string();
    if (!lists.include.empty()) {
        bool any = false;
        for (const std::string &p : lists.include)
            any = any || a.find(p) != std::string::npos;
        if (!any)
            return false;
    }
    for (const std::string &p : lists.exclude)
        if (a.find(p) != std::string::npos)
            return false;
    return true;
}

wxString kro_osc::load_filter()
{
    singleton_ref<kro_config> cfg;
    filter = wxString::FromUTF8(osc_settings::filter_out.get(*cfg));
    return filter;
}

void kro_osc::store_filter(const wxString &text)
{
    singleton_ref<kro_config> cfg;
    cfg->set_string(osc_settings::filter_out.section, osc_settings::filter_out.key, text.utf8_string());
    filter = text;
}

void kro_osc::mirror_state()
{
    try {
        if (send_snapshot && global_trackmanager && filter_passes("/kro/trackmanager")) {
            send_snapshot = false;
            TiXmlDocument document;
            TiXmlElement *patch = new TiXmlElement("KroventisPatch_V2_0");
            TiXmlElement *track = new TiXmlElement("Track");
            patch->LinkEndChild(track);
            document.LinkEndChild(patch);
            global_trackmanager->save_active_track_xml(*track);
            TiXmlPrinter printer;
            printer.SetStreamPrinting();
            document.Accept(&printer);
            const std::string text = printer.CStr();
            std::vector<char> packed(text.size() * 2 + 16);
            const unsigned n = lzf_compress(text.data(), unsigned(text.size()), packed.data(), unsigned(packed.size()));
            char buffer[packet_buffer];
            try {
                if (n == 0)
                    throw osc::OutOfBufferMemoryException();
                osc::OutboundPacketStream p(buffer, sizeof buffer);
                p << osc::BeginBundle(1) << osc::BeginMessage("/kro/trackmanager")
                  << osc::Blob(packed.data(), osc::osc_bundle_element_size_t(n)) << osc::EndMessage << osc::EndBundle;
                send_to_target(p.Data(), p.Size());
            } catch (const osc::OutOfBufferMemoryException &) {
                report_error("OSC: the active track's snapshot (" + std::to_string(text.size()) +
                             " bytes) does not fit into one packet and was not sent");
            }
        }

        std::map<std::string, float> values;
        if (collect_values)
            collect_values(values);
        else if (global_trackmanager)
            global_trackmanager->collect_widget_values("/kro/", values);
        char buffer[packet_buffer];
        osc::OutboundPacketStream p(buffer, sizeof buffer);
        p << osc::BeginBundle(1);
        int count = 0;
        for (const auto &entry : values) {
            if (p.Size() > mirror_packet_limit)
                break;
            auto sent = last_sent.find(entry.first);
            if (sent != last_sent.end() && sent->second == entry.second)
                continue;
            last_sent[entry.first] = entry.second;
            if (!filter_passes(wxString::FromUTF8(entry.first)))
                continue;
            p << osc::BeginMessage(entry.first.c_str()) << entry.second << osc::EndMessage;
            ++count;
        }
        p << osc::EndBundle;
        if (count > 0)
            send_to_target(p.Data(), p.Size());
    } catch (...) {
        // Ends this frame's mirror; what went out or was recorded stays.
    }
}

// --- pool time sync

int kro_osc::peer_role(const kro_osc_endpoint &sender)
{
    if (sender.address == -1)
        return -1;
    long local = -1;
    bool first = false;
    auto known = peers.find(sender.address);
    if (known != peers.end()) {
        local = known->second;
    } else {
        // With a bound receive address that is the address peers see.
        if (bound_address != -1)
            local = bound_address;
        else if (!kro_udp_local_address_towards(sender.address, local))
            local = sender.address;
        if (peers.size() < max_peers) {
            peers[sender.address] = local;
            first = true;
        }
    }
    const int32_t d = int32_t(uint32_t(local) - uint32_t(sender.address));
    const int role = d > 0 ? 1 : d < 0 ? -1 : 0;
    if (first && role != 0)
        log_message("OSC broadcast: found %s: %s:%ld", role < 0 ? "slave" : "master",
                    kro_udp_dotted(sender.address).c_str(), sender.port);
    return role;
}

bool kro_osc::on_broadcast(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator cursor,
                           const kro_osc_endpoint &sender)
{
    bool force = false;
    {
        singleton_ref<kro_config> cfg;
        if (!osc_settings::timesync.get(*cfg))
            return false;
        force = osc_settings::force_listen.get(*cfg);
    }
    if (cursor == message.ArgumentsEnd() || !cursor->IsString() ||
        std::strcmp(cursor->AsStringUnchecked(), "time_signal") != 0)
        return true;
    ++cursor;
    if (cursor == message.ArgumentsEnd() || !cursor->IsInt64())
        return true;
    const int64_t value = cursor->AsInt64Unchecked();
    const int role = peer_role(sender);
    if ((force && role != 0) || (!force && role == 1)) {
        if (osc_shell_hooks.set_show_clock)
            osc_shell_hooks.set_show_clock(int32_t(uint32_t(uint64_t(value))));
    }
    return true;
}

void kro_osc::send_time_signal()
{
    const int framerate = read_clamped_framerate();
    const int32_t sum = int32_t(uint32_t(show_clock_ms.load()) + uint32_t(1000 / framerate));
    char buffer[packet_buffer];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginBundle(1) << osc::BeginMessage("/kro/broadcast") << "time_signal" << osc::int64(sum)
      << osc::EndMessage << osc::EndBundle;
    broadcast(p.Data(), p.Size());
}

void kro_osc::on_sync(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator cursor,
                      const wxString &id)
{
    int value = 0;
    if (cursor != message.ArgumentsEnd()) {
        if (cursor->IsFloat()) {
            const float f = cursor->AsFloatUnchecked();
            value = std::isfinite(f) && std::fabs(f) < 2147483520.0f ? int(f) : 0;
        } else if (cursor->IsInt32()) {
            value = cursor->AsInt32Unchecked();
        }
    }
    if (value < 0)
        value = 0;
    const long before = osc_shell_hooks.stopwatch_ms ? osc_shell_hooks.stopwatch_ms() : 0;
    last_livesign = value;
    if (osc_shell_hooks.set_show_clock)
        osc_shell_hooks.set_show_clock(value);
    char buffer[packet_buffer];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginBundle(1) << osc::BeginMessage("/kro/reply");
    if (!id.empty())
        p << id.utf8_string().c_str();
    p << "/kro/sync" << osc::TimeTag(1) << osc::int32(int32_t(before - value)) << osc::EndMessage << osc::EndBundle;
    send_reply(p.Data(), p.Size());
}
