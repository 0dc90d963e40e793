#include "widgets/kro_spinctrl.h"

#include <wx/event.h>

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_textrenderer.h"

kro_wptr<kro_spinctrl> spinctrl_focus;

namespace {

// Characters drawn: the field is eight digits wide.
constexpr size_t shown_length = 8;

// The target's value in its real units. A slider's real range is its own
// loval..hival; any other target maps its value through its widget range.
double real_value(kro_widget &target)
{
    if (auto *slider = dynamic_cast<kro_slider *>(&target))
        return slider->get_value();
    return target.get_scaled_value();
}

void set_real_value(kro_widget &target, double x)
{
    auto *slider = dynamic_cast<kro_slider *>(&target);
    if (!slider) {
        target.set_scaled_value(x, true);
        return;
    }
    // An empty range gives a NaN here, which the slider refuses.
    const double lo = slider->loval, hi = slider->hival;
    slider->set_value(static_cast<float>((x - lo) / (hi - lo)));
}

wxString shown_number(double v)
{
    return v > 5 ? wxString::Format("%.2f", v) : wxString::Format("%.4f", v);
}

}  // namespace

void kro_spinctrl::set_target(const kro_wptr<kro_widget> &slider)
{
    target = slider;
    text = target ? wxString::Format("%f", real_value(*target)) : wxString();
}

void kro_spinctrl::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    if (event.code == mouse_press)
        spinctrl_focus = kro_wptr<kro_spinctrl>(this);
}

wxString kro_spinctrl::shown_text()
{
    wxString shown;
    if (spinctrl_focus.get_or_null() == this)
        shown = text + "|";
    else if (target)
        shown = text = shown_number(real_value(*target));
    return shown.Left(shown_length);
}

void kro_spinctrl::paint()
{
    const bool focused = spinctrl_focus.get_or_null() == this;
    if (focused)
        gl_set_color(0.6f, 0, 0, 1);
    else
        gl_set_color(0.35f, 0.35f, 0.35f, 1);
    kro_widget::paint();

    const wxString shown = shown_text();
    if (shown.empty() || !text_renderer_instance)
        return;
    gl_translate(0, 0, 0.01);
    gl_set_color(col_white);
    gl_push_matrix();
    try {
        gl_translate(bbox.x1 + 0.1f, bbox.y1 + 0.1f, 0);
        gl_scissor_guard scissor;
        scissor_intersect_extents();
        text_renderer_instance->draw_text(shown, 13);
    } catch (...) {
        gl_pop_matrix();
        gl_translate(0, 0, -0.01);
        throw;
    }
    gl_pop_matrix();
    gl_translate(0, 0, -0.01);
}

void kro_spinctrl::handle_key(wxKeyEvent &event)
{
    const int key = event.GetKeyCode();
    if ((key >= '0' && key <= '9') || key == '.' || key == '-')
        text += static_cast<char>(key);
    else if (key == WXK_BACK && !text.empty())
        text.RemoveLast();
    else if (key == WXK_DELETE)
        text.clear();
    else if (key != WXK_RETURN && key != WXK_NUMPAD_ENTER)
        return;
    double number;
    if (target && text.ToCDouble(&number))
        set_real_value(*target, number);
}
