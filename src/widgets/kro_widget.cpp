// The widget base: construction and teardown, values and ranges, children,
// routes, commands, value conditions and the base OSC input.
#include "widgets/kro_widget.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <map>
#include <sstream>

#include <tinyxml.h>

#include "widgets/kro_muparser.h"
#include <osc/OscReceivedElements.h>
#include <wx/intl.h>
#include <wx/regex.h>

#include "core/kro_boundary.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_mustexist.h"
#include "platform/kro_clock.h"
#include "widgets/kro_oscvalue.h"
#include "widgets/kro_route.h"
#include "widgets/kro_showchanged.h"
#include "widgets/kro_undoable.h"
#include "widgets/kro_widgetfader.h"
#include "widgets/kro_widgetregistry.h"

namespace {

// A widget's own calls run while the registry it is registered in exists.
kro_widgetregistry &registry() { return kro_must(widget_registry, "widget registry"); }

// One teardown step of a widget; a failure is logged and the next step runs,
// since destructors never throw.
template <class F>
void guarded_step(const char *step, F &&f)
{
    kro_guarded(f, [step](const char *text) {
        log_message("kro_widget::~kro_widget (%s): %s", step, text ? text : "unknown exception");
    });
}

// Splits "left op right" the way POSIX extended matching of
// "(.+)(<|>|==|>=|<=)(.+)" does: the left side takes the longest match that
// still leaves an operator and a non-empty right side, then the operator
// takes the longest alternative at that place.
bool split_condition(const wxString &text, wxString &left, wxString &op, wxString &right)
{
    static const char *const ops[] = {">=", "<=", "==", "<", ">"};
    const size_t n = text.length();
    for (size_t i = n; i-- > 1;) {
        for (const char *candidate : ops) {
            const size_t len = std::strlen(candidate);
            if (i + len >= n)
                continue;  // the right side would be empty
            if (text.compare(i, len, candidate) != 0)
                continue;
            left = text.substr(0, i);
            op = candidate;
            right = text.substr(i + len);
            return true;
        }
    }
    return false;
}

}  // namespace

// One condition text, split and with a parser per side. The side parsers are
// copies of condition_parser, so they see the variables defined on it; they
// are made again when a subclass has defined more variables since.
struct kro_widget::condition_cache {
    struct entry {
        bool splits = false;
        // The operator: equality within 0.00001 holds for "==", ">=" and
        // "<="; otherwise "<" and "<=" hold when the right side is larger,
        // ">" and ">=" when the left side is.
        bool holds_when_equal = false, holds_when_less = false, holds_when_greater = false;
        std::string left, right;
        std::unique_ptr<mu::Parser> left_parser, right_parser;
        size_t variables = 0;
    };
    std::map<wxString, entry> entries;
};

double kro_widget::condition_millis = 0.0;

kro_widget::kro_widget()
{
    // The strong count, the weak set and the region are the kro_ptrbase part;
    // the fields take their initial values from their declarations.
    id = registry().register_widget(this);
    try {
        range.reset(new double[2]{0.0, 1.0});
    } catch (...) {
        widget_registry->unregister_widget(this);  // no registry entry may outlive a failed construction
        throw;
    }
}

kro_widget::~kro_widget()
{
    // Routes leave the widgets at their other ends and are queued for deletion.
    guarded_step("outgoing routes", [this] {
        for (size_t i = 0; routes_out && i < routes_out->size(); ++i) {
            kro_wptr<kro_route> route = (*routes_out)[i];
            route->detach_from_target_and_queue();
        }
    });
    guarded_step("incoming routes", [this] {
        for (size_t i = 0; routes_in && i < routes_in->size(); ++i) {
            kro_wptr<kro_route> route = (*routes_in)[i];
            route->detach_from_source_and_queue();
        }
    });
    routes_in.reset();
    routes_out.reset();
    if (fader) {
        widget_fader_destroy(fader);
        delete fader;
        fader = nullptr;
    }
    conditions.reset();
    condition_regex.reset();
    children.reset();  // the children belong to their owners
    forget_active(this);
    // A later widget at this address must not inherit this one's history.
    undo_manager_forget(this);
    guarded_step("unregister", [this] {
        if (widget_registry) {
            widget_registry->unregister_widget(this);
            return;
        }
        // The registry is gone already: weak pointers must still read null.
        kro_criticalregion_guard guard(region);
        strong_count = 0;
        null_all_weak_pointers();
    });
    condition_parser.reset();
    range.reset();
    // parent, tooltip, text_receiver, command_target and the kro_ptrbase part
    // go with the members.
}

void kro_widget::set_bbox(float x1, float y1, float x2, float y2)
{
    bbox = {x1, y1, x2, y2};
}

bool kro_widget::receive_text(const wxString &text)
{
    if (text_receiver)
        return text_receiver->receive_text(text);
    return false;
}

kro_wptr<kro_widget> kro_widget::find_child(const wxString &key)
{
    if (!children)
        return {};
    for (const kro_wptr<kro_widget> &child : *children) {
        if (!child)
            continue;
        wxString label = child->tooltip.BeforeFirst(':');
        if (label.CmpNoCase(key) == 0)
            return child;
    }
    return {};
}

void kro_widget::set_tooltip(const wxString &text)
{
    const int type = get_type_code();
    if (type == 1 || type == 2 || type == 3 || type == 12)
        tooltip = text;
    else
        tooltip = wxGetTranslation(text);
}

namespace {
int operator_input_depth = 0;
}  // namespace

widget_operator_input_scope::widget_operator_input_scope() { ++operator_input_depth; }
widget_operator_input_scope::~widget_operator_input_scope() { --operator_input_depth; }
bool widget_operator_input_scope::active() { return operator_input_depth > 0; }

void widget_show_changed()
{
    if (!app_starting_up.load() && !app_shutting_down.load() && widget_frame_hooks.operator_changed_show)
        widget_frame_hooks.operator_changed_show();
}

void kro_widget::set_value(float v)
{
    // A NaN (from an OSC packet, a file, a formula) says nothing about where
    // the control should be: it is refused and the value stays.
    if (std::isnan(v))
        return;
    const double before = value;
    if (v > 1.0f)
        value = 1.0;
    else
        value = v > 0.0f ? v : 0.0;
    if (value != before && operator_input_depth > 0)
        widget_show_changed();
}

void kro_widget::add_child(const wxString &label, kro_widget *child)
{
    child->set_tooltip(label);
    kro_wptr<kro_widget> pointer(child);
    if (!children)
        children.reset(new std::vector<kro_wptr<kro_widget>>());
    children->push_back(pointer);
    child->set_parent(kro_wptr<kro_widget>(this));
}

kro_wptr<kro_widget> kro_widget::child_at(size_t index) const
{
    if (!children || index >= children->size())
        return {};
    return (*children)[index];
}

void kro_widget::set_name(const wxString &text)
{
    name = text;
    registry().register_name(name, kro_wptr<kro_widget>(this));
}

wxString kro_widget::get_name_or_id() const
{
    if (!name.empty())
        return name;
    return wxString::Format("%.6d", id);
}

void kro_widget::set_range(double lo, double hi)
{
    if (!range)
        range.reset(new double[2]{0.0, 0.0});
    range[0] = lo;
    range[1] = hi;
}

void kro_widget::get_range(double &lo, double &hi)
{
    if (!range)
        range.reset(new double[2]{0.0, 0.0});
    lo = range[0];
    hi = range[1];
}

float kro_widget::get_scaled_value()
{
    double lo, hi;
    get_range(lo, hi);
    return static_cast<float>(lo + (hi - lo) * value);
}

void kro_widget::set_scaled_value(double x, bool notify)
{
    double lo, hi;
    get_range(lo, hi);
    const float v = static_cast<float>((x - lo) / (hi - lo));
    if (std::isnan(v))
        return;  // x was NaN, or an empty range met its own end
    if (notify)
        set_value(v);
    else
        kro_widget::set_value(v);
}

widget_fader *kro_widget::get_fader()
{
    if (!fader) {
        fader = new widget_fader();
        widget_fader_init(fader);
        registry().add_to_update_set(kro_wptr<kro_widget>(this));
    }
    return fader;
}

void kro_widget::add_route(const kro_wptr<kro_route> &route, bool incoming)
{
    auto &list = incoming ? routes_in : routes_out;
    if (!list)
        list.reset(new std::vector<kro_wptr<kro_route>>());
    list->push_back(route);
    registry().add_to_update_set(kro_wptr<kro_widget>(this));
}

void kro_widget::remove_route(const kro_route *route)
{
    for (auto *list : {&routes_in, &routes_out}) {
        if (!*list)
            continue;
        for (auto it = (*list)->begin(); it != (*list)->end(); ++it) {
            if (it->points_at(route)) {
                (*list)->erase(it);
                break;
            }
        }
    }
}

kro_wptr<kro_route> kro_widget::outgoing_route(size_t index) const
{
    if (!routes_out || index >= routes_out->size())
        return {};
    return (*routes_out)[index];
}

kro_wptr<kro_route> kro_widget::incoming_route(size_t index) const
{
    if (!routes_in || index >= routes_in->size())
        return {};
    return (*routes_in)[index];
}

void kro_widget::add_route_to(const kro_wptr<kro_widget> &target)
{
    if (routes_out) {
        for (const kro_wptr<kro_route> &route : *routes_out)
            if (route && route->target == target && target)
                return;
    }
    kro_widget *end = target.get();  // a null target throws "Null pointer"
    kro_route *route = new kro_route(kro_wptr<kro_widget>(this), target);
    kro_wptr<kro_route> pointer(route);
    add_route(pointer, false);
    end->add_route(pointer, true);
    route->add_to_overlay();
}

void kro_widget::add_route_to_saved_id(int saved_id, intptr_t context)
{
    kro_route *route = new kro_route(kro_wptr<kro_widget>(this), saved_id, context);
    add_route(kro_wptr<kro_route>(route), false);
    route->add_to_overlay();
}

void kro_widget::add_to_overlay()
{
    registry().add_overlay(kro_wptr<kro_widget>(this));
}

// --- commands and value conditions

void kro_widget::command(float, float, float, float) {}

void kro_widget::set_command_target(const kro_wptr<kro_widget> &target, int code)
{
    if (&target != &command_target)
        command_target = target;
    command_code = code;
}

void kro_widget::add_condition(const wxString &text, const kro_wptr<kro_widget> &target, int code, bool one_shot)
{
    t_cond_cb condition;
    condition.code = code;
    condition.target = target;
    condition.text = text;
    condition.one_shot = one_shot;
    if (!conditions) {
        compiled_conditions.reset();
        condition_parser.reset(new mu::Parser());
        condition_regex.reset(new wxRegEx("(.+)(<|>|==|>=|<=)(.+)", wxRE_EXTENDED | wxRE_ICASE));
        registry().add_to_update_set(kro_wptr<kro_widget>(this));
        conditions.reset(new std::vector<t_cond_cb>());
        condition_parser->DefineVar("value", &value);
        condition_parser->DefineVar("millis", &condition_millis);
    }
    conditions->push_back(condition);
}

void kro_widget::clear_conditions()
{
    conditions.reset();
    compiled_conditions.reset();
}

bool kro_widget::evaluate_conditional_callback(const t_cond_cb &condition)
{
    if (!condition_regex || !condition_parser)
        return false;
    if (!compiled_conditions)
        compiled_conditions.reset(new condition_cache());
    auto found = compiled_conditions->entries.find(condition.text);
    if (found == compiled_conditions->entries.end()) {
        condition_cache::entry e;
        // The regular expression decides whether the text is a condition;
        // its engine does not assign the groups by the POSIX rule (it splits
        // value>=0.5 at '>'), so the groups are taken by that rule here.
        wxString left, op, right;
        e.splits = condition_regex->Matches(condition.text) && split_condition(condition.text, left, op, right);
        e.left = left.ToStdString();
        e.right = right.ToStdString();
        e.holds_when_equal = op == "==" || op == ">=" || op == "<=";
        e.holds_when_less = op != "==" && op.Contains("<");
        e.holds_when_greater = op != "==" && op.Contains(">");
        found = compiled_conditions->entries.emplace(condition.text, std::move(e)).first;
    }
    condition_cache::entry &e = found->second;
    if (!e.splits)
        return false;
    double l = 0, r = 0;
    try {
        const size_t variables = condition_parser->GetVar().size();
        if (!e.left_parser || e.variables != variables) {
            e.left_parser.reset(new mu::Parser(*condition_parser));
            e.right_parser.reset(new mu::Parser(*condition_parser));
            e.variables = variables;
            e.left_parser->SetExpr(e.left);
            e.right_parser->SetExpr(e.right);
        }
        l = e.left_parser->Eval();
        r = e.right_parser->Eval();
    } catch (mu::Parser::exception_type &error) {
        report_error(std::string("error in kro_widget::evaluate_conditional_callback: ") + error.GetMsg());
        return false;
    }
    const bool holds = (e.holds_when_equal && std::fabs(l - r) < 0.00001) || (e.holds_when_less && r > l) ||
                       (e.holds_when_greater && l > r);
    if (!holds)
        return false;
    // The command may change the condition list, and with it the condition.
    const bool one_shot = condition.one_shot;
    if (kro_wptr<kro_widget> target = condition.target)
        target->command(static_cast<float>(condition.code), 0, 0, 0);
    return one_shot;
}

bool kro_widget::is_same_type_as_selected()
{
    kro_widget *copied = registry().copied.get_or_null();
    return copied && copied != this && copied->get_type_code() == get_type_code();
}

bool kro_widget::take_value_of_selected()
{
    if (!is_same_type_as_selected())
        return false;
    set_value(registry().copied->get_value());
    return true;
}

bool kro_widget::receive_osc(const osc::ReceivedMessage &message, const wxString &address_rest)
{
    if (message.ArgumentCount() == 0) {
        set_value(1.0f);
        return true;
    }
    auto arg = message.ArgumentsBegin();
    if (!osc_value_argument(message, address_rest, arg))
        return false;
    float number = 0;
    if (!osc_number_argument(*arg, number))
        return false;
    if (std::isnan(number))
        return false;
    // Most widgets tell their target from set_value already; a second command
    // would act twice (with the value clamped, a second cue fired).
    const uint32_t told_before = commands_told;
    set_value(number);
    if (commands_told == told_before)
        tell_command_target(get_value(), 0, 4.0f);
    return true;
}

void kro_widget::tell_command_target(float value, float value2, float origin)
{
    ++commands_told;
    if (kro_wptr<kro_widget> target = command_target)
        target->command(static_cast<float>(command_code), value, value2, origin);
}

// --- persistence
//
// The base's part of a stored widget, one element inside the derived class's
// own element ("Slider", "Button" ...):
//   <InnerWidget id="000042" bboxx2="2.5"> <Route .../> ... </InnerWidget>
//   id              the registry id when saved, "%.6d"
//   bboxx1, bboxx2, bboxy1, bboxy2
//                   the box, each only when it differs from 0, 1, 0, 1;
//                   "C" locale, six significant digits
//   Route children  every outgoing route, then every incoming route whose
//                   source has a name (written by kro_route::save_xml)
// Ids are not stable between runs: loading records the widget under its
// saved id and the load context, and routes saved by id find their target
// through that table.

std::string xml_number_text(double v)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << v;
    return text.str();
}

std::string fixed_number_text(double v, int decimals)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(decimals) << v;
    return text.str();
}

bool xml_read_number(const TiXmlElement &element, const char *name, double &out)
{
    const char *text = element.Attribute(name);
    if (!text)
        return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v;
    if (!(in >> v))
        return false;
    out = v;
    return true;
}

void kro_widget::save_xml(TiXmlNode *parent_node)
{
    TiXmlElement inner("InnerWidget");
    inner.SetAttribute("id", wxString::Format("%.6d", id).utf8_str().data());
    // A NaN differs from every default, so it is written too.
    const struct {
        const char *name;
        float value, fallback;
    } box[] = {{"bboxx1", bbox.x1, 0}, {"bboxx2", bbox.x2, 1}, {"bboxy1", bbox.y1, 0}, {"bboxy2", bbox.y2, 1}};
    for (const auto &b : box)
        if (!(b.value == b.fallback))
            inner.SetAttribute(b.name, xml_number_text(b.value));
    for (size_t i = 0; routes_out && i < routes_out->size(); ++i) {
        kro_wptr<kro_route> route = (*routes_out)[i];
        route->save_xml(&inner);  // a null entry throws "Null pointer"
    }
    for (size_t i = 0; routes_in && i < routes_in->size(); ++i) {
        kro_wptr<kro_route> route = (*routes_in)[i];
        kro_widget *from = route->source.get_or_null();
        if (from && from->has_name())
            route->save_xml(&inner);
    }
    if (parent_node)
        parent_node->InsertEndChild(inner);
}

void kro_widget::load_xml(TiXmlElement *element, intptr_t context)
{
    load_context = context;
    if (!element)
        return;
    double v;
    if (xml_read_number(*element, "bboxx1", v))
        bbox.x1 = static_cast<float>(v);
    if (xml_read_number(*element, "bboxx2", v))
        bbox.x2 = static_cast<float>(v);
    if (xml_read_number(*element, "bboxy1", v))
        bbox.y1 = static_cast<float>(v);
    if (xml_read_number(*element, "bboxy2", v))
        bbox.y2 = static_cast<float>(v);
    double saved = 0;
    if (!xml_read_number(*element, "id", saved) || !(saved > INT32_MIN && saved < INT32_MAX))
        saved = 0;
    registry().set_saved_id(kro_wptr<kro_widget>(this), static_cast<int>(saved), context);
    for (TiXmlElement *child = element->FirstChildElement("Route"); child; child = child->NextSiblingElement("Route"))
        kro_route::load_route_element(*this, *child);
}

double zero_value()
{
    return 0.0;
}

int processor_count()
{
    return kro_processor_count();
}
