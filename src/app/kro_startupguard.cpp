#include "app/kro_startupguard.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_platformutils.h"

char crash_marker_path[1024];

namespace {

// The refusal of a start, for the box the application shows; built on first
// use (this runs in static initialisation) and never destroyed.
std::string &refusal_text()
{
    static std::string *text = new std::string;
    return *text;
}

const char *const lock_name = "kroventis.lock";
const char *const config_name = "config.xml";
const char *const startup_copy_name = "config_startup_copy.xml";
const char *const startup_good_name = "config-last-known-good-startup.xml";
const char *const shutdown_good_name = "config-last-known-good-shutdown.xml";

// What the start of this run decided, for its end. Built on first use: it
// is read during static initialisation and destruction.
struct run_state {
    bool started = false;              // the start went through; the exit steps run
    int lock_fd = -1;                  // the instance lock, held for the run
    bool began_from_defaults = false;  // no configuration file was loaded at the start
};

run_state &state()
{
    static run_state s;
    return s;
}

std::string config_folder() { return resource_path("./config/"); }
std::string config_file(const std::string &name) { return config_folder() + name; }

bool is_file(const std::string &path, struct stat *out = nullptr)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (out)
        *out = status;
    return true;
}

// A copy worth keeping: it loads and holds settings.
bool good_copy(const std::string &path) { return is_file(path) && kro_config::file_problem(path, true).empty(); }

// The whole file, at most the size of any configuration; false when it
// cannot be read.
bool read_whole(const std::string &path, std::string &content)
{
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    content.clear();
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0 && content.size() <= size_t(kro_config::max_file_size))
        content.append(buffer, got);
    bool good = !std::ferror(in) && content.size() <= size_t(kro_config::max_file_size);
    std::fclose(in);
    return good;
}

// Takes the lock on the configuration folder for the life of the process.
// False when another process holds it; holder then names it.
bool take_instance_lock(std::string &holder)
{
    run_state &s = state();
    if (s.lock_fd >= 0)
        return true;
    int fd = open(config_file(lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return true;  // a folder the run cannot write: it can overwrite nothing either
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        bool held = errno == EWOULDBLOCK;
        char text[32] = {};
        ssize_t n = pread(fd, text, sizeof text - 1, 0);
        close(fd);
        if (!held)
            return true;  // no locks on this file system
        long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
        holder = pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string();
        return false;
    }
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The id is only for the other instance's message.
    }
    s.lock_fd = fd;
    return true;
}

void release_instance_lock()
{
    run_state &s = state();
    if (s.lock_fd >= 0)
        close(s.lock_fd);
    s.lock_fd = -1;
}

// Temporary files of this program's own copies and saves that a killed run
// left behind. Only while the lock is held: another instance's files could
// be in the middle of being written otherwise.
void remove_stale_temporaries()
{
    const std::string folder = config_folder();
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    const char *const owners[] = {config_name, startup_copy_name, startup_good_name, shutdown_good_name};
    while (const dirent *entry = readdir(dir)) {
        for (const char *owner : owners)
            if (kro_is_temporary_of(entry->d_name, owner)) {
                unlink((folder + entry->d_name).c_str());
                break;
            }
    }
    closedir(dir);
    kro_remove_run_folders_of_gone_runs();
}

std::string modification_time(const struct stat &status)
{
    char text[64];
    struct tm local {};
    time_t when = status.st_mtime;
    if (!localtime_r(&when, &local) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local))
        return std::string();
    return text;
}

// A config.xml that does not load is kept aside under a name of its own and
// the newest last-known-good copy that loads takes its place. Returns what
// happened, for the error reporter (the empty text when nothing did).
std::string recover_configuration()
{
    run_state &s = state();
    const std::string path = config_file(config_name);
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        s.began_from_defaults = true;  // a first run, or the operator removed the file
        return std::string();
    }
    const std::string problem = kro_config::file_problem(path);
    if (problem.empty()) {
        s.began_from_defaults = false;
        return std::string();
    }
    const std::string aside = kro_keep_aside(path);
    if (aside.empty()) {
        // The store tries once more when it loads, and reports it then.
        s.began_from_defaults = true;
        return std::string();
    }
    std::string message =
        "The configuration file " + path + " cannot be read (" + problem + "); it was kept as " + aside;

    struct candidate {
        const char *name;
        struct stat status;
    };
    candidate found[2];
    int count = 0;
    for (const char *name : {shutdown_good_name, startup_good_name}) {
        candidate c{name, {}};
        if (is_file(config_file(name), &c.status))
            found[count++] = c;
    }
    // Newest first; the shutdown copy, written last at an exit, wins a tie.
    if (count == 2) {
        const timespec &a = found[0].status.st_mtim, &b = found[1].status.st_mtim;
        if (b.tv_sec > a.tv_sec || (b.tv_sec == a.tv_sec && b.tv_nsec > a.tv_nsec))
            std::swap(found[0], found[1]);
    }
    for (int i = 0; i < count; ++i) {
        const std::string copy = config_file(found[i].name);
        std::string content;
        if (!good_copy(copy) || !read_whole(copy, content))
            continue;
        if (!kro_replace_file(path, content).empty())
            continue;
        s.began_from_defaults = false;
        std::string when = modification_time(found[i].status);
        return message + "; the settings were restored from " + found[i].name +
               (when.empty() ? std::string() : " of " + when);
    }
    s.began_from_defaults = true;
    return message + "; no last-known-good copy loads either, so the settings start from their defaults";
}

// Writes a last-known-good copy, except over a copy that loads in a run that
// began from defaults: that run knows nothing better.
void keep_good_copy(const std::string &source, const std::string &destination)
{
    if (!good_copy(config_file(source)))
        return;
    if (state().began_from_defaults && good_copy(config_file(destination)))
        return;
    copy_config_file(source, destination);
}

}  // namespace

void copy_config_file(const std::string &source, const std::string &destination)
{
    std::string content;
    if (!read_whole(config_file(source), content))
        return;
    kro_replace_file(config_file(destination), content);
}

bool crash_marker_and_config_copy()
{
    run_state &s = state();
    const std::string folder = config_folder();
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0)
        mkdir(folder.c_str(), 0777);

    std::string holder;
    if (!take_instance_lock(holder)) {
        // Two instances on one folder would overwrite each other's settings,
        // and the marker of the one would make the other look crashed.
        s.started = false;
        crash_marker_found = false;
        crash_marker_path[0] = '\0';
        const std::string text = "Another instance is already running on the configuration folder " + folder + holder +
                                 "; this start is refused so that the two do not overwrite each other's settings";
        refusal_text() = text;
        std::fprintf(stderr, "Kroventis: %s\n", text.c_str());
        std::fflush(stderr);
        report_error(text);
        return false;
    }
    s.started = true;
    remove_stale_temporaries();
    const std::string recovery = recover_configuration();

    bool use_marker = false;
    {
        singleton_ref<kro_config> cfg;
        if (!recovery.empty())
            report_error_in_store(*cfg, recovery.c_str());
        if (cfg->get_int("/stability/", "loglevel", 1) > 0)
            use_marker = !cfg->get_bool("/windows/misc/", "kiosk_mode", false);
    }
    crash_marker_found = false;
    crash_marker_path[0] = '\0';
    if (use_marker) {
        char working[1024];
        char path[sizeof crash_marker_path];
        // A working folder that cannot be named, or a path too long for the
        // marker buffer, means no marker rather than a wrong one.
        if (getcwd(working, sizeof working) &&
            std::snprintf(path, sizeof path, "%s/%s", working, ".kro_running") < int(sizeof path)) {
            std::memcpy(crash_marker_path, path, sizeof path);
            crash_marker_found = stat(path, &status) == 0;
            if (crash_marker_found) {
                std::printf("previous run did not end normally\n");
                log_notice("previous run did not end normally");
            }
            std::fflush(stdout);
            int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd >= 0)
                close(fd);
            else
                log_error(std::string("The crash marker ") + path + " cannot be written: " + std::strerror(errno) +
                          "; a crash of this run will not be noticed at the next start");
        }
    }
    // A copy that a killed run left is not this run's start.
    unlink(config_file(startup_copy_name).c_str());
    copy_config_file(config_name, startup_copy_name);
    return true;
}

void rotate_config_at_exit()
{
    run_state &s = state();
    if (!s.started)
        return;
    s.started = false;
    if (crash_marker_path[0])
        unlink(crash_marker_path);
    keep_good_copy(startup_copy_name, startup_good_name);
    unlink(config_file(startup_copy_name).c_str());
    keep_good_copy(config_name, shutdown_good_name);
    release_instance_lock();
}

const std::string &another_instance_refusal() { return refusal_text(); }

startup_guard::startup_guard()
{
    crash_marker_and_config_copy();
}
