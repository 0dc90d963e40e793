/*
 * Holds a mask as bytes in memory and shows it through a rectangle texture on a keystone element.
 * The bytes are the master copy: a change is made there, or read back into them, and then
 * uploaded. To learn which mask point lies under the mouse, render() draws mask coordinates as
 * colours into that one pixel, reads it without waiting, and decodes it in a later frame into
 * mask_position. Mouse events then stamp a brush on the bytes or run a GL drawing step offscreen.
 * Edits record a history step, and set_size must come before new contents are copied in.
 */
#include "mapping/kro_bitmask.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include <FreeImage.h>
#include <GL/glew.h>
#include <liblzf/lzf.h>
#include <tinyxml.h>
#include <wx/intl.h>

#include "core/kro_base64.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_picture32.h"
#include "core/kro_pictureheader.h"
#include "core/kro_rect.h"
#include "core/kro_singleton.h"
#include "effects/kro_render.h"
#include "mapping/kro_triangulate.h"
#include "show/kro_editor.h"
#include "widgets/kro_showchanged.h"
#include "widgets/kro_textrenderer.h"

namespace {

// A history snapshot: the mask's width and height, then its bytes.
struct snapshot_header {
    int32_t width;
    int32_t height;
};

struct bitmap_deleter {
    // unique_ptr skips the deleter for null, so a failed FreeImage call can be stored in a
    // bitmap_ptr and tested afterwards.
    void operator()(FIBITMAP *b) const { FreeImage_Unload(b); }
};
using bitmap_ptr = std::unique_ptr<FIBITMAP, bitmap_deleter>;

std::string file_path(const wxFileName &file)
{
    return file.GetFullPath().utf8_string();
}

// The picture format the file's name gives, and a mask to move into or out
// of it; what is missing is reported.
bool picture_transfer_possible(const std::string &path, bool have_mask, const char *no_mask_text,
                               FREE_IMAGE_FORMAT &format)
{
    // Goes by the file name's extension alone; the file is not opened, so this works for a file
    // yet to be written.
    format = FreeImage_GetFIFFromFilename(path.c_str());
    if (format == FIF_UNKNOWN) {
        report_error("unknown image format " + path);
        return false;
    }
    if (!have_mask) {
        report_error(no_mask_text);
        return false;
    }
    return true;
}

}  // namespace

kro_bitmask::kro_bitmask()
    : kro_filesaveable("keystone2bitmap", "*.png", _("Please Select a PNG File"), false)
{
}

// Deletes GL objects, so a GL context must be current. The element is deleted explicitly, because
// the pointer held to it is a weak one.
kro_bitmask::~kro_bitmask()
{
    release_history();
    pixels.clear();
    pixels.shrink_to_fit();
    width = height = byte_length = 0;
    delete_element();
    if (texture) {
        glDeleteTextures(1, &texture);
        texture = 0;
    }
    if (pick_fence)
        glDeleteSync(static_cast<GLsync>(pick_fence));
    if (pick_buffer)
        glDeleteBuffers(1, &pick_buffer);
}

void kro_bitmask::release_history()
{
    // Each snapshot is a raw array made by capture(), which the vector would not free by itself.
    for (char *s : snapshots)
        release(s);
    snapshots.clear();
    index = 0;
}

void kro_bitmask::set_brightness(int v)
{
    // Maps 1 .. 100 to 0 .. 255: 1 gives 0, 50 gives 126 and 100 gives 255. The 0.5 rounds to the
    // nearest step, as the cast cuts off the fraction.
    brightness = static_cast<int>((v - 1) * 1.0101009607f * 2.55f + 0.5f);
}

void kro_bitmask::set_size(int new_width, int new_height)
{
    const bool same = new_width == width && new_height == height && !pixels.empty();
    width = new_width;
    height = new_height;
    // A mask without area has no bytes, and clear is not run for it, so no texture or element is
    // made.
    if (width <= 0 || height <= 0) {
        pixels.clear();
        pixels.shrink_to_fit();
        byte_length = 0;
        return;
    }
    // At an unchanged size the storage stays until clear has recorded it, so
    // the step before a load or an import holds the mask as it was.
    if (!same) {
        // The cast makes the product a size_t before it can overflow an int. The value 255 in all
        // four bytes is opaque white.
        pixels.assign(static_cast<size_t>(width) * height * 4, 255);
        byte_length = width * height * 4;
    }
    clear();
}

void kro_bitmask::reset_to_render_size()
{
    // A render size of 0 still gives a mask of one pixel a side.
    set_size(std::max(render_width, 1), std::max(render_height, 1));
    // On the first call there is no element yet, so clear records nothing, and this puts the blank
    // mask into the history.
    record_step();
}

void kro_bitmask::record_step()
{
    record(kro_wptr<kro_widget>(this));
    // A stroke, a clear or an import of the operator's changes the mask,
    // which the keystone file holds.
    if (widget_operator_input_scope::active())
        widget_show_changed();
}

void kro_bitmask::delete_element()
{
    kro_keystone2element *old = element.get_or_null();
    // The weak pointer is emptied before the delete, so code run by the element's destructor does
    // not find a half-destroyed element here.
    element.reset();
    delete old;
}

// Makes the mask white and replaces both texture and element, so any placement of the old element
// is lost. The history step has to come first, while the old bytes are still there; before the
// first element exists there is nothing worth keeping.
void kro_bitmask::clear()
{
    if (element)
        record_step();
    std::fill(pixels.begin(), pixels.end(), 255);
    if (texture)
        glDeleteTextures(1, &texture);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
    // Only reserves the storage. The texels are undefined until upload_all at the end of this
    // method fills them.
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);

    delete_element();
    // The box from -0.5 to 0.5, shifted by 0.5, covers the unit square. Width and height are
    // passed as they are because rectangle textures are addressed in texels, not in fractions.
    auto *e = new kro_keystone2element(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, static_cast<float>(width),
                                       static_cast<float>(height), 2, 32, kro_keystone2element::type_bitmask, 0);
    e->transX = 0.5f;
    e->transY = 0.5f;
    e->bshowconstruction = true;
    e->fopacity = 1.0f;
    e->deletable = false;
    e->name_button.set_text("Bitmask");
    element = kro_wptr<kro_keystone2element>(e);
    // Taken after the shift is set, since leaves_picture_unchanged compares later placements with
    // exactly this list.
    home_geometry = element_geometry();
    upload_all();
}

// Flattens the placement into one list in a fixed order, so that two placements can be compared
// with ==. Without an element the list is empty.
std::vector<double> kro_bitmask::element_geometry() const
{
    std::vector<double> out;
    const kro_keystone2element *e = element.get_or_null();
    if (!e)
        return out;
    out = {e->transX, e->transY, double(e->iscale), e->frotation, double(e->inumpivots),
           e->pos_x0, e->pos_y0, e->pos_x1, e->pos_y1};
    for (const kro_wptr<kro_keystone2pivot> &p : e->pivots) {
        const kro_keystone2pivot *pivot = p.get_or_null();
        // NaN is unequal even to itself, so a list with a missing pivot never matches and the
        // element counts as moved.
        out.push_back(pivot ? pivot->transX : std::nan(""));
        out.push_back(pivot ? pivot->transY : std::nan(""));
    }
    return out;
}

// True when drawing the mask would alter nothing: every byte is 255 and the element sits where
// clear put it. Scanning the bytes is costly, so the answer is kept until the next upload.
bool kro_bitmask::leaves_picture_unchanged()
{
    if (!element || !texture || pixels.empty())
        return false;
    if (!white_known) {
        white = std::all_of(pixels.begin(), pixels.end(), [](unsigned char c) { return c == 255; });
        white_known = true;
    }
    return white && element_geometry() == home_geometry;
}

void kro_bitmask::upload_region(float x, float y, float w, float h, const unsigned char *data)
{
    if (!texture || !data)
        return;
    // Every change of the bytes is followed by an upload, which makes this the one place that must
    // drop the cached answer. Bytes changed without an upload would leave it stale.
    white_known = false;
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The data pointer is the region's first pixel inside the full mask, so GL must step a whole
    // mask row between lines. For a region 3 wide in a mask 100 wide, the second line starts 400
    // bytes after the first.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
    glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                    static_cast<int>(h), GL_BGRA, GL_UNSIGNED_BYTE, data);
    // Back to the default, as other uploads expect tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
}

void kro_bitmask::upload_all()
{
    if (pixels.empty())
        return;
    upload_region(0, 0, static_cast<float>(width), static_cast<float>(height), pixels.data());
}

// --- history

char *kro_bitmask::capture()
{
    // The caller owns the block and must give it to release(). A mask of 2 x 2 takes 8 + 16 = 24
    // bytes.
    char *s = new char[sizeof(snapshot_header) + pixels.size()];
    const snapshot_header header{width, height};
    std::memcpy(s, &header, sizeof header);
    if (!pixels.empty())
        std::memcpy(s + sizeof header, pixels.data(), pixels.size());
    return s;
}

void kro_bitmask::restore(char *snapshot)
{
    if (!snapshot)
        return;
    snapshot_header header{};
    std::memcpy(&header, snapshot, sizeof header);
    // A snapshot taken at another size is ignored; copying it would run past one of the two
    // buffers.
    if (header.width != width || header.height != height || pixels.empty())
        return;
    gl_context_guard context;
    std::memcpy(pixels.data(), snapshot + sizeof header, pixels.size());
    upload_all();
}

void kro_bitmask::release(char *snapshot)
{
    // Matches the new[] in capture(); null is allowed.
    delete[] snapshot;
}

// --- the "Bitmask" record
//
//   <Bitmask width="W" height="H" data="...">
//     <Keystone2Element .../>      the mask element, its own record
//   </Bitmask>
//
// width and height are decimal ints, each 1 .. 16384, W x H x 4 at most
// 256 MiB. data is standard base64 of the storage (W x H x 4 bytes, B, G, R,
// A, bottom row first) packed with LZF; it must unpack to exactly that many
// bytes.

void kro_bitmask::save_xml(TiXmlNode *parent_node)
{
    kro_keystone2element *e = element.get_or_null();
    if (!e)
        throw "Null pointer";
    if (!parent_node)
        return;
    // LZF grows incompressible input by at most 1/32 and a few bytes; the
    // buffer allows 4 % and some more so that every mask fits.
    const uint64_t limit = static_cast<uint64_t>(byte_length) + static_cast<uint64_t>(byte_length) / 25 + 4096;
    // For 100 x 100 pixels the 40000 bytes get a buffer of 40000 + 1600 + 4096 = 45696.
    std::vector<char> packed(static_cast<size_t>(limit), 0);
    const unsigned packed_length = byte_length > 0 ? lzf_compress(pixels.data(), static_cast<unsigned>(byte_length),
                                                                  packed.data(), static_cast<unsigned>(limit))
                                                   : 0;
    // lzf_compress returns 0 when the result does not fit, and an empty mask gives 0 as well. Both
    // end here, before anything is written to the parent.
    if (packed_length == 0)
        throw "cannot pack keystone2 bitmask";
    TiXmlElement node("Bitmask");
    node.SetAttribute("width", width);
    node.SetAttribute("height", height);
    node.SetAttribute("data", base64_encode(packed.data(), packed_length).c_str());
    // The element's record must be inside the node before InsertEndChild, because TinyXML inserts
    // a copy.
    e->save_xml(&node);
    parent_node->InsertEndChild(node);
}

// Size and data are fully checked and unpacked before set_size touches the mask, so a refused
// record leaves the present one as it was.
void kro_bitmask::load_xml(TiXmlElement *node, intptr_t context)
{
    if (!node)
        return;
    TiXmlElement *record = node->FirstChildElement("Bitmask");
    if (!record)
        return;
    try {
        int w = 0, h = 0;
        // A missing or unreadable attribute leaves the 0, which the range check then refuses.
        record->QueryIntAttribute("width", &w);
        record->QueryIntAttribute("height", &h);
        // Negative sizes become 0 before the cast, which would otherwise turn them into huge
        // numbers. In 64 bits the product cannot overflow: 8192 x 8192 x 4 is 256 MiB and passes,
        // while 16384 x 16384 x 4 is 1 GiB and is refused although each side is in range.
        const uint64_t length = static_cast<uint64_t>(w > 0 ? w : 0) * static_cast<uint64_t>(h > 0 ? h : 0) * 4;
        if (w < 1 || w > max_side || h < 1 || h > max_side || length > max_bytes) {
            report_error("keystone2 bitmask: the size " + std::to_string(w) + " x " + std::to_string(h) +
                         " is outside 1 .. " + std::to_string(max_side) + " a side or " +
                         std::to_string(max_bytes) + " bytes; the mask is not loaded");
            return;
        }
        const char *text = record->Attribute("data");
        const std::string packed = base64_decode(text ? text : "");
        // One byte more than needed, so that data unpacking to a longer mask
        // shows as such rather than as a full buffer.
        std::vector<unsigned char> unpacked(static_cast<size_t>(length) + 1);
        const unsigned n = packed.empty() ? 0
                                          : lzf_decompress(packed.data(), static_cast<unsigned>(packed.size()),
                                                           unpacked.data(), static_cast<unsigned>(unpacked.size()));
        // Catches damaged data (0), a shorter mask, and a longer one, which gives length + 1 or 0
        // for a full buffer.
        if (n != length) {
            report_error("keystone2 bitmask: the data does not unpack to " + std::to_string(w) + " x " +
                         std::to_string(h) + " pixels; the mask is not loaded");
            return;
        }
        // Records the old mask, then makes a fresh white one and a new element, which is why the
        // element can be used below without a test. The copy has to follow, or clear would wipe
        // it.
        set_size(w, h);
        std::memcpy(pixels.data(), unpacked.data(), pixels.size());
        upload_all();
        if (TiXmlElement *stored = record->FirstChildElement("Keystone2Element")) {
            element->load_xml(stored, context);
            // render() leaves the preview's opacity on the element, so the stored record may carry
            // that value instead of full opacity.
            element->fopacity = 1.0f;
        }
    } catch (const std::exception &e) {
        report_error(e.what());
    } catch (...) {
        // Takes what is not a std::exception, such as the string literals this code throws.
        report_error("cannot load keystone2 bitmask");
    }
}

// --- pictures

bool kro_bitmask::save_file(const wxFileName &file)
{
    const std::string path = file_path(file);
    FREE_IMAGE_FORMAT format;
    if (!picture_transfer_possible(path, !pixels.empty(), "keystone2 bitmask: there is no mask to export", format))
        return false;
    bitmap_ptr bitmap(FreeImage_Allocate(width, height, 32));
    if (!bitmap)
        return false;
    for (int row = 0; row < height; ++row)
        std::memcpy(FreeImage_GetScanLine(bitmap.get(), row), &pixels[static_cast<size_t>(row) * width * 4],
                    static_cast<size_t>(width) * 4);
    if (!FreeImage_Save(format, bitmap.get(), path.c_str(), 0)) {
        report_error("cannot save image " + path);
        return false;
    }
    return true;
}

bool kro_bitmask::load_file(const wxFileName &file)
{
    const std::string path = file_path(file);
    FREE_IMAGE_FORMAT format;
    if (!picture_transfer_possible(path, !pixels.empty(), "keystone2 bitmask: there is no mask to import into",
                                   format))
        return false;
    // Looks at the header first, so a refused picture is never decoded.
    const std::string refusal = kro_picture_header_refusal(path, format);
    if (!refusal.empty()) {
        report_error("keystone2 bitmask: " + path + " not imported: " + refusal);
        return false;
    }
    bitmap_ptr loaded(FreeImage_Load(format, path.c_str(), 0));
    if (!loaded) {
        report_error("keystone2 bitmask: " + path + " not imported: it cannot be decoded");
        return false;
    }
    std::string why;
    bitmap_ptr converted(kro_picture_to_32bits(loaded.get(), why));
    if (!converted) {
        report_error("keystone2 bitmask: " + path + " not imported: " + why);
        return false;
    }
    // The picture is fitted to the mask and not the other way round, so the mask's size stays and
    // its proportions may stretch the picture.
    bitmap_ptr scaled(FreeImage_Rescale(converted.get(), width, height, FILTER_BILINEAR));
    if (!scaled || !FreeImage_HasPixels(scaled.get()) || static_cast<int>(FreeImage_GetWidth(scaled.get())) != width ||
        static_cast<int>(FreeImage_GetHeight(scaled.get())) != height) {
        report_error("keystone2 bitmask: " + path + " not imported: it cannot be scaled to the mask's " +
                     std::to_string(width) + " x " + std::to_string(height));
        return false;
    }
    // With an unchanged size this leads to clear, which records the old mask and puts the element
    // back to its starting place. Every failure has returned by now, so a failed import adds no
    // history step.
    set_size(width, height);
    for (int row = 0; row < height; ++row)
        std::memcpy(&pixels[static_cast<size_t>(row) * width * 4], FreeImage_GetScanLine(scaled.get(), row),
                    static_cast<size_t>(width) * 4);
    upload_all();
    return true;
}

// --- painting

namespace {

// Writes each texel's place in the mask as colours: the fraction of the width
// in red, 256 times it (its fractional part) in green, the same for the
// height in blue and alpha. One line with tabs, as the shader cache keys it.
const char *const pick_fragment_source =
    "\t\t\t\tuniform float bitmapsize_x;\t\t\t\tuniform float bitmapsize_y;\t\t\t\tvoid main(void)\t\t\t\t{"
    "\t\t\t\t\tvec4 c = vec4(0.0,0.0,0.0,0.0);\t\t\t\t\tvec2 f = vec2( 1.0, 256.0 );"
    "\t\t\t\t\tc.rg = fract(f*(gl_TexCoord[0].x/bitmapsize_x));"
    "\t\t\t\t\tc.ba = fract(f*(gl_TexCoord[0].y/bitmapsize_y));\t\t\t\t\tgl_FragColor = c;\t\t\t\t\t}\t\t\t";

constexpr t_rgba dark_red{0.6f, 0.0f, 0.0f, 1.0f};

// Exact comparison is sound here: -1 is assigned literally, and decoded positions are not
// negative.
bool off_mask(const wxRealPoint &p) { return p.x == -1 && p.y == -1; }

}  // namespace

// Undoes the shader's packing: the first byte of each pair counts 256ths and the second 65536ths.
// (128, 64, 32, 0) gives x = 0.5 + 0.000977 and y = 0.125. Black in the first three bytes is the
// cleared pixel, meaning off the mask.
wxRealPoint kro_bitmask::decode_pick(const unsigned char rgba[4])
{
    if (rgba[0] + rgba[1] + rgba[2] == 0)
        return wxRealPoint(-1, -1);
    return wxRealPoint(rgba[0] / 256.0 + rgba[1] / 65536.0, rgba[2] / 256.0 + rgba[3] / 65536.0);
}

void kro_bitmask::collect_pick()
{
    if (!pick_fence)
        return;
    GLsync fence = static_cast<GLsync>(pick_fence);
    // A timeout of 0 only asks whether the read is finished, so drawing does not stall on the GPU.
    const GLenum state = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
    if (state != GL_ALREADY_SIGNALED && state != GL_CONDITION_SATISFIED)
        return;  // not read yet: the last position stays a frame longer
    glDeleteSync(fence);
    // Cleared so that request_pick can start the next read.
    pick_fence = nullptr;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pick_buffer);
    if (const void *mapped = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY)) {
        unsigned char rgba[4];
        std::memcpy(rgba, mapped, 4);
        // A framebuffer without alpha reads back as 255, which is not a coordinate. Using 0 loses
        // only the fine part of y, less than 1/256 of the height.
        if (!pick_alpha)
            rgba[3] = 0;
        mask_position = decode_pick(rgba);
        // Remembers which window pixel the position belongs to; handle_mouse uses a position only
        // for that pixel.
        mask_pixel = pick_pixel;
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    // Must be unbound before polygon_release: closing a polygon reads a texture into memory, and
    // with a pack buffer bound GL would take that address as an offset into the buffer.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!pending_releases.empty() && pending_releases.front().at.x == mask_pixel.x &&
        pending_releases.front().at.y == mask_pixel.y) {
        const wxRealPoint at_cursor = pending_releases.front().cursor;
        // Removed before it is handled, so the same release cannot place two corners.
        pending_releases.pop_front();
        polygon_release(at_cursor);
    }
}

void kro_bitmask::request_pick(const t_pixel &mouse)
{
    if (pick_fence)
        return;  // the previous read is still on its way
    if (!pick_buffer) {
        glGenBuffers(1, &pick_buffer);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, pick_buffer);
        glBufferData(GL_PIXEL_PACK_BUFFER, 4, nullptr, GL_STREAM_READ);
    } else {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, pick_buffer);
    }
    GLint alpha_bits = 0;
    glGetIntegerv(GL_ALPHA_BITS, &alpha_bits);
    pick_alpha = alpha_bits > 0;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_before_read();
    // With a pack buffer bound, the null is an offset of 0 into it, so the call queues the copy
    // and returns without waiting.
    glReadPixels(mouse.x, mouse.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    pick_pixel = mouse;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Placed after the read, so once it is signalled the four bytes are in the buffer.
    pick_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

void kro_bitmask::render()
{
    kro_keystone2element *e = element.get_or_null();
    if (!e)
        throw "Null pointer";
    // The widget's box would be filled in transparent black, which shows
    // nothing: only its picking record is made, which the mouse handling
    // reads, and a full-screen fill is saved.
    gl_set_color(0, 0, 0, 0);
    record_painted_extents();
    // The flag stops a failed compile from being tried again in each frame; picking is then left
    // out and the rest is still drawn.
    if (!ok && !pick_program_failed)
        pick_program_failed = !compile("kro_bitmask::render", "", pick_fragment_source);

    // Sums the shifts in depth so that the end can undo them: 0.01 + 0.02 + 0.01, and another 0.01
    // while a polygon is open.
    double lift = 0.01;
    gl_translate(0, 0, 0.01);
    // Comes before the new request, which is refused as long as the last read has not been
    // collected.
    collect_pick();
    const auto pickable_at = [](const t_pixel &at) {
        bool inside = at.x >= 0 && at.y >= 0 && at.x < canvas_width && at.y < canvas_height;
        if (inside && gl_scissor_enabled()) {
            const t_rect clip = gl_get_scissor_corners();
            inside = at.x >= clip.x0 && at.x < clip.x1 && at.y >= clip.y0 && at.y < clip.y1;
        }
        return inside;
    };
    // A release waiting for its pixel is picked before the mouse's; one off
    // the canvas or outside the part being drawn adds no corner.
    while (!pending_releases.empty() && !pickable_at(pending_releases.front().at)) {
        const wxRealPoint at_cursor = pending_releases.front().cursor;
        // Marks the point as off the mask, so polygon_release adds no corner. It can still close
        // the polygon, because that test uses the cursor and not the mask point.
        mask_position = wxRealPoint(-1, -1);
        mask_pixel = pending_releases.front().at;
        pending_releases.pop_front();
        polygon_release(at_cursor);
    }
    const t_pixel mouse = pending_releases.empty() ? gl_mouse_position() : pending_releases.front().at;
    const bool pickable = pickable_at(mouse);
    // Off the canvas, or outside the part being drawn: off the mask.
    if (!pickable) {
        mask_position = wxRealPoint(-1, -1);
        mask_pixel = mouse;
    }
    if (ok && pickable) {
        // Only the pixel under the mouse is read, and the output picture
        // covers the rest: the picking draw is clipped to that pixel, which
        // is cleared to black first, so that a mouse beside the element
        // reads as off the mask rather than as whatever was drawn there.
        gl_scissor_guard one_pixel(float(mouse.x), float(mouse.y), float(mouse.x + 1), float(mouse.y + 1));
        GLfloat clear_before[4] = {0, 0, 0, 0};
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_before);
        glClearColor(0, 0, 0, 0);
        gl_clear(GL_COLOR_BUFFER_BIT);
        glClearColor(clear_before[0], clear_before[1], clear_before[2], clear_before[3]);
        // The colours are coordinates and must arrive unchanged; blending would mix them, with
        // part of y standing in alpha.
        gl_capability_guard no_blend(GL_BLEND, false);
        use_program(true);
        glUniform1fARB(uniform_location("bitmapsize_x"), static_cast<float>(width));
        glUniform1fARB(uniform_location("bitmapsize_y"), static_cast<float>(height));
        // Construction marks are hidden so they cannot write their own colours into the picked
        // pixel.
        e->bshowconstruction = false;
        try {
            e->draw();
        } catch (...) {
            // The guards undo themselves on a throw, but this flag, the program and the depth
            // shift do not.
            e->bshowconstruction = true;
            use_program(false);
            gl_translate(0, 0, -lift);
            throw;
        }
        e->bshowconstruction = true;
        use_program(false);
        // Queued now, before the output picture is drawn over the pixel.
        request_pick(mouse);
    }

    // The output picture covers the picking colours in the same frame.
    gl_translate(0, 0, 0.02);
    lift += 0.02;
    if (global_render) {
        double s = 1.0, t = 1.0;
        gl_draw_textured_quad_outlined(bbox.x1, bbox.y1, bbox.x2, bbox.y2, s, t, global_render->output_texture(false),
                                       true, 1, 1, 1, 1);
    }

    gl_translate(0, 0, 0.01);
    lift += 0.01;
    {
        gl_capability_guard rectangle(GL_TEXTURE_RECTANGLE_ARB, true);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
        e->fopacity = preview_opacity;
        e->draw();
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    }

    if (!polygon_view_points.empty()) {
        gl_translate(0, 0, 0.01);
        lift += 0.01;
        gl_capability_guard smooth(GL_LINE_SMOOTH, true);
        // The line turns solid when the cursor is close enough to the first corner that a release
        // would close the polygon.
        gl_capability_guard stipple(GL_LINE_STIPPLE, !is_near_polygon_start());
        gl_capability_guard no_depth(GL_DEPTH_TEST, false);
        gl_capability_guard no_texture(GL_TEXTURE_2D, false);
        gl_set_color(dark_red);
        glLineStipple(1, 0xF0F0);
        std::vector<double> line;
        line.reserve((polygon_view_points.size() + 1) * 2);
        for (const wxRealPoint &p : polygon_view_points)
            line.insert(line.end(), {p.x, p.y});
        // The last point is the cursor, so the open end follows the mouse.
        line.insert(line.end(), {cursor.x, cursor.y});
        glVertexPointer(2, GL_DOUBLE, 0, line.data());
        gl_draw_arrays(GL_LINE_STRIP, 0, static_cast<GLsizei>(line.size() / 2));
    }
    gl_translate(0, 0, -lift);
}

void kro_bitmask::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    if (event.code == mouse_move || event.code == mouse_drag) {
        auto fraction = [](float at, float lo, float hi) {
            const float v = (at - lo) / (hi - lo);
            return v < 0 ? 0.0f : v > 1 ? 1.0f : v;
        };
        // The cursor is a fraction of the widget's box: x = 30 between 10 and 50 gives 0.5, and a
        // drag beyond the edge stays at 0 or 1.
        cursor = wxRealPoint(fraction(static_cast<float>(event.x), event.x1, event.x2),
                             fraction(static_cast<float>(event.y), event.y1, event.y2));
    }
    switch (event.code) {
    case mouse_release:
        if (tool == tool_polygon) {
            // The mask point under a mouse that came here within this frame
            // is not known yet: the corner waits for its pick.
            const bool picked_here = mask_pixel.x < 0 || (mask_pixel.x == event.x && mask_pixel.y == event.y);
            // Once one release waits, later ones queue behind it even if their own pixel is known;
            // otherwise the corners would be joined in the wrong order. A negative mask_pixel.x is
            // taken as already picked, so that release is handled at once.
            if (!pending_releases.empty() || !picked_here)
                pending_releases.push_back(t_pending_release{t_pixel{event.x, event.y}, cursor});
            else
                polygon_release(cursor);
        } else if (tool == tool_comment) {
            // Writes the text and records the step; the crosshair is then stamped on the bytes
            // read back, so both belong to one step.
            apply_offscreen(&kro_bitmask::draw_comment);
            stamp();
        } else {
            record_step();
            stamp();
        }
        return;
    case mouse_double_click:
        // Waiting releases go too, or they would start a new polygon in a later frame.
        pending_releases.clear();
        clear_polygon();
        return;
    case mouse_drag:
        if (tool != tool_polygon)
            stamp();
        return;
    default:
        return;
    }
}

void kro_bitmask::polygon_release(const wxRealPoint &at_cursor)
{
    if (is_near_polygon_start(at_cursor)) {
        apply_offscreen(&kro_bitmask::fill_polygon);
        // The fill reads the corners, so they are dropped only after it.
        clear_polygon();
    } else if (!off_mask(mask_position)) {
        // A release off the mask adds no corner: (-1, -1) would bend the fill.
        polygon_mask_points.push_back(mask_position);
        polygon_view_points.push_back(at_cursor);
    }
}

bool kro_bitmask::is_near_polygon_start()
{
    return is_near_polygon_start(cursor);
}

bool kro_bitmask::is_near_polygon_start(const wxRealPoint &at_cursor)
{
    // With no corner yet nothing can be closed, so the first release starts the polygon.
    if (polygon_mask_points.empty() || polygon_view_points.empty())
        return false;
    const double window_width = static_cast<double>(window_rect.x2) - window_rect.x1;
    // Written as a negation so that NaN is refused along with 0, ahead of the division below.
    if (!(window_width > 0))
        return false;
    const double dx = polygon_view_points.front().x - at_cursor.x, dy = polygon_view_points.front().y - at_cursor.y;
    // The distance is in cursor fractions: in a window 800 wide the limit is 40 / 800 = 0.05.
    return std::sqrt(dx * dx + dy * dy) < 40 / window_width;
}

void kro_bitmask::clear_polygon()
{
    polygon_mask_points.clear();
    polygon_view_points.clear();
}

// Blends one brush mark into the bytes around mask_position and uploads just the touched
// rectangle. It records no history step, so callers do that.
void kro_bitmask::stamp()
{
    if (off_mask(mask_position) || pixels.empty() || pen_size < 1)
        return;
    const int w = width, h = height, s = pen_size;
    // Centres the brush: width 100, position 0.5 and size 10 give 45, covering columns 45 to 54.
    // It may be negative near an edge, which the loops skip.
    const int x0 = static_cast<int>(w * mask_position.x + s * -0.5);
    const int y0 = static_cast<int>(h * mask_position.y + s * -0.5);
    const float r = static_cast<float>((s - 1) * 0.5);
    const double radius = r;
    // The share of the old value left at the centre: a weight of 25 keeps 0.75, a weight of 100
    // keeps nothing.
    const float keep = static_cast<float>(pen_weight * -0.01 + 1.0);
    const float exponent = static_cast<float>(sharpness * 0.1);
    const bool crosshair = tool == tool_crosshair || tool == tool_comment;
    const int m = static_cast<int>(r);
    for (int j = 0; j < s; ++j) {
        const int px = x0 + j;
        if (px < 0 || px >= w)
            continue;
        for (int k = 0; k < s; ++k) {
            const int py = y0 + k;
            if (py < 0 || py >= h)
                continue;
            unsigned char *pixel = &pixels[(static_cast<uint64_t>(py) * static_cast<uint64_t>(w) + px) * 4];
            // The first byte stands for the old grey. The result goes to all three colour bytes,
            // and alpha stays as it is.
            const unsigned char e = pixel[0];
            int v;
            if (crosshair) {
                // The cross takes the brightness in full; weight and sharpness do not apply. For
                // size 5 the arms run through index 2.
                v = k == m || j == m ? brightness : e;
            } else {
                const double d = std::sqrt(static_cast<double>((r - k) * (r - k) + (r - j) * (r - j)));
                const double c = d > radius ? radius : d;
                // A brush of one pixel has no radius: its one pixel is the centre.
                const float along = radius > 0 ? static_cast<float>(c / radius) : 0.0f;
                // Rises from -1 at the centre to 1 at the rim, giving a soft edge. Distances
                // beyond the radius were cut to it, so the square's corners stay unchanged.
                const float t = std::sin(along * 3.14159274f - 1.57079637f);
                const float f = static_cast<float>(std::pow(static_cast<double>(t * 0.5f + 0.5f), double(exponent)));
                // The old value's share never falls below keep. With weight 100, sharpness 10 and
                // brightness 0, a white pixel becomes 0 at the centre, 127 halfway out and stays
                // 255 at the rim.
                const float most = std::max(keep, f);
                const float rest = 1 - most;
                v = static_cast<int>(static_cast<double>(static_cast<float>(e) * most) + brightness * rest);
            }
            const unsigned char b = static_cast<unsigned char>(std::clamp(v, 0, 255));
            pixel[0] = pixel[1] = pixel[2] = b;
        }
    }
    // Cuts the upload to the mask: x0 = -3 with size 10 gives columns 0 to 6.
    const int ux0 = std::clamp(x0, 0, w), uy0 = std::clamp(y0, 0, h);
    const int ux1 = std::clamp(x0 + s, 0, w), uy1 = std::clamp(y0 + s, 0, h);
    if (ux1 <= ux0 || uy1 <= uy0)
        return;
    upload_region(static_cast<float>(ux0), static_cast<float>(uy0), static_cast<float>(ux1 - ux0),
                  static_cast<float>(uy1 - uy0), &pixels[(static_cast<uint64_t>(uy0) * w + ux0) * 4]);
}

// Draws the mask into a second texture, runs the step on top, then reads the result back into the
// bytes and uploads it. The second texture is needed because GL does not define drawing into a
// texture while reading from it.
void kro_bitmask::apply_offscreen(void (kro_bitmask::*step)())
{
    if (pixels.empty() || !texture)
        return;
    record_step();
    // Also run while the editor's view is drawn (a corner that waited for
    // its pick closes the polygon then): the view's clip does not apply.
    gl_scissor_guard scissor;
    gl_disable_scissor_counted();
    gl_push_identity_matrices();
    unsigned copy = 0;
    {
        FramebufferObject target;
        target.bind();
        glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
        glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
        gl_matrix_mode_projection();
        // Mask fractions from 0 to 1 serve directly as coordinates for the step.
        gl_ortho(0, 1, 0, 1, -1, 1);
        gl_matrix_mode_modelview();
        gl_viewport_guard viewport;
        gl_set_viewport(0, 0, width, height);
        glGenTextures(1, &copy);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, copy);
        // The copy has no alpha, so the bytes read back carry 255 there.
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        target.attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_RECTANGLE_ARB, copy);
        gl_clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl_capability_guard no_texture(GL_TEXTURE_2D, false);
        gl_capability_guard no_depth(GL_DEPTH_TEST, false);
        {
            gl_capability_guard rectangle(GL_TEXTURE_RECTANGLE_ARB, true);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
            gl_set_color(1, 1, 1, 1);
            const float w = static_cast<float>(width), h = static_cast<float>(height);
            // Four corners of x, y, u, v, 16 bytes each; (1, 1) takes the texel corner (w, h).
            const float quad[] = {0, 0, 0, 0, 0, 1, 0, h, 1, 1, w, h, 1, 0, w, 0};
            glClientActiveTexture(GL_TEXTURE0);
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glVertexPointer(2, GL_FLOAT, 16, quad);
            glTexCoordPointer(2, GL_FLOAT, 16, quad + 2);
            gl_draw_arrays(GL_TRIANGLE_FAN, 0, 4);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        }
        try {
            (this->*step)();
        } catch (...) {
            // Caught here so that the read-back, the release of the copy and the matrix restore
            // still happen.
            log_error("keystone2 bitmask: a drawing step failed; the mask keeps what was drawn before it");
        }
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, copy);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_RECTANGLE_ARB, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        upload_all();
        fbo_reset_bind_stack();
        glDeleteTextures(1, &copy);
    }
    gl_pop_identity_matrices();
}

void kro_bitmask::fill_polygon()
{
    const float grey = static_cast<float>(brightness) / 256.0f;
    gl_set_color(grey, grey, grey, 1);
    std::vector<Vector2d> corners;
    corners.reserve(polygon_mask_points.size());
    for (const wxRealPoint &p : polygon_mask_points)
        corners.push_back(Vector2d{static_cast<float>(p.x), static_cast<float>(p.y)});
    std::vector<Vector2d> triangles;
    // GL fills only convex polygons correctly, so the outline is split into triangles. If none
    // result, nothing is drawn.
    triangulate_polygon(corners, triangles);
    if (triangles.empty())
        return;
    std::vector<float> vertices;
    vertices.reserve(triangles.size() * 2);
    for (const Vector2d &v : triangles)
        vertices.insert(vertices.end(), {v.x, v.y});
    glVertexPointer(2, GL_FLOAT, 0, vertices.data());
    gl_draw_arrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size() / 2));
}

void kro_bitmask::draw_comment()
{
    std::string text;
    {
        singleton_ref<kro_config> cfg;
        text = cfg->get_string("/keystone/", "crosshair_comment", "Screen 1");
    }
    // Without a renderer the comment is left out, and the caller still stamps the crosshair.
    if (!text_renderer_instance)
        return;
    const std::array<double, 2> ui = gl_viewport_ui_size();
    gl_matrix_guard at;
    // The mask fraction is scaled to the units that gl_viewport_ui_size gives for the text.
    gl_translate(mask_position.x * ui[0], mask_position.y * ui[1], 0);
    gl_set_color(0, 0, 0, 1);
    text_renderer_instance->draw_text(wxString::FromUTF8(text), 13);
}

void kro_bitmask::draw_brush_outline(int pen_size_pixels)
{
    if (!global_editor || !global_editor->is_keystone_tab_active() || width <= 0)
        return;
    // The radius as a fraction of the mask's width: a pen of 20 on a mask 1000 wide gives 0.01.
    const double radius = pen_size_pixels * 0.5 / width;
    const int segments = std::max(pen_size_pixels * 4, 8);
    const int rw = std::max(render_width, 1), rh = std::max(render_height, 1);
    gl_matrix_guard at;
    gl_translate(cursor.x, cursor.y, 0);
    // The view is a unit square stretched to the render size, so y is scaled to keep the circle
    // round: 1920 x 1080 gives 1.78.
    gl_scale(1, static_cast<float>(rw) / static_cast<float>(rh), 1);
    gl_capability_guard no_depth(GL_DEPTH_TEST, false);
    gl_set_color(dark_red);
    gl_draw_marker_circle(static_cast<float>(radius), segments);
}
