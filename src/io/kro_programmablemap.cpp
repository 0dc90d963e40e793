/*
 * Puts a panel that can be opened and closed together from a toggle, a drop-down list and three
 * faces. A selection in the list comes back through command, which switches current_face; paint
 * then reads the toggle and draws either a thin bar or the chosen face with its facets. The faces
 * and the list's labels must keep the same order, since the selection is used directly as the
 * index into faces.
 */
#include "io/kro_programmablemap.h"

#include <wx/intl.h>

#include "core/kro_glguards.h"
#include "core/kro_rect.h"

kro_programmablemap::kro_programmablemap(const std::string &skin_folder)
{
    open_toggle.kro_widget::set_value(0);
    for (const char *name : {"keyboardmap", "midimap", "dmxmap"})
        faces.push_back(std::make_unique<kro_programmablemapface>(name, skin_folder));
    current_face = 0;
    for (const char *label : {"Keyboard", "Midi", "DMX"})
        face_names.Add(wxGetTranslation(label));
    face_choice.set_items(&face_names);
    face_choice.set_visible_rows(unsigned(face_names.GetCount()));
    face_choice.update_header();
    face_choice.set_command_target(kro_wptr<kro_widget>(static_cast<kro_widget *>(this)), 0);
    set_tooltip(wxGetTranslation("Drag-Drop IO Programming Map"));
}

kro_programmablemap::~kro_programmablemap()
{
    faces.clear();
    // The list borrows the names, which go before it.
    face_choice.set_items(nullptr);
}

void kro_programmablemap::command(float code, float, float, float origin)
{
    if (code != 0 || origin != 1)
        return;
    const int selected = face_choice.get_selection();
    // A negative selection, or one past the faces, leaves the current face as it is, which keeps
    // the index that face() uses inside the vector.
    if (selected >= 0 && size_t(selected) < faces.size())
        current_face = selected;
}

void kro_programmablemap::paint()
{
    const bool open = is_open();
    // The box is set again at every paint because its height follows the toggle: 0.3 open, 1/30
    // closed.
    set_bbox(0.05f, 0, 0.9f, open ? 0.3f : 1.0f / 30);
    const t_rect box(bbox.x1, bbox.y1, bbox.x2, bbox.y2);
    // Each layer lies 0.01 above the one before; all of it is undone at the end.
    double lifted = 0;
    const auto lift = [&lifted] {
        gl_translate(0, 0, 0.01);
        lifted += 0.01;
    };
    lift();
    {
        // The toggle and the face list in a thin row above the box.
        gl_matrix_guard row;
        gl_translate(bbox.x1, bbox.y2 + 0.01f, 0);
        gl_scale(1.0 / 30, 1.0 / 30, 1);
        gl_set_color(col_grey35);
        open_toggle.paint();
        gl_translate(open_toggle.get_width(), 0, 0.05);
        gl_set_color(col_grey35);
        face_choice.paint();
    }
    lift();
    gl_set_color(0, 0, 0, 1);
    kro_widget::paint();
    if (open) {
        kro_programmablemapface &shown = face();
        lift();
        if (shown.texture)
            gl_draw_textured_quad(box.x0, box.y0, box.x1, box.y1, 1, 1, shown.texture);
        lift();
        gl_matrix_guard unit_square;
        gl_translate(box.x0, box.y0, 0);
        gl_scale(box.x1 - box.x0, box.y1 - box.y0, 1);
        gl_set_color(col_white);
        shown.paint_facets();
    }
    lift();
    gl_set_color(col_grey75);
    box.outline();
    // Five lifts when open add up to 0.05, three when closed to 0.03; the depth comes back right
    // only if each lift is counted.
    gl_translate(0, 0, -lifted);
}
