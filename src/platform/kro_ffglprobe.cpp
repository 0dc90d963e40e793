/*
 * Runs a plug-in in a child process and turns what happened there into a result. The probe is
 * started with its standard output on a pipe; its lines are gathered until the pipe closes or the
 * deadline passes, and then the child is reaped. The verdict comes from the deadline, the wait
 * status and the text, in that order, and the last step line tells where a failure happened.
 */
#include "platform/kro_ffglprobe.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

std::string last_line_starting(const std::string &text, const std::string &start)
{
    std::string found;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack its newline when the probe died while writing; it then runs to
        // the end of the text.
        if (end == std::string::npos)
            end = text.size();
        // A start without a newline can match only inside one line, so the length does not go
        // below zero. Later matches replace earlier ones: the lines "step a" and "step b" give
        // "b".
        if (text.compare(at, start.size(), start) == 0)
            found = text.substr(at + start.size(), end - at - start.size());
        at = end + 1;
    }
    return found;
}

std::string signal_text(int sig)
{
    // The abbreviation comes without its prefix, so SEGV becomes SIGSEGV; a signal that has none
    // is given by its number.
    const char *name = sigabbrev_np(sig);
    return name ? std::string("SIG") + name : "signal " + std::to_string(sig);
}

}  // namespace

std::string kro_ffgl_probe_program()
{
    char self[4096];
    // readlink does not terminate the text, so the path is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return std::string();
    std::string path(self, size_t(length));
    // Keeps the directory with its slash: /opt/app/main becomes /opt/app/kro_ffglprobe.
    path = path.substr(0, path.rfind('/') + 1) + "kro_ffglprobe";
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? path : std::string();
}

kro_probe_result kro_probe_ffgl_plugin(const std::string &path, int limit_ms)
{
    kro_probe_result result;
    const std::string program = kro_ffgl_probe_program();
    if (program.empty()) {
        result.why = "the probe program kro_ffglprobe is missing";
        return result;
    }
    int out[2];
    // Close-on-exec keeps the two pipe ends out of the child; the copy that dup2 makes as its
    // standard output does not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) {
        result.why = std::string("no pipe for the probe: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char *argv[] = {program.c_str(), path.c_str(), nullptr};
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go, or the reads below would not see the end of the stream when
    // the child exits.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        // posix_spawn returns the error number instead of setting errno.
        result.why = std::string("the probe does not start: ") + std::strerror(spawned);
        return result;
    }

    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    bool timed_out = false;
    for (;;) {
        // Worked out afresh on each turn, so interruptions and partial output do not extend the
        // limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd wait{out[0], POLLIN, 0};
        const int ready = poll(&wait, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[512];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // What the probe says is short; more is not read into memory.
        if (said.size() < 64 * 1024)
            said.append(buffer, size_t(got));
    }
    close(out[0]);
    // A hung probe has to be killed before the wait, which would otherwise block on it.
    if (timed_out)
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    const std::string step = last_line_starting(said, "step ");
    const std::string during = step.empty() ? "" : " during " + step;
    // The deadline is tested first because the kill above also makes the status read as a signal.
    // A crash is tested before the text, so a probe that wrote "usable" and then died still counts
    // as failed.
    if (timed_out) {
        result.outcome = kro_probe_outcome::failed;
        result.why = "it did not answer within " + std::to_string(limit_ms) + " ms" + during;
    } else if (WIFSIGNALED(status)) {
        result.outcome = kro_probe_outcome::failed;
        result.why = "it crashed (" + signal_text(WTERMSIG(status)) + ")" + during;
    } else if (said.find("\nusable") != std::string::npos || said.rfind("usable", 0) == 0) {
        result.outcome = kro_probe_outcome::usable;
    } else if (said.find("refused ") != std::string::npos) {
        result.outcome = kro_probe_outcome::refused;
        result.why = last_line_starting(said, "refused ");
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        // The probe could not make its GL context: nothing was learnt.
        result.why = "the probe has no GL context";
    } else {
        result.outcome = kro_probe_outcome::failed;
        result.why = "it ended the probe (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                     ")" + during;
    }
    return result;
}
