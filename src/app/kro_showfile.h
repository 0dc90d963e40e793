#pragma once
// The show-file list: a small XML file naming the member files of one show.
// It holds paths only; every member keeps its own file and format.
//
//     <kro_showfile kro_showfile="2614">
//         <showfilemembers setfile="" preloadfile="" playlistfile=""
//                          keystonefile="" midifile="" dmxfile="" keyboardfile="" />
//     </kro_showfile>
//
// No XML declaration. The root's number is written on every save and never
// read. The seven attributes are written in that order; any order, and
// extra attributes and elements, are accepted. A missing or empty attribute
// means the show has no such member. Paths stand as the operator gave them.
#include <array>
#include <string>

#include <wx/string.h>

// The members in the order their attributes are written.
enum class kro_showfile_member { set, preload, playlist, keystone, midi, dmx, keyboard };
constexpr size_t kro_showfile_member_count = 7;

struct kro_showfile_members {
    std::array<wxString, kro_showfile_member_count> paths;
    wxString &operator[](kro_showfile_member m) { return paths[size_t(m)]; }
    const wxString &operator[](kro_showfile_member m) const { return paths[size_t(m)]; }
};

// The attribute of a member ("setfile" ...).
const char *showfile_attribute(kro_showfile_member member);

// What a name given to the loader names, by its ending: "krs" a set file,
// "kro" a packed show file (both case-sensitive, no dot needed), anything
// else a show-file list.
enum class kro_show_kind { none, set, packed_show, showfile_list };
kro_show_kind show_kind_of(const wxString &path);

// The name a list is written under: ".kroshowfile" appended unless the name
// holds that text anywhere.
wxString showfile_target_name(const wxString &path);

// Reads a list; false, with error saying why, when the file cannot be read,
// is not XML, or lacks the root or the members element.
bool read_showfile(const wxString &path, kro_showfile_members &members, std::string &error);
// Writes a list through a temporary file renamed over the old one; false,
// with error saying why, when it could not be written (the old file stays).
bool write_showfile_members(const wxString &path, const kro_showfile_members &members, std::string &error);
