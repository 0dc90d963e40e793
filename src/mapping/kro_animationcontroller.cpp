/*
 * Turns one slider position into a pose for a whole set of members. On each update the position is
 * mapped to the slider's range, sent through the curve, and the result given to every member's
 * apply_state. Buttons and the slider report back through command(), which stores states, edits
 * the set or copies the slider's value. Membership is held twice, in the members set and in each
 * member's controller pointer, and both must change together or a destroyed member would stay in
 * the set. Loading resets first, then rebuilds the set from widget ids.
 */
#include "mapping/kro_animationcontroller.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <tinyxml.h>
#include <wx/intl.h>

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "mapping/kro_keystone2pivot.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_widgetregistry.h"

namespace {

constexpr float gap = 0.1f;
constexpr t_rgba control_grey{0.35f, 0.35f, 0.35f, 1.0f};

// Reached from the base destructor, when the derived part of the member is already gone: only its
// address may be used here, and no virtual call made on it.
void leave_controller(kro_animationcontroller *controller, kro_animateablebase *member)
{
    controller->members.erase(member);
}

// A reference's id: base-10 digits (an optional sign) filling the text and
// in int range; anything else names no widget.
bool parse_reference_id(const char *text, int &out)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good id.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // "000123" gives 123; "12a" stops at the a and is refused, as is text without digits. The int
    // limits matter where long has 64 bits.
    if (errno != 0 || end == text || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Paints w with its top at the current origin.
void paint_row(kro_widget &w)
{
    // The guard undoes the shift, so callers move on to the next widget or row themselves.
    gl_matrix_guard at;
    gl_translate(0, -w.get_height(), 0);
    gl_set_color(control_grey);
    w.paint();
}

}  // namespace

kro_animationcontroller::kro_animationcontroller()
{
    // One hook serves all controllers, since the controller concerned is passed with each call.
    animateable_leave_controller = leave_controller;
    const kro_wptr<kro_widget> self(this);
    title.set_text("(title)");
    title.set_x2(10 - open_toggle.get_width());
    const struct {
        kro_textbutton *button;
        const char *label;
        int code;
    } buttons[] = {
        {&set_selection_button, "Set Selection", code_set_selection},
        {&show_button, "Show", code_show},
        {&state1_button, "State 1", code_state1},
        {&state2_button, "State 2", code_state2},
    };
    // The code given here comes back as the first argument of command(), so each button needs its
    // own case there.
    for (const auto &b : buttons) {
        b.button->set_text(wxGetTranslation(b.label));
        b.button->set_x2(5);
        b.button->set_command_target(self, b.code);
    }
    position_slider.horizontal = true;
    position_slider.set_x2(10.1f);
    position_slider.set_y2(1);
    // The qualified call goes to the base's version without virtual dispatch, matching the base
    // get_value that update() reads.
    position_slider.kro_widget::set_value(0);
    position_slider.set_default_value(0);
    position_slider.set_command_target(self, 0);
    position_field.set_target(kro_wptr<kro_widget>(&position_slider));
    position_field.set_x2(position_slider.get_width());
    curve.curve_type = kro_splinecontrol::type_catmull;
    curve.invalidate();
    set_bbox(0, 0, 20, 7);
    set_name("/kro/keystone_io_animator");
    if (widget_registry)
        widget_registry->add_to_update_set(self);
}

kro_animationcontroller::~kro_animationcontroller()
{
    // Members may outlive the controller (the mask's element is freed after
    // it): they must not reach back into it.
    for (kro_animateablebase *m : members)
        m->controller = nullptr;
    members.clear();
}

// Null is ignored, and adding a member a second time leaves one entry, since the set is keyed by
// address.
void kro_animationcontroller::add_member(kro_animateablebase *member)
{
    if (!member)
        return;
    member->controller = this;
    members.insert(member);
}

// Index 0 is State 1 and index 1 is State 2. If State 2 is stored first, a kro_animateable member
// fills index 0 with the same pose, so the blend has both ends from the start.
void kro_animationcontroller::store_state_all(unsigned index)
{
    for (kro_animateablebase *m : members)
        m->store_state(index);
}

void kro_animationcontroller::reset()
{
    // The states must go while the set is still filled, because this walks the members.
    clear_states_all();
    for (kro_animateablebase *m : members)
        m->controller = nullptr;
    members.clear();
    title.set_text("(title)");
    // The points lie on the diagonal, so the blend follows the slider evenly until the curve is
    // edited.
    curve.set_points({wxRealPoint(0, 0), wxRealPoint(0.25, 0.25), wxRealPoint(0.5, 0.5), wxRealPoint(0.75, 0.75),
                      wxRealPoint(1, 1)});
    curve.curve_type = kro_splinecontrol::type_catmull;
    curve.invalidate();
    // Differs from any slider position of 0 or more, so the next update applies the blend even if
    // the slider has not moved.
    last_position = -1.0;
}

void kro_animationcontroller::clear_states_all()
{
    for (kro_animateablebase *m : members)
        m->clear_states();
}

void kro_animationcontroller::set_value(float v)
{
    kro_widget::set_value(v);
    // update() reads the slider and not the controller's own value, so a value sent to the named
    // widget reaches the blend only through this call.
    position_slider.set_value(v);
}

void kro_animationcontroller::update()
{
    kro_widget::update();
    const float lo = position_slider.loval, hi = position_slider.hival;
    // With a range of 0 to 2 and a slider value of 0.25, x is 0.5.
    const float x = lo + (hi - lo) * position_slider.kro_widget::get_value();
    const double y = curve.value_at(x);
    // Only the position is compared, so an edited curve shows at the next slider move. A float
    // converts to double exactly, which makes the equality test reliable.
    if (x == last_position)
        return;
    last_position = x;
    // A member may leave while another applies: the set is walked as it was.
    const std::set<kro_animateablebase *> now = members;
    // The lookup uses the address alone, so a member destroyed during the walk is skipped without
    // being touched.
    for (kro_animateablebase *m : now)
        if (members.count(m))
            m->apply_state(static_cast<float>(y));
}

void kro_animationcontroller::command(float code_value, float, float, float origin_value)
{
    const int code = static_cast<int>(code_value), origin = static_cast<int>(origin_value);
    if (origin == -1 && code == 0) {
        const float lo = position_slider.loval, hi = position_slider.hival;
        // The slider's message: the controller's value follows it. The base version is called
        // because this class's own set_value would write to the slider again.
        kro_widget::set_value(lo + (hi - lo) * position_slider.kro_widget::get_value());
        return;
    }
    if (origin != 1)
        return;
    switch (code) {
    case code_state1:
        store_state_all(0);
        return;
    case code_state2:
        store_state_all(1);
        return;
    case code_set_selection:
        set_animation_set();
        return;
    case code_show:
        show_animation_set();
        return;
    default:
        return;
    }
}

void kro_animationcontroller::set_animation_set()
{
    const long style = wxYES_NO | wxCANCEL | wxICON_WARNING;
    if (!members.empty()) {
        // No and Cancel both leave everything as it is. Yes clears the stored states, while the
        // present members stay in the set and the selection is added to them.
        if (current_asker().message_box(wxGetTranslation("Animation set not empty, do you want to change?"),
                                        wxGetTranslation("Change animation set"), style) != wxID_YES)
            return;
        clear_states_all();
    }
    const std::vector<kro_wptr<kro_keystone2pivot>> selected = kro_selectablepivot<kro_keystone2pivot>::get_selection();
    if (selected.empty() &&
        current_asker().message_box(wxGetTranslation("No pivots selected, are you sure?"),
                                    wxGetTranslation("Set animation set"), style) != wxID_YES)
        return;
    // The selection holds weak pointers; a pivot that no longer exists gives null and is passed
    // over.
    for (const kro_wptr<kro_keystone2pivot> &p : selected)
        if (kro_keystone2pivot *point = p.get_or_null())
            add_member(point);
}

void kro_animationcontroller::show_animation_set()
{
    kro_pivot::selected_pivots.clear();
    // The cast goes sideways between two base classes of the same object, so members that are not
    // pivots give null and are left out.
    for (kro_animateablebase *m : members)
        if (auto *pivot = dynamic_cast<kro_pivot *>(m))
            kro_pivot::selected_pivots.insert(pivot);
}

void kro_animationcontroller::paint()
{
    const bool open = open_toggle.get_value() > 0.5f;
    // The height must be set before the box is painted and before bbox.y2 is used, as the rows
    // hang from that edge.
    set_y2(open ? 6.0f : 1.0f);
    gl_set_color(0.25f, 0.25f, 0.25f, 1);
    kro_widget::paint();

    gl_matrix_guard matrix;
    // Rows hang down from the box's top edge.
    gl_translate(bbox.x1 + gap, bbox.y2 - gap, 0.01);
    {
        gl_matrix_guard row;
        paint_row(open_toggle);
        gl_translate(open_toggle.get_width() + gap, 0, 0);
        paint_row(title);
    }
    if (open) {
        gl_matrix_guard rows;
        // Steps down past the taller of the toggle and the title, so neither overlaps the first
        // button row.
        gl_translate(0, -(std::max(open_toggle.get_height(), title.get_height()) + gap), 0);
        for (auto pair : {std::array<kro_widget *, 2>{&set_selection_button, &show_button},
                          std::array<kro_widget *, 2>{&state1_button, &state2_button}}) {
            {
                gl_matrix_guard row;
                paint_row(*pair[0]);
                gl_translate(pair[0]->get_width() + gap, 0, 0);
                paint_row(*pair[1]);
            }
            gl_translate(0, -(pair[0]->get_height() + gap), 0);
        }
        paint_row(position_slider);
        gl_translate(0, -(position_slider.get_height() + gap), 0);
        paint_row(position_field);
    }

    // The curve's box right of the title, as high as the controller allows.
    const float g = open_toggle.get_width() + title.get_width() + 0.3f;
    gl_matrix_guard box;
    gl_translate(g, -curve.get_height(), 0);
    // With toggle and title together 10 wide, g is 10.3, and a controller 20 wide leaves the curve
    // 9.5.
    curve.set_x2(get_width() - g - 0.2f);
    curve.set_y2(get_height() - 0.2f);
    gl_set_color(control_grey);
    curve.draw(open);
    gl_lift_guard outline(0.01);
    gl_set_color(0.15f, 0.15f, 0.15f, 1);
    t_rect(curve.bbox.x1, curve.bbox.y1, curve.bbox.x2, curve.bbox.y2).outline();
}

// --- the "AnimationController" element
//
//   <AnimationController animationtitle="TEXT">
//     <SplineCurve>...</SplineCurve>     the blend curve
//     <AnimateableRef id="ID"/>          one per member: its widget name, or
//                                        its widget id as six digits
//   </AnimationController>
//
// Reading takes the first AnimateableRef and every element after it; an id
// is looked up among the widgets of the same load, so the elements must be
// read first.

void kro_animationcontroller::save_xml(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    TiXmlElement node("AnimationController");
    node.SetAttribute("animationtitle", title.get_text().utf8_string());
    curve.save_xml(&node);
    for (kro_animateablebase *m : members) {
        auto *w = dynamic_cast<kro_widget *>(m);
        // The node joins the parent only at the end, so this throw leaves the parent without a
        // partial record.
        if (!w)
            throw "Null pointer";
        TiXmlElement ref("AnimateableRef");
        ref.SetAttribute("id", w->get_name_or_id().utf8_string());
        node.InsertEndChild(ref);
    }
    parent_node->InsertEndChild(node);
}

// Without a record nothing changes, members included. With one, the old set is dropped first, so
// the loaded members do not mix with earlier ones.
void kro_animationcontroller::load_xml(TiXmlElement *node, intptr_t context)
{
    TiXmlElement *record = node ? node->FirstChildElement("AnimationController") : nullptr;
    if (!record)
        return;
    reset();
    const char *text = record->Attribute("animationtitle");
    title.set_text(text ? wxString::FromUTF8(text) : wxString());
    curve.load_xml(record, context);
    for (TiXmlElement *ref = record->FirstChildElement("AnimateableRef"); ref; ref = ref->NextSiblingElement()) {
        int id = 0;
        // A reference that cannot be read is skipped and the rest still load.
        if (!parse_reference_id(ref->Attribute("id"), id) || !widget_registry)
            continue;
        const kro_wptr<kro_widget> found = widget_registry->get_by_saved_id(id, context);
        // A cast of null gives null, so a widget that was not found and one that cannot be
        // animated are both skipped here.
        if (auto *member = dynamic_cast<kro_animateablebase *>(found.get_or_null()))
            add_member(member);
    }
}
