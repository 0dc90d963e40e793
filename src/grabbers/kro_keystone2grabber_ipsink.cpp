/*
 * Each network grabber runs a thread of its own that encodes its picture as MPEG-2 video and sends
 * it over RTP to a multicast group and to the unicast players the RTSP server names. The GUI
 * thread reads the output back each frame and copies it into a shared source; the stream thread
 * takes pictures from that source at a fixed rate, independent of the drawing. stream_lock guards
 * the source, the wanted size and the session texts, and wake ends the thread's waits. The thread
 * begins streaming once the grabber has a width and a height, and the destructor stops and joins
 * it.
 */
#include "grabbers/kro_keystone2grabber_ipsink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "core/kro_error.h"
#include "core/kro_replacefile.h"
#include "grabbers/FFMPEGEncoder.h"
#include "grabbers/Kroventis_GrabberSource.h"
#include "grabbers/kro_dialog_ipgrabber.h"
#include "grabbers/kro_rtspserver.h"
#include "platform/kro_udp.h"
#include "show/kro_editor.h"
#include "widgets/kro_asker.h"

std::set<kro_keystone2grabber_ipsink *> kro_keystone2grabber_ipsink::network_grabbers;
std::mutex kro_keystone2grabber_ipsink::network_grabbers_lock;
// Read once when a stream starts, so a new value reaches only the streams begun after it.
std::string kro_keystone2grabber_ipsink::destination = kro_keystone2grabber_ipsink::stream_group;

namespace {

kro_keystone2grabber *make_ip_grabber() { return new kro_keystone2grabber_ipsink; }

// Runs right after a grabber is added. The dialog gives it a size, and that size is what releases
// the waiting stream thread.
void ip_grabber_added(kro_keystone2grabber &grabber)
{
    static_cast<kro_keystone2grabber_ipsink &>(grabber).settings_dialog();
}

// The steady clock does not jump when the system time is set, which would stall or rush the
// stream. wait_until turns these milliseconds back into a time point of the same clock, so the two
// must stay on one clock.
int64_t monotonic_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string host_name()
{
    // POSIX leaves open whether a name that was cut short is terminated, so the last byte is kept
    // out of the call and set to zero.
    char name[101] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    name[100] = '\0';
    return name;
}

std::string av_error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The RTP muxer's packets, whole: RTCP is told apart as the RTP protocol
// of FFmpeg does it.
bool is_rtcp(const uint8_t *packet, int size)
{
    // The second byte of an RTP packet holds the marker bit and the payload type: type 32 gives
    // 32, or 160 with the marker set, and both lie outside these ranges. An RTCP sender report has
    // 200 there and is recognised.
    return size >= 2 && ((packet[1] >= 192 && packet[1] <= 195) || (packet[1] >= 200 && packet[1] <= 210));
}

// One stream's RTP sender: FFmpeg's RTP muxer (MPEG video as RFC 2250,
// payload type 32) with RTCP sender reports that carry the host name as
// CNAME. Each packet goes to the group and port (RTCP to the next port)
// and to every unicast player of the stream.
class rtp_output {
public:
    static constexpr int max_packet = 1472;

    rtp_output(const std::string &group, int port_, int ttl, int width, int height) : port(port_)
    {
        // Each failure in this constructor throws; the exception passes through stream() and is
        // logged in Entry(), and the grabber then goes without a stream.
        if (!kro_udp_resolve(group, group_address))
            throw std::runtime_error("cannot resolve " + group);
        socket = std::make_unique<kro_udp_receiver>(-1, 0);
        socket->set_multicast_ttl(ttl);
        // The URL names the destination in the session's description.
        url = "rtp://" + group + ":" + std::to_string(port) + "?ttl=" + std::to_string(ttl);
        if (avformat_alloc_output_context2(&context, nullptr, "rtp", url.c_str()) < 0 || !context)
            throw std::runtime_error("could not make the RTP muxer.");
        stream = avformat_new_stream(context, nullptr);
        auto *buffer = static_cast<unsigned char *>(av_malloc(max_packet));
        if (buffer)
            context->pb = avio_alloc_context(buffer, max_packet, 1, this, nullptr, write_packet, nullptr);
        if (!stream || !context->pb) {
            av_free(buffer);
            release();
            throw std::runtime_error("could not alloc video stream.");
        }
        // The RTP muxer cuts the picture into packets by this size and flushes each one, so
        // write_packet gets one whole packet per call. is_rtcp depends on that, since it looks at
        // the second byte of the data.
        context->pb->max_packet_size = max_packet;
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_MPEG2VIDEO;
        stream->codecpar->width = width;
        stream->codecpar->height = height;
        stream->time_base = AVRational{1, 25};
        // The title becomes the s= line of the description, which sdp() looks for.
        av_dict_set(&context->metadata, "title", "Session streamed by Kroventis", 0);
        av_opt_set(context->priv_data, "cname", host_name().c_str(), 0);
        const int result = avformat_write_header(context, nullptr);
        if (result < 0) {
            // An object whose constructor throws gets no destructor call, so the muxer is released
            // by hand here. started is still false, so no trailer is written for a header that
            // failed.
            release();
            throw std::runtime_error("could not start " + url + ": " + av_error_text(result));
        }
        started = true;
    }
    ~rtp_output() { release(); }
    rtp_output(const rtp_output &) = delete;
    rtp_output &operator=(const rtp_output &) = delete;

    // The session's description, with the info line players show.
    std::string sdp()
    {
        char text[4096] = {};
        if (av_sdp_create(&context, 1, text, sizeof text) < 0)
            return {};
        std::string description = text;
        const std::size_t s = description.find("\ns=");
        if (s != std::string::npos) {
            // The search starts behind the newline that was found, so it gives the end of the s=
            // line itself. SDP fixes the order of its lines and i= belongs directly after s=,
            // which is why the text is inserted there and not appended.
            const std::size_t end = description.find('\n', s + 1);
            description.insert(end == std::string::npos ? description.size() : end + 1, "i=Kroventis\r\n");
        }
        return description;
    }

    // The unicast players the next packets also go to.
    void set_players(std::vector<kro_rtspserver::t_unicast_target> now) { players = std::move(now); }

    // One whole picture as picture number index; false with the reason.
    bool send(const kro_encoded_frame &frame, int64_t index, std::string &why)
    {
        AVPacket *packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, int(frame.bytes.size())) < 0) {
            av_packet_free(&packet);
            why = "out of memory";
            return false;
        }
        std::copy(frame.bytes.begin(), frame.bytes.end(), packet->data);
        packet->stream_index = 0;
        // Writing the header may replace the stream's time base, and for RTP video FFmpeg uses
        // 1/90000, so times are converted from 25ths of a second: picture 25 gets 90000 and each
        // picture lasts 3600. The time follows the index, so a picture that was skipped leaves a
        // gap and does not shift the later ones.
        packet->pts = packet->dts = av_rescale_q(index, AVRational{1, 25}, stream->time_base);
        packet->duration = av_rescale_q(1, AVRational{1, 25}, stream->time_base);
        if (frame.key_frame)
            packet->flags |= AV_PKT_FLAG_KEY;
        // av_write_frame leaves the packet with the caller, so it is freed here whether sending
        // worked or not.
        const int result = av_write_frame(context, packet);
        av_packet_free(&packet);
        if (result < 0)
            why = av_error_text(result);
        return result >= 0;
    }

private:
    static int write_packet(void *opaque, uint8_t *data, int size)
    {
        rtp_output &out = *static_cast<rtp_output *>(opaque);
        const bool rtcp = is_rtcp(data, size);
        // A failed send to a single player is ignored so that it does not disturb the others; only
        // a failure towards the group is reported to FFmpeg. RTCP goes to the player's own RTCP
        // port, and for the group to the next port, so 5004 is followed by 5005.
        for (const kro_rtspserver::t_unicast_target &player : out.players)
            out.socket->send_to(player.address, rtcp ? player.rtcp_port : player.rtp_port, data, std::size_t(size));
        if (!out.socket->send_to(out.group_address, rtcp ? out.port + 1 : out.port, data, std::size_t(size)))
            return AVERROR(errno ? errno : EIO);
        return size;
    }

    void release()
    {
        if (!context)
            return;
        // The trailer is written only after a successful header, and it may still send packets
        // through write_packet. The socket and the players must therefore exist at this point;
        // they do, because members are destroyed only after the destructor's body.
        if (started)
            av_write_trailer(context);
        if (context->pb) {
            // avio_context_free does not free the buffer, so that goes first. It is taken from the
            // context because FFmpeg may have replaced the one passed in.
            av_freep(&context->pb->buffer);
            avio_context_free(&context->pb);
        }
        avformat_free_context(context);
        context = nullptr;
    }

    std::string url;
    int port;
    long group_address = 0;
    std::unique_ptr<kro_udp_receiver> socket;
    // Replaced before each picture and read by write_packet, which FFmpeg calls from within
    // av_write_frame. Both happen on the stream thread, so the list needs no lock.
    std::vector<kro_rtspserver::t_unicast_target> players;
    AVFormatContext *context = nullptr;
    AVStream *stream = nullptr;
    bool started = false;
};

}  // namespace

const kro_grabberkind kro_keystone2grabber_ipsink_kind{kro_keystone2grabber_ipsink::type_grabber_ip,
                                                       "Keystone2Grabber_IPSink", "Network Grabber", make_ip_grabber,
                                                       ip_grabber_added};

kro_keystone2grabber_ipsink::kro_keystone2grabber_ipsink()
{
    type = type_grabber_ip;
    name_button.set_text(wxGetTranslation("Net Grabber"));
    framebuffer.four_channels = true;
    // Port and number in the order the grabbers are made, which is the
    // show's order when a keystone file is loaded.
    if (global_rtspserver) {
        port = global_rtspserver->rtsp_start_server();
        stream_number = global_rtspserver->next_stream_number();
    }
    // Started only after port and stream_number are set, because the thread reads both without a
    // lock. Without an RTSP server the thread ends at once.
    stream_thread = std::thread([this] { kro_keystone2grabber_ipsink::Entry(); });
    std::lock_guard<std::mutex> hold(network_grabbers_lock);
    network_grabbers.insert(this);
}

kro_keystone2grabber_ipsink::~kro_keystone2grabber_ipsink()
{
    {
        // The flag is set under the lock so that the thread cannot check it, find it false and
        // fall asleep just after the notification has passed. The join has to be finished before
        // the members go, since the thread uses them to its end.
        std::lock_guard<std::mutex> hold(stream_lock);
        stop_requested = true;
    }
    wake.notify_all();
    if (stream_thread.joinable())
        stream_thread.join();
    std::lock_guard<std::mutex> hold(network_grabbers_lock);
    network_grabbers.erase(this);
}

std::string kro_keystone2grabber_ipsink::stream_url_now()
{
    // The stream thread writes this text, so the caller gets a copy made under the lock. The two
    // methods below work the same way. None of them may be called with stream_lock already held,
    // since the mutex is not recursive.
    std::lock_guard<std::mutex> hold(stream_lock);
    return stream_url;
}

std::string kro_keystone2grabber_ipsink::sdp_description_now()
{
    std::lock_guard<std::mutex> hold(stream_lock);
    return sdp_description;
}

std::string kro_keystone2grabber_ipsink::session_name_now()
{
    std::lock_guard<std::mutex> hold(stream_lock);
    return session_name;
}

bool kro_keystone2grabber_ipsink::set_grab_size(int width, int height)
{
    if (!kro_keystone2grabber::set_grab_size(width, height))
        return false;
    {
        std::lock_guard<std::mutex> hold(stream_lock);
        // Only the first size with both edges above zero starts the stream and fixes the size of
        // its encoded picture. Later sizes reach the source through input_buffer in
        // before_draw_and_render.
        wanted_width = width;
        wanted_height = height;
    }
    wake.notify_all();
    return true;
}

// --- the stream thread

bool kro_keystone2grabber_ipsink::wait_until(int64_t at_ms)
{
    using namespace std::chrono;
    const steady_clock::time_point at{milliseconds(at_ms)};
    std::unique_lock<std::mutex> hold(stream_lock);
    // True once the time has come, false when the grabber is to stop. The wake-up from
    // set_grab_size does not cut the wait short, because the condition is still false then. A time
    // already past returns at once.
    return !wake.wait_until(hold, at, [this] { return stop_requested.load(); });
}

void kro_keystone2grabber_ipsink::Entry()
{
    // Sets ended on each way out of the thread, early returns included. As the first local it is
    // destroyed last, so the locks taken below are already released by then.
    struct mark_ended {
        std::atomic<bool> &ended;
        ~mark_ended() { ended = true; }
    } on_exit{ended};
    kro_rtspserver *server = global_rtspserver;
    if (!server)
        return;
    int w = 0, h = 0;
    {
        // A stream needs both edges: it starts once the grabber has them.
        std::unique_lock<std::mutex> hold(stream_lock);
        wake.wait(hold, [&] { return stop_requested || (wanted_width > 0 && wanted_height > 0); });
        if (stop_requested)
            return;
        w = wanted_width;
        h = wanted_height;
    }
    if (port == 0) {
        log_error("Network Grabber: no RTP port is left below 65535; the grabber does not stream");
        return;
    }
    if (!server->server_exists())
        return;  // the server's failure is logged once, where it happened
    const std::string name = "krostream_" + std::to_string(stream_number);
    {
        std::lock_guard<std::mutex> hold(stream_lock);
        session_name = name;
    }
    try {
        stream(*server, w, h);
    } catch (const std::exception &e) {
        log_error("Network Grabber " + name + ": " + e.what());
    }
    // Reached whether stream() returned or threw, so the session also goes when sending broke off
    // with an exception.
    server->remove_session(name);
    std::lock_guard<std::mutex> hold(stream_lock);
    source.reset();
}

void kro_keystone2grabber_ipsink::stream(kro_rtspserver &server, int width, int height)
{
    // The encoder and the RTP description get the size capped at the encoder's largest edge, while
    // the source is given the full grab size, since that is what the GUI thread will copy in.
    const int sw = std::min(width, FFMPEGEncoder::max_edge), sh = std::min(height, FFMPEGEncoder::max_edge);
    FFMPEGEncoder encoder("mpeg2video", sw, sh, stream_bit_rate);
    rtp_output output(destination, port, stream_ttl, sw, sh);
    auto made = std::make_unique<Kroventis_GrabberSource>(encoder, Kroventis_GrabberSource::pixel_order::bgra);
    made->set_size(width, height);
    const std::string description = output.sdp();
    const std::string name = session_name_now();
    const std::string url = server.add_session(name, {description, destination, port, stream_ttl});
    {
        std::lock_guard<std::mutex> hold(stream_lock);
        // Published together under the lock, after the session exists, so that the GUI thread
        // finds the URL, the description and the source either all set or not at all.
        stream_url = url;
        sdp_description = description;
        source = std::move(made);
    }
    // The tooltip is changed by the GUI thread, so this thread only leaves a mark that
    // before_draw_and_render picks up.
    url_changed = true;
    // The source outlives no encoder: it goes before this frame ends.
    struct drop_source {
        kro_keystone2grabber_ipsink &grabber;
        ~drop_source()
        {
            std::lock_guard<std::mutex> hold(grabber.stream_lock);
            grabber.source.reset();
        }
    } drop{*this};

    kro_encoded_frame frame;
    long failed = 0;
    int64_t next = monotonic_ms();
    // The index goes up on each tick, even when the source had no picture, so it measures time and
    // not the number of pictures sent.
    for (int64_t index = 0; !stop_requested; ++index) {
        output.set_players(server.unicast_targets(name));
        if (source->deliver_next_frame(frame)) {
            std::string why;
            // The first failure is logged at once and the later ones are only counted: three
            // failed pictures give one error now and one notice with the number 3 at the end. The
            // counter rises only when send fails, because of the order of the two conditions.
            if (!output.send(frame, index, why) && failed++ == 0)
                log_error("Network Grabber " + name + ": sending failed: " + why);
        }
        // Absolute ticks: the stream keeps its rate whatever a picture took;
        // after a long stall it starts counting again from now.
        next += frame_interval_ms;
        const int64_t now = monotonic_ms();
        // Being 300 ms late is made up by ticks that do not wait until the schedule is met again.
        // Beyond 1000 ms the missed ticks are dropped, which avoids a long burst of pictures.
        if (now - next > 1000)
            next = now;
        if (!wait_until(next))
            break;
    }
    if (failed > 1)
        log_notice("Network Grabber %s: %ld pictures could not be sent", name.c_str(), failed);
}

// --- per frame

void kro_keystone2grabber_ipsink::before_draw_and_render()
{
    if (!read_output_back())
        return;
    // exchange clears the mark while reading it, so the tooltip is set once for a new URL. This
    // has to stay above the lock below, since stream_url_now takes the same mutex.
    if (url_changed.exchange(false))
        set_tooltip(wxString::FromUTF8(stream_url_now()));
    int w = 0, h = 0;
    grab_size(w, h);
    std::lock_guard<std::mutex> hold(stream_lock);
    // The source exists only while the stream runs. The lock is held until the picture is handed
    // over, so the stream thread cannot destroy the source during the copy.
    if (!source || w <= 0 || h <= 0)
        return;
    uint8_t *into = source->input_buffer(w, h);
    const std::vector<uint8_t> &grabbed = framebuffer.read_back();
    // The copy goes ahead only if the read-back has exactly four bytes for each pixel, 262144 for
    // 256 x 256. Otherwise this frame is left out and the stream goes on without it.
    if (!into || grabbed.size() != std::size_t(w) * std::size_t(h) * 4)
        return;
    // The read-back as it is: the stream thread's conversion reorders it.
    std::memcpy(into, grabbed.data(), grabbed.size());
    source->hand_over();
}

// --- the panel's commands, the dialogs

void kro_keystone2grabber_ipsink::on_mouse(t_widget_mouse_event &event)
{
    kro_keystone2grabber::on_mouse(event);
    if (event.code != mouse_press)
        return;
    select_element();
    if (global_editor)
        global_editor->keystone_show_network_page();
}

void kro_keystone2grabber_ipsink::command(float code, float value, float value2, float origin)
{
    kro_keystone2element::command(code, value, value2, origin);
    // The base class sees each command first; the two commands of this kind are carried out only
    // for origin 1.
    if (int(origin) != 1)
        return;
    if (int(code) == code_sdp_file)
        write_sdp_file();
    else if (int(code) == code_settings)
        settings_dialog();
}

void kro_keystone2grabber_ipsink::settings_dialog()
{
    kro_dialog_ipgrabber dialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
    int w = 0, h = 0;
    grab_size(w, h);
    if (w > 0 && h > 0 && pivots.size() >= 3) {
        const kro_keystone2pivot &p1 = *pivots[1], &p2 = *pivots[2];
        // The dialog speaks of a corner and an extent, the element of a position with corners
        // relative to it. The corner is therefore the position plus pivot 1, and the extent is
        // pivot 2 minus pivot 1.
        dialog.set_fields(w, h, transX + p1.transX, transY + p1.transY, p2.transX - p1.transX,
                          p2.transY - p1.transY);
    }
    if (pivots.size() < 3)
        throw std::out_of_range("grabber: fewer than three corners");
    kro_keystone2pivot &p1 = *pivots[1], &p2 = *pivots[2];
    if (run_grabber_dialog(dialog) == wxID_OK) {
        set_grab_size(dialog.width_spin->GetValue(), dialog.height_spin->GetValue());
        // Half the extent is added to the corner, which puts the position in the middle: x 0.2
        // with width 0.4 gives transX 0.4 and pivots at -0.2 and 0.2, and the dialog shows 0.2
        // again when reopened. Only pivots 1 and 2 are set, since the other two follow them.
        const double hw = 0.5 * kro_dialog_ipgrabber::number_of(dialog.width_text),
                     hh = 0.5 * kro_dialog_ipgrabber::number_of(dialog.height_text);
        transX = float(kro_dialog_ipgrabber::number_of(dialog.x_text) + hw);
        transY = float(kro_dialog_ipgrabber::number_of(dialog.y_text) + hh);
        p1.transX = float(-hw);
        p1.transY = float(-hh);
        p2.transX = float(hw);
        p2.transY = float(hh);
        return;
    }
    transX = 0.25f;
    transY = 0.25f;
    set_grab_size(256, 256);
    p1.transX = p1.transY = -0.1f;
    p2.transX = p2.transY = 0.1f;
}

void kro_keystone2grabber_ipsink::write_sdp_file()
{
    kro_file_request request;
    request.title = wxGetTranslation("Save Session SDP File");
    request.file = wxString::FromUTF8(session_name_now()) + ".sdp";
    request.wildcard = "*.sdp";
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    kro_file_reply reply;
    if (!current_asker().choose_file(request, reply) || reply.paths.IsEmpty())
        return;
    const std::string path = reply.paths[0].utf8_string();
    // kro_replace_file answers an empty text on success and the reason otherwise, which is then
    // reported with the path.
    const std::string why = kro_replace_file(path, sdp_description_now());
    if (!why.empty())
        report_error("Save Session SDP File: " + path + ": " + why);
}

// --- the record

void kro_keystone2grabber_ipsink::save(TiXmlNode *parent_node)
{
    // Port and stream number are not part of the record; the constructor draws them anew, so they
    // depend on the order in which grabbers are made.
    save_sized_record(parent_node, "Keystone2Grabber_IPSink");
}

void kro_keystone2grabber_ipsink::load(TiXmlElement *node, intptr_t context)
{
    try {
        int w = 0, h = 0;
        if (!load_sized_record(node, context, type_grabber_ip, w, h))
            return;
        // A stored size out of range is pulled to the nearest limit instead of being refused, so
        // -5 becomes 0. With an edge of 0 the stream thread keeps waiting; a usable size wakes it
        // and the stream starts.
        set_grab_size(std::clamp(w, 0, kro_framebuffer_grabber::max_edge),
                      std::clamp(h, 0, kro_framebuffer_grabber::max_edge));
    } catch (const std::exception &e) {
        report_error(e.what());
    } catch (...) {
        report_error("cannot load keystone2 element");
    }
}
