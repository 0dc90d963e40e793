// kro_fakejitter: the fake host as a program, for trying the Jitter bridge
// without the patching host. It loads jit.kroventis, makes one object with
// the given "@index" and sends it one matrix of one colour every 20 ms.
// Lines on standard input change the colour ("P0 P1 P2 P3", the four char
// planes in order) or end the program ("quit").
//
//   kro_fakejitter PLUGIN INDEX WIDTH HEIGHT P0 P1 P2 P3
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "kro_fakejitterhost.h"

int main(int argc, char **argv)
{
    if (argc != 9) {
        std::fprintf(stderr, "usage: %s PLUGIN INDEX WIDTH HEIGHT P0 P1 P2 P3\n", argv[0]);
        return 2;
    }
    const std::string why = kro_fakehost::load(argv[1]);
    if (!why.empty()) {
        std::fprintf(stderr, "kro_fakejitter: %s\n", why.c_str());
        return 1;
    }
    void *object = kro_fakehost::new_object({"@index", argv[2]});
    if (!object)
        return 1;
    kro_fakehost::matrix m;
    m.width = std::atol(argv[3]);
    m.height = std::atol(argv[4]);
    int planes[4];
    for (int i = 0; i < 4; ++i)
        planes[i] = std::atoi(argv[5 + i]);
    m.fill(uint8_t(planes[0]), uint8_t(planes[1]), uint8_t(planes[2]), uint8_t(planes[3]));
    bool announced = false;
    std::string pending;
    for (;;) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 20) > 0) {
            char chunk[256];
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0)
                break;
            pending.append(chunk, size_t(got));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line == "quit") {
                    kro_fakehost::free_object(object);
                    return 0;
                }
                std::istringstream values(line);
                if (values >> planes[0] >> planes[1] >> planes[2] >> planes[3])
                    m.fill(uint8_t(planes[0]), uint8_t(planes[1]), uint8_t(planes[2]), uint8_t(planes[3]));
            }
        }
        const t_jit_err result = kro_fakehost::send_matrix(object, &m);
        if (result == 0 && !announced) {
            std::printf("sending\n");
            std::fflush(stdout);
            announced = true;
        }
    }
    kro_fakehost::free_object(object);
    return 0;
}
