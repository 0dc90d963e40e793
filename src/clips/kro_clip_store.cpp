/*
 * Turns a clip into a "Clip" element of a show file and back, answers OSC messages sent to the
 * clip, and hands out its control values as a name-to-number map. Saving and loading share one
 * slider table and one pair of path helpers, so both directions agree on element names and on how
 * paths are written. Loading works through placement, medium, sliders, effect chain and audio
 * settings, and publishes a snapshot at the end. OSC requests that change the medium are answered
 * with the clip information, either at once or after the medium has opened.
 */
#include "clips/kro_clip.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

#include <tinyxml.h>
#include <wx/intl.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_loadprogress.h"
#include "core/kro_peeraccess.h"
#include "core/kro_settingkeys.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectregistry.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "widgets/kro_oscvalue.h"

#include <osc/OscOutboundPacketStream.h>

namespace {

// Reals as the show files hold them: "C" locale, six significant digits.
std::string real_text(double v)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << v;
    return out.str();
}

// Leaves v untouched when the attribute is missing, is no number or is not finite, so a caller can
// go on with the value it already had. Text after the number does not matter: "0.5 x" reads as
// 0.5.
bool read_real(TiXmlElement *element, const char *name, double &v)
{
    const char *text = element->Attribute(name);
    if (!text)
        return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double read = 0;
    if (!(in >> read) || !std::isfinite(read))
        return false;
    v = read;
    return true;
}

// A missing attribute and one without a leading number both give 0, so callers cannot tell either
// from a stored "0".
int read_int(TiXmlElement *element, const char *name)
{
    const char *text = element->Attribute(name);
    return text ? std::atoi(text) : 0;
}

// Ties an element name to a slider member, so that saving and loading walk the same list. The
// names are part of the file format: after a rename here, shows saved before it would load without
// that slider's value. The play position has no entry, since loading derives it from the in point.
struct t_stored_slider {
    const char *element;
    kro_slider kro_clip::*slider;
};
const t_stored_slider stored_sliders[] = {
    {"slider_begin", &kro_clip::keyin_slider}, {"slider_end", &kro_clip::keyout_slider},
    {"slider_pos", &kro_clip::seek_slider},    {"slider_speed", &kro_clip::speed_slider},
    {"slider_mode", &kro_clip::mode_slider},
};

// Relative to the show's folder only for a file below it: a path that climbs
// out of the folder would not be found there again.
std::string stored_path(const std::string &path)
{
    if (!clip_show_hooks.make_relative_path)
        return path;
    const std::string relative = clip_show_hooks.make_relative_path(path);
    // "clips/a.mov" is stored as it stands, while "../a.mov", "/a.mov" and an empty result fall
    // back to the path that was passed in. A name that merely starts with two dots, such as
    // "..a/b.mov", still counts as lying below the folder.
    if (relative.empty() || relative[0] == '/' || relative == ".." || relative.compare(0, 3, "../") == 0)
        return path;
    return relative;
}

std::string loaded_path(const std::string &text)
{
    return clip_show_hooks.resolve_relative_path ? clip_show_hooks.resolve_relative_path(text) : text;
}

bool ends_with(const std::string &text, const std::string &tail)
{
    // The size test has to come first: for a text shorter than the tail the unsigned subtraction
    // would wrap around.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void kro_clip::save_xml(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    // TinyXML's InsertEndChild stores a copy, so each element must be filled completely before it
    // is inserted; whatever is added to the local object afterwards would not reach the document.
    TiXmlElement element("Clip");
    if (media) {
        // Without a medium neither "movie" nor "media" is written, and the missing "movie" is what
        // makes load_xml clear the clip.
        element.SetAttribute("movie", stored_path(media->source_file));
        TiXmlElement stored_media("media");
        media->save_xml(&stored_media);
        element.InsertEndChild(stored_media);
    }
    element.SetAttribute("currentFrame", real_text(current_frame));
    element.SetAttribute("scale", real_text(placement[0]));
    element.SetAttribute("transX", real_text(placement[1]));
    element.SetAttribute("transY", real_text(placement[2]));
    for (const t_stored_slider &stored : stored_sliders) {
        // Each slider gets a holder element of its own, because load_xml finds a slider by the
        // holder's name and then takes the first child, whatever that is called.
        TiXmlElement holder(stored.element);
        (this->*stored.slider).save_xml(&holder);
        element.InsertEndChild(holder);
    }
    element.SetAttribute("clip_audio_fade", real_text(clip_audio_fade));
    char number[16];
    // Sixteen bytes are enough for a 32-bit int: "-2147483648" needs eleven characters and the
    // terminating zero.
    std::snprintf(number, sizeof number, "%d", asio_index_channel);
    element.SetAttribute("asio_index_channel", number);
    std::snprintf(number, sizeof number, "%d", cascading_fade.get_value() > 0.5f ? 1 : 0);
    element.SetAttribute("use_cascading_fade", number);
    TiXmlElement batch("fxbatch");
    // The order of the fx elements is the order of the chain. Without a registry the names are
    // still saved, just without their parameters.
    for (const std::string &name : effect_chain) {
        TiXmlElement fx("fx");
        fx.SetAttribute("name", name);
        if (global_effectregistry)
            global_effectregistry->save_parameters(name, this, &fx);
        batch.InsertEndChild(fx);
    }
    element.InsertEndChild(batch);
    kro_widget::save_xml(&element);
    parent_node->InsertEndChild(element);
}

void kro_clip::load_xml(TiXmlElement *element, intptr_t context)
{
    if (!element)
        return;
    double v = 0;
    for (int i = 0; i < 3; ++i) {
        static const char *const names[] = {"scale", "transX", "transY"};
        if (read_real(element, names[i], v))
            placement[i] = float(v);
        // The first three values are the settled scale and position, the next three the ones being
        // drawn. Copying them even when an attribute was missing ends a half-finished drag at the
        // settled place.
        placement[i + 3] = placement[i];
    }

    std::string refusal;
    if (const char *movie = element->Attribute("movie");
        movie && kro_in_peer_request() && !kro_peer_path_allowed(loaded_path(movie), refusal)) {
        // A snapshot or patch from a peer opens no file outside the
        // permitted folders.
        report_error("Clip: " + loaded_path(movie) + " not loaded: " + refusal);
        // A refused movie leaves the clip empty instead of keeping the medium it had before.
        set_media(nullptr);
    } else if (movie) {
        const std::string path = loaded_path(movie);
        load_progress_total_text(wxString::FromUTF8(path));
        load_progress_item_text(wxGetTranslation("( Loading .. )"));
        set_media_by_name(path, false);
    } else {
        set_media(nullptr);
    }
    if (TiXmlElement *stored_media = element->FirstChildElement("media")) {
        // While the medium is still opening there is nothing to apply its settings to, so a copy
        // is put aside. A plain pointer would not do, since the element belongs to the caller's
        // document.
        if (media_opening())
            pending_media_element = std::make_shared<TiXmlElement>(*stored_media);
        else if (media)
            media->load_xml(stored_media);
    }
    // A part missing from the element leaves its control as it was.
    if (TiXmlElement *inner = element->FirstChildElement("InnerWidget"))
        kro_widget::load_xml(inner, context);
    for (const t_stored_slider &stored : stored_sliders) {
        TiXmlElement *holder = element->FirstChildElement(stored.element);
        if (TiXmlElement *inside = holder ? holder->FirstChildElement() : nullptr)
            (this->*stored.slider).load_xml(inside, context);
    }
    // Playback starts at the in point. This must follow the slider loop, or the position would
    // come from the in point the clip had before loading.
    position_slider.set_value(keyin_slider.get_value());
    seek();
    mode_slider.set_tooltip("Mode:" + wxString::FromUTF8(play_mode_name()));

    if (TiXmlElement *batch = element->FirstChildElement("fxbatch")) {
        // The old chain is dropped only when the element brings its own, so a partial element
        // without "fxbatch" keeps the effects.
        effect_chain.clear();
        for (TiXmlElement *fx = batch->FirstChildElement("fx"); fx; fx = fx->NextSiblingElement()) {
            const char *name = fx->Attribute("name");
            // The media's own conversions are no effect an operator or a file may choose.
            effect_chain.push_back(!name ? "" : kro_effectregistry::is_internal(name) ? "0-No-Effect" : name);
            // Parameters are matched by their place among the children of the fx element, starting
            // at 0 for each effect, and not by name. The name has to be in the chain already, as
            // effect_chain.back() selects the effect.
            int i = 0;
            for (TiXmlElement *control = fx->FirstChildElement(); control; control = control->NextSiblingElement(), ++i)
                if (global_effectregistry)
                    global_effectregistry->load_parameter(effect_chain.back(), i, this, control, context);
        }
    }
    sync_effect_choices();

    if (read_real(element, "clip_audio_fade", v))
        clip_audio_fade = v;
    // Unlike the fade above, these two do not keep their old values when the attribute is missing:
    // the channel becomes 0 and the cascading fade is switched off.
    asio_index_channel = read_int(element, "asio_index_channel");
    cascading_fade.set_value(read_int(element, "use_cascading_fade") != 0 ? 1.0f : 0.0f);
    update_audio_controls();
    publish_snapshot();
}

bool kro_clip::receive_osc(const osc::ReceivedMessage &message, const wxString &message_id)
{
    // Returns true once the clip has dealt with the message itself; whatever it does not
    // understand goes to the base widget.
    if (message.ArgumentCount() == 0)
        return kro_widget::receive_osc(message, message_id);
    const std::string address = message.AddressPattern();
    // Addresses ending in "media" go to the medium before the arguments are looked at. With an
    // empty clip they are treated like a message to the clip.
    if (media && ends_with(address, "media"))
        return media->osc_command(message, message_id.utf8_string());
    auto arg = message.ArgumentsBegin();
    // A message id takes up the first argument, so the command is the second one: with id "7" the
    // arguments "7", "clear" mean "clear".
    if (!message_id.empty() && arg != message.ArgumentsEnd())
        ++arg;
    if (arg == message.ArgumentsEnd() || !arg->IsString())
        return kro_widget::receive_osc(message, message_id);

    const wxString text = wxString::FromUTF8(arg->AsStringUnchecked());
    if (text.CmpNoCase("clipinfo") == 0) {
        send_clip_info(message, message_id);
    } else if (text.CmpNoCase("clear") == 0) {
        bool keep = false;
        {
            // The inner block lets go of the configuration before set_media runs. When the setting
            // is on, "clear" changes nothing and sends no reply.
            singleton_ref<kro_config> cfg;
            keep = device_settings::ignore_old_tn.get(*cfg);
        }
        if (!keep) {
            set_media(nullptr);
            send_clip_info(message, message_id);
        }
    } else if (text.CmpNoCase("preview") == 0) {
        // The factors tell how much of the texture the picture covers: 640 pixels in a texture
        // 1024 wide give 0.625. The size tests also keep the divisions from zero.
        if (media && media->texture_width > 0 && media->texture_height > 0)
            send_preview(message, message_id.utf8_string(), float(media->get_width()) / float(media->texture_width),
                         float(media->get_height()) / float(media->texture_height));
    } else {
        // A file a peer names is opened only inside the folders the OSC
        // settings allow.
        std::string why;
        if (!kro_peer_path_allowed(text.utf8_string(), why)) {
            report_error("Clip: " + text.utf8_string() + " not loaded: " + why);
            send_clip_info(message, message_id);
            return true;
        }
        set_media_by_name(text.utf8_string(), false);
        // The reply tells of the medium that was asked for: once it is open.
        if (media_opening())
            reply_when_opened = {message.AddressPattern(), message_id};
        else
            send_clip_info(message, message_id);
    }
    return true;
}

// Builds the reply in a fixed buffer and returns an empty string when it does not fit, which
// send_clip_info takes as the failure sign. Receivers read the values by position, so their order
// must stay: optional id, address, time tag, frames, width, height, frame period, cache state,
// path.
std::string kro_clip::clip_info_packet(const std::string &address, const wxString &message_id)
{
    char buffer[8192];
    try {
        osc::OutboundPacketStream out(buffer, sizeof buffer);
        out << osc::BeginBundle(1) << osc::BeginMessage("/kro/reply");
        if (!message_id.empty())
            out << message_id.utf8_string().c_str();
        out << address.c_str() << osc::TimeTag(1);
        int frames = 0, w = 0, h = 0, frame_ms = 0;
        std::string cache = "empty", path = "empty";
        if (media) {
            frames = int(media->frame_count);
            w = media->get_width();
            h = media->get_height();
            frame_ms = int(media->frame_period);
            cache = media->kind() > 3 || media->cache_complete ? "cachecomplete" : "notcachecomplete";
            path = media->source_file;
        }
        out << osc::int32(frames) << osc::int32(w) << osc::int32(h) << osc::int32(frame_ms) << cache.c_str()
            << path.c_str() << osc::EndMessage << osc::EndBundle;
        return std::string(out.Data(), out.Size());
    } catch (const osc::OutOfBufferMemoryException &) {
        return std::string();
    }
}

void kro_clip::send_clip_info(const osc::ReceivedMessage &request, const wxString &message_id)
{
    const std::string address = request.AddressPattern();
    const std::string packet = clip_info_packet(address, message_id);
    // An oversized reply is reported and dropped rather than sent in part.
    if (packet.empty()) {
        report_error("Error: the clip information for " + address + " does not fit in one reply");
        return;
    }
    if (clip_show_hooks.send_reply)
        clip_show_hooks.send_reply(packet.data(), packet.size());
}

void kro_clip::parameter_values(const std::string &prefix, std::map<std::string, double> &values)
{
    const std::pair<const char *, kro_slider *> sliders[] = {
        {"keyin", &keyin_slider}, {"keyout", &keyout_slider}, {"position", &position_slider},
        {"speed", &speed_slider}, {"mode", &mode_slider},
    };
    for (const auto &entry : sliders)
        values[prefix + entry.first] = entry.second->get_value();  // loval to hival
    values[prefix + "reset"] = reset_button.get_value();
    if (!global_effectregistry)
        return;
    // Each chain entry under its own number, each control as the resolver
    // addresses it.
    for (size_t i = 0; i < effect_chain.size(); ++i) {
        std::map<std::string, double> controls;
        global_effectregistry->parameter_values(std::string(), controls, effect_chain[i], this);
        for (const auto &control : controls) {
            // With an empty prefix the registry's keys begin with the control's number, which atoi
            // reads. Both numbers are then counted from 1: control "2" of the second chain entry
            // becomes "effect/2/param/3".
            const int m = std::atoi(control.first.c_str());
            values[prefix + "effect/" + std::to_string(i + 1) + "/param/" + std::to_string(m + 1)] = control.second;
        }
    }
}

bool kro_clip::matches_movie_element(TiXmlElement *element)
{
    if (!media || !element)
        return false;
    const char *movie = element->Attribute("movie");
    // The element's path is normalised before the comparison, so two spellings of one file can
    // match. Only the file counts; sliders and effects may differ.
    return kro_globalmediacache::normalised_path(movie ? movie : "") == media->source_file;
}
