/*
 * Lays out a caption, a slider bar and a numeric field in one row and paints them by moving the
 * matrix right by each part's width. The field's target is this same slider, so a number entered
 * there arrives through set_value like a drag.
 */
#include "widgets/kro_slider_ext.h"

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "widgets/kro_textrenderer.h"

kro_slider_ext::kro_slider_ext()
{
    horizontal = true;
    bbox = {0, 0, 7.5f, 1};
    normal_box = t_rect(0, 0, 7.5f, 1);
    expanded_box = normal_box;
    value_field.bbox.x2 = 5.0f;
    // The type code is already 3 here, so the field accepts the slider and takes its first text
    // from it.
    value_field.set_target(kro_wptr<kro_widget>(this));
}

// A w of 8 gives caption and bar 3 each and the field 2. The bar's height goes back to 1, so call
// set_y2 afterwards for another height.
void kro_slider_ext::set_x2(float w)
{
    caption_box.x1 = 0.375f * w;
    bbox.x2 = 0.375f * w;
    bbox.y2 = 1.0f;
    normal_box = t_rect(bbox.x1, bbox.y1, 0.375f * w, 1.0f);
    expanded_box = normal_box;
    value_field.bbox.x2 = 0.25f * w;
}

void kro_slider_ext::set_y2(float y)
{
    bbox.y2 = y;
    normal_box.y1 = y;
    expanded_box.y1 = y;
    value_field.bbox.y2 = y;
}

float kro_slider_ext::get_width()
{
    return (bbox.x2 - bbox.x1) + (caption_box.x1 - caption_box.x0) + value_field.get_width();
}

void kro_slider_ext::paint()
{
    const float caption_width = caption_box.x1 - caption_box.x0;
    gl_push_matrix();
    gl_set_color(col_grey35);
    caption_box.fill();
    kro_widget::paint();
    {
        gl_scissor_guard scissor;
        scissor_intersect_extents();
        gl_translate(0, 0, 0.01);
        gl_set_color(col_white);
        if (text_renderer_instance)
            text_renderer_instance->draw_text_in_box(caption, 13, window_rect.x1, window_rect.y1, window_rect.x2,
                                                     window_rect.y2, 0);
    }
    gl_translate(caption_width, 0, 0);
    gl_set_color(col_grey35);
    kro_slider::paint();
    gl_translate(bbox.x2 - bbox.x1, 0, 0);
    gl_set_color(col_grey35);
    value_field.paint();
    gl_translate(0, 0, -0.01);
    gl_pop_matrix();
    gl_capability_guard depth(GL_DEPTH_TEST, false);
    gl_set_color(col_quad_default);
    // Drawn after the matrix is restored, so the frame starts at the row's left edge and spans all
    // three parts.
    t_rect(bbox.x1, bbox.y1, bbox.x2 + caption_width + value_field.get_width(), bbox.y2).outline();
}

void kro_slider_ext::load_xml(TiXmlElement *element, intptr_t context)
{
    activate();
    kro_slider::load_xml(element, context);
    deactivate();
}
