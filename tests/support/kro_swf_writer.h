#pragma once
// A small writer of SWF movies for the tests: the header, tags and the few
// records (rectangles, matrices, shapes of straight edges, texts) that the
// tests' movies are made of. Lengths and bit fields follow the file format;
// coordinates are twips (1/20 pixel).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kro_swf {

class bits {
public:
    void put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 0)
                bytes += '\0';
            if ((value >> i) & 1)
                bytes.back() = char(static_cast<unsigned char>(bytes.back()) | (0x80 >> used));
            used = (used + 1) % 8;
        }
    }
    void put_signed(int32_t value, int n) { put(uint32_t(value) & (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1)), n); }
    void align() { used = 0; }
    void u8(uint8_t v)
    {
        align();
        bytes += char(v);
    }
    void u16(uint16_t v)
    {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void raw(const std::string &more)
    {
        align();
        bytes += more;
    }
    std::string bytes;

private:
    int used = 0;
};

// Bits enough for every value as a signed field.
inline int signed_width(std::initializer_list<int32_t> values)
{
    int n = 1;
    for (int32_t v : values)
        while (n < 31 && (v < -(1 << (n - 1)) || v >= (1 << (n - 1))))
            ++n;
    return n;
}

inline void rect(bits &out, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    const int n = signed_width({x0, x1, y0, y1});
    out.align();
    out.put(uint32_t(n), 5);
    for (int32_t v : {x0, x1, y0, y1})
        out.put_signed(v, n);
    out.align();
}

// A translation with an optional scale (16.16 fixed point).
inline void matrix(bits &out, int32_t tx, int32_t ty, double sx = 1, double sy = 1)
{
    out.align();
    const bool scaled = sx != 1 || sy != 1;
    out.put(scaled ? 1 : 0, 1);
    if (scaled) {
        const int32_t a = int32_t(sx * 65536), d = int32_t(sy * 65536);
        const int n = signed_width({a, d});
        out.put(uint32_t(n), 5);
        out.put_signed(a, n);
        out.put_signed(d, n);
    }
    out.put(0, 1);
    const int n = signed_width({tx, ty});
    out.put(uint32_t(n), 5);
    out.put_signed(tx, n);
    out.put_signed(ty, n);
    out.align();
}

inline std::string tag(unsigned code, const std::string &body)
{
    bits out;
    if (body.size() < 63) {
        out.u16(uint16_t(code << 6 | body.size()));
    } else {
        out.u16(uint16_t(code << 6 | 63));
        out.u16(uint16_t(body.size()));
        out.u16(uint16_t(body.size() >> 16));
    }
    return out.bytes + body;
}

// The shape records of a closed polygon filled with fill style 1.
inline void polygon_records(bits &out, const std::vector<std::pair<int32_t, int32_t>> &points)
{
    out.put(1, 4);  // fill bits
    out.put(0, 4);  // line bits
    out.put(0, 1);
    out.put(0b00011, 5);  // fill style 0 and a move
    const int n = signed_width({points[0].first, points[0].second});
    out.put(uint32_t(n), 5);
    out.put_signed(points[0].first, n);
    out.put_signed(points[0].second, n);
    out.put(1, 1);
    for (size_t k = 1; k <= points.size(); ++k) {
        const auto &from = points[k - 1];
        const auto &to = points[k % points.size()];
        const int32_t dx = to.first - from.first, dy = to.second - from.second;
        const int bits_needed = std::max(2, signed_width({dx, dy}));
        out.put(1, 1);  // an edge
        out.put(1, 1);  // straight
        out.put(uint32_t(bits_needed - 2), 4);
        out.put(1, 1);  // general line
        out.put_signed(dx, bits_needed);
        out.put_signed(dy, bits_needed);
    }
    out.put(0, 6);  // the end
    out.align();
}

inline std::vector<std::pair<int32_t, int32_t>> box(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// DefineShape (1) of a rectangle with a solid fill.
inline std::string solid_rectangle(uint16_t id, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t r, uint8_t g,
                                   uint8_t b)
{
    bits out;
    out.u16(id);
    rect(out, x0, x1, y0, y1);
    out.u8(1);  // one fill style
    out.u8(0x00);
    out.u8(r);
    out.u8(g);
    out.u8(b);
    out.u8(0);  // no line styles
    polygon_records(out, box(x0, y0, x1, y1));
    return tag(2, out.bytes);
}

// DefineShape (1) of a rectangle filled with a picture, its pixels scaled
// to twips by scale and placed at the rectangle's corner.
inline std::string bitmap_rectangle(uint16_t id, uint16_t bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                    double scale)
{
    bits out;
    out.u16(id);
    rect(out, x0, x1, y0, y1);
    out.u8(1);
    out.u8(0x41);  // clipped bitmap
    out.u16(bitmap);
    matrix(out, x0, y0, scale, scale);
    out.u8(0);
    polygon_records(out, box(x0, y0, x1, y1));
    return tag(2, out.bytes);
}

// DefineBitsJPEG2: a whole JPEG stream.
inline std::string jpeg_bits(uint16_t id, const std::string &jpeg)
{
    bits out;
    out.u16(id);
    out.raw(jpeg);
    return tag(21, out.bytes);
}

// DefineFont of glyph outlines (em square 1024, y down from the baseline).
inline std::string font(uint16_t id, const std::vector<std::vector<std::pair<int32_t, int32_t>>> &glyphs)
{
    std::vector<std::string> shapes;
    for (const auto &outline : glyphs) {
        bits shape;
        polygon_records(shape, outline);
        shapes.push_back(shape.bytes);
    }
    bits out;
    out.u16(id);
    uint16_t offset = uint16_t(glyphs.size() * 2);
    for (const std::string &s : shapes) {
        out.u16(offset);
        offset = uint16_t(offset + s.size());
    }
    for (const std::string &s : shapes)
        out.raw(s);
    return tag(10, out.bytes);
}

// DefineText: one run of glyphs of the font at (x, y), height in twips,
// each glyph advance twips after the one before.
inline std::string text(uint16_t id, uint16_t font_id, uint8_t r, uint8_t g, uint8_t b, int16_t x, int16_t y,
                        uint16_t height, const std::vector<int> &glyphs, int16_t advance)
{
    bits out;
    out.u16(id);
    rect(out, 0, 20000, 0, 20000);
    matrix(out, 0, 0);
    out.u8(8);   // glyph bits
    out.u8(16);  // advance bits
    out.u8(0x80 | 0x08 | 0x04 | 0x02 | 0x01);
    out.u16(font_id);
    out.u8(r);
    out.u8(g);
    out.u8(b);
    out.u16(uint16_t(x));
    out.u16(uint16_t(y));
    out.u16(height);
    out.u8(uint8_t(glyphs.size()));
    for (int glyph : glyphs) {
        out.put(uint32_t(glyph), 8);
        out.put_signed(advance, 16);
    }
    out.u8(0);
    return tag(11, out.bytes);
}

inline std::string place(uint16_t depth, uint16_t id, int32_t tx = 0, int32_t ty = 0)
{
    bits out;
    out.u8(0x02 | 0x04);  // a character and a matrix
    out.u16(depth);
    out.u16(id);
    matrix(out, tx, ty);
    return tag(26, out.bytes);
}

inline std::string remove(uint16_t depth)
{
    bits out;
    out.u16(depth);
    return tag(28, out.bytes);
}

inline std::string show_frame() { return tag(1, std::string()); }

inline std::string background(uint8_t r, uint8_t g, uint8_t b)
{
    return tag(9, std::string{char(r), char(g), char(b)});
}

// A movie of width x height pixels: header, the tags, End.
inline std::string movie(int width, int height, double rate, int frames, const std::vector<std::string> &tags)
{
    bits body;
    rect(body, 0, width * 20, 0, height * 20);
    body.u16(uint16_t(rate * 256));
    body.u16(uint16_t(frames));
    for (const std::string &t : tags)
        body.raw(t);
    body.raw(tag(0, std::string()));
    std::string file = "FWS";
    file += char(10);
    const uint32_t length = uint32_t(8 + body.bytes.size());
    for (int i = 0; i < 4; ++i)
        file += char(length >> (8 * i));
    return file + body.bytes;
}

}  // namespace kro_swf
