/*
 * Answers the program's modal questions through one of three askers. current_asker() picks one per
 * call: the peer asker while a peer's request is being handled, otherwise the installed one, which
 * is the wx asker unless set_asker() replaced it. The wx asker opens toolkit dialogs itself and
 * passes other questions to hook functions, falling back to a fixed answer or a toolkit box while
 * a hook is empty. Callers should fetch the asker for each question, since the choice depends on
 * the moment.
 */
#include "widgets/kro_asker.h"

#include <wx/app.h>
#include <wx/colordlg.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/numdlg.h>
#include <wx/choicdlg.h>
#include <wx/textdlg.h>

#include "core/kro_error.h"
#include "core/kro_peeraccess.h"

namespace {
// The dialogs of the running program, parented to the main window.
class wx_asker : public kro_asker {
public:
    // On cancel the reply is left as it was, so the caller's earlier paths and position survive.
    bool choose_file(const kro_file_request &request, kro_file_reply &reply) override
    {
        wxWindow *parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
        wxFileDialog dialog(parent, request.title, request.folder, request.file, request.wildcard, request.style,
                            request.position, wxDefaultSize, "filedlg");
        if (dialog.ShowModal() != wxID_OK)
            return false;
        reply.paths.Clear();
        // With wxFD_MULTIPLE the toolkit gives the selection through GetPaths; GetPath serves
        // single-file dialogs.
        if (request.style & wxFD_MULTIPLE)
            dialog.GetPaths(reply.paths);
        else
            reply.paths.Add(dialog.GetPath());
        reply.position = dialog.GetPosition();
        return !reply.paths.IsEmpty();
    }

    // The hook's answer is returned unchanged, so a hook must use the same button ids as the
    // toolkit's dialog.
    int message_box(const wxString &message, const wxString &caption, long style) override
    {
        if (message_box_hook)
            return message_box_hook(message, caption, style);
        wxWindow *parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
        wxMessageDialog dialog(parent, message, caption, style);
        return dialog.ShowModal();
    }

    wxSize display_size() override { return wxGetDisplaySize(); }

    long number_entry(const wxString &message, const wxString &prompt, const wxString &caption, long value,
                      long minimum, long maximum) override
    {
        // The toolkit returns -1 on cancel, so callers can tell a cancel from a number only if
        // their minimum is above -1.
        return wxGetNumberFromUser(message, prompt, caption, value, minimum, maximum, nullptr);
    }

    int single_choice(const wxString &message, const wxString &caption, const wxArrayString &choices,
                      const wxSize &size) override
    {
        wxWindow *parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
        wxSingleChoiceDialog dialog(parent, message, caption, choices);
        dialog.SetSize(size);
        dialog.Centre();
        if (dialog.ShowModal() != wxID_OK)
            return -1;
        return dialog.GetSelection();
    }

    // The folder passed in is where the dialog starts, and it is overwritten only after OK.
    bool choose_folder(const wxString &message, wxString &folder) override
    {
        wxWindow *parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
        wxDirDialog dialog(parent, message, folder);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        folder = dialog.GetPath();
        return !folder.empty();
    }

    // Without a hook the answer is true and the request stays unchanged, so the import goes ahead;
    // the other hooked dialogs fall back to cancel or no choice.
    bool compression_settings(kro_compression_request &request) override
    {
        return compression_settings_hook ? compression_settings_hook(request) : true;
    }

    bool text_entry(const wxString &message, const wxString &caption, const wxString &initial,
                    wxString &answer) override
    {
        wxWindow *parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
        wxTextEntryDialog dialog(parent, message, caption, initial, wxOK | wxCANCEL | wxCENTRE);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        answer = dialog.GetValue();
        return true;
    }

    int popup_menu(wxMenu &menu, wxEvtHandler &handler) override
    {
        return popup_menu_hook ? popup_menu_hook(menu, handler) : wxID_NONE;
    }
    int replace_patch(kro_replace_request &request) override
    {
        return replace_patch_hook ? replace_patch_hook(request) : wxID_CANCEL;
    }
    bool number_settings(kro_number_settings &settings) override
    {
        // The hook is tested first because calling an empty std::function throws; an empty one
        // counts as cancel.
        return number_settings_hook && number_settings_hook(settings);
    }

    bool enter_two_values(wxString &x, wxString &y) override
    {
        return enter_two_values_hook && enter_two_values_hook(x, y);
    }

    bool choose_colour(const wxString &caption, const wxColour &start, wxColour &chosen) override
    {
        wxWindow *parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
        const wxColour picked = wxGetColourFromUser(parent, start, caption);
        // The toolkit reports a cancel as an invalid colour, so chosen is written only when a
        // colour was really picked.
        if (!picked.IsOk())
            return false;
        chosen = picked;
        return true;
    }
};

wx_asker default_asker;
// Never null, since set_asker() puts the default in place of null; current_asker() and the peer
// asker rely on that when they dereference it.
kro_asker *installed = &default_asker;

// What a peer's request gets in place of a dialog on the operator's screen:
// Cancel, with a box's text written to the log window; compression runs with
// the settings as given (the base's answer).
class peer_asker : public kro_asker {
public:
    // Only the title is used, for the log; the reply stays untouched.
    bool choose_file(const kro_file_request &request, kro_file_reply &) override
    {
        log_error("A peer's request asked for a file (" + request.title.utf8_string() +
                  "): no dialog is opened for a peer");
        return false;
    }
    // The answer is wxID_CANCEL whatever buttons the style asks for, so a caller offering only Yes
    // and No must be ready for it too.
    int message_box(const wxString &message, const wxString &, long) override
    {
        log_error(message.utf8_string());
        return wxID_CANCEL;
    }
    // The size needs no dialog, so the installed asker's real answer is passed on. The remaining
    // questions get the base class's answers.
    wxSize display_size() override { return installed->display_size(); }
};

peer_asker for_peers;
}  // namespace

// These start empty, and only the wx asker consults them; a replacement asker gives its own
// answers.
std::function<int(const wxString &, const wxString &, long)> message_box_hook;
std::function<bool(kro_compression_request &)> compression_settings_hook;
std::function<int(kro_replace_request &)> replace_patch_hook;
std::function<bool(kro_number_settings &)> number_settings_hook;
std::function<bool(wxString &, wxString &)> enter_two_values_hook;
std::function<int(wxMenu &, wxEvtHandler &)> popup_menu_hook;

// The peer test comes first, so a replacement asker is bypassed during a peer's request as well.
kro_asker &current_asker()
{
    if (kro_in_peer_request())
        return for_peers;
    return *installed;
}

// Ownership stays with the caller: the replacement must live until another asker is set. Passing
// the returned pointer back in restores the earlier state.
kro_asker *set_asker(kro_asker *replacement)
{
    kro_asker *previous = installed;
    installed = replacement ? replacement : &default_asker;
    return previous;
}
