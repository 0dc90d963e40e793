#pragma once
// A layer slider laid out as one row: caption, bar and a numeric field that
// shows and takes the real value.
#include <wx/string.h>

#include "core/kro_rect.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_spinctrl.h"

class kro_slider_ext : public kro_layerslider {
public:
    kro_slider_ext();
    ~kro_slider_ext() override {}

    // w is the width of the whole row: caption and bar take 0.375 w each,
    // the field 0.25 w.
    void set_x2(float w) override;
    void set_y2(float y) override;
    float get_width() override;
    void paint() override;
    void load_xml(TiXmlElement *element, intptr_t context) override;

    void set_caption(const wxString &text) { caption = text; }

    // Declared in this order so that teardown releases the caption first,
    // then the field, then the slider.
    kro_spinctrl value_field;
    t_rect caption_box{0, 0, 7.5f, 1};
    wxString caption;
};
