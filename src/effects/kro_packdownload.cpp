/*
 * Downloads effect packs from a server over HTTP on a worker thread. start launches run, which
 * fetches the list, then takes its packs one after the other: fetch, compare the checksum with the
 * list's, check the zip directory, and only then write into the effects folder. Progress goes into
 * a queue under a mutex, which the owner empties with take_events. cancel sets a flag that the
 * transfer and the loop over the packs watch; busy keeps a second run from starting beside the
 * first.
 */
#include "effects/kro_packdownload.h"

#include <memory>
#include <utility>

#include <openssl/evp.h>

#include "core/kro_httpget.h"
#include "core/kro_replacefile.h"
#include "core/kro_ziparchive.h"
#include "effects/kro_fxpack_contents.h"

namespace {

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The checksum at the start of a sha256sum line ("<hex>  <name>", or
// "<hex> *<name>" in binary mode), lower case; "" when there is none.
std::string checksum_of(const std::string &line, std::string &name)
{
    // 64 hex digits and two separator characters make 66, so a longer line has at least one
    // character of name.
    if (line.size() <= 66)
        return std::string();
    for (size_t i = 0; i < 64; ++i)
        if (!is_hex(line[i]))
            return std::string();
    if (line.compare(64, 2, "  ") != 0 && line.compare(64, 2, " *") != 0)
        return std::string();
    std::string hex = line.substr(0, 64);
    // kro_sha256_hex writes lower case and run compares the two as text, so an upper-case list
    // entry would not match without this.
    for (char &c : hex)
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');
    // Set on success only; without a checksum the caller puts the whole line in its place.
    name = line.substr(66);
    return hex;
}

}  // namespace

std::vector<kro_pack_line> kro_parse_pack_list(const std::string &text)
{
    std::vector<kro_pack_line> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of("\r\n", at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // "\r\n" is stepped over as one line end. Taken as two, it would leave an empty line after
        // the first entry, and the list would end there.
        if (end == std::string::npos)
            at = text.size();
        else
            at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        // An empty line ends the list, whatever follows it.
        if (line.empty())
            break;
        if (!ends_with(line, ".fxpack"))
            continue;
        kro_pack_line pack;
        pack.sha256 = checksum_of(line, pack.name);
        // A line without a checksum is kept with fetch false, so that run can report it as refused
        // rather than pass over it.
        if (pack.sha256.empty())
            pack.name = line;
        pack.fetch = !pack.sha256.empty() && kro_pack_name_allowed(pack.name);
        lines.push_back(std::move(pack));
    }
    return lines;
}

bool kro_pack_name_allowed(const std::string &name)
{
    // ".fxpack" alone is 7 characters, so a name needs at least one more in front of it.
    if (name.size() <= 7 || name.size() > 255 || !ends_with(name, ".fxpack"))
        return false;
    if (name[0] == '.' || name[0] == '_' || name.compare(0, 3, "sys") == 0 || name == "0-No-Effect.fxpack")
        return false;
    // No slash is among the allowed characters, so folder + name stays directly in the folder.
    // Bytes of non-ASCII letters are refused too.
    for (char c : name)
        if (!is_ascii_alnum(c) && c != ' ' && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

// Returns why the pack is refused, or an empty string when it is accepted. It goes by the
// directory's names and declared sizes and inflates nothing. Entries the loader would skip count
// towards the total as well.
std::string kro_pack_zip_refusal(const std::string &bytes)
{
    using limits = kro_fxpack_limits;
    std::vector<zip_declared_entry> entries;
    if (!zip_entries_in_memory(bytes, entries))
        return "it is not a zip archive";
    bool source = false;
    unsigned long long declared = 0;
    const auto mib = [](unsigned long limit) { return std::to_string(limit >> 20) + " MiB"; };
    for (const zip_declared_entry &entry : entries) {
        const std::string &name = entry.name;
        // The unpacker reads names as C strings, which end at a NUL, so it would see another name
        // than the one checked here.
        if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos || zip_entry_name_climbs(name))
            return "its entry name \"" + name + "\" leaves the pack";
        // What the effect loader reads: a source directly in "effects/".
        const std::string file = name.compare(0, 8, "effects/") == 0 ? name.substr(8) : std::string();
        // "effects/x.krf" leaves "x.krf" and counts as a source; "effects/sub/x.krf" keeps a
        // slash, does not count, and falls under the picture limit.
        const bool is_source = file.size() > 4 && ends_with(file, ".krf") && file.find('/') == std::string::npos;
        source |= is_source;
        const unsigned long entry_limit = is_source ? limits::source : limits::picture;
        if (entry.size > entry_limit)
            return "its entry \"" + name + "\" declares more than " + mib(entry_limit) + " unpacked";
        // Sizes are below 64 MiB each here: the sum cannot wrap.
        declared += entry.size;
        if (declared > limits::total)
            return "it declares more than " + mib(limits::total) + " unpacked";
    }
    return source ? std::string() : "it holds no effect source (effects/*.krf)";
}

bool kro_pack_server_valid(const std::string &server)
{
    const size_t colon = server.find(':');
    const std::string host = server.substr(0, colon);
    if (host.empty() || host.size() > 253 || host[0] == '-' || host[0] == '.')
        return false;
    // The host goes into the URL as it is, so characters such as '/' or '@' that would change the
    // URL's meaning are refused.
    for (char c : host)
        if (!is_ascii_alnum(c) && c != '-' && c != '.')
            return false;
    if (colon == std::string::npos)
        return true;
    const std::string port = server.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // At most five digits get here, so the conversion cannot overflow; 99999 is converted and then
    // fails the range.
    const long number = std::stol(port);
    return number >= 1 && number <= 65535;
}

std::string kro_sha256_hex(const std::string &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // An empty result on failure cannot equal a list checksum of 64 digits, so run refuses the
    // pack.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

const char *kro_pack_error_text(kro_pack_error error)
{
    switch (error) {
    case kro_pack_error::none:
        return "No error";
    case kro_pack_error::invalid_value:
        return "Invalid value";
    case kro_pack_error::connect_failed:
        return "The client failed to connect the server";
    case kro_pack_error::missing:
        return "The remote file doesn't exist";
    case kro_pack_error::aborted:
        return "Last action aborted";
    case kro_pack_error::generic:
        break;
    }
    return "A generic network error occurred.";
}

kro_packdownload::kro_packdownload(std::string effects_folder, kro_pack_timing timing)
    : folder(std::move(effects_folder)), timing(timing)
{
    // Names are appended directly to the folder. An empty folder stays empty, as a slash would
    // turn it into the root directory.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
}

kro_packdownload::~kro_packdownload()
{
    // Cancel comes first so that join need not wait for the remaining packs; destroying a thread
    // still joinable would end the program.
    cancel();
    join();
}

bool kro_packdownload::start(const std::string &server)
{
    // Tests and sets in one step, so of two simultaneous starts one gets through.
    if (busy.exchange(true))
        return false;
    // The previous worker clears busy before it has quite ended, and assigning over a joinable
    // thread would end the program. The stop flag is reset after the join, so an old run cannot
    // see it cleared.
    join();
    stopping = false;
    worker = std::thread([this, server] {
        run(server);
        // Cleared before the event is posted, so whoever reacts to finished by calling start is
        // not turned away.
        busy = false;
        post({kro_pack_event::kind::finished, std::string(), std::string()});
    });
    return true;
}

void kro_packdownload::cancel()
{
    stopping = true;
}

void kro_packdownload::join()
{
    if (worker.joinable())
        worker.join();
}

std::vector<kro_pack_event> kro_packdownload::take_events()
{
    std::lock_guard<std::mutex> lock(queue_mutex);
    std::vector<kro_pack_event> taken;
    // Swapping keeps the lock short and hands the events over in the order they were posted.
    taken.swap(queue);
    return taken;
}

void kro_packdownload::post(kro_pack_event event)
{
    std::lock_guard<std::mutex> lock(queue_mutex);
    queue.push_back(std::move(event));
}

kro_pack_error kro_packdownload::fetch(const std::string &url, std::size_t limit, std::string &body, std::string &why)
{
    kro_http_request request;
    request.url = url;
    request.protocols = "http";
    request.connect_timeout_ms = timing.connect_timeout_ms;
    request.stall_timeout_s = timing.stall_timeout_s;
    request.body_limit = limit;
    request.stopping = &stopping;
    kro_http_reply reply = kro_http_get(request);
    body = std::move(reply.body);
    // The transfer's own reason stands for connection and transfer failures; the other failures
    // replace it below.
    why = reply.why;
    using outcome = kro_http_reply::outcome;
    switch (reply.what) {
    case outcome::stopped:
        why = "the transfer was cancelled";
        return kro_pack_error::aborted;
    case outcome::cut:
        why = "it is larger than " + std::to_string(limit >> 10) + " KiB";
        return kro_pack_error::generic;
    case outcome::unresolved:
    case outcome::not_connected:
        return kro_pack_error::connect_failed;
    case outcome::failed:
        return kro_pack_error::generic;
    case outcome::received:
        break;
    }
    if (reply.status == 200)
        return kro_pack_error::none;
    why = "the server answered with status " + std::to_string(reply.status);
    return reply.status == 404 ? kro_pack_error::missing : kro_pack_error::generic;
}

void kro_packdownload::run(const std::string &server)
{
    using kind = kro_pack_event::kind;
    if (!kro_pack_server_valid(server)) {
        post({kind::list_failed, std::string(), "the server is not given as host or host:port",
              kro_pack_error::invalid_value});
        return;
    }
    const std::string base = "http://" + server + path_prefix;
    std::string list, why;
    const kro_pack_error listed = fetch(base + "fxpack.txt", kro_pack_limits::list_bytes, list, why);
    // Looked at before the general failure, so a cancelled list is reported as aborted and not as
    // list_failed.
    if (listed == kro_pack_error::aborted) {
        post({kind::aborted, std::string(), std::string()});
        return;
    }
    if (listed != kro_pack_error::none) {
        post({kind::list_failed, std::string(), why, listed});
        return;
    }
    for (const kro_pack_line &line : kro_parse_pack_list(list)) {
        if (stopping.load()) {
            post({kind::aborted, std::string(), std::string()});
            return;
        }
        post({kind::row, line.name, std::string()});
        // One pack's failure does not end the run: the reason and the result are posted, and the
        // callers go on to the next line.
        auto fail = [&](const std::string &reason) {
            post({kind::refused, line.name, reason});
            post({kind::result, line.name, "fail"});
        };
        if (!line.fetch) {
            fail(line.sha256.empty() ? "its line holds no SHA-256 checksum" : "its name is not a plain pack name");
            continue;
        }
        std::string pack;
        const kro_pack_error fetched = fetch(base + line.name, kro_pack_limits::pack_bytes, pack, why);
        if (fetched == kro_pack_error::aborted) {
            // The pack's row is already posted, so it gets its result before the run ends; each
            // row is followed by one result.
            post({kind::result, line.name, "fail"});
            post({kind::aborted, std::string(), std::string()});
            return;
        }
        if (fetched != kro_pack_error::none) {
            fail(why);
            continue;
        }
        if (kro_sha256_hex(pack) != line.sha256) {
            fail("its SHA-256 checksum does not match the list's");
            continue;
        }
        // Checked while the pack is still in memory, so a refused one leaves the effects folder
        // untouched.
        const std::string refusal = kro_pack_zip_refusal(pack);
        if (!refusal.empty()) {
            fail(refusal);
            continue;
        }
        const std::string written = kro_replace_file(folder + line.name, pack);
        if (!written.empty()) {
            fail("it could not be written: " + written);
            continue;
        }
        post({kind::result, line.name, "success"});
    }
}
