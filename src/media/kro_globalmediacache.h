#pragma once
// The one media registry of the program. Every user of a medium asks it by
// name; it decides from the name which kind the name denotes, opens the
// medium once, keeps it under its name and hands the same object to every
// later caller. It keeps the name lists of the clip's media drop-downs,
// replaces missing files by asking for their new folder, opens dropped or
// chosen files as clips, and runs the texture pool's upkeep and the memory
// trimmer over its media.
//
// Which kind a name denotes, how it is made and which list it joins come
// from the media kinds' table (kro_mediakinds.h). Opening dropped files as
// clips goes through open_clip_hook, which the shell installs.
//
// Created by the main canvas with the main GL context current; GUI thread.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/arrstr.h>

#include "core/kro_heapmanager.h"
#include "media/kro_texturepool.h"
#include "widgets/kro_filesaveable.h"

class kro_cached_media;
class kro_compressthread;
class kro_queueingcacheloader;
struct kro_mediakind;

class kro_globalmediacache : public kro_filesaveable {
public:
    using tex_proxy = kro_texturepool::tex_proxy;
    using t_texture = kro_texturepool::t_texture;

    kro_globalmediacache();
    ~kro_globalmediacache() override;
    kro_globalmediacache(const kro_globalmediacache &) = delete;
    kro_globalmediacache &operator=(const kro_globalmediacache &) = delete;

    // The open dialog's choice: opened as clips, as if dropped nowhere.
    bool load_files(const wxArrayString &names) override;

    // The medium registered under the name, opened first when needed; null
    // for "null" and for what cannot be opened. The name may be rewritten (a
    // replacement path for a missing file). With no_reduction the medium keeps
    // its full size and stays out of the lists.
    kro_cached_media *get_media(std::string &name, bool no_reduction = false, bool reload = false);
    kro_cached_media *get_media(const char *name, bool no_reduction = false)
    {
        std::string copy(name ? name : "");
        return get_media(copy, no_reduction, false);
    }
    // Opens the medium without holding up the frame loop: recognising the
    // file, opening and probing it (for the kinds that can, the decoder
    // movies) run on a worker thread; the rest of the open, and ready with
    // the medium, run on the GUI thread during a later housekeeping. A
    // medium already registered is handed to ready at once, and so is null
    // for the name "null" (in any case). A medium that fails to open is
    // reported once and ready is not called, so whoever asked stays as it
    // was; failed (when given) hears of it after the report. Requests for a
    // file already being opened wait for that one.
    using media_ready = std::function<void(kro_cached_media *medium)>;
    using media_failed = std::function<void()>;
    void open_media_in_background(const std::string &name, media_ready ready, media_failed failed = nullptr);
    // Opens being worked on or waiting for the GUI thread.
    size_t background_open_count() const { return background_opens.size(); }

    // The file kind (kro_file_kind's number) of the first media kind that
    // recognises the file; 11 (unknown) for none.
    static int media_kind_for_file(const std::string &file);
    // Environment variables, "~", "." and ".." resolved, absolute; case kept.
    static std::string normalised_path(const std::string &name);
    // True when the name was replaced by the file's path in another folder.
    bool missing_file_replacement(std::string &name);
    // Reopens a reloadable medium in place (kro_cached_media::reopen), so
    // every pointer to it stays valid and its clips keep it; the registered
    // medium, or null for an unknown name. Memory and the file are checked
    // first: when either fails, the failure is reported and the medium is
    // left as it was, still showing what it showed.
    kro_cached_media *reload_media(const std::string &name);

    // Whether there is memory left to open a medium (the default takes and
    // frees 50 MiB); tests replace it.
    using memory_check = std::function<bool()>;
    static memory_check has_memory_left;
    // Opens each file and hands it to the widget under the point (pixels of
    // the main canvas, y counted upwards), or to a new clip.
    void open_files(const std::vector<std::string> &files, int x, int y);
    void open_default_clip();
    // "/windows/misc/" "defaultclip" when the store has none: the demo
    // movie of the "footage" folder.
    static std::string default_clip_path();
    bool open_live_device(const std::string &device);
    // Opens Jitter bridge channels 0 to count - 1 into the live list.
    void open_jitter_bridges(int count);
    static bool is_live_device_known(const std::string &device);
    // The order of every list: file names without folder and extension,
    // lower-cased, compared bytewise.
    static int compare_media_names(const wxString &a, const wxString &b);

    // Per-frame upkeep and the memory budget (the texture pool's, over the
    // registered media in name order).
    void housekeeping();
    void full_cleanup();
    void trim_memory();
    // Appends one render-size (render_width x render_height) GL_RGBA
    // uncompressed entry per track, then warms the pool with the whole list.
    void prewarm_textures(std::vector<t_texture> &list);
    // The number of tracks of the track manager; installed by the shell.
    // Unset, prewarm_textures appends no track entries.
    using track_counter = std::function<unsigned()>;
    static track_counter track_count;

    // The pool's operations under the registry's names.
    static unsigned acquire_texture(int width, int height, kro_texture_lifetime lifetime, kro_texture_kind kind,
                                    int gl_format)
    {
        return texture_pool().acquire_texture(width, height, lifetime, kind, gl_format);
    }
    static void release_texture(unsigned &texture) { texture_pool().release_texture(texture); }
    static void release_textures_of_class(kro_texture_lifetime lifetime)
    {
        texture_pool().release_textures_of_class(lifetime);
    }
    static void release_scratch_textures() { texture_pool().release_scratch_textures(); }
    static void purge_free_textures() { texture_pool().purge_free_textures(); }
    static void texture_size(int target, unsigned texture, int &width, int &height)
    {
        texture_pool().texture_size(target, texture, width, height);
    }
    static bool texture_has_format(unsigned texture, int gl_format)
    {
        return texture_pool().texture_has_format(texture, gl_format);
    }

    // The registered media in name order (the trimmer's and the loader's walk).
    std::vector<kro_cached_media *> media_in_name_order() const;
    size_t media_count() const;

    // The background threads the registry owns: the compressor and the chunk
    // loader, started with the registry and stopped first at its end.
    kro_compressthread *compressor() { return compressor_thread.get(); }
    kro_queueingcacheloader *loader() { return loader_thread.get(); }

    // The lists behind the clip's media drop-downs.
    wxArrayString all_media;
    wxArrayString movie_list;
    wxArrayString live_list;
    wxArrayString flash_list;
    wxArrayString picture_list;
    wxArrayString text_list;
    wxArrayString live_device_names;
    bool quicktime_entered = false;

    // Asks for the folder that now holds a missing file: 1 chosen (in
    // chosen), 0 cancelled. The default shows a folder chooser over the main
    // window; tests replace it.
    using folder_asker =
        std::function<int(const std::string &message, const std::string &start_folder, std::string &chosen)>;
    static folder_asker ask_replacement_folder;

    // Opens a new listed clip showing the medium (null: an empty clip), for
    // the files open_files places nowhere else, at the point they were
    // dropped (canvas pixels, y upwards; negative without one). Installed by
    // the shell (the live editor makes the clip); unset, such files open no
    // clip.
    using clip_opener = std::function<void(kro_cached_media *medium, int x, int y)>;
    static clip_opener open_clip_hook;

    // Gives the widget set its textures and pictures (widget_media): the
    // atlas from the texture pool, pictures by name from the one registry
    // (none while there is no registry). Installed by the shell at start-up.
    static void install_widget_media();

private:
    struct background_open;
    // The registered medium of the name or its absolute path; null for none.
    kro_cached_media *registered(const std::string &name, const std::string &absolute) const;
    // Makes a medium of the kind (or takes made, prepared on a worker),
    // opens and registers it; null, reported, when it does not open.
    kro_cached_media *open_new(std::string &name, const std::string &absolute, const kro_mediakind *kind,
                               kro_cached_media *made, bool no_reduction, bool reload, bool replaced);
    // Finishes the background opens whose worker is done, in the order they
    // were asked for. An operator's open that may ask a question (a numbered
    // picture, a movie to compress) is not finished inside a frame: it is
    // finished from the event loop, where frames go on while it asks.
    void finish_background_opens();
    // Asks the event loop once to finish the opens outside a frame.
    void finish_outside_frame();
    void add_to_lists(const std::string &name, kro_cached_media *medium);
    // Refusal of the kinds whose media classes the program does not have.
    kro_cached_media *refuse(const std::string &name, const char *what);
    // The report of a medium that did not open.
    void report_not_opened(const std::string &name, const kro_cached_media *medium);
    // Makes both threads let go of a medium about to be deleted.
    void retire(kro_cached_media *medium);
    // False, reported, when has_memory_left says no.
    static bool memory_available();

    // Frame slots and chunk buffers of the media come from the memory pool;
    // keeping it for the registry's life keeps its freed blocks for reuse
    // between media.
    singleton_ref<kro_heapmanager> memory_pool;

    // Owns the media, keyed by the name each was asked for, bytewise.
    // Changed on the GUI thread under map_lock; the loader copies it under
    // the lock.
    std::map<std::string, kro_cached_media *> media_by_name;
    mutable std::mutex map_lock;
    std::unique_ptr<kro_compressthread> compressor_thread;
    std::unique_ptr<kro_queueingcacheloader> loader_thread;
    // The normalised absolute path of every registered medium, so that a
    // file asked for first by a relative name and then by its absolute path
    // (or the other way round) is one medium. Not owning.
    std::map<std::string, kro_cached_media *> media_by_absolute;
    // Old folder to the folder the operator named for its missing files.
    std::map<std::string, std::string> replacement_folders;
    bool constructing = false;
    std::vector<std::unique_ptr<background_open>> background_opens;
    // Set while the opens are finished: a frame that runs while one of them
    // asks the operator finishes none.
    bool finishing_opens = false;
    bool finish_posted = false;
    // Cleared when the registry goes: a finish posted to the event loop
    // then finds nothing to do.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// The one registry; null outside the main canvas's lifetime.
extern kro_globalmediacache *global_mediacache;
