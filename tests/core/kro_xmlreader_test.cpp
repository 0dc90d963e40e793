#include "core/kro_xmlreader.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kro_source_scan.h"
#include "kro_test_support.h"

namespace {

std::string nested(int levels, const std::string &before = "")
{
    std::string text = before;
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text;
}

}  // namespace

// What the reader lets through and what it refuses before the library
// parses: the depth limit and one level more, the size and node limits, and
// the markup the depth scan has to step over as the library does.
TEST(KroXmlReader, LimitsAreCheckedBeforeTheLibraryParses)
{
    kro_xml_limits small;
    small.max_depth = 4;
    small.max_bytes = 100;
    small.max_nodes = 10;
    const struct {
        std::string text;
        kro_xml_limits limits;
        std::string error;  // "" reads
    } cases[] = {
        {nested(256), {}, ""},
        {nested(257), {}, "nested deeper than 256 levels (row 1)"},
        {nested(40000), {}, "nested deeper than 256 levels (row 1)"},
        {"<?xml version=\"1.0\" ?>\n<r>\n" + nested(256), {}, "nested deeper than 256 levels (row 3)"},
        {nested(4), small, ""},
        {nested(5), small, "nested deeper than 4 levels (row 1)"},
        // Markup that holds no element levels, however many it seems to open.
        {"<r><!-- <a><a><a><a><a> --><![CDATA[<a><a><a><a><a>]]><x v=\"<a><a><a><a>\"/></r>", small, ""},
        {"<!DOCTYPE r><r><a><a><a/></a></a></r>", small, ""},
        {"<r>" + std::string(96, ' ') + "</r>", small, "larger than 100 bytes (103)"},
        {"<r><a/><a/><a/><a/><a/><a/><a/><a/><a/></r>", small, ""},
        {"<r><a/><a/><a/><a/><a/><a/><a/><a/><a/><a/></r>", small, "more than 10 nodes (row 1)"},
        {"<r a='1' b='2' c='3' d='4' e='5' f='6' g='7' h='8' i='9' j='10'/>", small, "more than 10 nodes (row 1)"},
        {"", {}, "the file is empty"},
        {" \n\t", {}, "the file is empty"},
        {"<r>\n<a>\n</r>", {}, "Error reading end tag. (row 3)"},
        {"\xEF\xBB\xBF<r x=\"\xC3\xA9\"/>", {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        TiXmlDocument document;
        EXPECT_EQ(kro_parse_xml(c.text, document, c.limits), c.error);
        if (c.error.empty()) {
            EXPECT_NE(document.RootElement(), nullptr);
        }
    }
}

// Files: read as the library's own loader reads them (line ends made "\n",
// the bytes as they stand), their size refused before they are read, a
// missing file named as such.
TEST(KroXmlReader, FilesAreReadWithTheirLimitsAndReasons)
{
    kro_test::temp_dir dir("kro_xml");
    kro_test::write_file(dir.file("good.xml"), "<r path=\"caf\xC3\xA9\">\r\n<c n=\"1\"/>\r</r>\r\n");
    TiXmlDocument document;
    ASSERT_EQ(kro_read_xml_file(dir.file("good.xml"), document), "");
    ASSERT_NE(document.RootElement(), nullptr);
    EXPECT_STREQ(document.RootElement()->Attribute("path"), "caf\xC3\xA9");
    EXPECT_NE(document.RootElement()->FirstChildElement("c"), nullptr);

    kro_xml_limits limits;
    limits.max_bytes = 16;
    EXPECT_EQ(kro_read_xml_file(dir.file("good.xml"), document, limits), "larger than 16 bytes (35)");
    EXPECT_EQ(document.RootElement(), nullptr) << "a refused file leaves the document empty";
    EXPECT_EQ(kro_read_xml_file(dir.file("none.xml"), document), "cannot be read: No such file or directory");
    EXPECT_EQ(kro_read_xml_file(dir.path(), document), "cannot be read: not a file");

    kro_test::write_file(dir.file("deep.xml"), "<?xml version=\"1.0\" ?>\n" + nested(40000));
    EXPECT_EQ(kro_read_xml_file(dir.file("deep.xml"), document), "nested deeper than 256 levels (row 2)");
}

// Every XML file and blob from outside goes through the bounded reader: no
// other file hands TinyXML a file or a text to parse. wxWidgets' pictures
// have a LoadFile of their own, always named with their picture type.
TEST(KroXmlReader, IsTheOnlyCallerOfTheLibrarysParse)
{
    const std::vector<std::string> calls = kro_source_scan::lines_calling(
        std::regex(R"((\.|->)\s*(LoadFile|Parse)\s*\()"),
        [](const std::string &file) { return file == "core/kro_xmlreader.cpp"; },
        [](const std::string &line) { return line.find("wxBITMAP_TYPE_") != std::string::npos; });
    EXPECT_TRUE(calls.empty()) << ::testing::PrintToString(calls);
}
