#pragma once
// The clickable box of the widget set and the base of most controls: every
// value change and every mouse event that reaches it goes to its command
// target as one command (code, value, 0, origin).
#include "widgets/kro_widget.h"

class kro_button : public virtual kro_widget {
public:
    kro_button();
    ~kro_button() override {}

    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override;
    virtual void draw_frame();
    virtual void paint_with_frame();
    int get_type_code() override { return 1; }
    void save_xml(TiXmlNode *parent_node) override;
    void load_xml(TiXmlElement *element, intptr_t context) override;
    void set_value(float v) override;

    void draw_bbox_outline() override { draw_frame(); }

    // The box with a picture inset by 0.1 units, texture coordinates from
    // (0, 0) to (u, v); texture 0 uses the texture the caller has bound.
    void paint_textured(unsigned texture, float u, float v);

    int32_t hover_start_ms = 0;
    bool highlight = true;
    bool hovering = false;
    bool pressed = false;
    float shade = 25.0f;
    uint8_t state_flag = 0;  // the toggle state of pause and play buttons

protected:
    // Appends element name with the "value" attribute and the widget's
    // "InnerWidget" to the parent (the "Button" and "Choice" elements).
    void save_value_element(TiXmlNode *parent_node, const char *name, double v);

private:
    // On a release while dragged over a facet of the programming map.
    void offer_to_drop_target();
};

void set_button_state_flag(kro_button *button, bool flag);
