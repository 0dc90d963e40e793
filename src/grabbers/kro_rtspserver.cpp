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

constexpr int poll_interval_ms = 1000;
constexpr int write_limit_ms = 1000;
// The group the streams go to: the local address multicast leaves from.
constexpr long stream_group = (239L << 24) | (255L << 16) | (42L << 8) | 42L;

int64_t monotonic_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string lower(std::string text)
{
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

t_request parse_request(const std::string &text)
{
    t_request r;
    std::size_t at = 0;
    auto next_line = [&](std::string &line) {
        if (at >= text.size())
            return false;
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        at = end + 1;
        return true;
    };
    std::string line;
    if (!next_line(line))
        return r;
    const std::size_t s1 = line.find(' '), s2 = line.rfind(' ');
    if (s1 == std::string::npos || s2 == s1 || line.compare(s2 + 1, 5, "RTSP/") != 0)
        return r;
    r.method = line.substr(0, s1);
    r.url = trim(line.substr(s1 + 1, s2 - s1 - 1));
    if (r.method.empty() || r.url.empty())
        return r;
    while (next_line(line) && !line.empty()) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return r;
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
    const char *text = "OK";
    switch (code) {
    case 400: text = "Bad Request"; break;
    case 404: text = "Not Found"; break;
    case 413: text = "Request Entity Too Large"; break;
    case 454: text = "Session Not Found"; break;
    case 455: text = "Method Not Valid in This State"; break;
    case 461: text = "Unsupported Transport"; break;
    case 501: text = "Not Implemented"; break;
    default: break;
    }
    return "RTSP/1.0 " + std::to_string(code) + " " + text + "\r\n";
}

const char *public_methods = "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, GET_PARAMETER";

std::string new_session_id()
{
    static std::mt19937_64 generator{std::random_device{}()};
    static std::mutex generator_lock;
    std::lock_guard<std::mutex> hold(generator_lock);
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(generator()));
    return text;
}

// The transport a SETUP asks for is multicast RTP.
bool asks_for_multicast(const std::string &transport)
{
    const std::string t = lower(transport);
    std::size_t start = 0;
    while (start <= t.size()) {
        std::size_t end = t.find(',', start);
        if (end == std::string::npos)
            end = t.size();
        const std::string spec = t.substr(start, end - start);
        if (trim(spec).rfind("rtp/avp", 0) == 0 && spec.find("multicast") != std::string::npos &&
            spec.find("unicast") == std::string::npos && spec.find("/tcp") == std::string::npos)
            return true;
        start = end + 1;
    }
    return false;
}

// Where a request's header ends and how long the whole request is; false
// while it is not complete.
bool complete_request(const std::string &buffer, std::size_t &length)
{
    std::size_t end = buffer.find("\r\n\r\n");
    std::size_t gap = 4;
    const std::size_t bare = buffer.find("\n\n");
    if (bare != std::string::npos && (end == std::string::npos || bare < end)) {
        end = bare;
        gap = 2;
    }
    if (end == std::string::npos)
        return false;
    const t_request head = parse_request(buffer.substr(0, end + gap));
    std::size_t body = 0;
    const std::string declared = head.header("content-length");
    if (!declared.empty()) {
        char *stop = nullptr;
        const unsigned long n = std::strtoul(declared.c_str(), &stop, 10);
        body = (stop && *stop == '\0' && n <= kro_rtspserver::max_request) ? std::size_t(n)
                                                                            : kro_rtspserver::max_request + 1;
    }
    length = end + gap + body;
    return buffer.size() >= length;
}

}  // namespace

// --- the responder

kro_rtspserver::kro_rtspserver(int port) : clock(monotonic_ms), wanted_port(port)
{
    long local = 0;
    url_host = kro_udp_local_address_towards(stream_group, local) ? kro_udp_dotted(local) : "127.0.0.1";
}

kro_rtspserver::~kro_rtspserver()
{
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
        set_up = true;
        singleton_ref<kro_config> cfg;
        const int stored = cfg->get_int("/io/rtp", "base_port", default_base_port);
        int base = std::clamp(stored, 1024, 65534);
        base -= base % 2;
        if (base != stored)
            cfg->set_int("/io/rtp", "base_port", base);
        rtsp_next_port = base - 2;
        try {
            auto listener = std::make_unique<kro_tcp_listener>(-1, wanted_port);
            scheduler_thread = std::make_unique<c_rtsp_scheduler_thread>(*this, std::move(listener));
        } catch (const std::exception &e) {
            log_error(std::string("Failed to create RTSP server: ") + e.what());
        }
    }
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
    streams[name] = stream;
    const int port = scheduler_thread ? scheduler_thread->bound_port() : wanted_port;
    return "rtsp://" + url_host + ":" + std::to_string(port) + "/" + name;
}

void kro_rtspserver::remove_session(const std::string &name)
{
    std::lock_guard<std::mutex> hold(lock);
    streams.erase(name);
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
    for (auto it = player_sessions.begin(); it != player_sessions.end();)
        it = now_ms - it->second.last_seen > int64_t(reclamation_seconds) * 1000 ? player_sessions.erase(it)
                                                                               : std::next(it);
}

std::string kro_rtspserver::answer(const std::string &text, int64_t now_ms, bool &close_after)
{
    close_after = false;
    if (text.size() > max_request) {
        close_after = true;
        return status_line(413) + "\r\n";
    }
    const t_request r = parse_request(text);
    const std::string cseq = r.header("cseq");
    if (!r.well_formed || cseq.empty()) {
        close_after = true;
        return status_line(400) + (cseq.empty() ? "" : "CSeq: " + cseq + "\r\n") + "\r\n";
    }
    const std::string head = "CSeq: " + cseq + "\r\nServer: Kroventis\r\n";
    auto reply = [&](int code, const std::string &headers = "", const std::string &body = "") {
        std::string out = status_line(code) + head + headers;
        if (!body.empty())
            out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return out + "\r\n" + body;
    };

    std::lock_guard<std::mutex> hold(lock);
    // A named session is one of ours and is alive while its player asks.
    std::string session_id = r.header("session");
    session_id = session_id.substr(0, session_id.find(';'));
    auto session = player_sessions.find(session_id);
    if (session != player_sessions.end())
        session->second.last_seen = now_ms;
    const std::string session_line =
        session_id.empty() ? "" : "Session: " + session_id + ";timeout=" + std::to_string(reclamation_seconds) + "\r\n";

    if (r.method == "OPTIONS")
        return reply(200, std::string("Public: ") + public_methods + "\r\n");
    if (r.method == "GET_PARAMETER") {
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
        if (!asks_for_multicast(r.header("transport")))
            return reply(461);
        if (!session_id.empty() && session == player_sessions.end())
            return reply(454);
        if (session_id.empty()) {
            session_id = new_session_id();
            player_sessions[session_id] = {name, now_ms, false};
        }
        const t_stream &s = stream->second;
        return reply(200, "Transport: RTP/AVP;multicast;destination=" + s.group + ";port=" + std::to_string(s.port) +
                              "-" + std::to_string(s.port + 1) + ";ttl=" + std::to_string(s.ttl) + "\r\nSession: " +
                              session_id + ";timeout=" + std::to_string(reclamation_seconds) + "\r\n");
    }
    if (r.method == "PLAY" || r.method == "TEARDOWN") {
        if (session == player_sessions.end())
            return reply(454);
        if (r.method == "TEARDOWN") {
            player_sessions.erase(session);
            return reply(200);
        }
        session->second.playing = true;
        return reply(200, session_line + "Range: npt=0.000-\r\n");
    }
    return reply(501, std::string("Public: ") + public_methods + "\r\n");
}

// --- the scheduler thread

struct c_rtsp_scheduler_thread::t_connection {
    kro_tcp_stream stream;
    std::string buffer;
    int64_t last_seen = 0;
};

c_rtsp_scheduler_thread::c_rtsp_scheduler_thread(kro_rtspserver &server, std::unique_ptr<kro_tcp_listener> listener)
    : server(server), listener(std::move(listener))
{
    thread = std::thread([this] { Entry(); });
}

c_rtsp_scheduler_thread::~c_rtsp_scheduler_thread()
{
    stop.stop();
    if (thread.joinable())
        thread.join();
}

int c_rtsp_scheduler_thread::bound_port() const { return listener->bound_port(); }

void c_rtsp_scheduler_thread::Entry()
{
    std::vector<t_connection> connections;
    std::vector<pollfd> watched;
    std::vector<char> chunk(4096);
    while (!stop.stopped()) {
        watched.assign({{stop.wait_handle(), POLLIN, 0}, {listener->handle(), POLLIN, 0}});
        for (const t_connection &c : connections)
            watched.push_back({c.stream.handle(), POLLIN, 0});
        if (poll(watched.data(), nfds_t(watched.size()), poll_interval_ms) < 0 && errno != EINTR)
            break;
        if (stop.stopped())
            break;
        const int64_t now = server.clock();
        std::vector<bool> drop(connections.size(), false);
        for (std::size_t i = 0; i < connections.size(); ++i) {
            t_connection &c = connections[i];
            if (!(watched[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) {
                drop[i] = now - c.last_seen > int64_t(kro_rtspserver::reclamation_seconds) * 1000;
                continue;
            }
            const long n = c.stream.read_some(chunk.data(), chunk.size(), 0, stop);
            if (n <= 0 && n != kro_tcp_stream::timed_out) {
                drop[i] = true;
                continue;
            }
            if (n > 0)
                c.buffer.append(chunk.data(), std::size_t(n));
            c.last_seen = now;
            std::size_t length = 0;
            while (!drop[i] && !c.buffer.empty()) {
                const bool whole = complete_request(c.buffer, length);
                if (!whole && c.buffer.size() <= kro_rtspserver::max_request)
                    break;
                const std::string request = whole ? c.buffer.substr(0, length) : c.buffer;
                c.buffer.erase(0, whole ? length : c.buffer.size());
                bool close_after = false;
                const std::string reply = server.answer(request, now, close_after);
                if (!c.stream.write_all(reply.data(), reply.size(), write_limit_ms, stop) || close_after)
                    drop[i] = true;
            }
        }
        for (std::size_t i = connections.size(); i-- > 0;)
            if (drop[i])
                connections.erase(connections.begin() + long(i));
        if (watched[1].revents & POLLIN) {
            std::optional<kro_tcp_stream> next = listener->accept_next(0, stop);
            // Past the limit the newcomer is closed at once.
            if (next && connections.size() < kro_rtspserver::max_connections)
                connections.push_back({std::move(*next), std::string(), now});
        }
        server.reclaim(now);
    }
}
