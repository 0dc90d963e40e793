/*
 * Turns a show-file list into an array of member paths and back, and classifies names given to the
 * loader. Reading and writing share one attribute table indexed by kro_showfile_member, so both
 * sides agree on which path belongs to which member.
 */
#include "app/kro_showfile.h"

#include <tinyxml.h>

#include "core/kro_config.h"
#include "core/kro_xmlreader.h"

namespace {
// Must keep the order of kro_showfile_member, because the enum value is the index here and in
// paths.
const char *const attributes[kro_showfile_member_count] = {"setfile",  "preloadfile", "playlistfile", "keystonefile",
                                                          "midifile", "dmxfile",     "keyboardfile"};
}

const char *showfile_attribute(kro_showfile_member member)
{
    return attributes[size_t(member)];
}

kro_show_kind show_kind_of(const wxString &path)
{
    if (path.empty())
        return kro_show_kind::none;
    // "tour.krs" is a set and "tour.kro" a packed show, while "tour.KRO" and "tour.kroshowfile"
    // fall through to the list.
    if (path.EndsWith("krs"))
        return kro_show_kind::set;
    if (path.EndsWith("kro"))
        return kro_show_kind::packed_show;
    return kro_show_kind::showfile_list;
}

wxString showfile_target_name(const wxString &path)
{
    // "tour" becomes "tour.kroshowfile"; "tour.kroshowfile.bak" already holds the text and stays
    // as it is.
    return path.Contains("kroshowfile") ? path : path + ".kroshowfile";
}

bool read_showfile(const wxString &path, kro_showfile_members &members, std::string &error)
{
    TiXmlDocument document;
    const std::string why = kro_read_xml_file(path.utf8_string(), document);
    if (!why.empty()) {
        // rfind with position 0 tests only the start of the text, so a read failure keeps its own
        // wording and other failures are reported as bad XML.
        error = why.rfind("cannot be read", 0) == 0 ? why : "is not readable XML: " + why;
        return false;
    }
    TiXmlElement *root = document.FirstChildElement("kro_showfile");
    TiXmlElement *list = root ? root->FirstChildElement("showfilemembers") : nullptr;
    if (!list) {
        error = root ? "has no showfilemembers element" : "is not a show file (no kro_showfile element)";
        return false;
    }
    // Reached only after both elements were found, so a failed read leaves members untouched. A
    // missing attribute clears its entry, so no path of an earlier show survives.
    for (size_t i = 0; i < kro_showfile_member_count; ++i) {
        const char *value = list->Attribute(attributes[i]);
        members.paths[i] = value ? wxString::FromUTF8(value) : wxString();
    }
    return true;
}

bool write_showfile_members(const wxString &path, const kro_showfile_members &members, std::string &error)
{
    TiXmlDocument document;
    auto *root = new TiXmlElement("kro_showfile");
    root->SetAttribute("kro_showfile", 2614);
    // LinkEndChild hands ownership to the parent, so the document frees both elements.
    document.LinkEndChild(root);
    auto *list = new TiXmlElement("showfilemembers");
    for (size_t i = 0; i < kro_showfile_member_count; ++i)
        list->SetAttribute(attributes[i], members.paths[i].utf8_string().c_str());
    root->LinkEndChild(list);
    TiXmlPrinter printer;
    document.Accept(&printer);
    error = kro_replace_file(path.utf8_string(), printer.CStr());
    return error.empty();
}
