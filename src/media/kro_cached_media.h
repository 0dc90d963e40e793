#pragma once
// Base of every medium: the source file and its cache folder, geometry and
// frame timing, one frame slot per frame, media information for the clip
// menu, and the clips that use the medium. The media registry creates, opens
// and deletes media; the compressor and the chunk loader reach them from
// their own threads, everything else uses them on the GUI thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "media/kro_mediauser.h"
#include "media/kro_planepicture.h"
#include "platform/kro_criticalregion.h"
#include "widgets/kro_ptrbase.h"

class kro_config;
class TiXmlNode;
namespace osc {
class ReceivedMessage;
}
class kro_cachedmediaframe;

// Kind numbers; kinds up to 3 are cached in chunk files.
enum : int {
    kro_kind_quicktime = 1,
    kro_kind_picturefolder = 2,
    kro_kind_picture = 4,
    kro_kind_swf = 5,
    kro_kind_livecapture = 6,
    kro_kind_ffmpeg = 7,
    kro_kind_jitter = 8,
    kro_kind_text = 9,
    kro_kind_videobridge = 10,
    kro_kind_none = 11,
};

class kro_cached_media {
public:
    kro_cached_media();
    virtual ~kro_cached_media();
    kro_cached_media(const kro_cached_media &) = delete;
    kro_cached_media &operator=(const kro_cached_media &) = delete;

    // --- the operations every kind may override, in slot order
    virtual void save_xml(TiXmlNode *) {}
    virtual void load_xml(TiXmlNode *) {}
    // A remote command addressed to the medium (message, rest of the address).
    virtual bool osc_command(const osc::ReceivedMessage & /*message*/, const std::string & /*rest*/)
    {
        return false;
    }
    virtual int kind() = 0;
    // The part of an open that may run on a worker thread before open (no
    // GL, no dialog, no shared state): probing the file. False when the
    // file cannot be opened (error_text says why); open then fails at once.
    virtual bool prepare_open(const std::string & /*path*/) { return true; }
    virtual bool open(const std::string &path) = 0;
    // Makes the frame's data available in its slot; request 4 comes from the
    // cache compressor.
    virtual bool load_frame(int frame, int request) = 0;
    // Puts a frame into the caller's texture (in/out name); returns the name.
    virtual unsigned upload_frame(unsigned &texture, kro_media_user *user, int span) = 0;
    // A planar 4:2:0 medium's picture for the user as plane textures, for a
    // composition that samples them without the conversion. take: the
    // pictures come as planes from now on; otherwise a picture is given only
    // when it was uploaded as planes before, and the next ones come packed.
    // False where there are no planes (upload_frame and the conversion serve).
    virtual bool upload_planes(kro_plane_textures & /*planes*/, long /*frame*/, kro_media_user * /*user*/,
                               int /*span*/, bool /*take*/)
    {
        return false;
    }
    virtual void users_changed(int /*count*/) {}
    virtual void attach_clip(bool add, const kro_wptr<kro_media_user> &clip);
    virtual void housekeeping() {}
    // Whether the medium opened but its content then could not be read (a
    // picture whose decode failed after the open): it shows nothing, ever.
    virtual bool failed_after_open() const { return false; }
    // The user's speed factor and seek point; a kind that cannot follow
    // writes back what it does instead.
    virtual void set_speed(kro_media_user * /*user*/, double & /*factor*/) {}
    virtual void seek(kro_media_user * /*user*/, float /*frame*/, double & /*position*/) {}
    virtual double query_double() { return 0.0; }
    virtual bool frame_ready(kro_media_user * /*user*/, int /*frame*/) { return true; }
    // Whether the user's last upload gave a picture of the medium rather
    // than a placeholder standing for a frame not there yet.
    virtual bool frame_shown(kro_media_user * /*user*/) { return true; }
    // The number of the newest picture the user's pictures have reached, for
    // a medium whose pictures may lag the user's clock; -1 where they cannot.
    virtual long newest_picture(kro_media_user * /*user*/) { return -1; }
    virtual bool has_alpha() { return alpha; }
    virtual void set_lossless(bool value) { lossless = value; }
    virtual bool is_lossless() { return lossless; }
    virtual bool supports_slow_motion() { return false; }
    virtual bool is_yuv420() { return false; }
    // For a medium whose picture stays as it is in a kept texture of its
    // own: a number that changes whenever that picture is uploaded anew.
    // -1 while its frames may change or its picture is not uploaded yet.
    virtual long still_picture_version() { return -1; }
    virtual std::string conversion_shader_name() { return "0-No-Effect"; }
    virtual std::string slow_motion_shader_name() { return "sys_SlowMotion"; }
    // The slot of min(index, frame count - 1); all slots are made at the
    // first call. Only for media with at least one frame.
    virtual kro_cachedmediaframe *frame(long index);
    virtual void mouse_event(float /*x*/, float /*y*/, int /*status*/) {}
    virtual void release_user(kro_media_user * /*user*/) {}
    virtual void prepare_decoders() {}
    virtual bool is_reloadable() { return false; }
    // The source file's name with its extension.
    virtual std::string display_name();
    virtual int pool_state() { return 0; }
    virtual void set_cache_complete(bool value) { cache_complete = value; }
    // Milliseconds since 1970 of the frame's source data; a chunk file older
    // than this is stale.
    virtual int64_t source_time(long /*frame*/) { return 0; }
    virtual void reserved_1() {}
    virtual void reserved_2() {}
    virtual bool has_audio() { return false; }
    // False (changing nothing) for zero frames.
    virtual bool set_format(int width, int height, unsigned frames, float period_ms, bool alpha,
                            bool lossless);

    // --- shared operations
    // Closes the medium and opens the path again in this same object: every
    // pointer to it stays valid and its users stay its users (told once it
    // is open again). False, with the error text set, when it cannot be
    // opened; the medium then stays, unopened, and shows its placeholder.
    bool reopen(const std::string &path);
    // The registry's reload of the medium's file: reopen, unless the kind
    // keeps showing what it shows until the file has been read again
    // (pictures), which a file that no longer decodes then leaves as it was.
    virtual bool reload_file(const std::string &path) { return reopen(path); }

    // Stores the source file; kinds up to 2 also get their cache folder,
    // created with its parents.
    void set_source_file(const std::string &path);
    void set_name(const std::string &path) { set_source_file(path); }
    // The cache folder (with a trailing "/") of a media file; mode is the
    // kind number, 2 always places it beside the medium, modes above 2 give
    // the cache root itself. Reads "usecache", "relpath", "abspath" of
    // "/filecache/".
    static std::string cache_folder_for(const std::string &file, int mode);
    // The absolute cache root as stored ("abspath" of "/filecache/", with
    // default_absolute_cache_folder as its default), as every reader reads it.
    static std::string stored_absolute_cache_folder(kro_config &cfg);
    // The name of the cache folder beside each medium in the relative mode
    // ("relpath" of "/filecache/", default "cache").
    static std::string stored_relative_cache_folder(kro_config &cfg);
    // The folder name a media file's chunks get below the cache root: its
    // name and extension written together without the dot ("clip.mov" gives
    // "clipmov"). The standalone encoder writes its chunks through
    // cache_folder_for too, so both programs use the same folder.
    static std::string cache_folder_name(const std::string &file);

    // The frame size, read under the format lock.
    int get_width();
    int get_height();
    void get_frame_size(int &frame_width, int &frame_height);

    unsigned wrap_frame_index(double position);
    int rgb_frame_bytes();
    int rgba_frame_bytes();
    int user_count();
    // Clip users: kept by the clip itself, no lock, no notification.
    void update_clip_users(bool add, const kro_wptr<kro_media_user> &clip);
    // The clip users, copied under the lock.
    std::vector<kro_wptr<kro_media_user>> user_clips();
    // Resets the controls of every clip user; throws "Null pointer" for a
    // user that no longer exists.
    void reset_user_clips();
    void delete_frame_slots();
    void update_geometry();
    // Appends the first frames of the chunks the attached clips play next
    // (their default look-ahead); attached clips that are gone are skipped.
    void collect_needed_chunks(std::vector<long> &first_frames);

    // Asks the operator for another cache root: 1 chosen (stored in chosen),
    // 0 cancelled, -1 cannot ask (not the GUI thread). The default shows a
    // folder chooser when a wx GUI runs on the calling thread; tests replace it.
    using folder_asker = std::function<int(const std::string &message, std::string &chosen)>;
    static folder_asker ask_for_folder;

    // --- fields
    std::string error_text;
    bool opening = false;
    int kind_number = kro_kind_none;
    bool no_reduction = false;
    bool alpha = false;
    bool lossless = false;
    std::string video_codec;
    std::string pixel_format;
    int video_bitrate = 0;
    std::string audio_codec;
    int audio_channels = 0;
    int audio_samplerate = 0;
    int audio_bitrate = 0;
    std::string source_file;   // full path
    std::string cache_folder;  // with trailing "/", empty for uncached kinds
    bool cache_complete = false;
    unsigned frame_count = 0;
    float frame_period = 0.0f;  // milliseconds per frame
    float texture_scale_x = 1.0f;
    float texture_scale_y = 1.0f;
    int texture_width = 0;
    int texture_height = 0;
    unsigned dxt_frame_bytes = 0;

protected:
    // Drops everything open made, back to the state of a new medium of the
    // kind; the kind number, the users and the locks stay. A kind with state
    // of its own extends it (its own part first, then this).
    virtual void close();

    kro_criticalregion format_lock;  // width and height for the frame-size operations; making the slots
    kro_criticalregion user_lock;    // the clip users and the attached clips

    std::vector<kro_cachedmediaframe *> frame_slots;
    std::atomic<bool> slots_made{false};

private:
    // Under format_lock.
    int width = 0;
    int height = 0;
    // Under user_lock. Keyed by the user's address at insertion: a weak
    // pointer is nulled in place when its user dies, so it cannot be an
    // ordering key.
    std::map<const kro_media_user *, kro_wptr<kro_media_user>> clip_users;
    std::map<const kro_media_user *, kro_wptr<kro_media_user>> attached_clips;
};

// The absolute cache root a store without "abspath" gets:
// "$XDG_CACHE_HOME/Kroventis/cache/" ($HOME/.cache when unset or not
// absolute), ending in "/".
std::string default_absolute_cache_folder();
