/*
 * Each frame this code reads its rectangle of the output back, runs the pixels through the colour
 * matrix, uploads them as the texture that texture() shows in the editor, and sends the same bytes
 * out. The transfer type decides the rest: DMX hands them to the fixture layout, Art-Net queues a
 * block of RGB triples or one laid out by a patch. The transfer type also sets the limits for size
 * and start value, so it has to be set before either of them. Grab size and colour matrix change
 * together, and a patch is parsed against the grab size in force at that moment.
 */
#include "grabbers/kro_keystone2grabber_dmx.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <GL/glew.h>
#include <wx/app.h>
#include <wx/intl.h>
#include <wx/spinctrl.h>

#include "core/kro_error.h"
#include "core/kro_glguards.h"
#include "core/kro_heapmanager.h"
#include "core/kro_peeraccess.h"
#include "core/kro_singleton.h"
#include "core/kro_xmlreader.h"
#include "grabbers/kro_dialogdmxgrabber.h"
#include "io/kro_iodmx.h"
#include "media/kro_globalmediacache.h"
#include "show/kro_editor.h"
#include "widgets/kro_asker.h"

namespace {

kro_keystone2grabber *make_dmx_grabber() { return new kro_keystone2grabber_dmx; }

// The cast holds because the table row below pairs this function with make_dmx_grabber. The
// position is set after the dialogs, so a new grabber lands at 0.4, 0.4 whatever was chosen or
// cancelled.
void dmx_grabber_added(kro_keystone2grabber &grabber)
{
    auto &dmx = static_cast<kro_keystone2grabber_dmx &>(grabber);
    dmx.choose_transfer_type();
    dmx.transX = 0.4f;
    dmx.transY = 0.4f;
}

// False when the attribute is absent or not a number; value then keeps what the caller put there,
// which is how the callers below get their defaults.
bool int_of(const TiXmlElement *node, const char *name, int &value)
{
    return node->QueryIntAttribute(name, &value) == TIXML_SUCCESS;
}

}  // namespace

const kro_grabberkind kro_keystone2grabber_dmx_kind{kro_keystone2grabber_dmx::type_grabber_dmx,
                                                    "Keystone2Grabber_DMX", "DMX Grabber", make_dmx_grabber,
                                                    dmx_grabber_added};

kro_keystone2grabber_dmx::kro_keystone2grabber_dmx()
{
    type = type_grabber_dmx;
    name_button.set_text(wxGetTranslation("DMX Grabber"));
    framebuffer.four_channels = true;
    fixture.Matrix_XSiyze = 1;
    fixture.Matrix_YSiyze = 1;
    colormatrix.set_size(1, 1);
    // Starts at one pixel, the same size the fixture matrix and the colour matrix were just given.
    // The base version is called because the size needs no check against a transfer type here.
    kro_keystone2grabber::set_grab_size(1, 1);
}

kro_keystone2grabber_dmx::~kro_keystone2grabber_dmx()
{
    patch_as_xml_element.reset();
    colormatrix.set_size(0, 0);
    framebuffer.set_size(0, 0);
    patch_pixels.clear();
}

bool kro_keystone2grabber_dmx::size_allowed(int w, int h, std::string &why) const
{
    if (w < 0 || h < 0 || w > kro_framebuffer_grabber::max_edge || h > kro_framebuffer_grabber::max_edge) {
        why = "each side 0 to " + std::to_string(kro_framebuffer_grabber::max_edge) + " pixels";
        return false;
    }
    // Art-Net limits the area, not the single edge: 300 x 145 is 43500 pixels and passes, 300 x
    // 146 is 43800 and is refused. The limit of 43690 pixels makes 131070 bytes of RGB, just
    // inside 256 universes of 512 channels. The product is taken in 64 bits so that it cannot
    // overflow.
    if (dmx_sendtype == send_artnet) {
        if (int64_t(w) * int64_t(h) > max_artnet_pixels) {
            why = "an Art-Net grabber holds at most " + std::to_string(max_artnet_pixels) + " pixels";
            return false;
        }
        return true;
    }
    if (w > max_dmx_edge || h > max_dmx_edge) {
        why = "a DMX grabber is at most " + std::to_string(max_dmx_edge) + " x " + std::to_string(max_dmx_edge) +
              " pixels";
        return false;
    }
    return true;
}

bool kro_keystone2grabber_dmx::set_grab_size(int w, int h)
{
    std::string why;
    // Checked before anything is touched, so a refused size leaves the colour matrix and the
    // framebuffer as they were. Both are resized together because the matrix is applied to a
    // buffer of the framebuffer's size.
    if (!size_allowed(w, h, why)) {
        report_error("DMX Grabber: grab size " + std::to_string(w) + " x " + std::to_string(h) + " refused: " + why);
        return false;
    }
    colormatrix.set_size(w, h);
    return kro_keystone2grabber::set_grab_size(w, h);
}

void kro_keystone2grabber_dmx::set_start_value(int value)
{
    // The value is a channel for DMX and a universe for Art-Net, so the same number can clamp
    // differently: 300 stays 300 for DMX and becomes 255 for Art-Net. Call this only once
    // dmx_sendtype is right.
    const int top = dmx_sendtype == send_artnet ? max_artnet_start : max_dmx_start;
    dmx_start_value = std::clamp(value, 0, top);
}

// --- adding, the dialogs

void kro_keystone2grabber_dmx::choose_transfer_type()
{
    wxArrayString choices;
    choices.Add(wxGetTranslation("DMX"));
    choices.Add(wxGetTranslation("Artnet"));
    const wxString text = wxGetTranslation("Choose DMX transfer type");
    const int chosen = current_asker().single_choice(text, text, choices, wxSize(200, 150));
    if (chosen == 0) {
        dmx_sendtype = send_dmx;
    } else if (chosen == 1) {
        // The type comes first because size_allowed reads it: a size entered in the dialog below
        // is then judged by the Art-Net limit and not by the DMX edges. An answer other than 0 or
        // 1 falls through and changes nothing.
        dmx_sendtype = send_artnet;
        dmx_start_value = 1;
        grab_size_dialog();
    }
}

void kro_keystone2grabber_dmx::define_fixture()
{
    kro_dialogdmxgrabber dialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, wxID_ANY,
                                wxGetTranslation("DMX Grabber"));
    dialog.fixture = &fixture;
    dialog.start_channel->SetValue(dmx_start_value);
    dialog.read_fixture();
    if (dmx_sendtype == send_artnet)
        dialog.set_artnet_mode();
    if (run_grabber_dialog(dialog) != wxID_OK)
        return;
    // For Art-Net only the start universe is taken over; the grab size has its own dialog and the
    // fixture is not used for sending.
    if (dmx_sendtype == send_artnet) {
        set_start_value(dialog.start_channel->GetValue());
        return;
    }
    // The layout is checked before anything changes: a refused one keeps
    // the fixture, the start and the grab as they were.
    const int w = dialog.size_x->GetValue(), h = dialog.size_y->GetValue();
    std::string why;
    if (!size_allowed(w, h, why)) {
        report_error("DMX Grabber: grab size " + std::to_string(w) + " x " + std::to_string(h) + " refused: " + why);
        return;
    }
    // Channels past the universe are written and the device drops them
    // (saying so once); a layout of millions of channels would only make a
    // keystone file too large to read back.
    if (!dialog.layout_storable())
        return;
    set_start_value(dialog.start_channel->GetValue());
    // The fixture takes the dialog's values first, then the grab follows its matrix size, so that
    // the picture read back has one pixel for each matrix cell. load() ties the two together in
    // the same way for DMX.
    dialog.write_fixture();
    set_grab_size(fixture.Matrix_XSiyze, fixture.Matrix_YSiyze);
}

void kro_keystone2grabber_dmx::on_mouse(t_widget_mouse_event &event)
{
    kro_keystone2grabber::on_mouse(event);
    if (event.code != mouse_release)
        return;
    select_element();
    if (global_editor)
        global_editor->keystone_show_dmx_page();
}

// --- the patch

int kro_keystone2grabber_dmx::rgba_to_rgbw(const uint8_t *input, uint8_t *output, int *input_size, int *output_size)
{
    // The output size is reported even when the call then fails, so a caller has to go by the
    // return value: 4 bytes written, or 0 for a missing pointer or an input that is not 4 bytes
    // long.
    if (output_size)
        *output_size = 4;
    if (!input || !output || !input_size || *input_size != 4)
        return 0;
    // The part common to all three colours moves to the white channel: 200, 150, 50 becomes 150,
    // 100, 0 with white 50. No subtraction can go below zero because w is the smallest of the
    // three. The input's alpha byte is ignored.
    const uint8_t w = std::min({input[0], input[1], input[2]});
    output[0] = uint8_t(input[0] - w);
    output[1] = uint8_t(input[1] - w);
    output[2] = uint8_t(input[2] - w);
    output[3] = w;
    return 4;
}

void kro_keystone2grabber_dmx::parse_patch_element()
{
    const std::string prefix = "patch_readfile:";
    if (!patch_as_xml_element) {
        report_error(prefix + "no patch_as_xml_element pointer");
        return;
    }
    const TiXmlElement *section = patch_as_xml_element->FirstChildElement("Section");
    if (!section) {
        report_error(prefix + "no section found");
        return;
    }
    // A size that is absent stays 0 and so fails the comparison with any grab that is not empty.
    // The grab must already have its final size when this runs, which is why load() sets the size
    // first.
    int size_x = 0, size_y = 0;
    int_of(section, "SizeX", size_x);
    int_of(section, "SizeY", size_y);
    if (size_y != framebuffer.height) {
        report_error(prefix + "pixel height must be " + std::to_string(framebuffer.height) + " / current size is " +
                     std::to_string(size_y));
        return;
    }
    if (size_x != framebuffer.width) {
        report_error(prefix + "pixel width must be " + std::to_string(framebuffer.width) + " / current size is " +
                     std::to_string(size_x));
        return;
    }
    // Attribute() answers null when the attribute is absent, and a std::string must not be built
    // from null, so an absent format is compared as empty text.
    const char *in_format = section->Attribute("InFormat");
    const char *out_format = section->Attribute("OutFormat");
    if (std::string(in_format ? in_format : "") != "RGBA") {
        report_error(prefix + "input format must be RGBA");
        return;
    }
    if (std::string(out_format ? out_format : "") != "RGBW") {
        report_error(prefix + "output format must be RGBW");
        return;
    }
    // accepted counts the entries taken so far and numbers the log lines; a bad entry is logged
    // and skipped while the rest are still read. largest_end grows with each accepted entry to the
    // end of the block.
    int accepted = 0;
    int64_t largest_end = 0;
    for (const TiXmlElement *p = section->FirstChildElement("Pixel"); p; p = p->NextSiblingElement()) {
        int x = 0, y = 0, in = 0, out = 0;
        const char *missing = nullptr;
        if (!int_of(p, "X", x))
            missing = "missing x value";
        else if (!int_of(p, "Y", y))
            missing = "missing y value";
        else if (!int_of(p, "InputOffset", in))
            missing = "missing InputOffset value";
        else if (!int_of(p, "OutputOffset", out))
            missing = "missing OutputOffset value";
        // Offsets that cannot be inside any block are refused here, so that
        // the block stays bounded.
        else if (in < 0)
            missing = "invalid InputOffset value";
        else if (out < 0 || out > max_output_offset)
            missing = "invalid OutputOffset value";
        if (missing) {
            log_string(("pixel " + std::to_string(accepted + 1) + missing).c_str());
            continue;
        }
        // The key runs row by row: with SizeX 10, the pixel X 3, Y 2 has key 23, and a second
        // entry for it overwrites the first. X and Y serve as key only; the bytes are read from
        // InputOffset, which need not match them.
        t_patch_pixel &entry = patch_pixels[long(int64_t(size_x) * y + x)];
        entry.input_offset = in;
        entry.output_offset = out;
        entry.input_size = 4;
        entry.output_size = 4;
        entry.pixelfunction = rgba_to_rgbw;
        ++accepted;
        largest_end = std::max(largest_end, int64_t(out) + 4);
    }
    // The block reaches to the end of the furthest pixel, gaps included: offsets 0, 4 and 100 give
    // 104 bytes. With max_output_offset at 131068 the largest possible result is 131072, which
    // fits an int.
    patch_output_size = int(largest_end);
}

void kro_keystone2grabber_dmx::patch_readfile(const wxString &file_name)
{
    if (file_name.empty())
        return;
    const std::string path = file_name.utf8_string();
    std::string why;
    // A path that comes in with a peer's request has to pass the path check before the file is
    // opened; a path chosen locally is not restricted.
    if (kro_in_peer_request() && !kro_peer_path_allowed(path, why)) {
        report_error("patch_readfile: " + path + " refused: " + why);
        return;
    }
    TiXmlDocument document;
    why = kro_read_xml_file(path, document);
    if (!why.empty()) {
        report_error("patch_readfile: cannot read file");
        log_string(("patch file " + path + ": " + why).c_str());
        return;
    }
    // The element is copied because the document is local and takes its nodes with it on return.
    // The copy is also what save() writes into the keystone file. A root with another name leaves
    // the pointer empty, which parse_patch_element reports.
    patch_as_xml_element.reset();
    const TiXmlElement *root = document.RootElement();
    if (root && std::string(root->Value()) == "Kroventis_DMXPatch")
        patch_as_xml_element = std::make_unique<TiXmlElement>(*root);
    parse_patch_element();
}

// --- per frame

bool kro_keystone2grabber_dmx::texture()
{
    // The texture is the one before_draw_and_render filled, so nothing is shown until the first
    // successful read-back.
    if (!element_texture)
        return false;
    glBindTexture(GL_TEXTURE_2D, element_texture);
    return true;
}

void kro_keystone2grabber_dmx::queue_artnet_block(const uint8_t *rgba, std::size_t bytes)
{
    if (!global_iodmx)
        return;
    singleton_ref<kro_heapmanager> pool;
    const std::size_t pixels = bytes / 4;
    // Entries kept from an earlier patch after a parse that accepted none
    // have no block to go to: the patch is dropped, as for any unusable one.
    if (patch_output_size <= 0)
        patch_pixels.clear();
    if (!patch_pixels.empty()) {
        auto *block = static_cast<uint8_t *>(pool->allocate(patch_output_size));
        if (!block)
            return;
        // Bytes no patched pixel writes go out as 0.
        std::fill(block, block + patch_output_size, 0);
        for (auto it = patch_pixels.begin(); it != patch_pixels.end(); ++it) {
            t_patch_pixel &px = it->second;
            // The offsets are checked on every frame because the grab can be resized after the
            // patch was parsed. A pixel at InputOffset 396 fits a 10 x 10 grab of 400 bytes, but
            // not one shrunk to 5 x 5 with 100. The sums are made in 64 bits since InputOffset has
            // no upper limit when parsed. An entry that does not fit drops the whole patch, and
            // later frames go out as RGB triples.
            const bool usable = px.pixelfunction && px.input_offset >= 0 &&
                                int64_t(px.input_offset) + px.input_size <= int64_t(bytes) && px.output_offset >= 0 &&
                                int64_t(px.output_offset) + px.output_size <= int64_t(patch_output_size);
            if (!usable) {
                patch_pixels.clear();
                break;
            }
            // Remembered beforehand because the function writes px.output_size through the pointer
            // it is given. After clear() both px and the iterator are dangling, so the loop has to
            // be left at once.
            const int expected = px.output_size;
            if (px.pixelfunction(rgba + px.input_offset, block + px.output_offset, &px.input_size, &px.output_size) !=
                expected) {
                report_error("kro_keystone2grabber_dmx::before_draw_and_render::px.pixelfunction produced an error");
                patch_pixels.clear();
                break;
            }
        }
        global_iodmx->queue_artnet(dmx_start_value, patch_output_size, block);
        pool->release(block);
        return;
    }
    // Without a patch the alpha byte of each pixel is dropped and the rest closes up: 10 pixels
    // are 40 bytes in and 30 bytes out, with pixel 2 moving from byte 8 to byte 6.
    const int length = int(pixels * 3);
    auto *block = static_cast<uint8_t *>(pool->allocate(length));
    if (!block)
        return;
    for (std::size_t i = 0; i < pixels; ++i) {
        block[3 * i] = rgba[4 * i];
        block[3 * i + 1] = rgba[4 * i + 1];
        block[3 * i + 2] = rgba[4 * i + 2];
    }
    global_iodmx->queue_artnet(dmx_start_value, length, block);
    pool->release(block);
}

void kro_keystone2grabber_dmx::before_draw_and_render()
{
    if (!read_output_back())
        return;
    const int w = framebuffer.width, h = framebuffer.height;
    const std::size_t bytes = framebuffer.copy_size();
    if (bytes == 0)
        return;
    // The frame is worked on in a copy of the read-back; the colour matrix changes it in place, so
    // the editor's picture and the output below both show the corrected colours.
    std::vector<uint8_t> buffer(bytes);
    copy_pixels(buffer.data());
    colormatrix.apply_and_write_back(buffer.data());

    element_texture = kro_globalmediacache::acquire_texture(w, h, kro_texture_lifetime::per_frame,
                                                            kro_texture_kind::uncompressed, GL_RGBA);
    glBindTexture(GL_TEXTURE_2D, element_texture);
    // Nearest filtering keeps each grabbed pixel a sharp block when the small picture is stretched
    // over the element, instead of blending neighbours.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // RGBA rows are a multiple of four bytes at any width, so this alignment adds no padding and
    // matches the tightly packed buffer. It is set here because the value is global GL state that
    // other uploads may have changed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, buffer.data());
    glBindTexture(GL_TEXTURE_2D, 0);

    send_output(buffer.data(), bytes);
}

void kro_keystone2grabber_dmx::send_output(const uint8_t *rgba, std::size_t bytes)
{
    if (dmx_sendtype == send_artnet)
        queue_artnet_block(rgba, bytes);
    else
        fixture.send_pixels(rgba, bytes, dmx_start_value);
}

// --- the record

void kro_keystone2grabber_dmx::save(TiXmlNode *parent_node)
{
    TiXmlElement e("Keystone2Grabber_DMX");
    e.SetAttribute("dmx_start_value", dmx_start_value);
    e.SetAttribute("dmx_sendtype", dmx_sendtype);
    // The size is written for both transfer types, but load() takes it from here only for Art-Net;
    // for DMX the fixture record decides.
    e.SetAttribute("size_x", framebuffer.width);
    e.SetAttribute("size_y", framebuffer.height);
    fixture.save(&e);
    colormatrix.save_xml(&e);
    kro_keystone2element::save(&e);
    if (patch_as_xml_element)
        e.InsertEndChild(*patch_as_xml_element);
    parent_node->InsertEndChild(e);
}

void kro_keystone2grabber_dmx::load(TiXmlElement *node, intptr_t context)
{
    try {
        int value = 0;
        // Read before the start value, which is clamped by the type's range. A value other than
        // send_artnet counts as DMX.
        if (int_of(node, "dmx_sendtype", value))
            dmx_sendtype = value == send_artnet ? send_artnet : send_dmx;
        if (int_of(node, "dmx_start_value", value))
            set_start_value(value);
        if (TiXmlElement *element = node->FirstChildElement("Keystone2Element"))
            kro_keystone2element::load(element, context);
        if (const TiXmlElement *f = node->FirstChildElement("KRO_DMX_Fixture"))
            fixture.load(f);
        if (TiXmlElement *c = node->FirstChildElement("ColorMatrixControl"))
            colormatrix.load_xml(c, context);
        // The element record may name another type; this is a DMX grabber.
        type = type_grabber_dmx;
        int w = 0, h = 0;
        if (dmx_sendtype == send_artnet) {
            int_of(node, "size_x", w);
            int_of(node, "size_y", h);
        } else {
            w = fixture.Matrix_XSiyze;
            h = fixture.Matrix_YSiyze;
        }
        // A stored size beyond the limits is reported by set_grab_size and replaced by one pixel,
        // so the grabber still loads. This comes before the patch, which is compared with the new
        // size.
        if (!set_grab_size(w, h))
            set_grab_size(1, 1);
        if (dmx_sendtype == send_artnet) {
            // Without a patch the grabber sends RGB triples: that is the
            // layout it was saved with, not a fault to report.
            patch_as_xml_element.reset();
            patch_pixels.clear();
            if (const TiXmlElement *patch = node->FirstChildElement("Kroventis_DMXPatch")) {
                patch_as_xml_element = std::make_unique<TiXmlElement>(*patch);
                parse_patch_element();
            }
        }
    } catch (const std::exception &e) {
        report_error(e.what());
    } catch (...) {
        report_error("cannot load keystone2 dmx element");
    }
}
