/*
 * Bakes 256 characters per font size into an alpha texture and draws texts from it in viewport
 * pixels. The public draw calls all end in draw_utf8, which takes its position from the modelview
 * translation and then uses one of three paths: an open draw batch, quads built afresh, or a
 * vertex array object kept from earlier draws. Boxed texts are first measured through extent_of.
 * Vertex objects and extents sit in separate least-recently-used tables, one per size. A size has
 * to be baked before it can be drawn; texts of other sizes are dropped silently.
 */
#include "widgets/kro_textrenderer.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>

// The baker is compiled here, private to this file.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_truetype.h>
#pragma GCC diagnostic pop

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/window.h>

#include "core/kro_config.h"
#include "core/kro_drawbatch.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"

text_renderer *text_renderer_instance = nullptr;

namespace {

constexpr int atlas_width = 1024;
// The height tried first; bake_font doubles it up to 1024 when the glyphs do not fit.
constexpr int atlas_height = 128;
// A font file is a shipped resource; anything this large is not one.
constexpr std::streamoff max_font_bytes = 32 << 20;

// One character's quad: four vertices of (s, t, x, y), 64 bytes.
struct glyph_quad {
    // Corners run top left, top right, bottom right, bottom left, the order GL_QUADS needs for an
    // uncrossed outline.
    float v[16];
};
static_assert(sizeof(glyph_quad) == 64, "the vertex arrays expect 64 bytes per character");

// The atlas glyph of each character: texts are UTF-8, and the atlas holds the
// 256 characters of ISO 8859-1, which are the first 256 code points. Bytes
// that do not form UTF-8 are taken as the 8-bit characters of older files;
// code points beyond the atlas show as "?".
std::vector<unsigned char> glyph_indices(const std::string &text)
{
    std::vector<unsigned char> out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // The lead byte gives the sequence length; 0 marks a byte that cannot start a sequence,
        // such as a stray continuation byte.
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // A sequence cut off by the end of the text fails here, before the loop below could read
        // past it.
        bool valid = len > 0 && i + len <= n;
        for (size_t k = 1; valid && k < len; ++k)
            valid = (s[i + k] & 0xC0) == 0x80;
        if (!valid) {
            out.push_back(c);
            // Only one byte is consumed, so decoding can pick up again at the very next byte.
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte; each continuation byte then adds six. C3 A9
        // gives 3, then 3 * 64 + 0x29 = 0xE9, glyph 233.
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (s[i + k] & 0x3Fu);
        out.push_back(cp < 256 ? static_cast<unsigned char>(cp) : static_cast<unsigned char>('?'));
        i += len;
    }
    return out;
}

std::string utf8_of(const wxString &text)
{
    // The buffer must outlive the copy. Passing the length keeps any embedded null characters.
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

}  // namespace

struct text_renderer::baked_size {
    // Baking starts at character 0, so a byte from glyph_indices is used directly as the index.
    stbtt_bakedchar glyphs[256];
    GLuint texture = 0;
    int height = atlas_height;
};

text_renderer::text_renderer() : text_renderer(resource_path("./skin/font/") + "verdanab.ttf") {}

text_renderer::text_renderer(const std::string &file) : font_file(file)
{
    for (int size : {13, 16, 20})
        bake_font(size);
}

// Deletes OpenGL objects, so the context they were made in must still be current.
text_renderer::~text_renderer()
{
    clear_vertex_cache();
    text_extents.clear();
    for (auto &entry : sizes)
        if (entry.second->texture) {
            // Withdrawn before the deletion, because OpenGL may give the same texture name to a
            // later texture.
            draw_damage_stable_texture(entry.second->texture, false);
            glDeleteTextures(1, &entry.second->texture);
        }
    if (text_renderer_instance == this)
        text_renderer_instance = nullptr;
}

// The font file is read by the first call that succeeds and stays in memory for the other sizes. A
// failure reports, returns and leaves an atlas already baked at this size in place. Baking a size
// again replaces its texture; cached vertex objects still match it, as the same font data and size
// give the same quads.
void text_renderer::bake_font(int size)
{
    if (font_data.empty()) {
        // Opened at the end, so that tellg yields the file length; a failed tellg gives -1 and is
        // caught by the range check.
        std::ifstream in(font_file, std::ios::binary | std::ios::ate);
        if (!in) {
            report_error("I001: Exe path error, cannot open resources");
            return;
        }
        const std::streamoff length = in.tellg();
        if (length <= 0 || length > max_font_bytes) {
            report_error("I001: Exe path error, cannot open resources");
            return;
        }
        font_data.resize(static_cast<size_t>(length));
        in.seekg(0);
        if (!in.read(reinterpret_cast<char *>(font_data.data()), length)) {
            // Emptied so that the next call reads the file again instead of parsing a partial
            // font.
            font_data.clear();
            report_error("I001: Exe path error, cannot open resources");
            return;
        }
    }
    if (stbtt_GetFontOffsetForIndex(font_data.data(), 0) < 0) {
        report_error("I001: Exe path error, cannot open resources");
        return;
    }

    auto baked = std::make_unique<baked_size>();
    // The baker stops at the first glyph that does not fit and leaves the
    // rest unset, so a font with larger glyphs gets a taller atlas.
    std::vector<unsigned char> bitmap;
    // Tries heights 128, 256, 512 and 1024, with a cleared bitmap each time, and then gives up.
    for (int height = atlas_height;; height *= 2) {
        bitmap.assign(static_cast<size_t>(atlas_width) * height, 0);
        const int result = stbtt_BakeFontBitmap(font_data.data(), 0, static_cast<float>(size), bitmap.data(),
                                                atlas_width, height, 0, 256, baked->glyphs);
        baked->height = height;
        if (result > 0)
            break;
        if (result == 0 || height >= 1024) {  // 0: the font cannot be read
            report_error("I001: Exe path error, cannot open resources");
            return;
        }
    }

    // The texture is created only after a successful bake, so the returns above leave no OpenGL
    // object behind.
    glGenTextures(1, &baked->texture);
    glBindTexture(GL_TEXTURE_2D, baked->texture);
    // Rows are tightly packed single bytes; 4 is OpenGL's default and is put back after the
    // upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, atlas_width, baked->height, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                 bitmap.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The default minifying filter expects mipmaps. None are uploaded, so without this the texture
    // would be incomplete and would not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    draw_damage_stable_texture(baked->texture, true);

    auto &slot = sizes[size];
    if (slot && slot->texture) {
        draw_damage_stable_texture(slot->texture, false);
        glDeleteTextures(1, &slot->texture);
    }
    slot = std::move(baked);
    ready = true;
}

// Returns 0 for a size that was not baked, without adding an entry for it.
GLuint text_renderer::atlas_texture(int size) const
{
    auto found = sizes.find(size);
    return found == sizes.end() ? 0 : found->second->texture;
}

wxString escape_percent(const wxString &text)
{
    wxString out = text;
    out.Replace("%", "%%");
    return out;
}

// Takes the canvas width as 17 units. On a canvas 1700 pixels wide, a viewport of 850 by 425 gives
// 8.5 by 4.25. A zero canvas or viewport width gives 0 instead of a division by zero.
std::array<double, 2> gl_viewport_ui_size()
{
    const gl_box vp = gl_get_viewport();
    const double w = canvas_width > 0 ? vp.width * 17.0 / canvas_width : 0.0;
    const double h = vp.width > 0 ? w * vp.height / vp.width : 0.0;
    return {w, h};
}

void text_renderer::draw_text(const wxString &text, int size)
{
    // The text goes in as an argument, not as the format, so its percent signs stay literal.
    draw_formatted(size, 0, 4, "%s", utf8_of(text).c_str());
}

// Turns the alignment into pixel offsets from the modelview origin; the box only supplies its
// width and height, so the caller must already have translated to its corner. For a 100 by 20 box
// and an extent of 40 by 21, h is 8, centred text starts at x = 30, right-aligned text at 56, and
// y is 12 / 2 + 1 = 7.
void text_renderer::draw_text_in_box(const wxString &text, int size, float x1, float y1, float x2, float y2,
                                     int alignment)
{
    // The extent is measured on the escaped text, as the boxes were laid out.
    const wxString escaped = escape_percent(text);
    const text_extent e = extent_of(escaped, size);
    const int w = e.width;
    const int h = static_cast<int>(e.height * 8.0 / 21.0);
    const float d = x2 - x1;
    float x_offset;
    switch (alignment) {
    case 1:
        // Text too wide for the box starts near the left edge, so that its beginning stays visible
        // and the overflow runs out on the right.
        x_offset = d > w ? (d - w) * 0.5f : 2.0f;
        break;
    case 2:
        x_offset = d > w ? d - w - 4.0f : 4.0f;
        break;
    default:
        x_offset = 4.0f;
        break;
    }
    const float free_height = y2 - y1 - h;
    const float y_offset = free_height > 2 ? free_height * 0.5f + 1.0f : 4.0f;
    draw_utf8(size, x_offset, y_offset, utf8_of(text));
}

void text_renderer::draw_formatted(int size, float x_offset, float y_offset, const char *format, ...)
{
    if (!format)
        return;
    // Formatted in full: the callers stay short, but a long text must not
    // be cut in the middle of a character.
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so the second pass for long texts needs its own copy. Each
    // va_copy must be matched by a va_end on every path out.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (n < 0) {
        va_end(again);
        return;
    }
    // Up to 255 bytes fit beside the terminating null; from 256 on, the text is formatted again
    // into a string of the exact size.
    if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        // One byte more for the null that vsnprintf writes, cut off again afterwards.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    draw_utf8(size, x_offset, y_offset, text);
}

// Finds or creates the entry and makes it the most recent. The reference stays good until the
// entry is evicted or the cache is cleared, so it should not be kept across draws.
vao_text &text_renderer::vao_entry(int size, const std::string &text)
{
    lru_table<vao_text> &table = text_vaos[size];
    auto found = table.index.find(text);
    if (found != table.index.end()) {
        // Splicing moves the node without invalidating iterators, so the index needs no update.
        table.order.splice(table.order.begin(), table.order, found->second);
        return found->second->second;
    }
    table.order.emplace_front(text, vao_text{});
    table.index.emplace(text, table.order.begin());
    while (table.order.size() > cache_limit) {
        // The OpenGL names live only in this entry, and the index key is read from the same node,
        // so both steps come before pop_back.
        release(table.order.back().second);
        table.index.erase(table.order.back().first);
        table.order.pop_back();
    }
    return table.order.front().second;
}

void text_renderer::release(vao_text &entry)
{
    if (entry.vao)
        glDeleteVertexArrays(1, &entry.vao);
    if (entry.buffer)
        glDeleteBuffers(1, &entry.buffer);
    // Zeroed so that releasing the entry twice deletes nothing twice.
    entry.vao = 0;
    entry.buffer = 0;
}

void text_renderer::clear_vertex_cache()
{
    for (auto &table : text_vaos)
        for (auto &entry : table.second.order)
            release(entry.second);
    text_vaos.clear();
}

size_t text_renderer::vertex_cache_size(int size) const
{
    auto found = text_vaos.find(size);
    return found == text_vaos.end() ? 0 : found->second.order.size();
}

size_t text_renderer::extent_cache_size(int size) const
{
    auto found = text_extents.find(size);
    return found == text_extents.end() ? 0 : found->second.order.size();
}

// A plain lookup: it does not mark the text as recently used. The pointer goes stale once the
// entry is evicted.
const vao_text *text_renderer::cached_text(int size, const std::string &text) const
{
    auto table = text_vaos.find(size);
    if (table == text_vaos.end())
        return nullptr;
    auto found = table->second.index.find(text);
    return found == table->second.index.end() ? nullptr : &found->second->second;
}

float text_renderer::baked_width(const std::string &utf8, int size) const
{
    auto found = sizes.find(size);
    if (found == sizes.end())
        return 0;
    float width = 0;
    for (unsigned char c : glyph_indices(utf8))
        width += found->second->glyphs[c].xadvance;
    return width;
}

// Measures a text once and then answers from the cache. The source is the set measurer if there is
// one, else the top window's font, else the baked glyphs.
text_extent text_renderer::extent_of(const wxString &text, int size)
{
    lru_table<text_extent> &table = text_extents[size];
    const std::string key = utf8_of(text);
    auto found = table.index.find(key);
    if (found != table.index.end()) {
        table.order.splice(table.order.begin(), table.order, found->second);
        return found->second->second;
    }
    text_extent e;
    if (measure) {
        e = measure(text, size);
    } else if (auto *app = dynamic_cast<wxApp *>(wxAppConsole::GetInstance()); app && app->GetTopWindow()) {
        wxWindow *window = app->GetTopWindow();
        wxClientDC dc(window);
        wxFont font = window->GetFont();
        font.SetPointSize(size);
        dc.SetFont(font);
        wxCoord w = 0, h = 0;
        dc.GetTextExtent(text, &w, &h);
        e = {w, h};
    } else {
        // The width is rounded up so that the text is not cut by a fraction of a pixel; size 13
        // gives a height of 16.25, rounded to 16.
        e = {static_cast<int>(std::ceil(baked_width(key, size))), static_cast<int>(std::lround(size * 1.25))};
    }
    table.order.emplace_front(key, e);
    table.index.emplace(key, table.order.begin());
    while (table.order.size() > cache_limit) {
        table.index.erase(table.order.back().first);
        table.order.pop_back();
    }
    return e;
}

// Builds the same quads as the immediate path but leaves drawing to the batch. On false, draw_utf8
// goes on to draw the text itself.
bool text_renderer::queue_text(const baked_size &baked, const gl_box &vp, double x, double y, double z,
                               const std::string &text)
{
    // The projection and translation the single draw would set up, as one
    // matrix: pixel units, y growing downwards, as the baker lays out its quads.
    double clip[16] = {};
    const double l = vp.x, r = vp.width, b = vp.height, t = vp.y, n = -10, f = 0;
    // Column-major, as OpenGL stores matrices: scales on the diagonal, translation in 12 to 14.
    // For a viewport at 0, 800 wide, x = 400 gives -1 + 400 * 2 / 800 = 0, the centre.
    clip[0] = 2 / (r - l);
    clip[5] = 2 / (t - b);
    clip[10] = -2 / (f - n);
    clip[15] = 1;
    clip[12] = -(r + l) / (r - l) + clip[0] * x;
    clip[13] = -(t + b) / (t - b) + clip[5] * y;
    clip[14] = -(f + n) / (f - n) + clip[10] * z;

    const std::vector<unsigned char> glyphs = glyph_indices(text);
    // Nothing to draw counts as done, which spares the caller the immediate path.
    if (glyphs.empty())
        return true;
    std::vector<float> xy, st;
    xy.reserve(glyphs.size() * 8);
    st.reserve(glyphs.size() * 8);
    float pen_x = 0, pen_y = 0;
    for (unsigned char glyph : glyphs) {
        stbtt_aligned_quad q;
        // Each call moves pen_x on by the glyph's advance, so the quads have to be made in text
        // order. The final 1 selects OpenGL's fill rule.
        stbtt_GetBakedQuad(baked.glyphs, atlas_width, baked.height, glyph, &pen_x, &pen_y, &q, 1);
        xy.insert(xy.end(), {q.x0, q.y0, q.x1, q.y0, q.x1, q.y1, q.x0, q.y1});
        st.insert(st.end(), {q.s0, q.t0, q.s1, q.t0, q.s1, q.t1, q.s0, q.t1});
    }
    return draw_batch_add(batch_primitive::quads, xy.data(), int(glyphs.size() * 4), nullptr, st.data(), baked.texture,
                          clip);
}

// Uses only the translation of the modelview matrix, so rotation and scaling move no glyph and
// change no size. Texts taken by the batch return before vao_entry and do not count towards a
// vertex array object.
void text_renderer::draw_utf8(int size, float x_offset, float y_offset, const std::string &text)
{
    if (!ready)
        return;
    auto found = sizes.find(size);
    if (found == sizes.end())
        return;  // only the baked sizes exist
    const baked_size &baked = *found->second;

    double modelview[16];
    gl_get_matrix(GL_MODELVIEW_MATRIX, modelview);
    const double tx = modelview[12], ty = modelview[13], tz = modelview[14];
    const gl_box vp = gl_get_viewport();
    const double p = pixels_per_ui_unit();
    // The origin is snapped to whole pixels and y is flipped to grow downwards: height 600, 50
    // pixels per unit, ty = 2 and an offset of 4 give 600 - 104 = 496.
    if (draw_batch_open() && queue_text(baked, vp, x_offset + std::floor(p * tx),
                                        vp.height - std::floor(p * ty + y_offset), tz + 0.005, text))
        return;

    // All three matrices are saved and replaced; the texture matrix must be identity too, or it
    // would alter the atlas coordinates.
    gl_matrix_mode_modelview();
    gl_push_matrix();
    gl_load_identity();
    gl_matrix_mode_texture();
    gl_push_matrix();
    gl_load_identity();
    gl_matrix_mode_projection();
    gl_push_matrix();
    gl_load_identity();
    // Pixel units, y growing downwards, as the baker lays out its quads.
    gl_ortho(vp.x, vp.width, vp.height, vp.y, -10, 0);
    // The small z step puts the text just in front of what lies at the origin's own depth.
    gl_translate(x_offset + std::floor(p * tx), vp.height - std::floor(p * ty + y_offset), tz + 0.005);

    vao_text &entry = vao_entry(size, text);
    // The count alone is not enough: an empty text reaches the limit without ever getting an
    // object.
    if (entry.draw_count >= vao_after_draws && entry.vao) {
        glBindVertexArray(entry.vao);
        {
            gl_capability_guard texturing(GL_TEXTURE_2D, true);
            glBindTexture(GL_TEXTURE_2D, baked.texture);
            gl_draw_arrays(GL_QUADS, 0, entry.char_count * 4);
            glBindVertexArray(0);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    } else {
        if (entry.draw_count < vao_after_draws)
            ++entry.draw_count;
        const std::vector<unsigned char> glyphs = glyph_indices(text);
        std::vector<glyph_quad> block(glyphs.size());
        float pen_x = 0, pen_y = 0;
        for (size_t i = 0; i < glyphs.size(); ++i) {
            stbtt_aligned_quad q;
            stbtt_GetBakedQuad(baked.glyphs, atlas_width, baked.height, glyphs[i], &pen_x, &pen_y, &q, 1);
            block[i] = glyph_quad{{q.s0, q.t0, q.x0, q.y0, q.s1, q.t0, q.x1, q.y0, q.s1, q.t1, q.x1, q.y1, q.s0,
                                   q.t1, q.x0, q.y1}};
        }
        const GLsizei count = static_cast<GLsizei>(glyphs.size() * 4);
        {
            gl_capability_guard texturing(GL_TEXTURE_2D, true);
            glBindTexture(GL_TEXTURE_2D, baked.texture);
            // With a buffer bound, the pointers below would be read as offsets into it instead of
            // as addresses in block.
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glClientActiveTexture(GL_TEXTURE0);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            if (!block.empty()) {
                // Four floats make the 16 byte stride; position starts at the third float, texture
                // coordinates at the first.
                glVertexPointer(2, GL_FLOAT, 16, &block[0].v[2]);
                glTexCoordPointer(2, GL_FLOAT, 16, &block[0].v[0]);
                gl_draw_arrays(GL_QUADS, 0, count);
            }
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        // Reached on the 100th immediate draw, which has just drawn the text from block; the 101st
        // is the first to use the object.
        if (entry.draw_count == vao_after_draws && !entry.vao && !block.empty()) {
            glGenVertexArrays(1, &entry.vao);
            glBindVertexArray(entry.vao);
            glGenBuffers(1, &entry.buffer);
            glBindBuffer(GL_ARRAY_BUFFER, entry.buffer);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(block.size() * sizeof(glyph_quad)), block.data(),
                         GL_STATIC_DRAW);
            // A new vertex array object starts with its arrays disabled, so both are enabled while
            // it is bound and are recorded in it.
            glEnableClientState(GL_VERTEX_ARRAY);
            // With the buffer bound this is a byte offset: 8 skips s and t.
            glVertexPointer(2, GL_FLOAT, 16, reinterpret_cast<const void *>(8));
            glClientActiveTexture(GL_TEXTURE0);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, 16, nullptr);
            // The pointer calls have already tied the buffer to the object, so unbinding it here
            // does not detach it.
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindVertexArray(0);
            // Counts glyphs, not bytes: a two-byte UTF-8 character is one quad of four vertices.
            entry.char_count = static_cast<int>(glyphs.size());
        }
    }

    // Each stack is popped in its own mode, modelview last, so that later drawing finds modelview
    // as the current mode.
    gl_matrix_mode_projection();
    gl_pop_matrix();
    gl_matrix_mode_texture();
    gl_pop_matrix();
    gl_matrix_mode_modelview();
    gl_pop_matrix();
}
