#pragma once
// A real JACK server for the audio tests: jackd's dummy driver under a name
// of its own, reached through JACK_DEFAULT_SERVER, with sox click tracks
// played into its ports by jack-play.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace kro_test {

// A program started from its argument list, killed when the object goes.
class child_process {
public:
    explicit child_process(const std::vector<std::string> &argv);
    ~child_process();
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    bool running();
    void stop();
    pid_t id() const { return pid; }

private:
    pid_t pid = -1;
};

// jackd -r -n NAME -d dummy -r rate -p 512 [-C capture]; while it lives,
// JACK_DEFAULT_SERVER names it and no JACK client starts a server itself.
class jack_server {
public:
    explicit jack_server(int rate = 48000, int capture_ports = 2);
    ~jack_server();
    jack_server(const jack_server &) = delete;
    jack_server &operator=(const jack_server &) = delete;

    // Whether its system ports appeared.
    bool ready() const { return is_ready; }
    const std::string &name() const { return server_name; }

private:
    std::string server_name;
    std::unique_ptr<child_process> process;
    bool is_ready = false;
};

// Whether jackd, jack-play, jack_connect, jack_lsp and sox are installed.
bool jack_tools_present();
// Whether the port exists on the server of JACK_DEFAULT_SERVER within the time.
bool wait_for_jack_port(const std::string &port, int seconds);
// A mono click track of 1000 Hz clicks of 30 ms, at bpm, lasting seconds.
std::string make_click_track(const std::string &folder, int bpm, int rate, int seconds);

// jack-play playing a file, its output connected to the port.
class jack_player {
public:
    jack_player(const std::string &file, const std::string &port);
    bool connected() const { return is_connected; }
    void stop() { process.stop(); }

private:
    child_process process;
    bool is_connected = false;
};

}  // namespace kro_test
