#pragma once
// One HTTP GET through the HTTP library, as the program's requests make it:
// no header of its own, no redirection followed (a redirection's body is
// the reply), no signals, the body bounded, and a stop flag that the
// library's progress calls read so that a stop ends a transfer soon.
#include <atomic>
#include <cstddef>
#include <string>

struct kro_http_request {
    std::string url;
    // The schemes the request may speak, in the library's list form.
    const char *protocols = "http,https";
    bool http_1_0 = false;
    long connect_timeout_ms = 10000;
    // 0: no limit on the whole request.
    long total_timeout_ms = 0;
    // A transfer slower than one byte a second for this long ends; 0: never.
    long stall_timeout_s = 0;
    // At most this much of the body is kept.
    std::size_t body_limit = 1024;
    // Set: the transfer ends as stopped.
    const std::atomic<bool> *stopping = nullptr;
};

struct kro_http_reply {
    enum class outcome {
        received,       // the whole body (status in status)
        cut,            // the body went on past body_limit; body holds the first body_limit bytes
        stopped,        // the stop flag ended it
        unresolved,     // the host's name has no address
        not_connected,  // nothing accepted the connection
        failed,         // anything else: a time-out, a broken transfer; why says what
    };
    outcome what = outcome::failed;
    long status = 0;
    std::string body;
    std::string why;
};

kro_http_reply kro_http_get(const kro_http_request &request);
