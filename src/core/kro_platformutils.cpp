/*
 * Wraps screen-saver settings, pixel-buffer conversions, path checks, modal-dialog tracking and
 * per-user temporary folders in largely independent functions. The screen-saver pair shares one
 * remembered time-out: the first change saves it, and the restore writes it back and forgets it. A
 * file-scope hook object records dialogs as modal runs begin and end, for the top-dialog query to
 * read. Run folders carry their creator's pid in the name, which lets a later run tell leftovers
 * from folders still in use.
 */
#include "core/kro_platformutils.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/window.h>

#include "platform/kro_pointerwarp.h"
#include "platform/kro_screensaver.h"

wxDEFINE_EVENT(files_dropped_event, wxCommandEvent);

void set_full_keyboard_access(bool) {}

namespace {

// The server's time-out before this program first changed it; -1 while unchanged.
int &screensaver_timeout_found()
{
    static int found = -1;
    return found;
}

}  // namespace

void set_screensaver_idle(bool on)
{
    // A display that cannot be reached changes nothing and is not reported.
    int &found = screensaver_timeout_found();
    // Only the first change saves the time-out, and before setting the new one; otherwise a second
    // call would save this program's own 600 or 0.
    if (found < 0)
        found = kro_screensaver_timeout();
    kro_set_screensaver_timeout(on ? 600 : 0);
}

void restore_screensaver_idle()
{
    int &found = screensaver_timeout_found();
    if (found < 0)
        return;
    kro_set_screensaver_timeout(found);
    // Marks the setting unchanged again, so a second restore does nothing and a later change saves
    // afresh.
    found = -1;
}

void warp_mouse_cursor(int x, int y)
{
    kro_warp_pointer(x, y);
}

kro_filedroptarget::kro_filedroptarget(wxEvtHandler *target) : target_window(target) {}

kro_filedroptarget::kro_filedroptarget() = default;

kro_filedroptarget::kro_filedroptarget(const wxArrayString &names) : files(names) {}

bool kro_filedroptarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString &names)
{
    // Stored before the event goes out, because ProcessEvent runs the handler at once.
    files = names;
    if (target_window) {
        wxCommandEvent event(files_dropped_event, -1);
        target_window->ProcessEvent(event);
    }
    return true;
}

void swap_red_blue_rgb(unsigned char *buffer, long length)
{
    for (long i = 0; i + 2 < length; i += 3)
        std::swap(buffer[i], buffer[i + 2]);
}

void rotate_pixel_bytes(unsigned char *buffer, long length)
{
    for (long i = 0; i + 3 < length; i += 4) {
        const unsigned char first = buffer[i];
        buffer[i] = buffer[i + 1];
        buffer[i + 1] = buffer[i + 2];
        buffer[i + 2] = buffer[i + 3];
        buffer[i + 3] = first;
    }
}

void swap_rgba_bgra_bytes(unsigned char *buffer, long length)
{
    for (long i = 0; i + 3 < length; i += 4)
        std::swap(buffer[i], buffer[i + 2]);
}

// The source needs 3 bytes for every 4 of destination_length, so 8 reads 6. The buffers must not
// overlap: writing pixel 0 would overwrite the first byte of source pixel 1.
void expand_rgb_to_bgra(const unsigned char *source, unsigned char *destination, long destination_length)
{
    for (long pixel = 0; pixel < destination_length / 4; ++pixel) {
        const unsigned char *in = source + pixel * 3;
        unsigned char *out = destination + pixel * 4;
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
    }
}

void set_alpha_opaque(unsigned char *buffer, long length)
{
    for (long i = 3; i < length; i += 4)
        buffer[i] = 255;
}

unsigned next_power_of_two(unsigned n)
{
    if (n == 0)
        return 0;
    // The decrement keeps exact powers: 8 becomes 7 and returns to 8. The shifts then copy the
    // highest set bit into all lower ones: 5 becomes 4, fills to 7 and gives 8.
    --n;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

float next_power_of_two_float(unsigned n)
{
    return float(next_power_of_two(n));
}

bool is_nan(double x)
{
    return std::isnan(x);
}

void key_code_to_lower(wxKeyEvent &event)
{
    if (event.m_keyCode >= 'A' && event.m_keyCode <= 'Z')
        event.m_keyCode += 32;
}

bool path_stays_inside(const std::string &path)
{
    int depth = 0;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string piece = path.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        // "." stays where it is: counting it as a step down would let
        // "./.." pass for a path inside the base.
        if (piece == ".")
            continue;
        // Tested after each piece, not just at the end: "a/../../b" runs 1, 0, -1 and fails,
        // although its last step goes down again.
        depth += piece == ".." ? -1 : 1;
        if (depth < 0)
            return false;
    }
    return true;
}

namespace {

// Every dialog in a modal run, innermost last. Keyboard focus cannot tell
// which loop is innermost: a box opened above a dialog need not hold the
// focus, and a dialog answered beneath a box leaves it elsewhere.
class modal_dialog_stack : public wxModalDialogHook {
public:
    modal_dialog_stack() { Register(); }
    ~modal_dialog_stack() override { Unregister(); }
    std::vector<wxDialog *> open;

protected:
    int Enter(wxDialog *dialog) override
    {
        open.push_back(dialog);
        // wxID_NONE lets the dialog run as usual; another value would become its result without
        // showing it.
        return wxID_NONE;
    }
    void Exit(wxDialog *dialog) override
    {
        // Searches from the end, since the dialog that leaves need not be the innermost. A reverse
        // iterator's base lies one element further on, hence the next before base.
        for (auto at = open.rbegin(); at != open.rend(); ++at)
            if (*at == dialog) {
                open.erase(std::next(at).base());
                break;
            }
    }
};

modal_dialog_stack modal_dialogs;

}  // namespace

wxDialog *top_modal_dialog()
{
    // Enter is called before the dialog counts as modal, so entries that are not modal are passed
    // over.
    for (auto at = modal_dialogs.open.rbegin(); at != modal_dialogs.open.rend(); ++at)
        if ((*at)->IsModal())
            return *at;
    return nullptr;
}

int check_stack_alignment()
{
    alignas(16) volatile unsigned char probe[16] = {};
    if (reinterpret_cast<std::uintptr_t>(&probe[0]) % 16 != 0) {
        std::printf("Compiler did not align stack variables. ");
        std::fflush(stdout);
        return -1;
    }
    return 0;
}

const char *not_implemented_text()
{
    return "not implemented";
}

void thread_set_debug_name(const char *) {}
void install_crash_handlers() {}
void thread_debug_enter() {}
int thread_debug_id()
{
    return 0;
}

namespace {

std::string temporary_base()
{
    for (const char *name : {"TMPDIR", "TMP", "TEMP"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return "/tmp";
}

// The pid a run folder's name begins with ("<pid>-…"); 0 for any other name.
long run_folder_pid(const char *name)
{
    char *end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    // "1234-skin" gives 1234, while "1234" and "-5-x" give 0. Rejecting zero and negatives matters
    // because kill would take them for process groups.
    return end != name && *end == '-' && pid > 0 ? pid : 0;
}

// Called by nftw for each entry. FTW_DP is a directory whose contents were already visited, so
// rmdir can succeed. A non-zero result ends the walk, leaving the rest of that folder in place.
int remove_entry(const char *path, const struct stat *, int kind, struct FTW *)
{
    return kind == FTW_DP ? rmdir(path) : unlink(path);
}

}  // namespace

std::string kro_temporary_root()
{
    const std::string root = temporary_base() + "/kroventis-" + std::to_string(getuid());
    if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    // Another user's folder, or a link planted in a shared /tmp, is not ours.
    struct stat st {};
    // lstat does not follow a link, so a link to a directory fails the S_ISDIR test.
    if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return std::string();
    return root;
}

std::string kro_make_run_folder(const std::string &prefix)
{
    const std::string root = kro_temporary_root();
    if (root.empty())
        return std::string();
    std::string pattern = root + "/" + std::to_string(getpid()) + "-" + prefix + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, zero-terminated
    // copy.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    return mkdtemp(text.data()) ? std::string(text.data()) : std::string();
}

void kro_remove_run_folders_of_gone_runs()
{
    const std::string root = kro_temporary_root();
    DIR *dir = root.empty() ? nullptr : opendir(root.c_str());
    if (!dir)
        return;
    // Paths are collected first and deleted after closedir, so that removals do not disturb the
    // directory being read.
    std::vector<std::string> gone;
    while (const dirent *entry = readdir(dir)) {
        const long pid = run_folder_pid(entry->d_name);
        // Signal 0 only tests whether the process exists. ESRCH alone counts as gone: a permission
        // error means that the process is alive, and its folder stays.
        if (pid > 0 && pid != long(getpid()) && kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            gone.push_back(root + "/" + entry->d_name);
    }
    closedir(dir);
    for (const std::string &path : gone)
        nftw(path.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

kro_private_folder::kro_private_folder(const std::string &prefix) : path(kro_make_run_folder(prefix)) {}

kro_private_folder::~kro_private_folder()
{
    if (path.empty())
        return;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            // unlink does not remove subfolders; if one exists, the final rmdir fails and the
            // folder stays.
            if (name != "." && name != "..")
                unlink((path + "/" + name).c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}
