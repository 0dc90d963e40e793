/*
 * Runs one time axis and the sequences that read it. While the play button is on, advance() moves
 * the sections; evaluate() then turns their positions into one fraction of the total length and
 * hands it to the sequences of all containers, playing or not. Painting maps the navigator's
 * window onto the ruler, the sections and the containers, so these share one start and size. The
 * sections and containers are owned through raw pointers and deleted with the timeline.
 */
#include "playlist/kro_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <GL/glew.h>
#include <wx/intl.h>
#include <wx/datetime.h>

#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "widgets/kro_textrenderer.h"

namespace {
constexpr float grey_background = 0.2f, grey_lines = 0.8f, grey_highlight = 0.9f;
void grey(float g) { gl_set_color(g, g, g, 1); }
}  // namespace

kro_timeline::kro_timeline() : kro_class_with_one_single_active_member<kro_timeline>(this), drop_button(this)
{
    navigator.set_bbox(0, 0, 30 - 8, 1);
    set_button_state_flag(&play_button, false);
    set_bbox(0, 0, 32, 32);
    go_time_button.set_text(wxGetTranslation("Go Time .."));
    go_time_button.set_x2(8);
    step_first_button.set_command_target(kro_wptr<kro_widget>(this), 1);
    drop_button.set_text(wxGetTranslation("Drag snapshot (patch) here to create sequence"));
    drop_button.set_bbox(0, 0, 32, 4);
    drop_button.set_command_target(kro_wptr<kro_widget>(this), 2);
    sections.push_back(new kro_timelinesection);
    for (kro_timelinesection *s : sections)
        s->reset();
    // Done last, when the buttons and the first section are in place, so the timeline becomes
    // reachable by address only once it is set up.
    make_active();
}

kro_timeline::~kro_timeline()
{
    for (kro_timelinesection *s : sections)
        delete s;
    sections.clear();
    for (kro_sequence_container *c : containers)
        delete c;
    containers.clear();
}

void kro_timeline::command(float code, float, float, float origin)
{
    // Only the step-first button's code passes; the drop button's code 2 ends here without effect.
    if (int(code) != 1 || int(origin) != 1)
        return;
    for (kro_timelinesection *s : sections)
        s->reset();
    set_button_state_flag(&play_button, false);
}

void kro_timeline::advance(double now)
{
    if (!playing())
        return;
    for (kro_timelinesection *s : sections)
        s->advance(now);
}

double kro_timeline::total_length_ms()
{
    double sum = 0;
    for (kro_timelinesection *s : sections)
        sum += s->length_ms();
    return sum;
}

// Sections count as one continuous axis. Lengths of 10000 and 30000 with positions 10000 and 5000
// give 15000 / 40000 = 0.375.
double kro_timeline::normalised_position()
{
    if (sections.empty())
        return std::numeric_limits<double>::quiet_NaN();
    double sum = 0;
    for (kro_timelinesection *s : sections)
        sum += s->position;
    return sum / total_length_ms();
}

void kro_timeline::evaluate()
{
    // Worked out once, so all sequences of the timeline read their curves at the same place.
    const double p = normalised_position();
    for (kro_sequence_container *c : containers)
        for (kro_sequence *s : c->sequences)
            s->set_position(p);
}

void kro_timeline::add_sequence_container(const kro_wptr<kro_patch> &patch)
{
    // An empty patch makes the constructor throw before the list is touched. A successful one has
    // already made itself the active container, so nothing more is needed here than to take
    // ownership.
    auto *made = new kro_sequence_container(patch);
    containers.push_back(made);
}

kro_wptr<kro_widget> kro_timeline::resolve_path(wxStringTokenizer &tokens)
{
    if (!tokens.HasMoreTokens() || tokens.GetNextToken() != "sequence_container")
        return {};
    if (!tokens.HasMoreTokens() || tokens.GetNextToken() != "active")
        return {};
    if (containers.empty() || !kro_sequence_container::active_member)
        return {};
    return kro_sequence_container::active_member->resolve_path(tokens);
}

// The visible span, not the time itself, picks the format, so all labels of one ruler look alike.
// With a span of 90000, t = 75000 reads "01:15s"; with a span of 5000, t = 1250 reads "01s:250ms".
// Without an hours field the minutes run on past 59.
wxString kro_timeline::ruler_label(double t, double span)
{
    const char *format = span >= 3600000 ? "%H:%M:%Ss" : span >= 60000 ? "%M:%Ss" : "%Ss:%lms";
    // Converting NaN or infinity to an integer is undefined behaviour, so a time that is not
    // finite is labelled as zero.
    const double whole = std::isfinite(t) ? std::trunc(t) : 0;
    return wxTimeSpan::Milliseconds(wxLongLong(static_cast<long long>(whole))).Format(format);
}

// Sixteen steps span the visible window, with a tall mark and a label at every fourth. For a total
// of 60000, start 0.25 and size 0.5, a is 15000 and b is 30000, so the label at i = 4 shows 22500,
// "22s:500ms".
void kro_timeline::paint_ruler(float width, float margin, double start, double size)
{
    const double total = total_length_ms();
    const double a = total * start, b = total * size;
    const float step = (width - 2 * margin) / 16;
    const float x0 = bbox.x1 + margin;
    grey(grey_lines);
    gl_begin(GL_LINES);
    for (int i = 0; i <= 16; ++i) {
        const float x = x0 + float(i) * step;
        if (i % 4 != 0) {
            glVertex2f(x, 0);
            glVertex2f(x, 0.25f);
            continue;
        }
        glVertex2f(x, 0);
        glVertex2f(x, 1);
        // GL_LINES takes vertices in pairs: the first two make the upright, these two a short arm
        // to the right at its top.
        glVertex2f(x + 1, 1);
        glVertex2f(x, 1);
    }
    glEnd();
    if (!text_renderer_instance)
        return;
    // The labels need a loop of their own because matrix calls are not allowed between glBegin and
    // glEnd.
    for (int i = 0; i <= 16; i += 4) {
        gl_push_matrix();
        gl_translate(bbox.x1 + float(i) * step + 1.5f, 0.5f, 0);
        text_renderer_instance->draw_text(ruler_label(a + double(i) * b / 16, b), 13);
        gl_pop_matrix();
    }
}

void kro_timeline::paint()
{
    const float width = get_width(), margin = 0.01f * width;
    const double start = navigator.window_start;
    // A window narrower than one strip column is drawn one column wide.
    const double size = std::max(navigator.window_size, 1.0 / kro_timelinesection::spectrum_width);

    gl_push_matrix();
    gl_push_matrix();
    gl_translate(0, -get_height(), 0);
    grey(grey_background);
    kro_widget::paint();
    gl_translate(0, 0, 0.01);
    grey(grey_lines);
    draw_bbox_outline();
    gl_pop_matrix();
    {
        // Taken after the background's kro_widget::paint(), which records the painted rectangle;
        // the scissor cuts off whatever zoom and scrolling push outside the timeline.
        const t_widget_box r = window_rect;
        gl_scissor_guard scissor(r.x1, r.y1, r.x2, r.y2);

        gl_translate(0, 0, 0.01);
        gl_push_matrix();
        gl_translate(0, -2.2, 0);
        paint_ruler(width, margin, start, size);
        gl_pop_matrix();

        const float h1 = step_first_button.get_height();
        gl_translate(0, 0, 0.01);
        gl_push_matrix();
        gl_translate(0, -h1, 0);
        grey(grey_lines);
        step_first_button.paint();
        gl_translate(step_first_button.get_width(), 0, 0);
        // Alternates every ten frames: frame 15 gives 1 and the highlight, frame 25 gives 2 and
        // the plain grey.
        const bool blink = playing() && int(std::floor(double(frame_counter) * 0.1)) % 2 == 1;
        grey(blink ? grey_highlight : grey_lines);
        play_button.paint();
        gl_translate(play_button.get_width(), 0, 0);
        grey(grey_lines);
        go_time_button.paint();
        gl_translate(go_time_button.get_width(), 0, 0);
        navigator.paint();
        gl_pop_matrix();

        gl_translate(0, 0, 0.01);
        gl_translate(0, -(h1 + 3), 0);
        gl_push_matrix();
        double strips = 0;
        float section_height = 0;
        for (kro_timelinesection *s : sections) {
            // Sections lie side by side, so their zoomed widths add up, while the tallest alone
            // decides how far down the containers start. The lower limit on size keeps this
            // division away from zero.
            strips += s->spectrum_strip.get_width() / size;
            section_height = std::max(section_height, s->get_height());
        }
        // Scrolls the window's left edge to the start of the view. A strip 32 wide with size 0.5
        // and start 0.25 is drawn 64 wide and moved left by 16. The shift comes before the 0.98
        // scale and is therefore not shrunk by it.
        gl_translate(-strips * start, 0, 0);
        gl_translate(margin, 0, 0);
        gl_scale(0.98, 1, 1);
        gl_push_matrix();
        for (kro_timelinesection *s : sections)
            s->paint_in_window(start, size);
        gl_pop_matrix();
        gl_translate(0, -section_height, 0);
        float container_heights = 0;
        for (kro_sequence_container *c : containers) {
            grey(grey_highlight);
            gl_translate(0, -(c->get_height() + 0.2f), 0);
            c->paint_in_window(start, size);
            // Read again after the drawing, which may have changed the height by a fold step, so
            // the sum holds the heights just drawn.
            container_heights += c->get_height();
        }
        gl_pop_matrix();

        grey(grey_background);
        // The pop above took back the moves made for sections and containers, so the summed
        // heights are applied again to keep the drop button below the containers, moving as they
        // fold.
        gl_translate(0, -container_heights, 0);
        gl_translate(0, -(drop_button.get_height() + 5 + 0.5f), 0);
        drop_button.paint_with_frame();
    }
    gl_pop_matrix();
}
