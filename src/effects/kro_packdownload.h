#pragma once
// Effect packs fetched from a pack server over HTTP. The server is named as
// "host" or "host:port" (plain http, no redirection followed). Its list
// "/26/fxpack.txt" is plain text of at most 64 KiB, one pack a line in
// sha256sum's form:
//
//     <64 hex digits>  <name>.fxpack
//
// ended by LF, CR or CR LF; the first empty line ends the list, lines that do
// not end with ".fxpack" are skipped. Each pack is fetched as "/26/<name>"
// into memory (at most 64 MiB) and written over "<effects folder>/<name>"
// only when its SHA-256 matches the list's and it opens as a zip archive
// whose entry names stay inside it, whose directory declares no more than the
// effect loader unpacks (kro_fxpack_limits: an effect source at most 1 MiB,
// any other entry 64 MiB, 128 MiB in all) and that holds an effect source;
// else nothing is written. Nothing fetched is loaded here: the effects are read
// when the registry scans again.
//
// The transfers run on one worker thread; what happens reaches the GUI
// thread as events in a queue that it takes from.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the server's list says of one pack line.
struct kro_pack_line {
    std::string name;
    // 64 lower-case hex digits; empty when the line holds no checksum.
    std::string sha256;
    // False: the line is shown as failed and never fetched (no checksum, or
    // a name that is no plain pack name, or a system pack's name).
    bool fetch = false;
};

// The pack lines of a list's text, in order.
std::vector<kro_pack_line> kro_parse_pack_list(const std::string &text);
// A name a pack may be written under: a plain file name of letters, digits,
// space, "_", "-" and ".", not beginning with "." or "_", ending with
// ".fxpack", neither a system pack ("sys…") nor "0-No-Effect.fxpack".
bool kro_pack_name_allowed(const std::string &name);
// Why the bytes are no pack to keep: not a zip archive, an entry name that is
// absolute, climbs or holds a backslash, declared sizes over the loader's
// limits, or no "effects/<name>.krf" source;
// the empty text for a good pack.
std::string kro_pack_zip_refusal(const std::string &bytes);
// The server text as "host" or "host:port" (port 1 to 65535); false for
// anything else (a scheme, a path, user information, spaces).
bool kro_pack_server_valid(const std::string &server);
// 64 lower-case hex digits.
std::string kro_sha256_hex(const std::string &bytes);

// The error kinds of a request and their texts.
enum class kro_pack_error { none, invalid_value, connect_failed, missing, aborted, generic };
const char *kro_pack_error_text(kro_pack_error error);

struct kro_pack_limits {
    static constexpr std::size_t list_bytes = 64u << 10;
    static constexpr std::size_t pack_bytes = 64u << 20;
};

// Time limits of the requests, injectable for tests.
struct kro_pack_timing {
    long connect_timeout_ms = 10000;
    // A transfer slower than one byte a second for this long is given up.
    long stall_timeout_s = 30;
};

// One event of a download, in the order they happen.
struct kro_pack_event {
    enum class kind {
        row,          // a pack line is shown: name
        result,       // the row of name ends: text "success" or "fail"
        list_failed,  // the list could not be fetched: error
        refused,      // why a pack was not kept, for the log: text
        aborted,      // Cancel stopped the download
        finished,     // the worker has ended; the last event
    };
    kind what;
    std::string name, text;
    kro_pack_error error = kro_pack_error::none;
};

class kro_packdownload {
public:
    // The folder the packs are written into ends with "/".
    explicit kro_packdownload(std::string effects_folder, kro_pack_timing timing = kro_pack_timing());
    // Cancels a running download and waits for its worker.
    ~kro_packdownload();
    kro_packdownload(const kro_packdownload &) = delete;
    kro_packdownload &operator=(const kro_packdownload &) = delete;

    // Starts the worker for the server; false while one runs.
    bool start(const std::string &server);
    // Aborts the transfer under way and stops before the next line; the
    // worker then ends with aborted and finished.
    void cancel();
    bool cancelled() const { return stopping.load(); }
    // The events since the last call (GUI thread).
    std::vector<kro_pack_event> take_events();
    // Waits for a worker that has sent finished.
    void join();

    // The request prefix of this version's packs.
    static constexpr const char *path_prefix = "/26/";

private:
    void run(const std::string &server);
    void post(kro_pack_event event);
    // One GET into body, at most limit bytes.
    kro_pack_error fetch(const std::string &url, std::size_t limit, std::string &body, std::string &why);

    std::string folder;
    kro_pack_timing timing;
    std::atomic<bool> stopping{false};
    std::atomic<bool> busy{false};
    std::mutex queue_mutex;
    std::vector<kro_pack_event> queue;
    std::thread worker;
};
