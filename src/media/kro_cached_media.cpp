/*
 * Keeps the state that a medium shares with its clips and with the loader and compressor threads:
 * picture size and frame slots under format_lock, the two clip tables under user_lock. An open
 * stores its path through set_source_file, which works out and creates the cache folder, then
 * calls set_format, and from then on frame() can build the slots on first demand. Closing undoes
 * this but leaves the clip tables alone, so reopen can run both steps on the same object. Working
 * out a cache folder may ask the operator for a new root and store the answer.
 */
#include "media/kro_cached_media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/thread.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/kro_config.h"
#include "core/kro_datapath.h"
#include "core/kro_error.h"
#include "core/kro_startupchecks.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_dxt.h"
#include "media/kro_memcachefile.h"
#include "media/kro_texturepool.h"

namespace {

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "./";
    return path.substr(0, slash + 1);
}

std::string file_name_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string with_separator(std::string path)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

bool folder_exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with permissions 0777 (before the umask).
bool make_folders(const std::string &path)
{
    if (path.empty())
        return false;
    std::string partial;
    // The search starts one character in, so a leading "/" is never tried as a folder: "/a/b"
    // gives "/a", then "/a/b".
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty() || folder_exists(partial))
            continue;
        // EEXIST is let through because another thread or process may have made the folder since
        // the test; a plain file of that name is caught by the final folder_exists.
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return folder_exists(path);
}

// Absolute and without "." and ".." parts, so that one file has one name.
std::string absolute(const std::string &path)
{
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec)
        return path;
    return full.lexically_normal().string();
}

int default_folder_asker(const std::string &message, std::string &chosen)
{
    if (!wxTheApp || !wxThread::IsMain())
        return -1;
    const wxString dir = wxDirSelector(wxString::FromUTF8(message), wxEmptyString);
    if (dir.empty())
        return 0;
    chosen = dir.ToStdString();
    return 1;
}

}  // namespace

kro_cached_media::folder_asker kro_cached_media::ask_for_folder = default_folder_asker;

kro_cached_media::kro_cached_media() = default;

kro_cached_media::~kro_cached_media()
{
    // Chunks point into this medium's slots; they go first.
    delete_chunks_of(this);
    texture_pool().forget_load_records(this);
    delete_frame_slots();
    {
        kro_criticalregion_guard guard(user_lock);
        attached_clips.clear();
        clip_users.clear();
    }
}

void kro_cached_media::close()
{
    // Chunks point into this medium's slots; they go first.
    delete_chunks_of(this);
    texture_pool().forget_load_records(this);
    delete_frame_slots();
    error_text.clear();
    opening = false;
    no_reduction = false;
    alpha = false;
    lossless = false;
    video_codec.clear();
    pixel_format.clear();
    video_bitrate = 0;
    audio_codec.clear();
    audio_channels = 0;
    audio_samplerate = 0;
    audio_bitrate = 0;
    source_file.clear();
    cache_folder.clear();
    cache_complete = false;
    {
        kro_criticalregion_guard guard(format_lock);
        width = 0;
        height = 0;
        texture_scale_x = 1.0f;
        texture_scale_y = 1.0f;
        texture_width = 0;
        texture_height = 0;
        dxt_frame_bytes = 0;
    }
    frame_count = 0;
    frame_period = 0.0f;
}

bool kro_cached_media::reopen(const std::string &path)
{
    close();
    // Set after close(), which clears the flag.
    opening = true;
    const bool opened = open(path);
    opening = false;
    users_changed(user_count());
    return opened;
}

int kro_cached_media::get_width()
{
    kro_criticalregion_guard guard(format_lock);
    return width;
}

int kro_cached_media::get_height()
{
    kro_criticalregion_guard guard(format_lock);
    return height;
}

void kro_cached_media::get_frame_size(int &frame_width, int &frame_height)
{
    kro_criticalregion_guard guard(format_lock);
    frame_width = width;
    frame_height = height;
}

// The table is keyed by address, so attaching the same clip twice counts once. A null clip adds
// nothing, yet the sweep and the notification still run.
void kro_cached_media::attach_clip(bool add, const kro_wptr<kro_media_user> &clip)
{
    int count;
    {
        kro_criticalregion_guard guard(user_lock);
        if (add) {
            if (clip)
                attached_clips[clip.get_or_null()] = clip;
        } else {
            // A clip that has already died reads as null here and matches no key; the sweep below
            // drops its entry instead.
            attached_clips.erase(clip.get_or_null());
        }
        // Clips that died without signing off leave nothing behind.
        for (auto it = attached_clips.begin(); it != attached_clips.end();)
            it = it->second ? std::next(it) : attached_clips.erase(it);
        count = int(attached_clips.size());
    }
    // Called with user_lock released, so an override may call user_count(), which takes it.
    users_changed(count);
}

kro_cachedmediaframe *kro_cached_media::frame(long index)
{
    if (frame_count == 0)
        return nullptr;
    // The acquire pairs with the release store below: a thread that sees true also sees the filled
    // vector and can skip the lock.
    if (!slots_made.load(std::memory_order_acquire)) {
        // The loader and compressor threads may ask first: make them once.
        kro_criticalregion_guard guard(format_lock);
        if (frame_slots.empty()) {
            frame_slots.reserve(frame_count);
            for (unsigned i = 0; i < frame_count; ++i)
                frame_slots.push_back(new kro_cachedmediaframe(this, int(i)));
        }
        slots_made.store(true, std::memory_order_release);
    }
    // Out-of-range indices are clamped, not wrapped: with 10 frames, -3 gives slot 0 and 25 gives
    // slot 9.
    if (index < 0)
        index = 0;
    if (index > long(frame_slots.size()) - 1)
        index = long(frame_slots.size()) - 1;
    return frame_slots[size_t(index)];
}

std::string kro_cached_media::display_name() { return file_name_of(source_file); }

bool kro_cached_media::set_format(int new_width, int new_height, unsigned frames, float period_ms,
                                  bool new_alpha, bool new_lossless)
{
    if (frames == 0)
        return false;
    {
        kro_criticalregion_guard guard(format_lock);
        width = new_width;
        height = new_height;
    }
    frame_count = frames;
    frame_period = period_ms;
    alpha = new_alpha;
    lossless = new_lossless;
    // Needs the new size and alpha already stored, and format_lock released, since it takes that
    // lock itself.
    update_geometry();
    if (frames > 1)
        check_media_frame_period(double(period_ms), source_file);
    return true;
}

void kro_cached_media::update_geometry()
{
    kro_criticalregion_guard guard(format_lock);
    texture_width = width;
    texture_height = height;
    texture_scale_x = texture_width ? float(width) / float(texture_width) : 1.0f;
    texture_scale_y = texture_height ? float(height) / float(texture_height) : 1.0f;
    dxt_frame_bytes = unsigned(s3tc_compressed_size(width, height, alpha ? 0x83F3 : 0x83F0));
}

void kro_cached_media::set_source_file(const std::string &path)
{
    source_file = path;
    if (kind_number > 2)
        return;
    cache_folder = cache_folder_for(path, kind_number);
    // The trailing "/" is cut off for the folder calls. A failure is only logged: cache_folder
    // keeps its path and the open goes on.
    if (!cache_folder.empty() && !make_folders(cache_folder.substr(0, cache_folder.size() - 1)))
        log_message("cannot create the cache folder %s", cache_folder.c_str());
}

std::string kro_cached_media::cache_folder_name(const std::string &file)
{
    const std::string base = file_name_of(file);
    std::string name = base, ext;
    const size_t dot = base.rfind('.');
    // Only the last dot is dropped, so "a.tar.gz" gives "a.targz"; a leading dot is part of the
    // name, and ".mov" stays ".mov".
    if (dot != std::string::npos && dot > 0) {
        name = base.substr(0, dot);
        ext = base.substr(dot + 1);
    }
    std::string folder = name + ext;
    // A file named "...", "." or "" would otherwise name the root or its
    // parent: its chunks would land outside a folder of their own.
    if (folder.empty() || folder == "." || folder == "..")
        folder += "_";
    return folder;
}

std::string default_absolute_cache_folder()
{
    return kro_cache_home() + "/Kroventis/cache/";
}

std::string kro_cached_media::stored_absolute_cache_folder(kro_config &cfg)
{
    return cfg.get_string("/filecache/", "abspath", default_absolute_cache_folder());
}

std::string kro_cached_media::stored_relative_cache_folder(kro_config &cfg)
{
    return cfg.get_string("/filecache/", "relpath", "cache");
}

std::string kro_cached_media::cache_folder_for(const std::string &file, int mode)
{
    singleton_ref<kro_config> cfg;
    const int usecache = cfg->get_int("/filecache/", "usecache", 2);
    std::string root;
    if (mode == 2 || usecache == 1) {
        root = folder_of(absolute(file)) + stored_relative_cache_folder(*cfg) + "/";
    } else if (usecache == 0 || usecache == 2) {
        const std::string fallback = default_absolute_cache_folder();
        root = with_separator(stored_absolute_cache_folder(*cfg));
        if (!folder_exists(root))
            make_folders(root.substr(0, root.size() - 1));
        // Still missing after the attempt to create it, for instance for lack of permission. A
        // cancelled question (0) keeps this root, and the medium's folder is then placed below it
        // all the same.
        if (!folder_exists(root)) {
            char text[4400];
            std::snprintf(text, sizeof text, "The previous cachepath '%s' does not exist anymore.", root.c_str());
            std::string chosen;
            const int answer = ask_for_folder ? ask_for_folder(std::string(text) + " Please Choose another one.", chosen) : -1;
            if (answer < 0) {
                report_error(std::string(text) +
                             " / cannot handle under remote control. serve default path. performance warning");
                // Serves this call only: nothing is written to the configuration, so the next call
                // tries the stored path again.
                root = fallback;
                make_folders(root.substr(0, root.size() - 1));
            } else if (answer > 0) {
                root = with_separator(chosen);
                cfg->set_string("/filecache/", "abspath", root);
            }
        }
    }
    // A "usecache" other than 0, 1 or 2 sets no root and means no cache folder, unless mode 2 has
    // put it beside the medium.
    if (root.empty())
        return "";
    if (mode > 2)
        return root;
    return root + cache_folder_name(file) + "/";
}

unsigned kro_cached_media::wrap_frame_index(double position)
{
    if (frame_count == 0 || !std::isfinite(position))
        return 0;
    double f = std::floor(position);
    // The bounds keep the cast to int64_t defined: that type reaches about 9.22e18, which leaves
    // room for adding frame_count.
    if (f > 9e18)
        f = 9e18;
    if (f < -9e18)
        f = -9e18;
    // Adding frame_count first brings -1 to the last frame: with 10 frames it gives 9 % 10 = 9,
    // and 12.7 gives 22 % 10 = 2.
    const uint32_t sum = uint32_t(int64_t(frame_count) + int64_t(f));
    return sum % frame_count;
}

int kro_cached_media::rgb_frame_bytes()
{
    kro_criticalregion_guard guard(format_lock);
    return width * height * 3;
}

int kro_cached_media::rgba_frame_bytes()
{
    kro_criticalregion_guard guard(format_lock);
    return width * height * 4;
}

int kro_cached_media::user_count()
{
    kro_criticalregion_guard guard(user_lock);
    return int(attached_clips.size());
}

// A clip has to sign off while it is alive: removal looks up its address, which a dead clip's
// pointer no longer gives. An entry left behind is not swept here, and makes reset_user_clips
// throw.
void kro_cached_media::update_clip_users(bool add, const kro_wptr<kro_media_user> &clip)
{
    kro_criticalregion_guard guard(user_lock);
    if (add) {
        if (clip)
            clip_users[clip.get_or_null()] = clip;
    } else {
        clip_users.erase(clip.get_or_null());
    }
}

std::vector<kro_wptr<kro_media_user>> kro_cached_media::user_clips()
{
    kro_criticalregion_guard guard(user_lock);
    std::vector<kro_wptr<kro_media_user>> clips;
    for (auto &entry : clip_users)
        clips.push_back(entry.second);
    return clips;
}

// user_lock is free while the controls are reset. The first dead user ends the loop by its
// exception, so the clips after it are not reset.
void kro_cached_media::reset_user_clips()
{
    // Copied: the compressor thread may get here while clips change on the
    // GUI thread.
    for (auto &clip : user_clips()) {
        kro_media_user *c = clip.get();  // throws "Null pointer" for a user that is gone
        c->reset_controls();
    }
}

void kro_cached_media::collect_needed_chunks(std::vector<long> &first_frames)
{
    // Held while the clips answer, so chunks_needed runs under user_lock and must not wait for a
    // thread that wants it.
    kro_criticalregion_guard guard(user_lock);
    for (auto &entry : attached_clips) {
        kro_media_user *c = entry.second.get_or_null();
        if (c)
            c->chunks_needed(first_frames, -1);
    }
}

// Pointers handed out by frame() die here, so their holders have to let go first, as the chunks do
// in close().
void kro_cached_media::delete_frame_slots()
{
    kro_criticalregion_guard guard(format_lock);
    // Cleared under the lock, so the next frame() call takes it and builds a new set.
    slots_made = false;
    for (size_t i = frame_slots.size(); i-- > 0;)
        delete frame_slots[i];
    frame_slots.clear();
}
