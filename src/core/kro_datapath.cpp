/*
 * Works out the user's data and cache folders from the environment, read afresh on each call, and
 * makes data folders on demand. The path functions create nothing, so a folder must be made before
 * a file is written into it.
 */
#include "core/kro_datapath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string data_folder()
{
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/Kroventis";
    const char *home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/tmp") + "/.local/share/Kroventis";
}

}  // namespace

std::string kro_cache_home()
{
    const char *xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char *home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd *user = getpwuid(getuid());
        home = user && user->pw_dir ? user->pw_dir : "";
    }
    return std::string(home) + "/.cache";
}

std::string kro_data_path(const std::string &relative) { return data_folder() + "/" + relative; }

std::string kro_make_data_folder(const std::string &relative)
{
    const std::string folder = kro_data_path(relative);
    // Starts at 1 so that a leading "/" gives no empty prefix, and runs to size() so that the last
    // part is made too: "/a/b" gives "/a" at 2 and "/a/b" at 4.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        struct stat st {};
        if (stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return part + " is not a folder";
            continue;
        }
        if (mkdir(part.c_str(), 0755) != 0) {
            // Another process may have made it since the stat; its mode is then left alone.
            if (errno == EEXIST)
                continue;
            return "cannot make " + part + ": " + std::strerror(errno);
        }
        // Whatever the umask: the folder is the user's, readable by all.
        chmod(part.c_str(), 0755);
    }
    return {};
}
