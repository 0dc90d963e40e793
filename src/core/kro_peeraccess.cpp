/*
 * Keeps a per-thread count of open peer scopes and checks paths against the configured folders.
 * The check resolves the wanted path and each folder to absolute form, then compares them
 * component by component; the first folder that contains the path settles it.
 */
#include "core/kro_peeraccess.h"

#include <filesystem>
#include <system_error>

#include "core/kro_config.h"

namespace {

// A count rather than a flag, so that leaving an inner scope does not end the outer one.
thread_local int peer_depth = 0;

const char *const folders_section = "/osc/";
const char *const folders_name = "load_folders";

}  // namespace

kro_peer_scope::kro_peer_scope() { ++peer_depth; }

kro_peer_scope::~kro_peer_scope() { --peer_depth; }

bool kro_in_peer_request() { return peer_depth > 0; }

std::vector<std::string> kro_peer_load_folders(kro_config &cfg)
{
    std::vector<std::string> folders = cfg.get_string_array(folders_section, folders_name);
    if (folders.empty()) {
        folders = {"."};
        cfg.set_string_array(folders_section, folders_name, folders);
    }
    return folders;
}

bool kro_peer_path_allowed(const std::string &path, std::string &why)
{
    namespace fs = std::filesystem;
    std::vector<std::string> folders;
    {
        singleton_ref<kro_config> cfg;
        folders = kro_peer_load_folders(*cfg);
    }
    std::error_code error;
    // weakly_canonical follows every link of the part that exists, so a link
    // inside a permitted folder that points out of it lands outside.
    const fs::path wanted = fs::weakly_canonical(fs::absolute(fs::path(path), error), error);
    if (error || path.empty()) {
        why = "the path cannot be resolved";
        return false;
    }
    for (const std::string &folder : folders) {
        if (folder.empty())
            continue;
        // Each folder has its own error code: one that cannot be resolved is skipped and the
        // others still count.
        std::error_code e;
        const fs::path base = fs::weakly_canonical(fs::absolute(fs::path(folder), e), e);
        if (e)
            continue;
        // For base /a/b, /a/b/c.wav gives "c.wav" and passes, while /a/bc gives "../bc" and is
        // refused, though a plain text prefix would match. The folder itself gives "." and is
        // refused as well.
        const fs::path rest = wanted.lexically_relative(base);
        if (!rest.empty() && *rest.begin() != ".." && rest != ".")
            return true;
    }
    why = "it lies outside the folders a peer may load from (load_folders of /osc/)";
    return false;
}
