#pragma once
// The colour control of the widget set. Compact (5 units high): a hue wheel,
// the label, a swatch and a brightness slider; dragging from it picks the
// colour under the pointer from the last drawn frame. Expanded (11 units
// high): label, swatch and the seven channel sliders. A disclosure triangle
// switches the layouts; a double click opens the colour dialog. Saved as
// "ColorPicker".
#include <wx/string.h>

#include "widgets/kro_button.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_slider_ext.h"
#include "widgets/kro_textbutton.h"

class kro_colorpicker : public kro_button {
public:
    kro_colorpicker();
    ~kro_colorpicker() override {}

    int get_type_code() override { return 35; }
    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override;
    // "ColorPicker" with Red, Green, Blue, Alpha and the button's element.
    void save_xml(TiXmlNode *parent_node) override;
    // A missing or non-finite channel reads as 0.
    void load_xml(TiXmlElement *element, intptr_t context) override;
    // The channel sliders' and the brightness slider's changes.
    void command(float code, float value, float value2, float origin) override;
    // The label shows the tooltip.
    void set_tooltip(const wxString &text) override;

    void set_rgba(float r, float g, float b, float a);
    // Red, green, blue, and 1 as alpha.
    void get_rgb(float &r, float &g, float &b, float &a) const;
    // "red" … "value", exactly; an empty pointer for anything else.
    kro_wptr<kro_widget> find_channel(const wxString &name);
    // (command code, 0, 0, 0) to the command target.
    void notify_target();
    bool is_expanded_layout() { return expand_toggle.kro_widget::get_value() > 0.5f; }

    kro_button swatch;
    kro_textbutton label;
    kro_slider_ext red_slider, blue_slider, green_slider, hue_slider, saturation_slider, value_slider, alpha_slider;
    kro_slider brightness_slider;
    kro_openpanelchoice expand_toggle;
    float rgba[4] = {0, 0, 0, 1};
    float base_colour[4] = {0, 0, 0, 1};

    static constexpr float gap = 0.25f;

    // Reads one pixel of the main canvas's last drawn frame at a window
    // position (origin lower left); tests may put their own source in.
    using pixel_source = bool (*)(int x, int y, float rgba[4]);
    static void set_pixel_source(pixel_source source);

private:
    void take_colour(float r, float g, float b, float a);
    void paint_at(kro_widget &child, float x, float y);
    void draw_wheel(float radius);
};
