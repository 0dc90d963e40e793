/*
 * Implements one cel of the playlist grid: its stored settings, its face, the inspector form that
 * edits it and the action it runs. An edit travels from a shared control through command() into a
 * field, then on to the undo record and the page's template. execute() picks the action by Type; a
 * trigger puts a clip on a layer, keeps that layer in running_layer and registers timed conditions
 * whose codes come back through command() to fade, remove or step on. The inspector controls are
 * static and shared between cels, so bind_inspector() must point them at a cel before its form is
 * used.
 */
#include "playlist/kro_playlistitem.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>
#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/datetime.h>
#include <wx/datectrl.h>
#include <wx/generic/datectrl.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "clips/kro_clip.h"
#include "clips/kro_preloadbank.h"
#include "clips/kro_preloadclip.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_peeraccess.h"
#include "core/kro_rect.h"
#include "core/kro_timetext.h"
#include "io/kro_iobase.h"
#include "io/kro_iotimer.h"
#include "io/kro_timewarp.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "playlist/kro_dialog_cuecomment.h"
#include "playlist/kro_getdateortimefromuser.h"
#include "playlist/kro_playlist.h"
#include "playlist/kro_playlistcontainer.h"
#include "show/kro_editor.h"
#include "show/kro_layer.h"
#include "show/kro_patch.h"
#include "show/kro_set.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_editabletextbutton.h"
#include "widgets/kro_filenamebutton.h"
#include "widgets/kro_intcontrol.h"
#include "widgets/kro_numberpool.h"
#include "widgets/kro_showchanged.h"
#include "widgets/kro_slider_ext.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_widgetfader.h"
#include "widgets/kro_widgetregistry.h"

// Number of fully constructed cels. The shared controls below exist while it is above zero: the
// first cel builds them and the last one to go deletes them.
int kro_playlistitem::instance_count = 0;
// One set of inspector controls serves every cel. These handles do not free what they point at;
// delete_shared_controls() does that by hand, and control_of() throws when a handle is empty.
kro_wptr<kro_choice> kro_playlistitem::clear_on_end_choice;
kro_wptr<kro_choice> kro_playlistitem::clear_after_fade_choice;
kro_wptr<kro_choice2> kro_playlistitem::play_mode_choice;
kro_wptr<kro_choice2> kro_playlistitem::trigger_mode_choice;
kro_wptr<kro_choice2> kro_playlistitem::trigger_source_choice;
kro_wptr<kro_editabletextbutton> kro_playlistitem::title_text_button;
kro_wptr<kro_intcontrol> kro_playlistitem::start_delay_control;
kro_wptr<kro_intcontrol> kro_playlistitem::fade_in_control;
kro_wptr<kro_intcontrol> kro_playlistitem::fade_out_control;
kro_wptr<kro_intcontrol> kro_playlistitem::preload_index_control;
kro_wptr<kro_intcontrol> kro_playlistitem::repeat_control;
kro_wptr<kro_intcontrol> kro_playlistitem::fade_target_time_control;
kro_wptr<kro_slider_ext> kro_playlistitem::fade_target_value_slider;
kro_wptr<kro_textbutton> kro_playlistitem::caption_button;
kro_wptr<kro_editabletextbutton> kro_playlistitem::io_command_button;
kro_wptr<kro_intcontrol> kro_playlistitem::dmx_channel_control;
kro_wptr<kro_intcontrol> kro_playlistitem::dmx_value_control;
kro_wptr<kro_intcontrol> kro_playlistitem::midi_device_control;
kro_wptr<kro_intcontrol> kro_playlistitem::midi_channel_control;
kro_wptr<kro_intcontrol> kro_playlistitem::midi_value_control;
kro_wptr<kro_texturedbutton> kro_playlistitem::preview_button;
kro_wptr<kro_filenamebutton> kro_playlistitem::keystone_file_button;
kro_wptr<kro_deletebutton> kro_playlistitem::keystone_clear_button;
kro_wptr<kro_choice2> kro_playlistitem::switch_choice;
kro_wptr<kro_textbutton> kro_playlistitem::date_button;
kro_wptr<kro_textbutton> kro_playlistitem::time_button;
kro_wptr<kro_choice2> kro_playlistitem::jump_direction_choice;
kro_wptr<kro_intcontrol> kro_playlistitem::jump_amount_control;
kro_wptr<kro_textbutton> kro_playlistitem::jump_name_button;
// The rows of the choice controls. The choices are given the address of these lists, so the lists
// must stay in place for as long as the controls live; that is why they are static too.
wxArrayString kro_playlistitem::play_mode_items;
wxArrayString kro_playlistitem::trigger_mode_items;
wxArrayString kro_playlistitem::trigger_source_items;
wxArrayString kro_playlistitem::switch_items;
wxArrayString kro_playlistitem::jump_direction_items;

// The ten action entries lie in one unbroken id range and share a handler that turns the id into a
// cel type. An action added to the menu must keep that range and the handler's table in step.
wxBEGIN_EVENT_TABLE(kro_playlistitem, wxEvtHandler)
    EVT_MENU_RANGE(kro_playlistitem::id_trigger, kro_playlistitem::id_date_condition, kro_playlistitem::on_choose_action)
    EVT_MENU(kro_playlistitem::id_insert_cel, kro_playlistitem::on_insert_cel)
    EVT_MENU(kro_playlistitem::id_insert_cue, kro_playlistitem::on_insert_cue)
    EVT_MENU(kro_playlistitem::id_remove_cel, kro_playlistitem::on_remove_cel)
    EVT_MENU(kro_playlistitem::id_remove_cue, kro_playlistitem::on_remove_cue)
    EVT_MENU(kro_playlistitem::id_insert_column, kro_playlistitem::on_insert_column)
    EVT_MENU(kro_playlistitem::id_remove_column, kro_playlistitem::on_remove_column)
    EVT_MENU(kro_playlistitem::id_clear_cel, kro_playlistitem::on_clear_cel)
    EVT_MENU(kro_playlistitem::id_copy, kro_playlistitem::on_copy)
    EVT_MENU(kro_playlistitem::id_paste, kro_playlistitem::on_paste)
wxEND_EVENT_TABLE()

namespace {

const char *const grid_section = "/windows/misc/playlistgrid";

// The clock behind every "millis > ..." condition in this file. Deadlines are absolute values of
// this clock, so now_ms() plus a duration is the moment a condition comes true.
int64_t now_ms()
{
    return show_clock_ms64.load();
}

// The clock the faders run on.
double fader_clock()
{
    return double(show_clock_ms.load());
}

std::string utf8(const wxString &text)
{
    return text.utf8_string();
}

// The condition words (Before, After, Go back, Go forward, Go to) are kept in a cel in their
// translated form and compared with the result of this function, so a comparison must go through
// tr() as well.
wxString tr(const char *text)
{
    return wxGetTranslation(text);
}

// --- the "PlaylistItem" element
//
// <PlaylistItem PosCol PosCue Type StartDelay FadeInTime FadeOutTime
//   PreloadIndex PreloadTriggerTextOrMedia PreloadTitleTextString ClearOnEnd
//   ClearAfterFade FadeTargetTime RepeatPlayback DMXChannel DMXValue
//   MIDIDevice MIDIChannel MIDIValue FadeTargetValue Comment IOCommand
//   ClipPlayMode ClipTriggerMode KeystoneFilename PreloadIndexString
//   CondBackforthToken CondJumpAmount CondJumpName CondJumpAmountString
//   CondSwitchToken CondActionToken CondDateToken CondTimeToken/>
//
// Always every attribute, in this order. Integers in decimal; the flags as
// their byte values; "FadeTargetValue" in the "C" form with 6 significant
// digits; "CondDateToken" whole seconds since 1970-01-01 00:00 UTC (-1 for an
// invalid date, one before 1970 or one at 2^31 - 1 seconds or later);
// "CondTimeToken" whole seconds since midnight. Reading takes integers as
// atoi does (saturated), the two times only when the whole text is a decimal
// integer whose milliseconds fit 64 bits, and "FadeTargetValue" only from a
// leading decimal number.

std::string int_text(int64_t v)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters. to_chars writes no
    // terminator, so the string is built from the pointer range and not from the buffer as a C
    // string.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

std::string double_text(double v)
{
    // to_chars ignores the locale, so the decimal mark in the file is a point whatever language
    // the program runs in; 0.3333333 becomes "0.333333".
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

// The six blanks that atoi skips, spelled out so that the locale has no say in what counts as one.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// atoi's reading, saturated at the ends of int.
int32_t atoi_saturated(const char *s)
{
    // Leading blanks, one optional sign, then digits up to the first other character. Text without
    // digits gives 0, and "12ab" gives 12, so a damaged number never stops a load.
    while (is_blank(*s))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        // The cap is 2147483648, one above INT_MAX, so that the negative side can still reach
        // INT_MIN exactly. Capping after each digit keeps v * 10 far inside 64 bits however long
        // the text is. "-99999999999" gives -2147483648 and "99999999999" gives 2147483647.
        if (v > int64_t(INT_MAX) + 1)
            v = int64_t(INT_MAX) + 1;
    }
    if (negative)
        return int32_t(-v);
    return int32_t(std::min<int64_t>(v, INT_MAX));
}

// A whole decimal integer (sign allowed) of seconds, as milliseconds.
bool seconds_as_ms(const char *s, int64_t &out)
{
    // Stricter than atoi_saturated: the text must be used up to its end, and on failure out keeps
    // its value. "12" gives 12000, while "12.5", "12 " and empty text are refused.
    const char *end = s + std::strlen(s);
    // from_chars takes a minus but no plus, so a plus is stepped over here. "+-5" keeps its plus
    // and is then refused, instead of being read as -5.
    if (*s == '+' && s[1] != '-')
        ++s;
    int64_t seconds = 0;
    const auto result = std::from_chars(s, end, seconds);
    if (result.ec != std::errc() || result.ptr != end || s == end)
        return false;
    // Tested before multiplying, because a signed overflow would be undefined. The largest number
    // of seconds let through is 9223372036854775.
    if (seconds > INT64_MAX / 1000 || seconds < INT64_MIN / 1000)
        return false;
    out = seconds * 1000;
    return true;
}

// The leading decimal number of the text; false when it starts with none
// (or with a hexadecimal, infinite or NaN form, or one beyond double).
bool leading_decimal(const char *s, double &out)
{
    // Reads as much of a number as the text begins with and ignores the rest, so "0.5abc" gives
    // 0.5. On failure out is left alone; load() ignores the result and relies on that to keep the
    // field's former value.
    while (is_blank(*s))
        ++s;
    // start marks where from_chars begins: on the minus, which it understands, but past a plus,
    // which it does not.
    const char *start = s;
    if (*s == '+')
        start = ++s;
    else if (*s == '-')
        ++s;
    // from_chars would also accept "inf" and "nan". Asking for a digit, or a point followed by a
    // digit, keeps those words out before it is called.
    const bool digit = std::isdigit(static_cast<unsigned char>(*s)) ||
                       (*s == '.' && std::isdigit(static_cast<unsigned char>(s[1])));
    // Without the hexadecimal test "0x10" would be read as a plain 0, because the general format
    // stops at the x.
    if (!digit || (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')))
        return false;
    double v = 0;
    const auto result = std::from_chars(start, start + std::strlen(start), v, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

void put_text(TiXmlElement &e, const char *name, const wxString &text)
{
    // TinyXML holds its texts as UTF-8 here; assign_utf8 is the way back.
    e.SetAttribute(name, utf8(text));
}

void set_int(TiXmlElement &e, const char *name, int64_t v)
{
    e.SetAttribute(name, int_text(v));
}

// Most of a cel's texts are empty or plain ASCII words.
void assign_utf8(wxString &to, const char *text)
{
    // The test spares a conversion for empty text. FromUTF8 gives an empty string for bytes that
    // are not valid UTF-8, so such text clears the field.
    if (!*text)
        to.clear();
    else
        to = wxString::FromUTF8(text);
}

// What each attribute that the cel reads stands for, sorted by name.
struct t_attribute {
    // Ties an attribute name to the way its text is read and to the field it fills. Of the four
    // member pointers the one that fits the kind is set, the others stay null; as_label,
    // as_keystone and as_decimal use none, because load() names their targets itself.
    const char *name;
    enum kind_t { as_text, as_integer, as_non_negative, as_flag, as_seconds, as_decimal, as_label, as_keystone } kind;
    wxString kro_playlistitem_state::*text = nullptr;
    int32_t kro_playlistitem_state::*integer = nullptr;
    uint8_t kro_playlistitem_state::*flag = nullptr;
    int64_t kro_playlistitem_state::*time = nullptr;
};

using S = kro_playlistitem_state;
// Must stay sorted by strcmp, since find_attribute searches it by halves; a row out of place would
// not be found and its attribute would be skipped in silence. PosCol and PosCue are absent on
// purpose of reading: a cel's place comes from its constructor and not from the element.
const t_attribute attributes[] = {
    {"ClearAfterFade", t_attribute::as_flag, nullptr, nullptr, &S::ClearAfterFade},
    {"ClearOnEnd", t_attribute::as_flag, nullptr, nullptr, &S::ClearOnEnd},
    {"ClipPlayMode", t_attribute::as_text, &S::ClipPlayMode},
    {"ClipTriggerMode", t_attribute::as_text, &S::ClipTriggerMode},
    {"Comment", t_attribute::as_label},
    {"CondActionToken", t_attribute::as_text, &S::CondActionToken},
    {"CondBackforthToken", t_attribute::as_text, &S::CondBackforthToken},
    {"CondDateToken", t_attribute::as_seconds, nullptr, nullptr, nullptr, &S::CondDateToken},
    {"CondJumpAmount", t_attribute::as_integer, nullptr, &S::CondJumpAmount},
    {"CondJumpAmountString", t_attribute::as_text, &S::CondJumpAmountString},
    {"CondJumpName", t_attribute::as_text, &S::CondJumpName},
    {"CondSwitchToken", t_attribute::as_text, &S::CondSwitchToken},
    {"CondTimeToken", t_attribute::as_seconds, nullptr, nullptr, nullptr, &S::CondTimeToken},
    {"DMXChannel", t_attribute::as_non_negative, nullptr, &S::DMXChannel},
    {"DMXValue", t_attribute::as_non_negative, nullptr, &S::DMXValue},
    {"FadeInTime", t_attribute::as_integer, nullptr, &S::FadeInTime},
    {"FadeOutTime", t_attribute::as_integer, nullptr, &S::FadeOutTime},
    {"FadeTargetTime", t_attribute::as_integer, nullptr, &S::FadeTargetTime},
    {"FadeTargetValue", t_attribute::as_decimal},
    {"IOCommand", t_attribute::as_text, &S::IOCommand},
    {"KeystoneFilename", t_attribute::as_keystone},
    {"MIDIChannel", t_attribute::as_non_negative, nullptr, &S::MIDIChannel},
    {"MIDIDevice", t_attribute::as_non_negative, nullptr, &S::MIDIDevice},
    {"MIDIValue", t_attribute::as_non_negative, nullptr, &S::MIDIValue},
    {"PreloadIndex", t_attribute::as_non_negative, nullptr, &S::PreloadIndex},
    {"PreloadIndexString", t_attribute::as_text, &S::PreloadIndexString},
    {"PreloadTitleTextString", t_attribute::as_text, &S::PreloadTitleTextString},
    {"PreloadTriggerTextOrMedia", t_attribute::as_text, &S::PreloadTriggerTextOrMedia},
    {"RepeatPlayback", t_attribute::as_integer, nullptr, &S::RepeatPlayback},
    {"StartDelay", t_attribute::as_integer, nullptr, &S::StartDelay},
    {"Type", t_attribute::as_integer, nullptr, &S::Type},
};

// lower_bound gives the first name that is not smaller, which may be a different one or the end of
// the table. Hence the second comparison before the row is returned; an unknown name gives null.
const t_attribute *find_attribute(const char *name)
{
    const t_attribute *end = attributes + sizeof attributes / sizeof attributes[0];
    const t_attribute *hit = std::lower_bound(
        attributes, end, name, [](const t_attribute &a, const char *n) { return std::strcmp(a.name, n) < 0; });
    return hit != end && std::strcmp(hit->name, name) == 0 ? hit : nullptr;
}

// The order in which save writes the attributes: a file this program wrote
// is read with one comparison per attribute.
const char *const written_order[] = {
    "PosCol", "PosCue", "Type", "StartDelay", "FadeInTime", "FadeOutTime", "PreloadIndex",
    "PreloadTriggerTextOrMedia", "PreloadTitleTextString", "ClearOnEnd", "ClearAfterFade", "FadeTargetTime",
    "RepeatPlayback", "DMXChannel", "DMXValue", "MIDIDevice", "MIDIChannel", "MIDIValue", "FadeTargetValue",
    "Comment", "IOCommand", "ClipPlayMode", "ClipTriggerMode", "KeystoneFilename", "PreloadIndexString",
    "CondBackforthToken", "CondJumpAmount", "CondJumpName", "CondJumpAmountString", "CondSwitchToken",
    "CondActionToken", "CondDateToken", "CondTimeToken",
};
// Also the length of the fields list in next_attribute, which runs parallel to written_order.
constexpr size_t written_count = sizeof written_order / sizeof written_order[0];

// Finds the attribute's field, trying the one that follows the previous
// attribute in the written order first; next is that position.
const t_attribute *next_attribute(const char *name, size_t &next)
{
    // Built once, at the first call, by looking up each written name. The entries for PosCol and
    // PosCue are null, and load() passes over them like unknown names.
    static const std::vector<const t_attribute *> fields = [] {
        std::vector<const t_attribute *> list;
        for (const char *n : written_order)
            list.push_back(find_attribute(n));
        return list;
    }();
    // The fast path. With next at 2 and the name "Type" the first comparison hits and next becomes
    // 3, ready for "StartDelay".
    if (next < written_count && std::strcmp(written_order[next], name) == 0)
        return fields[next++];
    // Reached when the element's order differs from the written one. Setting next to the place
    // after the hit puts the fast path back in step, so one attribute left out of a file costs one
    // scan. An unknown name leaves next as it was.
    for (size_t i = 0; i < written_count; ++i)
        if (std::strcmp(written_order[i], name) == 0) {
            next = i + 1;
            return fields[i];
        }
    return nullptr;
}

// --- execution helpers

int64_t at_least_zero(int64_t v)
{
    return v < 0 ? 0 : v;
}

}  // namespace

// Turns the 1-based index a cel stores into the clip of that place in the bank: 1 means places[0].
// Zero, a negative index, one past the end, an empty place or no editor gives null, so callers
// must test the result. The clip still belongs to the bank.
kro_preloadclip *playlist_preload_place(int index)
{
    if (!global_editor || index < 1)
        return nullptr;
    auto &places = global_editor->preload_bank.places;
    if (size_t(index) > places.size() || !places[size_t(index - 1)])
        return nullptr;
    return &places[size_t(index - 1)]->clip;
}

namespace {

// Local midnight of the day of t (ms since 1970), in ms since 1970.
int64_t local_midnight(int64_t t)
{
    // Rounds towards the past also before 1970: -1 ms gives second -1, where plain division would
    // give 0 and so possibly the wrong day.
    std::time_t seconds = std::time_t(t >= 0 ? t / 1000 : (t - 999) / 1000);
    std::tm day{};
    localtime_r(&seconds, &day);
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    // -1 lets mktime work out whether daylight saving holds at midnight. On the day the clocks
    // change, midnight can have another offset than t itself, and the flag copied from t would
    // shift the result by an hour.
    day.tm_isdst = -1;
    return int64_t(std::mktime(&day)) * 1000;
}

}  // namespace

// --- construction

kro_playlistitem::kro_playlistitem(kro_playlistcontainer *page, int column, int cue)
    : page(page), column(column), cue(cue)
{
    // The fields get their defaults first, because the next steps hand this state to the page.
    reset();
    // store_as_template() does nothing unless remember_edits is set, so it is switched on for this
    // one call. As a result, building a cel puts the default settings into its page's template.
    remember_edits = true;
    store_as_template();
    remember_edits = false;
    edge_flags |= edge_right;
    if (instance_count != 0) {
        ++instance_count;
        return;
    }
    // The count rises only after the whole set is built. If a control fails to construct, the ones
    // made so far are deleted and the count stays 0, so the next cel starts from nothing again.
    try {
        build_shared_controls();
    } catch (...) {
        delete_shared_controls();
        throw;
    }
    instance_count = 1;
}

kro_playlistitem::~kro_playlistitem()
{
    // The last cel takes the shared controls with it.
    --instance_count;
    if (instance_count <= 0) {
        instance_count = 0;
        delete_shared_controls();
    }
}

namespace {
template <class T, class... A>
void make_shared_control(kro_wptr<T> &slot, A &&...args)
{
    slot = kro_wptr<T>(new T(std::forward<A>(args)...));
}

template <class T>
void delete_shared_control(kro_wptr<T> &slot)
{
    // An empty handle gives null here, and deleting null does nothing. That lets this run over a
    // half-built set after a failed construction.
    delete slot.get_or_null();
    slot.reset();
}
}  // namespace

// Builds the set in three steps: the controls, the rows of the choices, then ranges, tips and
// widths. None of this depends on a particular cel; what does is loaded later by bind_inspector().
void kro_playlistitem::build_shared_controls()
{
    make_shared_control(clear_on_end_choice);
    make_shared_control(clear_after_fade_choice);
    make_shared_control(play_mode_choice);
    make_shared_control(trigger_mode_choice);
    make_shared_control(trigger_source_choice);
    make_shared_control(title_text_button);
    make_shared_control(start_delay_control, 2);
    make_shared_control(fade_in_control, 2);
    make_shared_control(fade_out_control, 2);
    make_shared_control(preload_index_control, 1);
    make_shared_control(repeat_control, 0);
    make_shared_control(fade_target_time_control, 2);
    make_shared_control(fade_target_value_slider);
    make_shared_control(caption_button);
    make_shared_control(io_command_button);
    make_shared_control(dmx_channel_control, 0);
    make_shared_control(dmx_value_control, 0);
    make_shared_control(midi_device_control, 0);
    make_shared_control(midi_channel_control, 0);
    make_shared_control(midi_value_control, 0);
    make_shared_control(preview_button);
    make_shared_control(keystone_file_button, tr("Keystone files (*.krokeystone2)|*.krokeystone2"));
    make_shared_control(keystone_clear_button);
    make_shared_control(switch_choice);
    make_shared_control(date_button);
    make_shared_control(time_button);
    make_shared_control(jump_direction_choice);
    make_shared_control(jump_amount_control, 1);
    make_shared_control(jump_name_button);

    // The limits for the time controls, in ms, with 100000 and 250 as defaults. The inner block
    // lets go of the configuration before the rest of the set-up runs.
    int max_fade_time, max_fade_time_step;
    {
        singleton_ref<kro_config> cfg;
        max_fade_time = cfg->get_int(grid_section, "max_fade_time", 100000);
        max_fade_time_step = cfg->get_int(grid_section, "max_fade_time_step", 250);
    }

    // The words added from cel_words are the ones stored in a cel and compared by start_clip(), so
    // they go in untranslated, in contrast to the condition words further down.
    play_mode_items.Clear();
    play_mode_items.Add(cel_words::loop);
    play_mode_items.Add(cel_words::oneshot);
    trigger_mode_items.Clear();
    for (const char *mode : {cel_words::mode_default, cel_words::mode_auto, cel_words::mode_manual,
                             cel_words::mode_manual_end_clip})
        trigger_mode_items.Add(mode);
    trigger_source_items.Clear();
    trigger_source_items.Add(cel_words::media);
    trigger_source_items.Add(cel_words::text);
    switch_items.Clear();
    // These rows are translated, and the chosen text itself is what the cel stores. The condition
    // checks and jump_target() compare with tr() of the same words, so a changed spelling here
    // must be changed there too.
    switch_items.Add(tr("Before"));
    switch_items.Add(tr("After"));
    jump_direction_items.Clear();
    jump_direction_items.Add(tr("Go back"));
    jump_direction_items.Add(tr("Go forward"));
    jump_direction_items.Add(tr("Go to"));

    // A list shows all its rows below four, else three.
    const auto list = [](kro_wptr<kro_choice2> &choice, wxArrayString &items) {
        // The choice receives a pointer to the list. Two play modes show two rows; the four
        // trigger modes show three at a time.
        choice->set_items(&items);
        choice->set_visible_rows(items.GetCount() < 4 ? unsigned(items.GetCount()) : 3u);
    };
    list(play_mode_choice, play_mode_items);
    list(trigger_mode_choice, trigger_mode_items);
    list(trigger_source_choice, trigger_source_items);
    list(switch_choice, switch_items);
    list(jump_direction_choice, jump_direction_items);

    // A null tip or a width of 0 leaves that property of the control as its constructor set it.
    const auto control = [](kro_wptr<kro_intcontrol> &c, int lo, int hi, int step, const char *tip, float width) {
        c->set_range(lo, hi, step);
        if (tip)
            c->set_tooltip(tr(tip));
        if (width > 0)
            c->set_x2(width);
    };
    control(start_delay_control, 0, max_fade_time, max_fade_time_step, "The start delay for the clip media", 5.0f);
    control(fade_in_control, 0, max_fade_time, max_fade_time_step, "The fade in time for the clip media", 5.0f);
    control(fade_out_control, 0, max_fade_time, max_fade_time_step, "The fade out time for the clip media", 5.0f);
    // The upper end is provisional: bind_inspector() sets the range again to the number of places
    // in the bank.
    control(preload_index_control, 1, 250, 1, "The index of the preload triggered by this cel", 5.0f);
    control(repeat_control, 0, 100, 1, "Repeat the playback", 5.0f);
    control(fade_target_time_control, 0, max_fade_time, max_fade_time_step, nullptr, 0);
    // Channel indices reach the whole universe.
    control(dmx_channel_control, 0, 511, 1, "DMX Channel", 5.0f);
    control(dmx_value_control, 0, 255, 1, "DMX Value", 5.0f);
    // A MIDI channel is 0..15.
    control(midi_device_control, 0, 15, 1, "MIDI Device", 2.75f);
    control(midi_channel_control, 0, 127, 1, "MIDI Channel", 2.75f);
    control(midi_value_control, 0, 127, 1, "MIDI Value", 2.75f);
    control(jump_amount_control, 0, 500, 1, nullptr, 6.725f);

    clear_on_end_choice->set_x2(1.0f);
    clear_after_fade_choice->set_x2(1.0f);
    trigger_source_choice->set_x2(7.0f);
    title_text_button->set_tooltip(tr("Title Text"));
    title_text_button->set_x2(7.0f);
    fade_target_value_slider->set_caption(tr("Fade target value"));
    caption_button->highlight = false;
    io_command_button->set_tooltip(tr("IO Command to issue"));
    io_command_button->set_x2(10.0f);
    keystone_file_button->set_tooltip(tr("Keystone file to load"));
    keystone_file_button->set_x2(9.0f);
    switch_choice->set_tooltip(tr("Behaviour: choose either 'when' or 'until'"));
    switch_choice->set_x2(6.725f);
    date_button->set_tooltip(tr("Doubleclick to enter a date"));
    date_button->set_x2(6.725f);
    time_button->set_tooltip(tr("Doubleclick to enter a time"));
    time_button->set_x2(6.725f);
    jump_direction_choice->set_x2(6.725f);
    jump_name_button->set_x2(8.725f);
}

// Also called after a failed build, so it must cope with handles that were never filled. The
// controls go before the lists, since the choices point at the lists.
void kro_playlistitem::delete_shared_controls()
{
    delete_shared_control(clear_on_end_choice);
    delete_shared_control(clear_after_fade_choice);
    delete_shared_control(play_mode_choice);
    delete_shared_control(trigger_mode_choice);
    delete_shared_control(trigger_source_choice);
    delete_shared_control(title_text_button);
    delete_shared_control(start_delay_control);
    delete_shared_control(fade_in_control);
    delete_shared_control(fade_out_control);
    delete_shared_control(preload_index_control);
    delete_shared_control(repeat_control);
    delete_shared_control(fade_target_time_control);
    delete_shared_control(fade_target_value_slider);
    delete_shared_control(caption_button);
    delete_shared_control(io_command_button);
    delete_shared_control(dmx_channel_control);
    delete_shared_control(dmx_value_control);
    delete_shared_control(midi_device_control);
    delete_shared_control(midi_channel_control);
    delete_shared_control(midi_value_control);
    delete_shared_control(preview_button);
    delete_shared_control(keystone_file_button);
    delete_shared_control(keystone_clear_button);
    delete_shared_control(switch_choice);
    delete_shared_control(date_button);
    delete_shared_control(time_button);
    delete_shared_control(jump_direction_choice);
    delete_shared_control(jump_amount_control);
    delete_shared_control(jump_name_button);
    play_mode_items.Clear();
    trigger_mode_items.Clear();
    trigger_source_items.Clear();
    switch_items.Clear();
    jump_direction_items.Clear();
}

// --- the record

void kro_playlistitem::reset()
{
    // Puts the cel back to an empty one with usable defaults. running_layer is not touched, so a
    // clip that is already playing keeps its layer. No undo step is made here; callers that want
    // one record it themselves.
    label.clear();
    Type = int32_t(cel_type::none);
    StartDelay = 0;
    FadeInTime = 1000;
    FadeOutTime = 1000;
    RepeatPlayback = 0;
    ClearOnEnd = 1;
    ClearAfterFade = 0;
    ClipPlayMode = cel_words::oneshot;
    ClipTriggerMode = cel_words::mode_manual;
    PreloadTriggerTextOrMedia = cel_words::media;
    IOCommand.clear();
    KeystoneFilename.clear();
    // Any value below 1 makes playlist_preload_place() return null, so a fresh cel names no place
    // until an index is set.
    PreloadIndex = -33;
    PreloadTitleTextString.clear();
    CondJumpAmount = 1;
    CondJumpName.clear();
    CondSwitchToken = tr("Before");
    CondBackforthToken = tr("Go forward");
    // The present moment in ms since 1970, so a new date condition starts from today.
    CondDateToken = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // 23:59:59 as ms since midnight: 86399 seconds times 1000.
    CondTimeToken = 86399000;
    FadeTargetTime = 1000;
    FadeTargetValue = 0.0;
    comment.clear();
    // Zero means that no wait is running; progress() and duration_ms() both test for it.
    auto_step_started = 0;
    jumped = drop_highlight = waiting = false;
}

kro_playlistitem_state kro_playlistitem::get_state() const
{
    // Copies the settings part of the cel and leaves the widget part behind. The text a cel shows
    // lives in label, so it is carried over into comment to make the state complete.
    kro_playlistitem_state state = *this;
    state.comment = label;
    return state;
}

// The reverse of get_state(). Column, cue, page and the running layer are no part of the state and
// stay, so a template can be laid over a cel without moving it. It makes no undo step.
void kro_playlistitem::set_state(const kro_playlistitem_state &state)
{
    static_cast<kro_playlistitem_state &>(*this) = state;
    label = state.comment;
    redraw_pools();
}

// A number may be given as an expression text. When there is one it rules: the number is worked
// out anew on each call, and the stored value is overwritten. Empty text leaves the number alone.
void kro_playlistitem::redraw_pools()
{
    if (!PreloadIndexString.empty())
        PreloadIndex = parse_number_expression(PreloadIndexString);
    if (!CondJumpAmountString.empty())
        CondJumpAmount = parse_number_expression(CondJumpAmountString);
}

// Copies by saving the source to an element and loading it here, so a drop or paste follows the
// same rules as a file. load() passes over the position, so the target keeps its own column and
// cue. The date and time lose their fractions of a second, as in a saved file: 1500 ms comes over
// as 1000.
void kro_playlistitem::take_settings_from(kro_playlistitem &source, bool clear_source)
{
    TiXmlElement transfer("used_for_transfer");
    source.save(&transfer);
    load(transfer.FirstChildElement());
    // The source is emptied after the load and before the undo record, so that a move is one undo
    // step and not two.
    if (clear_source)
        source.reset();
    record_undo();
}

void kro_playlistitem::record_undo()
{
    if (page && page->owner)
        page->owner->record_undo();
}

// The page's template is what choose_action() gives a cel as its first settings, so a new cel
// starts with the values last edited. Outside an inspector session remember_edits is off, and
// nothing is stored.
void kro_playlistitem::store_as_template()
{
    if (remember_edits && page)
        page->cel_template = get_state();
}

// The element is built on the stack; InsertEndChild puts a copy into the parent, which then owns
// it. The order of the calls must match written_order, or loading loses its one comparison per
// attribute.
void kro_playlistitem::save(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    TiXmlElement e("PlaylistItem");
    set_int(e, "PosCol", column);
    set_int(e, "PosCue", cue);
    set_int(e, "Type", Type);
    set_int(e, "StartDelay", StartDelay);
    set_int(e, "FadeInTime", FadeInTime);
    set_int(e, "FadeOutTime", FadeOutTime);
    set_int(e, "PreloadIndex", PreloadIndex);
    put_text(e, "PreloadTriggerTextOrMedia", PreloadTriggerTextOrMedia);
    put_text(e, "PreloadTitleTextString", PreloadTitleTextString);
    set_int(e, "ClearOnEnd", ClearOnEnd);
    set_int(e, "ClearAfterFade", ClearAfterFade);
    set_int(e, "FadeTargetTime", FadeTargetTime);
    set_int(e, "RepeatPlayback", RepeatPlayback);
    set_int(e, "DMXChannel", DMXChannel);
    set_int(e, "DMXValue", DMXValue);
    set_int(e, "MIDIDevice", MIDIDevice);
    set_int(e, "MIDIChannel", MIDIChannel);
    set_int(e, "MIDIValue", MIDIValue);
    e.SetAttribute("FadeTargetValue", double_text(FadeTargetValue));
    // Written from label, not from the comment field, which this class fills only in get_state()
    // and set_state().
    put_text(e, "Comment", label);
    put_text(e, "IOCommand", IOCommand);
    put_text(e, "ClipPlayMode", ClipPlayMode);
    put_text(e, "ClipTriggerMode", ClipTriggerMode);
    // Stored relative and resolved again in load(), so a show can be moved together with its
    // files. Without an editor both directions pass the name through unchanged.
    put_text(e, "KeystoneFilename", global_editor ? global_editor->make_relative_path(KeystoneFilename)
                                                  : KeystoneFilename);
    put_text(e, "PreloadIndexString", PreloadIndexString);
    put_text(e, "CondBackforthToken", CondBackforthToken);
    set_int(e, "CondJumpAmount", CondJumpAmount);
    put_text(e, "CondJumpName", CondJumpName);
    put_text(e, "CondJumpAmountString", CondJumpAmountString);
    put_text(e, "CondSwitchToken", CondSwitchToken);
    put_text(e, "CondActionToken", CondActionToken);
    // A negative date means that none is set, and is written as -1. It is not divided, since -500
    // / 1000 would give 0, a valid date.
    const int64_t date_seconds = CondDateToken < 0 ? -1 : CondDateToken / 1000;
    set_int(e, "CondDateToken", date_seconds >= 2147483647 ? -1 : date_seconds);
    set_int(e, "CondTimeToken", CondTimeToken / 1000);
    parent_node->InsertEndChild(e);
}

// Attributes that are missing keep the value the cel already has, so a fresh or reset cel ends up
// with defaults for them. Errors are reported and not passed on; fields read before the error keep
// their new values.
void kro_playlistitem::load(const TiXmlElement *element)
{
    if (!element)
        return;
    try {
        kro_playlistitem_state &s = *this;
        // One walk over the element's attributes; every attribute stands for
        // its own field, so the order they come in changes nothing.
        size_t next = 0;
        for (const TiXmlAttribute *a = element->FirstAttribute(); a; a = a->Next()) {
            const t_attribute *field = next_attribute(a->Name(), next);
            // Covers names this class does not know as well as PosCol and PosCue, whose entries
            // are null.
            if (!field)
                continue;
            const char *text = a->Value();
            switch (field->kind) {
            case t_attribute::as_text: assign_utf8(s.*field->text, text); break;
            case t_attribute::as_integer: s.*field->integer = atoi_saturated(text); break;
            // A negative number is ignored and the field keeps what it had; nothing is clamped to
            // 0.
            case t_attribute::as_non_negative: {
                const int32_t v = atoi_saturated(text);
                if (v >= 0)
                    s.*field->integer = v;
                break;
            }
            // Only the low byte is kept: "256" gives 0 and "-1" gives 255. The detour through an
            // unsigned type makes that well defined for negative numbers.
            case t_attribute::as_flag: s.*field->flag = uint8_t(uint32_t(atoi_saturated(text)) & 0xFF); break;
            // ms is used only after a successful read; on failure it was never set.
            case t_attribute::as_seconds: {
                int64_t ms;
                if (seconds_as_ms(text, ms))
                    s.*field->time = ms;
                break;
            }
            case t_attribute::as_decimal: leading_decimal(text, s.FadeTargetValue); break;
            case t_attribute::as_label: assign_utf8(label, text); break;
            case t_attribute::as_keystone: {
                const wxString stored = wxString::FromUTF8(text);
                KeystoneFilename = global_editor ? global_editor->resolve_relative_path(stored) : stored;
                break;
            }
            }
        }
        // Files before 2614 stored "Go back" 0 for what is now "Go forward" 1.
        const int version = page && page->owner ? page->owner->file_version : kro_playlist::current_file_version;
        if (version < 2614 && CondBackforthToken == tr("Go back") && CondJumpAmount == 0) {
            CondBackforthToken = tr("Go forward");
            CondJumpAmount = 1;
        }
        // Comes after the walk because an expression and its number may arrive in either order.
        // Whichever was read last, the expression decides the final number.
        redraw_pools();
    } catch (...) {
        report_error("kro_playlistitem::load : cannot load");
    }
}

// --- the widget

void kro_playlistitem::handle_mouse(t_widget_mouse_event &event)
{
    // The base button sees the event first. A left or right press selects the cel, a release may
    // complete a drop, and a right release opens the menu.
    kro_textbutton::handle_mouse(event);
    kro_widget *under = widget_registry ? widget_registry->drop_target.get_or_null() : nullptr;
    // Letting go over the cel itself is no drop. Without this a plain click would copy the cel
    // onto itself and then clear it, as a move does.
    if (under == this)
        under = nullptr;
    switch (event.code) {
    case mouse_press:
    case mouse_right_press:
        if (page)
            page->select_cel(kro_wptr<kro_playlistitem>(this));
        break;
    case mouse_release:
        if (!under)
            break;
        if (under->get_type_code() == 4) {
            reset();  // the deletion area: no undo step
            break;
        }
        // Code 27 marks cels as targets. An empty cel cannot be dragged, so it can never wipe out
        // the one it is let go on.
        if (under->get_type_code() == 27 && Type != int(cel_type::none)) {
            auto *target = dynamic_cast<kro_playlistitem *>(under);
            if (!target)
                break;
            // Shift held means copy, otherwise the source is emptied. When no hook is installed
            // both flags stay false and the drop is a move.
            bool shift = false, control = false;
            if (set_hooks.modifier_keys)
                set_hooks.modifier_keys(shift, control);
            // The target may sit on another page, so the selection below goes through the target's
            // page and not through this one.
            target->take_settings_from(*this, !shift);
            if (target->page)
                target->page->select_cel(kro_wptr<kro_playlistitem>(target));
        }
        break;
    case mouse_drag:
        // Sets the mark on the cel under the mouse; that cel's draw_face() clears it again once
        // the mouse has left.
        if (under && under->get_type_code() == 27)
            if (auto *target = dynamic_cast<kro_playlistitem *>(under))
                target->drop_highlight = true;
        break;
    case mouse_right_release: open_menu(); break;
    default: break;
    }
}

namespace {

// The cel menu in its order: an entry of a submenu follows the submenu's
// own line; id 0 is a separator, -1 opens a submenu, -2 closes it.
struct t_menu_line {
    // One line of the table; for a line that opens a submenu, label and help are those of the
    // submenu itself.
    int id;
    const char *label, *help;
};
const t_menu_line menu_lines[] = {
    {20000, "Trigger a preload clip", "Use this to trigger a clip"},
    {20001, "Start fade", "Use this to set a clip fade"},
    {20002, "Stop clips in this column", "Use this to stop and remove all running clips "},
    {20003, "Make auto step", "Use this to step after certain time"},
    {20016, "Clear this cel", "Use this to clear this cel"},
    {0, "", ""},
    {20017, "Copy", ""},
    {20018, "Paste", ""},
    {0, "", ""},
    {-1, "IO commands", "Commands that send / load / trigger"},
    {20004, "Send I/O command", "Issue an I/O command"},
    {20006, "Send DMX value", "Send a signal to a DMX device"},
    {20007, "Send MIDI value", "Send a signal to a MIDI device"},
    {20005, "Load a keystone file", "Load a keystone file"},
    {-2, "", ""},
    {-1, "Conditions", "Commands that jump depending on date or time"},
    {20008, "Create a time condition", "Create a Time Condition"},
    {20009, "Create a date condition", "Create a Date Condition"},
    {-2, "", ""},
    {0, "", ""},
    {-1, "Change playlist", "Add / remove playlist cels"},
    {20010, "Insert cel", "Use this to insert a cel"},
    {20012, "Remove cel", "Use this to remove a cel"},
    {20011, "Insert cue", "Use this to insert a cue"},
    {20013, "Remove cue", "Use this to remove a cue"},
    {20014, "Insert column", "Use this to insert a column"},
    {20015, "Remove column", "Use this to remove a column"},
    {-2, "", ""},
};

}  // namespace

// Walks the table once. While a submenu is open, entries go into it instead of the menu. There is
// a single pointer for it, so submenus cannot be nested, and each -1 line needs its -2 line.
void kro_playlistitem::build_menu(wxMenu &menu)
{
    wxMenu *sub = nullptr;
    const t_menu_line *sub_line = nullptr;
    for (const t_menu_line &line : menu_lines) {
        wxMenu &into = sub ? *sub : menu;
        const wxString help = line.help[0] ? tr(line.help) : wxString();
        if (line.id == 0) {
            into.AppendSeparator();
        } else if (line.id == -1) {
            // Allocated with new because AppendSubMenu hands it over: the parent menu deletes it.
            // The title waits in sub_line until the submenu is complete.
            sub = new wxMenu;
            sub_line = &line;
        } else if (line.id == -2) {
            menu.AppendSubMenu(sub, tr(sub_line->label), tr(sub_line->help));
            sub = nullptr;
        } else if (line.id == id_copy || line.id == id_paste) {
            // wxWidgets shows the part after the tab as the shortcut of the entry.
            into.Append(line.id, tr(line.label) + "\t" + (line.id == id_copy ? "CTRL+C" : "CTRL+V"), help);
        } else {
            into.Append(line.id, tr(line.label), help);
        }
    }
}

void kro_playlistitem::open_menu()
{
    wxMenu menu;
    build_menu(menu);
    if (widget_registry)
        widget_registry->pressed.reset();
    // The menu returns the chosen id instead of sending events. The id is then turned into a menu
    // event by hand, so that the event table at the top stays the one place that maps ids to
    // handlers.
    const int chosen = current_asker().popup_menu(menu, *this);
    // A dismissed menu, or an id outside the cel's own range, ends here.
    if (chosen == wxID_NONE || chosen < id_trigger || chosen > id_paste)
        return;
    // Handled before the function returns, so the local menu is still alive while the event refers
    // to it.
    wxCommandEvent event(wxEVT_MENU, chosen);
    event.SetEventObject(&menu);
    ProcessEvent(event);
}

// Pastes the copied cel into this one and leaves the source as it is. The result tells whether
// settings were taken; a copied widget that is no cel gives false.
bool kro_playlistitem::take_value_of_selected()
{
    if (!is_same_type_as_selected())
        return false;
    auto *source = dynamic_cast<kro_playlistitem *>(widget_registry->copied.get_or_null());
    if (!source)
        return false;
    take_settings_from(*source, false);
    return true;
}

// Dragging one cel's right edge resizes its whole column, so the box is not changed here. The
// width never falls below 1.0, even when the edge is pulled past the left side.
void kro_playlistitem::on_user_resize(float x1, float, float x2, float)
{
    const double width = std::max(1.0, double(x2) - double(x1));
    if (page)
        page->set_column_width(column, width);
}

// Entry for two kinds of codes. Those from code_end_fade_out upwards come from timed conditions,
// those from 0 to 26 from the inspector controls. The first kind is tested before binding, so a
// clip's end is handled even while the inspector is being loaded.
void kro_playlistitem::command(float code, float, float, float origin)
{
    const int c = int(code);
    if (c >= code_end_fade_out) {
        run_internal_command(c);
        return;
    }
    // While the controls are being loaded their echoes change nothing.
    if (binding || c < 0 || c > 26)
        return;
    // The origin a code must arrive with, indexed by the code. Code 8, the repeat count, counts
    // with origin 2, code 11, the I/O command, with 9; a call with another origin is dropped
    // before a field changes. A new control needs an entry here and a higher limit in the test
    // above.
    static const int origins[27] = {2, 1, 9, 1, 1, 2, 2, 2, 2, 1, 1, 9, 2, 2, 2, 2, 2, 9, 1, 2, 1, 2, 2, 1, 1, 2, 2};
    if (int(origin) != origins[c])
        return;
    run_inspector_command(c);
}

// Carries out what a condition was registered for: the codes here are the ones passed to
// add_condition() and publish_time_variables() further down.
void kro_playlistitem::run_internal_command(int code)
{
    switch (code) {
    case code_end_fade_out: end_fade_out(); break;
    case code_remove_layer: remove_layer(); break;
    case code_auto_step_jump:
        // Cleared before the jump, so the progress bar is gone and duration_ms() again gives the
        // full wait.
        auto_step_started = 0;
        auto_step_jump();
        waiting = false;
        break;
    case code_end_clip_go:
        if (page)
            page->go(false);
        waiting = false;
        break;
    // The delay that trigger() put in front of the clip has run out.
    case code_start_delay: start_clip(); break;
    default: break;
    }
}

namespace {
template <class T>
T &control_of(const kro_wptr<T> &control)
{
    // Throws a plain text, not an exception object, so callers that must tidy up, such as
    // bind_inspector() and draw_inspector(), catch with an ellipsis.
    T *c = control.get_or_null();
    if (!c)
        throw "Null pointer";
    return *c;
}
}  // namespace

// Copies the value of one shared control into its field. effect decides what follows: undo records
// a step and updates the template, template_only leaves the step out, none does neither. In all
// three cases the show is marked as changed.
void kro_playlistitem::run_inspector_command(int code)
{
    enum side_effect { undo, template_only, none } effect = undo;
    switch (code) {
    case 0: {
        // Number and expression are taken together. A cel left with a new number and an old
        // expression would have the number overwritten at the next redraw_pools().
        kro_intcontrol &control = control_of(preload_index_control);
        PreloadIndex = control.get_value();
        control.get_pool_text(PreloadIndexString);
        break;
    }
    case 1: PreloadTriggerTextOrMedia = control_of(trigger_source_choice).get_selection_text(); break;
    case 2: PreloadTitleTextString = control_of(title_text_button).get_text(); break;
    case 3: ClipPlayMode = control_of(play_mode_choice).get_selection_text(); break;
    case 4: ClipTriggerMode = control_of(trigger_mode_choice).get_selection_text(); break;
    case 5: StartDelay = control_of(start_delay_control).get_value(); break;
    case 6: FadeInTime = control_of(fade_in_control).get_value(); break;
    case 7: FadeOutTime = control_of(fade_out_control).get_value(); break;
    case 8:
        RepeatPlayback = control_of(repeat_control).get_value();
        // A repeat count needs a looping clip, so a count above 0 switches the play mode to loop,
        // in the control as well as in the field. Going back to 0 leaves the mode on loop.
        if (RepeatPlayback > 0) {
            control_of(play_mode_choice).set_selection_by_text(cel_words::loop);
            ClipPlayMode = cel_words::loop;
        }
        break;
    case 9: ClearOnEnd = control_of(clear_on_end_choice).get_value() > 0.5f; break;
    case 10: ClearAfterFade = control_of(clear_after_fade_choice).get_value() > 0.5f; break;
    case 11: IOCommand = control_of(io_command_button).get_text(); break;
    // The DMX and MIDI numbers go into the template without an undo step, in line with
    // choose_action(), which records none for these two types.
    case 12: DMXChannel = control_of(dmx_channel_control).get_value(); effect = template_only; break;
    case 13: DMXValue = control_of(dmx_value_control).get_value(); effect = template_only; break;
    case 14: MIDIDevice = control_of(midi_device_control).get_value(); effect = template_only; break;
    case 15: MIDIChannel = control_of(midi_channel_control).get_value(); effect = template_only; break;
    case 16: MIDIValue = control_of(midi_value_control).get_value(); effect = template_only; break;
    case 17: KeystoneFilename = control_of(keystone_file_button).get_text(); break;
    case 18: {
        kro_filenamebutton &button = control_of(keystone_file_button);
        const int answer = current_asker().message_box(tr("Clear entry?"), tr("Clear entry?"),
                                                       wxYES_NO | wxNO_DEFAULT);
        if (answer == wxID_YES) {
            button.set_text(wxString());
            KeystoneFilename.clear();
        }
        break;
    }
    case 19: FadeTargetTime = control_of(fade_target_time_control).get_value(); break;
    case 20: FadeTargetValue = control_of(fade_target_value_slider).get_value(); break;
    // The dialogs write their fields themselves, and nothing changes when they are cancelled.
    case 21: ask_date(); effect = none; break;
    case 22: ask_time(); effect = none; break;
    case 23: CondSwitchToken = control_of(switch_choice).get_selection_text(); effect = none; break;
    case 24: CondBackforthToken = control_of(jump_direction_choice).get_selection_text(); effect = none; break;
    case 25: {
        kro_intcontrol &control = control_of(jump_amount_control);
        CondJumpAmount = control.get_value();
        control.get_pool_text(CondJumpAmountString);
        effect = none;
        break;
    }
    case 26: ask_jump_name(); effect = none; break;
    default: return;
    }
    // Every field above is saved with the cel.
    widget_show_changed();
    // A changed number or text in the undo group becomes one step per command that passes the
    // tests in command().
    if (effect == undo)
        record_undo();
    if (effect != none)
        store_as_template();
}

// The text on the cel. A media trigger shows the name of the clip in its place, and falls back to
// fixed text when the place is empty or has no name; a text trigger shows its title. A cel without
// an action keeps the label it has.
wxString kro_playlistitem::face_label()
{
    switch (type()) {
    case cel_type::trigger:
        if (PreloadTriggerTextOrMedia == cel_words::media) {
            wxString name;
            kro_preloadclip *place = playlist_preload_place(PreloadIndex);
            if (place && place->display_name(name) && !name.empty())
                return name;
            return tr("Trigger Clip");
        }
        return PreloadTitleTextString.empty() ? tr("Trigger Text") : PreloadTitleTextString;
    case cel_type::fade: return tr("Fade Clip");
    case cel_type::auto_step: return tr("Auto step");
    case cel_type::clear_column: return tr("Clear Clip");
    case cel_type::io_command: return tr("IO Command");
    case cel_type::load_keystone: return tr("Load Keystone");
    case cel_type::time_condition: return tr("Time Condition");
    case cel_type::date_condition: return tr("Date Condition");
    case cel_type::send_dmx: return tr("Send DMX");
    case cel_type::send_midi: return tr("Send MIDI");
    default: return label;
    }
}

// How far the action has come, where 1 is done. The value can pass 1 when a wait is overdue;
// draw_face() caps it. Types without a duration give 0, which draws no bar.
double kro_playlistitem::progress()
{
    if (type() == cel_type::trigger) {
        kro_clip *clip = running_clip().get_or_null();
        return clip ? clip->position() : 0.0;
    }
    if (type() == cel_type::auto_step && auto_step_started >= 1) {
        const double speed = timewarp_speed();
        // A wait of no length, or a stopped or reversed warp, shows as done.
        if (FadeTargetTime <= 0 || !(speed > 0) || !std::isfinite(speed))
            return 1.0;
        // The wait shrinks with the speed of the time warp. A wait of 10000 ms at speed 2 really
        // lasts 5000 ms, so 2500 ms after the start this gives 0.5.
        return double(now_ms() - auto_step_started) / (double(FadeTargetTime) / speed);
    }
    return 0.0;
}

// Renewing label on each draw keeps it in step with the type and the preload bank. save() writes
// the same label, so the file holds the text drawn last.
void kro_playlistitem::draw_face()
{
    label = face_label();
    // Waiting wins over jumped. The lighter colour for a jump lasts for one drawn frame, since the
    // flag is cleared on use; if the cel is waiting, the flag is kept until it no longer is. In
    // other cases the colour set by the caller stays in force.
    if (waiting) {
        gl_set_color_jittered(t_rgba{0.35f, 0.35f, 0.35f, 1.0f});
    } else if (jumped) {
        gl_set_color(0.75f, 0.75f, 0.75f, 1.0f);
        jumped = false;
    }
    paint();
    // Lifts the bar and frames slightly above the face so that they are not lost in it. The
    // opposite move at the end must stay paired with this one, or whatever is drawn next shifts
    // too.
    gl_translate(0, 0, 0.01);
    const double p = progress();
    if (p > 0) {
        const float w = get_width(), h = get_height();
        gl_set_color(1.0f, 1.0f, 0.0f, 1.0f);
        // A strip along the bottom edge, a tenth of the cel high. In a cel 10 wide, progress 0.25
        // fills 2.5.
        t_rect(bbox.x1, bbox.y1, bbox.x1 + w * float(std::min(p, 1.0)), bbox.y1 + h / 10).fill();
    }
    if (drop_highlight) {
        {
            // The frame lies on the border shared with neighbouring cels, so it is drawn without
            // the depth test; the guard puts the former setting back at the end of the block.
            gl_capability_guard depth(GL_DEPTH_TEST, false);
            gl_set_color(0.75f, 0.75f, 0.75f, 1.0f);
            draw_frame();
        }
        if (!is_mouse_over())
            drop_highlight = false;
    } else if (names_missing_place()) {
        gl_capability_guard depth(GL_DEPTH_TEST, false);
        gl_set_color(0.9f, 0.1f, 0.1f, 1.0f);
        draw_frame();
    }
    gl_translate(0, 0, -0.01);
}

bool kro_playlistitem::names_missing_place() const
{
    // Looks at the number alone: an index outside the bank counts as missing, a place inside it
    // that is still empty does not. Without an editor there is no bank to compare with, so the
    // answer is false.
    if (type() != cel_type::trigger || PreloadTriggerTextOrMedia != cel_words::media || !global_editor)
        return false;
    return PreloadIndex < 1 || size_t(PreloadIndex) > global_editor->preload_bank.places.size();
}

// Calls off a pending step. The delay before a clip is a condition of the cel as well, so it is
// dropped along with the jump.
void kro_playlistitem::stop_auto_step()
{
    clear_conditions();
    waiting = false;
}

bool kro_playlistitem::is_manual_end_clip() const
{
    return ClipTriggerMode == cel_words::mode_manual_end_clip;
}

// Paints a caption and moves the origin to its right end, where the caller paints the control that
// belongs to it. The move is not undone here; a row has to be wrapped in a matrix push and pop by
// the caller. One button serves for all captions, so its text and width are set anew for each.
void kro_playlistitem::draw_caption(double width, const wxString &text)
{
    caption_button->set_text(text);
    gl_set_color(0.35f, 0.35f, 0.35f, 1.0f);
    caption_button->set_x2(float(width));
    caption_button->paint_with_frame();
    gl_translate(caption_button->get_width(), 0, 0);
}

// Makes this cel the one the shared controls report to and fills them with its settings. The codes
// are the case numbers of run_inspector_command(), and both lists must agree.
void kro_playlistitem::bind_inspector()
{
    const kro_wptr<kro_widget> self(this);
    const auto target = [&](auto &control, int code) { control_of(control).set_command_target(self, code); };
    target(clear_on_end_choice, 9);
    target(clear_after_fade_choice, 10);
    target(play_mode_choice, 3);
    target(trigger_mode_choice, 4);
    target(trigger_source_choice, 1);
    target(title_text_button, 2);
    target(start_delay_control, 5);
    target(fade_in_control, 6);
    target(fade_out_control, 7);
    target(repeat_control, 8);
    target(preload_index_control, 0);
    target(io_command_button, 11);
    target(dmx_channel_control, 12);
    target(dmx_value_control, 13);
    target(midi_device_control, 14);
    target(midi_channel_control, 15);
    target(midi_value_control, 16);
    target(keystone_file_button, 17);
    target(keystone_clear_button, 18);
    target(fade_target_time_control, 19);
    target(fade_target_value_slider, 20);
    target(date_button, 21);
    target(time_button, 22);
    target(switch_choice, 23);
    target(jump_direction_choice, 24);
    target(jump_amount_control, 25);
    target(jump_name_button, 26);

    // The controls echo what they are given; selecting a cel never changes
    // it, so those echoes are ignored until the loading is done.
    remember_edits = false;
    binding = true;
    try {
        control_of(clear_on_end_choice).set_value(ClearOnEnd ? 1.0f : 0.0f);
        control_of(clear_after_fade_choice).set_value(ClearAfterFade ? 1.0f : 0.0f);
        // Selects a row only when the stored word is in the list, compared with case. An unknown
        // word, for instance a condition word saved under another language, leaves the choice as
        // it stood.
        const auto select = [](const kro_wptr<kro_choice2> &choice, const wxString &text) {
            kro_choice2 &c = control_of(choice);
            if (c.items && c.items->Index(text, true) != wxNOT_FOUND)
                c.set_selection_by_text(text);
        };
        select(play_mode_choice, ClipPlayMode);
        select(trigger_mode_choice, ClipTriggerMode);
        select(trigger_source_choice, PreloadTriggerTextOrMedia);
        control_of(start_delay_control).set_value(StartDelay);
        control_of(fade_in_control).set_value(FadeInTime);
        control_of(fade_out_control).set_value(FadeOutTime);
        control_of(repeat_control).set_value(RepeatPlayback);
        control_of(dmx_channel_control).set_value(DMXChannel);
        control_of(dmx_value_control).set_value(DMXValue);
        control_of(midi_device_control).set_value(MIDIDevice);
        control_of(midi_channel_control).set_value(MIDIChannel);
        control_of(midi_value_control).set_value(MIDIValue);
        kro_intcontrol &index = control_of(preload_index_control);
        index.set_pool_text(PreloadIndexString);
        index.set_value(PreloadIndex);
        const int places = global_editor ? int(global_editor->preload_bank.places.size()) : 0;
        // An empty bank still gives the range 1 to 1, because the lower end must not lie above the
        // upper one.
        index.set_range(1, std::max(1, places), 1);
        // The control has now been given both a value and a range, so a trigger cel takes over the
        // index that the control really shows.
        take_shown_place();
        control_of(title_text_button).set_text(PreloadTitleTextString);
        kro_intcontrol &amount = control_of(jump_amount_control);
        amount.set_pool_text(CondJumpAmountString);
        amount.set_value(CondJumpAmount);
        control_of(jump_name_button).set_text(CondJumpName);
        control_of(io_command_button).set_text(IOCommand);
        control_of(keystone_file_button).set_text(KeystoneFilename);
        control_of(fade_target_time_control).set_value(FadeTargetTime);
        control_of(fade_target_value_slider).set_value(float(FadeTargetValue));
        control_of(date_button).set_text(date_text(CondDateToken));
        control_of(time_button).set_text(time_text(CondTimeToken));
        select(switch_choice, CondSwitchToken);
        select(jump_direction_choice, CondBackforthToken);
    } catch (...) {
        // With binding left on, command() would ignore the inspector for good.
        binding = false;
        throw;
    }
    binding = false;
    // From here on edits in the inspector also feed the page's template.
    remember_edits = true;
}

// A negative value means that no date is set and gives empty text. Otherwise the day appears in
// the form of the current locale.
wxString kro_playlistitem::date_text(int64_t ms)
{
    if (ms < 0)
        return wxString();
    return wxDateTime(wxLongLong(ms)).Format("%x");
}

// The argument is a length since midnight, not a moment: 86399000 gives "23:59:59".
wxString kro_playlistitem::time_text(int64_t ms)
{
    return wxTimeSpan::Milliseconds(wxLongLong(ms)).Format("%H:%M:%S");
}

namespace {
wxWindow *dialog_parent()
{
    return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}
}  // namespace

// Fetches the button first, so a missing control throws before a dialog opens. Cancelling, or
// picking no valid date, leaves the field and the button as they were.
void kro_playlistitem::ask_date()
{
    kro_textbutton &button = control_of(date_button);
    kro_getdateortimefromuser dialog(dialog_parent(), wxID_ANY, tr("Enter date"));
    // Date and time share one dialog; the field not asked for is hidden, and the later Fit shrinks
    // the window to what remains.
    dialog.time_text->Hide();
    if (CondDateToken >= 0)
        dialog.date_control->SetValue(wxDateTime(wxLongLong(CondDateToken)));
    dialog.GetSizer()->Fit(&dialog);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxDateTime picked = dialog.date_control->GetValue();
    if (!picked.IsValid())
        return;
    // The outer GetValue unpacks the 64-bit number of ms since 1970 from the wxLongLong that the
    // inner one returns.
    CondDateToken = picked.GetValue().GetValue();
    button.set_text(date_text(CondDateToken));
}

void kro_playlistitem::ask_time()
{
    kro_textbutton &button = control_of(time_button);
    kro_getdateortimefromuser dialog(dialog_parent(), wxID_ANY, tr("Enter time as hh:mm:ss"));
    dialog.date_control->Hide();
    dialog.time_text->SetValue(time_text(CondTimeToken));
    dialog.GetSizer()->Fit(&dialog);
    if (dialog.ShowModal() != wxID_OK)
        return;
    // The button then shows the time as it was understood, formatted from the stored number, and
    // not the text as it was typed.
    CondTimeToken = parse_hms_to_ms(utf8(dialog.time_text->GetValue()));
    button.set_text(time_text(CondTimeToken));
}

void kro_playlistitem::ask_jump_name()
{
    kro_textbutton &button = control_of(jump_name_button);
    // Offers the comments of the page's rows as suggestions. Free text is accepted as well;
    // jump_target() later looks for a row whose comment begins with it.
    kro_dialog_cuecomment dialog(dialog_parent(), wxID_ANY, tr("Enter Cue Comment"));
    if (page)
        for (int r = 0; r < page->cue_count(); ++r)
            dialog.comment->Append(page->row_comment_text(r));
    dialog.comment->SetValue(CondJumpName);
    if (dialog.ShowModal() != wxID_OK)
        return;
    CondJumpName = dialog.comment->GetValue();
    button.set_text(CondJumpName);
}

namespace {

void paint_control(kro_widget &control)
{
    gl_set_color(0.35f, 0.35f, 0.35f, 1.0f);
    control.paint();
}

// A number control takes up more room than its own box, so its total width has to be used for
// whatever stands to its right.
float width_of(kro_widget &control)
{
    if (auto *number = dynamic_cast<kro_intcontrol *>(&control))
        return number->get_total_width();
    return control.get_width();
}

// The file's name and extension without its folder.
wxString file_part(const std::string &path)
{
    // A path without a slash is returned whole; "/shows/a/clip.mov" gives "clip.mov".
    const size_t slash = path.find_last_of('/');
    return wxString::FromUTF8(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

// The last field of a jump: a named target for "Go to", a number of rows for the two directions.
// It has to agree with the choice jump_target() makes.
void kro_playlistitem::draw_jump_target()
{
    if (CondBackforthToken == tr("Go to"))
        paint_control(control_of(jump_name_button));
    else
        paint_control(control_of(jump_amount_control));
}

void kro_playlistitem::draw_inspector()
{
    // Painting can throw when a shared control is gone, so the two matrices pushed here are popped
    // on that path as well before the error goes on to the caller.
    const float W = get_width(), H = get_height();
    gl_push_matrix();
    gl_translate(0, 0, 0.01);
    try {
        gl_push_matrix();
        // Puts the origin a quarter unit in from the left and 1.25 below the top, so the first row
        // hangs under the upper edge. At a height of 10 the form starts at 8.75 and grows
        // downwards.
        gl_translate(0.25, H - 1.25, 0);
        draw_form(W, H);
        gl_pop_matrix();
    } catch (...) {
        gl_pop_matrix();
        gl_translate(0, 0, -0.01);
        gl_pop_matrix();
        throw;
    }
    gl_translate(0, 0, -0.01);
    gl_pop_matrix();
}

// The form shared by the time and date conditions, which differ in the moment button and the help
// text. The row runs from left to right: before or after, the moment, the direction and the jump
// target.
void kro_playlistitem::draw_condition_form(float W, kro_textbutton &moment, const char *help)
{
    kro_choice2 &switcher = control_of(switch_choice);
    kro_choice2 &direction = control_of(jump_direction_choice);
    kro_intcontrol &amount = control_of(jump_amount_control);
    gl_push_matrix();
    paint_control(switcher);
    gl_translate(width_of(switcher), 0, 0);
    paint_control(moment);
    gl_translate(width_of(moment), 0, 0);
    paint_control(direction);
    gl_translate(width_of(direction), 0, 0);
    draw_jump_target();
    gl_pop_matrix();
    gl_translate(0, -(amount.get_height() + 0.125), 0);
    // An open list drops over the place of the help line, so the line is left out until both lists
    // are closed.
    if (!switcher.is_open() && !direction.is_open())
        draw_caption(W - 0.5, tr(help));
}

// Draws pairs of caption and control side by side. draw_caption moves the origin past the caption,
// but painting a control moves nothing, so that step is made before each following pair. With
// captions 5 wide, they stand at 0 and 10 and the controls at 5 and 15.
void kro_playlistitem::number_row(float width,
                                  std::initializer_list<std::pair<const char *, kro_wptr<kro_intcontrol> *>> fields)
{
    bool first = true;
    for (const auto &field : fields) {
        if (!first)
            gl_translate(width, 0, 0);
        first = false;
        draw_caption(width, tr(field.first));
        paint_control(control_of(*field.second));
    }
}

// Draws the rows for the cel's type from the top down. Captions are given what the control leaves
// of W - 0.5, a quarter unit of margin on either side: with W at 20 and a control 5 wide the
// caption gets 14.5.
void kro_playlistitem::draw_form(float W, float H)
{
    switch (type()) {
    case cel_type::none: draw_caption(W - 0.5, tr("Select cel action by right-clicking it")); break;
    case cel_type::trigger: draw_trigger_form(W, H); break;
    case cel_type::fade: {
        kro_intcontrol &time = control_of(fade_target_time_control);
        kro_slider_ext &slider = control_of(fade_target_value_slider);
        kro_choice &clear = control_of(clear_after_fade_choice);
        gl_push_matrix();
        draw_caption(W - 0.5 - width_of(time), tr("Fade duration time (in ms)"));
        paint_control(time);
        gl_pop_matrix();
        gl_translate(0, -(time.get_height() + 0.25), 0);
        // Stretched on each draw, because the shared slider follows the width of the inspector.
        slider.set_x2(slider.bbox.x1 + W - 0.5f);
        paint_control(slider);
        gl_translate(0, -(slider.get_height() + 0.25), 0);
        gl_push_matrix();
        draw_caption(W - 0.5 - width_of(clear), tr("Clear after fade"));
        paint_control(clear);
        gl_pop_matrix();
        break;
    }
    case cel_type::auto_step: {
        kro_intcontrol &time = control_of(fade_target_time_control);
        kro_choice2 &direction = control_of(jump_direction_choice);
        // The three fields to the right of the caption, counted as one block. The amount control
        // is measured even when the name button will be drawn in its place.
        const double n = std::trunc(double(width_of(time)) + double(width_of(direction)) +
                                    double(width_of(control_of(jump_amount_control))));
        kro_slider_ext &slider = control_of(fade_target_value_slider);
        slider.set_x2(slider.bbox.x1 + W - 2.0f);
        gl_push_matrix();
        draw_caption(W - 0.95 - n, tr("After ( ms )"));
        paint_control(time);
        gl_translate(width_of(time), 0, 0);
        paint_control(direction);
        gl_translate(width_of(direction), 0, 0);
        draw_jump_target();
        gl_pop_matrix();
        break;
    }
    case cel_type::clear_column:
        draw_caption(W - 0.5, tr("This cel will clear running clips in this column"));
        break;
    case cel_type::io_command: {
        kro_editabletextbutton &button = control_of(io_command_button);
        button.set_x2(button.bbox.x1 + W - 0.5f);
        paint_control(button);
        gl_translate(0, -button.get_height(), 0);
        draw_caption(width_of(button), tr("I/O command: Doubleclick above and enter eg. Keyboard (space)"));
        break;
    }
    case cel_type::load_keystone: {
        kro_filenamebutton &file = control_of(keystone_file_button);
        kro_deletebutton &clear = control_of(keystone_clear_button);
        // The file name gives up as much width as the clear button needs, so the two together fill
        // the form.
        file.set_x2(file.bbox.x1 + W - 0.5f - width_of(clear));
        gl_push_matrix();
        paint_control(file);
        gl_translate(width_of(file), 0, 0);
        paint_control(clear);
        gl_pop_matrix();
        gl_translate(0, -file.get_height(), 0);
        draw_caption(width_of(file) + width_of(clear), tr("This cel loads a keystone file"));
        break;
    }
    case cel_type::time_condition:
        draw_condition_form(W, control_of(time_button), "This cel is a time-based condition");
        break;
    case cel_type::date_condition:
        draw_condition_form(W, control_of(date_button), "This cel is a date-based condition");
        break;
    case cel_type::send_dmx:
        number_row(width_of(control_of(dmx_channel_control)),
                   {{"DMX Channel:", &dmx_channel_control}, {"DMX Value:", &dmx_value_control}});
        break;
    case cel_type::send_midi:
        number_row(width_of(control_of(midi_device_control)), {{"Device:", &midi_device_control},
                                                               {"Channel:", &midi_channel_control},
                                                               {"Value:", &midi_value_control}});
        break;
    default: break;
    }
}

void kro_playlistitem::draw_trigger_form(float W, float H)
{
    // The form depends on a clip in the named place; without one nothing is drawn.
    kro_preloadclip *place = playlist_preload_place(PreloadIndex);
    if (!place)
        return;
    const kro_wptr<kro_clip> hold(place);
    kro_cached_media *medium = place->get_media();
    kro_intcontrol &index = control_of(preload_index_control);
    kro_choice2 &source = control_of(trigger_source_choice);
    kro_choice2 &trigger_mode = control_of(trigger_mode_choice);
    kro_choice2 &play_mode = control_of(play_mode_choice);
    kro_choice &clear_on_end = control_of(clear_on_end_choice);
    // Caption widths for the two columns. With W at 20 and an index control 5 wide, L is 5 and R
    // is 3.25; the right column's captions are narrower to leave room for wider choices.
    const double L = 0.5 * W - width_of(index), R = L - 1.75;
    // Paints caption and control, returns to the left edge, then moves down by the height of the
    // control, so calls in sequence stack up as rows.
    const auto row = [&](const char *caption, kro_widget &control) {
        gl_push_matrix();
        draw_caption(L, tr(caption));
        paint_control(control);
        gl_pop_matrix();
        gl_translate(0, -control.get_height(), 0);
    };

    // The left column; the form stands at (0.25, H - 1.25).
    gl_push_matrix();
    gl_push_matrix();
    draw_caption(L, tr("Text or media"));
    paint_control(source);
    gl_pop_matrix();
    // An open list covers the rows beneath it, so they are left out while it is open. The right
    // column does the same for its two lists.
    if (!source.is_open()) {
        gl_translate(0, -source.get_height(), 0);
        // Row 0 is media and row 1 is text, in the order build_shared_controls() added them. A
        // media cel asks for a place, a text cel for its title.
        if (source.get_selection() > 0)
            row("Text", control_of(title_text_button));
        else
            row("Preload Index", index);
        row("Start delay (ms)", control_of(start_delay_control));
        kro_intcontrol &fade_in = control_of(fade_in_control);
        row("Fade in (ms)", fade_in);
        row("Fade out (ms)", control_of(fade_out_control));
        gl_push_matrix();
        draw_caption(0.5 * W - width_of(clear_on_end), tr("Clear on end"));
        paint_control(clear_on_end);
        gl_pop_matrix();
        if (medium) {
            gl_translate(0, -fade_in.get_height(), 0);
            draw_caption(0.5 * W, file_part(medium->source_file));
        }
    }
    gl_pop_matrix();

    // The right column.
    gl_push_matrix();
    gl_translate(0.5 * W + 0.5 - 0.25, 0, 0);
    gl_push_matrix();
    draw_caption(R, tr("Item trigger mode"));
    paint_control(trigger_mode);
    gl_pop_matrix();
    gl_translate(0, -clear_on_end.get_height(), 0);
    if (!trigger_mode.is_open()) {
        gl_push_matrix();
        draw_caption(R, tr("Clip play mode"));
        paint_control(play_mode);
        gl_pop_matrix();
        gl_translate(0, -play_mode.get_height(), 0);
        // The repeat count is offered in the two modes in which start_clip() multiplies the clip's
        // length by it.
        if (!play_mode.is_open() &&
            (ClipTriggerMode == cel_words::mode_auto || ClipTriggerMode == cel_words::mode_default)) {
            gl_push_matrix();
            draw_caption(R, tr("Repeat Count"));
            paint_control(control_of(repeat_control));
            gl_pop_matrix();
        }
    }
    gl_pop_matrix();

    // The preview, its lower-left corner at (W - 0.25 - its width, 0) of the form.
    if (medium) {
        kro_texturedbutton &preview = control_of(preview_button);
        // Four rows high in the ratio 16 to 9: rows 1 unit high give a preview of 4 by about 7.11.
        const float height = 4 * play_mode.get_height(), width = height * 16 / 9;
        preview.set_y2(preview.bbox.y1 + height);
        preview.set_x2(preview.bbox.x1 + width);
        gl_push_matrix();
        gl_translate(double(W) - 0.25 - width - 0.25, -(double(H) - 1.25), 0);
        // Cancels the button's own offset, so that its corner and not its origin lands on the
        // spot.
        gl_translate(-preview.bbox.x1, -preview.bbox.y1, 0);
        place->refresh_preview();
        gl_set_color(0.35f, 0.35f, 0.35f, 1.0f);
        preview.paint_textured(place->preview_texture(), medium->texture_scale_x, medium->texture_scale_y);
        gl_pop_matrix();
    }
}

// Takes the index from the control for a trigger cel when the bank has places. With an empty bank
// the stored index is kept, so it is not replaced by the control's minimum of 1.
void kro_playlistitem::take_shown_place()
{
    const int places = global_editor ? int(global_editor->preload_bank.places.size()) : 0;
    if (type() == cel_type::trigger && places > 0)
        PreloadIndex = control_of(preload_index_control).get_value();
}

void kro_playlistitem::choose_action(int new_type)
{
    // The cel starts from the settings last edited on the page; what it held before is replaced.
    // The order matters: template first, then the controls are loaded from it, and the new type
    // after that, because the template carries a type of its own.
    if (page)
        set_state(page->cel_template);
    bind_inspector();
    Type = new_type;
    // Called again although bind_inspector() has done so, because at that time Type was still the
    // template's. A cel that has just become a trigger would otherwise miss the index shown.
    take_shown_place();
    if (new_type != int(cel_type::send_dmx) && new_type != int(cel_type::send_midi))
        record_undo();
}

void kro_playlistitem::on_choose_action(wxCommandEvent &event)
{
    // The entries are not in the order of the types: 20002 gives 4, clearing the column, and 20003
    // gives 3, the auto step. A change in the menu's order needs the same change here.
    static const int types[] = {1, 2, 4, 3, 5, 6, 9, 10, 7, 8};  // the entries 20000 to 20009
    const int index = event.GetId() - id_trigger;
    if (index >= 0 && index < int(sizeof types / sizeof types[0]))
        choose_action(types[index]);
}

// The six grid handlers differ in the three flags alone: insert or remove, the whole cue, the
// whole column. With both of the last two off, a single cel is meant.
void kro_playlistitem::on_insert_cel(wxCommandEvent &)
{
    if (page)
        page->edit_grid(column, cue, true, false, false);
}

void kro_playlistitem::on_insert_cue(wxCommandEvent &)
{
    if (page)
        page->edit_grid(column, cue, true, true, false);
}

void kro_playlistitem::on_remove_cel(wxCommandEvent &)
{
    if (page)
        page->edit_grid(column, cue, false, false, false);
}

void kro_playlistitem::on_remove_cue(wxCommandEvent &)
{
    if (page)
        page->edit_grid(column, cue, false, true, false);
}

void kro_playlistitem::on_insert_column(wxCommandEvent &)
{
    if (page)
        page->edit_grid(column, cue, true, false, true);
}

void kro_playlistitem::on_remove_column(wxCommandEvent &)
{
    if (page)
        page->edit_grid(column, cue, false, false, true);
}

// Unlike a drop on the deletion area, clearing from the menu can be undone.
void kro_playlistitem::on_clear_cel(wxCommandEvent &)
{
    reset();
    record_undo();
}

void kro_playlistitem::on_copy(wxCommandEvent &)
{
    // Copy and paste belong to the frame, which sets these hooks; without one the entry does
    // nothing.
    if (widget_frame_hooks.copy)
        widget_frame_hooks.copy();
}

void kro_playlistitem::on_paste(wxCommandEvent &)
{
    if (widget_frame_hooks.paste)
        widget_frame_hooks.paste();
}

// --- patches dropped on a cel

int kro_playlistitem::import_patch(const kro_wptr<kro_patch> &patch)
{
    // Spreads a patch over the row: each pair of a clip and a layer goes into a free place of the
    // preload bank, and the cels from this one to the right become triggers for those places. When
    // columns or places run out it warns and stops; the cels filled so far stay.
    kro_patch *source = patch.get_or_null();
    if (!source || !global_editor || !global_trackmanager)
        return 0;
    // A copy, since attributes are removed from it below and the patch's own snapshot must stay as
    // it is.
    TiXmlElement copy(source->snapshot);
    if (copy.ValueStr() != "KroventisPatch_V2_0")
        return 0;
    auto &places = global_editor->preload_bank.places;
    const int tracks = int(global_trackmanager->track_count());
    const int fade_in = source->fade_in_time();
    int track = global_trackmanager->active_track_index();
    kro_playlistitem *cel = this;
    size_t search = 0;
    for (TiXmlElement *t = copy.FirstChildElement("Track"); t; t = t->NextSiblingElement("Track")) {
        // The first track of the patch goes to the active track, each further one to the next,
        // starting again at 0 after the last. With 4 tracks and track 3 active the patch's tracks
        // land on 3, 0 and 1.
        if (t != copy.FirstChildElement("Track") && tracks > 0)
            track = (track + 1) % tracks;
        TiXmlElement *clip = t->FirstChildElement("Clip");
        TiXmlElement *layer = t->FirstChildElement("Layer");
        // Clips and layers are paired by their order. When one kind runs out first, the rest of
        // the other is left out.
        for (; clip && layer; clip = clip->NextSiblingElement("Clip"), layer = layer->NextSiblingElement("Layer")) {
            if (!cel) {
                current_asker().message_box(tr("Warning: insufficient playlist columns."), tr("Warning"), wxOK);
                return 0;
            }
            // A place whose medium is still opening, or that the bank fills
            // at a later frame, is taken: the show's own clip arrives there.
            while (search < places.size() &&
                   (!places[search] || places[search]->clip.get_media() || places[search]->clip.media_opening() ||
                    global_editor->preload_bank.is_queued(search)))
                ++search;
            if (search >= places.size()) {
                current_asker().message_box(tr("Warning: insufficient free preload slots."), tr("Warning"), wxOK);
                return 0;
            }
            kro_preloadclip &place = places[search]->clip;
            clip->RemoveAttribute("transX");
            clip->RemoveAttribute("transY");
            clip->RemoveAttribute("scale");
            // A layer without a place in the stack, or with one the list
            // lacks, goes to the first free layer.
            int layer_placement = 0;
            int position = 0;
            // 0 stands for the first free layer and real positions count from 1, so position 0
            // becomes 1. The conversion to size_t is fine because negative positions have been
            // ruled out before it.
            if (layer->QueryIntAttribute("positioninstack", &position) == TIXML_SUCCESS && position >= 0 &&
                size_t(position) + 1 < kro_preloadclip::layer_names.GetCount())
                layer_placement = position + 1;
            place.load_from_xml(clip, layer, track + 1, layer_placement, reinterpret_cast<intptr_t>(&copy));
            cel->Type = int32_t(cel_type::trigger);
            // Back to the 1-based index of playlist_preload_place(): the place at search 0 is
            // number 1.
            cel->PreloadIndex = int32_t(search + 1);
            cel->FadeInTime = cel->FadeOutTime = fade_in;
            cel->ClipPlayMode = cel_words::oneshot;
            cel->record_undo();
            // The next clip searches on from the following place: one whose
            // clip did not open stays free, and two cels would share it.
            ++search;
            // The next cel to the right in the same cue. Past the last column this is null, and
            // the warning comes only if another clip is still to be placed.
            cel = page ? page->cel_at(cel->column + 1, cel->cue).get_or_null() : nullptr;
        }
    }
    return 0;
}

// --- the actions

void kro_playlistitem::execute()
{
    // The actions below use page without testing it again, so this test covers them too.
    if (!page)
        return;
    // A cel of a playlist a peer loaded runs with the peer's limits.
    std::optional<kro_peer_scope> peer;
    if (page->owner && page->owner->from_peer)
        peer.emplace();
    switch (cel_type(Type)) {
    case cel_type::trigger: trigger(); break;
    case cel_type::fade: fade_column(); break;
    case cel_type::auto_step: start_auto_step(); break;
    case cel_type::clear_column: page->clear_column(column); break;
    case cel_type::io_command:
        if (!IOCommand.empty())
            io_simulate_commands(utf8(IOCommand));
        break;
    case cel_type::load_keystone:
        // A name without that word is passed over in silence, an empty one included.
        if (KeystoneFilename.Contains("krokeystone") && global_editor)
            global_editor->load_keystone_file(KeystoneFilename);
        break;
    case cel_type::time_condition: check_time_condition(); break;
    case cel_type::date_condition: check_date_condition(); break;
    // The value is sent as a fraction of the full range: 255 gives 1.0 and 51 gives 0.2. A number
    // outside 0 to 255 is held at the nearer end.
    case cel_type::send_dmx: io_send_dmx(DMXChannel, std::clamp(DMXValue, 0, 255) / 255.0); break;
    case cel_type::send_midi:
        // The status byte holds the channel in its low four bits: a higher
        // one would turn the control change into another message.
        if (MIDIDevice < 0 || MIDIDevice > 15) {
            report_error("Send MIDI: channel out of range [ 0..15 ]");
            break;
        }
        io_send_midi(MIDIDevice, std::clamp(MIDIChannel, 0, 127), 0, std::clamp(MIDIValue, 0, 127) / 127.0);
        break;
    default: break;
    }
}

// With a delay the clip is not started here. A condition on the cel waits for the moment, and its
// code leads through command() to start_clip().
void kro_playlistitem::trigger()
{
    if (StartDelay > 0) {
        add_condition("millis > " + int_text(now_ms() + StartDelay), kro_wptr<kro_widget>(this), code_start_delay,
                      true);
        return;
    }
    start_clip();
}

void kro_playlistitem::start_clip()
{
    // Starts the clip in three steps: get a layer for the text or the preloaded clip, fade it in
    // from 0, then register what happens at its end. running_layer is the one link to the clip
    // afterwards, and it is filled before anything else needs it.
    double target_opacity = 1.0;
    if (PreloadTriggerTextOrMedia != cel_words::media) {
        // All text cels share the one text medium.
        std::string name = "(kro_text)";
        kro_cached_media *medium = global_mediacache ? global_mediacache->get_media(name) : nullptr;
        if (!medium || !global_editor || !global_trackmanager)
            return;
        kro_wptr<kro_clip> clip = global_editor->create_clip_for_media(medium);
        if (!clip)
            return;
        // The layer and track for text come from the configuration, with 7 and 0 as defaults,
        // since a text cel has no place in the bank to take them from.
        int layer_place, track_place;
        {
            singleton_ref<kro_config> cfg;
            layer_place = cfg->get_int("/media/text/", "text_layer_pos", 7);
            track_place = cfg->get_int("/media/text/", "text_track_pos", 0);
        }
        running_layer = global_trackmanager->place_clip(clip, track_place, layer_place);
    } else {
        kro_preloadclip *preload = playlist_preload_place(PreloadIndex);
        if (!preload || !preload->get_media())
            return;
        running_layer = preload->trigger_default();
        // The fade ends at the opacity set for the preloaded layer. Text cels, and places without
        // layer settings, go to 1.0.
        if (kro_layer *settings = preload->embedded_layer.get_or_null())
            target_opacity = settings->opacity_slider.get_scaled_value();
    }
    // Reported as a warning; the column is then cleared, so an older clip does not run on as if
    // this cue had never come.
    if (!running_layer) {
        report_error("Playlist warning: cannot create layer, layer place probably already taken");
        page->clear_column(column);
        return;
    }
    page->mark_running(*this, true);
    kro_wptr<kro_clip> clip = running_clip();
    if (!clip)
        return;
    clip->set_play_mode(utf8(ClipPlayMode));
    kro_layer &layer = *running_layer;
    // Set to 0 first so that no frame shows the clip at full strength before the fader takes over.
    // With a fade time of 0 or less the fader gets a length of 0.
    layer.opacity_slider.set_value(0);
    widget_fader_start(layer.opacity_slider.get_fader(), fader_clock(), 0, 0, double(at_least_zero(FadeInTime)),
                       target_opacity, 3);

    // In these two modes the clip ends by itself after its passes, also when more cels follow
    // below.
    const bool counts_passes =
        ClipTriggerMode == cel_words::mode_auto || ClipTriggerMode == cel_words::mode_default;
    // In the manual modes a clip with a cel beneath it gets no end of its own here; release()
    // fades it when a later cue takes over. At the bottom of the column nothing follows, so the
    // end is set up all the same.
    if (page->cel_at(column, cue + 1) && !counts_passes)
        return;
    // A still picture lasts one frame period: it has no end to fade out at,
    // and stands until the next cue.
    kro_cached_media *medium = clip->get_media();
    if (medium && medium->kind() == kro_kind_picture)
        return;
    // Builds the condition as text. With RepeatPlayback at 2 in automatic mode it reads
    // (progress_as_ms)>=(end_as_ms*3- one_frame_in_ms*2): the first pass plus two repeats, less
    // two frames so that the action comes before the very end.
    std::string end = "end_as_ms";
    if (counts_passes)
        end += "*" + int_text(std::clamp(RepeatPlayback, 0, 100) + 1);
    end += "- one_frame_in_ms*2";
    const wxString ends = "(progress_as_ms)>=(" + end + ")";
    // The fade starts FadeOutTime earlier than the end. The subtraction is appended behind the
    // right-hand side, so it lowers the threshold: with 1000 the condition comes true a second
    // sooner.
    clip->publish_time_variables(ends + "-" + int_text(at_least_zero(FadeOutTime)), kro_wptr<kro_widget>(this),
                                 code_end_fade_out);
    // A second condition at the end itself takes the layer away, when the fade registered above
    // has had its time. Without ClearOnEnd the layer stays, faded out.
    if (ClearOnEnd)
        clip->publish_time_variables(ends, kro_wptr<kro_widget>(this), code_remove_layer);
}

void kro_playlistitem::fade_layer(kro_layer &layer, double to, int64_t duration_ms)
{
    // Starts from the present opacity, so a fade that interrupts another goes on from where that
    // one stands instead of jumping. A negative duration counts as 0.
    kro_slider_ext &opacity = layer.opacity_slider;
    widget_fader_start(opacity.get_fader(), fader_clock(), opacity.get_value(), 0, double(at_least_zero(duration_ms)),
                       to, 3);
}

// Works on the clips that other cels of this column have running, not on one of its own. A target
// value that is not finite counts as 0; others are held between 0 and 1.
void kro_playlistitem::fade_column()
{
    const double to = std::isfinite(FadeTargetValue) ? std::clamp(FadeTargetValue, 0.0, 1.0) : 0.0;
    const int64_t duration = at_least_zero(FadeTargetTime);
    for (kro_wptr<kro_playlistitem> &handle : page->running_cels(column)) {
        kro_playlistitem *cel = handle.get_or_null();
        kro_layer *layer = cel ? cel->running_layer.get_or_null() : nullptr;
        // The layer may have been removed since the cel was marked as running.
        if (!layer)
            continue;
        fade_layer(*layer, to, duration);
        if (!ClearAfterFade)
            continue;
        // The condition is placed on the clip but reports to the cel that owns the layer, since
        // remove_layer() works on that cel's running_layer. Its deadline is the end of the fade: a
        // fade of 2000 ms removes the layer 2000 ms from now.
        if (kro_clip *clip = cel->running_clip().get_or_null())
            clip->add_condition("millis > " + int_text(now_ms() + duration), kro_wptr<kro_widget>(cel),
                                code_remove_layer, true);
    }
}

// Reached when a clip comes within FadeOutTime of its end. In automatic mode the page moves on at
// the start of the fade and not at its end, so the next clip can fade in over this one.
void kro_playlistitem::end_fade_out()
{
    if (kro_layer *layer = running_layer.get_or_null())
        fade_layer(*layer, 0, FadeOutTime);
    if (ClipTriggerMode == cel_words::mode_auto && page)
        page->go_from_cel(*this);
}

// Deletes the layer and empties the handle, so a second call, for instance from both a fade and
// the clip's end, finds nothing to do.
void kro_playlistitem::remove_layer()
{
    if (running_layer && global_trackmanager)
        global_trackmanager->delete_layer(running_layer);
    running_layer.reset();
}

kro_wptr<kro_clip> kro_playlistitem::running_clip()
{
    // The clip is reached through the layer, so it is gone for this cel as soon as the layer is.
    // Callers must expect an empty handle.
    kro_layer *layer = running_layer.get_or_null();
    return layer ? layer->clip : kro_wptr<kro_clip>();
}

// Ends this cel's clip because another cel has fired. If that cel is itself a trigger, the clip
// fades at once. Otherwise it plays on while a later trigger stands below in the column: with
// triggers in cues 1 and 4, a cel fired in cue 2 leaves the clip of cue 1 alone.
void kro_playlistitem::release(kro_playlistitem &fired)
{
    if (type() == cel_type::trigger) {
        kro_wptr<kro_clip> clip = running_clip();
        if (!clip)
            return;
        if (fired.type() != cel_type::trigger) {
            // A later trigger of the column replaces this clip.
            for (int r = cue + 1; r < page->cue_count(); ++r) {
                kro_wptr<kro_playlistitem> below = page->cel_at(column, r);
                if (below && below->type() == cel_type::trigger)
                    return;
            }
        }
        if (FadeOutTime > 0)
            fade_layer(*running_layer, 0, FadeOutTime);
        // The layer goes when the fade is over. With no fade time the deadline is the present
        // moment, so the clip disappears without a fade.
        if (ClearOnEnd)
            clip->add_condition("millis > " + int_text(now_ms() + at_least_zero(FadeOutTime)),
                                kro_wptr<kro_widget>(this), code_remove_layer, true);
    }
    // Works the expression out again for the next time the cel fires. The early returns above pass
    // this by.
    if (!PreloadIndexString.empty())
        PreloadIndex = parse_number_expression(PreloadIndexString);
}

// Lets the page go on by itself once this clip nears its end. With a fade-out of 1000 the
// condition reads (position_as_ms)>=(end_as_ms - 1000), so the next cue starts together with the
// fade; without one it comes two frames before the end.
void kro_playlistitem::arm_end_clip_go()
{
    kro_wptr<kro_clip> clip = running_clip();
    if (!clip)
        return;
    const std::string before = FadeOutTime > 0 ? int_text(FadeOutTime) : "one_frame_in_ms*2";
    clip->publish_time_variables("(position_as_ms)>=(end_as_ms - " + before + ")", kro_wptr<kro_widget>(this),
                                 code_end_clip_go);
    waiting = true;
}

// Ends everything at once, without a fade: the layer, the conditions waiting on the cel and the
// auto step.
void kro_playlistitem::stop()
{
    if (running_layer && global_trackmanager)
        global_trackmanager->delete_layer(running_layer);
    running_layer.reset();
    clear_conditions();
    auto_step_started = 0;
}

int kro_playlistitem::duration_ms()
{
    // Turns ms into an int that can be returned: values that are not finite give 0, negative ones
    // 0, and ones too large INT_MAX. Converting such a value directly would be undefined.
    auto whole = [](double ms) { return std::isfinite(ms) ? int(std::clamp(ms, 0.0, double(INT_MAX))) : 0; };
    switch (type()) {
    case cel_type::fade:
        return std::max(FadeInTime, FadeOutTime);
    case cel_type::auto_step:
        // While waiting this is what remains: a wait of 5000 ms begun 2000 ms ago gives 3000.
        // Before the start it is the whole wait.
        return auto_step_started > 0 ? whole(double(FadeTargetTime) - double(now_ms() - auto_step_started))
                                     : std::max(FadeTargetTime, 0);
    // A running clip gives its remaining time. If none runs, the delay is added to the length of
    // the clip in the bank, and an empty place gives 0.
    case cel_type::trigger:
        if (kro_clip *clip = running_clip().get_or_null())
            return whole(clip->remaining_ms());
        if (kro_preloadclip *place = playlist_preload_place(PreloadIndex))
            return whole(double(StartDelay) + place->duration_ms());
        return 0;
    default:
        return 0;
    }
}

void kro_playlistitem::suspend_clip(bool suspend)
{
    if (kro_clip *clip = running_clip().get_or_null())
        clip->suspend_playback(suspend);
}

void kro_playlistitem::prepare_media()
{
    // Readies the decoders of the clip this cel would start, without starting it. Cels of other
    // types and empty places do nothing.
    if (type() != cel_type::trigger)
        return;
    kro_preloadclip *preload = playlist_preload_place(PreloadIndex);
    if (kro_cached_media *medium = preload ? preload->get_media() : nullptr)
        medium->prepare_decoders();
}

// --- jumps and conditions

int kro_playlistitem::jump_target()
{
    // Gives the row to go to, which may lie outside the page. "Go to" searches by the beginning of
    // a row's comment; otherwise the amount is added to or taken from this cel's cue, so cue 5
    // with "Go back" and 2 gives 3.
    if (CondBackforthToken == tr("Go to"))
        return page->find_row_by_comment_prefix(CondJumpName);
    // Any word other than "Go forward" counts as backwards.
    const int64_t direction = CondBackforthToken == tr("Go forward") ? 1 : -1;
    const int64_t target = int64_t(cue) + direction * int64_t(CondJumpAmount);
    // Worked out after the target, so this jump still uses the amount shown and the new one serves
    // the next jump.
    if (!CondJumpAmountString.empty())
        CondJumpAmount = parse_number_expression(CondJumpAmountString);
    // Half the range of int leaves room for a caller to add or subtract: condition_jump() takes 1
    // off the result, which would overflow at INT_MIN.
    return int(std::clamp<int64_t>(target, INT_MIN / 2, INT_MAX / 2));
}

void kro_playlistitem::start_auto_step()
{
    // A stopped, reversed or unusable warp counts as normal speed, so the division below is sound
    // and the step still comes.
    double speed = timewarp_speed();
    if (!(speed > 0) || !std::isfinite(speed))
        speed = 1.0;
    const int64_t now = now_ms();
    // At speed 2 a wait of 10000 ms is registered as 5000. auto_step_started takes the same moment
    // as the deadline, so the bar and the jump agree.
    const double wait = std::round(double(at_least_zero(FadeTargetTime)) / speed);
    add_condition("millis > " + int_text(now + int64_t(wait)), kro_wptr<kro_widget>(this), code_auto_step_jump, true);
    auto_step_started = now;
    waiting = true;
}

// The target is worked out before the page moves, because it counts from this cel's own cue.
void kro_playlistitem::auto_step_jump()
{
    const int target = jump_target();
    page->go_to(target, true);
    page->go_from_cel(*this);
}

void kro_playlistitem::check_time_condition()
{
    const int64_t t = iotimer_clock_time();
    // Time since local midnight, so that it can be compared with the stored time of day: noon is
    // 43200000 on an ordinary day. Both comparisons are strict, so at exactly the stored time
    // neither word makes a jump.
    const int64_t time_of_day = t - local_midnight(t);
    if ((CondSwitchToken == tr("After") && time_of_day > CondTimeToken) ||
        (CondSwitchToken == tr("Before") && time_of_day < CondTimeToken))
        condition_jump();
}

void kro_playlistitem::check_date_condition()
{
    // Compares moments and not calendar days: the stored value is a point in time in ms, and
    // "After" holds from the first ms past it.
    const int64_t t = iotimer_clock_time();
    if ((CondSwitchToken == tr("After") && t > CondDateToken) ||
        (CondSwitchToken == tr("Before") && t < CondDateToken))
        condition_jump();
}

// Moves the page to the row above the target, so target 7 becomes go_to(6), and leaves a request
// for a go with the owner instead of making it here, while the cel is still being executed. jumped
// gives the cel its lighter colour once.
void kro_playlistitem::condition_jump()
{
    const int target = jump_target();
    page->go_to(target - 1, true);
    jumped = true;
    if (page->owner)
        page->owner->pending_go = true;
}
