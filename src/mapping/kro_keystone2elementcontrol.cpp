/*
 * Runs the panel that edits the selected warp elements: it shows their shared values, writes edits
 * back to them and paints only the controls that fit the selection. set_selection fills the fields
 * from the first element and keeps, for grade, pivots, rotation and scale, a group that is either
 * the whole selection or empty. Commands from the child widgets arrive in command, which writes to
 * those groups, to the whole selection or to a single element, and then calls widget_show_changed.
 * Because filling the fields can itself raise commands, commands_enabled is switched off
 * meanwhile. The picture lists come from a limited folder scan in the constructor.
 */
#include "mapping/kro_keystone2elementcontrol.h"

#include <sys/stat.h>

#include <cmath>
#include <set>
#include <string>

#include <dirent.h>

#include <wx/filedlg.h>
#include <wx/intl.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_glguards.h"
#include "show/kro_editor.h"
#include "show/kro_layermanager.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_showchanged.h"

namespace {

constexpr t_rgba grey{0.35f, 0.35f, 0.35f, 1.0f};

// One instance is shared by the whole recursion. The sets drop repeats, so a picture that lies in
// several folders is listed once, and files counts across all folders together.
struct picture_scan {
    std::set<std::string> names, folders;
    int files = 0;
};

// "*.png" files below folder, down to max depth levels; symbolic links are
// not followed and names that are not plain file names are skipped.
void scan_folder(const std::string &folder, const std::string &folder_name, int depth, picture_scan &scan)
{
    // The starting folder has depth 0, so a folder at exactly max_scan_depth is still read and
    // only its subfolders are left out.
    if (depth > kro_keystone2elementcontrol::max_scan_depth)
        return;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name.find('\\') != std::string::npos)
            continue;
        // Every entry counts here, subfolders and other file types included. The count stays over
        // the limit once passed, so each enclosing call also stops at its next entry; break rather
        // than return lets closedir run.
        if (++scan.files > kro_keystone2elementcontrol::max_scan_files)
            break;
        const std::string path = folder + "/" + name;
        struct stat info;
        // lstat describes the link itself where stat would describe its target. A link back to a
        // parent folder would otherwise be walked again at each level until the depth limit.
        if (lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
            continue;
        if (S_ISDIR(info.st_mode)) {
            scan_folder(path, name, depth + 1, scan);
            continue;
        }
        // The ending is compared case-sensitively: "a.png" is taken, "a.PNG" is not.
        if (!S_ISREG(info.st_mode) || name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0)
            continue;
        scan.names.insert(name);
        // A folder is recorded only when it holds a picture directly, so one that merely groups
        // subfolders does not become an entry of the size list.
        scan.folders.insert(folder_name);
    }
    closedir(dir);
}

// The entries of the set as a list, each cut before its first ".".
wxArrayString cut_names(const std::set<std::string> &names)
{
    // "grid.v2.png" becomes "grid"; "Video" has no dot, so find gives npos and substr keeps it
    // whole. The order is that of the set, by bytes.
    wxArrayString out;
    for (const std::string &n : names)
        out.Add(wxString::FromUTF8(n.substr(0, n.find('.'))));
    return out;
}

// Called for the second and later elements, with the group already holding the first. One mismatch
// empties the group, and an empty group stays empty: for grades 8, 8, 16, 8 the third element
// clears it and the fourth cannot start it again. The outcome is all of the selection or nothing.
template <typename Value>
void keep_if_equal(std::vector<kro_wptr<kro_keystone2element>> &group, const kro_wptr<kro_keystone2element> &e,
                   Value shown, Value own)
{
    if (!group.empty() && own == shown)
        group.push_back(e);
    else
        group.clear();
}

}  // namespace

kro_keystone2elementcontrol::kro_keystone2elementcontrol()
{
    const kro_wptr<kro_widget> self(this);
    // The upper limits for grade and pivots match max_precision (128) and max_pivots_per_side (8)
    // of the element. Change them together.
    const struct {
        kro_intcontrol *field;
        const char *label;
        int lo, hi, value, code;
        bool has_value;
    } fields[] = {
        {&grade_control, "Grade ", 2, 128, 0, code_grade, false},
        {&pivots_control, "Pivots ", 2, 8, 0, code_pivots, false},
        {&rotation_control, "Rotation ", -1800, 1800, 0, code_rotation, false},
        {&scale_control, "Scale ", 50, 150, 100, code_scale, true},
    };
    for (const auto &f : fields) {
        f.field->set_caption(wxGetTranslation(f.label));
        f.field->set_range(f.lo, f.hi, 1);
        // Only scale has a starting value, 100 percent. The others get theirs in set_selection,
        // and the 0 in their rows is not used.
        if (f.has_value)
            f.field->set_value(f.value);
        f.field->set_command_target(self, f.code);
    }
    // The position in this list is the command: button i sends code_order_first + i, and command
    // passes i on to the editor, so "++" is 0 and "--" is 3.
    const char *const order_labels[4] = {"++", "+", "-", "--"};
    for (int i = 0; i < 4; ++i) {
        kro_textbutton &b = order_buttons[i];
        b.set_text(order_labels[i]);
        b.set_bbox(0, 0, 2.0f, 1.0f);
        b.alignment = 1;
        b.set_tooltip(wxGetTranslation("Change element drawing order"));
        b.set_command_target(self, code_order_first + i);
    }
    load_3ds_button.set_text(wxGetTranslation("Load 3DS"));
    load_3ds_button.set_x2(4.45f);
    load_3ds_button.set_command_target(self, code_load_3ds);
    const float button_width = load_3ds_button.get_width();
    projector_choice.set_x2(button_width);
    projector_choice.set_command_target(self, code_projector);
    viewer_choice.set_x2(button_width);
    viewer_choice.set_command_target(self, code_viewer);
    const struct {
        kro_intcontrol *field;
        const char *label;
        int code;
    } fov_fields[] = {{&viewer_fov_control, "Viewer FOV", code_viewer_fov},
                      {&projector_fov_control, "Projector FOV", code_projector_fov}};
    for (const auto &f : fov_fields) {
        f.field->set_caption(wxGetTranslation(f.label));
        // One under the other, each as wide as the two choices above: the
        // caption and its number are read whole.
        f.field->set_x2(2 * button_width + 0.1f - f.field->subtract_button.get_width() -
                        f.field->add_button.get_width());
        f.field->set_range(5, 170, 1);
        f.field->set_value(45);
        f.field->set_command_target(self, f.code);
    }
    duplicate_button.set_text(wxGetTranslation("Duplicate"));
    duplicate_button.set_x2(button_width);
    duplicate_button.set_command_target(self, code_duplicate);

    scan_test_pictures();
    // As wide as the load and duplicate buttons side by side with the 0.1 gap that paint leaves
    // between them.
    const float source_width = button_width + duplicate_button.get_width() + 0.1f;
    texture_size_choice.set_items(&texture_sizes);
    texture_size_choice.set_visible_rows(2);
    texture_size_choice.set_x2(source_width);
    texture_size_choice.set_command_target(self, code_texture_size);
    texture_choice.set_items(&texture_names);
    texture_choice.set_visible_rows(3);
    texture_choice.set_x2(source_width);
    // Selected by text because the names are sorted, so the position of "Video" depends on which
    // pictures were found.
    texture_choice.set_selection_by_text("Video");
    texture_choice.set_command_target(self, code_texture);

    // Entry 0 stands for all tracks, which makes the index of "Track 1" equal to 1. The index is
    // stored directly as video_track_number and read back the same way, so nothing may be put in
    // front; the layer list follows the same rule.
    track_names.Add("All Tracks");
    const unsigned tracks = global_trackmanager ? global_trackmanager->track_count() : 0;
    for (unsigned i = 1; i <= tracks; ++i)
        track_names.Add(wxGetTranslation("Track") + wxString::Format(" %i", int(i)));
    layer_names.Add("All Layers");
    for (int i = 1; i <= kro_layermanager::layers_per_track(); ++i)
        layer_names.Add(wxGetTranslation("Layer") + wxString::Format(" %i", i));
    track_choice.set_items(&track_names);
    track_choice.set_visible_rows(3);
    track_choice.set_x2(source_width);
    track_choice.set_command_target(self, code_track);
    layer_choice.set_items(&layer_names);
    layer_choice.set_visible_rows(2);
    layer_choice.set_x2(source_width);
    layer_choice.set_command_target(self, code_layer);

    set_bbox(0, 0, 20, 7);
    commands_enabled = true;
}

// The choices were given the addresses of lists that belong to this object. Detaching them first
// means the order in which the members are destroyed does not matter.
kro_keystone2elementcontrol::~kro_keystone2elementcontrol()
{
    for (kro_choice2 *c : {&projector_choice, &viewer_choice, &texture_size_choice, &texture_choice, &track_choice,
                           &layer_choice})
        c->set_items(nullptr);
}

void kro_keystone2elementcontrol::scan_test_pictures()
{
    // Names and folders are gathered independently: a file "grid.png" in the subfolder "wide" adds
    // "grid" to the pictures and "wide" to the sizes. Files directly in the starting folder add
    // "keystone" as a size.
    picture_scan scan;
    scan.names.insert("Video");
    scan_folder(resource_path("skin/keystone"), "keystone", 0, scan);
    texture_names = cut_names(scan.names);
    texture_sizes.Clear();
    for (const std::string &f : scan.folders)
        texture_sizes.Add(wxString::FromUTF8(f));
}

void kro_keystone2elementcontrol::set_selection(std::vector<kro_wptr<kro_keystone2element>> &list)
{
    // Cleared before the early return below, so that with nothing selected apply_int_controls has
    // no element to write to.
    for (auto *group : {&same_grade, &same_pivots, &same_rotation, &same_scale})
        group->clear();
    selection = list;
    if (selection.empty()) {
        // The scene drop-downs show only for one selected element; their
        // names go with the selection.
        projector_choice.set_items(nullptr);
        viewer_choice.set_items(nullptr);
        projector_names.Clear();
        viewer_names.Clear();
        return;
    }
    // The field-of-view fields echo their values; the echo is no edit.
    commands_enabled = false;
    kro_keystone2element &first = *selection.front();
    if (first.mesh_loaded) {
        // Copies, because the choices keep a pointer to their list while a later load replaces the
        // names held by the element.
        projector_names = first.mesh_projector_names;
        viewer_names = first.mesh_viewer_names;
        projector_choice.set_items(&projector_names);
        viewer_choice.set_items(&viewer_names);
        projector_choice.set_selection(0);
        viewer_choice.set_selection(0);
        projector_choice.set_visible_rows(unsigned(projector_names.GetCount()));
        viewer_choice.set_visible_rows(unsigned(viewer_names.GetCount()));
        projector_fov_control.set_value(int(first.projector_fov));
        viewer_fov_control.set_value(int(first.viewer_fov));
    } else {
        projector_choice.set_items(nullptr);
        viewer_choice.set_items(nullptr);
    }
    // The first element agrees with itself and starts all four groups; its values become the
    // reference the others are compared with.
    for (auto *group : {&same_grade, &same_pivots, &same_rotation, &same_scale})
        group->push_back(selection.front());
    shown_grade = first.iprecision;
    shown_pivots = first.inumpivots;
    shown_rotation = first.frotation;
    shown_scale = first.iscale;
    for (size_t i = 1; i < selection.size(); ++i) {
        kro_keystone2element &e = *selection[i];
        keep_if_equal(same_grade, selection[i], shown_grade, e.iprecision);
        keep_if_equal(same_pivots, selection[i], shown_pivots, e.inumpivots);
        keep_if_equal(same_rotation, selection[i], shown_rotation, e.frotation);
        keep_if_equal(same_scale, selection[i], shown_scale, e.iscale);
    }
    // An empty group means the elements differ in that value. The field is then disabled and keeps
    // its old number, which is written to no element.
    grade_control.set_enabled(!same_grade.empty());
    pivots_control.set_enabled(!same_pivots.empty());
    rotation_control.set_enabled(!same_rotation.empty());
    scale_control.set_enabled(!same_scale.empty());
    if (!same_grade.empty())
        grade_control.set_value(shown_grade);
    if (!same_pivots.empty())
        pivots_control.set_value(shown_pivots);
    if (!same_rotation.empty())
        rotation_control.set_value(int(100 * shown_rotation));
    if (!same_scale.empty())
        scale_control.set_value(shown_scale);
    if (!first.helper_texture.empty()) {
        texture_choice.set_selection_by_text(first.helper_texture);
        texture_size_choice.set_selection_by_text(first.helper_texture_size);
    } else {
        texture_choice.set_selection_by_text("Video");
    }
    track_choice.set_selection(first.video_track_number);
    layer_choice.set_selection(first.video_layer_number);
    commands_enabled = true;
}

// paint passes false, since having none or several selected is normal while drawing; the commands
// that need exactly one element pass true to have the reason reported.
kro_wptr<kro_keystone2element> kro_keystone2elementcontrol::single_selected_element(bool report)
{
    if (selection.size() == 1)
        return selection.front();
    if (report)
        report_error(selection.empty() ? "Error: Nothing selected" : "Error: More than one element selected");
    return {};
}

void kro_keystone2elementcontrol::reload_selection()
{
    std::vector<kro_wptr<kro_keystone2element>> copy = selection;
    set_selection(copy);
}

// Any of the four number fields leads here, and all four are gone through. Values that differ
// within the selection are left alone because their group is empty: with scales 100 and 120, a
// grade edit changes neither scale.
void kro_keystone2elementcontrol::apply_int_controls()
{
    if (!commands_enabled)
        return;
    // shown_grade holds the value last written. After an edit from 16 to 17 it becomes 17, so a
    // later scale edit skips this block and does not mark the elements changed for their grade.
    if (grade_control.get_value() != shown_grade) {
        for (const kro_wptr<kro_keystone2element> &e : same_grade) {
            e->iprecision = grade_control.get_value();
            e->mark_changed();
        }
        shown_grade = grade_control.get_value();
    }
    // Must come before rotation and scale: rebuild_grid resets both, and the loops below set them
    // again from their fields. The comparison keeps an edit of another field from resampling the
    // lattice.
    if (pivots_control.get_value() != shown_pivots) {
        for (const kro_wptr<kro_keystone2element> &e : same_pivots) {
            e->inumpivots = pivots_control.get_value();
            e->rebuild_grid();
        }
        shown_pivots = pivots_control.get_value();
    }
    for (const kro_wptr<kro_keystone2element> &e : same_rotation) {
        // The field counts hundredths of frotation, whose unit is 10 degrees: 450 gives 4.5, which
        // is 45 degrees, and the range of 1800 either way is half a turn.
        e->frotation = rotation_control.get_value() * 0.01;
        e->apply_rotation();
    }
    for (const kro_wptr<kro_keystone2element> &e : same_scale) {
        e->iscale = scale_control.get_value();
        e->apply_scale();
    }
}

// All four source values go to every selected element, whichever drop-down was used. "Video" is
// stored as an empty helper_texture, which set_selection turns back into "Video".
void kro_keystone2elementcontrol::apply_input_source()
{
    const wxString texture = texture_choice.get_selection_text();
    for (const kro_wptr<kro_keystone2element> &e : selection) {
        e->helper_texture = texture == "Video" ? wxString() : texture;
        e->helper_texture_size = texture_size_choice.get_selection_text();
        e->video_track_number = track_choice.get_selection();
        e->video_layer_number = layer_choice.get_selection();
        e->mark_changed();
    }
}

void kro_keystone2elementcontrol::load_3ds()
{
    kro_wptr<kro_keystone2element> element = single_selected_element(true);
    if (!element)
        return;
    kro_file_request request;
    request.title = wxGetTranslation("3DS File");
    request.wildcard = "*.3ds";
    request.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    kro_file_reply reply;
    if (!current_asker().choose_file(request, reply) || reply.paths.IsEmpty())
        return;
    // The result is not needed here: a failed load reports itself and leaves the element as it
    // was, so mesh_loaded below tells whether there is a scene to show.
    element->load_3ds(reply.paths[0]);
    widget_show_changed();
    if (element && element->mesh_loaded)
        reload_selection();
}

void kro_keystone2elementcontrol::command(float code_value, float, float, float origin_value)
{
    const int code = int(code_value), origin = int(origin_value);
    // Origin 1 carries the buttons and drop-downs, origin 2 the number fields; other origins are
    // ignored.
    if (origin == 1) {
        if (code >= code_order_first && code < code_order_first + 4) {
            if (global_editor)
                global_editor->keystone_move_element(code - code_order_first);
            widget_show_changed();
            return;
        }
        switch (code) {
        case code_duplicate:
            if (global_editor)
                global_editor->keystone_duplicate_element();
            widget_show_changed();
            return;
        case code_load_3ds:
            load_3ds();
            return;
        case code_viewer:
        case code_projector: {
            kro_wptr<kro_keystone2element> e = single_selected_element(true);
            if (!e)
                return;
            if (code == code_viewer)
                e->mesh_current_viewer = viewer_choice.get_selection_text();
            else
                e->mesh_current_projector = projector_choice.get_selection_text();
            widget_show_changed();
            return;
        }
        case code_texture:
        case code_texture_size:
        case code_track:
        case code_layer:
            apply_input_source();
            widget_show_changed();
            return;
        default:
            return;
        }
    }
    if (origin != 2)
        return;
    if (code == code_viewer_fov || code == code_projector_fov) {
        // Tested before the element is looked up: set_selection fills these fields even when
        // several elements are selected, and the echo would otherwise report an error for a mere
        // selection.
        if (!commands_enabled)
            return;
        kro_wptr<kro_keystone2element> e = single_selected_element(true);
        if (!e)
            return;
        if (code == code_viewer_fov)
            e->viewer_fov = viewer_fov_control.get_value();
        else
            e->projector_fov = projector_fov_control.get_value();
        widget_show_changed();
        return;
    }
    if (commands_enabled) {
        apply_int_controls();
        widget_show_changed();
    }
}

void kro_keystone2elementcontrol::paint()
{
    gl_matrix_guard matrix;
    gl_translate(0.1, bbox.y2 - 0.1, 0.01);
    // Each control with its top at the current origin; the origin then moves
    // below it, 0.1 apart.
    auto down = [](kro_widget &w) { gl_translate(0, -(w.get_height() + 0.1), 0); };
    // The guard puts the origin back after painting, so the down call that follows starts from the
    // top of the same control.
    auto draw_at_top = [](kro_widget &w) {
        gl_matrix_guard at;
        gl_translate(0, -w.get_height(), 0);
        gl_set_color(grey);
        w.paint();
    };
    {
        gl_matrix_guard left;
        for (kro_intcontrol *f : {&pivots_control, &grade_control, &rotation_control, &scale_control}) {
            gl_translate(0, 0, 0.01);
            draw_at_top(*f);
            down(*f);
        }
        for (kro_textbutton &b : order_buttons) {
            {
                gl_matrix_guard at;
                gl_translate(0, -b.get_height(), 0);
                gl_set_color(grey);
                b.paint_with_frame();
            }
            gl_translate(b.get_width(), 0, 0);
        }
    }
    gl_matrix_guard right;
    // The four fields on the left have climbed to z 0.04 in steps of 0.01; 0.05 places this column
    // above them.
    gl_translate(pivots_control.get_total_width() + 0.1, 0, 0.05);
    kro_keystone2element *single = single_selected_element(false).get_or_null();
    if (single) {
        if (single->mesh_loaded) {
            draw_at_top(projector_choice);
            {
                gl_matrix_guard beside;
                gl_translate(projector_choice.get_width() + 0.1, 0, 0);
                draw_at_top(viewer_choice);
            }
            // An open list needs the room below it, so the rest of the column is not painted until
            // it closes.
            if (projector_choice.is_open() || viewer_choice.is_open())
                return;
            down(viewer_choice);
            draw_at_top(projector_fov_control);
            down(projector_fov_control);
            draw_at_top(viewer_fov_control);
            down(viewer_fov_control);
        } else {
            draw_at_top(load_3ds_button);
            {
                gl_matrix_guard beside;
                gl_translate(load_3ds_button.get_width() + 0.1, 0, 0);
                draw_at_top(duplicate_button);
            }
            down(load_3ds_button);
        }
    } else {
        // Without a single selected element the button row is empty but keeps its height, so the
        // picture choice below does not jump when the selection changes.
        down(load_3ds_button);
    }
    gl_translate(0, 0, 0.01);
    draw_at_top(texture_choice);
    if (texture_choice.is_open())
        return;
    down(texture_choice);
    if (texture_choice.get_selection_text() != "Video") {
        draw_at_top(texture_size_choice);
        return;
    }
    if (!single || single->mesh_loaded)
        return;
    draw_at_top(track_choice);
    // Index 0 is "All Tracks", for which no layer is offered; the layer choice appears from track
    // 1 on.
    if (track_choice.is_open() || track_choice.get_selection() <= 0)
        return;
    down(track_choice);
    draw_at_top(layer_choice);
}
