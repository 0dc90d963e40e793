// The editor's packed show file and the path operations that keep media
// paths relative to it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tinyxml.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_platformutils.h"
#include "core/kro_ziparchive.h"
#include "core/kro_xmlreader.h"
#include "show/kro_editor.h"
#include "show/kro_set.h"

kro_editor_hooks editor_hooks;

namespace {

// The extension alone tells the archive's entries apart, so each member needs one of its own.
// save_file and load_file both build names here; a changed scheme would leave the entries of
// existing show files unfound, and load_file skips what it can't find.
wxString entry_name(const kro_filesaveable &member)
{
    return "kro_saved" + kro_filesaveable::wildcard_extension(member.get_wildcard(), false);
}

bool read_whole(const std::string &path, std::string &content)
{
    content.clear();
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    char block[4096];
    size_t got;
    // fread gives 0 at the end of the file and on an error alike. ferror tells them apart and has
    // to be asked before fclose; after an error content may hold part of the file.
    while ((got = std::fread(block, 1, sizeof block, in)) > 0)
        content.append(block, got);
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

// Creates the file (it must not exist yet, nor be a link) and writes it.
bool write_new(const std::string &path, const std::string &content)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < content.size()) {
        // write may take fewer bytes than asked, so the loop goes on from done: if 4096 of 10000
        // bytes are taken, the next call gets the other 5904. Zero or an error ends the loop, and
        // the size test below makes that a failure.
        const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
        if (wrote <= 0)
            break;
        done += size_t(wrote);
    }
    // close comes first in the condition, so the descriptor is given back after a short write too,
    // and an error from close counts as a failed write.
    return close(fd) == 0 && done == content.size();
}

// While members write their files the document keeps its name: only the
// finished show file names it.
class document_name_held {
public:
    // A moved-from std::function is in an unspecified state, so the hook is emptied explicitly;
    // name_document tests it before calling.
    document_name_held() : saved(std::move(set_hooks.set_document_name)) { set_hooks.set_document_name = nullptr; }
    ~document_name_held() { set_hooks.set_document_name = std::move(saved); }
    document_name_held(const document_name_held &) = delete;
    document_name_held &operator=(const document_name_held &) = delete;

private:
    std::function<void(const wxString &)> saved;
};

void name_document(const wxString &path)
{
    if (set_hooks.set_document_name)
        set_hooks.set_document_name(path);
}

}  // namespace

// Gives the members in the order in which they are saved and loaded, the set first. Parts that do
// not exist are left out, so the list is asked for afresh each time. The pointers are not owned by
// the caller.
std::vector<kro_filesaveable *> kro_editor::packed_show_members() const
{
    std::vector<kro_filesaveable *> members;
    if (global_set)
        members.push_back(global_set);
    members.push_back(const_cast<kro_livetracks *>(&live_tracks));
    members.push_back(const_cast<kro_preloadbank *>(&preload_bank));
    if (playlist)
        members.push_back(&playlist->file());
    if (keystone)
        members.push_back(&keystone->file());
    if (editor_hooks.upper_show_members)
        editor_hooks.upper_show_members(members);
    return members;
}

bool kro_editor::save_file(const wxFileName &file)
{
    wxFileName target(file);
    target.MakeAbsolute();
    // Set before the members write, so that make_relative_path already works against the new show
    // file's folder during the save.
    base_directory = target.GetPath();
    const std::string target_path = target.GetFullPath().utf8_string();

    kro_private_folder folder("kroshow");
    if (!folder.ok()) {
        report_error("Cannot save show file " + target_path + ": no temporary folder");
        return false;
    }
    std::vector<std::pair<std::string, std::string>> entries;
    {
        // The inner block ends this hold before name_document is called at the end; inside the
        // hold that call would find no hook and do nothing.
        document_name_held held;
        for (kro_filesaveable *member : packed_show_members()) {
            const std::string name = entry_name(*member).utf8_string();
            const std::string path = folder.path + "/" + name;
            std::string content;
            if (!member->save_to(wxString::FromUTF8(path.c_str())) || !read_whole(path, content)) {
                report_error("Cannot save show file " + target_path + ": " + name + " could not be written");
                return false;
            }
            entries.emplace_back(name, std::move(content));
        }
    }

    // The archive is made in the private folder, then replaces the target
    // whole, keeping its mode.
    const std::string archive = folder.path + "/show.zip";
    bool ok;
    {
        // The block ends the writer before the archive is read back. After the first failure ok
        // stays false, and the remaining add and finish calls are skipped.
        kro_zip_writer zip(archive);
        ok = zip.is_open();
        for (const auto &entry : entries)
            ok = ok && zip.add(entry.first, entry.second);
        ok = ok && zip.finish();
    }
    std::string bytes, failure;
    if (!ok || !read_whole(archive, bytes))
        failure = "the archive could not be written";
    else
        failure = kro_replace_file(target_path, bytes);
    if (!failure.empty()) {
        report_error("Cannot save show file " + target_path + ": " + failure);
        return false;
    }
    name_document(target.GetFullPath());
    return true;
}

bool kro_editor::load_file(const wxFileName &file)
{
    wxFileName source(file);
    source.MakeAbsolute();
    const std::string source_path = source.GetFullPath().utf8_string();

    kro_zip_reader zip(source_path);
    if (!zip.is_open()) {
        report_error("Cannot load show file " + source_path + ": it is not a show file");
        return false;
    }
    kro_private_folder folder("kroshow");
    if (!folder.ok()) {
        report_error("Cannot load show file " + source_path + ": no temporary folder");
        return false;
    }
    // Every present member is taken out and checked before anything changes.
    std::vector<std::pair<kro_filesaveable *, std::string>> extracted;
    for (kro_filesaveable *member : packed_show_members()) {
        const std::string name = entry_name(*member).utf8_string();
        if (!zip.locate(name))
            continue;
        std::string content;
        bool too_large = false;
        const std::string path = folder.path + "/" + name;
        if (!zip.read_current(member_limit, content, too_large)) {
            report_error("Cannot load show file " + source_path + ": entry " + name +
                         (too_large ? " is too large" : " is damaged"));
            return false;
        }
        if (!write_new(path, content)) {
            report_error("Cannot load show file " + source_path + ": " + name + " cannot be unpacked");
            return false;
        }
        // This parse only proves that the entry is readable XML. The document is dropped, and
        // load_from reads the unpacked file again later.
        TiXmlDocument document;
        const std::string why = kro_read_xml_file(path, document);
        if (!why.empty()) {
            report_error("Cannot load show file " + source_path + ": " + name + " is not readable: " + why);
            return false;
        }
        extracted.emplace_back(member, path);
    }

    // From here on the editor changes. The folder comes first so that resolve_relative_path can
    // find media while the members load, and the set is emptied even if the archive holds no entry
    // for it.
    base_directory = source.GetPath();
    if (global_set)
        global_set->clear();
    for (const auto &entry : extracted) {
        // Members loaded before this one keep their new content and the old set is gone, so there
        // is no way back; hence the message asks for a restart, and the document keeps its name.
        if (!entry.first->load_from(wxString::FromUTF8(entry.second.c_str()))) {
            report_error(wxGetTranslation("Could not load file, please restart").utf8_string());
            return false;
        }
    }
    name_document(source.GetFullPath());
    return true;
}

wxString kro_editor::make_relative_path(const wxString &path) const
{
    if (path.empty() || !wxFileName::FileExists(path))
        return path;
    wxFileName name(path);
    name.MakeRelativeTo(base_directory);
    return name.GetFullPath();
}

wxString kro_editor::resolve_relative_path(const wxString &stored) const
{
    // Absolute paths, and any path while no show file set the folder, are
    // opened as they stand.
    if (stored.empty() || base_directory.empty() || wxFileName(stored).IsAbsolute())
        return stored;
    // With the folder /shows/a, the stored clips/../x.mov is tested as /shows/a/clips/../x.mov and
    // returned as /shows/a/x.mov. A path that leaves the folder or names no existing file comes
    // back as stored.
    const wxString candidate = base_directory + "/" + stored;
    if (!path_stays_inside(candidate.utf8_string()) || !wxFileName::FileExists(candidate))
        return stored;
    wxFileName name(candidate);
    name.Normalize(wxPATH_NORM_DOTS);
    return name.GetFullPath();
}
