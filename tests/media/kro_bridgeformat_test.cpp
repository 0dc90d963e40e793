/*
 * Pins the byte layout of the jitter control block and the video bridge header, and the rules for
 * the XML description that names a bridge. The layout tests write into a buffer, compare it with
 * bytes placed by hand at fixed offsets, then read it back, so writer and reader cannot change
 * together unnoticed. The refusal tests damage a valid header or description and look at the
 * returned text, where an empty string means success.
 */
#include "media/kro_bridgeformat.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/kro_xmlreader.h"

namespace {

TEST(BridgeFormat, ControlBlockBytes)
{
    // The 0xee filling exposes bytes the writer leaves untouched: the golden block is zero there,
    // so the unused rest of a name must be cleared.
    std::vector<uint8_t> block(kro_jitter_control_size, 0xee);
    kro_write_jitter_control(block.data());
    kro_write_jitter_entry(block.data(), 2, kro_jitter_rejected_width, kro_jitter_rejected_height);
    kro_write_jitter_entry(block.data(), 3, 640, 480);
    std::vector<uint8_t> golden(kro_jitter_control_size, 0);
    // Entries follow 4 leading bytes, 268 apart, with the width at 260 and the height at 264
    // inside each. Entry 2 starts at 4 + 536 = 540, so its width lies at 800.
    for (int k = 0; k < 4; ++k) {
        const std::string name = "kroventis-jitter-bridge" + std::to_string(k);
        std::memcpy(golden.data() + 4 + 268 * k, name.data(), name.size());
    }
    const auto put = [&golden](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            golden[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(4 + 268 * 2 + 260, 555);
    put(4 + 268 * 2 + 264, 666);
    put(4 + 268 * 3 + 260, 640);
    put(4 + 268 * 3 + 264, 480);
    EXPECT_EQ(block, golden);

    const kro_jitter_entry entry = kro_read_jitter_entry(block.data(), 2);
    EXPECT_EQ(entry.name, "kroventis-jitter-bridge2");
    EXPECT_EQ(entry.width, 555);
    EXPECT_EQ(entry.height, 666);
    EXPECT_TRUE(kro_jitter_size_valid(1023, 1));
    EXPECT_FALSE(kro_jitter_size_valid(1024, 10));
    EXPECT_FALSE(kro_jitter_size_valid(0, 10));
    EXPECT_FALSE(kro_jitter_size_valid(10, -1));
}

TEST(BridgeFormat, VideoBridgeHeaderBytes)
{
    std::vector<uint8_t> header(kro_bridge_header_size, 0xee);
    kro_write_bridge_header(header.data(), "cam2", 4, 640, 480);
    std::vector<uint8_t> golden(120, 0);
    std::memcpy(golden.data() + 32, "cam2", 4);
    std::memcpy(golden.data() + 64, "ThisIsAKROVideoIPC", 18);
    // The total counts the header too: 640 * 480 * 4 = 1228800 pixel bytes plus 120 gives 1228920.
    const uint32_t values[] = {4, 640, 480, 1228920, 120};
    for (int v = 0; v < 5; ++v)
        for (int i = 0; i < 4; ++i)
            golden[100 + size_t(v) * 4 + size_t(i)] = uint8_t(values[v] >> (8 * i));
    EXPECT_EQ(header, golden);

    kro_bridge_header read;
    ASSERT_EQ(kro_read_bridge_header(header.data(), header.size(), 1228920, read), "");
    EXPECT_EQ(read.block_name, "cam2");
    EXPECT_EQ(read.total, 1228920u);
    EXPECT_EQ(read.pixel_bytes(), 1228800u);
}

TEST(BridgeFormat, HeadersThatAreNotOursOrDoNotFitAreRefused)
{
    struct bad {
        const char *name;
        size_t at;
        int32_t value;
        uint64_t file;
    };
    // The row with 1228921 raises the file size along with the total, so it has to fail against
    // the sizes. The last row writes 120 over 120: the header stays valid and the file is one byte
    // short.
    const std::vector<bad> cases{
        {"other magic", 64, 0x73696854 + 1, 1228920},
        {"header length 119", 116, 119, 1228920},
        {"channels 5", 100, 5, 1228920},
        {"total not the sizes'", 112, 1228921, 1228921},
        {"zero width", 104, 0, 1228920},
        {"width above 8192", 104, 8193, uint64_t(1) << 40},
        {"negative height", 108, -480, 1228920},
        {"file shorter than the total", 116, 120, 1228919},
    };
    for (const bad &c : cases) {
        std::vector<uint8_t> header(120);
        kro_write_bridge_header(header.data(), "cam2", 4, 640, 480);
        for (int i = 0; i < 4; ++i)
            header[c.at + size_t(i)] = uint8_t(uint32_t(c.value) >> (8 * i));
        kro_bridge_header read;
        EXPECT_NE(kro_read_bridge_header(header.data(), header.size(), c.file, read), "") << c.name;
    }
    kro_bridge_header read;
    std::vector<uint8_t> header(120);
    kro_write_bridge_header(header.data(), "cam2", 4, 640, 480);
    EXPECT_NE(kro_read_bridge_header(header.data(), 119, 1228920, read), "");
}

TEST(BridgeFormat, DescriptionsAndTheirErrors)
{
    const std::string none = "No sizes, no type or typename too long";
    const auto bridge = [](const std::string &attributes) {
        return "<KroventisBridge><Bridge " + attributes + "/></KroventisBridge>";
    };
    const std::string sizes = "channels=\"4\" sizeX=\"640\" sizeY=\"480\" ";
    struct row {
        std::string xml, error, block;
    };
    // The block name is type followed by index; the name attribute plays no part. Thirty letters
    // and index 2 make 31 characters and pass, index 12 makes 32 and fails: the header has 32
    // bytes between offset 32 and the magic at 64.
    const std::vector<row> cases{
        {bridge(sizes + "type=\"cam\" index=\"2\" name=\"x\""), "", "cam2"},
        {bridge(sizes + "type=\"" + std::string(30, 'a') + "\" index=\"2\""), "", std::string(30, 'a') + "2"},
        {bridge(sizes + "type=\"" + std::string(30, 'a') + "\" index=\"12\""), none, ""},
        {bridge("channels=\"4\" sizeX=\"640\" type=\"cam\""), none, ""},
        {bridge(sizes + "index=\"1\""), none, ""},
        {bridge(sizes + "type=\"../x\""), none, ""},
        {bridge(sizes + "type=\"a/b\""), none, ""},
        {bridge("channels=\"4\" sizeX=\"9000\" sizeY=\"10\" type=\"cam\""), none, ""},
        {bridge("channels=\"5\" sizeX=\"64\" sizeY=\"10\" type=\"cam\""), "Bridge channels must be 3 or 4", ""},
        {"<Other><Bridge/></Other>", "Malformed XML: KroventisBridge not defined", ""},
        {"<KroventisBridge><Other/></KroventisBridge>", "Malformed XML: Bridge not defined", ""},
    };
    for (const row &c : cases) {
        TiXmlDocument document;
        // Parsing must succeed for the failing rows too, so that the error compared next comes
        // from reading the description.
        ASSERT_EQ(kro_parse_xml(c.xml, document), "") << c.xml;
        kro_bridge_description description;
        EXPECT_EQ(kro_read_bridge_description(document, description), c.error) << c.xml;
        if (c.error.empty()) {
            EXPECT_EQ(description.block_name(), c.block);
        }
    }
}

}  // namespace
