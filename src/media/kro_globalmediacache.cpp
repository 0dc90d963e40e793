/*
 * Keeps the open media findable by name and by absolute path, and opens, reloads and finally
 * deletes them. get_media opens at once; open_media_in_background lets a worker recognise and
 * prepare the file, and finish_background_opens, run from housekeeping, does the rest on the GUI
 * thread. Both ways end in open_new, which registers the medium or deletes it. The loader thread
 * walks media_by_name, so changes to that map are made under map_lock, while lookups on the GUI
 * thread go without it. Media are deleted only after the compressor and loader threads have let go
 * of them.
 */
#include "media/kro_globalmediacache.h"

#include "core/kro_platformutils.h"

#include <GL/glew.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/confbase.h>
#include <wx/intl.h>
#include <wx/thread.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_peeraccess.h"
#include "media/kro_cached_media.h"
#include "media/kro_cached_pic.h"
#include "media/kro_cachedquicktime.h"
#include "media/kro_compressthread.h"
#include "media/kro_queueingcacheloader.h"
#include "media/kro_decoderthreads.h"
#include "media/kro_ffmpegmedia.h"
#include "media/kro_mediakinds.h"
// Picture sequences, text and live media: asked about and made here.
#include "core/kro_peeraccess.h"
#include "media/kro_cachedpicturefolder.h"
#include "media/kro_cachedtext.h"
#include "media/kro_livecapture.h"
#include "media/kro_bridgeformat.h"
#include "media/kro_mediaclassjitter.h"
#include "media/kro_memcachefile.h"
#include "media/kro_pooledmedia.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_skin.h"
#include "widgets/kro_widgetmedia.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetregistry.h"

// The widget hooks test this at each call, so they may be installed while it is still null.
kro_globalmediacache *global_mediacache = nullptr;

// One file opened on a worker: the worker recognises its kind and, for a
// kind that can, prepares the medium; the GUI thread does the rest.
struct kro_globalmediacache::background_open {
    std::string name, absolute;
    bool replaced = false;
    // Everyone who asked for the same absolute path while it was being opened; all of them are
    // answered from the one open.
    std::vector<std::pair<media_ready, media_failed>> waiting;
    std::thread worker;
    // Set as the worker's last step. kind and prepared belong to the worker until the GUI thread
    // reads true here, and to the GUI thread afterwards.
    std::atomic<bool> done{false};
    // Asked for while a peer's request was handled: finished without any
    // question to the operator, its failure going to the log window as the
    // request's own errors do.
    bool from_peer = false;
    const kro_mediakind *kind = nullptr;
    // Owned by the job until open_new takes it over; a medium that is not needed any more is
    // deleted with the job.
    std::unique_ptr<kro_cached_media> prepared;
};

namespace {

// Folders count as existing too; reload_media makes its own test for a regular file.
bool file_exists(const std::string &path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}


std::string lower(std::string text)
{
    // std::tolower is undefined for negative values, so the bytes of a UTF-8 name are passed as
    // unsigned.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The root keeps its slash: "/a.avi" gives "/", "/m/a.avi" gives "/m", and a bare "a.avi" gives an
// empty folder.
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
    // Only the last dot counts, and a leading one does not: "clip.v2.avi" gives "clip.v2", and
    // ".hidden" stays whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool has_extension(const std::string &path)
{
    const std::string name = full_name_of(path);
    const size_t dot = name.rfind('.');
    // A dot at the very end makes no extension either, so "clip." has none.
    return dot != std::string::npos && dot != 0 && dot + 1 < name.size();
}

std::string join(const std::string &folder, const std::string &name)
{
    // An empty folder adds no slash; that would turn a relative name into one at the root.
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Environment variables, "~", "." and ".." resolved, made absolute against
// the working folder; letter case kept.
std::string normalised(const std::string &name)
{
    std::string path = wxExpandEnvVars(wxString::FromUTF8(name)).utf8_string();
    // Only the user's own home is resolved; a name such as "~other/a.avi" is left as it is.
    if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
        const char *home = std::getenv("HOME");
        if (home)
            path = std::string(home) + path.substr(1);
    }
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), ec);
    // Worked out from the text alone: "/m/x/../a.avi" becomes "/m/a.avi". Links are not followed,
    // so a file reached through two links has two absolute names here. When no absolute path can
    // be made, the expanded name is used.
    return ec ? path : full.lexically_normal().string();
}

void sort_list(wxArrayString &list) { list.Sort(kro_globalmediacache::compare_media_names); }

bool default_memory_check()
{
    // Asks for 50 MiB (52428800 bytes) in one piece and gives it back at once, so nothing is
    // reserved for the open that follows.
    void *probe = std::malloc(52428800);
    std::free(probe);
    return probe != nullptr;
}

// Answers 1 with the folder in chosen, or 0 with chosen untouched when there is no application or
// the operator cancels.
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

}  // namespace

// These hooks can be replaced, and each is tested before it is called. An empty one has a plain
// meaning: no asker finds no replacement, no memory check counts as memory left, and no track
// counter counts as no tracks.
kro_globalmediacache::folder_asker kro_globalmediacache::ask_replacement_folder = default_replacement_asker;
kro_globalmediacache::clip_opener kro_globalmediacache::open_clip_hook;
kro_globalmediacache::track_counter kro_globalmediacache::track_count;
kro_globalmediacache::memory_check kro_globalmediacache::has_memory_left = default_memory_check;

bool kro_globalmediacache::memory_available()
{
    if (!has_memory_left || has_memory_left())
        return true;
    report_error("P001 Performance error: no memory left");
    return false;
}

kro_globalmediacache::kro_globalmediacache()
    : kro_filesaveable("footage", "Media files (*.jpg;*.avi;*.swf;*.*)|*.jpg;*.avi;*.swf;*.*",
                       wxGetTranslation("Open Media"), true)
{
    constructing = true;
    // compressor_thread owns the object and compress_thread only points at it; the destructor sets
    // that pointer to null once the thread has stopped.
    compressor_thread = std::make_unique<kro_compressthread>();
    compress_thread = compressor_thread.get();
    compressor_thread->start();
    // The loader gets a copy of the pointers, taken under the lock so that no medium is registered
    // during the walk. It goes on using them after the lock is released, which is why a medium has
    // to be released from the loader before it is deleted.
    loader_thread = std::make_unique<kro_queueingcacheloader>([this](std::vector<kro_cached_media *> &media) {
        std::lock_guard<std::mutex> guard(map_lock);
        for (auto &entry : media_by_name)
            media.push_back(entry.second);
    });
    loader_thread->start();
    texture_pool().reset_trim_clock();
    // The toolkit's free-memory query needs the toolkit running; without it
    // the pool asks at its first relative budget.
    if (wxTheApp)
        texture_pool().take_free_memory_value();
    texture_pool().clear_texture_pool();
    // Without a current context (tools and tests that only open media by
    // name) there is nothing to make textures in.
    if (glGetString(GL_VERSION))
        texture_pool().create_placeholders();

    text_list.Add(wxGetTranslation("New Text"));
    kro_choice2::relabel_all();

    singleton_ref<kro_config> cfg;
    open_jitter_bridges(cfg->get_int("/media/jitter_bridges/", "open", 0));

    // Live input is optional: a failure here is reported and the registry still comes up.
    try {
        if (cfg->get_bool("/media/live/", "open", true)) {
            if (!kro_livecapture::list_devices(live_device_names))
                log_string("live input: no video input devices can be listed");
            // While this is on, a listed device is opened only if an earlier open recorded it as
            // known.
            const bool ignore_unknown = cfg->get_bool("/media/live/", "ignoreunknown", true);
            for (const wxString &device : live_device_names)
                if (!ignore_unknown || is_live_device_known(device.utf8_string()))
                    open_live_device(device.utf8_string());
            // Asked for whether or not it was listed; if the loop opened it already, the call
            // returns at once.
            open_live_device("Kroventis_01");
        }
    } catch (...) {
        report_error("Serious problems opening live devices");
    }
    constructing = false;
}

// The order matters. Clearing alive turns a finish that is still posted into a no-op, the workers
// are joined before their jobs go, and both helper threads stop before the first medium is
// deleted. The texture pool is emptied last, after the media.
kro_globalmediacache::~kro_globalmediacache()
{
    *alive = false;
    // A worker still probing is waited for; what it made goes with it.
    for (auto &open : background_opens)
        if (open->worker.joinable())
            open->worker.join();
    background_opens.clear();
    // Neither thread may reach a medium once deletion starts.
    loader_thread->stop();
    compressor_thread->stop();
    compress_thread = nullptr;
    try {
        delete_all_chunks();
        pooledmedia_free_scratch();
        texture_pool().clear_load_records();
    } catch (...) {
        log_message("media registry: the chunks could not be released");
    }
    // Out of the map before its destructor runs, so no medium finds itself.
    auto &map = media_by_name;
    // The medium leaves the map under the lock but is deleted outside it, so its destructor does
    // not run with map_lock held. One that throws is logged and the rest are still deleted.
    while (!map.empty()) {
        kro_cached_media *medium = map.begin()->second;
        {
            std::lock_guard<std::mutex> guard(map_lock);
            map.erase(map.begin());
        }
        try {
            delete medium;
        } catch (...) {
            log_message("media registry: a medium failed while it was deleted");
        }
    }
    // This index owns nothing; its pointers were to the media just deleted.
    media_by_absolute.clear();
    // The skin's pictures were ours.
    skin::forget_pictures();
    try {
        clear_orphaned_decoders(true);
        texture_pool().clear_texture_pool();
    } catch (...) {
        log_message("media registry: the texture pool could not be emptied");
    }
}

// True says only that the opens were started. The files arrive later, and each failure is reported
// on its own. The position -1, -1 stands for files that were not dropped anywhere.
bool kro_globalmediacache::load_files(const wxArrayString &names)
{
    std::vector<std::string> files;
    for (const wxString &name : names)
        files.push_back(name.utf8_string());
    open_files(files, -1, -1);
    return true;
}

// Folder, extension and letter case do not count: "a/Clip.avi" and "b/clip.mov" compare as equal.
int kro_globalmediacache::compare_media_names(const wxString &a, const wxString &b)
{
    const std::string na = lower(stem_of(a.utf8_string()));
    const std::string nb = lower(stem_of(b.utf8_string()));
    return na.compare(nb);
}

int kro_globalmediacache::media_kind_for_file(const std::string &file)
{
    const kro_mediakind *kind = kro_media_kind_for_file(file);
    if (!kind)
        return int(kro_file_kind::unknown);
    // A kind that has to look at the file answers for itself; the others have one fixed answer.
    return int(kind->file_kind_of ? kind->file_kind_of(file) : kind->file_kind);
}

// Changes name and answers true only when a file really exists at the new place. In all other
// cases the name is left alone and the open goes on with it.
bool kro_globalmediacache::missing_file_replacement(std::string &name)
{
    if (name.empty())
        return false;
    // A name without an extension is not taken for a lost file, since it may be a device or a
    // text. A name that path_stays_inside turns down is treated as missing even if the file
    // exists.
    const bool missing = !path_stays_inside(name) || (has_extension(name) && !file_exists(name));
    // Both the remembered folders and the folder chooser belong to the GUI thread.
    if (!missing || !wxThread::IsMain())
        return false;
    singleton_ref<kro_config> cfg;
    if (!cfg->get_bool("/media/general/", "check_and_ask_for_alternative_path", false))
        return false;

    const std::string key = folder_of(name);
    const std::string base = full_name_of(name);
    // One answer serves a whole folder: once "/old/a.avi" was found in "/new", "/old/b.avi" is
    // looked for as "/new/b.avi" without asking. If it is not there, the operator is asked again.
    auto known = replacement_folders.find(key);
    if (known != replacement_folders.end()) {
        const std::string candidate = join(known->second, base);
        if (file_exists(candidate)) {
            name = candidate;
            return true;
        }
    }
    // A peer's request opens no folder chooser on the operator's screen.
    if (kro_in_peer_request())
        return false;
    std::string chosen;
    const std::string message = wxGetTranslation("Replacement path for").utf8_string() + " " + base;
    if (!ask_replacement_folder || ask_replacement_folder(message, key, chosen) != 1)
        return false;
    const std::string candidate = join(chosen, base);
    // A folder that lacks the file is not remembered, so a wrong choice does not decide for the
    // other files.
    if (!file_exists(candidate))
        return false;
    replacement_folders[key] = chosen;
    name = candidate;
    return true;
}

// Always answers null, so that a caller can report and return in one step.
kro_cached_media *kro_globalmediacache::refuse(const std::string &name, const char *what)
{
    report_error("not opening " + name + " -- " + what + " cannot be opened in this version");
    return nullptr;
}

std::string kro_globalmediacache::normalised_path(const std::string &name)
{
    return normalised(name);
}

kro_cached_media *kro_globalmediacache::get_media(std::string &name, bool no_reduction, bool reload)
{
    // In any letter case this name means "no medium" and is not an error.
    if (lower(name) == "null")
        return nullptr;
    if (!memory_available())
        return nullptr;
    // A reload reopens the medium the caller named, whatever step below
    // rewrites the name to.
    if (reload && media_by_name.count(name))
        return reload_media(name);
    // This may rewrite the caller's name; open_new may do so again, and the medium is registered
    // under the name that results.
    const bool replaced = missing_file_replacement(name);
    const std::string absolute = normalised(name);

    if (!reload)
        if (kro_cached_media *hit = registered(name, absolute))
            return hit;

    // The path is asked first. The name as given is the second try, for names that do not stand
    // for a file.
    const kro_mediakind *kind = kro_media_kind_for_file(absolute);
    if (!kind)
        kind = kro_media_kind_for_name(name);
    return open_new(name, absolute, kind, nullptr, no_reduction, reload, replaced);
}

// Three tries: the name as given, the absolute path as a name, then the index of absolute paths. A
// medium opened as "footage/a.avi" and asked for as "./footage/a.avi" is found by the third, so
// the file is not opened twice.
kro_cached_media *kro_globalmediacache::registered(const std::string &name, const std::string &absolute) const
{
    auto hit = media_by_name.find(name);
    if (hit != media_by_name.end())
        return hit->second;
    hit = media_by_name.find(absolute);
    if (hit != media_by_name.end())
        return hit->second;
    hit = media_by_absolute.find(absolute);
    if (hit != media_by_absolute.end())
        return hit->second;
    return nullptr;
}

kro_cached_media *kro_globalmediacache::open_new(std::string &name, const std::string &absolute,
                                                 const kro_mediakind *kind, kro_cached_media *made,
                                                 bool no_reduction, bool reload, bool replaced)
{
    // Only the GUI thread reports this; on another thread the caller learns of it by the null
    // alone.
    if (!kind) {
        if (wxThread::IsMain())
            report_error("Cannot open this media type: " + name);
        return nullptr;
    }
    if (!kind->create)
        return refuse(name, kind->refused ? kind->refused : "this media type");
    // made comes from a worker that called prepare_open on it, and it is owned from here on: it
    // ends up registered or deleted. Without it the open below does all the work itself.
    kro_cached_media *medium = made ? made : kind->create();

    // "New Text" asks for its text first; Cancel, or a peer's request, makes
    // no medium.
    if (kind == &kro_cachedtext_kind && name == kro_cachedtext::new_text_name()) {
        const std::string text =
            kro_in_peer_request() ? std::string("(kro_no_text)")
                                  : static_cast<kro_cachedtext *>(medium)->edit_text(name);
        // This text is the mark for "no text given". The medium was neither opened nor registered
        // yet, so it can be deleted directly.
        if (text == "(kro_no_text)") {
            if (kro_in_peer_request())
                log_error("not opening " + name + " -- a peer's request asks no text");
            delete medium;
            return nullptr;
        }
        name = text;
    }

    try {
        medium->no_reduction = no_reduction;
        // Registered under the path where the file was found, as the name that was asked for leads
        // nowhere.
        if (replaced)
            name = absolute;
        medium->opening = true;
        const bool opened = medium->open(name);
        if (!opened) {
            // Reported before the medium is deleted, since the reason is in its error_text.
            report_not_opened(name, medium);
            // The set-file step made the cache folder: a failed open leaves
            // none behind unless it holds chunks already.
            if (!medium->cache_folder.empty()) {
                std::error_code ec;
                const std::filesystem::path folder(medium->cache_folder);
                // Only an empty folder is removed. The error code keeps a folder that cannot be
                // read from throwing out of the clean-up.
                if (std::filesystem::is_empty(folder, ec) && !ec)
                    std::filesystem::remove(folder, ec);
            }
            // Opening may have handed the medium to the compressor or the loader; both have to let
            // go of it before the delete.
            retire(medium);
            delete medium;
            return nullptr;
        }
        medium->opening = false;
        // A text medium is known by the name its open gave it.
        if (kind == &kro_cachedtext_kind)
            name = medium->source_file;
        {
            // From here on the loader can see the medium, so it is registered only after its open
            // is complete.
            std::lock_guard<std::mutex> guard(map_lock);
            media_by_name[name] = medium;
        }
        media_by_absolute[absolute] = medium;
        // A reload is in the operator's lists already, and a medium opened without reduction is
        // kept out of them.
        if (!reload && !no_reduction)
            add_to_lists(name, medium);
        return medium;
    } catch (...) {
        report_error("Error opening " + name + "\nNo media handler");
        retire(medium);
        delete medium;
        return nullptr;
    }
}

// ready can be called before this returns, when the medium is open already or the name is "null";
// for "null" it gets a null medium. failed may be empty, ready may not. Otherwise the answer comes
// from finish_background_opens.
void kro_globalmediacache::open_media_in_background(const std::string &asked, media_ready ready,
                                                    media_failed failed)
{
    std::string name = asked;
    if (lower(name) == "null") {
        ready(nullptr);
        return;
    }
    if (!memory_available()) {
        if (failed)
            failed();
        return;
    }
    const bool replaced = missing_file_replacement(name);
    const std::string absolute = normalised(name);
    if (kro_cached_media *hit = registered(name, absolute)) {
        ready(hit);
        return;
    }
    // A second request for the same file joins the job instead of starting another worker;
    // otherwise two media would be made for one file.
    for (auto &open : background_opens)
        if (open->absolute == absolute) {
            open->waiting.emplace_back(std::move(ready), std::move(failed));
            return;
        }
    auto open = std::make_unique<background_open>();
    open->name = replaced ? absolute : name;
    open->absolute = absolute;
    open->replaced = replaced;
    open->from_peer = kro_in_peer_request();
    open->waiting.emplace_back(std::move(ready), std::move(failed));
    // The job lives on the heap, so this pointer stays good when background_opens grows or moves
    // its elements. The job must not go before its worker is joined.
    background_open *job = open.get();
    job->worker = std::thread([job] {
        try {
            job->kind = kro_media_kind_for_file(job->absolute);
            if (!job->kind)
                job->kind = kro_media_kind_for_name(job->name);
            // The decoder movies probe and decode their first picture here;
            // the cached movies read their files and check their cache
            // chunks, and only ask the operator how to compress on the GUI
            // thread.
            if (job->kind == &kro_ffmpegmedia_kind || job->kind == &kro_cachedquicktime_kind) {
                job->prepared.reset(job->kind->create());
                // The result is not looked at here: the medium keeps what was found, and its open
                // on the GUI thread makes the report.
                job->prepared->prepare_open(job->name);
            }
        } catch (...) {
            // A half-prepared medium is dropped. open_new then makes a fresh one, whose open meets
            // the trouble again where it can be reported.
            job->prepared.reset();
        }
        job->done = true;
    });
    background_opens.push_back(std::move(open));
}

void kro_globalmediacache::finish_outside_frame()
{
    // One posted call is enough, as it goes through all the finished jobs.
    if (finish_posted || !wxTheApp)
        return;
    finish_posted = true;
    // The call runs later from the event loop, when the registry may be gone. The weak pointer and
    // the flag behind it are checked before any member is touched.
    wxTheApp->CallAfter([this, still = std::weak_ptr<bool>(alive)] {
        const std::shared_ptr<bool> live = still.lock();
        if (!live || !*live)
            return;
        finish_posted = false;
        // Inside a frame (a box it opened): the next frame asks again.
        if (!frame_in_progress.load())
            finish_background_opens();
    });
}

void kro_globalmediacache::finish_background_opens()
{
    // Opening a medium can show a dialog whose event loop leads back here. The inner call leaves
    // at once, so jobs are not taken out of the list under the outer loop.
    if (finishing_opens)
        return;
    finishing_opens = true;
    struct finished {
        bool &flag;
        // Clears the flag on every way out, the early return and an exception included.
        ~finished() { flag = false; }
    } finished_scope{finishing_opens};
    for (size_t i = 0; i < background_opens.size();) {
        background_open &job = *background_opens[i];
        if (!job.done.load()) {
            ++i;
            // A job still running is passed over, so a small file may be ready before a large one
            // that was asked for earlier.
            continue;
        }
        // Opening these two kinds can put a question to the operator, and a dialog must not open
        // in the middle of a frame.
        const bool may_ask = job.kind == &kro_cachedpicturefolder_kind || job.kind == &kro_cachedquicktime_kind;
        if (may_ask && !job.from_peer && frame_in_progress.load() && wxTheApp) {
            // Later opens wait behind it: drops land in the order they came.
            finish_outside_frame();
            return;
        }
        // Taken out of the list before any callback runs, as a callback may ask for further files
        // and so change background_opens. The index is not advanced, since the next job moves into
        // this place.
        std::unique_ptr<background_open> open = std::move(background_opens[i]);
        background_opens.erase(background_opens.begin() + long(i));
        // done was the worker's last step, so this waits for next to nothing; a thread object
        // destroyed without a join would end the program.
        open->worker.join();
        // The worker cannot ask whether a numbered picture is a sequence:
        // the operator's own opens ask here; a peer's stay unasked.
        std::optional<kro_peer_scope> peer;
        if (open->from_peer)
            peer.emplace();
        else if (open->kind == &kro_cachedpicturefolder_kind)
            open->kind = kro_media_kind_for_file(open->absolute);
        // Looked up again because the same file may have been opened through get_media meanwhile.
        // That medium is then used, and the prepared one goes with the job.
        kro_cached_media *medium = registered(open->name, open->absolute);
        if (!medium)
            medium = open_new(open->name, open->absolute, open->kind, open->prepared.release(), false, false,
                              open->replaced);
        // Each caller is guarded by itself, so one that throws does not keep the others from their
        // answer.
        for (auto &[ready, failed] : open->waiting) {
            try {
                if (medium)
                    ready(medium);
                else if (failed)
                    failed();
            } catch (const char *text) {
                report_error(std::string("cannot place ") + open->name + ": " + text);
            } catch (...) {
                report_error("cannot place " + open->name);
            }
        }
    }
}

// Comes before the deletion of a medium that did not open, as either thread may hold its address.
void kro_globalmediacache::retire(kro_cached_media *medium)
{
    compressor_thread->remove_medium(medium);
    loader_thread->release(medium);
}

// "User Canceled" is compared letter by letter: a medium that words its cancel differently is
// reported as an error.
void kro_globalmediacache::report_not_opened(const std::string &name, const kro_cached_media *medium)
{
    std::string text = "not opening " + name;
    if (!medium->error_text.empty())
        text += " -- " + medium->error_text;
    // The operator's own "Do not import" is no error: a line in the log.
    if (medium->error_text == "User Canceled")
        log_string(text.c_str());
    else
        report_error(text);
}

void kro_globalmediacache::add_to_lists(const std::string &name, kro_cached_media *medium)
{
    const wxString entry = wxString::FromUTF8(name);
    all_media.Add(entry);
    sort_list(all_media);
    // The kind's row decides which list the name goes to. A kind without a row, or with none as
    // its list, appears in all_media alone.
    const kro_mediakind *kind = kro_media_kind_of(medium->kind());
    wxArrayString *list = nullptr;
    switch (kind ? kind->list : kro_media_list::none) {
    case kro_media_list::movies: list = &movie_list; break;
    case kro_media_list::pictures: list = &picture_list; break;
    case kro_media_list::flash: list = &flash_list; break;
    case kro_media_list::live: list = &live_list; break;
    case kro_media_list::none: break;
    }
    if (list) {
        list->Add(entry);
        sort_list(*list);
    }
    kro_choice2::relabel_all();
}

// Null only when the name is not registered. Otherwise the same medium comes back whether or not
// the reload worked, so pointers held by clips stay good.
kro_cached_media *kro_globalmediacache::reload_media(const std::string &name)
{
    auto it = media_by_name.find(name);
    if (it == media_by_name.end())
        return nullptr;
    kro_cached_media *medium = it->second;
    // Off the GUI thread, or for a medium that cannot be reloaded, this is a plain lookup.
    if (!wxThread::IsMain() || !medium->is_reloadable())
        return medium;
    // The medium stays where it is, under its name and with its clips; only
    // its file is read again (from its replacement folder when it moved).
    // A picture keeps what it shows until the file has decoded again; what
    // would make a reopen fail is checked before: a failed reload keeps the
    // medium showing what it showed.
    if (!memory_available())
        return medium;
    std::string path = name;
    const bool replaced = missing_file_replacement(path);
    const std::string absolute = normalised(path);
    if (replaced)
        path = absolute;
    struct stat st;
    // Tested before reload_file touches the medium, so a file that is gone, or a folder in its
    // place, costs nothing that is on show.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        report_error("not opening " + path + " -- file does not exist");
        return medium;
    }
    try {
        // A file that moved is entered under its new path as well. The older entry stays, so the
        // medium is found by both.
        if (medium->reload_file(path))
            media_by_absolute[absolute] = medium;
        else
            report_not_opened(path, medium);  // it stays, unopened, and shows the placeholder
    } catch (...) {
        medium->opening = false;  // closed by the reopen, and not opening any more
        report_error("Error opening " + path + "\nNo media handler");
    }
    return medium;
}

void kro_globalmediacache::open_files(const std::vector<std::string> &files, int x, int y)
{
    if (files.empty()) {
        // An empty list still calls the hook, with no medium; open_default_clip ends here when its
        // file does not exist.
        if (open_clip_hook)
            open_clip_hook(nullptr, -1, -1);
        return;
    }
    for (const std::string &file : files) {
        // Each file goes where it was dropped once it is open.
        open_media_in_background(file, [name = file, x, y](kro_cached_media *medium) {
            // A file named "null" arrives like this; there is nothing to place.
            if (!medium)
                return;
            try {
                bool taken = false;
                if (widget_registry) {
                    const std::deque<int> ids = widget_pick(x, y);
                    if (!ids.empty()) {
                        // The first widget picked at the drop position may take the name as text.
                        // Only when it refuses, or no widget is there, does the medium become a
                        // clip.
                        kro_wptr<kro_widget> target = widget_registry->get_by_id(ids.front());
                        taken = target->receive_text(wxString::FromUTF8(name));
                    }
                }
                if (!taken && open_clip_hook)
                    open_clip_hook(medium, x, y);
            } catch (const char *text) {
                // Caught for this file alone, so a failed placing does not disturb the others.
                report_error(std::string("cannot place ") + name + ": " + text);
            }
        });
    }
}

std::string kro_globalmediacache::default_clip_path()
{
    // A relative path, so it is looked up from the working folder.
    return std::string("footage") + "/" + "WalkingMan_Outline_Loop_.avi";
}

void kro_globalmediacache::open_default_clip()
{
    singleton_ref<kro_config> cfg;
    const std::string clip = cfg->get_string("/windows/misc/", "defaultclip", default_clip_path());
    std::vector<std::string> files;
    // A missing file is left out and open_files gets an empty list, which calls the clip hook
    // without a medium instead of reporting an error.
    if (file_exists(clip))
        files.push_back(clip);
    open_files(files, -1, -1);
}

// Answers from the settings entry that open_live_device writes after a good open; the built-in
// name needs none.
bool kro_globalmediacache::is_live_device_known(const std::string &device)
{
    if (device == "Kroventis_01")
        return true;
    std::string key = device;
    singleton_ref<kro_config> cfg;
    return cfg->get_string("/media/live/" + kro_config::sanitize_key(key) + "/", "opening_state", "unknown") ==
           "known";
}

// --- Jitter bridge channels, opened once at start-up (each failure is
// reported by the channel itself).
void kro_globalmediacache::open_jitter_bridges(int count)
{
    // A count of 0 or below opens nothing. A channel that fails or is registered already is
    // skipped, and the ones after it are still tried.
    for (int index = 0; index < count; ++index) {
        auto *medium = static_cast<kro_mediaclassjitter *>(kro_mediaclassjitter_kind.create());
        const std::string name = kro_jitter_channel_name(index);
        if (media_by_name.count(name) || !medium->open_index(index)) {
            delete medium;
            continue;
        }
        {
            // Registered only once it is open, and under the lock, as the loader thread is running
            // by now.
            std::lock_guard<std::mutex> guard(map_lock);
            media_by_name[name] = medium;
        }
        add_to_lists(name, medium);
    }
}

bool kro_globalmediacache::open_live_device(const std::string &device)
{
    // A device that is open already counts as success, so a second call does no harm.
    if (media_by_name.count(device))
        return true;
    std::string name = device;
    // The device's own failure is in the log already ("live input: ...").
    kro_cached_media *medium = kro_livecapture_kind.create();
    if (!medium->open(name)) {
        // It was not registered yet, so no other part of the registry knows of it.
        delete medium;
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(map_lock);
        media_by_name[name] = medium;
    }
    add_to_lists(name, medium);
    // A device that opened well is known from now on.
    if (device != "Kroventis_01") {
        // This entry is what lets the device open at the next start while unknown devices are
        // ignored.
        std::string key = device;
        singleton_ref<kro_config> cfg;
        cfg->set_string("/media/live/" + kro_config::sanitize_key(key) + "/", "opening_state", "known");
    }
    return true;
}

// The list is a copy, but its pointers are not owned and hold only until a medium is deleted. It
// reads the map without the lock, so it belongs on the thread that changes the map.
std::vector<kro_cached_media *> kro_globalmediacache::media_in_name_order() const
{
    std::vector<kro_cached_media *> media;
    media.reserve(media_by_name.size());
    for (auto &entry : media_by_name)
        media.push_back(entry.second);
    return media;
}

size_t kro_globalmediacache::media_count() const { return media_by_name.size(); }

// Finished opens come first, so that a medium registered in this round is already in the list the
// texture pool gets.
void kro_globalmediacache::housekeeping()
{
    finish_background_opens();
    compressor_thread->apply_pending_reports();
    texture_pool().housekeeping(media_in_name_order());
}

void kro_globalmediacache::full_cleanup() { texture_pool().full_cleanup(media_in_name_order()); }

void kro_globalmediacache::trim_memory()
{
    texture_pool().trim_memory(media_in_name_order(), show_clock_ms.load());
}

void kro_globalmediacache::prewarm_textures(std::vector<t_texture> &list)
{
    // Every track renders into a texture of the output's size each frame.
    const unsigned tracks = track_count ? track_count() : 0u;
    // One texture for each track is added behind what the caller listed: three tracks add three of
    // render_width by render_height. Without a counter none are added.
    for (unsigned i = 0; i < tracks; ++i)
        list.push_back(t_texture{render_width, render_height, GL_RGBA, kro_texture_kind::uncompressed});
    texture_pool().prewarm_textures(list);
}

// The hooks capture nothing and reach the registry through global_mediacache, so a widget that
// asks while there is none simply gets no medium.
void kro_globalmediacache::install_widget_media()
{
    widget_media.acquire_texture = [](int width, int height) {
        return acquire_texture(width, height, kro_texture_lifetime::kept, kro_texture_kind::uncompressed, GL_RGBA);
    };
    widget_media.open = [](const std::string &name) -> kro_cached_media * {
        return global_mediacache ? global_mediacache->get_media(name.c_str()) : nullptr;
    };
    widget_media.state = [](kro_cached_media *medium, int &width, int &height) {
        if (!medium)
            return kro_widget_media_state::failed;
        // Pictures load in the background, so they are asked about a failure or a load under way
        // before their size is trusted.
        if (auto *picture = dynamic_cast<kro_cached_pic *>(medium)) {
            if (picture->load_failed())
                return kro_widget_media_state::failed;
            if (picture->is_loading())
                return kro_widget_media_state::loading;
        }
        medium->get_frame_size(width, height);
        // 1 x 1 is the size of a picture whose loader has not delivered.
        return width == 1 && height == 1 ? kro_widget_media_state::loading : kro_widget_media_state::ready;
    };
    widget_media.frame = [](kro_cached_media *medium, float &u_extent, float &v_extent) -> unsigned {
        // Stays the answer when there is no medium, in which case the two extents keep the
        // caller's values.
        unsigned texture = texture_pool().placeholder_rgb();
        if (!medium)
            return texture;
        // A widget is no clip, so no user is passed. A decoder movie gives out no decoder without
        // a user and therefore shows its placeholder here.
        medium->upload_frame(texture, nullptr, 0);
        // Read after the upload, so that the extents belong to the texture just given.
        u_extent = medium->texture_scale_x;
        v_extent = medium->texture_scale_y;
        return texture;
    };
}
