/*
 * Takes OSC datagrams in on a thread of its own and handles them in service(), frame by frame. The
 * thread checks the sender, push_packet() validates the bytes and copies them into a bounded
 * queue, and service() drains that queue through dispatch_packet(), then reports drops and sends
 * what is due. Address -1 marks an entry posted inside the program. The queue, the peer decisions,
 * the drop counters and the sockets each have their own lock; the allowed ranges have none,
 * because the constructor fills them before the thread starts.
 */
#include "osc/kro_osc.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_peeraccess.h"
#include "osc/kro_oscsettings.h"
#include "osc/kro_oscvalidator.h"
#include "platform/kro_clock.h"
#include "platform/kro_udp.h"

kro_osc *global_osc = nullptr;
kro_osc_shell_hooks osc_shell_hooks;

// "10.0.0.7", "10.0.0.0/24" or "10.0." to a network and mask.
bool kro_osc_peer_entry(const std::string &entry, uint32_t &net, uint32_t &mask)
{
    std::string text = entry;
    // Stays -1 when there is no slash, so that an explicit "/0" can be told from no length at all.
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
    // Octets are shifted in from the right: "10.0." gives 10, then 10 * 256 + 0 = 2560, with
    // octets at 2.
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
    // Text left over after four octets, as in "1.2.3.4.5", is refused here.
    if (pos != text.size() || octets == 0)
        return false;
    const bool whole = octets == 4 && text.back() != '.';
    if (!whole && (bits >= 0 || text.back() != '.'))
        return false;
    // Moves a short prefix up to the top of the address: 2560 << 16 is 0x0A000000 for "10.0.",
    // whose mask becomes 0xFFFF0000 from 16 bits.
    value <<= 8 * (4 - octets);
    if (bits < 0)
        bits = 8 * octets;
    mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
    net = value & mask;
    return true;
}

// --- the receive thread

kro_oscthread::kro_oscthread(kro_osc &owner_, std::unique_ptr<kro_udp_receiver> socket_)
    : socket(std::move(socket_)), owner(owner_), buffer(kro_udp_receiver::max_datagram)
{
    // Started in the body, when socket, owner and buffer are already built, since Entry() uses all
    // three at once.
    worker = std::thread([this] { Entry(); });
}

kro_oscthread::~kro_oscthread()
{
    // Must come before the join: the worker may be blocked in receive(), and only a negative
    // result makes it leave its loop normally.
    socket->stop();
    if (worker.joinable())
        worker.join();
}

int kro_oscthread::Entry()
{
    // An exception that escapes a thread function terminates the process. Caught here, it ends
    // only the receiving.
    try {
        for (;;) {
            kro_osc_endpoint sender;
            const long n = socket->receive(buffer.data(), buffer.size(), sender.address, sender.port);
            if (n < 0)
                return 0;
            if (!owner.peer_allowed(sender.address)) {
                // The empty reason tells count_drop() that the sender was refused, as opposed to a
                // malformed datagram.
                owner.count_drop(sender, std::string());
                continue;
            }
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
    // Has to be complete before the thread exists, because peer_allowed() reads the ranges there
    // without a lock.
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
    // The worker is joined first, so it can no longer push into the queue that is emptied next.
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

std::vector<std::string> kro_osc_peer_list(const std::string &text)
{
    // The last entry is the one being built. A separator opens a new one only if that one has
    // text, so runs of separators collapse: "a, b;" ends as "a", "b" and an empty entry, which is
    // removed below.
    std::vector<std::string> entries(1);
    for (char c : text) {
        if (c == ' ' || c == ',' || c == '\t' || c == ';' || c == '\n') {
            if (!entries.back().empty())
                entries.emplace_back();
        } else {
            entries.back() += c;
        }
    }
    if (entries.back().empty())
        entries.pop_back();
    return entries;
}

void kro_osc::parse_allowed_peers(const std::string &text)
{
    const std::vector<std::string> entries = kro_osc_peer_list(text);
    // Decided by what was written, not by what parsed: a list holding nothing but bad entries does
    // not open the port to everyone.
    allow_all = entries.empty();
    for (const std::string &entry : entries) {
        uint32_t net = 0, mask = 0;
        if (kro_osc_peer_entry(entry, net, mask))
            allowed.emplace_back(net, mask);
        else
            report_error("OSC: allowed_peers entry \"" + entry + "\" is no IPv4 address or prefix, ignored");
    }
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
    // Both outcomes are remembered, so a refused address that is in the map is neither looked up
    // nor logged again.
    auto seen = peer_decisions.find(address);
    if (seen != peer_decisions.end())
        return seen->second;
    // The machine's own addresses always pass: its own broadcasts and
    // the packets its tools send it.
    long local = 0;
    // The second test asks which local address would be used towards the sender; if that is the
    // sender's address itself, the datagram came from this machine.
    const bool own = address == bound_address ||
                     (kro_udp_local_address_towards(address, local) && local == address);
    // The cap bounds the map; an address that finds it full is worked out anew at each datagram.
    if (peer_decisions.size() < max_peers)
        peer_decisions[address] = own;
    if (!own)
        log_notice("OSC: datagrams of %s refused: not in allowed_peers", kro_udp_dotted(address).c_str());
    return own;
}

// --- queue

bool kro_osc::push_packet(const char *data, int size, const kro_osc_endpoint &sender)
{
    std::string why;
    if (size < 0 || !kro_osc_datagram_valid(data, std::size_t(size), why)) {
        count_drop(sender, why.empty() ? "a datagram of negative size" : why);
        return false;
    }
    char *copy = nullptr;
    try {
        // A copy is needed because the receive thread reuses its buffer for the next datagram.
        // Once queued, the copy belongs to the queue until service() or the destructor deletes it.
        copy = new char[size];
    } catch (const std::bad_alloc &) {
        return false;
    }
    std::memcpy(copy, data, std::size_t(size));
    kro_criticalregion_guard guard(packets_lock);
    const std::size_t bytes = std::size_t(size);
    if (packets.size() >= max_queued_packets || queued_bytes + bytes > max_queued_bytes) {
        // A full queue makes room by the oldest message to the same address
        // (what a peer sets last is what counts), when that is room enough;
        // else the new datagram is the one dropped.
        auto older = packets.end();
        // Length of the address pattern without its terminator. A bundle starts with '#', gets 0
        // and therefore never replaces an older entry.
        const std::size_t length = size > 0 && copy[0] == '/' ? strnlen(copy, bytes) : 0;
        if (length > 0 && length < bytes) {
            for (auto it = packets.begin(); it != packets.end(); ++it) {
                // Comparing length + 1 bytes includes the terminating zero, so "/a" does not match
                // "/ab"; the size test keeps the comparison inside the older entry.
                if (std::size_t(it->size) > length && std::memcmp(it->data, copy, length + 1) == 0) {
                    older = it;
                    break;
                }
            }
        }
        // Checks that one removal is enough. With a limit of 1000 bytes, 990 queued, an old entry
        // of 40 and a new one of 60, the result would be 1010, so the new one is dropped.
        if (older != packets.end() && packets.size() <= max_queued_packets &&
            queued_bytes - std::size_t(older->size) + bytes <= max_queued_bytes) {
            queued_bytes -= std::size_t(older->size);
            delete[] older->data;
            packets.erase(older);
        } else {
            delete[] copy;
            copy = nullptr;
        }
        // Counts a replaced entry as well as a refused new one; drops within a second of the last
        // log line add up for the next.
        ++dropped;
        const double now = kro_clock_ms();
        if (now - last_drop_log_ms >= 1000) {
            log_notice("OSC queue full: %ld datagrams dropped", dropped);
            last_drop_log_ms = now;
            dropped = 0;
        }
        if (!copy)
            return false;
    }
    // The two flags pass on the state of the handler that posts: an entry pushed while a forwarded
    // one is dispatched on this thread is forwarded too, and one pushed during a peer's request
    // still counts as from a peer.
    packet entry{size, copy, sender.address, sender.port, simulating.load() == std::this_thread::get_id(),
                 sender.address != -1 || kro_in_peer_request()};
    packets.push_back(entry);
    queued_bytes += std::size_t(size);
    return true;
}

void kro_osc::count_drop(const kro_osc_endpoint &sender, const std::string &why)
{
    std::lock_guard<std::mutex> guard(drops_lock);
    if (why.empty()) {
        ++refused_unreported;
        return;
    }
    ++malformed_total;
    ++malformed_unreported;
    last_malformed_from = sender;
    last_malformed_why = why;
}

void kro_osc::report_drops()
{
    std::lock_guard<std::mutex> guard(drops_lock);
    // One record a second at most: a flood of bad datagrams must not flood
    // the log window too.
    const double now = kro_clock_ms();
    // Counts held back here are kept, not lost: drops 200 ms after a report appear in the first
    // report at 1000 ms or later.
    if ((malformed_unreported == 0 && refused_unreported == 0) || now - last_drop_report_ms < 1000)
        return;
    last_drop_report_ms = now;
    if (malformed_unreported > 0) {
        const kro_osc_endpoint &from = last_malformed_from;
        const std::string sender = from.address == -1
                                       ? std::string("inside the program")
                                       : kro_udp_dotted(from.address) + ":" + std::to_string(from.port);
        log_notice("OSC: %ld malformed datagram(s) dropped (%ld in this run), the last from %s: %s",
                   malformed_unreported, malformed_total, sender.c_str(), last_malformed_why.c_str());
    }
    if (refused_unreported > 0)
        log_notice("OSC: %ld datagram(s) of peers outside allowed_peers dropped", refused_unreported);
    malformed_unreported = refused_unreported = 0;
}

long kro_osc::malformed_count()
{
    std::lock_guard<std::mutex> guard(drops_lock);
    return malformed_total;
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
            // Once the budget is used up, only entries posted inside the program go on being
            // handled, and the first peer entry at the front ends the drain.
            if (packets.empty() || (budget == 0 && packets.front().address != -1))
                break;
            entry = packets.front();
            packets.pop_front();
            queued_bytes -= std::size_t(entry.size);
            if (budget > 0)
                --budget;
        }
        // Called with packets_lock released, so handlers can push packets and the receive thread
        // is not held up meanwhile.
        dispatch_packet(entry);
        peer_datagram_serviced = peer_datagram_serviced || entry.address != -1;
        // Only now, since the parsed packet and its messages point into these bytes instead of
        // copying them.
        delete[] entry.data;
    }
    report_drops();
    send_livesign();
    singleton_ref<kro_config> cfg;
    if (osc_settings::send.get(*cfg))
        mirror_state();
    // Without a holdoff hook the signal is sent; with one, only while it returns 0.
    if (osc_settings::timesync.get(*cfg) && (!osc_shell_hooks.sync_holdoff || osc_shell_hooks.sync_holdoff() == 0))
        send_time_signal();
}

void kro_osc::dispatch_packet(const packet &entry)
{
    const kro_osc_endpoint sender{entry.address, entry.port};
    // Declared outside the if so that the scope lasts for the whole dispatch; push_packet() sees
    // it through kro_in_peer_request().
    std::optional<kro_peer_scope> peer;
    if (entry.from_peer)
        peer.emplace();
    // Saved and put back at the end, so that a value set before this call survives it.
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
    // Elements run at once and in order; the bundle's time tag is not consulted.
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
