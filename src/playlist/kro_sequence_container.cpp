/*
 * Keeps the sequences made from one patch and draws them in a box that folds and unfolds.
 * Construction adds one sequence and makes the container active, which in turn makes its last
 * sequence active and sends that curve's points out as MIDI feedback. Address lookups do not
 * search this container's own list: they go through the shared active sequence. The fold moves one
 * step per drawing, so its speed follows the frame rate.
 */
#include "playlist/kro_sequence_container.h"

#include <algorithm>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_glstate.h"
#include "core/kro_settingkeys.h"
#include "core/kro_singleton.h"
#include "io/kro_iomidi.h"
#include "show/kro_patch.h"

namespace {
// The words from "timeline" on must match what the chained resolve_path() methods accept, or the
// feedback addresses would no longer lead back to the same points. A point's number and
// "xposition" or "yposition" are appended, as in ".../pivot/1/xposition".
const char *const pivot_address = "/kro/sequencer/timeline/active/sequence_container/active/sequence/active/pivot/";
}

kro_sequence_container::kro_sequence_container(const kro_wptr<kro_patch> &patch)
    : kro_class_with_one_single_active_member<kro_sequence_container>((patch ? this : throw "Null pointer"))
{
    add_sequence();
    name_button.set_text(patch->title());
}

kro_sequence_container::~kro_sequence_container()
{
    for (kro_sequence *s : sequences)
        delete s;
    sequences.clear();
}

// The fold itself is left as it is: a folded container opens over the next drawings, while one
// already at 1 is clamped back to 1 and comes to rest at its next drawing.
void kro_sequence_container::add_sequence()
{
    name_button.set_x2(12);
    folded_box = t_rect(0, 0, 32, 1);
    unfolded_box = t_rect(0, 0, 32, 10);
    fold_direction = 1;
    fold_step = 0.12f;
    sequences.push_back(new kro_sequence);
    make_active();
}

void kro_sequence_container::on_made_active()
{
    if (sequences.empty())
        return;
    // This has to come before the feedback, which reads the shared active sequence and would
    // otherwise send the points of the one active before.
    sequences.back()->make_active();
    send_motorfader_feedback();
}

void kro_sequence_container::send_motorfader_feedback()
{
    singleton_ref<kro_config> cfg;
    if (!device_settings::send_to_motorfader.get(*cfg) || !global_iomidi)
        return;
    kro_sequence *active = kro_sequence::active_member;
    if (!active)
        return;
    const std::vector<kro_wptr<kro_pivot>> points = active->curve.points;
    int i = 1;
    for (const kro_wptr<kro_pivot> &point : points) {
        const std::string a = pivot_address + std::to_string(i) + "/";
        global_iomidi->send_feedback(a + "xposition", point->transX);  // throws "Null pointer" for a lost point
        global_iomidi->send_feedback(a + "yposition", point->transY);
        ++i;
    }
}

void kro_sequence_container::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    if (event.code == mouse_release) {
        make_active();
    } else if (event.code == mouse_double_click) {
        // The exact comparisons work because step_fold() clamps to exactly 0 or 1; a double click
        // in between is ignored.
        if (fold == 0)
            fold_direction = 1;
        else if (fold == 1)
            fold_direction = -1;
    }
}

kro_wptr<kro_widget> kro_sequence_container::resolve_path(wxStringTokenizer &tokens)
{
    if (!tokens.HasMoreTokens() || tokens.GetNextToken() != "sequence")
        return {};
    if (!tokens.HasMoreTokens() || tokens.GetNextToken() != "active")
        return {};
    if (sequences.empty() || !kro_sequence::active_member)
        return {};
    return kro_sequence::active_member->resolve_path(tokens);
}

// The box is blended from the fold before the step, so it trails by one drawing. Opening from 0,
// eight steps of 0.12 reach about 0.96 and the ninth is clamped to 1; that ninth drawing still
// uses 0.96, a height of 0.04 * 1 + 0.96 * 10 = 9.64.
float kro_sequence_container::step_fold()
{
    const float before = fold;
    fold = before + fold_step * fold_direction;
    if (fold < 0 || fold > 1) {
        fold = std::clamp(fold, 0.0f, 1.0f);
        fold_direction = 0;
    }
    const t_rect &a = folded_box, &b = unfolded_box;
    const float u = 1 - before;
    set_bbox(u * a.x0 + before * b.x0, u * a.y0 + before * b.y0, u * a.x1 + before * b.x1, u * a.y1 + before * b.y1);
    return before;
}

void kro_sequence_container::paint_in_window(double start, double size)
{
    step_fold();
    const float w = get_width(), hh = name_button.get_height();
    gl_push_matrix();
    gl_push_matrix();
    // The timeline has shifted its content left for scrolling and scaled it by 0.98. Moving right
    // by w * 1.02 * start / size undoes that shift (0.98 * 1.02 is about 1) when the strips are as
    // wide as this box, so the name stays in view.
    gl_translate(w * 1.02 * start / size, (fold == 0 ? bbox.y1 : bbox.y2) - hh, 0);
    gl_set_color(0.2f, 0.2f, 0.2f, 1);
    name_button.paint_with_frame();
    gl_pop_matrix();

    gl_translate(0, -hh, 0);
    // Only the box is stretched by the zoom; the name button was drawn in its own matrix so that
    // its text keeps its proportions.
    gl_scale(1.0 / size, 1, 1);
    if (is_active_member())
        gl_set_color(250 / 255.0f, 120 / 255.0f, 0, 1);
    else
        gl_set_color(200 / 255.0f, 165 / 255.0f, 0, 1);
    kro_widget::paint();
    gl_translate(0, 0, 0.01);
    gl_set_color(0.9f, 0.9f, 0.9f, 1);
    draw_bbox_outline();
    if (sequences_shown()) {
        gl_translate(0, 0, 0.01);
        gl_translate(0, bbox.y2, 0);
        for (kro_sequence *s : sequences) {
            gl_translate(0, -s->get_height(), 0);
            s->paint_in_window(start, size);
        }
    }
    gl_pop_matrix();
}
