#include "grabbers/kro_fixture.h"

#include <algorithm>
#include <exception>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_xmlreader.h"
#include "io/kro_iodmx.h"

namespace {

int int_attribute(const TiXmlElement *node, const char *name)
{
    int v = 0;
    if (node->QueryIntAttribute(name, &v) != TIXML_SUCCESS)
        return 0;
    return v;
}

std::string text_attribute(const TiXmlElement *node, const char *name)
{
    const char *v = node->Attribute(name);
    return v ? v : "";
}

constexpr int universe_size = 512;

}  // namespace

// --- channel

void kro_fixturechannel::save(TiXmlNode *parent) const
{
    TiXmlElement e("KRO_DMX_FixtureChannel");
    e.SetAttribute("Name", Name);
    e.SetAttribute("ValueType", ValueType);
    e.SetAttribute("DefaultValue", DefaultValue);
    e.SetAttribute("HiliteValue", HiliteValue);
    e.SetAttribute("DeflectionValue", DeflectionValue);
    e.SetAttribute("Is16Bit", Is16Bit ? 1 : 0);
    e.SetAttribute("LowByte", LowByte);
    e.SetAttribute("FixtureType", FixtureType);
    e.SetAttribute("Constant", Constant ? 1 : 0);
    e.SetAttribute("HTP", HTP ? 1 : 0);
    e.SetAttribute("Crossfade", Crossfade ? 1 : 0);
    e.SetAttribute("Invert", Invert ? 1 : 0);
    e.SetAttribute("RangeName", RangeName);
    e.SetAttribute("Start", Start);
    e.SetAttribute("End", End);
    e.SetAttribute("UseForAutoMenus", UseForAutoMenus ? 1 : 0);
    e.SetAttribute("Centre", Centre ? 1 : 0);
    parent->InsertEndChild(e);
}

void kro_fixturechannel::load(const TiXmlElement *node)
{
    *this = kro_fixturechannel();
    Name = text_attribute(node, "Name");
    ValueType = int_attribute(node, "ValueType");
    DefaultValue = int_attribute(node, "DefaultValue");
    HiliteValue = int_attribute(node, "HiliteValue");
    DeflectionValue = int_attribute(node, "DeflectionValue");
    Is16Bit = int_attribute(node, "Is16Bit") != 0;
    LowByte = int_attribute(node, "LowByte");
    FixtureType = int_attribute(node, "FixtureType");
    Constant = int_attribute(node, "Constant") != 0;
    HTP = int_attribute(node, "HTP") != 0;
    Crossfade = int_attribute(node, "Crossfade") != 0;
    Invert = int_attribute(node, "Invert") != 0;
    RangeName = text_attribute(node, "RangeName");
    Start = int_attribute(node, "Start");
    End = int_attribute(node, "End");
    UseForAutoMenus = int_attribute(node, "UseForAutoMenus") != 0;
    Centre = int_attribute(node, "Centre") != 0;
}

uint8_t kro_fixturechannel::white_of(const uint8_t *rgb)
{
    const unsigned r = rgb[0], g = rgb[1], b = rgb[2];
    const unsigned hi = std::max({r, g, b}), lo = std::min({r, g, b});
    // Grey within one percent: (hi - lo) / hi below 1 %, black included.
    if ((hi - lo) * 100 >= hi && hi != 0)
        return 0;
    return uint8_t((r + g + b) / 3);
}

bool kro_fixturechannel::value_for(const uint8_t *rgb, uint8_t &byte) const
{
    if (Name == "rgbw") {
        switch (ValueType) {
        case fixture_value_red:
        case fixture_value_green:
        case fixture_value_blue:
            byte = rgb[ValueType - 1];
            return true;
        case fixture_value_white:
            byte = white_of(rgb);
            return true;
        default:
            return false;
        }
    }
    switch (ValueType) {
    case fixture_value_red:
    case fixture_value_green:
    case fixture_value_blue:
        byte = rgb[ValueType - 1];
        break;
    case fixture_value_sum:
        byte = uint8_t(int((double(rgb[0]) + rgb[1] + rgb[2]) / 3.0));
        break;
    default:
        byte = 0;
    }
    return true;
}

void kro_fixturechannel::send(const uint8_t *rgb, int index) const
{
    uint8_t byte = 0;
    if (global_iodmx && value_for(rgb, byte))
        global_iodmx->set_channel(0, unsigned(index), byte);
}

// --- sub-fixture

void kro_subfixture::save(TiXmlNode *parent) const
{
    TiXmlElement e("KRO_DMX_SubFixture");
    e.SetAttribute("Name", Name);
    for (const kro_fixturechannel &c : channels)
        c.save(&e);
    parent->InsertEndChild(e);
}

void kro_subfixture::load(const TiXmlElement *node)
{
    Name = text_attribute(node, "Name");
    channels.clear();
    // From the first channel on, every following sibling, whatever its name.
    for (const TiXmlElement *c = node->FirstChildElement("KRO_DMX_FixtureChannel"); c; c = c->NextSiblingElement()) {
        channels.emplace_back();
        channels.back().load(c);
    }
}

void kro_subfixture::send(const uint8_t *rgb, int first) const
{
    for (std::size_t k = 0; k < channels.size(); ++k) {
        const int64_t index = int64_t(first) + int64_t(k);
        if (index < 0 || index >= universe_size)
            continue;
        channels[k].send(rgb, int(index));
    }
}

// --- fixture

void kro_fixture::save(TiXmlNode *parent) const
{
    TiXmlElement e("KRO_DMX_Fixture");
    e.SetAttribute("Name", Name);
    e.SetAttribute("Manufacturer", Manufacturer);
    e.SetAttribute("Homepage", Homepage);
    e.SetAttribute("Shortname", Shortname);
    e.SetAttribute("Comment", Comment);
    e.SetAttribute("IdCode", IdCode);
    e.SetAttribute("Weight", Weight);
    e.SetAttribute("Power", Power);
    e.SetAttribute("Matrix_XSiyze", Matrix_XSiyze);
    e.SetAttribute("Matrix_YSiyze", Matrix_YSiyze);
    e.SetAttribute("Matrix_DMX_Start", Matrix_DMX_Start);
    for (const kro_subfixture &s : subfixtures)
        s.save(&e);
    parent->InsertEndChild(e);
}

void kro_fixture::load(const TiXmlElement *node)
{
    Name = text_attribute(node, "Name");
    Manufacturer = text_attribute(node, "Manufacturer");
    Homepage = text_attribute(node, "Homepage");
    Shortname = text_attribute(node, "Shortname");
    Comment = text_attribute(node, "Comment");
    IdCode = int_attribute(node, "IdCode");
    Weight = int_attribute(node, "Weight");
    Power = int_attribute(node, "Power");
    Matrix_XSiyze = int_attribute(node, "Matrix_XSiyze");
    Matrix_YSiyze = int_attribute(node, "Matrix_YSiyze");
    Matrix_DMX_Start = int_attribute(node, "Matrix_DMX_Start");
    subfixtures.clear();
    for (const TiXmlElement *s = node->FirstChildElement("KRO_DMX_SubFixture"); s; s = s->NextSiblingElement()) {
        subfixtures.emplace_back();
        subfixtures.back().load(s);
    }
}

bool kro_fixture::save_file(const std::string &path) const
{
    TiXmlDocument document;
    save(&document);
    const std::string why = kro_replace_xml_file(path, document);
    if (!why.empty()) {
        report_error("Fixture " + path + " not saved: " + why);
        return false;
    }
    return true;
}

bool kro_fixture::load_file(const std::string &path)
{
    try {
        TiXmlDocument document;
        const std::string why = kro_read_xml_file(path, document);
        if (!why.empty()) {
            report_error("Fixture " + path + " not loaded: " + why);
            return false;
        }
        const TiXmlElement *root = document.RootElement();
        if (!root || std::string(root->Value()) != "KRO_DMX_Fixture") {
            report_error("Fixture " + path + " not loaded: it holds no KRO_DMX_Fixture");
            return false;
        }
        kro_fixture loaded = *this;
        loaded.load(root);
        *this = std::move(loaded);
        return true;
    } catch (const std::exception &e) {
        report_error("Fixture " + path + " not loaded: " + e.what());
    } catch (...) {
        report_error("Fixture " + path + " not loaded");
    }
    return false;
}

void kro_fixture::send_pixels(const uint8_t *rgba, std::size_t count, int start)
{
    if (subfixtures.empty() || count < 3 || !rgba)
        return;
    const std::size_t pixels = count / 4;
    std::vector<uint8_t> rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        rgb[3 * i] = rgba[4 * i];
        rgb[3 * i + 1] = rgba[4 * i + 1];
        rgb[3 * i + 2] = rgba[4 * i + 2];
    }
    int64_t first = start;
    const std::size_t used = std::min(pixels, subfixtures.size());
    for (std::size_t i = 0; i < used; ++i) {
        const kro_subfixture &s = subfixtures[i];
        if (first < universe_size)
            s.send(&rgb[3 * i], int(first));
        first += int64_t(s.channels.size());
    }
    const std::size_t channels = std::size_t(std::max<int64_t>(0, first - start));
    if (first > universe_size && (reported_start != start || reported_channels != channels)) {
        reported_start = start;
        reported_channels = channels;
        report_error("Send DMX: second index out of range [ 1..512 ]: the fixture's channels from index 512 to " +
                     std::to_string(first - 1) + " are not sent");
    }
}
