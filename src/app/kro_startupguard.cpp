#include "app/kro_startupguard.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/kro_config.h"
#include "core/kro_framestate.h"

char crash_marker_path[1024];

namespace {

std::string config_file(const std::string &name)
{
    return resource_path("./config/") + name;
}

}  // namespace

void copy_config_file(const std::string &source, const std::string &destination)
{
    FILE *in = std::fopen(config_file(source).c_str(), "rb");
    if (!in)
        return;
    FILE *out = std::fopen(config_file(destination).c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return;
    }
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (std::fwrite(buffer, 1, got, out) != got)
            break;
    }
    std::fclose(in);
    std::fclose(out);
}

void crash_marker_and_config_copy()
{
    bool use_marker = false;
    {
        singleton_ref<kro_config> cfg;
        if (cfg->get_int("/stability/", "loglevel", 1) > 0)
            use_marker = !cfg->get_bool("/windows/misc/", "kiosk_mode", false);
    }
    crash_marker_found = false;
    crash_marker_path[0] = '\0';
    if (use_marker) {
        char folder[1024];
        char path[sizeof crash_marker_path];
        // A working folder that cannot be named, or a path too long for the
        // marker buffer, means no marker rather than a wrong one.
        if (getcwd(folder, sizeof folder) &&
            std::snprintf(path, sizeof path, "%s/%s", folder, ".kro_running") < int(sizeof path)) {
            std::memcpy(crash_marker_path, path, sizeof path);
            std::printf("%s\n", path);
            struct stat status {};
            crash_marker_found = stat(path, &status) == 0;
            if (crash_marker_found)
                std::printf("previous run did not end normally\n");
            std::fflush(stdout);
            int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd >= 0)
                close(fd);
        }
    }
    copy_config_file("config.xml", "config_startup_copy.xml");
}

void rotate_config_at_exit()
{
    if (crash_marker_path[0])
        unlink(crash_marker_path);
    copy_config_file("config_startup_copy.xml", "config-last-known-good-startup.xml");
    unlink(config_file("config_startup_copy.xml").c_str());
    copy_config_file("config.xml", "config-last-known-good-shutdown.xml");
}
