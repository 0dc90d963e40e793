/*
 * Answers RTSP requests for announced streams from one background thread and keeps the table of
 * player sessions. Bytes read by Entry() are cut into requests by frame_request(), and answer()
 * turns each request into a complete reply, changing the sessions on SETUP, PLAY and TEARDOWN. The
 * streaming side announces with add_session() and asks unicast_targets() where to send besides the
 * multicast group. One mutex guards streams, sessions and port numbers, while the connections
 * belong to the thread alone and need no lock. The thread starts with the first
 * rtsp_start_server() call and is joined by the destructor.
 */
#include "grabbers/kro_rtspserver.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_singleton.h"
#include "platform/kro_udp.h"

kro_rtspserver *global_rtspserver = nullptr;

namespace {

// Longest sleep of the scheduler thread, so expired connections and sessions are noticed about
// once a second even when no data arrives.
constexpr int poll_interval_ms = 1000;
// One thread serves all connections, so a player that does not read its reply must not hold up the
// others for long.
constexpr int write_limit_ms = 1000;
// The group the streams go to: the local address multicast leaves from.
constexpr long stream_group = (239L << 24) | (255L << 16) | (42L << 8) | 42L;

// A steady clock does not jump when the system time is set, so idle times computed as differences
// stay right.
int64_t monotonic_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string lower(std::string text)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 0x7f can have.
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string &text)
{
    const std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos)
        return "";
    const std::size_t b = text.find_last_not_of(" \t\r");
    return text.substr(a, b - a + 1);
}

// An RTSP request: "METHOD URL RTSP/1.0", header lines, an optional body.
struct t_request {
    std::string method, url;
    std::map<std::string, std::string> headers;  // names in lower case
    bool well_formed = false;

    std::string header(const char *name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Parses the request line and headers, stopping at the blank line or the end of the text; a body
// is not looked at. On a malformed line it returns early with well_formed still false, but keeps
// the headers read so far, so answer() can still echo a CSeq that came before the fault.
t_request parse_request(const std::string &text)
{
    t_request r;
    std::size_t at = 0;
    auto next_line = [&](std::string &line) {
        if (at >= text.size())
            return false;
        // Lines may end in CRLF or a bare LF, and a last line without either still counts.
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        at = end + 1;
        return true;
    };
    // A control byte (a lone CR, a NUL) would reach the answer's headers
    // through the echoed CSeq or the URL: such a request is malformed.
    auto clean = [](const std::string &line) {
        for (const char c : line) {
            const unsigned char u = static_cast<unsigned char>(c);
            if ((u < 0x20 && u != '\t') || u == 0x7f)
                return false;
        }
        return true;
    };
    std::string line;
    if (!next_line(line) || !clean(line))
        return r;
    // The first and last spaces delimit the URL. With only one space s1 equals s2 and the line is
    // rejected; the version number after "RTSP/" is not examined.
    const std::size_t s1 = line.find(' '), s2 = line.rfind(' ');
    if (s1 == std::string::npos || s2 == s1 || line.compare(s2 + 1, 5, "RTSP/") != 0)
        return r;
    r.method = line.substr(0, s1);
    r.url = trim(line.substr(s1 + 1, s2 - s1 - 1));
    if (r.method.empty() || r.url.empty())
        return r;
    while (next_line(line) && !line.empty()) {
        if (!clean(line))
            return r;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return r;
        // A repeated header overwrites the earlier value, so the last one counts.
        r.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    r.well_formed = true;
    return r;
}

// The stream a URL names: "rtsp://host:port/NAME[/track...]"; "" for "*".
std::string stream_of(const std::string &url)
{
    std::string path = url;
    const std::size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        const std::size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "" : path.substr(slash);
    }
    while (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    const std::size_t end = path.find_first_of("/?");
    return end == std::string::npos ? path : path.substr(0, end);
}

std::string status_line(int code)
{
    // A code without a case of its own is sent with the text "OK", so a new error code needs its
    // case here.
    const char *text = "OK";
    switch (code) {
    case 400: text = "Bad Request"; break;
    case 404: text = "Not Found"; break;
    case 413: text = "Request Entity Too Large"; break;
    case 454: text = "Session Not Found"; break;
    case 455: text = "Method Not Valid in This State"; break;
    case 501: text = "Not Implemented"; break;
    default: break;
    }
    return "RTSP/1.0 " + std::to_string(code) + " " + text + "\r\n";
}

const char *public_methods = "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, GET_PARAMETER";

std::string new_session_id()
{
    static std::mt19937_64 generator{std::random_device{}()};
    // The generator is static and so shared by all server objects, whose own locks do not protect
    // it from one another.
    static std::mutex generator_lock;
    std::lock_guard<std::mutex> hold(generator_lock);
    // Sixteen hexadecimal digits for the 64-bit number, plus the terminating NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(generator()));
    return text;
}

// What a SETUP's transport header asks for: the first RTP offer over UDP
// that names client ports is served unicast to the player's own address;
// any other offer (multicast, TCP, no ports) gets the stream's multicast
// transport, which every player of the group receives anyway.
struct t_transport_offer {
    bool unicast = false;
    int rtp_port = 0, rtcp_port = 0;
};

// "a" or "a-b" of "client_port=": false unless both are ports.
bool client_ports(const std::string &spec, int &rtp, int &rtcp)
{
    const std::size_t at = spec.find("client_port=");
    if (at == std::string::npos)
        return false;
    // 12 is the length of "client_port=".
    const char *text = spec.c_str() + at + 12;
    char *stop = nullptr;
    const long a = std::strtol(text, &stop, 10);
    if (stop == text || a < 1 || a > 65535)
        return false;
    // A single port implies the next one for RTCP: "5000" gives 5000 and 5001. For 65535 the sum
    // would leave the port range, so it is capped below.
    long b = a + 1;
    if (*stop == '-') {
        const char *second = stop + 1;
        b = std::strtol(second, &stop, 10);
        if (stop == second || b < 1 || b > 65535)
            return false;
    }
    rtp = int(a);
    rtcp = int(std::min(b, 65535L));
    return true;
}

t_transport_offer transport_offer(const std::string &transport)
{
    // Lower case makes the comparisons below independent of how the player writes the header.
    const std::string t = lower(transport);
    std::size_t start = 0;
    // Offers are separated by commas and tried in order. For
    // "RTP/AVP/TCP;interleaved=0-1,RTP/AVP;unicast;client_port=5000-5001" the first is skipped as
    // TCP and the second yields ports 5000 and 5001. The last pass sets start to size + 1, which
    // ends the loop.
    while (start <= t.size()) {
        std::size_t end = t.find(',', start);
        if (end == std::string::npos)
            end = t.size();
        const std::string spec = trim(t.substr(start, end - start));
        start = end + 1;
        if (spec.rfind("rtp/avp", 0) != 0 || spec.find("/tcp") != std::string::npos)
            continue;
        // A multicast offer ends the search even if a unicast one follows, because the player
        // listed it first.
        if (spec.find("multicast") != std::string::npos && spec.find("unicast") == std::string::npos)
            return {};
        t_transport_offer offer;
        if (client_ports(spec, offer.rtp_port, offer.rtcp_port)) {
            offer.unicast = true;
            return offer;
        }
    }
    return {};
}

// A Content-Length header: the body's size, or false when it is not a plain
// decimal count (a sign, other characters, a number past 64 bits) or counts
// more than max_request bytes (too_large).
bool body_length(const std::string &declared, std::size_t &length, bool &too_large)
{
    too_large = false;
    length = 0;
    // A missing header reads as an empty string and means that there is no body.
    if (declared.empty())
        return true;
    if (declared.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::size_t digits = declared.find_first_not_of('0');
    // Leading zeros do not count towards the limit. Eighteen digits stay below 10^18, which fits
    // in 64 bits, so strtoull cannot overflow.
    if (digits != std::string::npos && declared.size() - digits > 18)
        return false;
    const unsigned long long n = std::strtoull(declared.c_str(), nullptr, 10);
    too_large = n > kro_rtspserver::max_request;
    length = too_large ? 0 : std::size_t(n);
    return !too_large;
}

}  // namespace

// Finds where the first request in the buffer ends, without consuming anything. With a 100-byte
// head and "Content-Length: 20" the length is 120: a buffer of 110 bytes is partial, while one of
// 150 is whole and leaves 30 bytes for the next request. While the head is incomplete, length is
// the whole buffer, which lets the caller cut out an oversized request in one piece.
kro_rtspserver::t_framing kro_rtspserver::frame_request(const std::string &buffer, std::size_t &length)
{
    length = buffer.size();
    if (buffer.empty())
        return t_framing::partial;
    // Interleaved data ("$", channel, length) is not taken from players.
    if (buffer.front() == '$')
        return t_framing::refused;
    std::size_t end = buffer.find("\r\n\r\n");
    std::size_t gap = 4;
    const std::size_t bare = buffer.find("\n\n");
    // Whichever blank line comes first ends the head; a later one may belong to the body or to the
    // next request.
    if (bare != std::string::npos && (end == std::string::npos || bare < end)) {
        end = bare;
        gap = 2;
    }
    if (end == std::string::npos)
        return t_framing::partial;
    // A malformed head is still framed, using the headers read before the fault; answer() then
    // rejects it.
    const t_request head = parse_request(buffer.substr(0, end + gap));
    std::size_t body = 0;
    bool too_large = false;
    if (!body_length(head.header("content-length"), body, too_large)) {
        length = end + gap;
        return t_framing::refused;
    }
    length = end + gap + body;
    return buffer.size() >= length ? t_framing::whole : t_framing::partial;
}

// --- the responder

kro_rtspserver::kro_rtspserver(int port) : clock(monotonic_ms), wanted_port(port)
{
    long local = 0;
    // When no local address can be determined, the URLs name the loopback address, which reaches
    // this machine only.
    url_host = kro_udp_local_address_towards(stream_group, local) ? kro_udp_dotted(local) : "127.0.0.1";
}

kro_rtspserver::~kro_rtspserver()
{
    // The thread object is moved out under the lock and destroyed after it. Joining with the lock
    // held would deadlock, because the thread may be waiting for it in answer() or reclaim().
    std::unique_ptr<c_rtsp_scheduler_thread> ending;
    {
        std::lock_guard<std::mutex> hold(lock);
        ending = std::move(scheduler_thread);
    }
    ending.reset();  // joins outside the lock, which the thread takes
}

int kro_rtspserver::rtsp_start_server()
{
    std::lock_guard<std::mutex> hold(lock);
    if (!set_up) {
        // Set before the attempt, so a failed listener is not tried again by later calls.
        set_up = true;
        singleton_ref<kro_config> cfg;
        const int stored = cfg->get_int("/io/rtp", "base_port", default_base_port);
        int base = std::clamp(stored, 1024, 65534);
        // RTP takes the even port and RTCP the odd one after it. A stored 8889 becomes 8888 and is
        // written back.
        base -= base % 2;
        if (base != stored)
            cfg->set_int("/io/rtp", "base_port", base);
        // Starts one step low because the code below adds 2 before returning: base 8888 is stored
        // as 8886 and the first call returns 8888, the next 8890.
        rtsp_next_port = base - 2;
        try {
            auto listener = std::make_unique<kro_tcp_listener>(-1, wanted_port);
            // The new thread may run at once, but its first answer() or reclaim() waits until this
            // function releases the lock.
            scheduler_thread = std::make_unique<c_rtsp_scheduler_thread>(*this, std::move(listener));
        } catch (const std::exception &e) {
            log_error(std::string("Failed to create RTSP server: ") + e.what());
        }
    }
    // 65534 is the last even port whose RTCP partner, 65535, still exists. Ports are handed out
    // even when the listener failed, so callers need server_exists() to learn of that.
    if (rtsp_next_port + 2 > 65534)
        return 0;
    rtsp_next_port += 2;
    return rtsp_next_port;
}

bool kro_rtspserver::server_exists()
{
    std::lock_guard<std::mutex> hold(lock);
    return scheduler_thread != nullptr;
}

int kro_rtspserver::bound_port()
{
    std::lock_guard<std::mutex> hold(lock);
    return scheduler_thread ? scheduler_thread->bound_port() : 0;
}

int kro_rtspserver::next_stream_number()
{
    std::lock_guard<std::mutex> hold(lock);
    return ++stream_numbers;
}

std::string kro_rtspserver::add_session(const std::string &name, const t_stream &stream)
{
    std::lock_guard<std::mutex> hold(lock);
    // Announcing a name again replaces its stream; players already set up under that name keep
    // their sessions.
    streams[name] = stream;
    // The listener's real port matters when the wanted port is 0; without a server the URL carries
    // the wanted one.
    const int port = scheduler_thread ? scheduler_thread->bound_port() : wanted_port;
    return "rtsp://" + url_host + ":" + std::to_string(port) + "/" + name;
}

void kro_rtspserver::remove_session(const std::string &name)
{
    std::lock_guard<std::mutex> hold(lock);
    streams.erase(name);
    // Sessions of the ended stream go with it, so their players get 454 on the next PLAY or
    // keep-alive. erase() returns the following iterator, which keeps the loop valid.
    for (auto it = player_sessions.begin(); it != player_sessions.end();)
        it = it->second.stream_name == name ? player_sessions.erase(it) : std::next(it);
}

std::size_t kro_rtspserver::session_count()
{
    std::lock_guard<std::mutex> hold(lock);
    return player_sessions.size();
}

void kro_rtspserver::reclaim(int64_t now_ms)
{
    std::lock_guard<std::mutex> hold(lock);
    // The comparison is strict: a session idle for exactly 65000 ms stays, one idle for 65001 ms
    // is erased.
    for (auto it = player_sessions.begin(); it != player_sessions.end();)
        it = now_ms - it->second.last_seen > int64_t(reclamation_seconds) * 1000 ? player_sessions.erase(it)
                                                                               : std::next(it);
}

std::vector<kro_rtspserver::t_unicast_target> kro_rtspserver::unicast_targets(const std::string &stream_name)
{
    std::lock_guard<std::mutex> hold(lock);
    // The targets are copied, so the caller can send to them without holding the lock.
    std::vector<t_unicast_target> targets;
    for (const auto &[id, session] : player_sessions)
        if (session.playing && session.unicast.address != 0 && session.stream_name == stream_name)
            targets.push_back(session.unicast);
    return targets;
}

// Rejects oversized and malformed requests before taking the lock, since those replies need no
// shared state. After that the lock is held to the end, which keeps the session and stream
// iterators valid. The mutex is not recursive, so nothing below may call a public method that
// locks it, such as session_count().
std::string kro_rtspserver::answer(const std::string &text, int64_t now_ms, bool &close_after, long peer_address)
{
    close_after = false;
    if (text.size() > max_request) {
        close_after = true;
        return status_line(413) + "\r\n";
    }
    const t_request r = parse_request(text);
    const std::string cseq = r.header("cseq");
    std::size_t body = 0;
    bool too_large = false;
    const bool length_ok = body_length(r.header("content-length"), body, too_large);
    if (!r.well_formed || cseq.empty() || !length_ok) {
        close_after = true;
        // The CSeq is echoed when it was read. A declared body above the limit gives 413, other
        // faults 400.
        return status_line(too_large ? 413 : 400) + (cseq.empty() ? "" : "CSeq: " + cseq + "\r\n") + "\r\n";
    }
    const std::string head = "CSeq: " + cseq + "\r\nServer: Kroventis\r\n";
    // Builds each reply after this point, so all carry the CSeq. Content-Length is sent only with
    // a body; without one the blank line ends the reply.
    auto reply = [&](int code, const std::string &headers = "", const std::string &body_text = "") {
        std::string out = status_line(code) + head + headers;
        if (!body_text.empty())
            out += "Content-Length: " + std::to_string(body_text.size()) + "\r\n";
        return out + "\r\n" + body_text;
    };

    std::lock_guard<std::mutex> hold(lock);
    // A named session is one of ours and is alive while its player asks.
    std::string session_id = r.header("session");
    // Players may send the id back with parameters, as in "ID;timeout=65"; only the part before
    // the semicolon is the key.
    session_id = session_id.substr(0, session_id.find(';'));
    auto session = player_sessions.find(session_id);
    // Any request that names a live session refreshes it, OPTIONS included, before the method is
    // looked at.
    if (session != player_sessions.end())
        session->second.last_seen = now_ms;
    const std::string session_line =
        session_id.empty() ? "" : "Session: " + session_id + ";timeout=" + std::to_string(reclamation_seconds) + "\r\n";

    if (r.method == "OPTIONS")
        return reply(200, std::string("Public: ") + public_methods + "\r\n");
    if (r.method == "GET_PARAMETER") {
        // Without a session id the request is still answered 200, so it can keep just the
        // connection alive.
        if (!session_id.empty() && session == player_sessions.end())
            return reply(454);
        return reply(200, session_line);
    }
    const std::string name = stream_of(r.url);
    if (r.method == "DESCRIBE") {
        auto stream = streams.find(name);
        if (stream == streams.end())
            return reply(404);
        // The base is the URL the player asked for, as it reached us.
        const std::string base = r.url.back() == '/' ? r.url : r.url + "/";
        return reply(200, "Content-Base: " + base + "\r\nContent-Type: application/sdp\r\n", stream->second.sdp);
    }
    if (r.method == "SETUP") {
        auto stream = streams.find(name);
        if (stream == streams.end())
            return reply(404);
        if (!session_id.empty() && session == player_sessions.end())
            return reply(454);
        // A session is created only after the stream was found, so a failed SETUP leaves none
        // behind. It starts as not playing, so unicast_targets() skips it until PLAY.
        if (session_id.empty()) {
            session_id = new_session_id();
            session = player_sessions.emplace(session_id, t_player_session{name, now_ms, false, {}}).first;
        }
        const t_stream &s = stream->second;
        const t_transport_offer offer = transport_offer(r.header("transport"));
        // Unicast goes to the player's own address only, never to one a
        // request names.
        std::string transport;
        if (offer.unicast && peer_address != 0) {
            session->second.unicast = {peer_address, offer.rtp_port, offer.rtcp_port};
            transport = "RTP/AVP;unicast;client_port=" + std::to_string(offer.rtp_port) + "-" +
                        std::to_string(offer.rtcp_port) + ";server_port=" + std::to_string(s.port) + "-" +
                        std::to_string(s.port + 1);
        } else {
            // Clears a target left by an earlier SETUP of the same session; address 0 keeps it out
            // of unicast_targets().
            session->second.unicast = {};
            transport = "RTP/AVP;multicast;destination=" + s.group + ";port=" + std::to_string(s.port) + "-" +
                        std::to_string(s.port + 1) + ";ttl=" + std::to_string(s.ttl);
        }
        return reply(200, "Transport: " + transport + "\r\nSession: " + session_id +
                              ";timeout=" + std::to_string(reclamation_seconds) + "\r\n");
    }
    if (r.method == "PLAY" || r.method == "TEARDOWN") {
        // A missing Session header also ends here, since no session is stored under an empty id.
        if (session == player_sessions.end())
            return reply(454);
        if (r.method == "TEARDOWN") {
            player_sessions.erase(session);
            return reply(200);
        }
        // This flag is all that PLAY changes; the sending side sees it at its next
        // unicast_targets() call.
        session->second.playing = true;
        return reply(200, session_line + "Range: npt=0.000-\r\n");
    }
    return reply(501, std::string("Public: ") + public_methods + "\r\n");
}

// --- the scheduler thread

struct c_rtsp_scheduler_thread::t_connection {
    kro_tcp_stream stream;
    long peer_address = 0;
    std::string buffer;
    int64_t last_seen = 0;
    // Since when the connection waits for a whole request: its start, or
    // the first byte of the request that is not complete yet.
    int64_t waiting_since = 0;
    bool answered = false;  // has sent at least one whole request
};

c_rtsp_scheduler_thread::c_rtsp_scheduler_thread(kro_rtspserver &server, std::unique_ptr<kro_tcp_listener> listener)
    : server(server), listener(std::move(listener))
{
    // Started in the body, once all members exist, because Entry() uses the listener and the stop
    // pipe at once.
    thread = std::thread([this] { Entry(); });
}

c_rtsp_scheduler_thread::~c_rtsp_scheduler_thread()
{
    // The stop must come before the join: it wakes the poll, which otherwise would go on and the
    // join would never return.
    stop.stop();
    if (thread.joinable())
        thread.join();
}

int c_rtsp_scheduler_thread::bound_port() const { return listener->bound_port(); }

// One round polls, serves the readable connections, removes the dropped ones, accepts at most one
// new connection and expires old sessions. The order matters: watched and drop are indexed by
// position in connections, so that vector must not change size until the serving loop is done. The
// thread calls server.clock without a lock, so the clock may be replaced only before the thread
// starts.
void c_rtsp_scheduler_thread::Entry()
{
    using t_framing = kro_rtspserver::t_framing;
    std::vector<t_connection> connections;
    std::vector<pollfd> watched;
    std::vector<char> chunk(4096);
    while (!stop.stopped()) {
        const int idle_limit = std::max(1, server.idle_limit_ms.load());
        // Slot 0 is the stop pipe, slot 1 the listener, and connection i has slot i + 2.
        watched.assign({{stop.wait_handle(), POLLIN, 0}, {listener->handle(), POLLIN, 0}});
        for (const t_connection &c : connections)
            watched.push_back({c.stream.handle(), POLLIN, 0});
        // An interrupted poll leaves the revents at the zeros assigned above, so the round goes on
        // as if it had timed out.
        if (poll(watched.data(), nfds_t(watched.size()), std::min(poll_interval_ms, idle_limit)) < 0 &&
            errno != EINTR)
            break;
        if (stop.stopped())
            break;
        const int64_t now = server.clock();
        std::vector<bool> drop(connections.size(), false);
        for (std::size_t i = 0; i < connections.size(); ++i) {
            t_connection &c = connections[i];
            if (!(watched[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) {
                // A connection that keeps a request unfinished, or never
                // sends one, holds a place only for the idle limit.
                const bool waiting = !c.answered || !c.buffer.empty();
                drop[i] = (waiting && now - c.waiting_since > idle_limit) ||
                          now - c.last_seen > int64_t(kro_rtspserver::reclamation_seconds) * 1000;
                continue;
            }
            // Never more than one request over the limit is kept.
            const std::size_t room = kro_rtspserver::max_request + 1 - std::min(c.buffer.size(),
                                                                                kro_rtspserver::max_request);
            const long n = c.stream.read_some(chunk.data(), std::min(chunk.size(), room), 0, stop);
            if (n <= 0 && n != kro_tcp_stream::timed_out) {
                drop[i] = true;
                continue;
            }
            if (n > 0) {
                // The wait starts with the first byte of a follow-up request. A connection that
                // has not been answered yet keeps its opening time instead.
                if (c.buffer.empty() && c.answered)
                    c.waiting_since = now;
                c.buffer.append(chunk.data(), std::size_t(n));
            }
            c.last_seen = now;
            std::size_t length = 0;
            // Players may send several requests in one go, so the loop answers until the buffer is
            // empty or holds only an incomplete one.
            while (!drop[i] && !c.buffer.empty()) {
                const t_framing framing = kro_rtspserver::frame_request(c.buffer, length);
                if (framing == t_framing::partial && c.buffer.size() <= kro_rtspserver::max_request)
                    break;
                // A partial request gets this far only when the buffer is over the limit. Its
                // length may exceed the buffer if the body is incomplete; substr() and erase()
                // then stop at the end.
                const std::string request = c.buffer.substr(0, length);
                c.buffer.erase(0, length);
                // Anything but a whole request closes the connection after the reply, because
                // where the next request would begin is not known.
                bool close_after = framing != t_framing::whole;
                bool closing = false;
                const std::string reply = server.answer(request, now, closing, c.peer_address);
                close_after = close_after || closing;
                c.answered = true;
                c.waiting_since = now;
                if (!c.stream.write_all(reply.data(), reply.size(), write_limit_ms, stop) || close_after)
                    drop[i] = true;
            }
        }
        // Erasing from the back keeps the lower indices in step with drop.
        for (std::size_t i = connections.size(); i-- > 0;)
            if (drop[i])
                connections.erase(connections.begin() + long(i));
        if (watched[1].revents & POLLIN) {
            std::optional<kro_tcp_stream> next = listener->accept_next(0, stop);
            if (next) {
                // Past the limit the longest idle connection gives way,
                // first among those that never sent a whole request.
                if (connections.size() >= kro_rtspserver::max_connections) {
                    // Unanswered connections sort before answered ones, and within either group
                    // the smallest last_seen wins.
                    auto oldest = std::min_element(connections.begin(), connections.end(),
                                                   [](const t_connection &a, const t_connection &b) {
                                                       if (a.answered != b.answered)
                                                           return !a.answered;
                                                       return a.last_seen < b.last_seen;
                                                   });
                    connections.erase(oldest);
                }
                long address = 0;
                int port = 0;
                // With address 0, answer() offers the multicast transport, as there is nowhere to
                // send unicast. The endpoint is read here because next is moved from below.
                if (!next->peer_endpoint(address, port))
                    address = 0;
                connections.push_back({std::move(*next), address, std::string(), now, now, false});
            }
        }
        server.reclaim(now);
    }
}
