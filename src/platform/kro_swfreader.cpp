/*
 * Turns the bytes of a SWF movie into a picture of one frame, in software. parse_movie_info checks
 * the header; parse_movie then splits the body into tags with read_tags, and read_content turns
 * definitions into movie_content and placing tags into timelines. A movie_interface keeps the
 * playing time over a shared definition; its render replays the timeline up to the current frame
 * and walks it down to fill_segments, which paints scanlines into the caller's buffer. Coordinates
 * stay in twips, 20 to the pixel, until the canvas matrix is applied.
 */
#include "platform/kro_swfreader.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

namespace kro_swfreader {

namespace {

// Set by set_verbose_parse for the whole process; refuse then also prints its reason to stderr.
bool verbose = false;

// Reads bits most significant first, then bytes little-endian, inside the
// buffer only.
class bit_reader {
public:
    // Keeps a reference, so the string must outlive the reader. A start past the end is allowed:
    // reads of one bit or more then fail.
    explicit bit_reader(const std::string &data, size_t start) : data(data), byte(start) {}
    // Builds the number bit by bit, the first bit read ending up highest: from the byte 0xB0 (1011
    // 0000), bits(3) gives 5 and a further bits(2) gives 2. Zero bits read as 0 and succeed, which
    // records with a field width of 0 rely on. On failure the bits read so far are consumed.
    bool bits(int n, uint32_t &value)
    {
        value = 0;
        for (int i = 0; i < n; ++i) {
            if (byte >= data.size())
                return false;
            const int bit = (static_cast<unsigned char>(data[byte]) >> (7 - bit_pos)) & 1;
            value = (value << 1) | uint32_t(bit);
            if (++bit_pos == 8) {
                bit_pos = 0;
                ++byte;
            }
        }
        return true;
    }
    bool signed_bits(int n, int32_t &value)
    {
        uint32_t raw = 0;
        if (!bits(n, raw))
            return false;
        // Two's complement of n bits: with n = 3 the raw 101 has its top bit set, so the bits
        // above are filled with ones and 5 becomes -3. At n = 32 the value is already whole, and a
        // shift by 32 would be undefined.
        if (n > 0 && n < 32 && (raw & (1u << (n - 1))))
            raw |= ~((1u << n) - 1);
        value = int32_t(raw);
        return true;
    }
    // Drops what is left of a partly read byte. On a byte boundary nothing moves, so a second call
    // changes nothing.
    void align()
    {
        if (bit_pos) {
            bit_pos = 0;
            ++byte;
        }
    }
    // Aligns first, so leftover bits in front of a 16-bit field are lost, and reads both bytes or
    // neither. The bytes 0x34 0x12 give 0x1234.
    bool u16(uint16_t &value)
    {
        align();
        if (byte + 2 > data.size())
            return false;
        value = uint16_t(static_cast<unsigned char>(data[byte]) | static_cast<unsigned char>(data[byte + 1]) << 8);
        byte += 2;
        return true;
    }
    bool u32(uint32_t &value)
    {
        uint16_t low = 0, high = 0;
        if (!u16(low) || !u16(high))
            return false;
        value = uint32_t(low) | uint32_t(high) << 16;
        return true;
    }
    size_t position() const { return byte; }
    // Compares n with what is left instead of adding first, so a huge n cannot wrap round; the
    // position then stops at the end of the data.
    void skip(size_t n) { byte = n > data.size() - std::min(byte, data.size()) ? data.size() : byte + n; }

private:
    const std::string &data;
    size_t byte;
    int bit_pos = 0;
};

// Inflates from byte 8 on until out holds limit bytes or the stream ends.
bool inflate_body(const std::string &packed, std::string &out, size_t limit)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    // The eight header bytes are kept in front, so offsets in the result match those of an
    // unpacked movie and both kinds are read from byte 8. The callers have made sure that packed
    // has at least these eight bytes.
    out.assign(packed, 0, 8);
    std::string chunk(65536, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data() + 8));
    stream.avail_in = uInt(packed.size() - 8);
    int result = Z_OK;
    while (out.size() < limit + 8 && result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(&chunk[0]);
        // The room offered shrinks near the limit, so out ends at limit + 8 bytes at most, however
        // far the stream would expand.
        stream.avail_out = uInt(std::min(chunk.size(), limit + 8 - out.size()));
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk.data(), chunk.size() - stream.avail_out);
        if (result == Z_BUF_ERROR && stream.avail_in == 0)
            break;  // what is there is all there is
    }
    inflateEnd(&stream);
    // Z_BUF_ERROR means that the input ran out before the stream ended. It counts as success
    // because get_movie_info passes just the head of a file; damaged data gives another code and
    // fails.
    return result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR;
}

movie_info refuse(const std::string &why)
{
    // The reason travels in problem of an otherwise default movie_info. parse_movie takes version
    // 0 as the sign of a refusal.
    movie_info info;
    info.problem = why;
    if (verbose)
        std::fprintf(stderr, "swf: %s\n", why.c_str());
    return info;
}

// --- the movie's content: the dictionary of characters and the timelines
//
// Tags read past the header (code, the bytes):
//   1 ShowFrame, 4 PlaceObject, 26 PlaceObject2, 5 RemoveObject,
//   28 RemoveObject2: the display list of each frame
//   2, 22, 32, 83 DefineShape 1 to 4: edges with solid, gradient and bitmap
//   fills and lines
//   6 DefineBits (with 8 JPEGTables), 21 DefineBitsJPEG2, 35 DefineBitsJPEG3,
//   20 DefineBitsLossless, 36 DefineBitsLossless2: pictures
//   10 DefineFont, 48 DefineFont2, 75 DefineFont3: embedded glyph shapes
//   11 DefineText, 33 DefineText2: static text of those glyphs
//   39 DefineSprite: a character with a timeline of its own
// Other tags (scripts among them) are skipped: no ActionScript is run.

struct rgba_colour {
    // Red, green, blue and alpha from 0 to 1; opaque black until something is read. A colour
    // transform may give values outside that range, and blend clamps them.
    double c[4] = {0, 0, 0, 1};
};

// x' = a x + c y + tx, y' = b x + d y + ty (twips).
struct swf_matrix {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    // Applies this matrix first and outer second. A scale by 2 followed by a shift of 10 gives x'
    // = 2x + 10; the other way round it would be 2x + 20.
    swf_matrix then(const swf_matrix &outer) const
    {
        swf_matrix m;
        m.a = outer.a * a + outer.c * b;
        m.b = outer.b * a + outer.d * b;
        m.c = outer.a * c + outer.c * d;
        m.d = outer.b * c + outer.d * d;
        m.tx = outer.a * tx + outer.c * ty + outer.tx;
        m.ty = outer.b * tx + outer.d * ty + outer.ty;
        return m;
    }
    void apply(double x, double y, double &ox, double &oy) const
    {
        ox = a * x + c * y + tx;
        oy = b * x + d * y + ty;
    }
    bool invert(swf_matrix &out) const
    {
        const double det = a * d - b * c;
        // A determinant near 0 means that the matrix flattens the plane to a line or a point and
        // cannot be undone. out is left untouched, and the callers draw nothing or a transparent
        // colour.
        if (std::fabs(det) < 1e-12)
            return false;
        out.a = d / det;
        out.b = -b / det;
        out.c = -c / det;
        out.d = a / det;
        // The inverse shift is the old shift sent through the inverse matrix and negated, so that
        // tx, ty maps back to 0, 0. It needs out.a to out.d, which must be set before it.
        out.tx = -(out.a * tx + out.c * ty);
        out.ty = -(out.b * tx + out.d * ty);
        return true;
    }
};

struct colour_transform {
    double mul[4] = {1, 1, 1, 1}, add[4] = {0, 0, 0, 0};
    // Same order as swf_matrix::then: this transform first, outer second. With mul 0.5, add 0.1
    // inside an outer mul 0.5, add 0.2 the result is mul 0.25 and add 0.1 * 0.5 + 0.2 = 0.25.
    colour_transform then(const colour_transform &outer) const
    {
        colour_transform t;
        for (int i = 0; i < 4; ++i) {
            t.mul[i] = mul[i] * outer.mul[i];
            t.add[i] = add[i] * outer.mul[i] + outer.add[i];
        }
        return t;
    }
};

struct gradient_stop {
    // Place along the gradient, 0 at its start and 1 at its end. colour_at searches neighbouring
    // pairs in file order, so it counts on rising ratios.
    double ratio = 0;
    rgba_colour colour;
};

struct fill_style {
    enum class kind { solid, linear, radial, bitmap } what = kind::solid;
    rgba_colour colour;
    // Maps the gradient square or the picture's pixels to the shape's twips; colour_at uses its
    // inverse. Solid fills leave it unused.
    swf_matrix matrix;
    std::vector<gradient_stop> stops;
    // A character id from the file, not an index into movie_content::bitmaps. colour_at looks it
    // up while drawing, so the picture may be defined after the shape.
    int bitmap = -1;
    // True tiles the picture; false holds its edge pixels outward.
    bool repeat = true;
};

struct line_style {
    // In twips, so 20 is one pixel at normal size; stroke widens anything thinner than one output
    // pixel.
    double width = 20;
    rgba_colour colour;
};

struct segment {
    double x0, y0, x1, y1;
};

// The segments of one fill or one line style, in the shape's twips.
struct shape_part {
    bool line = false;
    // Index from 0 into swf_shape::fills or lines, chosen by line. The file counts from 1 within
    // its newest arrays; read_shape converts that and checks the index before it succeeds, so
    // drawing uses it without a test.
    int style = 0;
    std::vector<segment> segments;
};

struct swf_shape {
    std::vector<fill_style> fills;
    std::vector<line_style> lines;
    std::vector<shape_part> parts;
};

struct swf_bitmap {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // straight alpha, row 0 at the top
};

struct swf_font {
    // A glyph's number in a text record is its index here, so read_font refuses a font with an
    // unreadable glyph rather than leaving the glyph out and moving the later ones.
    std::vector<swf_shape> glyphs;
    // Units of the glyph coordinates that make up one text height; draw_timeline divides a run's
    // height by it.
    double em = 1024;
};

struct glyph_run {
    // Index into movie_content::fonts, not a character id. It is -1 when no known font was chosen,
    // and the run is then not drawn.
    int font = -1;
    rgba_colour colour;
    double x = 0, y = 0, height = 0;
    std::vector<std::pair<int, double>> glyphs;  // index, x of its origin
};

struct swf_text {
    swf_matrix matrix;
    std::vector<glyph_run> runs;
};

struct place_record {
    // When set, depth is the one other field that counts.
    bool remove = false;
    int depth = 0;
    int character = -1;  // -1: the one at the depth stays
    // An unset flag leaves the matrix or colour at that depth as it is, unless a new character
    // arrives, which resets both.
    bool has_matrix = false, has_colour = false;
    swf_matrix matrix;
    colour_transform colour;
};

struct timeline {
    // An entry holds the changes made in its frame, not a full picture; display_list replays them
    // from the first frame on.
    std::vector<std::vector<place_record>> frames;
};

struct swf_character {
    enum class kind { none, shape, bitmap, font, text, sprite } what = kind::none;
    // Position in the movie_content vector that belongs to the kind: shapes, bitmaps, fonts, texts
    // or sprites.
    size_t index = 0;
};

}  // namespace

struct movie_content {
    std::vector<swf_shape> shapes;
    std::vector<swf_bitmap> bitmaps;
    std::vector<swf_font> fonts;
    std::vector<swf_text> texts;
    std::vector<timeline> sprites;
    // Leads from the ids in the file to the vectors above. A definition that fails adds no entry,
    // so lookups must cope with a missing id.
    std::map<int, swf_character> characters;
    timeline main;
    double origin_x = 0, origin_y = 0;  // the frame's top left, twips
};

namespace {

// Outside input: what a movie may hold before it is refused.
constexpr size_t max_segments = 1u << 20;
// Limits the tags that one call of read_tags collects.
constexpr size_t max_records = 1u << 20;
// Holds for each side of a picture, so the decoded pixels take at most 4096 * 4096 * 4 bytes, 64
// MiB.
constexpr int max_bitmap_edge = 4096;
// Depth of sprites inside sprites that is still drawn. It also ends the recursion when a sprite
// places itself.
constexpr int max_nesting = 8;

// ok is passed in and can go from true to false but not back, so a caller can read several colours
// and test once. Without alpha three bytes are read and the default alpha of 1 stays. 0xFF gives
// 1.0 and 0x80 about 0.502.
rgba_colour read_colour(bit_reader &in, bool alpha, bool &ok)
{
    rgba_colour colour;
    uint32_t v = 0;
    for (int i = 0; i < (alpha ? 4 : 3); ++i) {
        ok = in.bits(8, v) && ok;
        colour.c[i] = v / 255.0;
    }
    return colour;
}

// The file's order is scale, rotation, shift. The first two are optional, each behind a flag bit,
// and an absent one keeps the identity's value. Each pair has its own field width in front.
bool read_matrix(bit_reader &in, swf_matrix &m)
{
    in.align();
    uint32_t flag = 0, n = 0;
    int32_t v0 = 0, v1 = 0;
    m = swf_matrix();
    if (!in.bits(1, flag))
        return false;
    if (flag) {
        if (!in.bits(5, n) || !in.signed_bits(int(n), v0) || !in.signed_bits(int(n), v1))
            return false;
        // Signed 16.16 fixed point: 65536 is 1.0 and 32768 is 0.5.
        m.a = v0 / 65536.0;
        m.d = v1 / 65536.0;
    }
    if (!in.bits(1, flag))
        return false;
    if (flag) {
        if (!in.bits(5, n) || !in.signed_bits(int(n), v0) || !in.signed_bits(int(n), v1))
            return false;
        m.b = v0 / 65536.0;
        m.c = v1 / 65536.0;
    }
    if (!in.bits(5, n) || !in.signed_bits(int(n), v0) || !in.signed_bits(int(n), v1))
        return false;
    // The shift is in whole twips and has no flag; a field width of 0 stands for no shift.
    m.tx = v0;
    m.ty = v1;
    in.align();
    return true;
}

// The flag for the added terms comes before the flag for the factors, but in the data the factors
// come first, so the two loops must keep this order. What is absent keeps its default, factor 1
// and addend 0.
bool read_colour_transform(bit_reader &in, bool alpha, colour_transform &t)
{
    in.align();
    uint32_t has_add = 0, has_mul = 0, n = 0;
    if (!in.bits(1, has_add) || !in.bits(1, has_mul) || !in.bits(4, n))
        return false;
    const int count = alpha ? 4 : 3;
    int32_t v = 0;
    if (has_mul)
        for (int i = 0; i < count; ++i) {
            if (!in.signed_bits(int(n), v))
                return false;
            // Factors are 8.8 fixed point, so 256 leaves a channel as it is and 128 halves it.
            t.mul[i] = v / 256.0;
        }
    if (has_add)
        for (int i = 0; i < count; ++i) {
            if (!in.signed_bits(int(n), v))
                return false;
            // The file adds on a scale of 0 to 255 while colours here run from 0 to 1, so 51
            // becomes 0.2.
            t.add[i] = v / 255.0;
        }
    in.align();
    return true;
}

// A style array's count: a byte, 0xFF followed by 16 bits from DefineShape2 on.
bool read_style_count(bit_reader &in, int version, uint32_t &count)
{
    in.align();
    if (!in.bits(8, count))
        return false;
    uint16_t extended = 0;
    // In version 1 the byte 0xFF is simply the count 255.
    if (count != 0xFF || version < 2)
        return true;
    if (!in.u16(extended))
        return false;
    count = extended;
    return true;
}

bool read_fill_style(bit_reader &in, int version, fill_style &fill)
{
    {
        uint32_t type = 0;
        if (!in.bits(8, type))
            return false;
        bool ok = true;
        if (type == 0x00) {
            // Alpha is stored from version 3 on; earlier shapes have three colour bytes and are
            // opaque.
            fill.colour = read_colour(in, version >= 3, ok);
        } else if (type == 0x10 || type == 0x12 || type == 0x13) {
            fill.what = type == 0x10 ? fill_style::kind::linear : fill_style::kind::radial;
            uint32_t head = 0;
            if (!read_matrix(in, fill.matrix) || !in.bits(8, head))
                return false;
            // The low four bits are the number of stops. The high four are not used: outside its
            // range a gradient holds its end colours.
            for (uint32_t k = 0; k < (head & 15); ++k) {
                uint32_t ratio = 0;
                if (!in.bits(8, ratio))
                    return false;
                gradient_stop stop;
                stop.ratio = ratio / 255.0;
                stop.colour = read_colour(in, version >= 3, ok);
                fill.stops.push_back(stop);
            }
            // The focal point is read to keep the reader in step with the next style. Its value is
            // not used, so type 0x13 is drawn as a plain radial gradient.
            uint32_t focal = 0;
            if (type == 0x13 && !in.bits(16, focal))
                return false;
        } else if (type >= 0x40 && type <= 0x43) {
            fill.what = fill_style::kind::bitmap;
            // Types 0x40 and 0x42 tile the picture; 0x41 and 0x43 do not.
            fill.repeat = type == 0x40 || type == 0x42;
            uint16_t id = 0;
            if (!in.u16(id) || !read_matrix(in, fill.matrix))
                return false;
            fill.bitmap = id;
        } else {
            // The length of an unknown type is unknown too, so nothing after it could be found and
            // the whole shape is given up.
            return false;
        }
        return ok;
    }
}

// Appends to out rather than replacing it: styles that arrive in the middle of a shape go after
// the earlier ones, which the parts gathered so far still point to by index.
bool read_fill_styles(bit_reader &in, int version, std::vector<fill_style> &out)
{
    uint32_t count = 0;
    if (!read_style_count(in, version, count))
        return false;
    for (uint32_t n = 0; n < count; ++n) {
        fill_style fill;
        if (!read_fill_style(in, version, fill))
            return false;
        out.push_back(fill);
    }
    return true;
}

bool read_line_styles(bit_reader &in, int version, std::vector<line_style> &out)
{
    uint32_t count = 0;
    if (!read_style_count(in, version, count))
        return false;
    for (uint32_t n = 0; n < count; ++n) {
        uint16_t width = 0;
        if (!in.u16(width))
            return false;
        line_style line;
        line.width = width;
        bool ok = true;
        // Version 4 lines carry 16 flag bits, a miter limit when the join style is 2, and then
        // either a colour or a whole fill style. Join style and miter limit are read to find the
        // next field and do not reach the drawing.
        if (version >= 4) {
            uint32_t flags = 0;
            if (!in.bits(16, flags))
                return false;
            const uint32_t join = (flags >> 12) & 3;
            const bool has_fill = (flags >> 11) & 1;
            uint16_t miter = 0;
            if (join == 2 && !in.u16(miter))
                return false;
            if (has_fill) {
                fill_style fill;
                if (!read_fill_style(in, version, fill))
                    return false;
                // A line has one flat colour here, so a gradient takes that of its first stop. A
                // picture has no stops and falls back to the style's default colour, opaque black.
                line.colour = fill.what == fill_style::kind::solid || fill.stops.empty() ? fill.colour
                                                                                         : fill.stops[0].colour;
            } else {
                line.colour = read_colour(in, true, ok);
            }
        } else {
            line.colour = read_colour(in, version >= 3, ok);
        }
        if (!ok)
            return false;
        out.push_back(line);
    }
    return true;
}

// The shape records after the styles: edges, flattened, gathered by the
// fill on each side and by their line. with_styles: the styles come first
// (DefineShape); a glyph has none and fills with style 1.
bool read_shape(bit_reader &in, int version, bool with_styles, swf_shape &shape)
{
    if (with_styles && (!read_fill_styles(in, version, shape.fills) || !read_line_styles(in, version, shape.lines)))
        return false;
    // This one style keeps its default colour; draw_timeline writes the text's colour into a copy.
    // A glyph has no line styles, so an edge that names one makes the shape fail in the check at
    // the end.
    if (!with_styles)
        shape.fills.resize(1);
    uint32_t fill_bits = 0, line_bits = 0;
    if (!in.bits(4, fill_bits) || !in.bits(4, line_bits))
        return false;
    // Style numbers count from 1 within the newest arrays, and 0 means none. If three fills were
    // there before a new array came, its style 1 has the index 3 + 1 - 1 = 3.
    size_t fill_base = 0, line_base = 0;
    int fill0 = 0, fill1 = 0, line = 0;
    double x = 0, y = 0;
    size_t count = 0;
    // Finds the part of a style, so that edges of one fill from different places in the record end
    // up in one list. Even-odd filling needs that: the outline of a hole has to be counted
    // together with the outer one.
    std::map<std::pair<bool, int>, size_t> part_of;
    const auto add = [&](bool is_line, int style, double x0, double y0, double x1, double y1) {
        const auto key = std::make_pair(is_line, style);
        auto found = part_of.find(key);
        if (found == part_of.end()) {
            found = part_of.emplace(key, shape.parts.size()).first;
            shape_part part;
            part.line = is_line;
            part.style = style;
            shape.parts.push_back(part);
        }
        shape.parts[found->second].segments.push_back({x0, y0, x1, y1});
    };
    // Gives false once the shape has more than max_segments pieces. An edge between two different
    // fills goes to both parts, as it bounds them both; its direction does not matter to even-odd
    // filling.
    const auto edge = [&](double x0, double y0, double x1, double y1) {
        if (++count > max_segments)
            return false;
        if (fill0 > 0)
            add(false, int(fill_base) + fill0 - 1, x0, y0, x1, y1);
        if (fill1 > 0 && fill1 != fill0)
            add(false, int(fill_base) + fill1 - 1, x0, y0, x1, y1);
        if (line > 0)
            add(true, int(line_base) + line - 1, x0, y0, x1, y1);
        return true;
    };
    for (;;) {
        uint32_t is_edge = 0;
        if (!in.bits(1, is_edge))
            return false;
        if (!is_edge) {
            uint32_t flags = 0;
            if (!in.bits(5, flags))
                return false;
            // A record that is no edge and has no flags ends the shape.
            if (flags == 0)
                break;
            if (flags & 1) {
                uint32_t n = 0;
                int32_t dx = 0, dy = 0;
                if (!in.bits(5, n) || !in.signed_bits(int(n), dx) || !in.signed_bits(int(n), dy))
                    return false;
                // A move gives a position from the shape's origin, not a step from the pen.
                x = dx;
                y = dy;
            }
            uint32_t v = 0;
            // The comma expression stores the style and yields true even for style 0, so the test
            // fails on a short read alone.
            if ((flags & 2) && !(in.bits(int(fill_bits), v) && (fill0 = int(v), true)))
                return false;
            if ((flags & 4) && !(in.bits(int(fill_bits), v) && (fill1 = int(v), true)))
                return false;
            if ((flags & 8) && !(in.bits(int(line_bits), v) && (line = int(v), true)))
                return false;
            if ((flags & 16) && with_styles && version >= 2) {
                // New arrays may come in the middle of a shape, with new widths for the style
                // numbers. The bases must be taken before the arrays are read, since the sizes at
                // this moment are where the new styles will begin.
                fill_base = shape.fills.size();
                line_base = shape.lines.size();
                if (!read_fill_styles(in, version, shape.fills) || !read_line_styles(in, version, shape.lines) ||
                    !in.bits(4, fill_bits) || !in.bits(4, line_bits))
                    return false;
            }
            continue;
        }
        uint32_t straight = 0, n = 0;
        if (!in.bits(1, straight) || !in.bits(4, n))
            return false;
        // The stored width is two less than the real one: 0 stands for 2 bits and 15 for 17.
        const int bits = int(n) + 2;
        if (straight) {
            uint32_t general = 0, vertical = 0;
            int32_t dx = 0, dy = 0;
            if (!in.bits(1, general))
                return false;
            if (general) {
                if (!in.signed_bits(bits, dx) || !in.signed_bits(bits, dy))
                    return false;
            } else {
                // A line along an axis stores one distance; the other stays 0.
                if (!in.bits(1, vertical) || !in.signed_bits(bits, vertical ? dy : dx))
                    return false;
            }
            if (!edge(x, y, x + dx, y + dy))
                return false;
            x += dx;
            y += dy;
        } else {
            int32_t cx = 0, cy = 0, ax = 0, ay = 0;
            if (!in.signed_bits(bits, cx) || !in.signed_bits(bits, cy) || !in.signed_bits(bits, ax) ||
                !in.signed_bits(bits, ay))
                return false;
            // Both points are stored as steps: the control point from the pen, the end from the
            // control point.
            const double px = x + cx, py = y + cy, ex = px + ax, ey = py + ay;
            double lx = x, ly = y;
            const int steps = 8;
            // The quadratic curve becomes eight chords. From 0,0 with control point 10,0 and end
            // 10,10 the point at t = 0.5 is 7.5,2.5. x and y must keep the start until the loop is
            // done, since each step is computed from it.
            for (int k = 1; k <= steps; ++k) {
                const double t = double(k) / steps, u = 1 - t;
                const double nx = u * u * x + 2 * u * t * px + t * t * ex;
                const double ny = u * u * y + 2 * u * t * py + t * t * ey;
                if (!edge(lx, ly, nx, ny))
                    return false;
                lx = nx;
                ly = ny;
            }
            x = ex;
            y = ey;
        }
    }
    in.align();
    // Styles the edges name must exist.
    for (const shape_part &part : shape.parts)
        if (part.style < 0 || size_t(part.style) >= (part.line ? shape.lines.size() : shape.fills.size()))
            return false;
    return true;
}

// --- pictures

struct jpeg_failure {
    // Must stay the first member: on_jpeg_error turns libjpeg's pointer to it back into a pointer
    // to the whole struct.
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void on_jpeg_error(j_common_ptr info)
{
    // error_exit must not return to libjpeg, and the default one ends the program. The jump leads
    // back to the setjmp in decode_jpeg.
    longjmp(reinterpret_cast<jpeg_failure *>(info->err)->jump, 1);
}

// SWF's JPEG data may open with an end marker before its start marker, and
// DefineBits keeps its tables apart: both are joined into one stream.
std::string joined_jpeg(const std::string &tables, const std::string &image)
{
    auto strip = [](std::string bytes) {
        if (bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xD9 && static_cast<unsigned char>(bytes[2]) == 0xFF &&
            static_cast<unsigned char>(bytes[3]) == 0xD8)
            bytes.erase(0, 2);
        return bytes;
    };
    // With tables FF D8 ... FF D9 and an image FF D8 ..., the tables lose their end marker and the
    // image its start marker, which leaves one stream with one start. With empty tables the image
    // keeps its own start marker.
    std::string stream = strip(tables);
    std::string rest = strip(image);
    if (stream.size() >= 2 && static_cast<unsigned char>(stream[stream.size() - 1]) == 0xD9)
        stream.resize(stream.size() - 2);
    if (!stream.empty() && rest.size() >= 2 && static_cast<unsigned char>(rest[1]) == 0xD8)
        rest.erase(0, 2);
    return stream + rest;
}

bool decode_jpeg(const std::string &bytes, swf_bitmap &out)
{
    jpeg_decompress_struct info;
    jpeg_failure failure;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = on_jpeg_error;
    failure.manager.output_message = [](j_common_ptr) {};
    // Comes back here with a value other than 0 when libjpeg reports an error in a later call; the
    // decoder is then released and the picture given up.
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.data()), (unsigned long)(bytes.size()));
    // The size is tested before decompression starts, so an oversized picture is refused before
    // memory for its pixels is taken.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0 ||
        info.image_width > unsigned(max_bitmap_edge) || info.image_height > unsigned(max_bitmap_edge)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Must stand after jpeg_read_header, which sets the default, and before jpeg_start_decompress,
    // which acts on it. The row buffer below counts on three bytes a pixel.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.width = int(info.output_width);
    out.height = int(info.output_height);
    // Filling with 255 makes the picture opaque, as the copy below sets just the three colour
    // bytes of a pixel. For code 35 read_content writes the separate alpha afterwards.
    out.rgba.assign(size_t(out.width) * size_t(out.height) * 4, 255);
    std::vector<unsigned char> row(size_t(out.width) * 3);
    while (info.output_scanline < info.output_height) {
        unsigned char *line = row.data();
        // The row number has to be taken before the read, which moves output_scanline on.
        const unsigned y = info.output_scanline;
        jpeg_read_scanlines(&info, &line, 1);
        for (int x = 0; x < out.width; ++x)
            std::memcpy(&out.rgba[(size_t(y) * size_t(out.width) + size_t(x)) * 4], &row[size_t(x) * 3], 3);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool inflate_exactly(const char *data, size_t size, std::string &out, size_t expected)
{
    out.assign(expected, '\0');
    uLongf length = uLongf(expected);
    if (expected == 0)
        return true;
    // A stream that holds more than expected gives Z_BUF_ERROR with the buffer full, and its first
    // bytes are used; a shorter one fails.
    const int result = uncompress(reinterpret_cast<Bytef *>(&out[0]), &length,
                                  reinterpret_cast<const Bytef *>(data), uLong(size));
    return (result == Z_OK || result == Z_BUF_ERROR) && length == expected;
}

bool decode_lossless(const std::string &tag, bool alpha, swf_bitmap &out)
{
    // Two bytes of id, one of format and two each of width and height make seven bytes before the
    // rest.
    if (tag.size() < 7)
        return false;
    const auto u8 = [&](size_t at) { return static_cast<unsigned char>(tag[at]); };
    const int format = u8(2);
    const int w = u8(3) | u8(4) << 8, h = u8(5) | u8(6) << 8;
    if (w < 1 || h < 1 || w > max_bitmap_edge || h > max_bitmap_edge)
        return false;
    out.width = w;
    out.height = h;
    out.rgba.assign(size_t(w) * size_t(h) * 4, 255);
    std::string pixels;
    if (format == 3) {
        if (tag.size() < 8)
            return false;
        // The byte holds the number of colours less one, so 255 means 256. In the unpacked data
        // the palette comes first, with four bytes a colour when there is alpha and three
        // otherwise, and the rows follow.
        const size_t colours = size_t(u8(7)) + 1, entry = alpha ? 4 : 3;
        // Rows are padded to a multiple of 4 bytes: a width of 5 has a pitch of (5 + 3) & ~3 = 8.
        // The padding is part of the unpacked data, so leaving it out would shift the rows against
        // each other.
        const size_t pitch = (size_t(w) + 3) & ~size_t(3);
        if (!inflate_exactly(tag.data() + 8, tag.size() - 8, pixels, colours * entry + pitch * size_t(h)))
            return false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t index = static_cast<unsigned char>(pixels[colours * entry + size_t(y) * pitch + size_t(x)]);
                uint8_t *p = &out.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
                // An index past the palette gives a transparent pixel; without the test the colour
                // would be taken from the pixel rows.
                if (index >= colours) {
                    p[3] = 0;
                    continue;
                }
                for (size_t i = 0; i < entry; ++i)
                    p[i] = static_cast<unsigned char>(pixels[index * entry + i]);
            }
        return true;
    }
    if (format == 4 && !alpha) {
        // Two bytes a pixel, with padded rows as well: a width of 3 fills 6 bytes and has a pitch
        // of 8.
        const size_t pitch = (size_t(w) * 2 + 3) & ~size_t(3);
        if (!inflate_exactly(tag.data() + 7, tag.size() - 7, pixels, pitch * size_t(h)))
            return false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // High byte first, unlike the sizes in the tag. Below an unused top bit come five
                // bits each of red, green and blue: 0x7C00 is red 31, and 31 * 255 / 31 = 255.
                const unsigned v = unsigned(static_cast<unsigned char>(pixels[size_t(y) * pitch + size_t(x) * 2])) << 8 |
                                   static_cast<unsigned char>(pixels[size_t(y) * pitch + size_t(x) * 2 + 1]);
                uint8_t *p = &out.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
                p[0] = uint8_t(((v >> 10) & 31) * 255 / 31);
                p[1] = uint8_t(((v >> 5) & 31) * 255 / 31);
                p[2] = uint8_t((v & 31) * 255 / 31);
            }
        return true;
    }
    if (format == 5) {
        if (!inflate_exactly(tag.data() + 7, tag.size() - 7, pixels, size_t(w) * size_t(h) * 4))
            return false;
        // The bytes of a pixel are alpha, red, green, blue. Four bytes a pixel need no row
        // padding, so one loop runs over the whole picture.
        for (size_t n = 0; n < size_t(w) * size_t(h); ++n) {
            const auto *q = reinterpret_cast<const unsigned char *>(&pixels[n * 4]);
            uint8_t *p = &out.rgba[n * 4];
            // Without alpha the first byte is ignored. With it, dividing gives straight colours:
            // at alpha 128 a stored 64 becomes 64 * 255 / 128 = 127. The limit of 255 catches a
            // colour larger than its alpha, and at alpha 0 the bytes are kept, as there is nothing
            // to divide by.
            const unsigned a = alpha ? q[0] : 255;
            // Lossless2 keeps its colours multiplied by alpha.
            for (int i = 0; i < 3; ++i)
                p[i] = uint8_t(alpha && a > 0 ? std::min(255u, q[i + 1] * 255u / a) : q[i + 1]);
            p[3] = uint8_t(a);
        }
        return true;
    }
    // Other formats end here, and so does format 4 with alpha.
    return false;
}

// --- text

bool read_font(const std::string &tag, int code, swf_font &font)
{
    // Bytes past the end read as 0, so the reads of counts and offsets need no checks of their
    // own.
    const auto u8 = [&](size_t at) { return at < tag.size() ? static_cast<unsigned char>(tag[at]) : 0u; };
    const auto u16 = [&](size_t at) { return u8(at) | u8(at + 1) << 8; };
    const auto u32 = [&](size_t at) { return u16(at) | uint32_t(u16(at + 2)) << 16; };
    size_t table = 2, glyphs = 0;
    bool wide = false;
    if (code == 10) {
        if (tag.size() < 4)
            return false;
        // Code 10 stores no glyph count. The first shape follows the offset table directly, so its
        // offset is the size of the table: 8 means four entries of two bytes.
        glyphs = u16(2) / 2;
    } else {
        if (tag.size() < 5)
            return false;
        // A flag bit chooses 4-byte offsets. The font's name has a variable length, given in byte
        // 4, and the glyph count comes right after it: with a 6-byte name the count is at 11 and
        // the table at 13.
        wide = (u8(2) & 0x08) != 0;
        const size_t name = u8(4);
        table = 5 + name + 2;
        glyphs = u16(5 + name);
        // Code 75 stores glyph coordinates 20 times finer, so the em is 1024 * 20 = 20480.
        font.em = code == 75 ? 20480 : 1024;
    }
    if (table > tag.size())
        return false;
    const size_t entry = wide ? 4 : 2;
    if (table + glyphs * entry > tag.size())
        return false;
    for (size_t g = 0; g < glyphs; ++g) {
        // Offsets count from the start of the table, not from the start of the tag.
        const size_t offset = table + (wide ? u32(table + g * entry) : u16(table + g * entry));
        if (offset >= tag.size())
            return false;
        bit_reader in(tag, offset);
        swf_shape glyph;
        if (!read_shape(in, 1, false, glyph))
            return false;
        font.glyphs.push_back(std::move(glyph));
    }
    return true;
}

bool read_text(bit_reader &in, bool alpha, const movie_content &content, swf_text &text)
{
    uint32_t n = 0;
    int32_t v = 0;
    if (!in.bits(5, n))
        return false;
    // The bounding rectangle is read over to reach the matrix; drawing does not use it.
    for (int i = 0; i < 4; ++i)
        if (!in.signed_bits(int(n), v))
            return false;
    if (!read_matrix(in, text.matrix))
        return false;
    uint32_t glyph_bits = 0, advance_bits = 0;
    // These widths come as whole bytes and could be up to 255, while bits fills a 32-bit value and
    // would lose the top of a longer one.
    if (!in.bits(8, glyph_bits) || !in.bits(8, advance_bits) || glyph_bits > 32 || advance_bits > 32)
        return false;
    // Lives across the records: a style record changes just the fields its flags name, and the
    // others carry over from the record before.
    glyph_run run;
    // The pen. It moves on by the advances, across records too, until a style record sets it anew.
    double x = 0;
    for (;;) {
        uint32_t flags = 0;
        if (!in.bits(8, flags))
            return false;
        if (flags == 0)
            break;
        if (flags & 0x80) {
            // A style record.
            if (flags & 0x08) {
                uint16_t id = 0;
                if (!in.u16(id))
                    return false;
                // Fonts are looked up while the text is read, so a text finds those defined before
                // it in the order of the tags.
                const auto found = content.characters.find(id);
                run.font = found != content.characters.end() && found->second.what == swf_character::kind::font
                               ? int(found->second.index)
                               : -1;
            }
            bool ok = true;
            if (flags & 0x04)
                run.colour = read_colour(in, alpha, ok);
            // The file's order is font id, colour, x, y, height. The height shares the font's flag
            // but comes last, so it cannot be read together with the id.
            uint16_t value = 0;
            if ((flags & 0x01) && in.u16(value))
                x = int16_t(value);
            if ((flags & 0x02) && in.u16(value))
                run.y = int16_t(value);
            if ((flags & 0x08) && in.u16(value))
                run.height = value;
            if (!ok)
                return false;
            run.x = x;
        }
        uint32_t count = 0;
        if (!in.bits(8, count))
            return false;
        run.glyphs.clear();
        for (uint32_t g = 0; g < count; ++g) {
            uint32_t index = 0;
            int32_t advance = 0;
            if (!in.bits(int(glyph_bits), index) || !in.signed_bits(int(advance_bits), advance))
                return false;
            // The position is stored already summed up: from x = 0, advances of 100 and 120 put
            // the third glyph at 220.
            run.glyphs.emplace_back(int(index), x);
            x += advance;
        }
        // Glyph entries are packed bits, but the next record starts on a byte boundary.
        in.align();
        text.runs.push_back(run);
    }
    return true;
}

// --- the timelines

bool read_place(const std::string &tag, int code, place_record &place)
{
    bit_reader in(tag, 0);
    uint16_t value = 0;
    // The older record has fixed fields, with an optional colour transform in the rest of the tag.
    // One that does not read is ignored, and the placing still counts.
    if (code == 4) {
        uint16_t depth = 0;
        if (!in.u16(value) || !in.u16(depth) || !read_matrix(in, place.matrix))
            return false;
        place.character = value;
        place.depth = depth;
        place.has_matrix = true;
        if (in.position() < tag.size())
            place.has_colour = read_colour_transform(in, false, place.colour);
        return true;
    }
    // Flag bits say which fields follow, in this order: character 0x02, matrix 0x04, colour 0x08.
    // Without a character the record changes what is already at the depth. What comes after the
    // colour is not read.
    uint32_t flags = 0;
    if (!in.bits(8, flags) || !in.u16(value))
        return false;
    place.depth = value;
    if (flags & 0x02) {
        if (!in.u16(value))
            return false;
        place.character = value;
    }
    if (flags & 0x04) {
        if (!read_matrix(in, place.matrix))
            return false;
        place.has_matrix = true;
    }
    if (flags & 0x08) {
        if (!read_colour_transform(in, true, place.colour))
            return false;
        place.has_colour = true;
    }
    return true;
}

struct tag_view {
    unsigned code;
    // A copy of the tag's body without its header, so it does not depend on the movie's data.
    std::string bytes;
};

// Reads tags from at until End or the end of data; false on a tag that
// runs past it.
bool read_tags(const std::string &data, size_t at, std::vector<tag_view> &tags)
{
    // Tags gathered before a failure stay in the list. The callers go on with them whatever the
    // result, so a movie that is cut short still shows its first part.
    bit_reader in(data, at);
    for (;;) {
        uint16_t header = 0;
        if (!in.u16(header))
            return true;
        // The header has the code in its upper ten bits and the length in the lower six: 0x0243 is
        // code 9 with 3 bytes. A length of 63 means that the real one follows in 32 bits.
        const unsigned code = header >> 6;
        uint32_t length = header & 0x3f;
        if (length == 0x3f && !in.u32(length))
            return false;
        if (code == 0)
            return true;
        // The position does not pass the end of the data, so the subtraction cannot wrap round.
        if (length > data.size() - in.position())
            return false;
        if (tags.size() >= max_records)
            return false;
        tags.push_back({code, data.substr(in.position(), length)});
        in.skip(length);
    }
}

bool read_timeline(const std::vector<tag_view> &tags, timeline &line)
{
    // A frame is open from the start, and a ShowFrame closes it by opening the next. Place, show,
    // show makes three entries; the last is empty and dropped below, which leaves two frames.
    line.frames.emplace_back();
    for (const tag_view &tag : tags) {
        if (tag.code == 1) {
            line.frames.emplace_back();
        } else if (tag.code == 4 || tag.code == 26) {
            place_record place;
            // A placing that does not read is left out by itself; the rest of the frame stays.
            if (read_place(tag.bytes, int(tag.code), place))
                line.frames.back().push_back(place);
        } else if (tag.code == 5 || tag.code == 28) {
            place_record remove;
            remove.remove = true;
            // The older remove tag has the character id in front of the depth, the newer one the
            // depth alone.
            const size_t at = tag.code == 5 ? 2 : 0;
            if (tag.bytes.size() >= at + 2) {
                remove.depth = static_cast<unsigned char>(tag.bytes[at]) |
                               static_cast<unsigned char>(tag.bytes[at + 1]) << 8;
                line.frames.back().push_back(remove);
            }
        }
    }
    // What follows the last ShowFrame is no frame of its own.
    if (line.frames.size() > 1 && line.frames.back().empty())
        line.frames.pop_back();
    return true;
}

uint16_t id_of(const std::string &bytes)
{
    return bytes.size() < 2 ? 0
                            : uint16_t(static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8);
}

// The definitions and the main timeline of the tags; a definition that does
// not read is left out (what places it shows nothing).
void read_content(const std::vector<tag_view> &tags, int version, movie_content &content, int nesting)
{
    // Filled by code 8 and joined to later pictures of code 6, so the tables have to come before
    // the pictures that use them.
    std::string jpeg_tables;
    // The placing and frame tags in their order; they become the main timeline once the
    // definitions are through.
    std::vector<tag_view> control;
    for (const tag_view &tag : tags) {
        const std::string &b = tag.bytes;
        const uint16_t id = id_of(b);
        // Keeps the kind none unless a case below succeeds, and no entry is made for it then.
        swf_character made;
        switch (tag.code) {
        case 2:
        case 22:
        case 32:
        case 83: {
            const int shape_version = tag.code == 2 ? 1 : tag.code == 22 ? 2 : tag.code == 32 ? 3 : 4;
            bit_reader in(b, 2);
            uint32_t n = 0;
            int32_t v = 0;
            // The bounds are read over: five bits give the field width, and four signed numbers of
            // that width follow. The style count aligns the reader again.
            bool ok = in.bits(5, n);
            for (int i = 0; i < 4 && ok; ++i)
                ok = in.signed_bits(int(n), v);
            // Version 4 has a second rectangle and a byte of flags in front of the styles.
            if (ok && shape_version == 4) {
                in.align();
                ok = in.bits(5, n);
                for (int i = 0; i < 4 && ok; ++i)
                    ok = in.signed_bits(int(n), v);
                uint32_t flags = 0;
                ok = ok && in.bits(8, flags);
            }
            swf_shape shape;
            if (ok && read_shape(in, shape_version, true, shape)) {
                // The size before the push is the index of the new shape, so this line must come
                // first; the other kinds below do the same.
                made = {swf_character::kind::shape, content.shapes.size()};
                content.shapes.push_back(std::move(shape));
            }
            break;
        }
        case 8:
            jpeg_tables = b;
            break;
        case 6:
        case 21:
        case 35: {
            if (b.size() < 2)
                break;
            swf_bitmap bitmap;
            std::string jpeg = b.substr(2);
            std::string alpha;
            if (tag.code == 35) {
                if (b.size() < 6)
                    break;
                // Length of the JPEG part. The packed alpha plane takes up the rest of the tag.
                const uint32_t offset = uint32_t(static_cast<unsigned char>(b[2])) |
                                        uint32_t(static_cast<unsigned char>(b[3])) << 8 |
                                        uint32_t(static_cast<unsigned char>(b[4])) << 16 |
                                        uint32_t(static_cast<unsigned char>(b[5])) << 24;
                // The tag has at least 6 bytes here, so the subtraction cannot wrap round.
                if (offset > b.size() - 6)
                    break;
                jpeg = b.substr(6, offset);
                alpha = b.substr(6 + offset);
            }
            if (!decode_jpeg(tag.code == 6 ? joined_jpeg(jpeg_tables, jpeg) : joined_jpeg(std::string(), jpeg), bitmap))
                break;
            std::string opacity;
            // One alpha byte a pixel, so width * height bytes are expected. When they do not
            // unpack, the picture stays opaque instead of being dropped.
            if (!alpha.empty() &&
                inflate_exactly(alpha.data(), alpha.size(), opacity, size_t(bitmap.width) * size_t(bitmap.height)))
                for (size_t p = 0; p < opacity.size(); ++p)
                    bitmap.rgba[p * 4 + 3] = static_cast<unsigned char>(opacity[p]);
            made = {swf_character::kind::bitmap, content.bitmaps.size()};
            content.bitmaps.push_back(std::move(bitmap));
            break;
        }
        case 20:
        case 36: {
            swf_bitmap bitmap;
            if (decode_lossless(b, tag.code == 36, bitmap)) {
                made = {swf_character::kind::bitmap, content.bitmaps.size()};
                content.bitmaps.push_back(std::move(bitmap));
            }
            break;
        }
        case 10:
        case 48:
        case 75: {
            swf_font font;
            if (read_font(b, int(tag.code), font)) {
                made = {swf_character::kind::font, content.fonts.size()};
                content.fonts.push_back(std::move(font));
            }
            break;
        }
        case 11:
        case 33: {
            swf_text text;
            bit_reader in(b, 2);
            if (read_text(in, tag.code == 33, content, text)) {
                made = {swf_character::kind::text, content.texts.size()};
                content.texts.push_back(std::move(text));
            }
            break;
        }
        case 39: {
            if (nesting >= max_nesting || b.size() < 4)
                break;
            // The id and a frame count fill the first four bytes, and the sprite's own tags
            // follow. read_timeline picks the placing, removing and frame tags out of them, so a
            // definition inside a sprite has no effect.
            std::vector<tag_view> inner;
            read_tags(b, 4, inner);
            timeline sprite;
            read_timeline(inner, sprite);
            made = {swf_character::kind::sprite, content.sprites.size()};
            content.sprites.push_back(std::move(sprite));
            break;
        }
        case 1:
        case 4:
        case 5:
        case 26:
        case 28:
            control.push_back(tag);
            break;
        default:
            break;
        }
        // A later definition with the same id takes the place of the earlier one.
        if (made.what != swf_character::kind::none)
            content.characters[id] = made;
    }
    (void)version;
    read_timeline(control, content.main);
}

// --- drawing

struct canvas {
    int width, height;
    std::vector<uint8_t> &rgba;  // rows bottom first, as GL keeps them
    swf_matrix to_pixels;        // twips of the frame to pixels (y down)
};

// Lays one pixel over what is there, weighted by its alpha. White at alpha 0.5 over black gives
// 127.5, rounded to 128. An opaque background stays opaque, as 255 * a + 255 * (1 - a) is 255. x
// and y must lie inside the canvas, which fill_segments sees to.
void blend(canvas &into, int x, int y, const double c[4])
{
    const double a = std::clamp(c[3], 0.0, 1.0);
    if (a <= 0)
        return;
    // y counts down from the top while rows are stored bottom first: in a height of 100, y = 0 is
    // row 99.
    uint8_t *p = &into.rgba[(size_t(into.height - 1 - y) * size_t(into.width) + size_t(x)) * 4];
    for (int i = 0; i < 3; ++i) {
        const double v = std::clamp(c[i], 0.0, 1.0) * 255.0;
        p[i] = uint8_t(std::lround(v * a + p[i] * (1 - a)));
    }
    p[3] = uint8_t(std::lround(255.0 * a + p[3] * (1 - a)));
}

void transform_colour(const colour_transform &t, const double in[4], double out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = in[i] * t.mul[i] + t.add[i];
}

// The fill's colour at a point of the shape's own twips.
void colour_at(const fill_style &fill, const movie_content &content, double sx, double sy, double out[4])
{
    switch (fill.what) {
    case fill_style::kind::solid:
        std::copy(fill.colour.c, fill.colour.c + 4, out);
        return;
    case fill_style::kind::linear:
    case fill_style::kind::radial: {
        swf_matrix inverse;
        double gx = 0, gy = 0;
        if (fill.stops.empty() || !fill.matrix.invert(inverse)) {
            std::fill(out, out + 4, 0.0);
            return;
        }
        inverse.apply(sx, sy, gx, gy);
        // The gradient square spans -16384 to 16384.
        const double t = fill.what == fill_style::kind::linear ? (gx + 16384.0) / 32768.0
                                                               : std::sqrt(gx * gx + gy * gy) / 16384.0;
        // For a linear gradient gx = 0 is the middle, 0.5; for a radial one a distance of 8192
        // from the centre is 0.5. Clamping holds the end colours beyond both ends.
        const double r = std::clamp(t, 0.0, 1.0);
        // First and last stop serve when r lies outside the stops: below the first, f is clamped
        // to 0, and above the last to 1.
        const gradient_stop *low = &fill.stops.front(), *high = &fill.stops.back();
        for (size_t k = 0; k + 1 < fill.stops.size(); ++k)
            if (r >= fill.stops[k].ratio && r <= fill.stops[k + 1].ratio) {
                low = &fill.stops[k];
                high = &fill.stops[k + 1];
                break;
            }
        const double span = high->ratio - low->ratio;
        // With stops at 0.2 and 0.8 an r of 0.35 gives f = 0.15 / 0.6 = 0.25. Two stops of the
        // same ratio make a hard edge and would divide by 0, so f is then either 0 or 1.
        const double f = span > 0 ? std::clamp((r - low->ratio) / span, 0.0, 1.0) : (r >= high->ratio ? 1.0 : 0.0);
        for (int i = 0; i < 4; ++i)
            out[i] = low->colour.c[i] * (1 - f) + high->colour.c[i] * f;
        return;
    }
    case fill_style::kind::bitmap: {
        std::fill(out, out + 4, 0.0);
        const auto found = content.characters.find(fill.bitmap);
        // An id that is unknown, or belongs to something other than a picture, leaves the colour
        // transparent.
        if (found == content.characters.end() || found->second.what != swf_character::kind::bitmap)
            return;
        const swf_bitmap &bitmap = content.bitmaps[found->second.index];
        swf_matrix inverse;
        if (!fill.matrix.invert(inverse))
            return;
        double bx = 0, by = 0;
        // The matrix maps the picture's pixels to twips.
        inverse.apply(sx, sy, bx, by);
        long px = long(std::floor(bx)), py = long(std::floor(by));
        if (fill.repeat) {
            // The remainder of a negative number is negative or 0 in C++, hence the second step:
            // px = -1 in a width of 4 gives (-1 + 4) % 4 = 3.
            px = ((px % bitmap.width) + bitmap.width) % bitmap.width;
            py = ((py % bitmap.height) + bitmap.height) % bitmap.height;
        } else {
            px = std::clamp<long>(px, 0, bitmap.width - 1);
            py = std::clamp<long>(py, 0, bitmap.height - 1);
        }
        // Takes the one pixel under the point; neighbours are not mixed in.
        const uint8_t *p = &bitmap.rgba[(size_t(py) * size_t(bitmap.width) + size_t(px)) * 4];
        for (int i = 0; i < 4; ++i)
            out[i] = p[i] / 255.0;
        return;
    }
    }
}

// Fills the segments (even-odd, sampled at pixel centres) mapped by m.
void fill_segments(canvas &into, const std::vector<segment> &segments, const swf_matrix &m,
                   const std::function<void(double sx, double sy, double out[4])> &colour)
{
    // A copy in the target's pixel coordinates, since the caller's list is const and this one gets
    // sorted.
    std::vector<segment> mapped;
    mapped.reserve(segments.size());
    double top = 1e300, bottom = -1e300;
    for (const segment &s : segments) {
        segment t;
        m.apply(s.x0, s.y0, t.x0, t.y0);
        m.apply(s.x1, s.y1, t.x1, t.y1);
        top = std::min({top, t.y0, t.y1});
        bottom = std::max({bottom, t.y0, t.y1});
        mapped.push_back(t);
    }
    // Takes a pixel's centre back to the coordinates of the segments, where the colour function
    // expects its point.
    swf_matrix back;
    if (mapped.empty() || !m.invert(back))
        return;
    // Rows above and below the canvas are cut off here; columns are cut off for each span further
    // down.
    const int y0 = std::max(0, int(std::floor(top))), y1 = std::min(into.height - 1, int(std::ceil(bottom)));
    // Segments by their top; a row looks only at those that reach it, so a
    // shape of many segments costs their number, not rows times it.
    std::sort(mapped.begin(), mapped.end(),
              [](const segment &p, const segment &q) { return std::min(p.y0, p.y1) < std::min(q.y0, q.y1); });
    std::vector<const segment *> active;
    size_t next = 0;
    std::vector<double> crossings;
    double c[4];
    for (int y = y0; y <= y1; ++y) {
        const double cy = y + 0.5;
        // next moves forward alone, so a segment enters the list once. The pointers stay valid
        // because mapped does not change after the sort.
        while (next < mapped.size() && std::min(mapped[next].y0, mapped[next].y1) <= cy)
            active.push_back(&mapped[next++]);
        // Drops segments that end at or above this row's centre. Those lying wholly above the
        // canvas enter and leave in the first row.
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [&](const segment *s) { return std::max(s->y0, s->y1) <= cy; }),
                     active.end());
        crossings.clear();
        // A segment counts from its upper end up to, but not including, its lower end. Where an
        // outline passes through a vertex on the sample line this gives one crossing, not two. A
        // horizontal segment gives none, so y1 - y0 is not 0 in the division.
        for (const segment *s : active)
            if ((s->y0 <= cy && s->y1 > cy) || (s->y1 <= cy && s->y0 > cy))
                crossings.push_back(s->x0 + (cy - s->y0) * (s->x1 - s->x0) / (s->y1 - s->y0));
        std::sort(crossings.begin(), crossings.end());
        // Between the first and second crossing is inside, between the second and third outside,
        // and so on, which leaves holes free.
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            // A pixel belongs to the span when its centre is at or after the left crossing and
            // before the right one. Crossings at 2.3 and 5.5 give xa = 2 and xb = 4: the centre
            // 5.5 is left to the neighbour, so two shapes sharing an edge do not both paint it.
            const int xa = std::max(0, int(std::ceil(crossings[k] - 0.5)));
            const int xb = std::min(into.width - 1, int(std::ceil(crossings[k + 1] - 0.5)) - 1);
            for (int x = xa; x <= xb; ++x) {
                double sx = 0, sy = 0;
                back.apply(x + 0.5, cy, sx, sy);
                colour(sx, sy, c);
                blend(into, x, y, c);
            }
        }
    }
}

// A line's segments as quadrilaterals of its width (at least a pixel).
std::vector<segment> stroke(const std::vector<segment> &segments, const swf_matrix &m, double width)
{
    // The square root of the determinant's size is a mean scale: 2 across and 8 down give 4. The
    // line gets this one width whatever its direction.
    const double scale = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
    const double half = std::max(width * scale, 1.0) / 2.0;
    std::vector<segment> out;
    for (const segment &s : segments) {
        double x0, y0, x1, y1;
        m.apply(s.x0, s.y0, x0, y0);
        m.apply(s.x1, s.y1, x1, y1);
        const double dx = x1 - x0, dy = y1 - y0, length = std::sqrt(dx * dx + dy * dy);
        // A segment of no length has no direction, and the division below would fail.
        if (length <= 0)
            continue;
        // n is half the width at right angles to the line and e half the width along it, so the
        // box reaches past both ends. A line from 0,0 to 10,0 with a width of 2 becomes the box
        // from -1,-1 to 11,1.
        const double nx = -dy / length * half, ny = dx / length * half;
        const double ex = dx / length * half, ey = dy / length * half;
        const double ax = x0 + nx - ex, ay = y0 + ny - ey, bx = x1 + nx + ex, by = y1 + ny + ey;
        const double cx = x1 - nx + ex, cy = y1 - ny + ey, qx = x0 - nx - ex, qy = y0 - ny - ey;
        out.push_back({ax, ay, bx, by});
        out.push_back({bx, by, cx, cy});
        out.push_back({cx, cy, qx, qy});
        out.push_back({qx, qy, ax, ay});
    }
    return out;
}

void draw_shape(canvas &into, const movie_content &content, const swf_shape &shape, const swf_matrix &m,
                const colour_transform &t)
{
    // m takes the shape to the frame's twips, and the canvas matrix goes on from there to pixels.
    const swf_matrix to_pixels = m.then(into.to_pixels);
    // Fills come first and lines in a second pass, so lines lie over the shape's fills whatever
    // order the parts were made in.
    for (const shape_part &part : shape.parts) {
        if (part.line)
            continue;
        const fill_style &fill = shape.fills[size_t(part.style)];
        fill_segments(into, part.segments, to_pixels, [&](double sx, double sy, double out[4]) {
            double c[4];
            colour_at(fill, content, sx, sy, c);
            transform_colour(t, c, out);
        });
    }
    for (const shape_part &part : shape.parts) {
        if (!part.line)
            continue;
        const line_style &line = shape.lines[size_t(part.style)];
        double c[4];
        transform_colour(t, line.colour.c, c);
        // stroke returns pixel coordinates, hence the identity matrix; to_pixels would scale them
        // twice. The colour does not depend on the point, so it is worked out once.
        fill_segments(into, stroke(part.segments, to_pixels, line.width), swf_matrix(),
                      [&](double, double, double out[4]) { std::copy(c, c + 4, out); });
    }
}

struct placed {
    int character = -1;
    swf_matrix matrix;
    colour_transform colour;
};

// The display list after frame (0-based) of the timeline.
std::map<int, placed> display_list(const timeline &line, int frame)
{
    // Keyed by depth, and the map's order is the painting order: lower depths first, higher ones
    // over them.
    std::map<int, placed> list;
    if (line.frames.empty())
        return list;
    // A frame past the end gives the last one, a negative one the first. The list is built anew on
    // each call, so jumping to a frame shows the same picture as playing up to it.
    const int last = std::clamp(frame, 0, int(line.frames.size()) - 1);
    for (int f = 0; f <= last; ++f)
        for (const place_record &r : line.frames[size_t(f)]) {
            if (r.remove) {
                list.erase(r.depth);
                continue;
            }
            // A record without a character at an empty depth leaves an entry with character -1. No
            // id from the file is negative, so draw_timeline finds nothing for it and goes on.
            placed &p = list[r.depth];
            // A new character at a depth starts from no transform of its own.
            if (r.character >= 0 && r.character != p.character) {
                p = placed();
                p.character = r.character;
            }
            if (r.has_matrix)
                p.matrix = r.matrix;
            if (r.has_colour)
                p.colour = r.colour;
        }
    return list;
}

void draw_timeline(canvas &into, const movie_content &content, const timeline &line, int frame, const swf_matrix &m,
                   const colour_transform &t, int nesting)
{
    for (const auto &entry : display_list(line, frame)) {
        const placed &p = entry.second;
        const auto found = content.characters.find(p.character);
        if (found == content.characters.end())
            continue;
        // The object's own transform comes first, that of its surroundings second: a child at x =
        // 100 in a sprite scaled by 2 lands at 200.
        const swf_matrix matrix = p.matrix.then(m);
        const colour_transform colour = p.colour.then(t);
        const swf_character &c = found->second;
        switch (c.what) {
        case swf_character::kind::shape:
            draw_shape(into, content, content.shapes[c.index], matrix, colour);
            break;
        case swf_character::kind::text: {
            const swf_text &text = content.texts[c.index];
            const swf_matrix base = text.matrix.then(matrix);
            for (const glyph_run &run : text.runs) {
                if (run.font < 0)
                    continue;
                const swf_font &font = content.fonts[size_t(run.font)];
                // From glyph units to text units: a height of 512 with an em of 1024 halves the
                // glyph.
                const double scale = run.height / font.em;
                for (const auto &glyph : run.glyphs) {
                    // read_text does not compare glyph numbers with the font, so the range is
                    // tested here.
                    if (glyph.first < 0 || size_t(glyph.first) >= font.glyphs.size())
                        continue;
                    swf_matrix place;
                    place.a = place.d = scale;
                    place.tx = glyph.second;
                    place.ty = run.y;
                    // A copy, because the run's colour is written into the glyph's one fill while
                    // the font is shared and const.
                    swf_shape shape = font.glyphs[size_t(glyph.first)];
                    shape.fills[0].colour = run.colour;
                    draw_shape(into, content, shape, place.then(base), colour);
                }
            }
            break;
        }
        case swf_character::kind::sprite: {
            if (nesting >= max_nesting)
                break;
            const timeline &sprite = content.sprites[c.index];
            const int frames = std::max<int>(1, int(sprite.frames.size()));
            // The sprite's frame follows from the surrounding frame number: five frames at frame
            // 12 show 12 % 5 = 2. It does not depend on when the sprite was placed.
            draw_timeline(into, content, sprite, frame % frames, matrix, colour, nesting + 1);
            break;
        }
        default:
            break;
        }
    }
}

}  // namespace


void set_verbose_parse(bool on) { verbose = on; }

// Takes the head of a file as well as the whole, since the search for the background simply stops
// where the data does. A cut inside the header itself is a refusal.
movie_info parse_movie_info(const std::string &head)
{
    if (head.size() < 8)
        return refuse("file too short for a header");
    const std::string signature = head.substr(0, 3);
    if (signature == "ZWS")
        return refuse("LZMA-packed movies are not read");
    if (signature != "FWS" && signature != "CWS")
        return refuse("no SWF signature");
    std::string body;
    if (signature == "CWS") {
        if (!inflate_body(head, body, max_unpacked))
            return refuse("packed data cannot be unpacked");
    }
    const std::string &data = signature == "CWS" ? body : head;

    movie_info info;
    bit_reader in(data, 8);
    uint32_t nbits = 0;
    int32_t box[4] = {};
    if (!in.bits(5, nbits))
        return refuse("header cut short");
    for (int32_t &v : box)
        if (!in.signed_bits(int(nbits), v))
            return refuse("header cut short");
    // The rectangle is left, right, top, bottom in twips, so 0 and 11000 make a width of 550
    // pixels. A remainder below 20 is dropped.
    const int64_t width = (int64_t(box[1]) - box[0]) / 20, height = (int64_t(box[3]) - box[2]) / 20;
    if (width < 1 || height < 1 || width > max_edge || height > max_edge)
        return refuse("frame size out of range");
    uint16_t rate = 0, frames = 0;
    if (!in.u16(rate) || !in.u16(frames))
        return refuse("header cut short");
    info.width = int(width);
    info.height = int(height);
    // 8.8 fixed point: 0x1800 is 6144, and 6144 / 256 is 24 frames a second.
    info.frame_rate = float(rate) / 256.0f;
    info.frame_count = frames;
    info.version = static_cast<unsigned char>(head[3]);
    // parse_movie reads version 0 as a refusal, so a movie that claims this version has to be
    // refused here as well.
    if (info.version == 0)
        return refuse("version 0");

    // The tags of the first frame: its background colour.
    for (;;) {
        uint16_t header = 0;
        if (!in.u16(header))
            break;
        const unsigned code = header >> 6;
        uint32_t length = header & 0x3f;
        if (length == 0x3f && !in.u32(length))
            break;
        // Stops at the end tag or the first ShowFrame, so a background set in a later frame is not
        // looked at.
        if (code == 0 || code == 1)
            break;
        // Tested against the data as well as the tag's length, because the head may end inside the
        // tag.
        if (code == 9 && length >= 3 && in.position() + 3 <= data.size()) {
            for (int i = 0; i < 3; ++i)
                info.background[i] = static_cast<unsigned char>(data[in.position() + size_t(i)]);
            info.has_background = true;
        }
        in.skip(length);
    }
    return info;
}

movie_info get_movie_info(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return refuse("file cannot be read");
    std::string head(max_unpacked + 8, '\0');
    file.read(&head[0], std::streamsize(head.size()));
    // A file shorter than the buffer is fine: the string is cut to what was read.
    head.resize(size_t(file.gcount()));
    return parse_movie_info(head);
}

std::shared_ptr<movie_definition> parse_movie(const std::string &bytes)
{
    const movie_info info = parse_movie_info(bytes);
    if (info.version == 0)
        return nullptr;
    std::string unpacked;
    // Unpacks again from the start, now up to max_movie_bytes, as parse_movie_info hands back no
    // data.
    if (bytes.compare(0, 3, "CWS") == 0 && !inflate_body(bytes, unpacked, max_movie_bytes))
        return nullptr;
    const std::string &data = bytes.compare(0, 3, "CWS") == 0 ? unpacked : bytes;
    auto content = std::make_shared<movie_content>();
    bit_reader in(data, 8);
    uint32_t nbits = 0;
    int32_t box[4] = {};
    // The header fields are read once more, for the frame's origin and to bring the reader to the
    // first tag.
    in.bits(5, nbits);
    for (int32_t &v : box)
        in.signed_bits(int(nbits), v);
    uint16_t rate = 0, frames = 0;
    in.u16(rate);
    in.u16(frames);
    content->origin_x = box[0];
    content->origin_y = box[2];
    std::vector<tag_view> tags;
    read_tags(data, in.position(), tags);
    read_content(tags, info.version, *content, 0);
    auto definition = std::make_shared<movie_definition>(info);
    // The definition keeps the content alive, and instances keep the definition, so several can
    // play from one parse.
    definition->content = content;
    return definition;
}

std::shared_ptr<movie_definition> create_movie(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return nullptr;
    std::string bytes(max_movie_bytes + 8, '\0');
    file.read(&bytes[0], std::streamsize(bytes.size()));
    bytes.resize(size_t(file.gcount()));
    return parse_movie(bytes);
}

std::shared_ptr<movie_interface> create_instance(const std::shared_ptr<movie_definition> &definition)
{
    if (!definition)
        return nullptr;
    return std::make_shared<movie_interface>(definition);
}

// --- the playing movie

movie_interface::movie_interface(std::shared_ptr<movie_definition> def) : definition(std::move(def)) {}

namespace {

// A rate of 0 plays one frame a second; a movie has at least one frame.
double rate_of(const movie_info &info) { return info.frame_rate > 0 ? double(info.frame_rate) : 1.0; }
int frames_of(const movie_info &info) { return std::max(1, info.frame_count); }

}  // namespace

// A target out of range goes to the nearest frame. The time is set to the frame's start so that
// advance goes on from there: frame 12 at 24 a second is 0.5. looped stays as it was.
void movie_interface::goto_frame(int target)
{
    frame = std::clamp(target, 0, frames_of(definition->info) - 1);
    seconds = double(frame) / rate_of(definition->info);
}

void movie_interface::advance(double delta)
{
    // Written as !(delta > 0) so that NaN is caught too; time does not run backwards.
    if (!(delta > 0) || !std::isfinite(delta))
        return;
    const double rate = rate_of(definition->info);
    const int frames = frames_of(definition->info);
    seconds += delta;
    // Compared as a double, since a very long time would not fit the conversion to int.
    const double position = std::floor(seconds * rate);
    if (position >= frames) {
        looped = true;
        // With 48 frames at 24 a second, 1.9 + 0.2 = 2.1 seconds is position 50, past the end. The
        // remainder by 2 seconds is 0.1, which is frame 2. Several rounds in one step work the
        // same way.
        seconds = std::fmod(seconds, double(frames) / rate);
    }
    // The clamp covers rounding in the product at the very end of the movie.
    frame = std::clamp(int(std::floor(seconds * rate)), 0, frames - 1);
}

void movie_interface::restart()
{
    seconds = 0;
    frame = 0;
    looped = false;
}

void movie_interface::set_display_viewport(int x, int y, int w, int h)
{
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = w;
    viewport[3] = h;
}

// Hands the background colour to the caller's function, fully opaque; shapes and text come from
// render. An empty viewport or an empty function draws nothing.
void movie_interface::display(const fill_function &fill) const
{
    if (viewport[2] <= 0 || viewport[3] <= 0 || !fill)
        return;
    const unsigned char *c = definition->info.background;
    const float rgba[4] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f};
    fill(rgba, viewport);
}

void movie_interface::render(std::vector<uint8_t> &rgba, int width, int height) const
{
    if (width <= 0 || height <= 0)
        return;
    // The caller's buffer is resized and overwritten as a whole, so nothing of an earlier frame
    // shows through.
    rgba.assign(size_t(width) * size_t(height) * 4, 0);
    const movie_info &info = definition->info;
    for (size_t p = 0; p < size_t(width) * size_t(height); ++p) {
        std::copy(info.background, info.background + 3, &rgba[p * 4]);
        rgba[p * 4 + 3] = 255;
    }
    // Without content the picture is the plain background.
    if (!definition->content)
        return;
    const movie_content &content = *definition->content;
    canvas into{width, height, rgba, swf_matrix()};
    // Pixels per twip, for each axis by itself, so the movie is stretched to the given size: a
    // width of 550 drawn at 1100 gives 1100 / 11000 = 0.1.
    into.to_pixels.a = double(width) / (20.0 * std::max(1, info.width));
    into.to_pixels.d = double(height) / (20.0 * std::max(1, info.height));
    // Brings the frame's top left corner to pixel 0,0, as its rectangle need not begin at 0.
    into.to_pixels.tx = -content.origin_x * into.to_pixels.a;
    into.to_pixels.ty = -content.origin_y * into.to_pixels.d;
    draw_timeline(into, content, content.main, frame, swf_matrix(), colour_transform(), 0);
}

void movie_interface::notify_mouse_state(int x, int y, int b)
{
    mx = x;
    my = y;
    buttons = b;
}

// Plain storage: no script runs, so a value set here does not change the picture.
void movie_interface::set_variable(const std::string &path, const std::string &value) { variables[path] = value; }

std::string movie_interface::get_variable(const std::string &path) const
{
    // A name that was not set gives the same answer as one set to an empty text.
    const auto it = variables.find(path);
    return it == variables.end() ? std::string() : it->second;
}

}  // namespace kro_swfreader
