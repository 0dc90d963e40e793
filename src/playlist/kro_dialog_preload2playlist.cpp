/*
 * Builds the wizard's controls once and turns what they hold into a plain record of values. The
 * chosen wizard type decides which of the source controls are enabled, while column, fades and
 * modes apply to both types. A text file comes in by the browse button or by a drop; both ways end
 * in load_text_file, which leaves checking and decoding to the static read_text_file and changes
 * the field only when that succeeds. values() splits the field into lines when it is called, so
 * text edited by hand after loading a file counts too.
 */
#include "playlist/kro_dialog_preload2playlist.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/kro_platformutils.h"
#include "widgets/kro_asker.h"

namespace {
// A text without a translation comes back unchanged.
wxString tr(const char *text)
{
    return wxGetTranslation(text);
}
}  // namespace

kro_dialog_preload2playlist::kro_dialog_preload2playlist(wxWindow *parent, wxWindowID id, const wxString &,
                                                         const wxPoint &position, const wxSize &size)
    : wxDialog(parent, id, tr("Playlist Creation Wizard"), position, size, wxDEFAULT_DIALOG_STYLE)
{
    auto *group = new wxStaticBoxSizer(wxVERTICAL, this, tr("Create Playlist from Preloads or from Textfile"));
    group_box = group->GetStaticBox();
    // The controls are children of the static box, not of the dialog, as wxWidgets expects for the
    // contents of a wxStaticBoxSizer.
    wxWindow *box = group_box;
    auto label = [box](const char *text) { return new wxStaticText(box, wxID_ANY, tr(text)); };
    // The range is inclusive. The ranges given below are starting values: the playlist sets new
    // ones for start_preload and amount when there are preload places.
    auto spin = [box](int minimum, int maximum, int value) {
        return new wxSpinCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, minimum,
                              maximum, value);
    };

    wizard_type_label = label("Wizard type");
    const wxString types[] = {tr("Preload to Playlist"), tr("Text to Playlist")};
    wizard_type = new wxRadioBox(box, id_wizard_type, wxEmptyString, wxDefaultPosition, wxDefaultSize, 2, types);
    wizard_type->SetSelection(0);
    // OnWizardType replaces this text before the constructor ends.
    action_label = label("XXXXXXX");
    text_field = new wxTextCtrl(box, wxID_ANY,
                                tr("Drop .txt file here. Every line becomes a slide.\nUse Semicolon ';' for multiline - slides."),
                                wxDefaultPosition, wxSize(200, 80), wxTE_MULTILINE | wxHSCROLL);
    text_field->SetMinSize(wxSize(200, 80));
    text_field->SetToolTip(tr("Drop text file here. One slide per line.\nMore text settings in 'media'"));
    browse_button = new wxButton(box, id_browse, "...");
    clear_label = label("Clear Playlist");
    clear_playlist = new wxCheckBox(box, wxID_ANY, wxEmptyString);
    clear_playlist->SetValue(true);
    column_label = label("Playlist column");
    // Column 0 would name no column.
    column = spin(1, 100, 1);
    start_label = label("Start at preload");
    start_preload = spin(1, 20, 1);
    amount_label = label("Amount");
    amount = spin(0, 20, 20);
    fade_in_label = label("Fade In Time in Milliseconds");
    fade_in_time = spin(0, 1000000, 1000);
    fade_out_label = label("Fade Out Time in Milliseconds");
    fade_out_time = spin(0, 1000000, 1000);
    loop_mode_label = label("Loop Mode");
    const wxString loops[] = {tr("oneshot"), tr("loop")};
    loop_mode = new wxChoice(box, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, loops);
    loop_mode->SetSelection(0);
    const wxString fades[] = {tr("No Fade"), tr("Auto Crossfade"), tr("Manual Crossfade"),
                              tr("Manual Crossfade, End loop")};
    fade_mode = new wxRadioBox(box, wxID_ANY, tr("Fade Mode"), wxDefaultPosition, wxDefaultSize, 4, fades);
    fade_mode->SetSelection(2);

    // Two columns, filled from left to right. Each pair of Add calls makes one row, so a single
    // item put in between would shift all later labels away from their controls.
    auto *grid = new wxFlexGridSizer(2, 5, 5);
    const int border = wxALL;
    grid->Add(wizard_type_label, 0, border, 2);
    grid->Add(wizard_type, 0, border | wxEXPAND, 2);
    grid->Add(action_label, 0, border, 2);
    grid->Add(text_field, 0, border | wxEXPAND | wxALIGN_CENTER_VERTICAL, 2);
    // An empty left cell, so that the browse button comes to stand under the text field.
    grid->Add(10, 10, 0, border, 2);
    grid->Add(browse_button, 0, 0, 0);
    grid->Add(clear_label, 0, border, 2);
    grid->Add(clear_playlist, 0, border | wxALIGN_RIGHT, 2);
    const std::pair<wxWindow *, wxWindow *> rows[] = {
        {column_label, column},           {start_label, start_preload},     {amount_label, amount},
        {fade_in_label, fade_in_time},    {fade_out_label, fade_out_time},  {loop_mode_label, loop_mode},
    };
    for (const auto &row : rows) {
        grid->Add(row.first, 0, border | wxALIGN_CENTER_VERTICAL, 2);
        grid->Add(row.second, 0, border | wxEXPAND, 2);
    }
    grid->Add(fade_mode, 0, 0, 0);
    // Fills the cell beside the fade modes and keeps the right column at least 300 pixels wide;
    // the controls added with wxEXPAND take that width.
    grid->Add(300, 20, 0, border, 2);
    group->Add(grid, 1, wxEXPAND | wxALL, 10);

    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    // The standard ids wxID_OK and wxID_CANCEL are handled by wxDialog itself, which ends
    // ShowModal with them; that is why neither button has a handler here.
    create_button = new wxButton(box, wxID_OK, tr("Create"));
    cancel_button = new wxButton(box, wxID_CANCEL, tr("Cancel"));
    buttons->Add(create_button, 0, wxALL, 2);
    buttons->Add(cancel_button, 0, wxALL, 2);
    group->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    SetSizer(group);
    // Fit gives the dialog its final size, so it has to come before the centring.
    group->Fit(this);
    Layout();
    Centre(wxBOTH);
    create_button->SetDefault();
    create_button->SetFocus();

    // Through the virtual slots, so that a subclass may replace them.
    Bind(wxEVT_RADIOBOX, [this](wxCommandEvent &event) { OnWizardType(event); }, id_wizard_type);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent &event) { OnBrowse(event); }, id_browse);
    // The event only says that files came; OnFilesDropped takes the paths from the drop target's
    // own list.
    Bind(files_dropped_event, &kro_dialog_preload2playlist::OnFilesDropped, this);
    wxCommandEvent none;
    // Setting a radio box selection from code sends no event, so the handler is run once by hand
    // to match the controls to type 0. During construction this virtual call reaches this class's
    // version, not that of a subclass.
    OnWizardType(none);
    drop_target = new kro_filedroptarget(this);
    text_field->SetDropTarget(drop_target);
}

// Nothing to delete: the dialog destroys its child windows, and the text field its drop target.
kro_dialog_preload2playlist::~kro_dialog_preload2playlist() = default;

void kro_dialog_preload2playlist::OnWizardType(wxCommandEvent &)
{
    const int type = wizard_type->GetSelection();
    // Without a selection GetSelection gives wxNOT_FOUND (-1); the controls then stay as they are.
    if (type != 0 && type != 1)
        return;
    const bool text = type == 1;
    text_field->Enable(text);
    browse_button->Enable(text);
    start_preload->Enable(!text);
    amount->Enable(!text);
    action_label->SetLabel(text ? tr("Create Playlist from Textfile") : tr("Create Playlist from Preload"));
}

void kro_dialog_preload2playlist::OnBrowse(wxCommandEvent &)
{
    kro_file_request request;
    request.title = tr("Text to Playlist");
    request.wildcard = tr("Text files (*.txt)|*.txt|All files (*)|*");
    request.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    request.position = wxDefaultPosition;
    kro_file_reply reply;
    // A cancelled choice and a reply without a path both leave the field alone.
    if (!current_asker().choose_file(request, reply) || reply.paths.IsEmpty())
        return;
    load_text_file(reply.paths[0]);
}

void kro_dialog_preload2playlist::OnFilesDropped(wxCommandEvent &)
{
    if (drop_target && !drop_target->files.IsEmpty())
        load_text_file(drop_target->files[0]);
}

bool kro_dialog_preload2playlist::load_text_file(const wxString &path)
{
    wxString text;
    std::string why;
    // read_text_file fills either text or the reason, never both.
    if (!read_text_file(path.utf8_string(), text, why)) {
        current_asker().message_box(path + ": " + wxString::FromUTF8(why), tr("Could not read text file"), wxOK);
        return false;
    }
    text_field->SetValue(text);
    return true;
}

// Splits at '\n' alone; a semicolon stays in its line. "a\n\nb" gives "a", "" and "b": the breaks
// are found at 1 and 2, and the rest from 3 on is the last line. "a\n" gives just "a", because
// start is then 2, the length of the text, and an empty field gives 0.
int kro_dialog_preload2playlist::collect_text_lines()
{
    text_lines.Clear();
    const wxString text = text_field->GetValue();
    size_t start = 0;
    while (start < text.length()) {
        const size_t end = text.find('\n', start);
        if (end == wxString::npos) {
            text_lines.Add(text.substr(start));
            break;
        }
        text_lines.Add(text.substr(start, end - start));
        start = end + 1;
    }
    return int(text_lines.GetCount());
}

kro_playlist_wizard_values kro_dialog_preload2playlist::values()
{
    kro_playlist_wizard_values v;
    v.wizard_type = wizard_type->GetSelection();
    v.clear_playlist = clear_playlist->GetValue();
    v.column = column->GetValue();
    v.start_preload = start_preload->GetValue();
    v.amount = amount->GetValue();
    v.fade_in_time = fade_in_time->GetValue();
    v.fade_out_time = fade_out_time->GetValue();
    v.loop_mode = loop_mode->GetStringSelection();
    v.fade_mode = fade_mode->GetSelection();
    // Collected whichever type is chosen; the caller decides by wizard_type whether the lines
    // count.
    collect_text_lines();
    v.text_lines = text_lines;
    return v;
}

bool kro_dialog_preload2playlist::read_text_file(const std::string &path, wxString &text, std::string &why)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a plain file is accepted.
    if (::stat(path.c_str(), &info) != 0) {
        why = std::strerror(errno);
        return false;
    }
    // Tested before the file is opened: fopen on a named pipe would wait for a writer and freeze
    // the dialog.
    if (!S_ISREG(info.st_mode)) {
        why = "not a plain file";
        return false;
    }
    // The limit itself is allowed: 1048576 bytes pass, 1048577 do not.
    if (info.st_size > max_text_file_bytes) {
        why = "larger than 1 MiB";
        return false;
    }
    // The smart pointer closes the file on each of the returns below; it calls no fclose for a
    // null pointer.
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    // One byte past the limit tells a file that grew since the check.
    std::string bytes(size_t(max_text_file_bytes) + 1, '\0');
    const size_t n = std::fread(&bytes[0], 1, bytes.size(), file.get());
    // A short count from fread can mean the end of the file or an error; ferror tells them apart.
    if (std::ferror(file.get())) {
        why = "read error";
        return false;
    }
    if (n > size_t(max_text_file_bytes)) {
        why = "larger than 1 MiB";
        return false;
    }
    bytes.resize(n);
    if (bytes.find('\0') != std::string::npos) {
        why = "holds a NUL byte (not a text file)";
        return false;
    }
    // Drops a UTF-8 byte order mark, which would otherwise become the first character of the first
    // line. With fewer than three bytes compare just reports a difference.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    wxString decoded = wxString::FromUTF8(bytes.data(), bytes.size());
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8. Latin-1 gives each byte a
    // character, so the second try cannot fail: a lone byte E9 becomes "é". A file that held
    // nothing but the mark is empty here and stays so.
    if (decoded.empty() && !bytes.empty())
        decoded = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    // The pair has to go first: replacing single CRs before it would turn "a\r\nb" into "a\n\nb",
    // with an empty line too many.
    decoded.Replace("\r\n", "\n");
    decoded.Replace("\r", "\n");
    text = decoded;
    return true;
}
