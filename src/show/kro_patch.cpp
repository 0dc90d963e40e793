/*
 * Keeps a patch as an XML snapshot plus the controls for title, fade and keep-running, draws it as
 * a tile that expands, and turns its buttons and drags into calls on the set, the track manager
 * and the editor. read_element copies the snapshot and sets the picture aside; preview decodes and
 * uploads it on first use; write_element puts the controls' values back into the snapshot and adds
 * it to the set document. Registered clips and layers are held by pointers that turn null with
 * their object, and are paused, resumed or removed together.
 */
#include "show/kro_patch.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <GL/glew.h>
#include <GL/glx.h>
#include <wx/intl.h>

#include "clips/kro_clip.h"
#include "core/kro_base64.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_pictureheader.h"
#include "core/kro_singleton.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "show/kro_editor.h"
#include "show/kro_set.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_maptarget.h"
#include "widgets/kro_widgetregistry.h"

// After <cstdio>, which it needs.
#include <jpeglib.h>

// Last: its Windows type names must not reach the toolkit's headers.
#include <FreeImage.h>

namespace {

const t_rgba tile_colour{0.25f, 0.25f, 0.25f, 1};
const t_rgba outline_colour{0.75f, 0.75f, 0.75f, 1};
const t_rgba controls_colour{0.35f, 0.35f, 0.35f, 1};
const t_rgba highlight_colour{0.6f, 0, 0, 1};

// Owns one FreeImage bitmap.
struct bitmap_ref {
    FIBITMAP *bitmap = nullptr;
    explicit bitmap_ref(FIBITMAP *b = nullptr) : bitmap(b) {}
    ~bitmap_ref() { reset(); }
    // A copy would unload the same bitmap a second time.
    bitmap_ref(const bitmap_ref &) = delete;
    bitmap_ref &operator=(const bitmap_ref &) = delete;
    // The argument is evaluated before the old bitmap is unloaded, so a conversion of the held
    // bitmap can be passed straight in. Passing the held pointer itself would keep a freed bitmap.
    void reset(FIBITMAP *b = nullptr)
    {
        if (bitmap)
            FreeImage_Unload(bitmap);
        bitmap = b;
    }
};

// Closes a FreeImage memory stream at the end of its scope. Bytes got from FreeImage_AcquireMemory
// belong to the stream and must be used up before then.
struct memory_ref {
    FIMEMORY *memory = nullptr;
    explicit memory_ref(FIMEMORY *m) : memory(m) {}
    ~memory_ref()
    {
        if (memory)
            FreeImage_CloseMemory(memory);
    }
    memory_ref(const memory_ref &) = delete;
    memory_ref &operator=(const memory_ref &) = delete;
};

// Answers for the calling thread: a context that is current on another thread counts as none.
bool gl_context_current()
{
    return glXGetCurrentContext() != nullptr;
}

// A decimal integer with an optional sign, as "%d" writes it.
bool is_whole_number(const wxString &text)
{
    if (text.empty())
        return false;
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    // A sign with no digit after it is not a number.
    if (i == text.length())
        return false;
    for (; i < text.length(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// An integer attribute, clamped into int range; NaN and text read as absent.
bool int_attribute(const TiXmlElement &element, const char *name, long &out)
{
    const char *text = element.Attribute(name);
    if (!text)
        return false;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // Nothing was converted, and out keeps its value. Digits followed by other text do count:
    // "250ms" reads as 250.
    if (end == text)
        return false;
    // strtoll saturates by itself, so a number of whatever length ends inside the int range:
    // 99999999999 becomes 2147483647.
    out = long(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
    return true;
}

}  // namespace

kro_patch::kro_patch()
{
    set_tooltip(wxGetTranslation("Patch - drag to track or layermanager"));
    const kro_wptr<kro_widget> self(this);
    play_button.set_command_target(self, code_play);
    pause_button.set_command_target(self, code_pause);
    stop_button.set_command_target(self, code_stop);
    delete_button.set_command_target(self, code_delete);
    title_button.set_command_target(self, code_title);
    minimize_button.set_command_target(self, code_minimize);
    // command has no case named for these three controls; their values are read when the patch is
    // drawn, saved or copied.
    fade_in_mode_choice.set_command_target(self, -33);
    fade_in_time_control.set_command_target(self, -33);
    keep_running_toggle.set_command_target(self, -33);
    // The play button always shows its triangle, the stop button its square.
    set_button_aux_flag(&play_button, true);
    set_button_aux_flag(&stop_button, false);
    set_button_state_flag(&stop_button, true);
    keep_running_toggle.set_value(0);
    keep_running_label.set_text(wxGetTranslation("Keep running clips"));
    keep_running_label.set_bbox(0, 0, 11, 1);

    singleton_ref<kro_config> cfg;
    // The configured fade is the starting value only; read_element replaces it when the element
    // stores a mode and a time.
    const int fade = cfg->get_int("/windows/misc/", "track_default_fadein", 2000);
    fade_in_time_control.set_caption("FadeIn ");
    fade_in_time_control.set_range(0, 30000, 250);
    fade_in_time_control.set_value(fade);

    if (global_trackmanager)
        fade_in_mode_names = global_trackmanager->wipe_mode_names;
    // The choice receives a pointer to the list, which is why the names are copied into a member
    // that lives as long as the patch.
    fade_in_mode_choice.set_items(&fade_in_mode_names);
    fade_in_mode_choice.set_visible_rows(std::min(unsigned(fade_in_mode_names.GetCount()), 4u));
}

kro_patch::~kro_patch()
{
    // The pool deletes through GL; without a context the texture goes with it.
    if (preview_texture && gl_context_current())
        kro_globalmediacache::release_texture(preview_texture);
}

// Returns the patch's texture and makes it on the first call that finds a GL context. Without one
// it returns 0 and a later call tries again. clear matters only in the call that creates the
// texture.
unsigned kro_patch::preview_texture_for(bool clear)
{
    if (!preview_texture && gl_context_current()) {
        preview_texture = kro_globalmediacache::acquire_texture(preview_size, preview_size, kro_texture_lifetime::kept,
                                                                kro_texture_kind::uncompressed, GL_RGBA);
        if (preview_texture && clear) {
            // A new pool texture holds undefined pixels: start black.
            std::vector<unsigned char> black(size_t(preview_size) * preview_size * 3, 0);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glBindTexture(GL_TEXTURE_2D, preview_texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, preview_size, preview_size, GL_RGB, GL_UNSIGNED_BYTE, black.data());
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    }
    return preview_texture;
}

// --- the element

void kro_patch::append_track_element(const TiXmlElement &track)
{
    // Stores a copy; the order of the calls becomes the order of the tracks in the patch.
    snapshot.InsertEndChild(track);
}

// Packs 256 x 256 pixels of three bytes, without row padding, into a base64 JPEG; an empty string
// on failure. The first row given is the bottom one, for GL as for FreeImage, so nothing is
// flipped. The bytes are not reordered although FreeImage keeps blue first on little-endian
// machines: the readers upload the bitmap's bytes unchanged too, and the two swaps cancel.
// Changing one side alone would exchange red and blue in stored pictures.
std::string kro_patch::encode_preview(const unsigned char *rgb)
{
    bitmap_ref bitmap(FreeImage_Allocate(preview_size, preview_size, 24));
    if (!bitmap.bitmap)
        return std::string();
    for (int y = 0; y < preview_size; ++y)
        std::memcpy(FreeImage_GetScanLine(bitmap.bitmap, y), rgb + size_t(y) * preview_size * 3,
                    size_t(preview_size) * 3);
    memory_ref memory(FreeImage_OpenMemory());
    if (!memory.memory || !FreeImage_SaveToMemory(FIF_JPEG, bitmap.bitmap, memory.memory, 0))
        return std::string();
    BYTE *bytes = nullptr;
    DWORD length = 0;
    if (!FreeImage_AcquireMemory(memory.memory, &bytes, &length))
        return std::string();
    // Encoded here, while the stream that owns the bytes is still open.
    return base64_encode(bytes, length);
}

namespace {

// Width and height from the first frame header (SOF0 to SOF15 but DHT, JPG
// and DAC) of a JPEG; false when none is found inside the bytes.
bool jpeg_frame_size(const std::string &bytes, unsigned &width, unsigned &height)
{
    const size_t n = bytes.size();
    // Plain char may be signed, in which case 0xFF would compare as -1.
    auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (n < 4 || at(0) != 0xFF || at(1) != 0xD8)
        return false;
    size_t i = 2;
    // A segment is 0xFF, the marker and a two-byte length, high byte first; the loop needs these
    // four bytes to read on.
    while (i + 4 <= n) {
        if (at(i) != 0xFF)
            return false;
        const unsigned marker = at(i + 1);
        // 0xFF may be repeated as filling before a marker; moving on by one byte pairs the last of
        // them with the marker.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        const size_t length = size_t(at(i + 2)) << 8 | at(i + 3);
        if (length < 2)
            return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // Behind the length come one byte of precision, two of height and two of width, so the
            // last byte read is i + 8. Height bytes 1 and 0 give 256.
            if (i + 9 > n)
                return false;
            height = unsigned(at(i + 5)) << 8 | at(i + 6);
            width = unsigned(at(i + 7)) << 8 | at(i + 8);
            return true;
        }
        // The end of the image or the start of the pixel data: no frame header came before it, and
        // what follows is no longer a chain of segments.
        if (marker == 0xD9 || marker == 0xDA)
            return false;
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // is followed by one at 20.
        i += 2 + length;
    }
    return false;
}

bool is_blank(char c)
{
    // The first comparison settles the characters of base64 text at once, as they all lie above
    // the blank. Bytes from 0x80 up can be negative and pass it, but then match none of the four.
    return c <= ' ' && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
}

// True when the text holds a blank or a line break.
bool has_blank(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (is_blank(text[i]))
            return true;
    return false;
}

// The bytes of a stored preview: base64 pieces split at blanks and line
// breaks, each decoded on its own; empty for text over the limit.
std::string preview_bytes(const char *data, size_t length)
{
    std::string bytes;
    // Measured on the encoded text, before memory is taken for the decoded bytes.
    if (length > kro_patch::max_preview_text)
        return bytes;
    // Text without breaks is decoded in one call and needs no second buffer.
    if (!has_blank(data, length))
        return base64_decode(data, length);
    // Four characters carry three bytes, so 8000 characters reserve 6000; the blanks make this
    // slightly too much.
    bytes.reserve(length / 4 * 3);
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && !is_blank(data[end]))
            ++end;
        // Several blanks in a row give empty pieces, which are skipped. With a single blank at 76
        // the pieces are 0 to 75 and 77 onwards.
        if (end > start)
            bytes += base64_decode(data + start, end - start);
        start = end + 1;
    }
    return bytes;
}

// Errors leave the decoder by a jump; warnings (damaged data) are noted.
struct preview_jpeg_error {
    // Must stay the first member: the decoder hands back a pointer to this manager, and both
    // handlers cast it to the whole struct.
    jpeg_error_mgr manager;
    jmp_buf escape;
    bool warned;
};

// Takes the place of the library's handler, which ends the process. The decoder does not expect
// this function to return, hence the jump to the setjmp in decode_preview_jpeg.
void preview_jpeg_exit(j_common_ptr info)
{
    longjmp(reinterpret_cast<preview_jpeg_error *>(info->err)->escape, 1);
}

void preview_jpeg_message(j_common_ptr info, int level)
{
    // Negative levels are warnings about damaged data; the others are trace messages and are
    // dropped.
    if (level < 0)
        reinterpret_cast<preview_jpeg_error *>(info->err)->warned = true;
}

// A clean 256 x 256 three-component JPEG decoded as the bitmap reader decodes
// it (fast integer DCT, plain upsampling), straight into four bytes a pixel
// in the bitmap's order: blue first, alpha 255, the bottom row first. These
// bytes uploaded as RGBA give the texture the bitmap's bytes uploaded as RGB,
// without the driver's conversion. False for any other picture and for any
// damage the decoder warns about: the bitmap reader then takes it as before.
bool decode_preview_jpeg(const std::string &bytes, unsigned char *out)
{
    const int size = kro_patch::preview_size;
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xD8)
        return false;
    jpeg_decompress_struct info;
    preview_jpeg_error error;
    // Fills in all the standard handlers, so the two replacements have to be set after it.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = preview_jpeg_exit;
    error.manager.emit_message = preview_jpeg_message;
    error.warned = false;
    // Set before the first decoder call, so that a fatal error in any of them arrives here. The
    // jump runs no destructors: keep objects that need one out of the code below. The output may
    // be partly written by then, which is why the callers drop the buffer on false.
    if (setjmp(error.escape)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    // Grey and four-component JPEGs, and those of another size, leave here and are read by
    // decode_preview_bitmap instead.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width != unsigned(size) ||
        info.image_height != unsigned(size) || info.num_components != 3 ||
        (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    // An extension of libjpeg-turbo; it fills the fourth byte with 255.
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    // The row pointers below assume exactly 256 rows of 1024 bytes; any other output would not fit
    // the caller's buffer.
    if (info.output_width != unsigned(size) || info.output_height != unsigned(size) || info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // All rows offered at once: the decoder writes each row group in place
    // instead of copying it out of a spare row.
    JSAMPROW rows[kro_patch::preview_size];
    // Turns the picture over: the top row, y = 0, goes to offset 255 * 1024 = 261120 and the last
    // row to offset 0.
    for (int y = 0; y < size; ++y)
        rows[y] = out + size_t(size - 1 - y) * size * 4;
    // One call may return fewer rows than it was offered, so each round continues at the first row
    // still missing.
    while (info.output_scanline < info.output_height) {
        const JDIMENSION at = info.output_scanline;
        // No progress: leaving here keeps the loop from running forever, and the picture counts as
        // incomplete.
        if (jpeg_read_scanlines(&info, rows + at, info.output_height - at) == 0)
            break;
    }
    const bool complete = info.output_scanline == info.output_height;
    // Finishing before all rows are read is itself an error to the decoder, so an incomplete
    // picture is only destroyed.
    if (complete)
        jpeg_finish_decompress(&info);
    // Evaluated after the finish, which reads on to the end of the data and can still raise a
    // warning.
    const bool clean = complete && !error.warned;
    jpeg_destroy_decompress(&info);
    return clean;
}

// The stored preview's bytes as a 24-bit 256 x 256 bitmap; null for an
// unknown or oversized picture.
FIBITMAP *decode_preview_bitmap(const std::string &bytes)
{
    const int size = kro_patch::preview_size;
    if (bytes.empty())
        return nullptr;
    // Read only: the memory stream never writes into a buffer it was given.
    memory_ref memory(
        FreeImage_OpenMemory(const_cast<BYTE *>(reinterpret_cast<const BYTE *>(bytes.data())), DWORD(bytes.size())));
    if (!memory.memory)
        return nullptr;
    // The format is recognised from the bytes, so a stored picture need not be a JPEG.
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromMemory(memory.memory, 0);
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif) ||
        !kro_picture_header_refusal_in_memory(bytes, std::string()).empty())
        return nullptr;
    // The size is checked before the pixels are decoded: a JPEG's from its
    // frame header, any other picture's from a load without pixels.
    unsigned declared_w = 0, declared_h = 0;
    if (fif == FIF_JPEG && jpeg_frame_size(bytes, declared_w, declared_h)) {
        if (declared_w > kro_patch::max_preview_side || declared_h > kro_patch::max_preview_side)
            return nullptr;
    } else if (FreeImage_FIFSupportsNoPixels(fif)) {
        // Loading starts at the stream's current position, so the stream is rewound before each
        // load.
        FreeImage_SeekMemory(memory.memory, 0, SEEK_SET);
        bitmap_ref header(FreeImage_LoadFromMemory(fif, memory.memory, FIF_LOAD_NOPIXELS));
        if (!header.bitmap || FreeImage_GetWidth(header.bitmap) > kro_patch::max_preview_side ||
            FreeImage_GetHeight(header.bitmap) > kro_patch::max_preview_side)
            return nullptr;
    }
    FreeImage_SeekMemory(memory.memory, 0, SEEK_SET);
    bitmap_ref picture(FreeImage_LoadFromMemory(fif, memory.memory, 0));
    // Checked again on the loaded picture, because a format that cannot be loaded without pixels
    // gets here with its size unknown.
    if (!picture.bitmap || !FreeImage_HasPixels(picture.bitmap) || FreeImage_GetWidth(picture.bitmap) == 0 ||
        FreeImage_GetHeight(picture.bitmap) == 0 || FreeImage_GetWidth(picture.bitmap) > kro_patch::max_preview_side ||
        FreeImage_GetHeight(picture.bitmap) > kro_patch::max_preview_side)
        return nullptr;
    // Grey, palette and alpha pictures become 24-bit first: only those are
    // three bytes a pixel.
    if (FreeImage_GetImageType(picture.bitmap) != FIT_BITMAP || FreeImage_GetBPP(picture.bitmap) != 24) {
        picture.reset(FreeImage_ConvertTo24Bits(picture.bitmap));
        if (!picture.bitmap)
            return nullptr;
    }
    // The sides are scaled independently: a 512 x 128 picture is squeezed in width and stretched
    // in height to fill the square.
    if (FreeImage_GetWidth(picture.bitmap) != unsigned(size) || FreeImage_GetHeight(picture.bitmap) != unsigned(size)) {
        picture.reset(FreeImage_Rescale(picture.bitmap, size, size, FILTER_BILINEAR));
        if (!picture.bitmap || FreeImage_GetBPP(picture.bitmap) != 24)
            return nullptr;
    }
    // Taken out of its owner, whose destructor would otherwise unload it; the caller now has to.
    FIBITMAP *result = picture.bitmap;
    picture.bitmap = nullptr;
    return result;
}

}  // namespace

// Decodes base64 text into 256 x 256 pixels of three bytes in the bitmap's own order, bottom row
// first. rgb is resized only after the picture has decoded, so on false it keeps its contents.
bool kro_patch::decode_preview(const std::string &data, std::vector<unsigned char> &rgb)
{
    bitmap_ref picture(decode_preview_bitmap(preview_bytes(data.data(), data.size())));
    if (!picture.bitmap)
        return false;
    rgb.resize(size_t(preview_size) * preview_size * 3);
    for (int y = 0; y < preview_size; ++y)
        std::memcpy(&rgb[size_t(y) * preview_size * 3], FreeImage_GetScanLine(picture.bitmap, y),
                    size_t(preview_size) * 3);
    return true;
}

// Brings the snapshot up to date with the controls and adds a copy of it below the document's
// root. False when memory runs out or the root is missing; the snapshot's attributes have changed
// even then.
bool kro_patch::write_element(TiXmlDocument &document)
{
    // A stored mode name that the list does not know is written back as long as the selection is
    // the one the load left behind. Loaded at selection 2, the old name survives a save at 2,
    // while a save at 3 writes the name chosen there.
    if (!kept_fade_in_mode.empty() && fade_in_mode_choice.get_selection() != kept_fade_in_selection)
        kept_fade_in_mode.clear();  // the operator chose a mode since
    const wxString mode = kept_fade_in_mode.empty() ? fade_in_mode() : kept_fade_in_mode;
    snapshot.SetAttribute("fade_in_mode", mode.utf8_string().c_str());
    snapshot.SetAttribute("fade_in_time", fade_in_time());
    snapshot.SetAttribute("keep_running", keeps_running() ? 1 : 0);
    snapshot.SetAttribute("title", title().utf8_string().c_str());

    TiXmlElement *first_track = snapshot.FirstChildElement("Track");
    // The picture is made once and sits in the first track, where both readers look for it. Since
    // it goes into the snapshot itself, later saves find it and skip the read-back from GL.
    if (first_track && !first_track->FirstChildElement("PreviewPic")) {
        std::vector<unsigned char> rgb;
        try {
            rgb.assign(size_t(preview_size) * preview_size * 3, 0);
        } catch (const std::bad_alloc &) {
            return false;
        }
        // With no texture to read, the zeros stay and a black picture is stored.
        if (unsigned texture = preview()) {
            // Rows without padding, as the buffer is sized and encode_preview expects.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glBindTexture(GL_TEXTURE_2D, texture);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        TiXmlElement picture("PreviewPic");
        picture.SetAttribute("data", encode_preview(rgb.data()).c_str());
        first_track->InsertEndChild(picture);
    }
    TiXmlElement *root = document.FirstChildElement("KroventisSet_V2_0");
    if (!root)
        return false;
    root->InsertEndChild(snapshot);
    return true;
}

// Does the decoding part of reading a patch from the element alone, with no GL and no member of a
// patch, so it can run before read_element, which takes the result as ahead.
kro_patch::decoded_preview kro_patch::decode_stored_preview(const TiXmlElement &element)
{
    decoded_preview result;
    const TiXmlElement *first_track = element.FirstChildElement("Track");
    const TiXmlElement *picture = first_track ? first_track->FirstChildElement("PreviewPic") : nullptr;
    const char *data = picture ? picture->Attribute("data") : nullptr;
    if (data)
        result.bytes = preview_bytes(data, std::strlen(data));
    if (!result.bytes.empty()) {
        result.pixels.reset(new unsigned char[size_t(preview_size) * preview_size * 4]);
        if (!decode_preview_jpeg(result.bytes, result.pixels.get()))
            result.pixels.reset();
    }
    // Set even when no picture was found, so that read_element does not search the element again.
    result.done = true;
    return result;
}

// Returns the texture to draw and first uploads a picture that read_element left pending. The
// first call for a patch may therefore decode a JPEG; later ones only return the texture.
unsigned kro_patch::preview()
{
    // A picture that does not decode leaves a new texture black.
    const unsigned texture = preview_texture_for(true);
    // Without a texture the picture stays pending, so a later call with a GL context can still
    // show it.
    if (!preview_pending || !texture)
        return texture;
    // Cleared before decoding: a picture that cannot be decoded is tried once and not again on
    // every frame.
    preview_pending = false;
    // Moved into a local, which frees the bytes and pixels on return.
    decoded_preview picture = std::move(pending_preview);
    if (!picture.pixels) {
        picture.pixels.reset(new unsigned char[size_t(preview_size) * preview_size * 4]);
        if (!decode_preview_jpeg(picture.bytes, picture.pixels.get()))
            picture.pixels.reset();
    }
    if (picture.pixels) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, preview_size, preview_size, GL_RGBA, GL_UNSIGNED_BYTE,
                        picture.pixels.get());
        glBindTexture(GL_TEXTURE_2D, 0);
        return texture;
    }
    // Reached by other formats, other sizes and JPEGs that raised a warning.
    bitmap_ref decoded(decode_preview_bitmap(picture.bytes));
    // Rows of 256 RGB pixels are 4-byte aligned, as the bitmap's are.
    if (!decoded.bitmap || FreeImage_GetPitch(decoded.bitmap) != unsigned(preview_size) * 3)
        return texture;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    // FreeImage's first row is the bottom one, which is also where GL starts a texture.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, preview_size, preview_size, GL_RGB, GL_UNSIGNED_BYTE,
                    FreeImage_GetBits(decoded.bitmap));
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Fills the patch from its stored element. ahead may carry the result of decode_stored_preview for
// the same element and is emptied by the move; if it is null or not done, the bytes are extracted
// here and decoded later by preview. Exceptions end in a report and do not reach the caller.
void kro_patch::read_element(const TiXmlElement &element, decoded_preview *ahead)
{
    try {
        // A full copy, so attributes and children that this code does not know are saved again by
        // write_element.
        snapshot = element;
        long fade = 0;
        const char *mode = element.Attribute("fade_in_mode");
        kept_fade_in_mode.clear();
        // Mode and time count as a pair: if either is missing, both controls keep their values.
        if (mode && int_attribute(element, "fade_in_time", fade)) {
            fade_in_time_control.set_value(int(fade));
            const wxString name = wxString::FromUTF8(mode);
            fade_in_mode_choice.set_selection_by_text(name);
            // The choice is asked what it now shows; a different text means that the stored name
            // is not in its list.
            if (fade_in_mode_choice.get_selection_text() != name) {
                kept_fade_in_mode = name;
                kept_fade_in_selection = fade_in_mode_choice.get_selection();
            }
        }
        if (const char *text = element.Attribute("title"))
            set_title(wxString::FromUTF8(text));
        // Logged only now because the message names the patch by the title set just above.
        if (!kept_fade_in_mode.empty())
            log_error("patch " + title().utf8_string() + ": fade_in_mode \"" + kept_fade_in_mode.utf8_string() +
                      "\" names no wipe mode; the patch fades with " + fade_in_mode().utf8_string() +
                      " and keeps the stored name");
        long keep = 0;
        if (int_attribute(element, "keep_running", keep))
            keep_running_toggle.set_value(keep != 0 ? 1.0f : 0.0f);

        // The picture becomes a texture when the patch is first shown: a set
        // of many patches reads without making a texture for each.
        decoded_preview own;
        if (!ahead || !ahead->done) {
            const TiXmlElement *first_track = element.FirstChildElement("Track");
            const TiXmlElement *picture = first_track ? first_track->FirstChildElement("PreviewPic") : nullptr;
            const char *data = picture ? picture->Attribute("data") : nullptr;
            if (data)
                own.bytes = preview_bytes(data, std::strlen(data));
            own.done = true;
            ahead = &own;
        }
        if (ahead->bytes.empty())
            return;
        pending_preview = std::move(*ahead);
        preview_pending = true;
    } catch (...) {
        report_error("Cannot load patch");
    }
}

void kro_patch::set_index(int n)
{
    number = n;
    // An empty or purely numeric title counts as automatic and follows the position: "3" becomes
    // "5" at index 5, while "Intro" stays. A typed title such as "12" is replaced as well.
    if (title().empty() || is_whole_number(title()))
        set_title(wxString::Format("%d", n));
}

// Copies the title, the fade and keep-running, but not the snapshot, the picture or the registered
// clips and layers.
void kro_patch::copy_settings(const kro_wptr<kro_patch> &other)
{
    kro_patch &from = *other;  // throws "Null pointer"
    set_title(from.title());
    fade_in_mode_choice.set_selection(from.fade_in_mode_choice.get_selection());
    // The kept name has meaning only together with the selection it was loaded at, so both are
    // copied; write_element compares that selection with the current one.
    kept_fade_in_mode = from.kept_fade_in_mode;
    kept_fade_in_selection = from.kept_fade_in_selection;
    fade_in_time_control.set_value(from.fade_in_time());
    keep_running_toggle.set_value(from.keep_running_value());
}

void kro_patch::prepare_media()
{
    if (!global_mediacache)
        return;
    // Visits the clips of all tracks in the snapshot; those without a movie have nothing to open.
    for (TiXmlElement *track = snapshot.FirstChildElement("Track"); track;
         track = track->NextSiblingElement("Track"))
        for (TiXmlElement *clip = track->FirstChildElement("Clip"); clip; clip = clip->NextSiblingElement("Clip")) {
            const char *movie = clip->Attribute("movie");
            if (!movie || !*movie)
                continue;
            // Opened on a worker: switching to the patch finds the medium
            // registered and its spares on their way.
            global_mediacache->open_media_in_background(movie, [](kro_cached_media *medium) {
                if (medium)
                    medium->prepare_decoders();
            });
        }
}

namespace {

// Erases the entries whose object no longer exists. This has to happen before an insertion: the
// key is a plain address, a new object can be given the address of a dead one, and emplace would
// then keep the stale entry.
template <class T>
void drop_gone(std::map<const T *, kro_wptr<T>> &entries)
{
    for (auto it = entries.begin(); it != entries.end();)
        it = it->second ? std::next(it) : entries.erase(it);
}

}  // namespace

// Adds the clip to those that pause and stop act on. A null pointer is ignored, and a clip
// registered twice has one entry.
void kro_patch::register_clip(const kro_wptr<kro_clip> &clip)
{
    drop_gone(clips);
    if (clip)
        clips.emplace(clip.get(), clip);
}

void kro_patch::register_layer(const kro_wptr<kro_layer> &layer)
{
    drop_gone(layers);
    if (layer)
        layers.emplace(layer.get(), layer);
}

void kro_patch::pause_or_resume_clips()
{
    drop_gone(clips);
    for (auto &entry : clips) {
        kro_clip &clip = *entry.second;
        // Not paused suspends every clip. Paused resumes, but only clips whose play mode reads
        // "stop", so one that is already playing is left alone. load_into relies on paused() still
        // being true during this call and clears the button afterwards.
        if (!paused())
            clip.suspend_playback(true);
        else if (clip.play_mode_name() == "stop")
            clip.suspend_playback(false);
    }
}

void kro_patch::stop_clips_and_layers()
{
    // Its release toggled it: the square stays.
    set_button_state_flag(&stop_button, true);
    set_button_state_flag(&pause_button, false);
    drop_gone(clips);
    // The loops run over copies with the members already emptied, so a removal that changes the
    // maps cannot disturb them. Each pointer is tested again because removing one object may have
    // ended another.
    const auto to_remove = clips;
    clips.clear();
    for (const auto &entry : to_remove)
        if (global_editor && entry.second)
            global_editor->remove_clip(entry.second);
    const auto to_delete = layers;
    layers.clear();
    for (const auto &entry : to_delete)
        if (entry.second && global_trackmanager)
            global_trackmanager->delete_layer(entry.second);
}

// --- commands and the mouse

void kro_patch::load_into(const kro_wptr<kro_widget> &target_track)
{
    // A paused patch is resumed first, so its clips are not left suspended and the pause button
    // agrees with the load.
    if (paused()) {
        pause_or_resume_clips();
        set_button_state_flag(&pause_button, false);
    }
    if (global_trackmanager) {
        // No target means the active track. A target that is not a track becomes a null pointer,
        // which is passed on to load_patch.
        kro_wptr<kro_track> track = target_track ? kro_wptr<kro_track>(dynamic_cast<kro_track *>(target_track.get()))
                                                 : global_trackmanager->active_track();
        global_trackmanager->load_patch(kro_wptr<kro_patch>(this), track);
    }
    if (widget_registry)
        widget_registry->pressed = kro_wptr<kro_widget>();
}

void kro_patch::toggle_expansion()
{
    // Reacts only at the two end positions; a click during the animation changes nothing. The
    // exact comparison works because draw clamps to 0 and 1.
    if (expansion == 0.0f)
        expansion_direction = 1;
    else if (expansion == 1.0f)
        expansion_direction = -1;
}

void kro_patch::command(float code_value, float, float, float origin)
{
    const int code = int(code_value);
    // origin carries the code of the mouse event. The buttons act on the release, so a press alone
    // does nothing.
    const bool released = int(origin) == mouse_release;
    switch (code) {
    case code_play:
        if (released)
            load_into(kro_wptr<kro_widget>());
        break;
    case code_pause:
        if (released)
            pause_or_resume_clips();
        break;
    case code_stop:
        if (released)
            stop_clips_and_layers();
        break;
    case code_delete:
        // The release is tested first, otherwise the press would already open the question.
        if (released && current_asker().message_box(wxGetTranslation("Delete patch?"),
                                                    wxGetTranslation("Delete patch"), wxYES_NO) == wxID_YES &&
            global_set)
            global_set->remove_patch(kro_wptr<kro_patch>(this));
        break;
    case code_title: {
        // All events of the title button are passed on, not just the release, so the title can be
        // clicked and dragged like the tile itself. Only the event's code is filled in.
        t_widget_mouse_event event;
        event.code = int(origin);
        handle_mouse(event);
        break;
    }
    case code_minimize:
        if (released)
            toggle_expansion();
        break;
    default:
        break;
    }
}

void kro_patch::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    if (event.code != mouse_release)
        return;
    kro_wptr<kro_widget> target = widget_registry ? widget_registry->drop_target : kro_wptr<kro_widget>();
    // Released over itself or over nothing: a click, not a drag.
    if (!target || target.points_at(this)) {
        toggle_expansion();
        return;
    }
    // The patch's own controls are not drop targets.
    if (target.points_at(&title_button) || target.points_at(&play_button) || target.points_at(&pause_button) ||
        target.points_at(&stop_button) || target.points_at(&minimize_button) || target.points_at(&delete_button) ||
        target.points_at(&fade_in_mode_choice) || target.points_at(&fade_in_time_control) ||
        target.points_at(&keep_running_toggle) || target.points_at(&keep_running_label))
        return;
    switch (target->get_type_code()) {
    // Dropping the patch here removes it without the question that the delete button asks.
    case 4:
        if (global_set)
            global_set->remove_patch(kro_wptr<kro_patch>(this));
        break;
    // Type 5 is the layer manager: a drop there loads the patch into the active track, just as the
    // play button does.
    case 5:
    case 10:
        load_into(kro_wptr<kro_widget>());
        break;
    case 8:
        if (global_set)
            global_set->move_patch(kro_wptr<kro_patch>(this),
                                   kro_wptr<kro_patch>(dynamic_cast<kro_patch *>(target.get())));
        break;
    // Dropped on a track, the patch is loaded into that one, whether or not it is active.
    case 11:
        load_into(target);
        break;
    case 19:
        if (auto *facet = dynamic_cast<kro_maptarget *>(target.get()))
            facet->connect_widget(kro_wptr<kro_widget>(this));
        break;
    case 27:
    case 49:
        if (patch_drop_hook)
            patch_drop_hook(*this, target);
        break;
    default:
        break;
    }
}

// --- drawing

void kro_patch::draw_preview()
{
    // The picture and its outline lie in the same plane; without the depth test the later one
    // simply covers the earlier.
    gl_capability_guard depth(GL_DEPTH_TEST, false);
    gl_set_color(col_white);
    const unsigned texture = preview();
    if (texture)
        gl_draw_textured_quad_outlined(bbox.x1, bbox.y1, bbox.x2, bbox.y2, 1.0, 1.0, texture, true, 1, 1, 1, 1);
    gl_set_color(outline_colour);
    draw_bbox_outline();
}

// Draws the tile and moves its animation on by one step, so the speed depends on how often it is
// called. The rectangle uses the progress from before the step and the controls the progress after
// it; the tile therefore reaches its full size one call after the expansion reaches 1.
void kro_patch::draw(bool highlighted)
{
    const float t0 = expansion;
    expansion += expansion_speed * expansion_direction;
    // Passing an end stops the movement and lands exactly on it: at a speed of 0.1, 0.95 becomes
    // 1.05, is clamped to 1 and stays there.
    if (expansion < 0 || expansion > 1) {
        expansion_direction = 0;
        expansion = std::max(0.0f, std::min(1.0f, expansion));
    }
    const float t1 = expansion;
    // A straight blend of the two rectangles: with a small x0 of 0, a large x0 of 4 and t0 of 0.25
    // the edge lies at 1.
    current_rect = t_rect((1 - t0) * small_rect.x0 + t0 * large_rect.x0, (1 - t0) * small_rect.y0 + t0 * large_rect.y0,
                          (1 - t0) * small_rect.x1 + t0 * large_rect.x1, (1 - t0) * small_rect.y1 + t0 * large_rect.y1);
    // Set before any drawing, because draw_preview and the layout below take their positions from
    // it.
    bbox = t_widget_box{current_rect.x0, current_rect.y0, current_rect.x1, current_rect.y1};

    gl_push_matrix();
    try {
        if (t0 == 1.0f)
            gl_translate(0, 0, 0.1);
        gl_set_color(tile_colour);
        kro_widget::paint();
        gl_translate(0, 0, 0.01);
        draw_preview();

        const float h = bbox.y2 - bbox.y1;
        const float v = 0.02f * h;
        // For a height of 1 the margin is 0.02 and a button 0.24 on the small tile, 0.12 as soon
        // as it starts to open, when two more buttons join the row.
        const float B = t1 != 0.0f ? 6 * v : 12 * v;
        for (kro_button *b : {static_cast<kro_button *>(&play_button), static_cast<kro_button *>(&pause_button),
                              static_cast<kro_button *>(&stop_button), static_cast<kro_button *>(&minimize_button),
                              static_cast<kro_button *>(&delete_button)})
            b->set_bbox(0, 0, B, B);
        gl_push_matrix();
        gl_translate(bbox.x2 - B - v, bbox.y2 - B - v, 0.01);
        std::vector<kro_button *> row;
        // The row is laid out from the right edge leftwards, so the first button pushed is the
        // rightmost.
        if (t1 != 0.0f) {
            row.push_back(&delete_button);
            row.push_back(&minimize_button);
        }
        row.push_back(&pause_button);
        row.push_back(&stop_button);
        row.push_back(&play_button);
        for (kro_button *b : row) {
            gl_set_color(controls_colour);
            b->paint();
            gl_translate(-(B + v), 0, 0);
        }
        gl_pop_matrix();

        gl_push_matrix();
        gl_translate(bbox.x1 + v, v, 0.01);
        const float title_h = t1 == 1.0f ? 0.125f : 0.3f;
        gl_push_matrix();
        // The title button is a unit square that the matrix stretches to the width of the tile
        // less both margins.
        gl_scale(bbox.x2 - bbox.x1 - 2 * v, h * title_h, 1);
        title_button.set_bbox(0, 0, 1, 1);
        gl_set_color(highlighted ? highlight_colour : controls_colour);
        title_button.paint();
        gl_pop_matrix();
        if (t1 == 1.0f) {
            const float row_h = h * title_h;
            const float gap = row_h / 5;
            // From here a unit is 4/15 wide and an eighth of the tile high, so the distances below
            // are divided by these factors.
            gl_scale(4.0 / 15, 0.125 * h, 1);
            // The fade mode cannot be changed while clips are kept running.
            fade_in_mode_choice.set_enabled(!keeps_running());
            // Rows in units of the scaled frame: one unit high.
            const float lift = (row_h + gap) / (0.125f * h);
            const float step_gap = gap / (4.0f / 15);
            gl_translate(0, lift, 0);
            // The matrix is restored after this row so that the next starts at the left edge
            // again; the last row needs no restoring of its own, as the outer pop follows.
            gl_push_matrix();
            for (kro_widget *w : {static_cast<kro_widget *>(&keep_running_label),
                                  static_cast<kro_widget *>(&keep_running_toggle)}) {
                gl_set_color(controls_colour);
                w->paint();
                gl_translate(w->get_width() + step_gap, 0, 0);
            }
            gl_pop_matrix();
            gl_translate(0, lift, 0);
            for (kro_widget *w : {static_cast<kro_widget *>(&fade_in_time_control),
                                  static_cast<kro_widget *>(&fade_in_mode_choice)}) {
                gl_set_color(controls_colour);
                w->paint();
                gl_translate(w->get_width() + step_gap, 0, 0);
            }
        }
        gl_pop_matrix();
    } catch (...) {
        gl_pop_matrix();
        throw;
    }
    gl_pop_matrix();
}

// Draws the preview at the mouse. It starts from the identity matrix, so the marker does not
// depend on the frame that was being drawn.
void kro_patch::draw_mouse_marker()
{
    gl_matrix_mode_modelview();
    gl_push_matrix();
    gl_load_identity();
    const t_point2d at = mouse_position_in_ui_units();
    gl_translate(at.x, at.y, 0);
    gl_scale(1, 0.75, 1);
    draw_preview();
    gl_pop_matrix();
}

// Called by handle_mouse for drops on widgets of type 27 and 49; while it is empty, such drops do
// nothing.
std::function<void(kro_patch &patch, const kro_wptr<kro_widget> &target)> patch_drop_hook;
