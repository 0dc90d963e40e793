#pragma once
// The "Net Grabber": its rectangle of the output leaves the machine as a live
// MPEG-2 video stream. Each grabber owns a stream thread that encodes the
// latest grabbed frame every 40 ms and sends it by RTP (RFC 2250, payload
// type 32) to the multicast group 239.255.42.42 on its own port pair (RTCP
// on the next port), and to the players the responder serves unicast, and
// announces it at the shared RTSP responder as "krostream_N"
// (rtsp://HOST:9000/krostream_N). Port and N are given when the grabber is
// made, so grabbers loaded from one file keep the file's order; "Make SDP file" writes the
// stream's SDP for players that open files. The stream starts once the
// grabber has a grab size, at that size, which it keeps; later sizes are
// scaled to it. GUI thread, but for Entry.
//
// Record in keystone files:
//   <Keystone2Grabber_IPSink grabsize_x grabsize_y>   each 0 .. 4096
//     <Keystone2Element .../>
//   </Keystone2Grabber_IPSink>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <tinyxml.h>

#include "grabbers/kro_grabberkinds.h"
#include "grabbers/kro_keystone2grabber.h"

class Kroventis_GrabberSource;
class kro_rtspserver;

class kro_keystone2grabber_ipsink : public kro_keystone2grabber {
public:
    static constexpr int type_grabber_ip = 10;
    enum : int { code_sdp_file = 0, code_settings = 1 };
    static constexpr int stream_bit_rate = 20971520;
    static constexpr int stream_ttl = 7;
    static constexpr const char *stream_group = "239.255.42.42";
    // The stream's picture interval.
    static constexpr int frame_interval_ms = 40;

    kro_keystone2grabber_ipsink();
    // Stops the stream thread and joins it (within one picture interval).
    ~kro_keystone2grabber_ipsink() override;

    // The stream thread's body: wait for a size, set-up on the port and
    // number given at construction, the stream until the grabber goes,
    // teardown.
    virtual void Entry();

    void on_mouse(t_widget_mouse_event &event) override;
    void save(TiXmlNode *parent_node) override;
    void load(TiXmlElement *node, intptr_t context) override;
    // The panel's buttons (origin 1): 0 the SDP file, 1 the settings.
    void command(float code, float value, float value2, float origin) override;
    // Read-back, then the pixels handed to the stream.
    void before_draw_and_render() override;
    void grab_size_dialog() override { settings_dialog(); }
    bool set_grab_size(int width, int height) override;
    // "Network Grabber Settings": the grab size (fixed once there is one)
    // and the rectangle; closing it without OK gives 256 x 256 at
    // (0.25, 0.25) with half extents 0.1.
    virtual void settings_dialog();
    // "Save Session SDP File": the stream's SDP (empty before the stream is
    // announced) through a replacement file; a failure is reported.
    void write_sdp_file();

    // Any thread: copies under the stream lock.
    std::string stream_url_now();
    std::string sdp_description_now();
    std::string session_name_now();
    // The RTP port the stream was given (0 before it asked).
    int stream_port() const { return port.load(); }
    // Whether the stream thread has ended (after a set-up failure, say).
    bool stream_ended() const { return ended.load(); }

    // Where streams go: stream_group; tests that run outside a network
    // namespace of their own send to loopback instead. Set before any grabber.
    static std::string destination;

    // Every live network grabber, under its lock.
    static std::set<kro_keystone2grabber_ipsink *> network_grabbers;
    static std::mutex network_grabbers_lock;

    std::atomic<bool> stop_requested{false};

private:
    // Waits until the next tick at_ms (monotonic) or the stop; false on stop.
    bool wait_until(int64_t at_ms);
    void stream(kro_rtspserver &server, int width, int height);

    std::mutex stream_lock;  // guards the texts and the source pointer
    std::condition_variable wake;
    std::string stream_url, sdp_description, session_name;
    std::unique_ptr<Kroventis_GrabberSource> source;
    // The grab size as the stream thread sees it.
    int wanted_width = 0, wanted_height = 0;
    std::atomic<int> port{0};
    int stream_number = 0;  // given with the port, before the thread starts
    std::atomic<bool> ended{false};
    std::atomic<bool> url_changed{false};
    std::thread stream_thread;
};

// The kind's row in the grabber table.
extern const kro_grabberkind kro_keystone2grabber_ipsink_kind;
