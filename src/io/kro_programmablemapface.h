#pragma once
// One face of the programming map: the picture of a controller and its
// facets, read from two files of the skin folder named after the face:
//
//   <name>.png  the picture; rows from the bottom, as the picture library
//               delivers them, so that facet rows count from the bottom too
//   <name>.xml  <anyroot iotype="keyboard|midi|dmx">
//                 <face x1= y1= x2= y2= keyA= keyB= [comment=] [claviature=]/>
//               </anyroot>
//
// x1 … y2 are picture pixels, keyA and keyB the device's key pair; a "face"
// without one of these six is skipped, as is one of zero width or height.
// "comment" is the tooltip; "claviature" ("white" or "black") marks a piano
// key on "midi" faces only. A facet's kind follows from the iotype and, on
// MIDI faces, its shape: ten times higher than wide and more a fader, square
// a knob, else a button.
//
// Both files are outside input: the description passes the bounded reader,
// the picture its header check and the card's texture size limit. Without
// its picture a face has no facets (their boxes are picture fractions).
// GUI thread only; the picture is uploaded in the current GL context.
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

class kro_iobase;
class kro_mapfacet;

// One "face" element as read.
struct t_facet_spec {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int keyA = 0, keyB = 0;
    int kind = 0;
    wxString tooltip;
};

// A description file as read: its iotype (-1 when refused), its facets in
// file order, and what was wrong with it (empty when nothing).
struct t_face_description {
    int iotype = -1;
    std::vector<t_facet_spec> facets;
    std::string problem;
};

class kro_programmablemapface {
public:
    // A face keeps at most this many facets.
    static constexpr size_t max_facets = 4096;

    // Loads "<skin folder>/<name>.png" and ".xml"; skin_folder empty means
    // the resources' "./skin/". Problems are reported, naming the file.
    explicit kro_programmablemapface(const std::string &name, const std::string &skin_folder = "");
    // Gives the texture back to the pool.
    ~kro_programmablemapface();
    kro_programmablemapface(const kro_programmablemapface &) = delete;
    kro_programmablemapface &operator=(const kro_programmablemapface &) = delete;

    // Reads a description; facets beyond max_facets are dropped (problem
    // says so).
    static t_face_description read_description(const std::string &path);
    // The device of an iotype: the process-wide keyboard, MIDI or DMX device.
    static kro_iobase *device_of(int iotype);

    // Every facet's paint, in file order, inside the current unit square.
    void paint_facets();

    std::vector<std::unique_ptr<kro_mapfacet>> facets;
    unsigned texture = 0;
    float width = 0;
    int width_pixels = 0;
    int height = 0;
    std::string base_path;

private:
    // The picture's size and texture; false (reported) when it cannot be used.
    bool load_picture(const std::string &path);
};
