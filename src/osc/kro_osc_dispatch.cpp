/*
 * Turns received OSC messages into actions on the show. dispatch takes a leading message id off
 * the arguments and picks a handler by address; what no fixed address claims goes to
 * dispatch_widget, which resolves a widget and, if that widget does not take the message, tries a
 * blob as a track patch. Show and keystone paths and the files a patch names go through
 * kro_peer_path_allowed. post_text_message closes the circle: it packs a text line as OSC and
 * hands it to push_packet, so it comes back through the queue.
 */
#include "osc/kro_osc.h"

#include <liblzf/lzf.h>
#include <osc/OscOutboundPacketStream.h>
#include <tinyxml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_peeraccess.h"
#include "core/kro_xmlreader.h"
#include "io/kro_iomidi.h"
#include "io/kro_iotuio.h"
#include "osc/kro_oscsettings.h"
#include "show/kro_editor.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetresolver.h"

namespace {

// A received patch's text is at most this long.
constexpr unsigned patch_text_limit = 32768;

bool contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// The lengths are compared first, so the loop stays inside both strings. tolower is undefined for
// negative char values, hence the casts.
bool equal_ignoring_case(const std::string &a, const char *b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// "MSGID42" is returned whole and the cursor moves to the next argument. "MSGID", "MSGID4x" or a
// number too large for long gives an empty id and leaves the cursor, so the text stays an ordinary
// first argument.
wxString kro_osc::message_id(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator &cursor)
{
    if (cursor == message.ArgumentsEnd() || !cursor->IsString())
        return wxString();
    const char *text = cursor->AsStringUnchecked();
    if (std::strncmp(text, "MSGID", 5) != 0 || !text[5])
        return wxString();
    // strtol does not reset errno on success, so an old ERANGE would reject a good id.
    errno = 0;
    char *end = nullptr;
    std::strtol(text + 5, &end, 10);
    if (end == text + 5 || *end || errno == ERANGE)
        return wxString();
    ++cursor;
    return wxString::FromUTF8(text);
}

void kro_osc::dispatch(const osc::ReceivedMessage &message, const kro_osc_endpoint &sender)
{
    if (app_shutting_down)
        return;
    {
        // Either receive setting is enough. The block ends the config reference before a handler
        // runs.
        singleton_ref<kro_config> cfg;
        if (!osc_settings::receive.get(*cfg) && !osc_settings::receive_rs232.get(*cfg))
            return;
    }
    auto cursor = message.ArgumentsBegin();
    const wxString id = message_id(message, cursor);
    const std::string address = message.AddressPattern();
    // Taken after message_id moved the cursor: a message holding only an id has no argument here,
    // although its ArgumentCount is 1.
    const bool has_argument = cursor != message.ArgumentsEnd();
    {
        singleton_ref<kro_config> cfg;
        if (osc_settings::dump_received.get(*cfg)) {
            char head[64];
            std::snprintf(head, sizeof head, "%8lu:", static_cast<unsigned long>(show_clock_ms.load()));
            std::string line = head + address;
            if (has_argument && cursor->IsFloat()) {
                char number[64];
                std::snprintf(number, sizeof number, " %f", double(cursor->AsFloatUnchecked()));
                line += number;
            } else if (has_argument && cursor->IsString()) {
                line += std::string(" ") + cursor->AsStringUnchecked();
            }
            log_string(line.c_str());
        }
    }

    // The first match wins, so the order of the tests matters. Substring tests also take longer
    // addresses: "/a/kro/log/b" is a log line. Broadcast, midi and sync need the exact address, so
    // "/kro/sync/x" falls through to the widgets.
    if (contains(address, "/tuio")) {
        if (global_iotuio)
            global_iotuio->on_osc_message(message, sender.address, sender.port);
    } else if (contains(address, "/kro/log")) {
        if (message.ArgumentCount() > 0 && has_argument && cursor->IsString() && osc_shell_hooks.log_to_window)
            osc_shell_hooks.log_to_window(wxString::FromUTF8(cursor->AsStringUnchecked()));
    } else if (contains(address, "/kro/io/simulate")) {
        // A message from one of this program's own sockets is ignored, so events it forwarded
        // itself do not come back in as input.
        if (message.ArgumentCount() == 0 || !has_argument || !cursor->IsString() || sent_by_itself(sender))
            return;
        const std::string text = cursor->AsStringUnchecked();
        // What this event posts is not forwarded again, so two forwarding
        // machines cannot send it back and forth.
        const std::thread::id before = simulating.load();
        // The earlier value is put back on both ways out, also when a handler throws. Left set, it
        // would make later, unrelated events on this thread count as forwarded ones.
        simulating = std::this_thread::get_id();
        try {
            if (!text.empty() && text[0] == '/')
                post_text_message(wxString::FromUTF8(text));
            else
                io_simulate_commands(text);
        } catch (...) {
            simulating = before;
            throw;
        }
        simulating = before;
    } else if (address == "/kro/broadcast") {
        on_broadcast(message, cursor, sender);
    } else if (address == "/kro/midi") {
        if (!on_midi_timecode(message))
            report_error("could not handle malformed time code to " + address);
    } else if (address == "/kro/sync") {
        on_sync(message, cursor, id);
    } else if (contains(address, "/kro/master")) {
        on_master_command(message, cursor);
    } else {
        dispatch_widget(message, cursor, id);
    }
}

// The widget is asked first and sees the whole message, id included; cursor already stands behind
// the id. Only what receive_osc declines is looked at here.
void kro_osc::dispatch_widget(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator cursor,
                              const wxString &id)
{
    const wxString address = wxString::FromUTF8(message.AddressPattern());
    singleton_ref<kro_widgetresolver> resolver;
    kro_wptr<kro_widget> widget = resolver->resolve_path(address);
    if (!widget) {
        report_error("could not resolve " + address.utf8_string());
        return;
    }
    if (widget->receive_osc(message, id))
        return;
    if (cursor == message.ArgumentsEnd())
        return;
    // The blob is loaded into the active track whichever widget the address resolved to; the
    // address only has to resolve.
    if (cursor->IsBlob()) {
        const void *data = nullptr;
        osc::osc_bundle_element_size_t size = 0;
        cursor->AsBlobUnchecked(data, size);
        load_patch(data, std::size_t(size));
        return;
    }
    const char *given = cursor->IsString() || cursor->IsSymbol() ? "a text"
                        : cursor->IsBool()                        ? "T or F"
                        : cursor->IsNil() || cursor->IsInfinitum() ? "N or I"
                                                                   : "that kind of argument";
    report_error("could not handle " + address.utf8_string() + ": it takes a number, not " + given);
}

namespace {

// Whether every file the element and its descendants name ("movie") passes
// the confinement check; else why names the first that does not.
bool files_allowed(const TiXmlElement &element, std::string &why)
{
    // A missing or empty attribute passes. The walk is depth first and ends at the first refusal,
    // so why holds just that one path and its reason.
    if (const char *movie = element.Attribute("movie")) {
        std::string reason;
        if (*movie && !kro_peer_path_allowed(movie, reason)) {
            why = std::string(movie) + ": " + reason;
            return false;
        }
    }
    for (const TiXmlElement *child = element.FirstChildElement(); child; child = child->NextSiblingElement())
        if (!files_allowed(*child, why))
            return false;
    return true;
}

}  // namespace

// A patch blob: lzf-packed XML text of a "KroventisPatch_V2_0" element
// holding one "Track" element, at most 32768 bytes unpacked.
void kro_osc::load_patch(const void *data, std::size_t size)
{
    if (!global_trackmanager)
        return;
    // The upper bound also keeps the cast of size to unsigned below from losing bits.
    if (size == 0 || size > 0x7fffffff) {
        drop_patch("it is empty or too large");
        return;
    }
    // The vector starts zeroed and its last byte is not offered to the unpacker, so a zero follows
    // even a text of the full 32768 bytes.
    std::vector<char> text(patch_text_limit + 1);
    // lzf_decompress returns 0 for both an overlong and a broken blob; only errno tells them
    // apart, so it must be cleared first.
    errno = 0;
    const unsigned n = lzf_decompress(data, unsigned(size), text.data(), patch_text_limit);
    if (n == 0) {
        drop_patch(errno == E2BIG ? "it unpacks to more than " + std::to_string(patch_text_limit) + " bytes"
                                  : std::string("it does not unpack"));
        return;
    }
    TiXmlDocument document;
    const std::string why = kro_parse_xml(text.data(), n, document);
    if (!why.empty()) {
        drop_patch(why);
        return;
    }
    TiXmlElement *patch = document.FirstChildElement("KroventisPatch_V2_0");
    TiXmlElement *track = patch ? patch->FirstChildElement("Track") : nullptr;
    if (!track) {
        drop_patch("it holds no KroventisPatch_V2_0 element with a Track element");
        return;
    }
    std::string refusal;
    // The whole track is checked before any of it is loaded, so one refused file leaves the active
    // track as it was. A refusal is logged but, unlike drop_patch, not counted as malformed.
    if (!files_allowed(*track, refusal)) {
        log_error("A track snapshot from a peer was not loaded: " + refusal);
        return;
    }
    global_trackmanager->load_active_track_xml(*track);
}

// The lock covers the shared counter only and is released before the log call.
void kro_osc::drop_patch(const std::string &why)
{
    {
        std::lock_guard<std::mutex> guard(drops_lock);
        ++malformed_total;
    }
    log_error("OSC: a track snapshot was not loaded: " + why);
}

// Four int32 words, frames, seconds, minutes and hours, each the nibbles of
// two quarter frames: bits 8-11 the low one, bits 24-26 the high one (the
// hours' bits 25-26 are the rate).
bool kro_osc::on_midi_timecode(const osc::ReceivedMessage &message)
{
    // The count includes a message id, so a time code that carries one is refused here.
    if (message.ArgumentCount() != 4)
        return false;
    auto a = message.ArgumentsBegin();
    int values[4];
    for (int &v : values) {
        if (!a->IsInt32())
            return false;
        v = (a++)->AsInt32Unchecked();
    }
    // For frame 25 (0x19) the word is 0x01000900: the high part 1 shifted up by four, or'ed with
    // 9, gives 25. The mask drops the bits that are not part of the number: hours 0x07000700 with
    // mask 1 give 23, while the rate bits would make it 119. The words go through uint32_t so that
    // the shift brings in no sign bits.
    const auto field = [](int w, uint32_t high_mask) {
        const uint32_t u = uint32_t(w);
        return (((u >> 24) & high_mask) << 4) | ((u >> 8) & 0x0F);
    };
    if (field(values[0], 1) > 29 || field(values[1], 3) > 59 || field(values[2], 3) > 59 ||
        field(values[3], 1) > 23)
        return false;
    // Still true without a MIDI object: false stands for a malformed message, which dispatch
    // reports.
    if (global_iomidi)
        global_iomidi->on_osc_timecode(values[0], values[1], values[2], values[3]);
    return true;
}

void kro_osc::on_master_command(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator cursor)
{
    const std::string address = message.AddressPattern();
    const std::size_t slash = address.rfind('/');
    // Only the part behind the last slash selects the command, in any case:
    // "/kro/master/LOAD_SHOWFILE" works. Unknown names are ignored without a report.
    const std::string name = slash == std::string::npos ? address : address.substr(slash + 1);
    if (cursor == message.ArgumentsEnd() || !cursor->IsString())
        return;
    const wxString path = wxString::FromUTF8(cursor->AsStringUnchecked());
    if (equal_ignoring_case(name, "load_showfile")) {
        // The hook gets the check itself, not a checked path, because it must also be applied to
        // the files the show names.
        if (osc_shell_hooks.load_showfile)
            osc_shell_hooks.load_showfile(path, [](const wxString &p, std::string &why) {
                return kro_peer_path_allowed(p.utf8_string(), why);
            });
    } else if (equal_ignoring_case(name, "load_keystonefile")) {
        std::string why;
        if (!kro_peer_path_allowed(path.utf8_string(), why)) {
            report_error("Keystone file " + path.utf8_string() + " not loaded: " + why);
            return;
        }
        if (global_editor)
            global_editor->load_keystone_file(path);
    }
}

// The first word becomes the address, the others its arguments. Runs of blanks count as one
// separator and there is no quoting, so a text argument cannot contain a space. A blank line posts
// nothing.
void kro_osc::post_text_message(const wxString &text)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text.utf8_string()) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    if (pieces.empty())
        return;
    bool translate = false;
    {
        singleton_ref<kro_config> cfg;
        // With the setting on, numbers are scaled from 0..65535 to 0..1: 13107 becomes 0.2. An
        // address containing "set" anywhere keeps its numbers as written.
        translate = osc_settings::translate_int.get(*cfg) && !contains(pieces[0], "set");
    }
    char buffer[packet_buffer];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    try {
        p << osc::BeginBundle(1) << osc::BeginMessage(pieces[0].c_str());
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            errno = 0;
            char *end = nullptr;
            const double v = std::strtod(pieces[i].c_str(), &end);
            // A piece is a number only if strtod consumes all of it and it is in range; "12a" and
            // "1e999" go out as texts.
            if (*end == '\0' && errno != ERANGE)
                p << float(translate ? v / 65535.0 : v);
            else
                p << pieces[i].c_str();
        }
        p << osc::EndMessage << osc::EndBundle;
    } catch (const osc::OutOfBufferMemoryException &) {
        report_error("OSC: a text message of " + std::to_string(text.utf8_string().size()) +
                     " bytes does not fit into one packet and was not handled");
        return;
    }
    // The default endpoint, -1 and -1, marks the packet as made inside the system. push_packet
    // copies the data, so the local buffer may go.
    push_packet(p.Data(), int(p.Size()), kro_osc_endpoint{});
}
