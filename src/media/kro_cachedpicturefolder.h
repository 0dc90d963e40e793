#pragma once
// A numbered picture sequence (frame0001.png, frame0002.png, ... in one
// folder) played as one movie (kind 2): its frames are the matching picture
// files in the order of their numbers, decoded on demand, scaled to the size
// of the first one and kept in the pooled medium's frame slots, from which
// they are shown and compressed into the frame cache like a cached movie's.
//
// Whether a picture file opens as a sequence is asked once per folder and
// remembered under "/media/mediafilesettings/"; "open" of
// "/media/imagesequences/" false turns the detection off.
#include <wx/dir.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "media/kro_mediakinds.h"
#include "media/kro_pooledmedia.h"

class kro_cachedpicturefolder : public kro_pooledmedia {
public:
    kro_cachedpicturefolder();
    ~kro_cachedpicturefolder() override;

    int kind() override { return kro_kind_picturefolder; }
    bool open(const std::string &path) override;
    bool load_frame(int frame, int request) override;
    unsigned upload_frame(unsigned &texture, kro_media_user *user, int span) override;
    bool supports_slow_motion() override { return true; }
    // The newest modification time of the pictures of the frame's 50-frame
    // chunk; 0 when none could be read.
    int64_t source_time(long frame) override;

    // Milliseconds per frame of the compression's frame rate index (0 to 5:
    // 25, 30, 50, 60, 75, 100 frames a second); false for another index.
    static bool frame_period_of_index(int index, float &period_ms);

    // The frames' full paths in frame order.
    const std::vector<std::string> &frame_files() const { return files; }

protected:
    void close() override;

private:
    std::vector<std::string> files;
    std::map<long, int64_t> chunk_times;
};

// Whether the picture file belongs to a numbered sequence of at least 3
// files that is to open as one medium. Asks the operator on the GUI thread
// when the folder's answer is not stored yet; off the GUI thread, or for a
// peer's request, it answers true and stores nothing.
bool is_image_sequence(const std::string &file);
// Appends the files of the file's folder that match its numbered name (the
// same name with other digits in their place, letter case ignored) and
// returns the number of trailing digits of its base name; 0 (nothing
// appended) for a name without them.
int collect_sequence_files(const std::string &file, std::vector<std::string> &list);
// The frames in frame order: by the value of their number, then bytewise.
void sort_sequence_files(std::vector<std::string> &list, int digits);

// Walks one folder (not its subfolders) and collects the files that match
// a lower-case pattern ("?" any one character, "*" any run).
class kro_traverser : public wxDirTraverser {
public:
    kro_traverser(std::vector<std::string> &target, const std::string &pattern) : list(&target), pattern(pattern) {}
    wxDirTraverseResult OnFile(const wxString &path) override;
    wxDirTraverseResult OnDir(const wxString &) override { return wxDIR_IGNORE; }

private:
    std::vector<std::string> *list;
    std::string pattern;
};

// The picture-folder row of the media kinds, ahead of the still picture's.
extern const kro_mediakind kro_cachedpicturefolder_kind;
