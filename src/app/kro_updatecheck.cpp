#include "app/kro_updatecheck.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <wx/intl.h>

#include "core/kro_timetext.h"
#include "core/kro_version.h"

namespace {

void init_library_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct transfer {
    std::string body;
    bool cut = false;
    const std::atomic<bool> *stopping = nullptr;
};

size_t on_data(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<transfer *>(user);
    const size_t bytes = size * count;
    const size_t room = kro_update_check::max_body_bytes - t->body.size();
    if (bytes > room) {
        t->body.append(data, room);
        t->cut = true;
        return 0;  // ends the transfer: the rest is not read
    }
    t->body.append(data, bytes);
    return bytes;
}

int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<transfer *>(user)->stopping->load() ? 1 : 0;
}

void remove_trailing_white_space(std::string &text)
{
    const size_t end = text.find_last_not_of(" \t\r\n\v\f");
    text.erase(end == std::string::npos ? 0 : end + 1);
}

// The scheme of the address, lower case; "" when it does not parse or names no host.
std::string scheme_of(const std::string &url)
{
    std::unique_ptr<CURLU, void (*)(CURLU *)> parts(curl_url(), curl_url_cleanup);
    if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return "";
    char *scheme = nullptr, *host = nullptr;
    std::string result;
    if (curl_url_get(parts.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parts.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host)
        result = scheme;
    curl_free(scheme);
    curl_free(host);
    return result;
}

wxString text_of(const std::string &bytes)
{
    const wxString text = wxString::FromUTF8(bytes);
    return text.empty() && !bytes.empty() ? wxString::From8BitData(bytes.data(), bytes.size()) : text;
}

}  // namespace

kro_update_check::kro_update_check(kro_update_timing timing) : timing(std::move(timing))
{
    init_library_once();
}

kro_update_check::~kro_update_check()
{
    stop();
}

void kro_update_check::wait_before_retry()
{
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
    const std::string scheme = scheme_of(url);
    if (scheme != "http" && scheme != "https") {
        reply.what = kro_update_reply::outcome::refused;
        reply.why = "the update address is not an http or https address: " + url;
        return reply;
    }

    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<CURL, void (*)(CURL *)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) {
            reply.what = kro_update_reply::outcome::failed;
            reply.why = "the HTTP library could not start a request";
            return reply;
        }
        transfer t;
        t.stopping = &stopping;
        char error[CURL_ERROR_SIZE] = "";
        CURL *c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timing.connect_timeout_ms);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timing.total_timeout_ms);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

        const CURLcode result = curl_easy_perform(c);
        if (stopping.load()) {
            reply.what = kro_update_reply::outcome::aborted;
            return reply;
        }
        if (result == CURLE_COULDNT_RESOLVE_HOST) {
            ++reply.unresolved_tries;
            wait_before_retry();
            if (attempt < timing.resolve_tries && !stopping.load())
                continue;
            reply.what = stopping.load() ? kro_update_reply::outcome::aborted : kro_update_reply::outcome::failed;
            reply.why = *error ? error : curl_easy_strerror(result);
            return reply;
        }
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        const bool transferred = result == CURLE_OK || (result == CURLE_WRITE_ERROR && t.cut);
        if (!transferred || status < 100 || status > 399) {
            reply.what = kro_update_reply::outcome::failed;
            reply.why = !transferred ? std::string(*error ? error : curl_easy_strerror(result))
                                     : "the update server answered with status " + std::to_string(status);
            return reply;
        }
        reply.what = kro_update_reply::outcome::received;
        reply.body = std::move(t.body);
        remove_trailing_white_space(reply.body);
        return reply;
    }
}

bool kro_update_check::start(const std::string &url, std::function<void(const kro_update_reply &)> done)
{
    if (busy.exchange(true))
        return false;
    if (worker.joinable())
        worker.join();
    stopping = false;
    worker = std::thread([this, url, done = std::move(done)] {
        const kro_update_reply reply = fetch(url);
        if (reply.what != kro_update_reply::outcome::aborted && done)
            done(reply);
        busy = false;
    });
    return true;
}

void kro_update_check::stop()
{
    {
        std::lock_guard<std::mutex> lock(wait_mutex);
        stopping = true;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
    stopping = false;
}

bool kro_update_check::is_version_text(const std::string &text)
{
    std::vector<std::string> fields(1);
    for (char ch : text) {
        if (ch == '.')
            fields.emplace_back();
        else
            fields.back() += ch;
    }
    // A dot at the very end adds no field.
    if (fields.size() > 1 && fields.back().empty() && !text.empty() && text.back() == '.')
        fields.pop_back();
    if (fields.size() != 3)
        return false;
    for (const std::string &field : fields)
        if (!field.empty() && field.find_first_not_of("0123456789") == std::string::npos)
            return true;
    return false;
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
    const int order = compare_version_strings(reply.body, kro_version_text);
    // A redirection's or a portal's page would otherwise read as "latest".
    if (!is_version_text(reply.body))
        return wxGetTranslation("Error: the update server sent no version");
    const wxString latest = text_of(reply.body);
    if (order < 0)
        return wxGetTranslation("There is a newer version ( ") + latest + wxGetTranslation(" ) at ") +
               wxString::FromUTF8(page);
    return wxGetTranslation("You have the latest version") + " (web:" + latest + " this:" + kro_version_text + ")";
}
