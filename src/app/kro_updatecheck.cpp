/*
 * Asks a web address for a version number and turns the answer into text for the operator. start()
 * runs fetch() on a worker thread and passes the reply to a callback there; message() then words a
 * reply. The stopping flag, shared with the HTTP request and the retry wait, lets stop() cut the
 * work short, and busy admits one check at a time.
 */
#include "app/kro_updatecheck.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <wx/intl.h>

#include "core/kro_httpget.h"
#include "core/kro_timetext.h"
#include "core/kro_version.h"

namespace {

void remove_trailing_white_space(std::string &text)
{
    const size_t end = text.find_last_not_of(" \t\r\n\v\f");
    // Text of nothing but white space has no last character to keep and is emptied.
    text.erase(end == std::string::npos ? 0 : end + 1);
}

// The scheme of the address, lower case; "" when it does not parse or names no host.
std::string scheme_of(const std::string &url)
{
    // With flags 0, libcurl does not guess a missing scheme, so "example.org/version" fails to
    // parse and gives "".
    std::unique_ptr<CURLU, void (*)(CURLU *)> parts(curl_url(), curl_url_cleanup);
    if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return "";
    char *scheme = nullptr, *host = nullptr;
    std::string result;
    if (curl_url_get(parts.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parts.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host)
        result = scheme;
    // libcurl allocates both strings for the caller; the scheme was copied into result before
    // being freed here.
    curl_free(scheme);
    curl_free(host);
    return result;
}

wxString text_of(const std::string &bytes)
{
    const wxString text = wxString::FromUTF8(bytes);
    // FromUTF8 gives an empty string for invalid UTF-8, so such bytes are taken one per character
    // instead of vanishing.
    return text.empty() && !bytes.empty() ? wxString::From8BitData(bytes.data(), bytes.size()) : text;
}

}  // namespace

kro_update_check::kro_update_check(kro_update_timing timing) : timing(std::move(timing)) {}

kro_update_check::~kro_update_check()
{
    stop();
}

void kro_update_check::wait_before_retry()
{
    // A supplied wait function replaces the interruptible wait; wake does not reach it, so stop()
    // has to wait until it returns.
    if (timing.wait) {
        timing.wait(timing.resolve_wait_ms);
        return;
    }
    std::unique_lock<std::mutex> lock(wait_mutex);
    wake.wait_for(lock, std::chrono::milliseconds(timing.resolve_wait_ms), [this] { return stopping.load(); });
}

kro_update_reply kro_update_check::fetch(const std::string &url)
{
    kro_update_reply reply;
    if (url.empty())
        return reply;
    // Checked before any request is made, so another scheme or an unparsable address never reaches
    // kro_http_get().
    const std::string scheme = scheme_of(url);
    if (scheme != "http" && scheme != "https") {
        reply.what = kro_update_reply::outcome::refused;
        reply.why = "the update address is not an http or https address: " + url;
        return reply;
    }

    kro_http_request request;
    request.url = url;
    request.http_1_0 = true;
    request.connect_timeout_ms = timing.connect_timeout_ms;
    request.total_timeout_ms = timing.total_timeout_ms;
    request.body_limit = max_body_bytes;
    request.stopping = &stopping;
    for (int attempt = 1;; ++attempt) {
        kro_http_reply got = kro_http_get(request);
        if (got.what == kro_http_reply::outcome::stopped) {
            reply.what = kro_update_reply::outcome::aborted;
            return reply;
        }
        if (got.what == kro_http_reply::outcome::unresolved) {
            // Only a failed name lookup is retried. The wait follows each such failure, the last
            // included: with resolve_tries at 3 there are up to three lookups and three waits. A
            // stop during the wait turns the result into aborted.
            ++reply.unresolved_tries;
            wait_before_retry();
            if (attempt < timing.resolve_tries && !stopping.load())
                continue;
            reply.what = stopping.load() ? kro_update_reply::outcome::aborted : kro_update_reply::outcome::failed;
            reply.why = got.why;
            return reply;
        }
        const bool transferred =
            got.what == kro_http_reply::outcome::received || got.what == kro_http_reply::outcome::cut;
        // Statuses 100 to 399 pass, so a redirection's page can count as received; message()
        // rejects it later if its first line is not a version.
        if (!transferred || got.status < 100 || got.status > 399) {
            reply.what = kro_update_reply::outcome::failed;
            reply.why = !transferred ? got.why
                                     : "the update server answered with status " + std::to_string(got.status);
            return reply;
        }
        reply.what = kro_update_reply::outcome::received;
        reply.body = std::move(got.body);
        // Keeps the first line only: "2.10.3 \r\nnotes" becomes "2.10.3 " and then "2.10.3".
        // Without a line break, find_first_of gives npos, which erase() would reject with an
        // exception, so min() limits it to the size.
        reply.body.erase(std::min(reply.body.find_first_of("\r\n"), reply.body.size()));
        remove_trailing_white_space(reply.body);
        return reply;
    }
}

bool kro_update_check::start(const std::string &url, std::function<void(const kro_update_reply &)> done)
{
    // The exchange tests and claims in one step, so of two simultaneous calls only one goes on.
    if (busy.exchange(true))
        return false;
    // A finished worker stays joinable until joined, and assigning over a joinable std::thread
    // ends the program.
    if (worker.joinable())
        worker.join();
    stopping = false;
    worker = std::thread([this, url, done = std::move(done)] {
        const kro_update_reply reply = fetch(url);
        // done runs on the worker thread and is skipped for an aborted check. It must not call
        // stop(), which would make the thread join itself, and a start() from inside it returns
        // false because busy is cleared only afterwards.
        if (reply.what != kro_update_reply::outcome::aborted && done)
            done(reply);
        busy = false;
    });
    return true;
}

void kro_update_check::stop()
{
    {
        // The mutex keeps the flag from changing between the waiter's test and its sleep, where
        // the notification would be missed and the full wait would run.
        std::lock_guard<std::mutex> lock(wait_mutex);
        stopping = true;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
    // Cleared once the worker has ended, so that a later direct fetch() is not aborted at once.
    stopping = false;
}

// Accepts exactly three dot-separated fields of ASCII digits. "2.10.3" passes; "2.10" has two
// fields, "2..3" meets a dot without digits before it, and "2.10." ends in an empty field.
bool kro_update_check::is_version_text(const std::string &text)
{
    if (text.empty() || text.size() > max_version_length)
        return false;
    int fields = 1;
    bool digits = false;
    for (char ch : text) {
        if (ch == '.') {
            if (!digits)
                return false;
            ++fields;
            digits = false;
        } else if (ch >= '0' && ch <= '9') {
            digits = true;
        } else {
            return false;
        }
    }
    return digits && fields == 3;
}

wxString kro_update_check::message(const kro_update_reply &reply, const std::string &page)
{
    switch (reply.what) {
    case kro_update_reply::outcome::not_sent:
        return wxGetTranslation("No update address is set");
    case kro_update_reply::outcome::refused:
        return wxGetTranslation("Error: the update address must begin with http:// or https://");
    case kro_update_reply::outcome::failed:
    case kro_update_reply::outcome::aborted:
        return "Error: Unable to connect!";
    case kro_update_reply::outcome::received:
        break;
    }
    // A redirection's or a portal's page would otherwise read as "latest";
    // only a version is compared, so the comparison reports nothing.
    if (!is_version_text(reply.body))
        return wxGetTranslation("Error: the update server's answer is not a version");
    const int order = compare_version_strings(reply.body, kro_version_text);
    const wxString latest = text_of(reply.body);
    if (order < 0)
        return wxGetTranslation("There is a newer version ( ") + latest + wxGetTranslation(" ) at ") +
               wxString::FromUTF8(page);
    return wxGetTranslation("You have the latest version") + " (web:" + latest + " this:" + kro_version_text + ")";
}
