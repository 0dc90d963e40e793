// The network grabber's stream thread: ports, names, the announced session
// and its RTP packets (sent to loopback here; the multicast group is used
// in the end-to-end test's own network namespace), and its record.
#include "grabbers/kro_keystone2grabber_ipsink.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "grabbers/kro_rtspserver.h"
#include "kro_test_support.h"
#include "kro_test_udp.h"
#include "kro_widget_fixture.h"
#include "platform/kro_udp.h"

namespace {

constexpr long loopback = 0x7F000001;

// Runs the grabbers against an RTSP server of the fixture's own. The server pointer, the stream
// destination and the network_grabbers list are shared by the whole process, and the ports come
// from the config, so SetUp prepares the pointer, destination and config before a test makes its
// first grabber and TearDown puts them back. Tests make their grabbers through add(), then poll
// them, because a stream gets its port, name and URL on its own thread.
class NetworkGrabber : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        // An empty section makes the port count start at its default, 8888, which the tests below
        // expect.
        cfg->remove_section("/io/rtp");
        global_rtspserver = &server;
        server.url_host = "127.0.0.1";
        kro_keystone2grabber_ipsink::destination = "127.0.0.1";
    }
    void TearDown() override
    {
        // The grabbers go first, while the server pointer and the destination their streams run
        // with are still set.
        grabbers.clear();
        global_rtspserver = nullptr;
        // A static member outlives the fixture; left as it is, later tests would go on sending to
        // loopback.
        kro_keystone2grabber_ipsink::destination = kro_keystone2grabber_ipsink::stream_group;
        cfg->remove_section("/io/rtp");
        widget_test::TearDown();
    }
    // A whole element record, as a saved grabber has it.
    // Made without a server, so that it takes no port.
    TiXmlElement element_record()
    {
        TiXmlElement parent("Keystone2");
        global_rtspserver = nullptr;
        // The temporary grabber is gone at the end of this statement, before the server pointer is
        // set again.
        std::make_unique<kro_keystone2grabber_ipsink>()->save(&parent);
        global_rtspserver = &server;
        // Returned by value: TinyXML copies the element with its children, as parent dies here.
        return *parent.FirstChildElement("Keystone2Grabber_IPSink")->FirstChildElement("Keystone2Element");
    }
    // The reference outlives later add() calls, since a growing vector moves only the pointers,
    // but it ends when the grabber is erased.
    kro_keystone2grabber_ipsink &add()
    {
        grabbers.push_back(std::make_unique<kro_keystone2grabber_ipsink>());
        return *grabbers.back();
    }
    // Waits for whatever port comes first and compares afterwards, so a wrong port fails at once
    // instead of using up the time limit.
    static bool port_is(kro_keystone2grabber_ipsink &g, int port)
    {
        return kro_test::wait_until([&] { return g.stream_port() != 0; }, 60) && g.stream_port() == port;
    }
    singleton_ref<kro_config> cfg;
    kro_rtspserver server{0};
    // Declared after the server, so it would also be destroyed before it.
    std::vector<std::unique_ptr<kro_keystone2grabber_ipsink>> grabbers;
};

}  // namespace

TEST_F(NetworkGrabber, PortsCountUpByTwoAndAreNeverGivenAgain)
{
    kro_keystone2grabber_ipsink &first = add();
    EXPECT_TRUE(port_is(first, 8888));
    // The default was written back to the section that SetUp had emptied.
    EXPECT_EQ(cfg->get_int("/io/rtp", "base_port", -1), 8888);
    EXPECT_TRUE(port_is(add(), 8890));
    // Without a grab size the stream waits; deleting the grabber ends it.
    grabbers.erase(grabbers.begin());
    // 8888 is free again, yet the third grabber gets 8888 + 2 * 2 = 8892: the count goes by
    // grabbers made, not by those still alive.
    EXPECT_TRUE(port_is(add(), 8892));
    for (auto &g : grabbers) {
        EXPECT_TRUE(g->session_name_now().empty());
        EXPECT_TRUE(g->stream_url_now().empty());
    }
    // Three were made and one erased, so a deleted grabber must leave the shared list.
    EXPECT_EQ(kro_keystone2grabber_ipsink::network_grabbers.size(), 2u);
}

TEST_F(NetworkGrabber, StreamsLoadedTogetherGetNamesOfTheirOwnAndSendMpegRtp)
{
    // Bound before a stream starts, so that the first packets find an open socket.
    kro_udp_receiver rtp(loopback, 8888);
    TiXmlElement record("Keystone2Grabber_IPSink");
    record.SetAttribute("grabsize_x", 64);
    record.SetAttribute("grabsize_y", 48);
    record.InsertEndChild(element_record());
    for (int i = 0; i < 3; ++i)
        add().load(&record, 0);
    // Names and ports follow the order the grabbers were made in.
    for (std::size_t i = 0; i < grabbers.size(); ++i) {
        // For i = 2 this expects krostream_3 at port 8888 + 2 * 2 = 8892.
        kro_keystone2grabber_ipsink *g = grabbers[i].get();
        ASSERT_TRUE(kro_test::wait_until([&] { return !g->stream_url_now().empty(); }, 60));
        EXPECT_EQ(g->session_name_now(), "krostream_" + std::to_string(i + 1));
        EXPECT_EQ(g->stream_port(), 8888 + 2 * int(i));
        EXPECT_EQ(g->stream_url_now(), "rtsp://127.0.0.1:" + std::to_string(server.bound_port()) + "/" +
                                           g->session_name_now());
        const std::string sdp = g->sdp_description_now();
        EXPECT_NE(sdp.find("s=Session streamed by Kroventis\r\ni=Kroventis\r\n"), std::string::npos) << sdp;
        // Payload type 32 is the fixed RTP number for MPEG video, so the line needs no mapping of
        // its own.
        EXPECT_NE(sdp.find("m=video " + std::to_string(g->stream_port()) + " RTP/AVP 32"), std::string::npos)
            << sdp;
    }

    // RTP version 2, payload type 32, on the first grabber's port.
    const std::string packet = kro_test::next_datagram(rtp, 20);
    // Room for the 12-byte RTP header and the 4-byte video header; a shorter or empty packet stops
    // the test before it is indexed.
    ASSERT_GE(packet.size(), 16u);
    EXPECT_EQ(uint8_t(packet[0]) >> 6, 2);
    // The top bit is the marker, not part of the type: 0xA0 & 0x7F is 0x20, which is 32.
    EXPECT_EQ(uint8_t(packet[1]) & 0x7F, 32);

    // A name is never given twice in a run, also after a grabber went.
    const std::string gone = grabbers.front()->session_name_now();
    grabbers.erase(grabbers.begin());
    kro_keystone2grabber_ipsink &next = add();
    next.load(&record, 0);
    ASSERT_TRUE(kro_test::wait_until([&] { return !next.stream_url_now().empty(); }, 60));
    EXPECT_EQ(next.session_name_now(), "krostream_4");
    // The fourth grabber made: 8888 + 2 * 3 = 8894, though only three are alive.
    EXPECT_EQ(next.stream_port(), 8894);
    bool closed = false;
    const std::string reply =
        server.answer("DESCRIBE rtsp://127.0.0.1/" + gone + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", 0, closed);
    // The name of the erased grabber is unknown to the server, so deleting a grabber also
    // withdraws its session.
    EXPECT_EQ(reply.substr(0, 12), "RTSP/1.0 404");
}

TEST_F(NetworkGrabber, AStreamStartsOnlyOnceBothEdgesAreSet)
{
    kro_keystone2grabber_ipsink &g = add();
    ASSERT_TRUE(g.set_grab_size(0, 5));
    // The port is given out without waiting for a usable size; only the session does that.
    EXPECT_TRUE(port_is(g, 8888));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Checked after a pause, as a stream started by mistake would need a moment to show its name.
    EXPECT_TRUE(g.session_name_now().empty());
    // A 4096 edge streams as 4095, which the codec takes.
    ASSERT_TRUE(g.set_grab_size(4096, 8));
    ASSERT_TRUE(kro_test::wait_until([&] { return !g.stream_url_now().empty(); }, 60));
    EXPECT_FALSE(g.stream_ended());
}

TEST_F(NetworkGrabber, RecordKeepsTheGrabSizeWithinItsRange)
{
    kro_keystone2grabber_ipsink &g = add();
    ASSERT_TRUE(g.set_grab_size(320, 240));
    TiXmlElement parent("Keystone2");
    g.save(&parent);
    const TiXmlElement *record = parent.FirstChildElement("Keystone2Grabber_IPSink");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->Attribute("grabsize_x"), "320");
    EXPECT_STREQ(record->Attribute("grabsize_y"), "240");
    ASSERT_NE(record->FirstChildElement("Keystone2Element"), nullptr);

    // Attribute texts, whether the element part is there, and the size expected after loading. The
    // range is 0 to 4096, so 5000 becomes 4096 and -3 becomes 0; a missing width counts as 0.
    const struct {
        const char *x, *y;
        bool element;
        int w, h;
    } cases[] = {
        {"64", "48", true, 64, 48},
        {"5000", "-3", true, 4096, 0},
        {nullptr, "10", true, 0, 10},
        {"64", "48", false, 0, 0},  // no element record: the size stays unset
    };
    for (const auto &c : cases) {
        TiXmlElement r("Keystone2Grabber_IPSink");
        if (c.x)
            r.SetAttribute("grabsize_x", c.x);
        r.SetAttribute("grabsize_y", c.y);
        if (c.element)
            r.InsertEndChild(element_record());
        kro_keystone2grabber_ipsink &loaded = add();
        loaded.load(&r, 0);
        // Starting at -1, which is outside the range, shows whether grab_size() wrote both values.
        int w = -1, h = -1;
        loaded.grab_size(w, h);
        EXPECT_EQ(w, c.w) << (c.x ? c.x : "-");
        EXPECT_EQ(h, c.h) << (c.x ? c.x : "-");
        EXPECT_EQ(loaded.type, kro_keystone2grabber_ipsink::type_grabber_ip);
    }
}

TEST_F(NetworkGrabber, AUnicastPlayerReceivesTheStreamAtItsOwnPorts)
{
    kro_udp_receiver player(loopback, 0);
    kro_keystone2grabber_ipsink &g = add();
    ASSERT_TRUE(g.set_grab_size(32, 32));
    ASSERT_TRUE(kro_test::wait_until([&] { return !g.stream_url_now().empty(); }, 60));
    const std::string url = g.stream_url_now();
    // RTP clients name a pair of ports, the second for RTCP; nothing listens on that one here.
    const std::string ports = std::to_string(player.bound_port()) + "-" + std::to_string(player.bound_port() + 1);
    bool closed = false;
    // SETUP names the stream with a slash at the end and PLAY without one, and both must find it.
    // The Transport line carries ports only, so the client's address is passed beside the request.
    const std::string set_up = server.answer("SETUP " + url + "/ RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP/UDP;unicast;"
                                             "client_port=" + ports + "\r\n\r\n",
                                             server.clock(), closed, loopback);
    ASSERT_NE(set_up.find("Transport: RTP/AVP;unicast;client_port=" + ports), std::string::npos) << set_up;
    const std::size_t at = set_up.find("Session: ");
    ASSERT_NE(at, std::string::npos);
    // "Session: " is 9 characters long, and the id is taken to be 16.
    const std::string id = set_up.substr(at + 9, 16);
    ASSERT_NE(server.answer("PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\nSession: " + id + "\r\n\r\n", server.clock(),
                            closed, loopback)
                  .find("200 OK"),
              std::string::npos);
    // It arrives at the player's own port, not at 8888, where the grabber's stream is sent anyway.
    const std::string packet = kro_test::next_datagram(player, 20);
    ASSERT_GE(packet.size(), 16u);
    EXPECT_EQ(uint8_t(packet[0]) >> 6, 2);
    EXPECT_EQ(uint8_t(packet[1]) & 0x7F, 32);
}
