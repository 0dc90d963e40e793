#include "core/kro_pictureheader.h"

#include <FreeImage.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kro_test_support.h"

namespace {

std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string be16(unsigned v) { return {char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A small picture of each format with a header reader: its name (the format
// comes from it where the content does not say), its header's length, and
// the bytes with the size it declares.
struct sample {
    const char *name;
    size_t header;
    std::string (*bytes)(uint32_t w, uint32_t h, bool honest);
};

// honest: with every byte the declared size needs; else with a few only.
std::string payload(bool honest, size_t bytes) { return std::string(honest ? bytes : 16, '@'); }

std::string ppm(uint32_t w, uint32_t h, bool honest = false)
{
    return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + payload(honest, size_t(w) * h * 3);
}
std::string dds(uint32_t w, uint32_t h, bool honest = false)
{
    std::string d = "DDS " + le32(124) + le32(0x100F) + le32(h) + le32(w) + le32(w * 4);
    d.resize(76, '\0');
    d += le32(32) + le32(0x41) + le32(0) + le32(32) + le32(0xff0000) + le32(0xff00) + le32(0xff) + le32(0xff000000u) +
         le32(0x1000);
    d.resize(128, '\0');
    return d + payload(honest, size_t(w) * h * 4);
}
std::string gif(uint32_t w, uint32_t h, bool = false)
{
    return "GIF89a" + std::string{char(w), char(w >> 8), char(h), char(h >> 8)} + std::string("\0\0\0,\0\0\0\0", 8) +
           std::string{char(w), char(w >> 8), char(h), char(h >> 8)} + std::string("\0\2\2D\1\0;", 7);
}
std::string sgi(uint32_t w, uint32_t h, bool honest = false)
{
    std::string s = be16(474) + std::string("\0\1", 2) + be16(2) + be16(w) + be16(h) + be16(1);
    s.resize(512, '\0');
    return s + payload(honest, size_t(w) * h);
}
std::string png(uint32_t w, uint32_t h, bool honest = false)
{
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string("\x08\0\0\0\0", 5) +
           be32(0) + payload(honest, size_t(h) * (w + 1) / 1000 + 64);
}
std::string j2k(uint32_t w, uint32_t h, bool = false)
{
    return std::string("\xff\x4f\xff\x51\0\x29\0\0", 8) + be32(w) + be32(h) + be32(0) + be32(0) + std::string(40, '\0');
}
std::string iff(uint32_t w, uint32_t h, bool = false)
{
    return "FORM" + be32(64) + "ILBMBMHD" + be32(20) + be16(w) + be16(h) + std::string(16, '\0') + "BODY" + be32(4) +
           std::string(4, '\0');
}
std::string mng(uint32_t w, uint32_t h, bool = false)
{
    return std::string("\x8aMNG\r\n\x1a\n", 8) + be32(28) + "MHDR" + be32(w) + be32(h) + std::string(20, '\0') + be32(0);
}
std::string wbmp(uint32_t w, uint32_t h, bool honest = false)
{
    auto groups = [](uint32_t v) { return std::string{char(0x80 | (v >> 14)), char(0x80 | ((v >> 7) & 0x7f)), char(v & 0x7f)}; };
    return std::string("\0\0", 2) + groups(w) + groups(h) + payload(honest, size_t(w + 7) / 8 * h);
}
std::string xbm(uint32_t w, uint32_t h, bool honest = false)
{
    return "#define a_width " + std::to_string(w) + "\n#define a_height " + std::to_string(h) +
           "\nstatic char a_bits[] = {" + payload(honest, size_t(w + 7) / 8 * h * 5) + "};\n";
}

std::string ras(uint32_t w, uint32_t h, bool honest = false)
{
    return be32(0x59a66a95) + be32(w) + be32(h) + be32(8) + be32(0) + be32(1) + be32(0) + be32(0) +
           payload(honest, size_t(w + 1) / 2 * 2 * h);
}

// The refusal the loader's gate gives a fuzzing input of the picture loader
// (its first byte picked the name; the content names the format), written as
// a file of that name; format is the format the content gives.
std::string refusal_of_fuzz_input(const std::string &input, const char *name, int &format)
{
    const std::string found =
        kro_test::read_file(std::string(KRO_SOURCE_DIR) + "/fuzz/corpus/kro_fuzz_picture_load/" + input);
    if (found.empty())
        return "input missing";
    kro_test::temp_dir dir("kro_picheader");
    kro_test::write_file(dir.file(name), found.substr(1));
    format = kro_picture_format(dir.file(name));
    return kro_picture_header_refusal(dir.file(name), format);
}

const sample samples[] = {
    {"a.ppm", 11, ppm}, {"a.dds", 128, dds}, {"a.gif", 13, gif},   {"a.sgi", 512, sgi}, {"a.png", 33, png},
    {"a.j2k", 24, j2k}, {"a.iff", 40, iff},  {"a.mng", 48, mng},   {"a.wbmp", 8, wbmp}, {"a.xbm", 0, xbm},
    {"a.ras", 32, ras},
};

}  // namespace

// Every format with a header reader: a picture of 8 x 6 and one of 1 x 20000
// pass; cut anywhere inside its header, without its magic, or declaring more
// than the pixel budget or than its bytes can hold, it is refused, all
// without a decoder running.
TEST(KroPictureHeader, EachFormatsHeaderDecidesBeforeDecoding)
{
    for (const sample &s : samples) {
        SCOPED_TRACE(s.name);
        const std::string good = s.bytes(8, 6, true);
        EXPECT_EQ(kro_picture_header_refusal_in_memory(good, s.name), "");
        EXPECT_EQ(kro_picture_header_refusal_in_memory(s.bytes(1, 20000, true), s.name), "");

        // The XBM header is its two defines: up to the height's last digit.
        const size_t header = s.header ? s.header : good.find("\nstatic");
        for (size_t cut = 0; cut < header; ++cut)
            EXPECT_NE(kro_picture_header_refusal_in_memory(good.substr(0, cut), s.name), "") << "cut at " << cut;

        std::string no_magic = good;
        if (std::string(s.name) == "a.xbm")
            no_magic.replace(no_magic.find("_width"), 6, "_wide_");
        else
            no_magic[s.name == std::string("a.wbmp") ? 0 : 1] ^= 0x55;
        EXPECT_EQ(kro_picture_header_refusal_in_memory(no_magic, s.name), "picture header cannot be read ");
    }
    const struct {
        std::string bytes;
        const char *name, *refusal;
    } lying[] = {
        {ppm(20000, 20000), "a.ppm", "picture size out of range "},
        {ppm(3000, 2000), "a.ppm", "picture larger than its file "},
        {dds(30000, 24000), "a.dds", "picture size out of range "},
        {dds(4000, 4000), "a.dds", "picture larger than its file "},
        {png(16000, 16000), "a.png", "picture larger than its file "},
        {png(20000, 20000), "a.png", "picture size out of range "},
        {j2k(100000, 100000), "a.j2k", "picture size out of range "},
        {mng(65536, 65536), "a.mng", "picture size out of range "},
        {xbm(16000, 16000), "a.xbm", "picture larger than its file "},
        {wbmp(8000, 8000), "a.wbmp", "picture larger than its file "},
        {sgi(8000, 8000), "a.sgi", "picture larger than its file "},
        {ras(8000, 8000), "a.ras", "picture larger than its file "},
        {ras(70000, 70000), "a.ras", "picture size out of range "},
    };
    for (const auto &l : lying)
        EXPECT_EQ(kro_picture_header_refusal_in_memory(l.bytes, l.name), l.refusal) << l.name;
}

// The 88 bytes of a DDS without its magic: the name says DDS, the header
// cannot be read, and the file is refused rather than handed to a decoder.
TEST(KroPictureHeader, AFileWithoutItsMagicIsRefusedByTheFormatItsNameGives)
{
    kro_test::temp_dir dir("kro_picheader");
    std::string bytes = dds(30000, 24000).substr(4, 88);
    kro_test::write_file(dir.file("nomagic.dds"), bytes);
    const int format = kro_picture_format(dir.file("nomagic.dds"));
    EXPECT_EQ(format, int(FIF_DDS));
    EXPECT_EQ(kro_picture_header_refusal(dir.file("nomagic.dds"), format), "picture header cannot be read ");
    EXPECT_EQ(kro_picture_header_refusal(dir.file("none.dds"), format), "file does not exist");
}

// A Targa header declares its size with no magic to check; the file must
// then hold every pixel, or, run-length coded, a count byte and a pixel per
// 128 pixels. The 23-byte file that declared 6168 x 6266 uncompressed
// pixels had the decoder allocate a gigabyte.
TEST(KroPictureHeader, ATargaPictureNeedsTheBytesItsSizeDeclares)
{
    auto tga = [](int type, unsigned w, unsigned h, size_t payload) {
        std::string t{char(0), char(0), char(type), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      char(w), char(w >> 8), char(h), char(h >> 8), char(24), char(0)};
        return t + std::string(payload, '\0');
    };
    const struct {
        std::string bytes;
        const char *refusal;
    } cases[] = {
        {tga(2, 8, 6, 8 * 6 * 3), ""},
        {tga(2, 4000, 4000, 16), "picture larger than its file "},
        {tga(10, 64, 64, 64 * 64 / 128 * 4), ""},
        {tga(10, 8000, 8000, 8000 * 8000 / 128 * 4 / 100), "picture larger than its file "},
        {tga(2, 20000, 20000, 16), "picture size out of range "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kro_picture_header_refusal_in_memory(c.bytes, "a.tga"), c.refusal) << c.bytes.size();

    int format = 0;
    EXPECT_EQ(refusal_of_fuzz_input("targa_23_bytes_declaring_6168x6266.bin", "pic.iff", format),
              "picture larger than its file ");
    EXPECT_EQ(format, int(FIF_TARGA));
}

// A Sun raster file whose decoder read past its rows: 35 bytes declaring
// 2122528 x 3 pixels and a type the decoder does not know. Refused before
// decoding, as is every type and colour-map type beyond the decoder's.
TEST(KroPictureHeader, ASunRasterFileOfAnUnknownTypeOrTooFewBytesIsRefused)
{
    int format = 0;
    EXPECT_EQ(refusal_of_fuzz_input("sun_raster_35_bytes_declaring_2122528x3.bin", "pic", format),
              "picture header cannot be read ");
    EXPECT_EQ(format, int(FIF_RAS));

    std::string other_type = ras(8, 6, true), other_map = other_type;
    other_type[23] = 4;
    other_map[27] = 3;
    EXPECT_EQ(kro_picture_header_refusal_in_memory(other_type, "a.ras"), "picture header cannot be read ");
    EXPECT_EQ(kro_picture_header_refusal_in_memory(other_map, "a.ras"), "picture header cannot be read ");
    std::string coded = ras(64, 64);
    coded[23] = 2;  // run-length coded: 16 bytes can hold no 4096 pixels
    EXPECT_EQ(kro_picture_header_refusal_in_memory(coded, "a.ras"), "picture larger than its file ");

    // A colour map of RGB entries on a picture of 24 bits a pixel, which has
    // no palette to take it: the decoder wrote to a null one. The 8-bit
    // picture's map passes.
    EXPECT_EQ(refusal_of_fuzz_input("sun_raster_of_24_bits_with_a_colour_map.bin", "pic", format),
              "picture header cannot be read ");
    EXPECT_EQ(format, int(FIF_RAS));
    std::string mapped = be32(0x59a66a95) + be32(2) + be32(2) + be32(8) + be32(4) + be32(1) + be32(1) + be32(6) +
                         std::string(6 + 4, '\0');
    EXPECT_EQ(kro_picture_header_refusal_in_memory(mapped, "a.ras"), "");
    mapped[15] = 24;
    EXPECT_EQ(kro_picture_header_refusal_in_memory(mapped, "a.ras"), "picture header cannot be read ");
}

// An icon's bitmap entry declares its own size behind the entry's offset;
// the 55-byte icon whose entry declared more than its file holds had the
// decoder allocate 2.5 GB. An honest icon of a 2 x 2 bitmap passes.
TEST(KroPictureHeader, AnIconsBitmapEntryNeedsTheBytesItsSizeDeclares)
{
    auto icon = [](uint32_t w, uint32_t h, size_t rows) {
        std::string i = std::string("\0\0\1\0\1\0", 6) + std::string{char(w), char(h), 0, 0, 1, 0, 32, 0} +
                        le32(uint32_t(40 + rows)) + le32(22);
        i += le32(40) + le32(w) + le32(2 * h) + std::string{1, 0, 32, 0} + std::string(24, '\0');
        return i + std::string(rows, '\0');
    };
    EXPECT_EQ(kro_picture_header_refusal_in_memory(icon(2, 2, 2 * 2 * 4 + 8), "a.ico"), "");
    EXPECT_EQ(kro_picture_header_refusal_in_memory(icon(200, 200, 64), "a.ico"), "picture larger than its file ");
    int format = 0;
    EXPECT_EQ(refusal_of_fuzz_input("icon_55_bytes_declaring_a_huge_bitmap.bin", "pic", format),
              "picture larger than its file ");
    EXPECT_EQ(format, int(FIF_ICO));
    // An entry whose bitmap header the file's end cuts: the 37-byte icon the
    // decoder took for 22951 x 11157 pixels, and the honest icon cut short.
    EXPECT_EQ(refusal_of_fuzz_input("icon_37_bytes_whose_bitmap_header_is_cut.bin", "pic", format),
              "picture larger than its file ");
    EXPECT_EQ(format, int(FIF_ICO));
    EXPECT_EQ(kro_picture_header_refusal_in_memory(icon(2, 2, 0).substr(0, 22 + 20), "a.ico"),
              "picture larger than its file ");
}

// Inputs whose decoding ran out of memory or wrote past a buffer: a Targa
// file of a type the decoder does not know or with no pixels at all, an
// icon's bitmap of a depth no bitmap has (also one whose first bytes look
// like a PNG's signature but for the line ends), and a file named as a
// portable pixmap that lacks its magic. Each is refused before decoding.
TEST(KroPictureHeader, AnUnknownTargaTypeOrIconDepthIsRefused)
{
    const struct {
        const char *input;
        const char *name;
    } cases[] = {
        {"targa_of_unknown_type_80.bin", "pic.tga"},
        {"targa_of_type_0_without_pixels.bin", "pic.tga"},
        {"icon_entry_of_31_bits_a_pixel.bin", "pic.ico"},
        {"icon_entry_of_a_bitmap_starting_like_a_png.bin", "pic.ico"},
        {"ppm_named_76_bytes_without_its_magic.bin", "pic.ppm"},
    };
    for (const auto &c : cases) {
        int format = 0;
        EXPECT_EQ(refusal_of_fuzz_input(c.input, c.name, format), "picture header cannot be read ") << c.input;
    }
}
