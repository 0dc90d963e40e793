/*
 * Feeds one widget's value through a parsed formula into another widget, and draws the label and
 * dotted lines that show the link. The parser is bound to the route's own x, millis and delta, so
 * evaluate() fills x and millis in place and then runs the already installed expression. A route
 * read from a file may start without a target; evaluate() and save_xml() both try to resolve it
 * through the registry. Removal takes the route out of the lists of its ends at once but only
 * queues the deletion, so a handler running on the route can still return.
 */
#include "widgets/kro_route.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <tinyxml.h>
#include <wx/app.h>
#include <wx/intl.h>
#include <wx/thread.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_mustexist.h"
#include "core/kro_rect.h"
#include "core/kro_singleton.h"
#include "core/kro_startupchecks.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_muparser.h"
#include "widgets/kro_routedialog.h"
#include "widgets/kro_textrenderer.h"
#include "widgets/kro_widgetregistry.h"

kro_route_functions route_functions;

namespace {

// Must itself parse and evaluate: set_formula() falls back to it outside its try block, so an
// error here would reach the caller.
const char *const default_formula = "1.0 * x";

double fn_ceil(double v) { return std::ceil(v); }
// The result takes the sign of a: mod(-1, 3) is -1, not 2. With b = 0 it is NaN, which evaluate()
// does not pass on.
double fn_mod(double a, double b) { return std::fmod(a, b); }
// The upper bound is tested first, so it wins when the bounds are crossed.
double fn_clamp(double v, double lo, double hi) { return hi < v ? hi : std::max(lo, v); }
// A channel or key that is not a number an int can hold (NaN, infinite, out
// of range: a formula such as "midi(0/0, 7)") names no event: 0, and the
// conversion, which would be undefined, never happens.
bool names_an_int(double v)
{
    // The bounds lie one beyond the int range and are exclusive because the cast truncates towards
    // zero: 2147483647.9 still becomes 2147483647. NaN fails both comparisons.
    return v > -2147483649.0 && v < 2147483648.0;
}
template <class F, class... Args>
double device_lookup(const F &lookup, Args... args)
{
    // One unusable argument is enough for 0; an uninstalled lookup is caught first, since calling
    // an empty std::function would throw.
    if (!lookup || !(names_an_int(args) && ...))
        return 0.0;
    return lookup(static_cast<int>(args)...);
}
double fn_midi(double channel, double number) { return device_lookup(route_functions.midi, channel, number); }
double fn_keyboard(double modifiers, double key) { return device_lookup(route_functions.keyboard, modifiers, key); }
double fn_dmx(double channel) { return device_lookup(route_functions.dmx, channel); }
double fn_wii(double a, double b) { return device_lookup(route_functions.wii, a, b); }
double fn_log10(double v) { return std::log10(v); }
// Only exactly 1 counts as true: if(0.5, a, b) and if(2, a, b) both give b. Both values are
// computed before the call, whichever is chosen.
double fn_if(double condition, double then_value, double else_value) { return condition == 1 ? then_value : else_value; }
// Stored formulas use these postfix scales; "n" and "mu" are not the SI ones.
double fn_milli(double v) { return v / 1000.0; }
double fn_n(double v) { return v / 1e6; }
double fn_mu(double v) { return v / 1e9; }

void default_notice(const wxString &message)
{
    // A modal box needs a GUI application object and the main thread. Without an application the
    // cast yields null, and the message goes to report_error() instead.
    if (dynamic_cast<wxApp *>(wxAppConsole::GetInstance()) && wxIsMainThread()) {
        current_asker().message_box(message, "", wxYES_NO | wxICON_INFORMATION | wxSTAY_ON_TOP);
        return;
    }
    report_error(message.utf8_str().data());
}

kro_route::notice_handler &notice()
{
    // A function-local static is built on first use, so a handler can be installed before this
    // file's globals are initialised.
    static kro_route::notice_handler handler = default_notice;
    return handler;
}

// A decimal number as the writer formats ids ("%.6d"), so that "000000" is
// widget 0 and not a name.
bool is_decimal_id(const char *text)
{
    // Accepts an optional minus and at least one digit: "-12" passes, while "-" and "+5" do not.
    if (!text || !*text)
        return false;
    const char *p = text;
    if (*p == '-')
        ++p;
    if (!*p)
        return false;
    for (; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

bool reads_as_id(const char *text)
{
    // The second test also takes text that merely begins with a non-zero number: "12abc" reads as
    // id 12, while "0abc" is a name.
    return is_decimal_id(text) || (text && std::atoi(text) != 0);
}

}  // namespace

void kro_route::set_notice_handler(notice_handler handler)
{
    // An empty handler brings the default back, so notice() can be called without a check.
    notice() = handler ? std::move(handler) : notice_handler(default_notice);
}

kro_route::kro_route(const kro_wptr<kro_widget> &source, const kro_wptr<kro_widget> &target)
    : source(source), target(target)
{
    set_up();
}

kro_route::kro_route(const kro_wptr<kro_widget> &source, int saved_target_id, intptr_t load_context)
    : source(source), saved_target_id(saved_target_id), load_context(load_context)
{
    set_up();
}

void kro_route::set_up()
{
    // The parser has to exist before set_formula() is called, and the weak pointer to this route
    // needs the strong count that the registry holds from construction on.
    set_tooltip("expression route - doubleclick to edit formula");
    parser = make_parser();
    delta = previous_x = 0;
    press_x = press_y = label_offset_x = label_offset_y = drag_offset_x = drag_offset_y = 0;
    formula = default_formula;
    set_formula(default_formula);
    set_button_state_flag(&pause_button, false);
    const kro_wptr<kro_widget> self(this);
    // The codes 0, 1 and 2 are the cases of command(). The pause button gets no target here, as
    // is_paused() reads its state directly.
    delete_button.set_command_target(self, 0);
    minimize_button.set_command_target(self, 1);
    maximize_button.set_command_target(self, 2);
}

std::unique_ptr<mu::Parser> kro_route::make_parser()
{
    auto p = std::make_unique<mu::Parser>();
    p->DefineFun("ceil", fn_ceil, true);
    p->DefineFun("mod", fn_mod, true);
    p->DefineFun("clamp", fn_clamp, true);
    // False keeps the parser from folding a call with constant arguments into a constant. With
    // true, "midi(1, 7)" could be looked up once and then stay at that value; the pure functions
    // may be folded.
    p->DefineFun("midi", fn_midi, false);
    p->DefineFun("keyboard", fn_keyboard, false);
    p->DefineFun("dmx", fn_dmx, false);
    p->DefineFun("wii", fn_wii, false);
    // The parser library's "log" is the natural one; formulas mean base 10.
    p->DefineFun("log", fn_log10, true);
    p->DefineFun("if", fn_if, true);
    p->DefinePostfixOprt("m", fn_milli, true);
    p->DefinePostfixOprt("n", fn_n, true);
    p->DefinePostfixOprt("mu", fn_mu, true);
    return p;
}

kro_route::~kro_route()
{
    // An exception leaving a destructor would end the program, so a failure is only logged. An end
    // that is already gone reads null and is skipped.
    try {
        if (kro_widget *end = target.get_or_null())
            end->remove_route(this);
        if (kro_widget *end = source.get_or_null())
            end->remove_route(this);
    } catch (...) {
        log_string("kro_route: leaving the lists of its ends failed");
    }
}

void kro_route::prepare_parser(const wxString &text, mu::Parser &p, double &x, double &millis, double &delta)
{
    wxString expression = text;
    // Only the parser's copy is cut: "x * 2 // gain" is evaluated as "x * 2 ", while the formula
    // member keeps the comment for the editor and the file.
    const int comment = expression.Find("//");
    if (comment != wxNOT_FOUND)
        expression = expression.Left(static_cast<size_t>(comment));
    p.SetExpr(std::string(expression.utf8_str().data()));
    // The parser stores these addresses, not the values, so the three variables must live as long
    // as the parser evaluates this expression.
    p.DefineVar("x", &x);
    p.DefineVar("millis", &millis);
    p.DefineVar("delta", &delta);
    // The result is dropped; this first run makes the parser read the expression, so syntax errors
    // surface here and not in the first frame.
    p.Eval();
}

void kro_route::set_formula(const wxString &text)
{
    // A new formula gets its own single log entry for evaluation errors.
    evaluation_error_logged = false;
    const wxString copy = text;
    try {
        prepare_parser(copy, *parser);
        formula = text;
        return;
    } catch (mu::Parser::exception_type &e) {
        formula = default_formula;
        const wxString message = wxString("Expression incorrect ") + "(" + wxString::FromUTF8(e.GetMsg().c_str()) +
                                 ")" + " - reset to default " + "[" + formula + "]";
        notice()(message);
    }
    // Reached only after a failure: the parser still holds the rejected text and must match the
    // formula member again.
    prepare_parser(default_formula, *parser);
}

bool kro_route::resolve_target()
{
    kro_widgetregistry &registry = kro_must(widget_registry, "widget registry");
    kro_wptr<kro_widget> found;
    // A saved name wins over an id, and the id -1 means none. If nothing is found the route stays
    // unresolved, and the next evaluate() tries again.
    if (!saved_target_name.empty())
        found = registry.find_by_name(saved_target_name);
    else if (saved_target_id >= 0)
        found = registry.get_by_saved_id(saved_target_id, load_context);
    if (!found)
        return false;
    // A named source writes its routes in its own element and the target
    // writes them again in its element: the copy that comes second goes.
    kro_widget *end = found.get();
    for (size_t i = 0; i < end->incoming_route_count(); ++i) {
        kro_wptr<kro_route> other = end->incoming_route(i);
        if (other && other.get() != this && other->source == source) {
            remove();
            return false;
        }
    }
    target = found;
    // The flag is true for the receiving end and false for the source, as in load_route_element().
    // The source's list already has this route from loading.
    end->add_route(kro_wptr<kro_route>(this), true);
    return true;
}

void kro_route::evaluate()
{
    if (!target && !resolve_target())
        return;
    if (!source)
        throw "Null pointer";
    // These members are the parser's variables, so they must be written before Eval().
    x = source->value;
    millis = static_cast<double>(show_clock_ms.load());
    double r;
    try {
        r = parser->Eval();
    } catch (mu::Parser::exception_type &e) {
        // Skipped for this frame; said once, not in every frame.
        if (!evaluation_error_logged)
            log_message("route formula \"%s\" cannot be evaluated: %s", formula.utf8_str().data(),
                        e.GetMsg().c_str());
        evaluation_error_logged = true;
        return;
    }
    // Sums only the rises of x, after Eval(), so the formula sees the total up to the previous
    // run. From 0, the values 0.2, 0.5, 0.1, 0.4 add 0.2, 0.3, nothing and 0.3, giving 0.8.
    if (x > previous_x)
        delta += x - previous_x;
    previous_x = x;
    // Tested after the bookkeeping, so delta keeps counting while paused and only the write to the
    // target is held back.
    if (is_paused())
        return;
    // A result that is not a number (0 / 0, sqrt of a negative) would
    // poison the target's value: the target keeps its value instead.
    if (std::isnan(r))
        return;
    // The target receives 0 to 1 whatever the formula's scale: 3.5 becomes 1, and an infinity ends
    // at the nearer bound.
    if (r > 1)
        r = 1;
    else if (r < 0)
        r = 0;
    target->set_value(static_cast<float>(r));
}

void kro_route::command(float code, float, float, float origin)
{
    // Other origins are ignored, such as the 100 a pivot sends when it reports its position.
    if (static_cast<int>(origin) != 1)
        return;
    switch (static_cast<int>(code)) {
    case 0:
        remove();
        break;
    case 1:
        // Both ends are switched off because paint() draws a route while either of them shows its
        // routes. This also affects the other routes of the two widgets.
        if (kro_widget *end = source.get_or_null())
            end->routes_shown = false;
        if (kro_widget *end = target.get_or_null())
            end->routes_shown = false;
        break;
    case 2:
        edit_formula();
        break;
    default:
        break;
    }
}

void kro_route::remove()
{
    // The two pointers stay set, so the destructor calls remove_route() on the ends once more;
    // that call must accept a route that is no longer listed.
    if (kro_widget *end = target.get_or_null())
        end->remove_route(this);
    if (kro_widget *end = source.get_or_null())
        end->remove_route(this);
    queue_deletion();
}

void kro_route::detach_from_target_and_queue()
{
    // Only the target's list is left here; the source's list is left in the destructor, if the
    // source still exists then.
    if (kro_widget *end = target.get_or_null())
        end->remove_route(this);
    queue_deletion();
}

void kro_route::detach_from_source_and_queue()
{
    if (kro_widget *end = source.get_or_null())
        end->remove_route(this);
    queue_deletion();
}

void kro_route::queue_deletion()
{
    if (widget_registry)
        widget_registry->queue_deletion(kro_wptr<kro_widget>(this));
}

void kro_route::edit_formula()
{
    // Taken before the dialog opens, since after ShowModal() this weak pointer is the only way to
    // tell whether the members may still be touched.
    const kro_wptr<kro_route> self(this);
    wxWindow *parent = main_window_hook ? main_window_hook() : nullptr;
    kro_routedialog dialog(parent, -1, wxGetTranslation("Expression Editor"), self);
    dialog.Move(dialog_position("route"));
    const int answer = dialog.ShowModal();
    // The frame loop ran meanwhile and may have deleted the route.
    if (answer != wxID_OK || !self)
        return;
    singleton_ref<kro_config> cfg;
    const wxPoint position = dialog.GetPosition();
    cfg->set_int("/dialogroute/", "posx", position.x);
    cfg->set_int("/dialogroute/", "posy", position.y);
    set_formula(dialog.get_expression());
}

void kro_route::save_xml(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    // A last attempt for a route that has not run since loading, so that to_id can name the widget
    // itself.
    if (!target)
        resolve_target();
    TiXmlElement element("Route");
    element.SetAttribute("Function", formula.utf8_str().data());
    if (kro_widget *end = source.get_or_null())
        element.SetAttribute("from_id", end->get_name_or_id().utf8_str().data());
    if (kro_widget *end = target.get_or_null())
        element.SetAttribute("to_id", end->get_name_or_id().utf8_str().data());
    else if (!saved_target_name.empty())
        element.SetAttribute("to_id", saved_target_name.utf8_str().data());
    // InsertEndChild() stores a copy, so the local element may go out of scope.
    parent_node->InsertEndChild(element);
}

// "Route" elements, children of a widget's "InnerWidget":
//   Function  the formula, comment included
//   from_id   the source's name, or its id "%.6d" when it has none
//   to_id     the same for the target; absent while the target is unknown
// A source writes its outgoing routes; a target writes its incoming routes
// whose source has a name, so such a route is in the file twice.
void kro_route::load_route_element(kro_widget &owner, const TiXmlElement &element)
{
    const char *from_id = element.Attribute("from_id");
    const char *to_id = element.Attribute("to_id");
    const char *function = element.Attribute("Function");
    // An id counts as the owner's without being compared, because targets write only routes whose
    // source has a name. A name has to equal the owner's.
    const bool from_owner =
        reads_as_id(from_id) || (from_id && owner.has_name() && wxString::FromUTF8(from_id) == owner.get_name());

    // Not deleted here on any path: the registry holds the strong reference from construction on.
    kro_route *route;
    if (from_owner) {
        // Written by the source: the target is found when the route first
        // runs, since it may be made later in the same load.
        if (reads_as_id(to_id)) {
            route = new kro_route(kro_wptr<kro_widget>(&owner), std::atoi(to_id), owner.load_context);
        } else {
            route = new kro_route(kro_wptr<kro_widget>(&owner), -1, owner.load_context);
            if (to_id)
                route->saved_target_name = wxString::FromUTF8(to_id);
        }
        owner.add_route(kro_wptr<kro_route>(route), false);
    } else {
        // Written by the target, naming its source.
        if (!from_id)
            return;
        // The source must already be loaded. If it comes later, its own element builds the route.
        kro_wptr<kro_widget> from = kro_must(widget_registry, "widget registry").find_by_name(wxString::FromUTF8(from_id));
        if (!from)
            return;
        for (size_t i = 0; i < from->outgoing_route_count(); ++i) {
            kro_wptr<kro_route> other = from->outgoing_route(i);
            if (!other)
                continue;
            // Covers a route already resolved to this owner and one still waiting for the owner's
            // name.
            if (other->target.points_at(&owner) ||
                (!other->target && owner.has_name() && other->saved_target_name == owner.get_name()))
                return;  // the source's own element rebuilt it already
        }
        route = new kro_route(from, kro_wptr<kro_widget>(&owner));
        kro_wptr<kro_route> pointer(route);
        owner.add_route(pointer, true);
        from->add_route(pointer, false);
    }
    route->set_formula(function ? wxString::FromUTF8(function) : wxString());
    route->add_to_overlay();
}

void kro_route::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    switch (event.code) {
    case mouse_press:
        press_x = static_cast<float>(event.x);
        press_y = static_cast<float>(event.y);
        break;
    case mouse_drag:
        // The route leaves its lists during the drag but is only queued for deletion, so returning
        // through this object still works.
        if (const kro_wptr<kro_widget> &drop = kro_must(widget_registry, "widget registry").drop_target;
            drop && !drop.points_at(this) && drop->get_type_code() == 4) {
            remove();  // dropped on the bottom-left panel's deletion area
            return;
        }
        drag_offset_x = static_cast<float>(event.x) - press_x;
        drag_offset_y = static_cast<float>(event.y) - press_y;
        break;
    case mouse_release:
        // Folds the finished drag into the lasting offset: press at x 100, drag to 130, and the 30
        // moves from drag_offset_x to label_offset_x. Clearing the drag part keeps paint() from
        // adding it twice.
        label_offset_x += drag_offset_x;
        label_offset_y += drag_offset_y;
        drag_offset_x = drag_offset_y = 0;
        break;
    case mouse_double_click:
        edit_formula();
        break;
    default:
        break;
    }
}

std::function<bool()> kro_route::live_editor_tab_active;

void kro_route::paint()
{
    if (live_editor_tab_active && !live_editor_tab_active())
        return;
    // A missing source throws here, whereas a missing target is an ordinary state before
    // resolution.
    kro_widget *s = source.get();
    kro_widget *t = target.get_or_null();
    if (!t)
        return;  // not resolved yet: nothing to connect
    if (!s->routes_shown && !t->routes_shown)
        return;
    t_widget_box S, T;
    s->copy_window_extents(S);
    t->copy_window_extents(T);
    if (S.x2 - S.x1 == 0 || T.x2 - T.x1 == 0)
        return;

    gl_push_matrix();
    gl_translate(0, 0, 5);
    gl_set_color(col_grey15);
    kro_widget::paint();  // the box of the previous frame

    const float W = static_cast<float>(canvas_width), H = static_cast<float>(canvas_height);
    // The window is 17 UI units wide, so u is one unit in pixels: 100 for a width of 1700.
    const float u = W / 17.0f;
    float ax = (S.x1 + T.x1) / 2 + label_offset_x + drag_offset_x;
    float ay = (S.y1 + T.y1) / 2 + label_offset_y + drag_offset_y;
    // Keeps the label in the window. With W = 1700 and H = 1000 its corner stops at x 1400 and y
    // 850, which is 14 and 8.5 units, so the 2 by 1 box ends at 16 and 9.5. The stored offsets are
    // not limited.
    ax = ax > W - 3 * u ? W - 3 * u : std::max(10.0f, ax);
    ay = ay > H - 1.5f * u ? H - 1.5f * u : std::max(10.0f, ay);
    const float k = 17.0f / W;  // window pixels to UI units, both axes by the width
    bbox.x1 = ax * k;
    bbox.y1 = ay * k;
    bbox.x2 = bbox.x1 + 2;
    bbox.y2 = bbox.y1 + 1;
    const t_widget_box L = bbox;

    {
        gl_capability_guard smooth(GL_LINE_SMOOTH, true);
        gl_capability_guard stipple(GL_LINE_STIPPLE, true);
        gl_set_color(col_yellow);
        // The pattern alternates four pixels drawn with four left out.
        glLineStipple(1, 0xF0F0);
        const float to_label[6] = {S.x2 * k, S.y1 * k, (S.x2 * k + L.x1) / 2, L.y1, L.x1, L.y1};
        const float to_target[6] = {L.x2, L.y1, (L.x1 + T.x1 * k) / 2, L.y1, T.x1 * k, T.y1 * k};
        // With no buffer bound, glVertexPointer() takes the address of the local arrays; otherwise
        // it would be read as an offset into the buffer.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glVertexPointer(2, GL_FLOAT, 0, to_label);
        gl_draw_arrays(GL_LINE_STRIP, 0, 3);
        glVertexPointer(2, GL_FLOAT, 0, to_target);
        gl_draw_arrays(GL_LINE_STRIP, 0, 3);
    }

    gl_translate(0, 0, 0.01);
    gl_set_color(col_white);
    gl_push_matrix();
    gl_translate(L.x1 + 0.1, L.y1 + 0.1, 0);
    // Shows the first 12 characters only; the formula itself is not shortened.
    if (text_renderer_instance)
        text_renderer_instance->draw_text_in_box(formula.Left(12), 13, window_rect.x1, window_rect.y1, window_rect.x2,
                                                 window_rect.y2, 0);
    gl_pop_matrix();
    gl_set_color(col_quad_default);
    kro_widget::draw_bbox_outline();

    gl_translate(0, 0, 0.01);
    gl_push_matrix();
    gl_translate(L.x2 - 1.1, L.y2 - 0.3, 0);
    gl_scale(0.2, 0.2, 1);
    for (kro_button *button : {static_cast<kro_button *>(&pause_button), static_cast<kro_button *>(&maximize_button),
                               static_cast<kro_button *>(&minimize_button),
                               static_cast<kro_button *>(&delete_button)}) {
        // The steps add up, so the buttons stand from left to right as pause, maximise, minimise,
        // delete. All use the delete button's width as their spacing.
        gl_translate(delete_button.get_width(), 0, 0);
        gl_set_color(col_grey35);
        button->paint_with_frame();
    }
    gl_pop_matrix();
    gl_translate(0, 0, -5.02);
    gl_pop_matrix();
}
