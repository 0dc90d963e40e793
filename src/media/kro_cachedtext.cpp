/*
 * Draws a text with wxWidgets into a pixel block and shows it through one texture that all text
 * media share. New text from a peer, a dialog or a stored show goes through render_text, which
 * drops the old display list and leaves RGBA pixels. The next upload_frame places those pixels,
 * compiles them into a list and frees them; later uploads only replay the list. Each upload first
 * wipes the rectangle the last drawn text occupied, whichever medium drew it. Uploading and
 * deleting lists need a current GL context.
 */
#include "media/kro_cachedtext.h"

#include <GL/glew.h>
#include <tinyxml.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/thread.h>

#include <osc/OscReceivedElements.h>

#include <algorithm>
#include <cstdio>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "core/kro_peeraccess.h"
#include "core/kro_platformutils.h"
#include "media/kro_texturepool.h"
#include "widgets/kro_asker.h"

namespace {

const char *const section = "/media/text/";
// The largest text image: far beyond any render size, and its bytes fit an int.
constexpr int max_text_edge = 8192;

// The texture all text media draw into, with the background it is cleared
// from; made at the first upload with the size of the render when the first
// text medium was made.
struct shared_text_texture {
    // Set by the first text medium made; the size then stays fixed, even if the render size
    // changes later.
    bool sized = false;
    int width = 0, height = 0;
    unsigned texture = 0;
    unsigned background = 0;  // pixel-unpack buffer of background pixels
    // The rectangle the next upload has to wipe, in texture pixels.
    int last_x = 0, last_y = 0, last_width = 0, last_height = 0;
};
shared_text_texture shared;

// Counts through the whole run and is never reset, so generated names differ from each other.
unsigned name_counter = 0;

wxColour read_colour(const std::string &which, int r, int g, int b)
{
    singleton_ref<kro_config> cfg;
    const std::string colour_section = std::string(section) + which;
    auto channel = [&](const char *key, int def) {
        // Stored values outside a byte are pulled to the nearest end: 300 becomes 255 and -5
        // becomes 0.
        return std::clamp(cfg->get_int(colour_section, key, def), 0, 255);
    };
    return wxColour(channel("col_r", r), channel("col_g", g), channel("col_b", b));
}

void write_colour(const std::string &which, const wxColour &colour)
{
    singleton_ref<kro_config> cfg;
    const std::string colour_section = std::string(section) + which;
    cfg->set_int(colour_section, "col_r", colour.Red());
    cfg->set_int(colour_section, "col_g", colour.Green());
    cfg->set_int(colour_section, "col_b", colour.Blue());
}

int setting(const char *key, int def)
{
    singleton_ref<kro_config> cfg;
    return cfg->get_int(section, key, def);
}

// Makes the texture and its background buffer once a GL context is there.
bool make_shared_texture()
{
    // Asking GL as well as the stored number makes the texture anew when the number no longer
    // names a texture.
    if (shared.texture && glIsTexture(shared.texture))
        return true;
    const int w = shared.width, h = shared.height;
    shared.texture =
        texture_pool().acquire_texture(w, h, kro_texture_lifetime::kept, kro_texture_kind::uncompressed, GL_RGBA);
    if (!shared.texture)
        return false;
    const wxColour bg = kro_cachedtext::background_colour();
    const int alpha = std::clamp(setting("text_bg_alpha", 255), 0, 255);
    const size_t pixels = size_t(next_power_of_two(unsigned(w))) * next_power_of_two(unsigned(h));
    // Every pixel in the buffer is the same colour, so any rectangle up to the texture's size can
    // be filled from its start, whatever its position or row length.
    std::vector<uint8_t> block(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        block[i * 4] = bg.Blue();
        block[i * 4 + 1] = bg.Green();
        block[i * 4 + 2] = bg.Red();
        block[i * 4 + 3] = uint8_t(alpha);
    }
    if (!shared.background)
        glGenBuffers(1, &shared.background);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, shared.background);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(block.size()), block.data(), GL_STATIC_DRAW);
    glBindTexture(GL_TEXTURE_2D, shared.texture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // With an unpack buffer bound, the last argument is an offset into it, so the null pointer
    // means the buffer's first byte.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    // Unbound again, since otherwise later uploads would take their memory pointers for offsets.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    shared.last_x = 0;
    shared.last_y = 0;
    shared.last_width = w;
    shared.last_height = h;
    return true;
}

kro_cached_media *create_text() { return new kro_cachedtext(); }

bool is_text_file(const std::string &file)
{
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    return kro_media_extension(file) == "krotext" || kro_media_stem(file).rfind("(kro_text)", 0) == 0;
}

bool is_new_text(const std::string &name) { return name == kro_cachedtext::new_text_name(); }

}  // namespace

const kro_mediakind kro_cachedtext_kind{kro_kind_text, kro_file_kind::text, is_text_file, is_new_text,
                                        create_text, nullptr, kro_media_list::none};

std::string kro_cachedtext::new_text_name() { return wxGetTranslation("New Text").utf8_string(); }

// Both are 0 until the first text medium has been made.
void kro_cachedtext::shared_size(int &width, int &height)
{
    width = shared.width;
    height = shared.height;
}

kro_cachedtext::kro_cachedtext()
{
    kind_number = kro_kind_text;
    if (!shared.sized) {
        shared.sized = true;
        shared.width = std::max(1, render_width);
        shared.height = std::max(1, render_height);
    }
}

kro_cachedtext::~kro_cachedtext() { delete_list(); }

// Also forces a new placement: without a list, upload_frame computes the position again from the
// settings.
void kro_cachedtext::delete_list()
{
    if (display_list)
        glDeleteLists(display_list, 1);
    display_list = 0;
}

wxFont kro_cachedtext::text_font()
{
    const wxFont fallback = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    singleton_ref<kro_config> cfg;
    // The GUI font's own description is the default, so an unset font setting gives that font. A
    // description that is empty or can't be turned into a valid font falls back to it as well.
    const std::string description =
        cfg->get_string(section, "font_string", fallback.GetNativeFontInfoDesc().utf8_string());
    wxFont font;
    if (!description.empty() && font.SetNativeFontInfo(wxString::FromUTF8(description)) && font.IsOk())
        return font;
    return fallback;
}

wxColour kro_cachedtext::text_colour() { return read_colour("textFG", 255, 255, 255); }
wxColour kro_cachedtext::background_colour() { return read_colour("textBG", 0, 0, 0); }
// Only the setting changes here; a text already rendered keeps its colours until its next
// render_text.
void kro_cachedtext::set_text_colour(const wxColour &colour) { write_colour("textFG", colour); }
void kro_cachedtext::set_background_colour(const wxColour &colour) { write_colour("textBG", colour); }

bool kro_cachedtext::open(const std::string &name)
{
    std::string full = name;
    // A name that already has the prefix is kept as it is, so a stored medium gets its old name
    // back. Otherwise "Title" becomes "(kro_text)Title0" when the counter stands at 0.
    if (full.rfind("(kro_text)", 0) != 0) {
        char number[16];
        std::snprintf(number, sizeof number, "%u", name_counter++);
        full = "(kro_text)" + name + number;
    }
    set_name(full);
    // One frame of 1000 ms, at the render size of this moment, which may differ from the shared
    // texture's size.
    return set_format(std::max(1, render_width), std::max(1, render_height), 1, 1000.0f, false, false);
}

void kro_cachedtext::set_text(const std::string &new_text)
{
    // The same text again (a peer repeating itself) changes nothing.
    std::string shown = new_text.empty() ? std::string(" ") : new_text;
    std::replace(shown.begin(), shown.end(), ';', '\n');
    // The stored text has been through render_text, so the new one is brought to the same form
    // before comparing: "a;b" matches a stored "a", line break, "b". A list or pixels must also
    // exist, as otherwise the text was never drawn and has to be rendered now.
    if (shown == text && (display_list || !pixels.empty()))
        return;
    text = new_text;
    render_text();
}

std::string kro_cachedtext::edit_text(const std::string &name)
{
    // Only the translated "New Text" name opens the dialog; with any other name this merely
    // returns the current text.
    if (name != new_text_name())
        return text;
    wxString answer;
    bool entered;
    {
        frames_suspended_scope suspended;
        entered = current_asker().text_entry(wxGetTranslation("New text"), wxGetTranslation("New text"),
                                             wxString::FromUTF8(text), answer);
    }
    // A cancelled dialog replaces the text with this marker. What is returned is the form after
    // rendering, with semicolons turned into line breaks and an empty answer into one space.
    text = entered ? answer.utf8_string() : std::string("(kro_no_text)");
    render_text();
    return text;
}

void kro_cachedtext::render_text()
{
    // The old list has to go first, because upload_frame replays a list in preference to new
    // pixels.
    delete_list();
    if (text.empty())
        text = " ";
    std::replace(text.begin(), text.end(), ';', '\n');
    pixels.clear();
    // Sizes stay 0 and the pixels empty on each early return below, so the upload then draws no
    // text.
    text_width = text_height = 0;
    if (!wxTheApp)
        return;  // no toolkit to draw with (a headless tool): nothing shows

    const wxString label = wxString::FromUTF8(text);
    const wxFont font = text_font();
    wxCoord w = 0, h = 0;
    {
        // A memory DC needs a bitmap selected to measure with, so one pixel serves before the real
        // size is known.
        wxBitmap probe(1, 1, 24);
        wxMemoryDC dc(probe);
        dc.SetFont(font);
        dc.GetMultiLineTextExtent(label, &w, &h);
    }
    // At least 1 keeps the bitmap valid. At the upper limit the pixels take 8192 * 8192 * 4 =
    // 268435456 bytes.
    w = std::clamp<wxCoord>(w, 1, max_text_edge);
    h = std::clamp<wxCoord>(h, 1, max_text_edge);
    const wxColour fg = text_colour(), bg = background_colour();
    wxBitmap bitmap(w, h, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(bg));
        dc.Clear();
        dc.SetFont(font);
        dc.SetTextForeground(fg);
        dc.SetTextBackground(bg);
        const int align = setting("text_Halignment", 1);
        // The rectangle is the measured text itself, so alignment matters only between lines of
        // different length. The same setting also chooses the horizontal anchor in upload_frame.
        const int flags = align == 1 ? wxALIGN_CENTRE : align == 2 ? (wxALIGN_RIGHT | wxALIGN_TOP)
                                                                   : (wxALIGN_LEFT | wxALIGN_TOP);
        dc.DrawLabel(label, wxRect(0, 0, w, h), flags);
    }
    // The DC's scope has ended, which releases the bitmap for reading. Mirror(false) flips top to
    // bottom, because GL takes the first row as the lowest one.
    const wxImage image = bitmap.ConvertToImage().Mirror(false);
    const unsigned char *rgb = image.GetData();
    if (!rgb)
        return;
    const uint8_t alpha = uint8_t(std::clamp(setting("text_bg_alpha", 255), 0, 255));
    pixels.resize(size_t(w) * size_t(h) * 4);
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
        const uint8_t r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
        pixels[i * 4] = r;
        pixels[i * 4 + 1] = g;
        pixels[i * 4 + 2] = b;
        // Only pixels of exactly the text colour are fully opaque. With white text on black and a
        // background alpha of 100, a smoothed grey edge pixel gets 100 like the background.
        pixels[i * 4 + 3] = r == fg.Red() && g == fg.Green() && b == fg.Blue() ? 255 : alpha;
    }
    text_width = w;
    text_height = h;
}

unsigned kro_cachedtext::upload_frame(unsigned &out, kro_media_user *, int)
{
    if (!make_shared_texture()) {
        out = texture_pool().placeholder_rgb();
        return out;
    }
    const int W = shared.width, H = shared.height;
    out = shared.texture;
    // What the text drawn last left goes first.
    const int x0 = std::max(0, shared.last_x), y0 = std::max(0, shared.last_y);
    // Cut to the texture, since GL rejects an update that reaches beyond it.
    const int x1 = std::min(W, shared.last_x + shared.last_width), y1 = std::min(H, shared.last_y + shared.last_height);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, shared.background);
    glBindTexture(GL_TEXTURE_2D, shared.texture);
    if (x1 > x0 && y1 > y0)
        glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x1 - x0, y1 - y0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    // Must come before the list is compiled, as that reads from pixels.data() in ordinary memory.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);

    // The text was placed when the list was compiled, so changed anchors have no effect here until
    // the next render. Its rectangle is noted so that the next upload, of this or another text,
    // can wipe it.
    if (display_list) {
        shared.last_x = drawn_x;
        shared.last_y = drawn_y;
        shared.last_width = drawn_width;
        shared.last_height = drawn_height;
        gl_call_list(display_list);
        return out;
    }
    if (pixels.empty())
        return out;

    // Placed in the shared texture: the vertical anchor counts from its
    // top or bottom edge, the horizontal one from its left, centre or right.
    const int anchor_h = setting("text_anchorH", 0), anchor_v = setting("text_anchorV", 20);
    // With H 1080, a text 100 high and an anchor of 20, case 0 gives y = 960 and case 1 gives y =
    // 20. Another value leaves y as it was.
    switch (setting("text_Valignment", 1)) {
    case 0: y = H - text_height - anchor_v; break;
    case 1: y = anchor_v; break;
    default: break;
    }
    // With W 1920 and a text 300 wide, centring with anchor 0 gives x = 960 - 150 = 810, and right
    // alignment with anchor -20 gives 1600.
    switch (setting("text_Halignment", 1)) {
    case 1: x = W / 2 + anchor_h - text_width / 2; break;
    case 2: x = W + anchor_h - text_width; break;
    case 0: x = anchor_h; break;
    default: break;
    }
    // Cut to the texture on all four sides.
    const int skip_columns = x < 0 ? -x : 0, skip_rows = y < 0 ? -y : 0;
    drawn_x = std::max(0, x);
    drawn_y = std::max(0, y);
    drawn_width = std::max(0, std::min(text_width - skip_columns, W - drawn_x));
    drawn_height = std::max(0, std::min(text_height - skip_rows, H - drawn_y));

    display_list = glGenLists(1);
    if (display_list) {
        // Pixel-store settings are not recorded: they apply while the
        // list copies the pixels in.
        glNewList(display_list, GL_COMPILE);
        // The row length is the full text width, even when fewer columns are drawn, so that each
        // row starts at the right place in the block.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, text_width);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_columns);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows);
        // A text wholly outside the texture still gets a list, one that copies nothing.
        if (drawn_width > 0 && drawn_height > 0)
            glTexSubImage2D(GL_TEXTURE_2D, 0, drawn_x, drawn_y, drawn_width, drawn_height, GL_RGBA, GL_UNSIGNED_BYTE,
                            pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        glEndList();
        // Back to the defaults, or the next upload elsewhere would read its rows with this text's
        // offsets.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    }
    glBindTexture(GL_TEXTURE_2D, shared.texture);
    // The list has its own copy of the pixels, so the block can go; the text itself stays for the
    // next render.
    pixels.clear();
    pixels.shrink_to_fit();
    return out;
}

void kro_cachedtext::mouse_event(float, float, int status)
{
    // Passing the new-text name is what makes edit_text ask instead of just returning the text.
    if (status == 2)
        edit_text(new_text_name());
}

void kro_cachedtext::save_xml(TiXmlNode *parent)
{
    if (!parent)
        return;
    TiXmlElement element("MediaText");
    element.SetAttribute("Text", text);
    // InsertEndChild adds a copy, so the local element may end with this method.
    parent->InsertEndChild(element);
}

void kro_cachedtext::load_xml(TiXmlNode *node)
{
    TiXmlElement *stored = node ? node->FirstChildElement("MediaText") : nullptr;
    const char *value = stored ? stored->Attribute("Text") : nullptr;
    // A missing node, element or attribute leaves the current text alone.
    if (value)
        set_text(value);
}

bool kro_cachedtext::osc_command(const osc::ReceivedMessage &message, const std::string &rest)
{
    auto arg = message.ArgumentsBegin();
    // When rest isn't empty the first argument is passed over and the command word is expected
    // second. With rest empty, the arguments "settext", "Hello;World" show two lines.
    if (!rest.empty() && arg != message.ArgumentsEnd())
        ++arg;
    if (arg == message.ArgumentsEnd() || !arg->IsString() || std::string(arg->AsStringUnchecked()) != "settext")
        return false;
    ++arg;
    if (arg == message.ArgumentsEnd() || !arg->IsString())
        return false;
    // The type was tested just above, which the unchecked read relies on.
    set_text(arg->AsStringUnchecked());
    return true;
}
