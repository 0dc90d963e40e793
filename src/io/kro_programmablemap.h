#pragma once
// The drag-drop IO programming map of the Preload tab: a picture of a
// control surface (keyboard, MIDI controller, DMX desk) whose facets show the
// device's events and connect dropped widgets to its key pairs. A toggle
// opens and closes it, a drop-down list chooses the face. The preload bank
// owns one and paints it while no place is open. GUI thread only.
#include <memory>
#include <vector>

#include <wx/arrstr.h>

#include "io/kro_programmablemapface.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_widget.h"

class kro_programmablemap : public kro_widget {
public:
    // Loads the faces "keyboardmap", "midimap" and "dmxmap" of the skin
    // folder (skin_folder empty: the resources' "./skin/").
    explicit kro_programmablemap(const std::string &skin_folder = "");
    ~kro_programmablemap() override;

    int get_type_code() override { return 17; }
    void paint() override;
    // The map draws its own outline.
    void draw_bbox_outline() override {}
    // Code 0 from the face choice's selection (origin 1) shows that face.
    void command(float code, float value, float value2, float origin) override;

    bool is_open() { return open_toggle.get_value() > 0.5f; }
    kro_programmablemapface &face() { return *faces[size_t(current_face)]; }

    int current_face = 0;
    kro_choice2 face_choice;
    kro_openpanelchoice open_toggle;
    wxArrayString face_names;
    std::vector<std::unique_ptr<kro_programmablemapface>> faces;
};
