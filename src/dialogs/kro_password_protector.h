#pragma once
// The settings password lock. The password lives in "password.txt" of the
// working folder; without that file nothing is locked. The dialog asks for
// the password; check() tests its text against the file, anew on each call.
//
// The file holds one token without blanks:
//
//     pbkdf2-sha256$ITERATIONS$SALT$HASH
//
// ITERATIONS in decimal, SALT (at least 16 bytes) and HASH (32 bytes) in
// standard base64: PBKDF2 with HMAC-SHA-256 of the password's UTF-8 bytes.
// A token of any other shape is a password of the earlier form, kept as
// plain text; it still unlocks, and is then rewritten as a record. Records
// are written through a temporary file renamed into place, mode 0600.
#include <string>

#include <wx/dialog.h>

class wxTextCtrl;

struct kro_password_record {
    static constexpr int default_iterations = 100000;
    static constexpr int salt_bytes = 16;
    static constexpr int hash_bytes = 32;

    // A new record of password with a fresh random salt; empty on failure.
    static std::string make(const std::string &password, int iterations = default_iterations);
    // Whether token has the record's shape (scheme, count, salt, hash).
    static bool is_record(const std::string &token);
    // Whether password matches the record (constant-time comparison).
    static bool verify(const std::string &token, const std::string &password);
};

// The password file's operations, on a path given by the caller.
namespace kro_password_file {
// The first token of the file: blanks, tabs and line ends around it skipped.
// False when the file cannot be read or holds no token.
bool first_token(const std::string &path, std::string &token);
// Whether typed unlocks the file at path; true when there is no file. An
// earlier-form token that unlocks is rewritten as a record.
bool unlocks(const std::string &path, const std::string &typed);
// Writes a record of password to path; false (and error says why) when the
// file could not be written, in which case the old file stays.
bool store(const std::string &path, const std::string &password, std::string &error);
}  // namespace kro_password_file

class kro_password_protector : public wxDialog {
public:
    // The file every check reads, relative to the working folder.
    static const char *const file_name;

    kro_password_protector(wxWindow *parent, wxWindowID id, const wxString &title,
                           const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                           long style = wxDEFAULT_DIALOG_STYLE);

    // True when the typed text unlocks, or when there is no password file.
    bool check();
    void set_entered_text(const wxString &text);

    // Asks twice, masked, for a new password and stores it; an empty answer
    // given twice removes the file; Cancel or two different answers keep the
    // stored one. True when a password was stored.
    static bool set_password();

    // The lock every protected command passes: true when it may run. Asks
    // only when the file exists and the empty text does not unlock.
    static bool guard();

    void on_enter(wxCommandEvent &event);

private:
    wxTextCtrl *field = nullptr;

    wxDECLARE_EVENT_TABLE();
};
