#include "core/kro_base64.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "kro_test_support.h"

namespace {

TEST(KroBase64, StandardExamples)
{
    struct row {
        std::string bytes;
        const char *text;
    } rows[] = {
        {"Man", "TWFu"},
        {"Ma", "TWE="},
        {"M", "TQ=="},
        {"", ""},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xff\xfe\xfd\xfc", "//79/A=="},
        {"any carnal pleasure.", "YW55IGNhcm5hbCBwbGVhc3VyZS4="},
    };
    for (const row &r : rows) {
        EXPECT_EQ(base64_encode(r.bytes.data(), r.bytes.size()), r.text);
        EXPECT_EQ(base64_decode(r.text), r.bytes) << r.text;
    }
    EXPECT_STREQ(base64_alphabet, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(KroBase64, EncodesInOneLine)
{
    std::string bytes(57, 'x');
    EXPECT_EQ(base64_encode(bytes.data(), 54).size(), 72u);
    std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size(), 76u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(base64_encode(std::string(3000, 'y')).find('\n'), std::string::npos);
}

TEST(KroBase64, DecodingQuirks)
{
    struct row {
        const char *text;
        std::string bytes;
    } rows[] = {
        // Decoding stops at the first "=" in the third or fourth place.
        {"TWE=TWFu", "Ma"},
        {"TQ==TWFu", "M"},
        {"TWFuTQ==garbage", "ManM"},
        // A lone fifth character gives one byte of its own.
        {"TWFuT", "ManL"},
        // Three characters without fill give two bytes.
        {"TWE", "Ma"},
        // A character outside the alphabet is not skipped: its value has all bits set.
        {"TW u", "Mo\xee"},
        // "=" in the first or second place does not stop decoding.
        {"=AAA", std::string("\xfc\x00\x00", 3)},
    };
    for (const row &r : rows)
        EXPECT_EQ(base64_decode(r.text), r.bytes) << r.text;
}

TEST(KroBase64, AgreesWithCoreutilsOnRandomData)
{
    kro_test::temp_dir dir("kro_base64");
    std::mt19937 random(20240611);
    for (size_t length : {1u, 2u, 3u, 4u, 5u, 57u, 58u, 1000u, 65537u}) {
        std::string bytes(length, '\0');
        for (char &c : bytes)
            c = char(random() & 0xFF);
        std::string data = dir.file("data"), ours = dir.file("ours"), theirs = dir.file("theirs");
        kro_test::write_file(data, bytes);
        kro_test::write_file(ours, base64_encode(bytes.data(), bytes.size()));
        ASSERT_EQ(kro_test::run_shell("base64 -w0 '" + data + "' > '" + theirs + "'"), 0);
        EXPECT_EQ(kro_test::read_file(ours), kro_test::read_file(theirs)) << length;
        EXPECT_EQ(base64_decode(kro_test::read_file(theirs)), bytes) << length;
        ASSERT_EQ(kro_test::run_shell("base64 -d '" + ours + "' > '" + theirs + "'"), 0);
        EXPECT_EQ(kro_test::read_file(theirs), bytes) << length;
    }
}

}  // namespace
