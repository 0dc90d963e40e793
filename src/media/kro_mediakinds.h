#pragma once
// The media kinds, one row each. A row says how a name is recognised as the
// kind, how its medium is made (or, for the kinds the program does not have
// yet, why it is refused) and which drop-down list its media join. The media
// registry walks the table in its order; nothing else decides a kind.
//
// Adding a kind: its file pair (the medium's class and its row beside it)
// and one line in the table of kro_mediakinds.cpp.
#include <string>
#include <vector>

class kro_cached_media;

// The file kinds of the registry's media_kind_for_file (not the media's kind
// numbers).
enum class kro_file_kind : int {
    avi = 0,
    mov = 1,
    picture = 4,
    swf = 5,
    decoder = 7,
    text = 9,
    videobridge = 10,
    unknown = 11,
};

// The registry's list a kind's media join (besides the list of all media).
enum class kro_media_list { none, movies, live, flash, pictures };

struct kro_mediakind {
    // The kind number (kro_kind_*) of the media the kind makes.
    int kind_number;
    // The file kind a name of this kind is recognised as.
    kro_file_kind file_kind;
    // True when the file (normalised, absolute) is of this kind; null for
    // kinds that recognise no file name.
    bool (*recognises)(const std::string &file);
    // True for a name that is no file but still names this kind (checked
    // only when no kind recognises the file); may be null.
    bool (*claims_name)(const std::string &name);
    // A new, unopened medium of the kind; null for kinds that are refused.
    kro_cached_media *(*create)();
    // What cannot be opened, in "not opening NAME -- WHAT cannot be opened in
    // this version", for kinds without create.
    const char *refused;
    kro_media_list list;
    // The file kind of a recognised file, for rows whose files are of more
    // than one file kind; null: always file_kind.
    kro_file_kind (*file_kind_of)(const std::string &file) = nullptr;
};

// Every kind, in the order names are recognised.
const std::vector<const kro_mediakind *> &kro_media_kinds();
// The first kind that recognises the file; null for none.
const kro_mediakind *kro_media_kind_for_file(const std::string &file);
// The first kind that claims a name no kind recognises as a file; null for
// none.
const kro_mediakind *kro_media_kind_for_name(const std::string &name);
// The kind whose media have this kind number; null for none.
const kro_mediakind *kro_media_kind_of(int kind_number);

// Name parts for the rows' recognisers: the extension without its dot,
// lower-cased, and the file name without folder and extension.
std::string kro_media_extension(const std::string &file);
std::string kro_media_stem(const std::string &file);
