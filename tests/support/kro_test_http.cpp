/*
 * Runs a Python HTTP server as a child process for as long as an http_peer lives. The child's
 * output and error streams go to two files in the served folder: the constructor polls the first
 * for the port, and log() returns the second. The destructor ends the child and reaps it.
 */
#include "kro_test_http.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kro_test_support.h"

namespace kro_test {

http_peer::http_peer(const std::string &folder)
    : out_path(folder + "/.http_peer_port"), log_path(folder + "/.http_peer_log")
{
    const std::string script = std::string(KRO_SOURCE_DIR) + "/tests/support/kro_http_peer.py";
    pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0)
            _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        execl("/usr/bin/python3", "python3", script.c_str(), folder.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    if (pid < 0)
        return;
    // After 30 s without a port, port stays 0 and ok() is false.
    wait_until(
        [&] {
            const std::string text = read_file(out_path);
            // The newline shows that the number is complete; without it the first digits alone
            // could be taken as the port.
            if (text.find('\n') == std::string::npos)
                return false;
            port = std::atoi(text.c_str());
            return true;
        },
        30);
}

http_peer::~http_peer()
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

std::string http_peer::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::string http_peer::log() const
{
    return read_file(log_path);
}

int closed_loopback_port()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port lets the kernel choose a free port, which getsockname then reports.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &size);
    close(s);
    return ntohs(a.sin_port);
}

}  // namespace kro_test
