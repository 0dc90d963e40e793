#pragma once
// The "DMX Grabber": each frame its rectangle of the output is read back,
// passed through its colour matrix, shown on the element and sent out,
// either into the channels of its fixture layout on universe 0 (DMX) or as
// a raw byte stream over Art-Net from a start universe on, plain RGB triples
// or, with a patch file read, re-ordered RGBW pixel by pixel. GUI thread.
//
// Record in keystone files:
//   <Keystone2Grabber_DMX dmx_start_value dmx_sendtype size_x size_y>
//     <KRO_DMX_Fixture .../>  <ColorMatrixControl .../>  <Keystone2Element .../>
//     <Kroventis_DMXPatch .../>   only while a patch is held
//   </Keystone2Grabber_DMX>
//
// Patch file "*.krodmxpatch" (read only):
//   <Kroventis_DMXPatch>
//     <Section SizeX SizeY InFormat="RGBA" OutFormat="RGBW">   the first only
//       <Pixel X Y InputOffset OutputOffset/>   key SizeX * Y + X, later wins
//     </Section>
//   </Kroventis_DMXPatch>
// InputOffset is the pixel's byte in the RGBA grab, OutputOffset where its
// four converted bytes go in the Art-Net block.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "grabbers/kro_colormatrix_control.h"
#include "grabbers/kro_fixture.h"
#include "grabbers/kro_grabberkinds.h"
#include "grabbers/kro_keystone2grabber.h"

class kro_keystone2grabber_dmx : public kro_keystone2grabber {
public:
    enum : int { send_dmx = 0, send_artnet = 1 };
    static constexpr int type_grabber_dmx = 9;
    // A DMX grab covers at most one universe's worth of simple fixtures; an
    // Art-Net grab at most 256 universes of RGB.
    static constexpr int max_dmx_edge = 100;
    static constexpr int64_t max_artnet_pixels = 43690;
    static constexpr int max_dmx_start = 511;
    static constexpr int max_artnet_start = 255;
    // The largest OutputOffset a patch may name.
    static constexpr int max_output_offset = 131068;

    struct t_patch_pixel {
        int input_offset = 0;
        int output_offset = 0;
        int input_size = 4;
        int output_size = 4;
        int (*pixelfunction)(const uint8_t *input, uint8_t *output, int *input_size, int *output_size) = nullptr;
    };

    kro_keystone2grabber_dmx();
    ~kro_keystone2grabber_dmx() override;

    // "Choose DMX transfer type": "DMX" or "Artnet" (start universe 1, then
    // the grab size); Cancel changes nothing.
    void choose_transfer_type();
    // The fixture dialog; on OK the start and, for DMX, the fixture and the
    // grab size follow it.
    void define_fixture();
    // Reads a patch file; an unreadable one is reported and changes nothing.
    void patch_readfile(const wxString &file_name);
    // Parses patch_as_xml_element into patch_pixels; reports what is wrong
    // once, behind "patch_readfile:".
    void parse_patch_element();
    // "RGBA2RGBW": R - W, G - W, B - W, W with W = min(R, G, B).
    static int rgba_to_rgbw(const uint8_t *input, uint8_t *output, int *input_size, int *output_size);

    void on_mouse(t_widget_mouse_event &event) override;
    void save(TiXmlNode *parent_node) override;
    void load(TiXmlElement *node, intptr_t context) override;
    void before_draw_and_render() override;
    bool texture() override;
    // Refused (reported, size kept) beyond the transfer type's limit.
    bool set_grab_size(int width, int height) override;
    // The start value clamped into the transfer type's range.
    void set_start_value(int value);
    // The output of one frame's processed RGBA bytes: queued for Art-Net, or
    // into the fixture's channels.
    void send_output(const uint8_t *rgba, std::size_t bytes);

    int dmx_sendtype = send_dmx;
    int dmx_start_value = 0;
    kro_colormatrix_control colormatrix;
    kro_fixture fixture;
    int patch_output_size = 0;
    std::map<long, t_patch_pixel> patch_pixels;
    std::unique_ptr<TiXmlElement> patch_as_xml_element;
    // The processed picture of the frame, from the shared pool.
    unsigned element_texture = 0;

private:
    // Whether the size fits the transfer type; else why.
    bool size_allowed(int width, int height, std::string &why) const;
    void queue_artnet_block(const uint8_t *rgba, std::size_t bytes);
};

// The kind's row in the grabber table.
extern const kro_grabberkind kro_keystone2grabber_dmx_kind;
