// The RTSP responder's answer to one request of a player, with one stream
// announced: whatever the request, the answer is one RTSP status line and
// headers whose every line feed ends a CR LF line, ended by an empty line,
// and the sessions stay within the requests made; no control byte of a
// request reaches the headers (cseq_bare_cr.txt, cseq_nul.txt).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/kro_error.h"
#include "grabbers/kro_rtspserver.h"

// The responder's and the settings store's records are dropped.
void log_error(const std::string &) {}
void report_error_in_store(kro_config &, const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static kro_rtspserver *server = [] {
        auto *made = new kro_rtspserver(0);
        made->url_host = "127.0.0.1";
        kro_rtspserver::t_stream stream;
        stream.sdp = "v=0\r\ns=live\r\n";
        stream.group = "239.255.42.42";
        stream.port = 8888;
        stream.ttl = 1;
        made->add_session("live", stream);
        return made;
    }();
    const std::string request(reinterpret_cast<const char *>(data), size);
    bool close_after = false;
    const std::string answer = server->answer(request, 1000, close_after);
    if (answer.rfind("RTSP/1.0 ", 0) != 0)
        std::abort();  // no status line
    const std::size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos)
        std::abort();  // headers never ended
    for (std::size_t i = 0; i < end; ++i) {
        const unsigned char b = static_cast<unsigned char>(answer[i]);
        if (b == '\n' && (i == 0 || answer[i - 1] != '\r'))
            std::abort();  // a line feed the request smuggled into the headers
        if (b == '\r' && answer[i + 1] != '\n')
            std::abort();  // a lone CR: a line break for lenient players
        if ((b < 0x20 && b != '\r' && b != '\n' && b != '\t') || b == 0x7f)
            std::abort();  // a NUL or another control byte
    }
    if (server->session_count() > 64)
        std::abort();
    server->reclaim(1000 + 1000 * int64_t(kro_rtspserver::reclamation_seconds) + 1);
    return 0;
}
