#pragma once
// The RTSP responder shared by every network grabber. It announces each
// grabber's multicast stream as a session "rtsp://HOST:9000/krostream_N"
// and answers players: OPTIONS, DESCRIBE (the stream's SDP), SETUP, PLAY,
// TEARDOWN and GET_PARAMETER (keep-alive). A SETUP that offers unicast UDP
// with client ports is served unicast: once it plays, the stream also sends
// to those ports of the player's own address; every other SETUP gets the
// multicast transport of the group the stream is sent to. It hands out the
// streams' RTP ports and numbers. No authentication: it only describes streams that
// anyone on the network receives anyway.
//
// The listening socket and the scheduler thread are made at the first port
// request (rtsp_start_server), once per run; when the port is taken the
// failure is logged once ("Failed to create RTSP server: ...") and nothing
// streams. Requests over max_request bytes, a bad Content-Length and
// interleaved data are refused at once and the connection closed; a
// connection that has not sent a whole request within idle_limit_ms (since
// it opened or since its unfinished request began) is closed; past
// max_connections the longest idle connection gives way to a new one; a
// session or a connection idle for reclamation_seconds ends. The thread
// ends by its stop pipe and is joined. Any thread may call the public
// operations; the sessions are kept under one lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kro_tcp.h"

class kro_rtspserver;

// The thread that serves the players: one poll over the listener, the stop
// pipe and every connection.
class c_rtsp_scheduler_thread {
public:
    c_rtsp_scheduler_thread(kro_rtspserver &server, std::unique_ptr<kro_tcp_listener> listener);
    // Stops by the pipe and joins.
    ~c_rtsp_scheduler_thread();
    c_rtsp_scheduler_thread(const c_rtsp_scheduler_thread &) = delete;
    c_rtsp_scheduler_thread &operator=(const c_rtsp_scheduler_thread &) = delete;

    void Entry();
    int bound_port() const;

private:
    struct t_connection;
    kro_rtspserver &server;
    std::unique_ptr<kro_tcp_listener> listener;
    kro_tcp_stop stop;
    std::thread thread;
};

class kro_rtspserver {
public:
    static constexpr int rtsp_server_port = 9000;
    static constexpr std::size_t max_request = 8192;
    static constexpr std::size_t max_connections = 64;
    static constexpr int reclamation_seconds = 65;
    static constexpr int default_base_port = 8888;
    static constexpr int default_idle_limit_ms = 5000;

    // The multicast destination of one stream.
    struct t_stream {
        std::string sdp;
        std::string group;
        int port = 0;  // RTP; RTCP is port + 1
        int ttl = 0;
    };
    // Where a unicast player receives: its address, RTP and RTCP ports.
    struct t_unicast_target {
        long address = 0;  // host order; 0: none
        int rtp_port = 0, rtcp_port = 0;
    };
    // How much of a buffer the next request takes: whole (length), not yet
    // complete, or refused at once (interleaved data, a bad Content-Length:
    // length is its header).
    enum class t_framing { partial, whole, refused };
    static t_framing frame_request(const std::string &buffer, std::size_t &length);

    // port 0 (tests): a free port the system chooses.
    explicit kro_rtspserver(int port = rtsp_server_port);
    ~kro_rtspserver();
    kro_rtspserver(const kro_rtspserver &) = delete;
    kro_rtspserver &operator=(const kro_rtspserver &) = delete;

    // The RTP port of a new stream: "base_port" of "/io/rtp" (even, 1024 to
    // 65534, written back) for the first, then 2 more for each; ports of
    // ended streams are not given again. 0 when none is left. The first
    // call also makes the listening socket and starts the thread.
    int rtsp_start_server();
    // Whether the listening socket exists (false before the first port
    // request and after its failure).
    bool server_exists();
    // 1 for the first stream of the run, then 2, ...: never given twice.
    int next_stream_number();

    // Announces a stream under name; the session's URL.
    std::string add_session(const std::string &name, const t_stream &stream);
    void remove_session(const std::string &name);
    // The port players connect to (0 while there is no server).
    int bound_port();

    // One whole request from peer_address (host order) to its whole answer,
    // at time now_ms of clock. Whether the connection is to be closed after
    // the answer.
    std::string answer(const std::string &request, int64_t now_ms, bool &close_after,
                       long peer_address = 0x7F000001);
    // The unicast players of a stream that play now.
    std::vector<t_unicast_target> unicast_targets(const std::string &stream_name);
    // Ends the sessions idle since before now_ms - reclamation_seconds.
    void reclaim(int64_t now_ms);
    // Live player sessions.
    std::size_t session_count();

    // Milliseconds of a monotonic clock; tests inject their own.
    std::function<int64_t()> clock;
    // The host part of the URLs: the address multicast leaves from, or
    // 127.0.0.1. Tests may set it.
    std::string url_host;
    // How long a connection may wait without a whole request; tests shorten it.
    std::atomic<int> idle_limit_ms{default_idle_limit_ms};

private:
    struct t_player_session {
        std::string stream_name;
        int64_t last_seen = 0;
        bool playing = false;
        t_unicast_target unicast;
    };

    std::mutex lock;
    int wanted_port;
    int rtsp_next_port = 0;
    int stream_numbers = 0;
    bool set_up = false;
    std::map<std::string, t_stream> streams;
    std::map<std::string, t_player_session> player_sessions;
    std::unique_ptr<c_rtsp_scheduler_thread> scheduler_thread;
};

// Made by the shell's shared objects before the editor, gone after it.
extern kro_rtspserver *global_rtspserver;
