#include "media/kro_globalmediacache.h"

#include "core/kro_platformutils.h"

#include <GL/glew.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/confbase.h>
#include <wx/intl.h>
#include <wx/thread.h>

// After the toolkit headers: its Windows type names confuse them otherwise.
#include <FreeImage.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <typeinfo>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "media/kro_cached_media.h"
#include "media/kro_cached_pic.h"
#include "media/kro_decoderthreads.h"
#include "media/kro_memcachefile.h"
#include "media/kro_pooledmedia.h"
#include "show/kro_editor.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetregistry.h"

kro_globalmediacache *global_mediacache = nullptr;

namespace {

// Owns the media, keyed by the name each was asked for, bytewise.
std::map<std::string, kro_cached_media *> &name_map()
{
    static auto *map = new std::map<std::string, kro_cached_media *>();  // lives until exit
    return *map;
}

// The normalised absolute path of every registered medium, so that a file
// asked for first by a relative name and then by its absolute path (or the
// other way round) is one medium. Not owning.
std::map<std::string, kro_cached_media *> &absolute_index()
{
    static auto *map = new std::map<std::string, kro_cached_media *>();
    return *map;
}

// Old folder to the folder the operator named for its missing files.
std::map<std::string, std::string> &replacement_folders()
{
    static std::map<std::string, std::string> map;
    return map;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}


std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string full_name_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name without its extension, and the extension without its dot.
std::string stem_of(const std::string &path)
{
    const std::string name = full_name_of(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string extension_of(const std::string &path)
{
    const std::string name = full_name_of(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

std::string join(const std::string &folder, const std::string &name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Environment variables, "~", "." and ".." resolved, made absolute against
// the working folder; letter case kept.
std::string normalised(const std::string &name)
{
    std::string path = wxExpandEnvVars(wxString::FromUTF8(name)).utf8_string();
    if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
        const char *home = std::getenv("HOME");
        if (home)
            path = std::string(home) + path.substr(1);
    }
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), ec);
    return ec ? path : full.lexically_normal().string();
}

void sort_list(wxArrayString &list) { list.Sort(kro_globalmediacache::compare_media_names); }

int default_replacement_asker(const std::string &message, const std::string &start, std::string &chosen)
{
    if (!wxTheApp)
        return 0;
    const wxString folder = wxDirSelector(wxString::FromUTF8(message), wxString::FromUTF8(start),
                                          wxDD_DEFAULT_STYLE, wxDefaultPosition, wxTheApp->GetTopWindow());
    if (folder.empty())
        return 0;
    chosen = folder.utf8_string();
    return 1;
}

const char *refused_kind_text(int file_kind)
{
    switch (file_kind) {
    case kro_globalmediacache::file_avi:
    case kro_globalmediacache::file_mov: return "movies";
    case kro_globalmediacache::file_swf: return "Flash movies";
    case kro_globalmediacache::file_decoder: return "decoder movies";
    case kro_globalmediacache::file_text: return "text media";
    case kro_globalmediacache::file_videobridge: return "video bridges";
    default: return "this media type";
    }
}

}  // namespace

kro_globalmediacache::folder_asker kro_globalmediacache::ask_replacement_folder = default_replacement_asker;

kro_globalmediacache::kro_globalmediacache()
    : kro_filesaveable("footage", "Media files (*.jpg;*.avi;*.swf;*.*)|*.jpg;*.avi;*.swf;*.*",
                       wxGetTranslation("Open Media"), true)
{
    constructing = true;
    kro_texturepool::reset_trim_clock();
    // The toolkit's free-memory query needs the toolkit running; without it
    // the pool asks at its first relative budget.
    if (wxTheApp)
        kro_texturepool::take_free_memory_value();
    kro_texturepool::clear_texture_pool();
    // Without a current context (tools and tests that only open media by
    // name) there is nothing to make textures in.
    if (glGetString(GL_VERSION))
        kro_texturepool::create_placeholders();

    text_list.Add(wxGetTranslation("New Text"));
    kro_choice2::relabel_all();

    singleton_ref<kro_config> cfg;
    const int bridges = cfg->get_int("/media/jitter_bridges/", "open", 0);
    if (bridges > 0)
        log_message("not opening %d Jitter bridges -- Jitter bridges are not available in this version", bridges);

    try {
        if (cfg->get_bool("/media/live/", "open", true)) {
            // No capture devices are listed while live capture is not available.
            const bool ignore_unknown = cfg->get_bool("/media/live/", "ignoreunknown", true);
            for (const wxString &device : live_device_names)
                if (!ignore_unknown || is_live_device_known(device.utf8_string()))
                    open_live_device(device.utf8_string());
            open_live_device("Kroventis_01");
        }
    } catch (...) {
        report_error("Serious problems opening live devices");
    }
    constructing = false;
}

kro_globalmediacache::~kro_globalmediacache()
{
    try {
        delete_all_chunks();
        pooledmedia_free_scratch();
        kro_texturepool::clear_load_records();
    } catch (...) {
        log_message("media registry: the chunks could not be released");
    }
    // Out of the map before its destructor runs, so no medium finds itself.
    auto &map = name_map();
    while (!map.empty()) {
        kro_cached_media *medium = map.begin()->second;
        map.erase(map.begin());
        try {
            delete medium;
        } catch (...) {
            log_message("media registry: a medium failed while it was deleted");
        }
    }
    absolute_index().clear();
    try {
        clear_orphaned_decoders();
        kro_texturepool::clear_texture_pool();
    } catch (...) {
        log_message("media registry: the texture pool could not be emptied");
    }
}

bool kro_globalmediacache::load_files(const wxArrayString &names)
{
    std::vector<std::string> files;
    for (const wxString &name : names)
        files.push_back(name.utf8_string());
    open_files(files, -1, -1);
    return true;
}

int kro_globalmediacache::compare_media_names(const wxString &a, const wxString &b)
{
    const std::string na = lower(stem_of(a.utf8_string()));
    const std::string nb = lower(stem_of(b.utf8_string()));
    return na.compare(nb);
}

int kro_globalmediacache::media_kind_for_file(const std::string &file)
{
    if (file.empty())
        return file_unknown;
    if (FreeImage_GetFIFFromFilename(file.c_str()) != FIF_UNKNOWN)
        return file_picture;
    const std::string ext = lower(extension_of(file));
    if (ext == "krobridge")
        return file_videobridge;
    if (ext == "krotext")
        return file_text;
    if (stem_of(file).rfind("(kro_text)", 0) == 0)
        return file_text;
    if (ext == "swf")
        return file_swf;
    // The decoder's claim comes here once decoder movies exist.
    if (ext == "avi" || ext == "mpg" || ext == "mpeg")
        return file_avi;
    if (ext == "mov")
        return file_mov;
    return file_unknown;
}

bool kro_globalmediacache::missing_file_replacement(std::string &name)
{
    if (name.empty())
        return false;
    const bool missing = !path_stays_inside(name) || (!extension_of(name).empty() && !file_exists(name));
    if (!missing || !wxThread::IsMain())
        return false;
    singleton_ref<kro_config> cfg;
    if (!cfg->get_bool("/media/general/", "check_and_ask_for_alternative_path", false))
        return false;

    const std::string key = folder_of(name);
    const std::string base = full_name_of(name);
    auto known = replacement_folders().find(key);
    if (known != replacement_folders().end()) {
        const std::string candidate = join(known->second, base);
        if (file_exists(candidate)) {
            name = candidate;
            return true;
        }
    }
    std::string chosen;
    const std::string message = wxGetTranslation("Replacement path for").utf8_string() + " " + base;
    if (!ask_replacement_folder || ask_replacement_folder(message, key, chosen) != 1)
        return false;
    const std::string candidate = join(chosen, base);
    if (!file_exists(candidate))
        return false;
    replacement_folders()[key] = chosen;
    name = candidate;
    return true;
}

kro_cached_media *kro_globalmediacache::refuse(const std::string &name, const char *what)
{
    report_error("not opening " + name + " -- " + what + " cannot be opened in this version");
    return nullptr;
}

kro_cached_media *kro_globalmediacache::get_media(std::string &name, bool no_reduction, bool reload)
{
    if (lower(name) == "null")
        return nullptr;
    if (void *probe = std::malloc(52428800)) {
        std::free(probe);
    } else {
        report_error("P001 Performance error: no memory left");
        return nullptr;
    }
    // A reload reconstructs the medium the caller named, whatever step below
    // rewrites the name to.
    kro_cached_media *in_place = nullptr;
    if (reload) {
        auto it = name_map().find(name);
        if (it != name_map().end())
            in_place = it->second;
    }
    const bool replaced = missing_file_replacement(name);
    const std::string absolute = normalised(name);

    auto &map = name_map();
    if (!reload) {
        auto hit = map.find(name);
        if (hit != map.end())
            return hit->second;
        hit = map.find(absolute);
        if (hit != map.end())
            return hit->second;
        hit = absolute_index().find(absolute);
        if (hit != absolute_index().end())
            return hit->second;
    }

    const int file_kind = in_place ? int(file_picture) : media_kind_for_file(absolute);
    kro_cached_media *medium = nullptr;
    switch (file_kind) {
    case file_picture:
        // Numbered sequences become picture folders once that kind exists;
        // until then every picture opens on its own.
        medium = in_place ? new (in_place) kro_cached_pic() : new kro_cached_pic();
        break;
    case file_unknown:
        if (name == wxGetTranslation("New Text").utf8_string())
            return refuse(name, "text media");
        if (wxThread::IsMain())
            report_error("Error: Cannot open this media type: " + name);
        return nullptr;
    default:
        return refuse(name, refused_kind_text(file_kind));
    }

    try {
        medium->no_reduction = no_reduction;
        if (replaced)
            name = absolute;
        medium->opening = true;
        const bool opened = medium->open(name);
        if (opened)
            medium->opening = false;
        if (!opened) {
            std::string text = "not opening " + name;
            if (!medium->error_text.empty())
                text += " -- " + medium->error_text;
            report_error(text);
            if (in_place) {
                // Clips and the name map still point at it: it stays, unopened,
                // and shows the placeholder.
                medium->opening = false;
                return medium;
            }
            delete medium;
            return nullptr;
        }
        if (!in_place)
            map[name] = medium;
        absolute_index()[absolute] = medium;
        if (!reload && !no_reduction)
            add_to_lists(name, medium);
        return medium;
    } catch (...) {
        report_error("Error opening " + name + "\nNo media handler");
        if (in_place)
            return medium;
        delete medium;
        return nullptr;
    }
}

void kro_globalmediacache::add_to_lists(const std::string &name, kro_cached_media *medium)
{
    const wxString entry = wxString::FromUTF8(name);
    all_media.Add(entry);
    sort_list(all_media);
    wxArrayString *list = nullptr;
    switch (medium->kind()) {
    case 0: case kro_kind_quicktime: case kro_kind_picturefolder: case kro_kind_ffmpeg: list = &movie_list; break;
    case kro_kind_picture: list = &picture_list; break;
    case kro_kind_swf: list = &flash_list; break;
    case kro_kind_livecapture: list = &live_list; break;
    default: break;
    }
    if (list) {
        list->Add(entry);
        sort_list(*list);
    }
    kro_choice2::relabel_all();
}

kro_cached_media *kro_globalmediacache::reload_media(const std::string &name)
{
    auto it = name_map().find(name);
    if (it == name_map().end())
        return nullptr;
    kro_cached_media *medium = it->second;
    // Only still pictures reload, and only in their own memory: the object
    // must be exactly that class to be built again in place.
    if (!wxThread::IsMain() || !medium->is_reloadable() || !dynamic_cast<kro_cached_pic *>(medium) ||
        typeid(*medium) != typeid(kro_cached_pic))
        return medium;
    // The clips that show the medium keep pointing at it: the rebuilt object
    // learns them again.
    const std::vector<kro_wptr<kro_clip>> users = medium->user_clips();
    std::string copy = name;
    medium->~kro_cached_media();
    get_media(copy, false, true);
    kro_cached_media *rebuilt = name_map()[name];
    for (const kro_wptr<kro_clip> &clip : users) {
        if (!clip || !rebuilt)
            continue;
        rebuilt->update_clip_users(true, clip);
        rebuilt->attach_clip(true, clip);
    }
    return rebuilt;
}

void kro_globalmediacache::open_files(const std::vector<std::string> &files, int x, int y)
{
    if (files.empty()) {
        if (global_editor)
            global_editor->create_clip_for_media(nullptr);
        return;
    }
    for (const std::string &file : files) {
        std::string name = file;
        kro_cached_media *medium = get_media(name, false, false);
        if (!medium)
            continue;
        try {
            bool taken = false;
            if (widget_registry) {
                const std::deque<int> ids = widget_pick(x, y);
                if (!ids.empty()) {
                    kro_wptr<kro_widget> target = widget_registry->get_by_id(ids.front());
                    taken = target->receive_text(wxString::FromUTF8(name));
                }
            }
            if (!taken && global_editor)
                global_editor->create_clip_for_media(medium);
        } catch (const char *text) {
            report_error(std::string("cannot place ") + name + ": " + text);
        }
    }
}

void kro_globalmediacache::open_default_clip()
{
    singleton_ref<kro_config> cfg;
    const std::string clip = cfg->get_string("/windows/misc/", "defaultclip",
                                             std::string("footage") + "/" + "WalkingMan_Outline_Loop_.avi");
    std::vector<std::string> files;
    if (file_exists(clip))
        files.push_back(clip);
    open_files(files, -1, -1);
}

bool kro_globalmediacache::is_live_device_known(const std::string &device)
{
    if (device == "Kroventis_01")
        return true;
    std::string key = device;
    singleton_ref<kro_config> cfg;
    return cfg->get_string("/media/live/" + kro_config::sanitize_key(key) + "/", "opening_state", "unknown") ==
           "known";
}

bool kro_globalmediacache::open_live_device(const std::string &device)
{
    if (name_map().count(device))
        return true;
    // Live capture is not part of this version: at start-up that is only
    // noted, a user's request is answered with the reason.
    const std::string text = "not opening " + device + "  / live capture is not available in this version";
    if (constructing)
        log_string(text.c_str());
    else
        report_error(text);
    return false;
}

std::vector<kro_cached_media *> kro_globalmediacache::media_in_name_order() const
{
    std::vector<kro_cached_media *> media;
    media.reserve(name_map().size());
    for (auto &entry : name_map())
        media.push_back(entry.second);
    return media;
}

size_t kro_globalmediacache::media_count() const { return name_map().size(); }

void kro_globalmediacache::housekeeping() { kro_texturepool::housekeeping(media_in_name_order()); }

void kro_globalmediacache::full_cleanup() { kro_texturepool::full_cleanup(media_in_name_order()); }

void kro_globalmediacache::trim_memory() { kro_texturepool::trim_memory(media_in_name_order(), show_clock_ms.load()); }

void kro_globalmediacache::prewarm_textures(std::vector<t_texture> &list)
{
    // One render-size entry per track joins here once the track manager
    // lists its tracks.
    kro_texturepool::prewarm_textures(list);
}
