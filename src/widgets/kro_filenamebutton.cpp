/*
 * On mouse release, runs the file selector and, if that yields no path, the question about
 * clearing. Both a chosen path and a confirmed clearing end in the same command, sent after the
 * label has changed.
 */
#include "widgets/kro_filenamebutton.h"

#include <wx/filedlg.h>
#include <wx/intl.h>

#include "widgets/kro_asker.h"

kro_filenamebutton::kro_filenamebutton(const wxString &wildcard)
{
    set_wildcard(wildcard);
}

void kro_filenamebutton::set_wildcard(const wxString &text)
{
    wildcard = text;
    // The prompt's own trailing blank and the separating one make two.
    message = wxGetTranslation("Choose a file of type ") + " " + text;
    // An owner that wants its own default folder or file must set them after this call.
    default_folder.clear();
    default_file.clear();
}

void kro_filenamebutton::handle_mouse(t_widget_mouse_event &event)
{
    kro_textbutton::handle_mouse(event);
    if (event.code != mouse_release)
        return;
    kro_file_request request;
    request.title = message;
    // The selector starts from the defaults, not from the path in the label.
    request.folder = default_folder;
    request.file = default_file;
    request.wildcard = wildcard;
    request.style = wxFD_OPEN;
    request.position = wxDefaultPosition;
    kro_file_reply reply;
    // An accepted reply with no path or an empty first one is treated like a cancel.
    if (current_asker().choose_file(request, reply) && !reply.paths.IsEmpty() && !reply.paths[0].empty()) {
        label = reply.paths[0];
    } else {
        const wxString question = wxGetTranslation("Clear entry?");
        // Any answer but yes keeps the label and sends no command.
        if (current_asker().message_box(question, question, wxYES_NO | wxNO_DEFAULT) != wxID_YES)
            return;
        label.clear();
    }
    if (command_target)
        command_target->command(float(command_code), 0, 0, 9.0f);
}
