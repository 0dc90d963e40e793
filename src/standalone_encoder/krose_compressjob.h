#pragma once
// The compression job: a movie file or a numbered image sequence becomes the
// cache chunk files of the main program's media cache (50 frames each, see
// media/kro_cachechunk.h) and a video-information file beside them.
//
// "krovideoinfo.krovideoinfo", TinyXML's standard formatting, no declaration:
//   <KROVideoinfo kroversion="2612">
//       <videoinfo width=".." height=".." length="frames" millisperframe=".." />
//   </KROVideoinfo>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "standalone_encoder/krose_compressiontask.h"

// What a job needs of the thread that runs it.
class krose_jobhost {
public:
    virtual ~krose_jobhost() = default;
    // The worker is asked to stop, or the window's running flag is clear.
    virtual bool job_cancelled() = 0;
    // Posts one of the encoder's events with a text to the window.
    virtual void post_job_event(wxEventType type, const wxString &text) = 0;
    // Frame compressors started per batch, at least 1.
    virtual int compressor_count() = 0;
    virtual void set_active_compressors(int count) = 0;
};

// Texts the job returns.
extern const char *const krose_no_error;  // "No error"

// How a job runs its frames. fast: the frame count read from the movie's
// packets, one frame in flight per compressor, each compressor making its
// own picture (decoding it too when every frame is a key frame). reference:
// the frames counted by decoding, one frame at a time, the job's thread
// decoding and copying each picture; it writes the same files.
enum class krose_schedule { fast, reference };

// Runs one job on the calling thread. Sets job.status to "Error" on entry and
// to "Ready" when the job ends normally; returns "No error" or the failure.
// Unexpected failures (memory exhausted) are thrown.
std::string compress_job(krose_jobhost &worker, compressiontask &job,
                         krose_schedule schedule = krose_schedule::fast);

// True when the image library knows the file name's extension.
bool is_image_file(const std::string &path);
// The name pattern of the sequence a file belongs to: its trailing run of
// digits and signs replaced by as many '?' ("shot0001.png" gives "shot????.png").
std::string sequence_pattern(const std::string &file_name);
// Full paths of the plain files beside path that match its pattern, in
// ascending name order.
std::vector<std::string> sequence_files(const std::string &path);
// The medium's cache folder with a trailing separator, created when missing:
// the folder the main program reads (kro_cached_media::cache_folder_for, a
// movie as a movie, an image sequence as a picture folder). Empty when the
// cache mode gives no folder, when a movie's common root is needed and
// "abspath" is not set, or when the folder cannot be made.
std::string cache_dir_for(const std::string &file, bool is_image_sequence);
// Writes "krovideoinfo.krovideoinfo" into the folder (trailing separator);
// false when the file cannot be written.
bool write_videoinfo(const std::string &cache_dir, int width, int height, int frames,
                     int millis_per_frame);
