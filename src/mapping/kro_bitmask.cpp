#include "mapping/kro_bitmask.h"

#include <algorithm>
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
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_pictureheader.h"

namespace {

// A history snapshot: the mask's width and height, then its bytes.
struct snapshot_header {
    int32_t width;
    int32_t height;
};

struct bitmap_deleter {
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
    format = FreeImage_GetFIFFromFilename(path.c_str());
    if (format == FIF_UNKNOWN) {
        report_error("unknown image format ");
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
}

void kro_bitmask::release_history()
{
    for (char *s : snapshots)
        release(s);
    snapshots.clear();
    index = 0;
}

void kro_bitmask::set_brightness(int v)
{
    brightness = static_cast<int>((v - 1) * 1.0101009607f * 2.55f + 0.5f);
}

void kro_bitmask::set_size(int new_width, int new_height)
{
    const bool same = new_width == width && new_height == height && !pixels.empty();
    width = new_width;
    height = new_height;
    if (width <= 0 || height <= 0) {
        pixels.clear();
        pixels.shrink_to_fit();
        byte_length = 0;
        return;
    }
    // At an unchanged size the storage stays until clear has recorded it, so
    // the step before a load or an import holds the mask as it was.
    if (!same) {
        pixels.assign(static_cast<size_t>(width) * height * 4, 255);
        byte_length = width * height * 4;
    }
    clear();
}

void kro_bitmask::reset_to_render_size()
{
    set_size(std::max(render_width, 1), std::max(render_height, 1));
    record_step();
}

void kro_bitmask::record_step()
{
    record(kro_wptr<kro_widget>(this));
}

void kro_bitmask::delete_element()
{
    kro_keystone2element *old = element.get_or_null();
    element.reset();
    delete old;
}

void kro_bitmask::clear()
{
    if (element)
        record_step();
    std::fill(pixels.begin(), pixels.end(), 255);
    if (texture)
        glDeleteTextures(1, &texture);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);

    delete_element();
    auto *e = new kro_keystone2element(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, static_cast<float>(width),
                                       static_cast<float>(height), 2, 32, kro_keystone2element::type_bitmask, 0);
    e->transX = 0.5f;
    e->transY = 0.5f;
    e->bshowconstruction = true;
    e->fopacity = 1.0f;
    e->deletable = false;
    e->name_button.set_text("Bitmask");
    element = kro_wptr<kro_keystone2element>(e);
    home_geometry = element_geometry();
    upload_all();
}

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
        out.push_back(pivot ? pivot->transX : std::nan(""));
        out.push_back(pivot ? pivot->transY : std::nan(""));
    }
    return out;
}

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
    white_known = false;
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
    glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                    static_cast<int>(h), GL_BGRA, GL_UNSIGNED_BYTE, data);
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
    if (header.width != width || header.height != height || pixels.empty())
        return;
    gl_context_guard context;
    std::memcpy(pixels.data(), snapshot + sizeof header, pixels.size());
    upload_all();
}

void kro_bitmask::release(char *snapshot)
{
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
    std::vector<char> packed(static_cast<size_t>(limit), 0);
    const unsigned packed_length = byte_length > 0 ? lzf_compress(pixels.data(), static_cast<unsigned>(byte_length),
                                                                  packed.data(), static_cast<unsigned>(limit))
                                                   : 0;
    if (packed_length == 0)
        throw "cannot pack keystone2 bitmask";
    TiXmlElement node("Bitmask");
    node.SetAttribute("width", width);
    node.SetAttribute("height", height);
    node.SetAttribute("data", base64_encode(packed.data(), packed_length).c_str());
    e->save_xml(&node);
    parent_node->InsertEndChild(node);
}

void kro_bitmask::load_xml(TiXmlElement *node, intptr_t context)
{
    if (!node)
        return;
    TiXmlElement *record = node->FirstChildElement("Bitmask");
    if (!record)
        return;
    try {
        int w = 0, h = 0;
        record->QueryIntAttribute("width", &w);
        record->QueryIntAttribute("height", &h);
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
        if (n != length) {
            report_error("keystone2 bitmask: the data does not unpack to " + std::to_string(w) + " x " +
                         std::to_string(h) + " pixels; the mask is not loaded");
            return;
        }
        set_size(w, h);
        std::memcpy(pixels.data(), unpacked.data(), pixels.size());
        upload_all();
        if (TiXmlElement *stored = record->FirstChildElement("Keystone2Element")) {
            element->load_xml(stored, context);
            element->fopacity = 1.0f;
        }
    } catch (const std::exception &e) {
        report_error(e.what());
    } catch (...) {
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
    const std::string refusal = kro_picture_header_refusal(path, format);
    if (!refusal.empty()) {
        report_error("keystone2 bitmask: " + path + " not imported: " + refusal);
        return false;
    }
    bitmap_ptr loaded(FreeImage_Load(format, path.c_str(), 0));
    bitmap_ptr converted(loaded ? FreeImage_ConvertTo32Bits(loaded.get()) : nullptr);
    bitmap_ptr scaled(converted ? FreeImage_Rescale(converted.get(), width, height, FILTER_BILINEAR) : nullptr);
    if (!scaled || !FreeImage_HasPixels(scaled.get()) || static_cast<int>(FreeImage_GetWidth(scaled.get())) != width ||
        static_cast<int>(FreeImage_GetHeight(scaled.get())) != height) {
        report_error("cannot open image format ");
        return false;
    }
    set_size(width, height);
    for (int row = 0; row < height; ++row)
        std::memcpy(&pixels[static_cast<size_t>(row) * width * 4], FreeImage_GetScanLine(scaled.get(), row),
                    static_cast<size_t>(width) * 4);
    upload_all();
    return true;
}
