#pragma once
// A real HTTP server for tests: Python's http.server (kro_http_peer.py) on
// 127.0.0.1 and a free port, serving a folder; see the script for the paths
// it answers specially. Stopped when the object goes.
#include <sys/types.h>

#include <string>

namespace kro_test {

class http_peer {
public:
    explicit http_peer(const std::string &folder);
    ~http_peer();
    http_peer(const http_peer &) = delete;
    http_peer &operator=(const http_peer &) = delete;

    // False when the server did not come up.
    bool ok() const { return port > 0; }
    // "http://127.0.0.1:PORT" + path.
    std::string url(const std::string &path) const;
    // The server's request log so far.
    std::string log() const;

    int port = 0;

private:
    std::string out_path, log_path;
    pid_t pid = -1;
};

// A port of 127.0.0.1 that nothing listens on (bound, then closed).
int closed_loopback_port();

}  // namespace kro_test
