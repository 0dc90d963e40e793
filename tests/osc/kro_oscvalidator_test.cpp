// The datagram check where OSC enters: malformed datagrams of every kind are
// dropped and counted before the library parses them, and the next datagram
// is handled as usual.
#include <cmath>
#include <cstdint>
#include <string>

#include "kro_osc_fixture.h"
#include "kro_test_support.h"
#include "osc/kro_oscvalidator.h"

using namespace osc_test;

namespace {

// Four bytes with the highest first, the order OSC uses. Going through unsigned keeps the shifts
// well defined for negative sizes: -4 becomes FF FF FF FC.
std::string int32(int32_t v)
{
    const uint32_t u = uint32_t(v);
    return {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}

// 16 bytes: the name with its closing zero, then a 64-bit time tag of value 1, which OSC reads as
// "immediately". The lengths are given because a plain literal would end at its first zero byte.
const std::string bundle_head = std::string("#bundle\0", 8) + std::string(7, '\0') + "\x01";

std::string bundle_of(const std::string &element) { return bundle_head + int32(int32_t(element.size())) + element; }

// Wraps from the inside out. Every level adds 20 bytes, 16 of head and 4 of size, so the length
// stays a multiple of four at any depth and only the nesting itself can be at fault.
std::string nested(int depth, const std::string &inner)
{
    std::string p = inner;
    for (int i = 0; i < depth; ++i)
        p = bundle_of(p);
    return p;
}

// 20 bytes: 12 of padded address, 4 of type tags and 4 of float. It serves as raw material for
// damaged rows and as the good datagram that must still get through after each bad one.
const std::string message_a =
    packet([](osc::OutboundPacketStream &p) { p << osc::BeginMessage("/kro/t/a") << 0.5f << osc::EndMessage; });

std::string float_message(float value, const char *address = "/kro/t/a")
{
    return packet([&](osc::OutboundPacketStream &p) { p << osc::BeginMessage(address) << value << osc::EndMessage; });
}

// The data is a std::string because most rows contain zero bytes, so its size and not a terminator
// marks the end.
struct row {
    const char *name;
    std::string data;
    bool valid;
};

std::vector<row> table()
{
    // One argument for each kind the stream can write, so a type tag that the check does not know
    // or measures wrongly would turn this valid row into a failure.
    const std::string every_kind = packet([](osc::OutboundPacketStream &p) {
        const char bytes[5] = {1, 2, 3, 4, 5};
        p << osc::BeginMessage("/kro/t/a") << 1 << 2.5f << "text" << osc::Symbol("sym") << osc::Blob(bytes, 5)
          << osc::int64(7) << 2.0 << osc::TimeTag(1) << 'c' << osc::RgbaColor(1) << osc::MidiMessage(2) << true
          << false << osc::Nil << osc::Infinitum << osc::BeginArray << 3 << osc::EndArray << osc::EndMessage;
    });
    std::string blob_past_end = packet([](osc::OutboundPacketStream &p) {
        const char bytes[16] = {};
        p << osc::BeginMessage("/kro/t/b") << osc::Blob(bytes, 16) << osc::EndMessage;
    });
    // The message ends with the blob: a 4-byte size and 16 bytes of data. The size therefore sits
    // 20 bytes before the end, and it now claims 100 bytes where 16 are left. The negative variant
    // changes the same field.
    blob_past_end.replace(blob_past_end.size() - 20, 4, int32(100));
    std::string negative_blob = blob_past_end;
    negative_blob.replace(negative_blob.size() - 20, 4, int32(-8));
    std::string unknown_tag = message_a;
    // Only the tag letter changes. Length and padding stay right, so the row can fail for no other
    // reason.
    unknown_tag[unknown_tag.find(",f") + 1] = 'x';
    // Several rows sit on both sides of a limit: 16 nested bundles pass and 17 do not. An element
    // size has to be above zero, a multiple of four and within the datagram. In "a float past the
    // end" two tags meet 4 bytes of data, so the first float fits and the second has none. A
    // message without any type tags is accepted.
    return {
        {"a message", message_a, true},
        {"every argument kind", every_kind, true},
        {"no type tags", std::string("/kro\0\0\0\0", 8), true},
        {"an empty bundle", bundle_head, true},
        {"bundles nested 16 deep", nested(16, message_a), true},
        {"the 20-byte bundle with element size -4", bundle_head + int32(-4), false},
        {"element size -4 after a good element", bundle_of(message_a) + int32(-4), false},
        {"an unaligned element size", bundle_head + int32(6) + std::string(8, '\0'), false},
        {"an element size past the end", bundle_head + int32(64) + message_a, false},
        {"an element of size 0", bundle_head + int32(0), false},
        {"garbage after a good element", bundle_of(message_a) + std::string(2, '\0') + "xx", false},
        {"bundles nested 2000 deep", nested(2000, message_a), false},
        {"bundles nested 17 deep", nested(17, message_a), false},
        {"truncated type tags", std::string("/kro\0\0\0\0,fff", 12), false},
        {"a float past the end", std::string("/kro\0\0\0\0,ff\0", 12) + std::string(4, '\0'), false},
        {"a text without its end", std::string("/kro\0\0\0\0,s\0\0abcd", 16), false},
        {"a blob past the end", blob_past_end, false},
        {"a blob of negative size", negative_blob, false},
        {"an unknown type tag", unknown_tag, false},
        {"an array never closed", std::string("/kro\0\0\0\0,[i\0", 12) + int32(1), false},
        {"an array closed first", std::string("/kro\0\0\0\0,]\0\0", 12), false},
        {"an address without its end", std::string("/kroventis12"), false},
        // The OSC library looks for a text's end only in the last byte of
        // each group of four: with a non-zero padding byte it reads on into
        // the arguments and then past the datagram.
        {"type tags padded with a non-zero byte", std::string("/kro\0\0\0\0,b\0\x10", 12) + int32(0), false},
        {"an address padded with a non-zero byte", std::string("/k\0x\0\0\0\0", 8), false},
        {"a text padded with a non-zero byte", std::string("/kro\0\0\0\0,s\0\0ab\0x\0\0\0\0", 20), false},
        {"no address", std::string(8, '\0'), false},
        {"a bad bundle head", std::string("#bundlX\0", 8) + std::string(8, '\0'), false},
        {"a bundle without its time tag", std::string("#bundle\0", 8) + int32(1), false},
        {"a size not a multiple of 4", message_a.substr(0, message_a.size() - 1), false},
        {"nothing", std::string(), false},
        {"a float of 1e38", float_message(1e38f), true},
        {"a float of -1e38", float_message(-1e38f), true},
        {"a double for a float argument", packet([](osc::OutboundPacketStream &p) {
             // The literal 0.25 is a double, so it goes out with the tag for a double. The check
             // looks at form and finiteness, not at what the address expects.
             p << osc::BeginMessage("/kro/t/a") << 0.25 << osc::EndMessage;
         }),
         true},
        {"a float NaN", float_message(std::nanf("")), false},
        {"a float inf", float_message(HUGE_VALF), false},
        {"a float -inf", float_message(-HUGE_VALF), false},
        {"a double NaN", packet([](osc::OutboundPacketStream &p) {
             // Doubles are decoded apart from floats, so they need a row of their own for a value
             // that is not finite.
             p << osc::BeginMessage("/kro/t/a") << std::nan("") << osc::EndMessage;
         }),
         false},
        {"a double -inf after a text", packet([](osc::OutboundPacketStream &p) {
             // The check has to step over the padded text to find the number behind it, so looking
             // at the first argument alone would miss this one.
             p << osc::BeginMessage("/kro/t/a") << "MSGID1" << -HUGE_VAL << osc::EndMessage;
         }),
         false},
    };
}

// Adds nothing to the base. It gives the test that needs a running OSC object a suite of its own,
// while the table test calls the check directly.
class OscValidator : public osc_test_base {};

}  // namespace

// The reason must be empty exactly when the datagram is valid. A fresh string for each row keeps
// an earlier reason from hiding a missing one.
TEST(OscDatagramCheck, Table)
{
    for (const row &r : table()) {
        std::string why;
        EXPECT_EQ(kro_osc_datagram_valid(r.data.data(), r.data.size(), why), r.valid) << r.name;
        EXPECT_EQ(why.empty(), r.valid) << r.name << ": " << why;
    }
}

TEST_F(OscValidator, EachMalformedDatagramIsDroppedCountedAndTheNextOneHandled)
{
    probe_widget target;
    name("/kro/t/a", target);
    set("/osc/", "receive", false);
    start_osc();
    set("/osc/", "receive", true);
    capture_log log;
    long malformed = 0;
    for (const row &r : table()) {
        if (r.valid)
            continue;
        SCOPED_TRACE(r.name);
        ++malformed;
        // Back to 0 for each row, so the 0.5 found below must come from this round's good message
        // and not from the one before.
        target.set_value(0);
        // The datagrams are pushed in by hand, without a socket, so even the empty one arrives as
        // written. A bad one is refused right here, before service() would handle it.
        EXPECT_FALSE(global_osc->push_packet(r.data.data(), int(r.data.size()), kro_osc_endpoint{loopback, 9}));
        EXPECT_TRUE(global_osc->push_packet(message_a.data(), int(message_a.size()), kro_osc_endpoint{loopback, 9}));
        global_osc->service();
        EXPECT_FLOAT_EQ(target.get_value(), 0.5f);
        // Goes up by exactly one a row: the good datagram pushed in between does not count.
        EXPECT_EQ(global_osc->malformed_count(), malformed);
    }
    // Reported in the log window, once a second at most.
    size_t records = 0;
    // The comparison yields 0 or 1, so this counts the matching lines.
    for (const std::string &line : log.lines)
        records += line.find("malformed datagram(s) dropped") != std::string::npos;
    // The exact number depends on how long the loop takes. At one record a second at most, up to
    // three leaves room for a slow machine while still ruling out one record per datagram.
    EXPECT_GE(records, 1u);
    EXPECT_LE(records, 3u);
}

// A value that is no finite number is refused where it enters, with the
// address and the value in the reason: "/kro/render f NaN" never reaches
// the output stage.
TEST(OscDatagramCheck, ANonFiniteNumberIsRefusedNamingTheAddressAndTheValue)
{
    // Arguments are numbered from 1. NaN is "not a number", while an infinity of either sign is
    // "not a finite number", and the full address comes first however long it is.
    const struct {
        const char *address;
        float value;
        const char *said;
    } cases[] = {
        {"/kro/render", std::nanf(""), "/kro/render: argument 1 (nan) is not a number"},
        {"/kro/render/Scale", std::nanf(""), "/kro/render/Scale: argument 1 (nan) is not a number"},
        {"/kro/keystone/element/1/pivot/col/1/row/1/xposition", HUGE_VALF,
         "/kro/keystone/element/1/pivot/col/1/row/1/xposition: argument 1 (inf) is not a finite number"},
        {"/kro/a", -HUGE_VALF, "/kro/a: argument 1 (-inf) is not a finite number"},
    };
    for (const auto &c : cases) {
        const std::string data = float_message(c.value, c.address);
        std::string why;
        EXPECT_FALSE(kro_osc_datagram_valid(data.data(), data.size(), why)) << c.address;
        EXPECT_EQ(why, c.said);
    }
    // The brackets of an array have type tags but are not counted as arguments: after the float
    // 1.0 the NaN inside the array is argument 2.
    const std::string second = packet([](osc::OutboundPacketStream &p) {
        p << osc::BeginMessage("/kro/b") << 1.0f << osc::BeginArray << std::nanf("") << osc::EndArray
          << osc::EndMessage;
    });
    std::string why;
    EXPECT_FALSE(kro_osc_datagram_valid(second.data(), second.size(), why));
    EXPECT_EQ(why, "/kro/b: argument 2 (nan) is not a number");
}
