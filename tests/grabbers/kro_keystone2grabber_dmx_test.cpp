// The DMX grabber's output over Art-Net (the device's own node on loopback,
// a UDP socket as the other node), its patch file and its record.
#include "grabbers/kro_keystone2grabber_dmx.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "io/kro_artnetnode.h"
#include "io/kro_iodmx.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "platform/kro_udp.h"
#include "widgets/kro_asker.h"

namespace {

// Runs the DMX grabber against a real UDP socket on loopback that plays the receiving Art-Net
// node. A test sets a grab size, hands over pixels whose bytes follow from their index, dispatches
// the DMX object and takes the datagrams one by one from the peer, so a datagram left unread would
// be mistaken for the next frame. Patch files, size limits, the saved record and the transfer type
// dialog are checked through the grabber's own fields and the captured log. The DMX object is
// installed globally before the grabber is made and outlives it.
constexpr long loopback = 0x7F000001;

// The other Art-Net node: the next ArtDmx datagram's universe and data.
struct artnet_peer {
    // Port 0 lets the system pick a free port; SetUp reads it back with bound_port and sends
    // there.
    artnet_peer() : socket(loopback, 0) {}
    struct t_dmx {
        int universe = -1;
        std::vector<int> data;
    };
    // Waits for one datagram. A helper thread stops the socket after about five seconds (500 waits
    // of 10 ms), so that a missing datagram fails the test instead of hanging it. The result then
    // keeps universe -1 and no data.
    t_dmx next()
    {
        std::string result;
        std::atomic<bool> done{false};
        std::thread timer([&] {
            for (int i = 0; i < 500 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done)
                socket.stop();
        });
        std::string buffer(kro_udp_receiver::max_datagram, '\0');
        long from = 0, port = 0;
        const long n = socket.receive(&buffer[0], buffer.size(), from, port);
        // Must come before the join: the helper polls this flag, and without it the join would
        // last the full five seconds and the socket would be stopped although a datagram had
        // arrived.
        done = true;
        timer.join();
        t_dmx d;
        if (n < long(kro_artnetnode::dmx_header_size))
            return d;
        d.universe = uint8_t(buffer[14]);
        // The length is sent high byte first: bytes 2 and 0 mean 512. For the universe only the
        // low byte is read, which is enough for the small numbers used here.
        const int length = (uint8_t(buffer[16]) << 8) | uint8_t(buffer[17]);
        for (int i = 0; i < length; ++i)
            d.data.push_back(uint8_t(buffer[kro_artnetnode::dmx_header_size + std::size_t(i)]));
        return d;
    }
    kro_udp_receiver socket;
};

class DmxGrabber : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        cfg->remove_section("/io/dmx/");
        previous_sink = kro_set_log_sink(&log);
        dmx = std::make_unique<kro_iodmx>();
        global_iodmx = dmx.get();
        kro_artnetnode::t_setup s;
        s.interface_address = s.broadcast_address = s.bind_address = loopback;
        s.listen_port = 0;
        // The peer was constructed with the test object, so its port is already known here.
        s.send_port = peer.socket.bound_port();
        ASSERT_TRUE(dmx->open_artnet(s));
        grabber = std::make_unique<kro_keystone2grabber_dmx>();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the grabber goes while the DMX object still exists, and the global
        // pointer is cleared before that object is destroyed.
        grabber.reset();
        global_iodmx = nullptr;
        dmx.reset();
        kro_set_log_sink(previous_sink);
        widget_test::TearDown();
    }
    // An Art-Net grabber of w x h whose pixel i is (i, i + 1, i + 2, 255).
    std::vector<uint8_t> artnet_grab(int w, int h, int start)
    {
        // The type has to be set before the size, because the size limit depends on it: 171 x 1 is
        // accepted for Art-Net but would be refused for DMX.
        grabber->dmx_sendtype = kro_keystone2grabber_dmx::send_artnet;
        grabber->dmx_start_value = start;
        EXPECT_TRUE(grabber->set_grab_size(w, h));
        std::vector<uint8_t> rgba(std::size_t(w) * h * 4);
        for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
            rgba[4 * i] = uint8_t(i);
            rgba[4 * i + 1] = uint8_t(i + 1);
            rgba[4 * i + 2] = uint8_t(i + 2);
            rgba[4 * i + 3] = 255;
        }
        return rgba;
    }
    void send(const std::vector<uint8_t> &rgba)
    {
        grabber->send_output(rgba.data(), rgba.size());
        dmx->dispatch();
    }
    // Wraps raw attribute and element text in a patch document. Every call writes the same path,
    // so a patch must be read before the next one is made.
    std::string patch_file(const std::string &section, const std::string &pixels)
    {
        const std::string path = dir.file("p.krodmxpatch");
        kro_test::write_file(path, "<Kroventis_DMXPatch><Section " + section + ">" + pixels +
                                       "</Section></Kroventis_DMXPatch>");
        return path;
    }
    singleton_ref<kro_config> cfg;
    capture_log log;
    kro_log_sink *previous_sink = nullptr;
    artnet_peer peer;
    std::unique_ptr<kro_iodmx> dmx;
    std::unique_ptr<kro_keystone2grabber_dmx> grabber;
    kro_test::temp_dir dir{"kro_dmxgrabber"};
};

// The size has to match the 2 x 1 grab of the tests that use it, or patch_readfile refuses the
// section.
const char *const rgbw_section = "SizeX=\"2\" SizeY=\"1\" InFormat=\"RGBA\" OutFormat=\"RGBW\"";

}  // namespace

TEST_F(DmxGrabber, ArtnetSendsRgbTriplesFromTheStartUniverse)
{
    send(artnet_grab(2, 1, 1));
    artnet_peer::t_dmx d = peer.next();
    EXPECT_EQ(d.universe, 1);
    EXPECT_EQ(d.data, (std::vector<int>{0, 1, 2, 1, 2, 3}));

    // 171 pixels: 512 bytes in the start universe, the last one in the next.
    send(artnet_grab(171, 1, 3));
    // 171 pixels make 513 bytes. Pixel 170 starts at byte 510, so its red and green end universe 3
    // and its blue opens universe 4.
    d = peer.next();
    EXPECT_EQ(d.universe, 3);
    EXPECT_EQ(d.data.size(), 512u);
    EXPECT_EQ(d.data[510], 170);  // pixel 170's red and green
    EXPECT_EQ(d.data[511], 171);
    d = peer.next();
    EXPECT_EQ(d.universe, 4);
    // Only a minimum is asked for, so padding after the last colour byte would be accepted.
    ASSERT_GE(d.data.size(), 1u);
    EXPECT_EQ(d.data[0], 172);  // its blue
}

TEST_F(DmxGrabber, APatchReordersPixelsAsRgbwIntoAZeroFilledBlock)
{
    const std::vector<uint8_t> rgba = artnet_grab(2, 1, 0);
    // Both entries name pixel 1, so they share one key and the second replaces the first. Its
    // output offset 8 plus four RGBW bytes gives the block size of 12, and bytes 0..7, which no
    // entry covers, stay zero.
    grabber->patch_readfile(patch_file(rgbw_section, "<Pixel X=\"1\" Y=\"0\" InputOffset=\"0\" OutputOffset=\"0\"/>"
                                                     "<Pixel X=\"1\" Y=\"0\" InputOffset=\"4\" OutputOffset=\"8\"/>"));
    EXPECT_EQ(grabber->patch_pixels.size(), 1u) << "the later duplicate wins";
    EXPECT_EQ(grabber->patch_output_size, 12);
    send(rgba);
    const artnet_peer::t_dmx d = peer.next();
    EXPECT_EQ(d.universe, 0);
    // Pixel 1 (1, 2, 3): white 1, then 0, 1, 2.
    EXPECT_EQ(d.data, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 1}));

    // An entry past the grab empties the patch at output; RGB from then on.
    grabber->patch_readfile(patch_file(rgbw_section, "<Pixel X=\"0\" Y=\"0\" InputOffset=\"400\" OutputOffset=\"0\"/>"));
    // Reading a patch adds to the entries already held, so pixel 1 from the earlier patch is still
    // there and is taken out by hand. What remains points at input byte 400 of an 8-byte grab.
    grabber->patch_pixels.erase(1);
    ASSERT_EQ(grabber->patch_pixels.size(), 1u);
    send(rgba);
    // Takes the frame sent while the bad entry was being dropped, so that the next read sees the
    // RGB frame.
    peer.next();
    EXPECT_TRUE(grabber->patch_pixels.empty());
    send(rgba);
    EXPECT_EQ(peer.next().data, (std::vector<int>{0, 1, 2, 1, 2, 3}));

    // Entries an earlier patch left, after a patch that accepted none: RGB.
    grabber->patch_readfile(patch_file(rgbw_section, "<Pixel X=\"1\" Y=\"0\" InputOffset=\"4\" OutputOffset=\"0\"/>"));
    // The negative input offset is refused, yet the entry from the line before survives. The
    // output size, in contrast, starts again at 0 with each patch, and it is this 0 that makes the
    // output fall back to RGB and drop the stale entry.
    grabber->patch_readfile(patch_file(rgbw_section, "<Pixel X=\"1\" Y=\"0\" InputOffset=\"-4\" OutputOffset=\"0\"/>"));
    EXPECT_EQ(grabber->patch_pixels.size(), 1u);
    EXPECT_EQ(grabber->patch_output_size, 0);
    send(rgba);
    EXPECT_EQ(peer.next().data, (std::vector<int>{0, 1, 2, 1, 2, 3}));
    EXPECT_TRUE(grabber->patch_pixels.empty());
}

TEST_F(DmxGrabber, PatchProblemsAreReportedOnceAndSkipPixels)
{
    artnet_grab(16, 1, 0);
    // The first four rows each break one condition on the section and accept no pixel; the format
    // names are case-sensitive, so "rgbw" is refused. The last row mixes three good pixels with
    // four faulty ones.
    struct row {
        std::string section, pixels, message;
        std::size_t pixels_after;
    } const rows[] = {
        {"SizeX=\"8\" SizeY=\"1\" InFormat=\"RGBA\" OutFormat=\"RGBW\"", "",
         "patch_readfile:pixel width must be 16 / current size is 8", 0},
        {"SizeX=\"16\" SizeY=\"2\" InFormat=\"RGBA\" OutFormat=\"RGBW\"", "",
         "patch_readfile:pixel height must be 1 / current size is 2", 0},
        {"SizeX=\"16\" SizeY=\"1\" InFormat=\"RGB\" OutFormat=\"RGBW\"", "", "patch_readfile:input format must be RGBA",
         0},
        {"SizeX=\"16\" SizeY=\"1\" InFormat=\"RGBA\" OutFormat=\"rgbw\"", "",
         "patch_readfile:output format must be RGBW", 0},
        {"SizeX=\"16\" SizeY=\"1\" InFormat=\"RGBA\" OutFormat=\"RGBW\"",
         "<Pixel X=\"0\" Y=\"0\" InputOffset=\"0\" OutputOffset=\"0\"/>"
         "<Pixel X=\"1\" Y=\"0\" InputOffset=\"4\" OutputOffset=\"4\"/>"
         "<Pixel Y=\"0\" InputOffset=\"8\" OutputOffset=\"8\"/>"
         "<Pixel X=\"3\" Y=\"0\" InputOffset=\"-4\" OutputOffset=\"12\"/>"
         "<Pixel X=\"4\" Y=\"0\" InputOffset=\"16\" OutputOffset=\"131069\"/>"
         "<Pixel X=\"5\" Y=\"0\" InputOffset=\"20\"/>"
         "<Pixel X=\"6\" Y=\"0\" InputOffset=\"24\" OutputOffset=\"16\"/>",
         "", 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.message);
        // Entries outlive a patch_readfile call, and so do log lines, so both are cleared to keep
        // one row from satisfying the checks of the next.
        grabber->patch_pixels.clear();
        log.lines.clear();
        grabber->patch_readfile(patch_file(r.section, r.pixels));
        EXPECT_EQ(grabber->patch_pixels.size(), r.pixels_after);
        if (!r.message.empty()) {
            EXPECT_TRUE(log.contains(r.message));
        }
    }
    // These lines come from the last row, whose log is still held, so that row has to stay last.
    // All four faults say pixel 3 because the number advances only with accepted pixels, and two
    // had been accepted by then.
    for (const char *line : {"pixel 3missing x value", "pixel 3invalid InputOffset value",
                             "pixel 3invalid OutputOffset value", "pixel 3missing OutputOffset value"})
        EXPECT_TRUE(log.contains(line)) << line;
    // The furthest accepted pixel starts at 16 and takes four bytes, giving 20; the refused offset
    // 131069 does not count.
    EXPECT_EQ(grabber->patch_output_size, 20);

    // An unreadable file changes nothing; a file without the root drops the
    // held element and keeps the pixels.
    log.lines.clear();
    grabber->patch_readfile(dir.file("missing.krodmxpatch"));
    EXPECT_TRUE(log.contains("patch_readfile: cannot read file"));
    EXPECT_NE(grabber->patch_as_xml_element, nullptr);
    kro_test::write_file(dir.file("other.krodmxpatch"), "<Other/>");
    grabber->patch_readfile(dir.file("other.krodmxpatch"));
    EXPECT_TRUE(log.contains("patch_readfile:no patch_as_xml_element pointer"));
    EXPECT_EQ(grabber->patch_as_xml_element, nullptr);
    EXPECT_EQ(grabber->patch_pixels.size(), 3u);
}

// For type 0 each side may be at most 100. For type 1 the total counts too: 210 x 208 is 131040
// bytes as RGB and passes, 209 x 210 is 131670 and does not. A width of 4097 is refused despite
// its small total, and 0 x 0 is allowed.
TEST_F(DmxGrabber, SizesBeyondTheTransferTypeAreRefusedAndKept)
{
    struct row {
        int type, w, h;
        bool allowed;
    } const rows[] = {
        {0, 100, 100, true}, {0, 101, 1, false}, {0, 1, 101, false},      {1, 210, 208, true},
        {1, 209, 210, false}, {1, 4097, 1, false}, {0, -1, 1, false}, {1, 0, 0, true},
    };
    for (const row &r : rows) {
        grabber->dmx_sendtype = r.type;
        // 3 x 2 is valid for both types and gives a known size to fall back on. The log is cleared
        // afterwards, so "refused" can only come from the size under test.
        grabber->set_grab_size(3, 2);
        log.lines.clear();
        EXPECT_EQ(grabber->set_grab_size(r.w, r.h), r.allowed) << r.w << " x " << r.h;
        int w = 0, h = 0;
        grabber->grab_size(w, h);
        EXPECT_EQ(w, r.allowed ? r.w : 3);
        EXPECT_EQ(h, r.allowed ? r.h : 2);
        EXPECT_EQ(grabber->colormatrix.width, w);
        EXPECT_EQ(log.contains("refused"), !r.allowed);
    }
}

TEST_F(DmxGrabber, RecordRoundTripKeepsTheGrabAsTheFixture)
{
    kro_subfixture s;
    s.channels.resize(3);
    for (int k = 0; k < 3; ++k) {
        s.channels[std::size_t(k)].Name = "rgb";
        s.channels[std::size_t(k)].ValueType = k + 1;
    }
    // No grab size is set here. The 3 x 2 expected after loading can come only from the fixture's
    // matrix, which has six sub-fixtures to match.
    grabber->fixture.subfixtures.assign(6, s);
    grabber->fixture.Matrix_XSiyze = 3;
    grabber->fixture.Matrix_YSiyze = 2;
    grabber->dmx_start_value = 40;
    grabber->colormatrix.damp_up.set_value(300);
    grabber->transX = 0.25f;
    TiXmlElement root("KroventisKeystone2File");
    grabber->save(&root);
    TiXmlElement *record = root.FirstChildElement("Keystone2Grabber_DMX");
    ASSERT_NE(record, nullptr);
    std::vector<std::string> children;
    for (TiXmlElement *c = record->FirstChildElement(); c; c = c->NextSiblingElement())
        children.push_back(c->Value());
    // The order of the children in the record is checked as well as their presence.
    EXPECT_EQ(children, (std::vector<std::string>{"KRO_DMX_Fixture", "ColorMatrixControl", "Keystone2Element"}));

    kro_keystone2grabber_dmx back;
    back.load(record, 0);
    int w = 0, h = 0;
    back.grab_size(w, h);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(back.type, 9);
    EXPECT_EQ(back.dmx_start_value, 40);
    EXPECT_EQ(back.fixture.subfixtures.size(), 6u);
    EXPECT_EQ(back.colormatrix.damp_up.get_value(), 300);
    EXPECT_FLOAT_EQ(back.transX, 0.25f);

    // An Art-Net record takes its saved size; without a patch it loads as
    // RGB triples, with nothing to report.
    record->SetAttribute("dmx_sendtype", 1);
    record->SetAttribute("size_x", 7);
    record->SetAttribute("size_y", 1);
    log.lines.clear();
    // A planted entry: without it, the check for an empty patch would pass even if loading left
    // old entries in place.
    back.patch_pixels[0] = {};
    back.load(record, 0);
    back.grab_size(w, h);
    EXPECT_EQ(w, 7);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    EXPECT_TRUE(back.patch_pixels.empty());
    EXPECT_EQ(back.patch_as_xml_element, nullptr);
    // A size beyond the limit from a file becomes 1 x 1.
    record->SetAttribute("size_x", 50000);
    back.load(record, 0);
    back.grab_size(w, h);
    // Both sides become 1, not just the one that was too large; the type is still 1 from the edit
    // above.
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
}

namespace {

// Stands in for the user: it returns a preset answer to the choice dialog, checks the dialog's
// texts and counts how often it was asked. The initial -1 plays the part of a cancelled dialog.
struct choosing_asker : kro_asker {
    int answer = -1;
    int asked = 0;
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &, const wxString &, long) override { return wxID_CANCEL; }
    wxSize display_size() override { return wxSize(1920, 1080); }
    int single_choice(const wxString &message, const wxString &caption, const wxArrayString &choices,
                      const wxSize &) override
    {
        ++asked;
        EXPECT_EQ(message, "Choose DMX transfer type");
        EXPECT_EQ(caption, "Choose DMX transfer type");
        EXPECT_EQ(choices.GetCount(), 2u);
        return answer;
    }
};

}  // namespace

// The smallest colour becomes white and is taken off all three: 200, 120, 90 turns into 110, 30, 0
// with white 90, and the alpha 7 is dropped. The return value and out_size both give the bytes
// written. An input size of 3 is less than one RGBA pixel and yields 0.
TEST(DmxGrabberRgbw, KeepsTheMinimumAsWhite)
{
    const uint8_t in[4] = {200, 120, 90, 7};
    uint8_t out[4] = {};
    int in_size = 4, out_size = 0;
    EXPECT_EQ(kro_keystone2grabber_dmx::rgba_to_rgbw(in, out, &in_size, &out_size), 4);
    EXPECT_EQ(out_size, 4);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{110, 30, 0, 90}));
    in_size = 3;
    EXPECT_EQ(kro_keystone2grabber_dmx::rgba_to_rgbw(in, out, &in_size, &out_size), 0);
    EXPECT_EQ(kro_keystone2grabber_dmx::rgba_to_rgbw(nullptr, out, &in_size, &out_size), 0);
}

TEST_F(DmxGrabber, TransferTypeIsAskedAndCancelKeepsDmx)
{
    choosing_asker asker;
    // The asker lives on this test's stack, so the previous one has to be put back before the test
    // ends.
    kro_asker *previous = set_asker(&asker);
    grabber->choose_transfer_type();
    EXPECT_EQ(grabber->dmx_sendtype, 0);
    asker.answer = 0;
    grabber->choose_transfer_type();
    EXPECT_EQ(grabber->dmx_sendtype, 0);
    EXPECT_EQ(grabber->dmx_start_value, 0);
    // Cancelling and choosing entry 0 both leave type 0, so the count is what proves that the
    // dialog appeared each time.
    EXPECT_EQ(asker.asked, 2);
    set_asker(previous);
}
