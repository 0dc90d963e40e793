#pragma once
// Small services that speak to the operating system or do one mechanical job
// for several subsystems: system settings, the mouse pointer, a file drop
// target that forwards to a window, byte-order work on pixel buffers and a
// few checks. The pixel-buffer functions, the number checks and the empty
// thread hooks touch no shared state and may run on any thread; the rest is
// for the GUI thread.
#include <string>

#include <wx/dialog.h>
#include <wx/dnd.h>
#include <wx/event.h>

// --- operating-system settings
// Full keyboard access has no counterpart on this platform.
void set_full_keyboard_access(bool on);
// On: the screen saver starts after 600 s of idle time; off: never. The
// X server keeps the setting after the program ends, so the time-out found
// before the first change is kept for restore_screensaver_idle.
void set_screensaver_idle(bool on);
// Puts back the time-out found before the first change (the orderly
// shutdown calls it); nothing when it was not changed.
void restore_screensaver_idle();
// Moves the mouse pointer to the screen point (x, y).
void warp_mouse_cursor(int x, int y);

// --- the program's temporary folders
// All live in one folder of the program's own, "kroventis-<uid>" in the
// temporary folder (TMPDIR and its kin, else /tmp), mode 0700; "" when it
// cannot be made or is not this user's folder.
std::string kro_temporary_root();
// A fresh folder of this run in it, "<pid>-<prefix>XXXXXX" (mode 0700); ""
// on failure.
std::string kro_make_run_folder(const std::string &prefix);
// Removes the run folders, with what they hold, of processes that have
// ended (a run killed before it could clean up).
void kro_remove_run_folders_of_gone_runs();

// A run folder (above) that only this process writes to, removed with the
// plain files it holds (one level) when the object goes. ok() is false when
// it could not be made.
class kro_private_folder {
public:
    explicit kro_private_folder(const std::string &prefix);
    ~kro_private_folder();
    kro_private_folder(const kro_private_folder &) = delete;
    kro_private_folder &operator=(const kro_private_folder &) = delete;
    bool ok() const { return !path.empty(); }
    std::string path;
};

// --- file drops forwarded to a window
wxDECLARE_EVENT(files_dropped_event, wxCommandEvent);

// Keeps the names of the last drop and, when it has a target, sends the
// target a files_dropped_event (id -1) at once; the target reads the names
// from the drop target's files.
class kro_filedroptarget : public wxFileDropTarget {
public:
    explicit kro_filedroptarget(wxEvtHandler *target);
    kro_filedroptarget();
    explicit kro_filedroptarget(const wxArrayString &names);

    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString &names) override;

    wxArrayString files;
    wxEvtHandler *target_window = nullptr;
};

// --- pixel buffers, in place; lengths in bytes, whole pixels; a length of 0
// or less does nothing
void swap_red_blue_rgb(unsigned char *buffer, long length);     // RGB <-> BGR
void rotate_pixel_bytes(unsigned char *buffer, long length);    // (b0 b1 b2 b3) -> (b1 b2 b3 b0)
void swap_rgba_bgra_bytes(unsigned char *buffer, long length);  // RGBA <-> BGRA
// destination_length / 4 pixels of (src 2, src 1, src 0, 255) from
// consecutive 3-byte source pixels.
void expand_rgb_to_bgra(const unsigned char *source, unsigned char *destination, long destination_length);
void set_alpha_opaque(unsigned char *buffer, long length);

// --- small checks
// The smallest power of two >= n (0 gives 0, and so does n above 2^31,
// which no 32-bit power of two reaches).
unsigned next_power_of_two(unsigned n);
float next_power_of_two_float(unsigned n);
bool is_nan(double x);
// 'A' to 'Z' become 'a' to 'z'; every other key code stays.
void key_code_to_lower(wxKeyEvent &event);
// False when a relative path climbs above its base folder at any point.
bool path_stays_inside(const std::string &path);
// The dialog of the innermost modal run, or null.
wxDialog *top_modal_dialog();
// -1 (after a line on standard output) when the compiler did not give a
// local variable its 16-byte alignment; 0 otherwise.
int check_stack_alignment();
const char *not_implemented_text();

// --- hooks that threads and start-up call; they do nothing here
void thread_set_debug_name(const char *name);
void install_crash_handlers();
void thread_debug_enter();
int thread_debug_id();
