// The send filter and the state mirror, heard by a peer on 127.0.0.1.
#include "kro_osc_fixture.h"

using namespace osc_test;

namespace {

// Checks what leaves the OSC object when state is mirrored: which addresses the filter lets out
// and when a value is sent. The values come from a map in the fixture, copied by the collect hook
// at each pass; a test edits the map, runs a pass and reads the datagrams at a peer on the reply
// port. Bind the peer before the pass it must hear. Silence is shown by a time-out, so it costs
// real time.
class OscMirror : public osc_test_base {
protected:
    void SetUp() override
    {
        osc_test_base::SetUp();
        set("/osc/", "receive", false);
        start_osc();
        global_osc->collect_values = [this](std::map<std::string, float> &out) { out = values; };
    }
    std::map<std::string, float> values;
};

}  // namespace

TEST_F(OscMirror, FilterTable)
{
    const char *x = "/kro/track/1/layer/1/translationX";
    const char *speed = "/kro/track/1/layer/1/clip/speed";
    const char *opacity = "/kro/track/1/layer/1/opacity";
    struct row {
        const char *filter;
        // Expected verdicts per address. Once a plus rule exists an address must match one, and a
        // matching minus rule still blocks it: with "+,*1*" and "-,*speed*" opacity passes, speed
        // is blocked, and /kro/trackmanager holds no 1. A line with another sign, no comma or an
        // empty pattern has no effect, and " speed" with its space matches no path.
        bool x, speed, opacity, trackmanager;
    } rows[] = {
        {"", true, true, true, true},
        {"+,*translationX*", true, false, false, false},
        {"-,*speed*", true, false, true, true},
        {"+,*translationX*\n-,*speed*", true, false, false, false},
        {"+,*1*\n-,*speed*,a comment", true, false, true, false},
        {"/,*speed*", true, true, true, true},
        {"-*speed*", true, true, true, true},
        {"-, speed", true, true, true, true},
        {"-,trackmanager", true, true, true, false},
        {"\n\n-,,empty\n-,speed\n", true, false, true, true},
    };
    for (const row &r : rows) {
        global_osc->filter = r.filter;
        EXPECT_EQ(global_osc->filter_passes(x), r.x) << r.filter;
        EXPECT_EQ(global_osc->filter_passes(speed), r.speed) << r.filter;
        EXPECT_EQ(global_osc->filter_passes(opacity), r.opacity) << r.filter;
        EXPECT_EQ(global_osc->filter_passes("/kro/trackmanager"), r.trackmanager) << r.filter;
    }
}

TEST_F(OscMirror, ChangedValuesOnlySpreadOverFramesInKeyOrder)
{
    udp_peer target(reply_port);
    for (int i = 0; i < 500; ++i) {
        char path[64];
        // Zero padding makes text order equal numeric order; without it 10 would sort before 2.
        std::snprintf(path, sizeof path, "/kro/track/1/layer/%03d/opacity", i);
        values[path] = 0.5f;
    }
    std::vector<std::string> order;
    std::vector<size_t> sizes;
    size_t frames = 0;
    for (;;) {
        global_osc->mirror_state();
        const std::string data = target.receive(300);
        if (data.empty())
            break;
        ++frames;
        sizes.push_back(data.size());
        for (const auto &m : messages_of(data))
            order.push_back(m[0]);
        // Were unchanged values sent again, the loop would never meet silence; this ends it.
        ASSERT_LT(frames, 100u);
    }
    ASSERT_EQ(order.size(), 500u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_GT(frames, 10u);
    // Every frame but the last stops just past 1399 bytes.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) {
        EXPECT_GT(sizes[i], 1399u) << i;
        // In a bundle each message takes 44 bytes: 32 for the padded address, 4 for the type tag,
        // 4 for the float, 4 for its size. After the 16-byte header, 32 of them make 1424, so 500
        // values need 16 frames.
        EXPECT_LT(sizes[i], 1399u + 64u) << i;
    }

    // Unchanged values stay home; a change goes out alone.
    values["/kro/track/1/layer/007/opacity"] = 0.25f;
    global_osc->mirror_state();
    const auto change = messages_of(target.receive());
    EXPECT_EQ(change, (std::vector<std::vector<std::string>>{{"/kro/track/1/layer/007/opacity", "f:0.250000"}}));
    global_osc->mirror_state();
    EXPECT_TRUE(target.receive(200).empty());
}

TEST_F(OscMirror, AWithheldValueCountsAsSent)
{
    udp_peer target(reply_port);
    values = {{"/kro/track/1/speed", 0.5f}, {"/kro/track/1/opacity", 0.5f}};
    global_osc->filter = "-,speed";
    global_osc->mirror_state();
    EXPECT_EQ(messages_of(target.receive()).size(), 1u);
    // Lifting the filter releases nothing: 0.5 was noted as sent when it was withheld, so speed is
    // next heard when it becomes 0.75.
    global_osc->filter = "";
    global_osc->mirror_state();
    EXPECT_TRUE(target.receive(200).empty());
    values["/kro/track/1/speed"] = 0.75f;
    global_osc->mirror_state();
    EXPECT_EQ(messages_of(target.receive())[0][0], "/kro/track/1/speed");
}

TEST_F(OscMirror, TheFilterIsStoredAndLoaded)
{
    global_osc->store_filter("+,opacity");
    global_osc->filter = "";
    // Loading also puts the text back into the live filter, as the next check needs: an empty
    // filter would let speed pass.
    EXPECT_EQ(global_osc->load_filter(), "+,opacity");
    EXPECT_FALSE(global_osc->filter_passes("/kro/x/speed"));
}

// Many values change in every frame, so the mirror spreads them over frames;
// a value a peer sets must still leave in the frame that serviced its
// datagram, whatever its place in the key order.
TEST_F(OscMirror, AValueAPeerSetsLeavesInTheFrameThatServicedItsDatagram)
{
    set("/osc/", "send", true);
    set("/osc/", "receive", true);  // datagrams are queued by hand
    udp_peer target(reply_port);
    probe_widget fader;
    name("/kro/x/fader", fader);
    int frame = 0;
    global_osc->collect_values = [&](std::map<std::string, float> &out) {
        for (int i = 0; i < 200; ++i) {
            char path[64];
            std::snprintf(path, sizeof path, "/kro/track/1/layer/%03d/clip/position", i);
            out[path] = float(frame) / 1000.0f;
        }
        // Sorts after the 200 track paths, so going strictly by key order would reach it last.
        out["/kro/x/fader"] = fader.get_value();
    };
    const auto heard = [&](const char *address, const std::string &value) {
        bool found = false;
        // Reads on until silence even after a hit, so that no datagram is left for the bundle
        // count below.
        for (std::string data = target.receive(500); !data.empty(); data = target.receive(200))
            for (const auto &m : messages_of(data))
                found = found || (m.size() == 2 && m[0] == address && m[1] == value);
        return found;
    };
    for (; frame < 3; ++frame)
        global_osc->service();
    heard("", "");  // what these frames sent
    const std::string set_fader = packet([](osc::OutboundPacketStream &p) {
        p << osc::BeginMessage("/kro/x/fader") << 0.75f << osc::EndMessage;
    });
    ASSERT_TRUE(global_osc->push_packet(set_fader.data(), int(set_fader.size()), kro_osc_endpoint{0x7f000009, 5555}));
    global_osc->service();
    // Moves the positions on, so the next pass again has 200 changed values to spread.
    ++frame;
    EXPECT_EQ(fader.get_value(), 0.75f);
    EXPECT_TRUE(heard("/kro/x/fader", "f:0.750000"));
    // Without a datagram the next frame spreads again: one bundle.
    global_osc->service();
    size_t bundles = 0;
    for (std::string data = target.receive(500); !data.empty(); data = target.receive(200))
        ++bundles;
    EXPECT_EQ(bundles, 1u);
}
