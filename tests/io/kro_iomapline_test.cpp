// Mapping lines in the configuration store and in mapping files; packed scripts.
#include "io/kro_iomapline.h"

#include <liblzf/lzf.h>

#include "core/kro_base64.h"
#include "kro_io_fixture.h"
#include "kro_test_support.h"

namespace {

using IoMap = io_test;

// Follows mapping lines between three places: the device's lookup tables, its section in the
// configuration store and mapping files. Tests put lines in with merge_map or load_file, which
// replace the whole mapping, then compare the tables with the stored XML, whose receivers this
// helper lists in stored order. Scripts travel inside a line as LZF data in base64, and the
// packing tests check that form by itself. Where errors matter, a capturing log sink is installed
// around the call and the previous one restored before the capture goes out of scope.
std::vector<std::string> stored_receivers(kro_iobase &device)
{
    std::vector<std::string> out;
    const TiXmlElement stored = device.stored_map();
    for (const TiXmlElement *e = stored.FirstChildElement("iomapline"); e; e = e->NextSiblingElement())
        out.push_back(e->Attribute("receiver") ? e->Attribute("receiver") : "(none)");
    return out;
}

// Returns a deep copy of the root, since the document that owns the original ends with the
// function. The text must have a root element: RootElement() is null without one, and it is
// dereferenced unchecked.
TiXmlElement parsed(const std::string &xml)
{
    TiXmlDocument document;
    document.Parse(xml.c_str());
    return *document.RootElement();
}

}  // namespace

TEST_F(IoMap, MergingKeepsTheLastOfEqualLinesAtItsPlace)
{
    test_device device;
    device.merge_map(map_of({{1, 7, "/a"}, {1, 7, "/b"}, {1, 7, "/a"}, {1, 7, "/A"}}));
    // Of the two equal "/a" lines the first is dropped, which moves "/a" behind "/b". "/A" differs
    // in case and counts as a line of its own.
    EXPECT_EQ(stored_receivers(device), (std::vector<std::string>{"/b", "/a", "/A"}));
    ASSERT_EQ(device.lines_by_key[1][7].lines.size(), 3u);
    EXPECT_EQ(device.lines_by_receiver.size(), 2u);  // "/a" and "/b": /A and /a share a key
    int a = 0, b = 0;
    EXPECT_TRUE(device.lookup_receiver("/a", a, b));
    EXPECT_FALSE(device.lookup_receiver("/A", a, b));

    // A new device loads what the first one stored.
    test_device again;
    EXPECT_EQ(again.lines_by_key[1][7].lines.size(), 3u);
}

TEST_F(IoMap, AttributesReadWithTheirDefaults)
{
    test_device device;
    // Types 1 and 2 drop delta and time even when the attributes are present, and a missing type
    // reads as 1. Type 3 keeps both.
    device.merge_map(parsed("<c>"
                            "<iomapline keyA='1' keyB='1' receiver='/r' delta='0.5' time='1000' type='2'/>"
                            "<iomapline keyA='1' keyB='2' delta='0.5' time='1000'/>"
                            "<iomapline keyA='1' keyB='3' delta='0.5' time='1000' type='3'/>"
                            "<iomapline keyA='x' keyB='4abc' delta='fast' time='2e3' type='7'/>"
                            "</c>"));
    const eventmap &two = device.lines_by_key[1][1].lines.at(0);
    EXPECT_EQ(two.type, 2);
    EXPECT_EQ(two.delta, 0);
    EXPECT_EQ(two.time, 0);
    const eventmap &untyped = device.lines_by_key[1][2].lines.at(0);
    EXPECT_EQ(untyped.type, 1);
    EXPECT_EQ(untyped.delta, 0);
    EXPECT_EQ(untyped.receiver, "");
    const eventmap &three = device.lines_by_key[1][3].lines.at(0);
    EXPECT_EQ(three.delta, 0.5);
    EXPECT_EQ(three.time, 1000);
    // Unreadable numbers do not reject the line. Key "x" becomes -33, "4abc" keeps its leading 4,
    // "fast" becomes 0 and "2e3" is read as 2000; the unknown type 7 is stored as it is.
    const eventmap &odd = device.lines_by_key[-33][4].lines.at(0);
    EXPECT_EQ(odd.delta, 0);
    EXPECT_EQ(odd.time, 2000);
    EXPECT_EQ(odd.type, 7);

    // The empty receiver resolves to no widget, quietly.
    kro_test::error_capture errors;
    kro_log_sink *previous = kro_set_log_sink(&errors);
    device.post_event(1, 2, 0.5f, 1, 3);
    device.dispatch();
    kro_set_log_sink(previous);
    EXPECT_TRUE(errors.errors.empty());
}

TEST_F(IoMap, AnEmptyMergeClearsTheSectionButKeepsValuesAndFacets)
{
    test_device device;
    device.merge_map(map_of({{1, 7, "/a"}}));
    // Dispatched before the merge, so that there is a last value which could get lost with the
    // lines.
    device.post_event(1, 7, 0.5f, 1, 3);
    device.dispatch();
    device.request_learn(12);
    // A root without iomapline children means an empty mapping; the root's own name plays no part.
    device.merge_map(TiXmlElement("unused_vehicle"));
    EXPECT_TRUE(stored_receivers(device).empty());
    EXPECT_FALSE(device.has_lines(1, 7));
    EXPECT_EQ(device.last_value(1, 7), 0.5f);
    EXPECT_TRUE(device.learn_requests.empty());
}

TEST_F(IoMap, RemovingAKeyDropsOnlyItsLines)
{
    test_device device;
    device.merge_map(map_of({{1, 7, "/a"}, {1, 8, "/b"}, {1, 7, "/c"}}));
    // Both lines of 1/7 go although they have different receivers, and 1/8 stays.
    device.remove_key(1, 7);
    EXPECT_EQ(stored_receivers(device), (std::vector<std::string>{"/b"}));
    EXPECT_FALSE(device.has_lines(1, 7));
    EXPECT_TRUE(device.has_lines(1, 8));
}

TEST_F(IoMap, MappingFilesSaveValidXmlAndLoadBack)
{
    kro_test::temp_dir dir;
    test_device device;
    device.merge_map(map_of({{1, 7, "/kro/beatslider"}, {2, 3, "/kro/render/opacity", "", 0.1, 1000, 3}}));
    const std::string path = dir.file("a.testdevmappings");
    ASSERT_TRUE(device.save_file(wxFileName(path)));
    // An outside parser judges the file, so a mistake shared by the device's own writer and reader
    // would still show.
    EXPECT_EQ(kro_test::run_shell("xmllint --noout '" + path + "'"), 0);
    // The comparison is byte for byte: defaults such as delta 0 and type 1 are written out, while
    // an empty script leaves no attribute.
    EXPECT_EQ(kro_test::read_file(path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
              "<config0>\n"
              "    <iomapline keyA=\"1\" keyB=\"7\" receiver=\"/kro/beatslider\" delta=\"0\" time=\"0\" type=\"1\" />\n"
              "    <iomapline keyA=\"2\" keyB=\"3\" receiver=\"/kro/render/opacity\" delta=\"0.1\" time=\"1000\" "
              "type=\"3\" />\n"
              "</config0>\n");

    // Empties the device first, so that the lines found afterwards can only come from the file.
    device.merge_map(TiXmlElement("unused_vehicle"));
    ASSERT_TRUE(device.load_file(wxFileName(path)));
    EXPECT_EQ(stored_receivers(device), (std::vector<std::string>{"/kro/beatslider", "/kro/render/opacity"}));
    EXPECT_EQ(device.lines_by_key[2][3].lines.at(0).time, 1000);

    // Any root name loads; equal lines are cleaned on loading.
    kro_test::write_file(path, "<?xml version=\"1.0\" ?><mine><iomapline keyA=\"5\" keyB=\"5\" receiver=\"/x\"/>"
                               "<iomapline keyA=\"5\" keyB=\"5\" receiver=\"/x\"/></mine>");
    ASSERT_TRUE(device.load_file(wxFileName(path)));
    EXPECT_EQ(stored_receivers(device), (std::vector<std::string>{"/x"}));
}

TEST_F(IoMap, UnreadableMappingFilesChangeNothing)
{
    kro_test::temp_dir dir;
    test_device device;
    device.merge_map(map_of({{1, 7, "/kept"}}));
    kro_test::write_file(dir.file("broken.xml"), "<config0><iomapline keyA=\"1\"");
    kro_test::write_file(dir.file("rootless.xml"), "<?xml version=\"1.0\" ?>\n");
    for (const std::string name : {"broken.xml", "rootless.xml", "missing.xml"}) {
        // A new capture for each file makes the count below mean exactly one error per failed
        // load.
        kro_test::error_capture errors;
        kro_log_sink *previous = kro_set_log_sink(&errors);
        cfg->set_string("/stability/", "lasterror", "noerror");
        EXPECT_FALSE(device.load_file(wxFileName(dir.file(name)))) << name;
        kro_set_log_sink(previous);
        EXPECT_EQ(errors.errors.size(), 1u) << name;
        EXPECT_EQ(stored_receivers(device), (std::vector<std::string>{"/kept"})) << name;
    }
    for (const kro_test::xml_limit_case &c : kro_test::xml_limit_cases()) {
        const std::string path = dir.file(c.name + ".xml");
        kro_test::write_xml_limit_case(path, c, "config0");
        kro_test::error_capture errors;
        kro_log_sink *previous = kro_set_log_sink(&errors);
        const bool read = device.load_file(wxFileName(path));
        kro_set_log_sink(previous);
        // A case without a refusal text is one the reader has to accept.
        if (c.refusal) {
            EXPECT_FALSE(read) << c.name;
            ASSERT_EQ(errors.errors.size(), 1u) << c.name;
            EXPECT_NE(errors.errors[0].find("Mapping file " + path + " cannot be read: " + c.refusal),
                      std::string::npos) << errors.errors[0];
            EXPECT_EQ(stored_receivers(device), (std::vector<std::string>{"/kept"})) << c.name;
        } else {
            EXPECT_TRUE(read) << c.name;
            // The accepted file has replaced the mapping; "/kept" is put back for the cases that
            // follow.
            device.merge_map(map_of({{1, 7, "/kept"}}));
        }
    }
    // A failed write is reported, never called success.
    EXPECT_FALSE(device.save_file(wxFileName(dir.file("no/such/folder/a.xml"))));
}

TEST(IoScriptPacking, PackedScriptsUnpackToTheirText)
{
    kro_test::temp_dir dir;
    // LZF finds no match in one or two bytes and adds a control byte to them, so the packed form
    // is longer than the text and packing needs room for that.
    for (size_t length : {size_t(1), size_t(2), size_t(100000)}) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += char('a' + (i * 7 + i / 13) % 26);
        const std::string packed = pack_script(text);
        ASSERT_FALSE(packed.empty()) << length;
        EXPECT_EQ(unpack_script(packed), text) << length;
        kro_test::write_file(dir.file("packed"), packed);
        // The base64 tool has to arrive at the same bytes as base64_decode, which ties the packed
        // text to the common encoding.
        EXPECT_EQ(kro_test::run_shell("base64 -d '" + dir.file("packed") + "' > '" + dir.file("bytes") + "'"), 0);
        EXPECT_EQ(kro_test::read_file(dir.file("bytes")), base64_decode(packed)) << length;
    }
    EXPECT_EQ(pack_script(""), "");
    EXPECT_EQ(unpack_script(""), "");
}

TEST(IoScriptPacking, DamagedOrOversizedScriptsAreRefused)
{
    const std::string big(2 * max_script_bytes, 'x');
    std::vector<char> packed(big.size());
    // Compressed directly with LZF, so that the test does not depend on what pack_script does with
    // text over the limit. A result of 0 would mean that the output did not fit the buffer.
    const unsigned size = lzf_compress(big.data(), unsigned(big.size()), packed.data(), unsigned(packed.size()));
    ASSERT_GT(size, 0u);
    struct {
        std::string packed;
        bool refused;
    } cases[] = {
        {"////////AAAA", true},                          // does not unpack
        {base64_encode(packed.data(), size), true},      // more than 1 MiB of text
        {pack_script(std::string(900000, 'y')), false},  // needs several doublings
    };
    for (const auto &c : cases) {
        std::string problem;
        const std::string text = unpack_script(c.packed, &problem);
        // The problem text is the sign of a refusal, because an empty result is also what an empty
        // script gives. The 900000 characters stay below 1 MiB (1048576) and must pass.
        EXPECT_EQ(!problem.empty(), c.refused) << problem;
        if (c.refused) {
            EXPECT_TRUE(text.empty());
        }
    }
}

TEST_F(IoMap, ALineWhoseScriptDoesNotUnpackRunsWithoutIt)
{
    probe_widget receiver;
    receiver.set_name("/kro/test/receiver");
    kro_test::error_capture errors;
    kro_log_sink *previous = kro_set_log_sink(&errors);
    test_device device;
    device.merge_map(parsed("<c><iomapline keyA='1' keyB='7' receiver='/kro/test/receiver' script='////AAAA'/></c>"));
    kro_set_log_sink(previous);
    ASSERT_EQ(errors.errors.size(), 1u);
    // The message has to name the device and the key pair, so that a user can find the line.
    EXPECT_NE(errors.errors[0].find("testdev"), std::string::npos) << errors.errors[0];
    EXPECT_NE(errors.errors[0].find("1/7"), std::string::npos) << errors.errors[0];
    EXPECT_FALSE(device.lines_by_key[1][7].lines.at(0).context);
    // The line stays in the mapping without a script context and still hands its value to the
    // receiver.
    device.post_event(1, 7, 0.5f, 1, 3);
    device.dispatch();
    EXPECT_FLOAT_EQ(receiver.get_value(), 0.5f);
}
