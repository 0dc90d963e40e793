/*
 * Turns a skin picture and its XML description into facets laid over that picture. The constructor
 * loads the picture first, then reads the description, picks the device of its iotype and creates
 * one facet per accepted element; paint_facets draws them later. Reading a description fills plain
 * structs and touches neither GL nor a device, so it also works by itself. An incomplete or flat
 * element is skipped, while an unreadable file or unknown iotype yields a problem text and no
 * facets.
 */
#include "io/kro_programmablemapface.h"

#include <algorithm>
#include <cstring>

#include <GL/glew.h>
#include <tinyxml.h>
#include <wx/intl.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_glstate.h"
#include "core/kro_xmlreader.h"
#include "io/kro_iodmx.h"
#include "io/kro_iokeyboard.h"
#include "io/kro_iomidi.h"
#include "io/kro_mapfacet.h"
#include "media/kro_globalmediacache.h"
#include "widgets/kro_skin.h"

namespace {

// A face of 4096 facets is some 600 KB of text; nothing deeper than a facet.
kro_xml_limits description_limits()
{
    kro_xml_limits limits;
    limits.max_bytes = 4u << 20;
    limits.max_depth = 16;
    limits.max_nodes = 200000;
    return limits;
}

// The match is exact and case-sensitive: "MIDI" gives -1 just as a missing attribute does, and
// read_description refuses both.
int iotype_of(const char *text)
{
    if (!text)
        return -1;
    if (std::strcmp(text, "keyboard") == 0)
        return facet_iotype_keyboard;
    if (std::strcmp(text, "midi") == 0)
        return facet_iotype_midi;
    if (std::strcmp(text, "dmx") == 0)
        return facet_iotype_dmx;
    return -1;
}

int kind_of(int iotype, const t_facet_spec &spec, const TiXmlElement &element)
{
    if (iotype == facet_iotype_keyboard)
        return facet_button;
    if (iotype == facet_iotype_dmx)
        return facet_channel;
    // Whole pixels decide: 10 by 101 is a fader, 10 by 100 still a button, 40 by 40 a knob. The
    // absolute values are needed because the corners are not yet in order here.
    const int w = std::abs(spec.x1 - spec.x2), h = std::abs(spec.y1 - spec.y2);
    int kind = w * 10 < h ? facet_fader : w == h ? facet_knob : facet_button;
    // The attribute overrides the shape; a value other than these two leaves the kind found above.
    if (const char *claviature = element.Attribute("claviature")) {
        if (std::strcmp(claviature, "white") == 0)
            kind = facet_white_key;
        else if (std::strcmp(claviature, "black") == 0)
            kind = facet_black_key;
    }
    return kind;
}

}  // namespace

t_face_description kro_programmablemapface::read_description(const std::string &path)
{
    t_face_description description;
    TiXmlDocument document;
    const std::string why = kro_read_xml_file(path, document, description_limits());
    const TiXmlElement *root = why.empty() ? document.RootElement() : nullptr;
    if (!root) {
        description.problem = "no keymap file " + path + (why.empty() ? std::string() : ": " + why);
        return description;
    }
    const int iotype = iotype_of(root->Attribute("iotype"));
    if (iotype < 0) {
        description.problem = "please specify type of map " + path;
        return description;
    }
    description.iotype = iotype;
    const wxString default_tooltip = wxGetTranslation("Drag patch/slider/button here to connect");
    for (const TiXmlElement *face = root->FirstChildElement("face"); face; face = face->NextSiblingElement("face")) {
        t_facet_spec spec;
        int *const fields[6] = {&spec.x1, &spec.y1, &spec.x2, &spec.y2, &spec.keyA, &spec.keyB};
        const char *const names[6] = {"x1", "y1", "x2", "y2", "keyA", "keyB"};
        bool complete = true;
        // Stops at the first attribute that is missing or not an integer; each value goes straight
        // into its field of spec.
        for (int i = 0; i < 6 && complete; ++i)
            complete = face->QueryIntAttribute(names[i], fields[i]) == TIXML_SUCCESS;
        if (!complete || spec.x1 == spec.x2 || spec.y1 == spec.y2)
            continue;
        // Tested only when another usable element turns up, so that exactly 4096 facets raise no
        // problem and a 4097th does.
        if (description.facets.size() == max_facets) {
            description.problem = path + ": more than " + std::to_string(max_facets) + " facets, the rest are skipped";
            break;
        }
        spec.kind = kind_of(iotype, spec, *face);
        // A box given right to left or top to bottom is the same rectangle.
        if (spec.x1 > spec.x2)
            std::swap(spec.x1, spec.x2);
        if (spec.y1 > spec.y2)
            std::swap(spec.y1, spec.y2);
        const char *comment = face->Attribute("comment");
        spec.tooltip = comment && *comment ? wxString::FromUTF8(comment) : default_tooltip;
        description.facets.push_back(spec);
    }
    return description;
}

kro_iobase *kro_programmablemapface::device_of(int iotype)
{
    switch (iotype) {
    case facet_iotype_keyboard:
        return global_iokeyboard;
    case facet_iotype_midi:
        return global_iomidi;
    case facet_iotype_dmx:
        return global_iodmx;
    default:
        return nullptr;
    }
}

kro_programmablemapface::kro_programmablemapface(const std::string &name, const std::string &skin_folder)
    : base_path((skin_folder.empty() ? resource_path("./skin/") : skin_folder + "/") + name)
{
    if (!load_picture(base_path + ".png"))
        return;
    const t_face_description description = read_description(base_path + ".xml");
    // A problem does not end the construction: a refused description has no facets, so the loop
    // below does nothing, while an overlong one still delivers its first max_facets.
    if (!description.problem.empty())
        report_error(description.problem);
    kro_iobase *device = device_of(description.iotype);
    const float w = width, h = float(height);
    for (const t_facet_spec &spec : description.facets) {
        auto facet = std::make_unique<kro_mapfacet>(device, description.iotype, spec.kind, spec.keyA, spec.keyB);
        facet->set_tooltip(spec.tooltip);
        // Pixels become fractions of the picture, as the unit square of paint_facets expects: x1 =
        // 128 in a picture 512 wide gives 0.25.
        facet->set_bbox(float(spec.x1) / w, float(spec.y1) / h, float(spec.x2) / w, float(spec.y2) / h);
        facets.push_back(std::move(facet));
    }
}

// Defined here because deleting the facets needs the complete kro_mapfacet, which the header only
// declares. The facets themselves are destroyed after this body.
kro_programmablemapface::~kro_programmablemapface() { kro_globalmediacache::release_texture(texture); }

bool kro_programmablemapface::load_picture(const std::string &path)
{
    const t_skin_picture picture = skin_upload_picture(path, [](int w, int h) {
        return kro_globalmediacache::acquire_texture(w, h, kro_texture_lifetime::kept, kro_texture_kind::uncompressed,
                                                     GL_RGBA);
    });
    if (!picture.texture) {
        report_error("cannot load skin texture " + path + ": " + picture.why);
        return false;
    }
    // Set only on success, so texture stays 0 after a failure and the map's paint leaves the
    // picture out.
    texture = picture.texture;
    width = float(picture.width);
    width_pixels = picture.width;
    height = picture.height;
    return true;
}

void kro_programmablemapface::paint_facets()
{
    for (const auto &facet : facets) {
        // Each facet starts from the same colour, whatever the one before left set.
        gl_set_color(col_clear);
        facet->paint();
    }
}
