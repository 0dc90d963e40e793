#pragma once
// OSC remote control: the one OSC object. A thread of its own copies received
// datagrams into a bounded queue; once per frame, on the GUI thread, the
// service drains the queue through the address dispatcher and sends the
// livesign, the mirrored state and the pool's time signal. Everything the
// system sends over OSC leaves through sendCore.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <osc/OscReceivedElements.h>
#include <wx/string.h>

#include "platform/kro_criticalregion.h"

class kro_osc;
class kro_udp_receiver;
class kro_udp_sender;

// A peer's IPv4 address and UDP port in host order; both -1 for packets
// made inside the system.
struct kro_osc_endpoint {
    long address = -1;
    long port = -1;
};

// What the OSC object needs of the shell, which installs these at start-up.
// Unset hooks do nothing (and answer 0).
struct kro_osc_shell_hooks {
    // The main canvas's show clock, which also holds off its own clock for
    // 250 frames; the hold-off counter; the canvas's stopwatch.
    std::function<void(int ms)> set_show_clock;
    // A sync ("/kro/sync"): the show clock runs on from ms at once, and the
    // rest of the frame already sees it.
    std::function<void(int ms)> move_show_clock;
    std::function<int()> sync_holdoff;
    std::function<long()> stopwatch_ms;
    // A line for the log window.
    std::function<void(const wxString &text)> log_to_window;
    // Loads a show for a peer: no dialog, and every file it names passes
    // the check first.
    std::function<void(const wxString &path, const std::function<bool(const wxString &, std::string &)> &check)>
        load_showfile;
};
extern kro_osc_shell_hooks osc_shell_hooks;

// "10.0.0.7", "10.0.0.0/24" or "10.0." to a network and mask (host order);
// false for text that is none of these.
bool kro_osc_peer_entry(const std::string &entry, uint32_t &net, uint32_t &mask);
// The entries of a list of them, separated by blanks, commas or semicolons.
std::vector<std::string> kro_osc_peer_list(const std::string &text);

// The receive thread: waits on the socket the OSC object bound, drops
// datagrams of peers that are not allowed, queues the rest.
class kro_oscthread {
public:
    kro_oscthread(kro_osc &owner, std::unique_ptr<kro_udp_receiver> socket);
    // Stops the wait and joins; returns also while a datagram is awaited.
    ~kro_oscthread();
    kro_oscthread(const kro_oscthread &) = delete;
    kro_oscthread &operator=(const kro_oscthread &) = delete;

    std::unique_ptr<kro_udp_receiver> socket;

private:
    int Entry();

    kro_osc &owner;
    std::vector<char> buffer;
    std::thread worker;
};

class kro_osc {
public:
    // The queue holds at most this many datagrams and bytes; what arrives
    // beyond is dropped.
    static constexpr std::size_t max_queued_packets = 1024;
    static constexpr std::size_t max_queued_bytes = 4u << 20;
    // At most this many peers are remembered.
    static constexpr std::size_t max_peers = 1024;
    // Packets the system sends: one bundle, time tag "immediately", in a
    // buffer of this size.
    static constexpr std::size_t packet_buffer = 8192;

    struct packet {
        int size = 0;
        char *data = nullptr;
        long address = -1;
        long port = -1;
        // Made while a forwarded device event was handled: what it posts
        // is not forwarded again.
        bool forwarded = false;
        // From a peer, or posted while a peer's request was handled.
        bool from_peer = false;
    };

    // Reads the settings; with "receive" of "/osc/" on, binds the receive
    // socket and starts the thread.
    kro_osc();
    ~kro_osc();
    kro_osc(const kro_osc &) = delete;
    kro_osc &operator=(const kro_osc &) = delete;

    bool receiving() const { return thread != nullptr; }
    // The local address the receive socket is bound to; -1 for any.
    long receive_address() const { return bound_address; }

    // --- queue
    // Checks the datagram (osc/kro_oscvalidator.h), copies it and queues it;
    // false when it was dropped. Any thread.
    bool push_packet(const char *data, int size, const kro_osc_endpoint &sender);
    // Malformed datagrams dropped in this run.
    long malformed_count();
    // Per frame, GUI thread.
    void service();
    std::size_t queued_packets();
    // Whether a datagram of the peer is taken (the allow-list; the own
    // addresses always pass). Any thread.
    bool peer_allowed(long address);

    // --- dispatcher
    void dispatch(const osc::ReceivedMessage &message, const kro_osc_endpoint &sender);
    void dispatch_bundle(const osc::ReceivedBundle &bundle, const kro_osc_endpoint &sender);
    // A text line as a message of its own, handled later in the same drain.
    void post_text_message(const wxString &text);
    bool on_midi_timecode(const osc::ReceivedMessage &message);
    void on_master_command(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator cursor);
    // The message id at the front of the arguments ("MSGID" and digits),
    // empty when there is none; cursor is moved past it.
    static wxString message_id(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator &cursor);

    // --- senders
    void sendCore(const void *data, std::size_t size, long port, long address);
    // To the reply channel, only while "sendingreply" of "/osc/" is on. Any thread.
    void send_reply(const void *packet, std::size_t size);
    void send_to_target(const void *packet, std::size_t size);
    void broadcast(const void *packet, std::size_t size);
    void send_to_host(const wxString &host, int port, const void *packet, std::size_t size);
    // Whether a script may send to the host and port: the sending or reply
    // endpoint, the pool's broadcast address or a peer of the pool on the
    // receive port, or anywhere with "scripts_send_anywhere" of "/osc/";
    // else why says why. GUI thread.
    bool script_destination_allowed(const wxString &host, int port, std::string &why);
    void send_livesign();
    // Forwards a device event to the pool when "distribute_io_events" of
    // "/osc/broadcast/" is on. Any thread.
    static void distribute_io_event(const std::string &device, const std::string &event, float value, int type);
    std::size_t socket_count();

    // --- mirror
    // The values that changed since the last call, in key order, in one
    // bundle that stops growing past mirror_packet_limit; the rest follow in
    // the next frames. In a frame that serviced a peer's datagram every
    // changed value leaves at once, in as many bundles as it takes, so that
    // the peer hears what it set in that frame.
    void mirror_state();
    bool filter_passes(const wxString &address) const;
    wxString load_filter();
    void store_filter(const wxString &text);

    // --- pool time sync
    // Whether the datagram left one of this program's own sending sockets
    // (its address and port, not its host: other programs on the same
    // machine are peers like any other).
    bool sent_by_itself(const kro_osc_endpoint &sender);
    int peer_role(const kro_osc_endpoint &sender);
    bool on_broadcast(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator cursor,
                      const kro_osc_endpoint &sender);
    void send_time_signal();
    void on_sync(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator cursor,
                 const wxString &message_id);
    std::size_t peer_count() const { return peers.size(); }
    // Whether the address belongs to the pool: "pool_peers" of
    // "/osc/broadcast/", else the broadcast address (a subnet when it ends
    // in .255).
    bool in_pool(long address);

    wxString filter;
    // Show-clock milliseconds of the last livesign.
    int last_livesign = 0;
    // Since the last time signal taken as it came: 1 one far ahead was
    // slewed, -1 one far behind refused, and reported (one record a run).
    int clock_step_reported = 0;
    // Peers outside the pool whose time signal was refused (reported once).
    std::set<long> foreign_time_sources;
    // A track was marked for recomposition: the active track goes out.
    bool send_snapshot = false;
    // A peer's datagram was dispatched since the last mirror.
    bool peer_datagram_serviced = false;
    // Last mirrored (or withheld) value per address.
    std::map<std::string, float> last_sent;
    // Where the mirrored values come from: the track manager's widgets
    // unless set otherwise.
    std::function<void(std::map<std::string, float> &values)> collect_values;

private:
    friend class kro_oscthread;
    void dispatch_packet(const packet &entry);
    void dispatch_widget(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator cursor,
                         const wxString &message_id);
    void load_patch(const void *data, std::size_t size);
    // A track snapshot that was not loaded: one record, counted with the
    // malformed datagrams.
    void drop_patch(const std::string &why);
    void forward_io_event(const std::string &device, const std::string &event, float value, int type);
    // The host text resolved (cached); false when it does not, with the
    // report to make (once per host) in failure. Under sockets_lock.
    bool resolve_host(const std::string &host, long &address, std::string &failure);
    void parse_allowed_peers(const std::string &text);

    std::unique_ptr<kro_oscthread> thread;
    long bound_address = -1;

    std::deque<packet> packets;
    kro_criticalregion packets_lock;
    std::size_t queued_bytes = 0;
    long dropped = 0;
    double last_drop_log_ms = -1e9;
    // Dropped datagrams are counted as they come (why empty: a refused
    // peer's) and reported in the frame, once a second at most.
    void count_drop(const kro_osc_endpoint &sender, const std::string &why);
    void report_drops();
    std::mutex drops_lock;
    long malformed_total = 0, malformed_unreported = 0, refused_unreported = 0;
    double last_drop_report_ms = -1e9;
    kro_osc_endpoint last_malformed_from;
    std::string last_malformed_why;

    // Allow-list (network, mask pairs); empty takes every peer. Fixed once
    // the thread runs, except for the memo of refused peers.
    std::vector<std::pair<uint32_t, uint32_t>> allowed;
    bool allow_all = true;
    std::mutex peers_seen_lock;
    std::map<long, bool> peer_decisions;

    // One lock for the socket cache and the host lookups: senders run on
    // the GUI thread, the device input threads and the compressor.
    std::mutex sockets_lock;
    std::map<long, std::map<long, kro_udp_sender *>> sockets;
    std::map<std::string, long> resolved_hosts;
    std::set<std::string> unresolved_hosts;
    std::map<std::string, double> failed_hosts;
    // Where the datagrams of the sockets above leave from.
    std::set<std::pair<long, long>> own_endpoints;

    // Per peer address the local address that reaches it.
    std::map<long, long> peers;

    // The thread that handles a forwarded device event now.
    std::atomic<std::thread::id> simulating{};
};

extern kro_osc *global_osc;
