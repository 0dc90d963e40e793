/*
 * Turns the tracks' current layers into one XML document and back. Saving lets each track write
 * its layers into an element of its own and hands the finished text to kro_replace_file; loading
 * walks the elements and the track manager's tracks side by side and passes each pair to
 * apply_snapshot. Both directions report a failure with the path and the reason before they return
 * false.
 */
#include "show/kro_livetracks.h"

#include <tinyxml.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_xmlreader.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"

kro_livetracks::kro_livetracks()
    : kro_filesaveable("live_tracks", "*.krotracks", wxGetTranslation("Please Select a Tracks File"))
{
}

bool kro_livetracks::save_file(const wxFileName &file)
{
    const std::string path = file.GetFullPath().utf8_string();
    try {
        TiXmlElement root(root_name);
        // Without a track manager the file is still written, with an empty root element that
        // load_file accepts.
        if (global_trackmanager)
            for (const kro_wptr<kro_track> &t : global_trackmanager->tracks) {
                TiXmlElement track("Track");
                t->write_layers_xml(track);
                // InsertEndChild stores a copy, so the layers must be in the element before this
                // call; the same holds for the root below.
                root.InsertEndChild(track);
            }
        TiXmlDocument document;
        document.InsertEndChild(root);
        TiXmlPrinter printer;
        document.Accept(&printer);
        // An empty string means the file was replaced; otherwise it holds the reason.
        const std::string failure = kro_replace_file(path, printer.Str());
        if (failure.empty())
            return true;
        report_error("Cannot save the tracks to " + path + ": " + failure);
    } catch (const char *text) {
        report_error("Cannot save the tracks to " + path + ": " + text);
    }
    return false;
}

bool kro_livetracks::load_file(const wxFileName &file)
{
    const std::string path = file.GetFullPath().utf8_string();
    TiXmlDocument document;
    const std::string why = kro_read_xml_file(path, document);
    if (!why.empty()) {
        report_error("Cannot load the tracks of " + path + ": " + why);
        return false;
    }
    TiXmlElement *root = document.FirstChildElement(root_name);
    if (!root) {
        report_error("Cannot load the tracks of " + path + ": no " + root_name + " element");
        return false;
    }
    if (!global_trackmanager)
        return true;
    try {
        gl_context_guard gl;
        TiXmlElement *e = root->FirstChildElement("Track");
        // Stops at the shorter of the two lists. A throw at track i leaves tracks 0 to i - 1 with
        // their new layers.
        for (size_t i = 0; e && i < global_trackmanager->tracks.size(); ++i, e = e->NextSiblingElement("Track"))
            global_trackmanager->tracks[i]->apply_snapshot(nullptr, *e, show_clock_ms.load());
    } catch (const char *text) {
        report_error("Cannot load the tracks of " + path + ": " + text);
        return false;
    }
    return true;
}
