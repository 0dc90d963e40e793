/*
 * Keeps a grid of preload places, draws it, and turns it into an XML file and back. Loading a file
 * or choosing media files only puts entries into pending; each paint() then takes one entry out
 * and fills its place. A save asks pending before the clip, so it can run in the middle of a load.
 * Buttons and clips report to the place's command(), which flips the open flag; paint_grid() reads
 * that flag to draw a place enlarged instead of as a cell. The places must exist before a load,
 * because indices outside the grid are dropped.
 */
#include "clips/kro_preloadbank.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

#include <tinyxml.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/intl.h>

#include "clips/kro_preloadloadprogress.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_loadprogress.h"
#include "core/kro_peeraccess.h"
#include "core/kro_xmlreader.h"
#include "media/kro_cached_media.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_showchanged.h"

namespace {

// Written into each saved file. It has to stay above 2600, or readers would take the layer values
// for the old kind.
constexpr int file_version = 2614;

// The "version" and "place" attributes: the leading decimal integer, 0 when
// absent.
int integer_attribute(const TiXmlElement &element, const char *name)
{
    const char *text = element.Attribute(name);
    return text ? std::atoi(text) : 0;
}

// The load-progress window while a file loads; only in a program with a GUI.
class t_progress_window {
public:
    t_progress_window()
    {
        if (wxTheApp && wxTheApp->IsGUI())
            window = new kro_preloadloadprogress(wxTheApp->GetTopWindow());
    }
    ~t_progress_window()
    {
        if (window)
            window->Destroy();
    }
    t_progress_window(const t_progress_window &) = delete;
    t_progress_window &operator=(const t_progress_window &) = delete;

private:
    kro_preloadloadprogress *window = nullptr;
};

}  // namespace

// --- a place

kro_preloadspacebase::kro_preloadspacebase(unsigned number) : clip(number)
{
    kro_wptr<kro_widget> self(this);
    // The numbers 0, 1 and 2 come back as the code of command(): the button and the collapsed clip
    // open the place, the close button closes it.
    button.set_command_target(self, 0);
    button.set_text_receiver(kro_wptr<kro_widget>(&clip));
    button.set_tooltip(wxGetTranslation("Preload place - drop file here"));
    button.shade = 5.0f;
    // A preload dropped on the button finds the clip through this parent;
    // kro_preloadclip::handle_mouse looks it up to know where to copy.
    button.set_parent(kro_wptr<kro_widget>(&clip));
    clip.set_command_target(self, 1);
    clip.close_button.set_x2(2.0f);
    clip.close_button.set_y2(0.25f);
    clip.close_button.set_command_target(self, 2);
    clip.close_button.set_text(wxGetTranslation("Close Preview"));
    clip.close_button.alignment = 2;
}

kro_preloadspacebase::~kro_preloadspacebase() = default;

void kro_preloadspacebase::command(float code, float, float, float origin)
{
    if (int(origin) != 1)
        return;
    const int c = int(code);
    if (c == 0 || c == 1) {
        open = true;
        clip.open_settings();
    } else if (c == 2) {
        open = false;
        clip.close_settings();
    }
}

void kro_preloadspacebase::paint()
{
    if (open) {
        gl_translate(0, 0, 1);
        clip.paint_open();
        gl_translate(0, 0, -1);
        return;
    }
    if (!clip.get_media()) {
        button.paint_with_frame();
        return;
    }
    clip.paint_collapsed();
    // The frame lies at about the depth of the clip just painted, so with the depth test on parts
    // of it could be lost. The guard lasts to the end of the function.
    gl_capability_guard depth(GL_DEPTH_TEST, false);
    gl_set_color(0.55f, 0.55f, 0.55f, 1.0f);
    button.draw_frame();
}

// --- the bank

std::function<std::unique_ptr<kro_widget>()> kro_preloadbank::make_iomap;

kro_preloadbank::kro_preloadbank()
    : kro_filesaveable("preloadbank", "*.kropreload", wxGetTranslation("Please Select a Preload File"))
{
    backdrop.set_bbox(0.01f, 0.01f, 0.99f, 0.99f);
    scrollbar.set_value(1.0f);
    if (make_iomap)
        iomap = make_iomap();
}

kro_preloadbank::~kro_preloadbank()
{
    iomap.reset();
    pending.clear();
    places.clear();
}

std::string kro_preloadbank::default_file()
{
    return resource_path("./preload/default.kropreload");
}

void kro_preloadbank::create_places(int r, int c)
{
    rows = r;
    cols = c;
    if (r <= 0 || c <= 0)
        return;
    const long count = long(r) * long(c);
    for (long i = 1; i <= count; ++i) {
        auto place = std::make_unique<kro_preloadspacebase>(unsigned(i));
        // The grid takes its pitch from the button's box, so the button must have the clip's size
        // for empty and filled places alike.
        place->button.set_x2(place->clip.bbox.x2 - place->clip.bbox.x1);
        place->button.set_y2(place->clip.bbox.y2 - place->clip.bbox.y1);
        places.push_back(std::move(place));
    }
}

void kro_preloadbank::clear_places()
{
    for (auto &place : places)
        place->clip.set_media_by_name("null", false);
}

// The preload file, XML without declaration:
//
//   <kroventis_preload_file version="2614">
//     <clipdescription place="0" track_placement_index="0" layer_placement_index="0" [comment="..."]>
//       <Clip movie="..."> ... </Clip>      the clip part
//       <Layer ...> ... </Layer>            the stored layer settings
//     </clipdescription>
//     ... one per filled place, in place order; "place" is the number - 1
//   </kroventis_preload_file>
//
// Readers take every element after the first "clipdescription" as one,
// whatever its name; a later element for the same place wins. Versions 1 to
// 2600 mark layer values of the old kind.
std::string kro_preloadbank::file_text()
{
    TiXmlDocument document;
    TiXmlElement root("kroventis_preload_file");
    root.SetAttribute("version", file_version);
    for (size_t i = 0; i < places.size(); ++i) {
        // The queue is asked first because the clip still holds what was there before the load; it
        // would be written in place of the new content.
        auto queued = pending.find(int32_t(i));
        if (queued != pending.end()) {
            // Still waiting: written as it will be applied.
            if (!queued->second.filename.empty()) {
                TiXmlElement description("clipdescription");
                description.SetAttribute("place", int(i));
                TiXmlElement clip_element("Clip");
                clip_element.SetAttribute("movie", queued->second.filename.c_str());
                description.InsertEndChild(clip_element);
                root.InsertEndChild(description);
            } else if (queued->second.description) {
                // A copy is changed, not the queued element, which is still to be applied. Its
                // name is set because load_file also queues elements with other names.
                TiXmlElement description(*queued->second.description);
                description.SetValue("clipdescription");
                description.SetAttribute("place", int(i));
                root.InsertEndChild(description);
            }
            continue;
        }
        kro_preloadclip &clip = places[i]->clip;
        if (!clip.get_media())
            continue;
        TiXmlElement description("clipdescription");
        description.SetAttribute("place", int(i));
        clip.save_description(&description);
        root.InsertEndChild(description);
    }
    document.InsertEndChild(root);
    TiXmlPrinter printer;
    document.Accept(&printer);
    return printer.CStr();
}

bool kro_preloadbank::save_file(const wxFileName &file)
{
    const std::string path = file.GetFullPath().utf8_string();
    std::string why;
    try {
        // An empty result means success. The text is complete before kro_replace_file starts, so
        // an exception while building it leaves the old file untouched.
        why = kro_replace_file(path, file_text());
    } catch (const char *text) {
        why = text;
    } catch (const std::exception &e) {
        why = e.what();
    } catch (...) {
        why = "unknown error";
    }
    if (why.empty())
        return true;
    report_error("Could not save preload " + path + ": " + why);
    return false;
}

bool kro_preloadbank::load_file(const wxFileName &file)
{
    if (show_tab)
        show_tab();
    const std::string path = file.GetFullPath().utf8_string();
    TiXmlDocument document;
    const std::string why = kro_read_xml_file(path, document);
    if (!why.empty()) {
        report_error("Could not load preload " + path + ": " + why);
        return false;
    }
    TiXmlElement *root = document.FirstChildElement("kroventis_preload_file");
    if (!root) {
        report_error("Could not load preload " + path + ": no element \"kroventis_preload_file\"");
        return false;
    }

    // From here on the old contents are gone. The queue is kept, so an entry waiting for a place
    // that the file does not name is still applied later.
    clear_places();
    t_progress_window progress;
    current_file = path;
    version = integer_attribute(*root, "version");
    TiXmlElement *first = root->FirstChildElement("clipdescription");
    int count = 0;
    for (TiXmlElement *e = first; e; e = e->NextSiblingElement())
        ++count;
    const float step = count > 0 ? 1.0f / float(count) : 0.0f;
    float done = 0;
    int last = 0;
    for (TiXmlElement *e = first; e; e = e->NextSiblingElement()) {
        done += step;
        load_progress_set_total(done);
        load_progress_set_item(done);
        load_progress_total_text(wxString::Format("Preload %i", last));
        load_progress_item_text("-");
        last = integer_attribute(*e, "place");
        if (last < 0 || size_t(last) >= places.size())
            continue;
        // A media file already queued for the place is what gets applied.
        t_loaditem &item = pending[last];
        // The document dies when this function returns, while the element is used in a later
        // paint(), so a full copy is queued.
        item.description.reset(new TiXmlElement(*e));
        item.from_peer = kro_in_peer_request();
    }
    return true;
}

bool kro_preloadbank::apply_one_pending()
{
    if (pending.empty())
        return false;
    auto first = pending.begin();
    const int32_t index = first->first;
    // The entry leaves the queue before it is applied. Should applying queue something for the
    // same place, that becomes a new entry and is not erased with this one.
    t_loaditem item = std::move(first->second);
    pending.erase(first);
    // The grid may have shrunk since queuing, as after save_default(). The entry is used up all
    // the same, hence true.
    if (index < 0 || size_t(index) >= places.size())
        return true;
    kro_preloadclip &clip = places[size_t(index)]->clip;
    std::optional<kro_peer_scope> peer;
    if (item.from_peer)
        peer.emplace();
    if (!item.filename.empty())
        clip.set_media_by_name(item.filename, false);
    else if (item.description)
        clip.load_xml(item.description.get(), intptr_t(show_clock_ms.load()));
    return true;
}

void kro_preloadbank::save_default()
{
    const std::string folder = resource_path("./preload/");
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 && mkdir(folder.c_str(), 0777) != 0)
        report_error("Could not create the preload folder " + folder);
    const std::string file = default_file();
    // The save has to come before the places are destroyed, since file_text() reads them.
    if (current_file == file)
        save_file(file);
    while (!places.empty())
        places.pop_back();
}

void kro_preloadbank::load_media_files()
{
    if (show_tab)
        show_tab();
    kro_file_request request;
    request.title = wxGetTranslation("Open Media");
    request.wildcard = wxGetTranslation("Any media file |*.*");
    request.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE;
    kro_file_reply reply;
    if (!current_asker().choose_file(request, reply) || reply.paths.IsEmpty())
        return;
    const long answer = current_asker().number_entry(
        wxGetTranslation("Loading the selected files starting at the preload place with the number:"),
        wxGetTranslation("Start loading at preload place:"), wxGetTranslation("Start place:"), 1, 1,
        long(places.size()));
    if (answer < 1)
        return;
    size_t index = size_t(answer - 1);
    size_t queued = 0;
    for (const wxString &path : reply.paths) {
        if (index >= places.size())
            break;
        pending[int32_t(index)].filename = path.utf8_string();
        ++index;
        ++queued;
    }
    if (queued > 0)
        widget_show_changed();
    // With 64 places, ten files and start place 60, indices 59 to 63 take five files and the other
    // five are reported.
    const size_t left = reply.paths.GetCount() - queued;
    if (left == 0)
        return;
    current_asker().message_box(
        wxString::Format(wxGetTranslation("Warning: file preload larger than application preload, some clips may be "
                                          "missing (%i). Enable more preloads in Settings->User "
                                          "Interface->Preload."),
                         int(left)),
        wxGetTranslation("Warning"), wxOK);
}

void kro_preloadbank::paint()
{
    apply_one_pending();
    const float W = bbox.x2 - bbox.x1, H = bbox.y2 - bbox.y1;
    gl_push_matrix();
    gl_translate(0, 0, 0.01f);
    gl_set_color(0.15f, 0.15f, 0.15f, 1.0f);
    kro_widget::paint();
    // paint_grid() takes the first place and divides by the window's width, so an empty grid or a
    // window without width must stop here, after popping the matrix.
    if (places.empty() || places.size() < size_t(std::max(cols, 0)) || window_rect.x2 <= window_rect.x1) {
        gl_pop_matrix();
        return;
    }
    const float aspect = (window_rect.y2 - window_rect.y1) / (window_rect.x2 - window_rect.x1);
    // As many rows as columns count as visible, so 6 rows of 4 get a bar and 2 rows of 4 none. A
    // width of 0 also tells paint_grid() to leave it out.
    const bool bar_shown = cols >= 1 && rows >= cols;
    scrollbar.set_x2(bar_shown ? 0.02f : 0.0f);
    scrollbar.set_y2(H - 0.02f);
    const float sbw = scrollbar.get_width();
    paint_grid(W, H, aspect, sbw);
    gl_pop_matrix();
}

void kro_preloadbank::paint_grid(float W, float H, float aspect, float sbw)
{
    kro_preloadspacebase &first = *places.front();
    const float g = first.gap();
    const float pitch_x = g + first.place_width();
    const float pitch_y = first.is_animated() ? 0.0f : first.place_height() + first.vertical_gap();
    // Places 10 wide in 4 columns give a gap of 1, a pitch of 11 and a total of 2 + 44 = 46 units.
    const float total = 2 * g + float(cols) * pitch_x;

    gl_push_matrix();
    gl_translate(0, H, 0);
    // Dividing by the aspect gives a unit the same length in pixels both ways, apart from the
    // strip kept for the scrollbar.
    gl_scale((W - 1.1f * sbw) / total, (H / total) / aspect, 1);
    const int hidden_rows = std::max(rows - cols, 0);
    const float s = scrollbar.loval + (scrollbar.hival - scrollbar.loval) * scrollbar.get_value();
    // With 6 rows of 4, hidden_rows is 2: s = 1 puts the first row's origin one pitch below the
    // top edge, s = 0 two pitches above it, which brings the fourth row to the top.
    gl_translate(g, (1 - s) * float(hidden_rows + 1) * pitch_y - pitch_y, 0);
    gl_translate(0, 0, 0.01f);
    kro_preloadspacebase *shown_open = nullptr;
    int drawn = 0;
    const t_widget_box r = window_rect;
    for (auto &place : places) {
        if (place->is_open()) {
            // An open place takes no cell, so the ones after it move up by one. With several open,
            // the last is the one shown enlarged.
            shown_open = place.get();
            continue;
        }
        gl_push_matrix();
        {
            gl_scissor_guard scissor(r.x1, r.y1 + 0.05f * (r.y2 - r.y1), r.x2, r.y2);
            gl_set_color(0.15f, 0.15f, 0.15f, 1.0f);
            place->paint();
        }
        gl_pop_matrix();
        ++drawn;
        // A single column steps by each place's own height, so places of different height fit; a
        // wider grid uses the first place's pitch throughout.
        if (cols == 1) {
            gl_translate(0, -(place->place_height() + place->vertical_gap()), 0);
        } else {
            gl_translate(pitch_x, 0, 0);
            if (drawn % cols == 0)
                gl_translate(-float(cols) * pitch_x, -pitch_y, 0);
        }
    }
    gl_pop_matrix();

    if (shown_open) {
        gl_push_matrix();
        gl_translate(0, 0, 1);
        gl_set_color(0.15f, 0.15f, 0.15f, 1.0f);
        backdrop.paint_with_frame();
        const float w = shown_open->clip.get_width(), h = shown_open->clip.get_height();
        // The enlarged view needs the clip's height plus 3 units: at aspect 0.5 and height 7 the
        // scale is 0.5 / 10 = 0.05.
        const float k = std::min(aspect, 0.8f) / (h + 3.0f);
        gl_translate(W * 0.5f, H, 0);
        gl_scale(k, k, 1);
        // The open view is two clip widths wide, so moving left by one width centres it; 0.75
        // units stay free above the clip.
        gl_translate(-w, -(h + 0.75f), 0);
        gl_translate(0, 0, 0.01f);
        shown_open->paint();
        gl_pop_matrix();
        return;
    }
    gl_translate(0, 0, 1);
    if (iomap) {
        gl_push_matrix();
        gl_translate(0, 0.1f, 0);
        iomap->paint();
        gl_pop_matrix();
    }
    if (sbw > 0) {
        gl_translate(0, 0, 1);
        gl_push_matrix();
        gl_translate(W - sbw - 0.01f, 0.01f, 0);
        scrollbar.set_extent(cols, rows);
        gl_set_color(0.35f, 0.35f, 0.35f, 1.0f);
        scrollbar.paint();
        gl_pop_matrix();
    }
}
