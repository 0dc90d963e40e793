/*
 * Holds a fixture as a tree of fixture, sub-fixtures and channels, stores it as XML and sends
 * pixel colours through it to the DMX device. Saving and loading walk the tree from the top, with
 * one table per record type naming the attributes for both directions. In sending, send_pixels
 * pairs each pixel with a sub-fixture, the sub-fixture gives its channels consecutive indices, and
 * each channel picks its byte from the colour and hands it to global_iodmx. Indices outside 0 to
 * 511 are dropped on the way.
 */
#include "grabbers/kro_fixture.h"

#include <algorithm>
#include <exception>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_xmlreader.h"
#include "io/kro_iodmx.h"

namespace {

// A missing attribute and one that is not an integer both give 0.
int int_attribute(const TiXmlElement *node, const char *name)
{
    int v = 0;
    if (node->QueryIntAttribute(name, &v) != TIXML_SUCCESS)
        return 0;
    return v;
}

// Attribute returns null for a missing name, from which a std::string must not be built.
std::string text_attribute(const TiXmlElement *node, const char *name)
{
    const char *v = node->Attribute(name);
    return v ? v : "";
}

constexpr int universe_size = 512;

// One attribute of a record: a text, an integer or a flag member.
template <class T>
struct t_field {
    // Each entry sets exactly one of the three member pointers and leaves the others null. The
    // flag is the fallback in save_fields and load_fields, so an entry with neither text nor
    // number must have it.
    const char *name;
    std::string T::*text;
    int T::*number;
    bool T::*flag;
};

template <class T>
void save_fields(const T &record, const std::vector<t_field<T>> &fields, TiXmlElement &e)
{
    for (const t_field<T> &f : fields) {
        if (f.text)
            e.SetAttribute(f.name, record.*f.text);
        else if (f.number)
            e.SetAttribute(f.name, record.*f.number);
        else
            e.SetAttribute(f.name, (record.*f.flag) ? 1 : 0);
    }
}

// Each listed member is overwritten: an attribute missing from the file becomes an empty text, 0
// or false rather than keeping the member's former value.
template <class T>
void load_fields(T &record, const std::vector<t_field<T>> &fields, const TiXmlElement *node)
{
    for (const t_field<T> &f : fields) {
        if (f.text)
            record.*f.text = text_attribute(node, f.name);
        else if (f.number)
            record.*f.number = int_attribute(node, f.name);
        else
            record.*f.flag = int_attribute(node, f.name) != 0;
    }
}

using channel_field = t_field<kro_fixturechannel>;
using fixture_field = t_field<kro_fixture>;

// In writing order.
const std::vector<channel_field> &channel_fields()
{
    using C = kro_fixturechannel;
    // These names are the attribute names in the file. Renaming one makes the value in existing
    // files read as missing.
    static const std::vector<channel_field> fields{
        {"Name", &C::Name, nullptr, nullptr},
        {"ValueType", nullptr, &C::ValueType, nullptr},
        {"DefaultValue", nullptr, &C::DefaultValue, nullptr},
        {"HiliteValue", nullptr, &C::HiliteValue, nullptr},
        {"DeflectionValue", nullptr, &C::DeflectionValue, nullptr},
        {"Is16Bit", nullptr, nullptr, &C::Is16Bit},
        {"LowByte", nullptr, &C::LowByte, nullptr},
        {"FixtureType", nullptr, &C::FixtureType, nullptr},
        {"Constant", nullptr, nullptr, &C::Constant},
        {"HTP", nullptr, nullptr, &C::HTP},
        {"Crossfade", nullptr, nullptr, &C::Crossfade},
        {"Invert", nullptr, nullptr, &C::Invert},
        {"RangeName", &C::RangeName, nullptr, nullptr},
        {"Start", nullptr, &C::Start, nullptr},
        {"End", nullptr, &C::End, nullptr},
        {"UseForAutoMenus", nullptr, nullptr, &C::UseForAutoMenus},
        {"Centre", nullptr, nullptr, &C::Centre},
    };
    return fields;
}

const std::vector<fixture_field> &fixture_fields()
{
    using F = kro_fixture;
    // "Matrix_XSiyze" and "Matrix_YSiyze" are part of the file format in this spelling and must
    // keep it.
    static const std::vector<fixture_field> fields{
        {"Name", &F::Name, nullptr, nullptr},
        {"Manufacturer", &F::Manufacturer, nullptr, nullptr},
        {"Homepage", &F::Homepage, nullptr, nullptr},
        {"Shortname", &F::Shortname, nullptr, nullptr},
        {"Comment", &F::Comment, nullptr, nullptr},
        {"IdCode", nullptr, &F::IdCode, nullptr},
        {"Weight", nullptr, &F::Weight, nullptr},
        {"Power", nullptr, &F::Power, nullptr},
        {"Matrix_XSiyze", nullptr, &F::Matrix_XSiyze, nullptr},
        {"Matrix_YSiyze", nullptr, &F::Matrix_YSiyze, nullptr},
        {"Matrix_DMX_Start", nullptr, &F::Matrix_DMX_Start, nullptr},
    };
    return fields;
}

}  // namespace

// --- channel

void kro_fixturechannel::save(TiXmlNode *parent) const
{
    TiXmlElement e("KRO_DMX_FixtureChannel");
    save_fields(*this, channel_fields(), e);
    // InsertEndChild stores a copy, so the local element may go out of scope. For the same reason
    // the elements with children below add them before inserting themselves.
    parent->InsertEndChild(e);
}

void kro_fixturechannel::load(const TiXmlElement *node)
{
    *this = kro_fixturechannel();
    load_fields(*this, channel_fields(), node);
}

// White is the mean of the three colours for a near-grey pixel and 0 otherwise. For 200, 200, 199
// the spread gives 1 x 100 < 200, so white is 599 / 3 = 199; for 100, 100, 99 it gives 100 >= 100,
// so white is 0. Up to a highest value of 100, the three must therefore be equal.
uint8_t kro_fixturechannel::white_of(const uint8_t *rgb)
{
    const unsigned r = rgb[0], g = rgb[1], b = rgb[2];
    const unsigned hi = std::max({r, g, b}), lo = std::min({r, g, b});
    // Grey within one percent: (hi - lo) / hi below 1 %, black included.
    if ((hi - lo) * 100 >= hi && hi != 0)
        return 0;
    return uint8_t((r + g + b) / 3);
}

// False means that nothing is sent for this channel, which happens only under the name "rgbw" with
// a value type that is not one of its four colours. Under other names an unlisted type yields 0
// and is sent, so "pre" and "post" fillers are written as 0.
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
        // The sum is scaled to its mean so that it fits a byte, and the fraction is cut off: 255,
        // 255 and 254 give 254.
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
    // Without a device the call does nothing.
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

// rgb points to the three bytes of one pixel, shared by all channels here. With first at 510 and
// three channels, indices 510 and 511 are sent and 512 is skipped.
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
    save_fields(*this, fixture_fields(), e);
    for (const kro_subfixture &s : subfixtures)
        s.save(&e);
    parent->InsertEndChild(e);
}

void kro_fixture::load(const TiXmlElement *node)
{
    // Members outside the table, such as the record of the last reported overflow, are not touched
    // by loading.
    load_fields(*this, fixture_fields(), node);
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
    // An empty text means success; otherwise it holds the reason.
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
        // The file is read into a copy that replaces this fixture only when complete, so an
        // exception halfway leaves the current one as it was.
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

// count is in bytes, four per pixel; a remainder is ignored, so 10 bytes are two pixels. The
// fourth byte of each pixel is not used.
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
    // Surplus pixels or surplus sub-fixtures are left out.
    const std::size_t used = std::min(pixels, subfixtures.size());
    for (std::size_t i = 0; i < used; ++i) {
        const kro_subfixture &s = subfixtures[i];
        if (first < universe_size)
            s.send(&rgb[3 * i], int(first));
        // Counting continues past the universe even though nothing more is sent, because the
        // report below needs the end of the whole layout.
        first += int64_t(s.channels.size());
    }
    const std::size_t channels = std::size_t(std::max<int64_t>(0, first - start));
    // Start and channel count identify the reported layout, so sending it repeatedly reports it
    // once. Start 500 with 20 channels ends at 520, and 512 to 519 are named as not sent; an end
    // of exactly 512 still fits.
    if (first > universe_size && (reported_start != start || reported_channels != channels)) {
        reported_start = start;
        reported_channels = channels;
        report_error("Send DMX: second index out of range [ 1..512 ]: the fixture's channels from index 512 to " +
                     std::to_string(first - 1) + " are not sent");
    }
}
