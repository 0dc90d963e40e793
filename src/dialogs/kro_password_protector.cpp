/*
 * Keeps a password as a salted, slow-hashed record in a file and puts a modal dialog in front of
 * it. The record functions turn a password into text and test one against it; the file functions
 * sit on top, pulling the first token from the file and deciding whether typed text opens it. The
 * dialog only supplies the typed text, and every check reads the file afresh, so no unlocked state
 * is kept between calls. Failures to read, parse or derive count as locked; only an absent file
 * counts as open.
 */
#include "dialogs/kro_password_protector.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include "core/kro_base64.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_startupchecks.h"

namespace {

// Written by make() and required by parse(); unlocks() also uses it to tell a damaged record from
// a plain-text password, so changing it would turn existing records into apparent plain passwords.
const char scheme[] = "pbkdf2-sha256";
// A record asking for more work than this is refused as damaged rather than
// run: a check runs on the GUI thread, and a million rounds already take a
// few tenths of a second.
constexpr long max_iterations = 1000000;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Standard base64 with its "=" fill, nothing else.
bool is_base64(const std::string &text)
{
    // A non-empty text that is a multiple of four has at least 4 characters, so the size() - 2
    // below can't wrap around.
    if (text.empty() || text.size() % 4 != 0)
        return false;
    // Fill may take only the last one or two places: "QQ==" has its first "=" at 2 of 4 and
    // passes, "Q===" has it at 1 and is refused, and so is "Q=Q=", where a letter follows the
    // fill.
    const size_t fill = text.find('=');
    if (fill != std::string::npos && (fill < text.size() - 2 || text.find_first_not_of('=', fill) != std::string::npos))
        return false;
    // strchr also finds the terminating zero of the alphabet, so a zero byte in the text needs its
    // own test.
    for (size_t i = 0; i < (fill == std::string::npos ? text.size() : fill); ++i)
        if (!std::strchr(base64_alphabet, text[i]) || text[i] == '\0')
            return false;
    return true;
}

// Salt and hash are raw bytes here, already decoded. The fields mean something only after parse()
// returned true, as it fills iterations before its range check.
struct parsed_record {
    long iterations = 0;
    std::string salt, hash;
};

// Splits at the "$" signs: exactly two must follow the prefix, so a third one or a missing part is
// refused.
bool parse(const std::string &token, parsed_record &out)
{
    const std::string prefix = std::string(scheme) + "$";
    if (token.compare(0, prefix.size(), prefix) != 0)
        return false;
    const size_t count_end = token.find('$', prefix.size());
    if (count_end == std::string::npos)
        return false;
    const size_t salt_end = token.find('$', count_end + 1);
    if (salt_end == std::string::npos || token.find('$', salt_end + 1) != std::string::npos)
        return false;
    const std::string count = token.substr(prefix.size(), count_end - prefix.size());
    // Digits only, so no sign or blank gets through, and at most nine of them: 999999999 still
    // fits a 32-bit long, which keeps stol from throwing.
    if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out.iterations = std::stol(count);
    const std::string salt = token.substr(count_end + 1, salt_end - count_end - 1);
    const std::string hash = token.substr(salt_end + 1);
    if (out.iterations < 1 || out.iterations > max_iterations || !is_base64(salt) || !is_base64(hash))
        return false;
    out.salt = base64_decode(salt);
    out.hash = base64_decode(hash);
    // The hash length must match exactly because verify() compares hash_bytes bytes of it without
    // looking at its size. A longer salt is accepted, since derive() takes its length from the
    // string.
    return out.salt.size() >= size_t(kro_password_record::salt_bytes) &&
           out.hash.size() == size_t(kro_password_record::hash_bytes);
}

// Writes hash_bytes bytes to out, which the caller must provide. make() and verify() both come
// through here, so a change of digest or length would leave stored records unverifiable.
bool derive(const std::string &password, const std::string &salt, long iterations, unsigned char *out)
{
    return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()),
                             reinterpret_cast<const unsigned char *>(salt.data()), int(salt.size()), int(iterations),
                             EVP_sha256(), kro_password_record::hash_bytes, out) == 1;
}

}  // namespace

std::string kro_password_record::make(const std::string &password, int iterations)
{
    // The same bounds as in parse(), so no record is made that could not be read back.
    if (iterations < 1 || iterations > max_iterations)
        return std::string();
    unsigned char salt[salt_bytes];
    unsigned char hash[hash_bytes];
    if (RAND_bytes(salt, salt_bytes) != 1)
        return std::string();
    const std::string salt_text(reinterpret_cast<const char *>(salt), salt_bytes);
    if (!derive(password, salt_text, iterations, hash))
        return std::string();
    return std::string(scheme) + "$" + std::to_string(iterations) + "$" + base64_encode(salt, salt_bytes) + "$" +
           base64_encode(hash, hash_bytes);
}

bool kro_password_record::is_record(const std::string &token)
{
    parsed_record record;
    return parse(token, record);
}

bool kro_password_record::verify(const std::string &token, const std::string &password)
{
    parsed_record record;
    if (password.empty() || !parse(token, record))
        return false;
    unsigned char hash[hash_bytes];
    if (!derive(password, record.salt, record.iterations, hash))
        return false;
    // Takes the same time wherever the first difference lies.
    return CRYPTO_memcmp(hash, record.hash.data(), hash_bytes) == 0;
}

// Reads the file whole and takes what stands before the next blank: " abc def" gives "abc". When
// the file can't be opened or read, token is left as it was.
bool kro_password_file::first_token(const std::string &path, std::string &token)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    size_t begin = 0;
    while (begin < content.size() && is_blank(content[begin]))
        ++begin;
    size_t end = begin;
    while (end < content.size() && !is_blank(content[end]))
        ++end;
    token = content.substr(begin, end - begin);
    return !token.empty();
}

bool kro_password_file::unlocks(const std::string &path, const std::string &typed)
{
    // Cleared first so that the test below sees the error of this fopen. Only ENOENT opens the
    // lock; a file that exists but can't be opened, say for lack of permission, falls through to
    // first_token() and stays locked.
    errno = 0;
    if (FILE *probe = std::fopen(path.c_str(), "rb"))
        std::fclose(probe);
    else if (errno == ENOENT)
        return true;
    std::string token;
    // With a file present, empty text never unlocks; guard() relies on this for its first check.
    if (typed.empty() || !first_token(path, token))
        return false;
    if (kro_password_record::is_record(token))
        return kro_password_record::verify(token, typed);
    // A record that does not parse locks: it is never taken for the password itself.
    if (token.rfind(std::string(scheme) + "$", 0) == 0) {
        report_error("The password file " + path + " holds a damaged record: it unlocks nothing");
        return false;
    }
    // The earlier form: the password itself, compared as it stands.
    if (token.size() != typed.size() || CRYPTO_memcmp(token.data(), typed.data(), token.size()) != 0)
        return false;
    // The password has already matched, so a failed rewrite is only reported and the caller is
    // still let in. The plain token then stays and the rewrite is tried again at the next unlock.
    std::string error;
    if (!store(path, typed, error))
        report_error("The password file could not be rewritten in its hashed form: " + error);
    return true;
}

bool kro_password_file::store(const std::string &path, const std::string &password, std::string &error)
{
    const std::string record = kro_password_record::make(password);
    if (record.empty()) {
        error = "no password record could be made";
        return false;
    }
    // The line end is skipped again by first_token(). An empty string from the replacement means
    // success.
    error = kro_replace_file(path, record + "\n", 0600);
    return error.empty();
}

// --- the dialog

const char *const kro_password_protector::file_name = "password.txt";

// The text field is the dialog's only source of this event, so any id will do.
wxBEGIN_EVENT_TABLE(kro_password_protector, wxDialog)
    EVT_TEXT_ENTER(wxID_ANY, kro_password_protector::on_enter)
wxEND_EVENT_TABLE()

kro_password_protector::kro_password_protector(wxWindow *parent, wxWindowID id, const wxString &title,
                                               const wxPoint &pos, const wxSize &size, long style)
    // Always over the main window, whoever created it.
    : wxDialog(main_window_hook && main_window_hook() ? main_window_hook() : parent, id, title, pos, size, style)
{
    // Created before the controls it surrounds, so that it lies behind them; the sizer below takes
    // it over.
    auto *box = new wxStaticBox(this, wxID_ANY, _("Please enter a password"));
    auto *label = new wxStaticText(this, wxID_ANY, _("Please enter a password"), wxDefaultPosition,
                                   wxDefaultSize, wxALIGN_RIGHT);
    // Without wxTE_PROCESS_ENTER the field would not send the event that on_enter() handles.
    field = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    auto *ok = new wxButton(this, wxID_OK);
    auto *cancel = new wxButton(this, wxID_CANCEL);
    SetTitle(_("Password needed"));

    auto *sizer = new wxStaticBoxSizer(box, wxVERTICAL);
    sizer->Add(label, 0, wxALL, 5);
    sizer->Add(field, 0, wxALL | wxEXPAND, 5);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(ok, 0, wxALL, 5);
    buttons->Add(cancel, 0, wxALL, 5);
    sizer->Add(buttons, 1, wxALIGN_CENTER_HORIZONTAL);
    SetSizer(sizer);
    sizer->Fit(this);
    // After Fit(), because centring depends on the final size.
    Centre();
    field->SetFocus();
}

bool kro_password_protector::check()
{
    // UTF-8 as in set_password(), so that both sides hash the same bytes for a password with
    // accents.
    return kro_password_file::unlocks(file_name, field->GetValue().utf8_string());
}

void kro_password_protector::set_entered_text(const wxString &text)
{
    field->SetValue(text);
}

void kro_password_protector::on_enter(wxCommandEvent &)
{
    EndModal(wxID_OK);
}

// The first check runs with the field still empty and so passes only when there is no file.
// Otherwise the dialog is shown once and the field is checked again; the result of ShowModal()
// isn't used, the text alone decides.
bool kro_password_protector::guard()
{
    kro_password_protector lock(nullptr, -1, wxEmptyString);
    if (!lock.check())
        lock.ShowModal();
    return lock.check();
}

bool kro_password_protector::set_password()
{
    const wxString message = _("Enter password\n( Empty line removes password protection )");
    wxPasswordEntryDialog first(nullptr, message, _("Enter password"), wxEmptyString,
                                wxOK | wxCANCEL | wxCENTRE);
    first.CentreOnScreen();
    if (first.ShowModal() != wxID_OK)
        return false;
    wxPasswordEntryDialog again(nullptr, _("Enter the password again"), _("Enter password"), wxEmptyString,
                                wxOK | wxCANCEL | wxCENTRE);
    again.CentreOnScreen();
    if (again.ShowModal() != wxID_OK)
        return false;
    const std::string answer = first.GetValue().utf8_string();
    if (answer != again.GetValue().utf8_string()) {
        report_error("The two passwords differ; the password was not changed");
        return false;
    }
    // Handled before store(), which would make a valid record even of an empty password. A file
    // that is already gone is no error, and the result is false because nothing was stored.
    if (answer.empty()) {
        if (std::remove(file_name) != 0 && errno != ENOENT)
            report_error(std::string("The password file could not be removed: ") + std::strerror(errno));
        return false;
    }
    std::string error;
    if (!kro_password_file::store(file_name, answer, error)) {
        report_error("The password could not be stored: " + error);
        return false;
    }
    return true;
}
