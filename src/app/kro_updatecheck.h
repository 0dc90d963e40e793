#pragma once
// The update check: one HTTP/1.0 GET of the configured address ("url" of
// "/update/", the whole address of the published version text), made on a
// worker so that frames run on, and the text of the box that tells the
// operator the result. The request goes through the one GET of
// core/kro_httpget.h.
//
// The request adds no header of its own, follows no redirection (its body is
// taken as the reply), speaks http and https only (certificates checked as
// the library does), gives up after the time-outs, reads no more of the body
// than a version line needs (max_body_bytes) and keeps its first line, white
// space at its end removed. Only a version of three decimal fields, at most
// max_version_length characters, is compared and shown; anything else is
// the one message that the answer is not a version. A name that does not
// resolve is tried again after a wait, five tries in all, each followed by
// the wait. Nothing received is run or stored: the reply is only compared
// and shown.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <wx/string.h>

struct kro_update_reply {
    enum class outcome {
        not_sent,  // no address is set
        refused,   // the address is not an http or https address
        failed,    // no connection, a time-out, a status not beginning with 1 to 3
        aborted,   // the check was stopped
        received,
    };
    outcome what = outcome::not_sent;
    // Received: the body's first line, cut at max_body_bytes, trailing white
    // space removed.
    std::string body;
    // How many requests found no address for the host's name.
    int unresolved_tries = 0;
    // Why the request failed, for the log.
    std::string why;
};

// The time limits, injectable for tests.
struct kro_update_timing {
    long connect_timeout_ms = 10000;
    long total_timeout_ms = 10000;
    int resolve_tries = 5;
    int resolve_wait_ms = 5000;
    // Waits the milliseconds; null: the check's own wait, which a stop cuts short.
    std::function<void(int ms)> wait;
};

class kro_update_check {
public:
    static constexpr std::size_t max_version_length = 32;
    static constexpr std::size_t max_body_bytes = 64;

    explicit kro_update_check(kro_update_timing timing = kro_update_timing());
    // Stops a running request and waits for its worker.
    ~kro_update_check();
    kro_update_check(const kro_update_check &) = delete;
    kro_update_check &operator=(const kro_update_check &) = delete;

    // One request on the calling thread.
    kro_update_reply fetch(const std::string &url);
    // The request on a worker; done runs there when it ends (not after a
    // stop). False, and nothing starts, while a request runs.
    bool start(const std::string &url, std::function<void(const kro_update_reply &)> done);
    bool running() const { return busy.load(); }
    // Ends a running request soon and waits for its worker.
    void stop();

    // The text of the box: the result compared with this program's version;
    // page is the address the newer-version message names.
    static wxString message(const kro_update_reply &reply, const std::string &page);
    // Three "."-separated fields of decimal digits, at most
    // max_version_length characters in all.
    static bool is_version_text(const std::string &text);

private:
    void wait_before_retry();

    kro_update_timing timing;
    std::atomic<bool> busy{false};
    std::atomic<bool> stopping{false};
    std::mutex wait_mutex;
    std::condition_variable wake;
    std::thread worker;
};
