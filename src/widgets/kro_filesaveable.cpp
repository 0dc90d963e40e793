#include "widgets/kro_filesaveable.h"

#include <algorithm>

#include <wx/filedlg.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_peeraccess.h"
#include "widgets/kro_asker.h"

namespace {
std::string section_of(const wxString &key)
{
    return "/filesaving/lastfile/" + std::string(key.utf8_str());
}

std::string utf8(const wxString &text)
{
    return std::string(text.utf8_str());
}
}  // namespace

kro_filesaveable::kro_filesaveable(const wxString &key, const wxString &wildcard, const wxString &message,
                                   bool multiple)
    : message(message), wildcard(wildcard), key(key), multiple(multiple ? 1 : 0)
{
    singleton_ref<kro_config> cfg;
    const std::string section = section_of(key);
    const wxString name = wxString::FromUTF8(cfg->get_string(section, "lastfilename", "").c_str());
    const wxString folder = wxString::FromUTF8(cfg->get_string(section, "lastdirname", "").c_str());
    if (!folder.empty() || !name.empty())
        remembered_file = wxFileName(folder + name);
}

kro_filesaveable::~kro_filesaveable()
{
    try {
        singleton_ref<kro_config> cfg;
        const std::string section = section_of(key);
        cfg->set_string(section, "lastfilename", utf8(remembered_file.GetFullName()));
        cfg->set_string(section, "lastdirname", utf8(remembered_file.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR)));
    } catch (...) {
        log_message("kro_filesaveable: could not keep the last file of %s", utf8(key).c_str());
    }
}

wxString kro_filesaveable::wildcard_extension(const wxString &wildcard, bool first)
{
    const int star = wildcard.Find('*', !first);
    if (star == wxNOT_FOUND)
        return wxString();
    wxString rest = wildcard.Mid(star + 1);
    // A described filter ("Set files (*.krs)|*.krs") continues after the
    // pattern; only the pattern itself is the extension.
    const size_t end = rest.find_first_of(wxS("|;) \t"));
    if (end != wxString::npos)
        rest = rest.Left(end);
    if (rest.find_first_of(wxS("*?")) != wxString::npos || rest == ".")
        return wxString();
    return rest;
}

bool kro_filesaveable::choose_file(bool open, bool overwrite_prompt)
{
    kro_asker &asker = current_asker();
    kro_file_request request;
    if (open)
        request.style = wxFD_OPEN | (multiple ? wxFD_MULTIPLE : 0);
    else
        request.style = wxFD_SAVE | (overwrite_prompt ? wxFD_OVERWRITE_PROMPT : 0);

    singleton_ref<kro_config> cfg;
    const std::string keyx = utf8(key) + "posx", keyy = utf8(key) + "posy";
    int x = cfg->get_int("filedialogproperties", keyx, 10);
    int y = cfg->get_int("filedialogproperties", keyy, 10);
    // Pulled back onto a smaller display than the one it was left on; a
    // position left of or above the display stays as stored.
    const wxSize display = asker.display_size();
    x = std::min(x, display.GetWidth() - 100);
    y = std::min(y, display.GetHeight() - 100);

    request.title = message + " ";
    request.folder = remembered_file.GetPath(wxPATH_GET_VOLUME);
    request.file = remembered_file.GetFullName();
    request.wildcard = wildcard;
    request.position = wxPoint(x, y);

    kro_file_reply reply;
    if (!asker.choose_file(request, reply) || reply.paths.IsEmpty())
        return false;

    cfg->set_int("filedialogproperties", keyx, reply.position.x);
    cfg->set_int("filedialogproperties", keyy, reply.position.y);
    chosen_files = reply.paths;
    wxString path = reply.paths[0];
    if (!wxFileName(path).HasExt())
        path += wildcard_extension(wildcard, true);
    remembered_file = wxFileName(path);
    return true;
}

wxString kro_filesaveable::current_file() const
{
    return remembered_file.IsOk() ? remembered_file.GetFullPath() : wxString();
}

bool kro_filesaveable::load_from(const wxString &path)
{
    const bool exists = !path.empty() && wxFileName::FileExists(path);
    if (!exists && kro_in_peer_request()) {
        // A peer's load reports and returns: the operator is not asked.
        report_error("File " + path.utf8_string() + " not loaded: it does not exist");
        return false;
    }
    if (exists) {
        remembered_file = wxFileName(path);
        chosen_files.Clear();
        chosen_files.Add(remembered_file.GetFullPath());
    } else if (!choose_file(true, false)) {
        return false;
    }
    // What a peer had loaded is saved only where the operator says.
    const bool by_peer = kro_in_peer_request();
    if (by_peer)
        peer_loaded = true;
    const bool ok = load_remembered();
    if (ok && !by_peer)
        peer_loaded = false;
    return ok;
}

namespace {
thread_local int dialog_loads = 0;
}  // namespace

bool kro_filesaveable::in_dialog_load() { return dialog_loads > 0; }

bool kro_filesaveable::load_dialog(bool choose_only)
{
    if (!choose_file(true, false))
        return false;
    if (choose_only)
        return true;
    struct counted {
        counted() { ++dialog_loads; }
        ~counted() { --dialog_loads; }
    } in_load;
    if (!load_remembered())
        return false;
    peer_loaded = false;
    return true;
}

bool kro_filesaveable::load_remembered()
{
    if (!load_file(remembered_file))
        return false;
    if (!load_files(wxArrayString(chosen_files)))
        return false;
    untitled = false;
    return true;
}

bool kro_filesaveable::save(bool overwrite_prompt)
{
    // The operator's save of a file a peer had loaded asks where to, as for
    // an untitled one, and asks before it writes over a file.
    const bool ask_target = peer_loaded && !kro_in_peer_request();
    const bool known = !untitled && !ask_target && remembered_file.IsOk() && remembered_file.FileExists();
    if (!known && !choose_file(false, overwrite_prompt || ask_target))
        return false;
    const bool ok = save_file(remembered_file);
    if (ok) {
        untitled = false;
        if (!kro_in_peer_request())
            peer_loaded = false;
    }
    return ok;
}

bool kro_filesaveable::save_as_dialog()
{
    if (!choose_file(false, true))
        return false;
    const bool ok = save_file(remembered_file);
    if (ok) {
        untitled = false;  // a plain save now writes there without asking
        peer_loaded = false;
    }
    return ok;
}

bool kro_filesaveable::save_to(const wxString &path)
{
    // Only the file name counts: a folder whose name holds the extension
    // text ("shows.krs/") must not stop it from being added.
    wxString target = path;
    const wxString extension = wildcard_extension(wildcard, false);
    if (!extension.empty() && !wxFileName(target).GetFullName().Lower().EndsWith(extension.Lower()))
        target += extension;
    return save_file(wxFileName(target));
}
