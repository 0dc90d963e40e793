#include "widgets/kro_spinctrl.h"

#include <wx/event.h>

kro_wptr<kro_spinctrl> spinctrl_focus;

void kro_spinctrl::set_target(const kro_wptr<kro_widget> &slider)
{
    target = slider;
    text = target ? wxString::Format("%f", target->get_scaled_value()) : wxString();
}

void kro_spinctrl::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    if (event.code == mouse_press)
        spinctrl_focus = kro_wptr<kro_spinctrl>(this);
}

void kro_spinctrl::paint()
{
    kro_widget::paint();  // the digits join once the text renderer exists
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
        target->set_scaled_value(number, true);
}
