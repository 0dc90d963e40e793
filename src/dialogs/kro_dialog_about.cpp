/*
 * Assembles the dialog's texts and shows them as notebook pages above an OK and a Cancel button.
 * The text functions are static and touch no dialog state, so they can run without a window. The
 * constructor reads the licence file while its members are initialised, then creates the controls
 * from the finished texts and lays them out. No event handler is bound here: closing is left to
 * wxDialog's own treatment of the two standard button ids.
 */
#include "dialogs/kro_dialog_about.h"

#include <fstream>
#include <iterator>

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/kro_config.h"
#include "core/kro_version.h"

namespace {

const char *const license_file = "license.txt";
// Far above the file the program ships; a larger file is cut there.
constexpr std::streamsize license_max_bytes = 1 << 20;

// What this build links (the libraries the build files name), one line each.
const char *const library_lines[] = {
    "wxWidgets, the windows, dialogs and OpenGL canvases",
    "FFmpeg (libavformat, libavcodec, libavutil, libswscale, libswresample), movie decoding and streaming",
    "libjpeg, the JPEG library",
    "FreeImage, still images and picture sequences",
    "TinyXML, every XML file",
    "muParser, the function evaluator of formulas",
    "oscpack, the OSC library",
    "SpiderMonkey, the JavaScript engine of scripts",
    "PortMidi, the MIDI library",
    "PortAudio, audio input and output",
    "SoundTouch, beat detection",
    "libsquish, DXT compression",
    "liblzf, the LZF compression library",
    "lib3ds, 3D meshes",
    "GLEW, OpenGL extension loading",
    "stb_truetype, the text renderer's glyphs",
    "glm, matrix maths",
    "zlib and minizip, zip archives",
    "OpenSSL, password hashing",
    "libcurl, the update check",
    "libusb, USB DMX interfaces",
};

}  // namespace

wxString kro_dialog_about::hints_text()
{
    wxString text = wxGetTranslation("Welcome to the settings area of Kroventis");
    text += "\n\n\n";
    text += wxGetTranslation("Questions and answers: see README.md, which comes with Kroventis");
    text += "\n\n";
    // Each literal doubles as the lookup key of its translation, so a changed wording no longer
    // matches its catalogue entry and wxGetTranslation then returns the text as written here.
    for (const char *line : {"- Some settings need an application restart, marked (r)",
                             "- Some settings have a performance impact, marked (p)",
                             "- Some settings have need a lot of system RAM marked (m)",
                             "- Some settings need a lot of GPU RAM, marked (gm)",
                             "- Some settings may imply a security risk, marked (s) (opening network ports etc.)"}) {
        text += wxGetTranslation(line);
        text += "\n";
    }
    text += "\n";
    text += wxGetTranslation("- Have fun!");
    return text;
}

wxString kro_dialog_about::about_text()
{
    wxString text = "\n\n";
    text += wxString(kro_product_name) + " " + kro_edition_text + "\n\n";
    text += wxString::FromUTF8(kro_full_version_text()) + "\n\n";
    text += wxGetTranslation("(please refer to this version on any reports)");
    text += "\n\n";
    text += wxGetTranslation("This Software uses");
    text += "\n";
    for (const char *line : library_lines)
        text += wxString(line) + "\n";
    text += "\n";
    text += wxGetTranslation("Many thanks to the authors of these libraries.");
    return text;
}

std::string kro_dialog_about::read_license_text()
{
    const std::string path = resource_path(license_file);
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) {
        // The buffer is sized to the full limit of 1048576 bytes first, then shrunk to what
        // arrived. A file of 12000 bytes ends the read early, gcount gives 12000 and the text
        // keeps exactly those bytes; the stream's failed state after such a short read is
        // expected.
        text.resize(size_t(license_max_bytes));
        in.read(&text[0], license_max_bytes);
        text.resize(size_t(in.gcount()));
    }
    // An empty file ends up here just like one that did not open, so the page has a line to show
    // in both cases.
    if (text.empty())
        return "The licence file " + path + " could not be read.";
    return text;
}

// The title and size arguments are ignored, and the position does not last, because Centre places
// the window anew at the end. A caller that wants another place has to move the dialog after
// construction.
kro_dialog_about::kro_dialog_about(wxWindow *parent, wxWindowID id, const wxString &, const wxPoint &position,
                                   const wxSize &, long style)
    : wxDialog(parent, id, wxGetTranslation("About Kroventis"), position, wxSize(900, 600), style),
      license(read_license_text())
{
    notebook = new wxNotebook(this, wxID_ANY);
    // The pages have to be children of the notebook for AddPage to take them. wxWidgets deletes
    // child windows with their parent, so these pointers must not be deleted by hand.
    hints_page = new wxPanel(notebook, wxID_ANY);
    license_page = new wxPanel(notebook, wxID_ANY);
    about_page = new wxPanel(notebook, wxID_ANY);
    hints_label = new wxStaticText(hints_page, wxID_ANY, hints_text());
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8, so the licence file has
    // to stay in that encoding for its page to show text.
    license_field = new wxTextCtrl(license_page, wxID_ANY, wxString::FromUTF8(license), wxDefaultPosition,
                                   wxDefaultSize, wxTE_MULTILINE);
    about_label = new wxStaticText(about_page, wxID_ANY, about_text());

    SetSize(900, 600);
    Move(100, 100);

    // A label gets proportion 0 and stays at its natural height; the licence field gets 1 with
    // wxEXPAND and so grows with the page when the dialog is resized.
    auto page_sizer = [](wxPanel *page, wxWindow *content, int proportion, int flags) {
        auto *sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(content, proportion, flags, 5);
        page->SetSizer(sizer);
    };
    page_sizer(hints_page, hints_label, 0, wxALL);
    page_sizer(license_page, license_field, 1, wxALL | wxEXPAND);
    page_sizer(about_page, about_label, 0, wxALL);
    notebook->AddPage(hints_page, wxGetTranslation("Hints"), true);
    notebook->AddPage(license_page, wxGetTranslation("License"));
    notebook->AddPage(about_page, wxGetTranslation("About"));

    auto *main = new wxBoxSizer(wxVERTICAL);
    main->Add(notebook, 1, wxEXPAND);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK), 0, wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL), 0, wxALL, 5);
    main->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
    SetSizer(main);
    Layout();
    Centre();
    notebook->SetSelection(0);
}
