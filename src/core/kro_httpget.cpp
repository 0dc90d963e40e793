/*
 * Runs one blocking GET on a fresh curl easy handle and turns what happened into a reply. A
 * transfer on the caller's stack is shared with both callbacks through their user pointer: on_data
 * fills its body and marks a cut, on_progress reaches the request's stop flag through it. Once
 * curl_easy_perform returns, the result code, the cut mark and the flag are weighed together to
 * choose the outcome.
 */
#include "core/kro_httpget.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace {

void init_library_once()
{
    static std::once_flag once;
    // Threads whose first requests coincide wait here until the one initialisation has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct transfer {
    const kro_http_request *request = nullptr;
    std::string body;
    bool cut = false;
};

size_t on_data(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<transfer *>(user);
    const size_t bytes = size * count;
    // The body never grows past body_limit, so this unsigned difference cannot wrap. With a limit
    // of 1024 and 1000 bytes held, a piece of 100 finds room for 24: those are kept and the
    // transfer is cut. A piece that fits exactly is no cut.
    const size_t room = t->request->body_limit - t->body.size();
    if (bytes > room) {
        t->body.append(data, room);
        t->cut = true;
        return 0;  // ends the transfer: the rest is not read
    }
    t->body.append(data, bytes);
    return bytes;
}

// The library calls this often while it waits or moves bytes; a non-zero
// answer aborts the transfer.
int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const std::atomic<bool> *stopping = static_cast<transfer *>(user)->request->stopping;
    return stopping && stopping->load() ? 1 : 0;
}

}  // namespace

kro_http_reply kro_http_get(const kro_http_request &request)
{
    init_library_once();
    kro_http_reply reply;
    std::unique_ptr<CURL, void (*)(CURL *)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        reply.why = "the HTTP library could not start a request";
        return reply;
    }
    transfer t;
    t.request = &request;
    char error[CURL_ERROR_SIZE] = "";
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols);
    if (request.http_1_0)
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
    if (request.total_timeout_ms > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
    if (request.stall_timeout_s > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.stall_timeout_s);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without this on_progress would not run and a stop would
    // go unseen during the transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode result = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    // The buffer stays empty when curl has no detailed message; the general text for the code then
    // stands in.
    reply.why = *error ? error : curl_easy_strerror(result);
    // Tested first, so a stop raised just as the transfer completes still counts as stopped.
    if ((request.stopping && request.stopping->load()) || result == CURLE_ABORTED_BY_CALLBACK)
        reply.what = kro_http_reply::outcome::stopped;
    else if (result == CURLE_WRITE_ERROR && t.cut)
        reply.what = kro_http_reply::outcome::cut;
    else if (result == CURLE_COULDNT_RESOLVE_HOST)
        reply.what = kro_http_reply::outcome::unresolved;
    else if (result == CURLE_COULDNT_CONNECT)
        reply.what = kro_http_reply::outcome::not_connected;
    else if (result == CURLE_OK)
        reply.what = kro_http_reply::outcome::received;
    if (reply.what == kro_http_reply::outcome::received || reply.what == kro_http_reply::outcome::cut)
        reply.why.clear();
    reply.body = std::move(t.body);
    return reply;
}
