#pragma once
// What a peer on the network may reach. While the OSC dispatcher handles a
// peer's datagram, the thread is marked as serving a peer: every file such a
// request names (a load, a snapshot's movie, a patch blob's clip) passes the
// one confinement check, no dialog opens (the asker answers Cancel), and
// errors become log records that never open a box.
#include <string>
#include <vector>

class kro_config;

// Marks the calling thread as handling a peer's request for its lifetime;
// scopes nest.
class kro_peer_scope {
public:
    kro_peer_scope();
    ~kro_peer_scope();
    kro_peer_scope(const kro_peer_scope &) = delete;
    kro_peer_scope &operator=(const kro_peer_scope &) = delete;
};

// Whether the calling thread handles a peer's request now.
bool kro_in_peer_request();

// The folders a peer may have files loaded from ("load_folders" of "/osc/",
// a string array); the working folder when the array is missing (then
// written back).
std::vector<std::string> kro_peer_load_folders(kro_config &cfg);

// The one confinement check: whether the file lies inside one of the
// folders of kro_peer_load_folders once every "..", "." and symbolic link of
// both is resolved (a relative path is taken from the working folder); else
// why says why.
bool kro_peer_path_allowed(const std::string &path, std::string &why);
