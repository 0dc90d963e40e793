/*
 * On a double click, asks for a text and stores it before sending the command, so the target
 * already finds the new label; a cancelled dialog changes and sends nothing.
 */
#include "widgets/kro_editabletextbutton.h"

#include <wx/intl.h>

#include "widgets/kro_asker.h"

void kro_editabletextbutton::handle_mouse(t_widget_mouse_event &event)
{
    kro_textbutton::handle_mouse(event);
    if (event.code != mouse_double_click)
        return;
    wxString entered;
    if (!current_asker().text_entry(wxGetTranslation("Please enter text"), wxGetTranslation("Change Text"), label,
                                    entered))
        return;
    label = entered;
    if (command_target)
        command_target->command(float(command_code), 0, 0, 9.0f);
}
