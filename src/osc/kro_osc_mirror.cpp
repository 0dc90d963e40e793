/*
 * Sends the program's state to the target: the active track as a packed snapshot when one was
 * asked for, then the widget values that differ from last_sent. Both pass the same text filter,
 * which load_filter and store_filter keep in the filter member. mirror_state is the entry point;
 * last_sent carries the progress from one call to the next, so values left over from a full bundle
 * are found again.
 */
#include "osc/kro_osc.h"

#include <liblzf/lzf.h>
#include <osc/OscOutboundPacketStream.h>

#include <tinyxml.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "osc/kro_oscsettings.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_widget.h"

namespace {

// The mirror stops adding values once its bundle holds more than this.
constexpr std::size_t mirror_packet_limit = 1399;

}  // namespace

namespace {

struct filter_lists {
    std::vector<std::string> include, exclude;
};

// Lines "sign,pattern[,comment]"; "*" is dropped from the pattern, which is
// then a plain substring. Nothing is trimmed.
filter_lists parse_filter(const std::string &text)
{
    // "+,/kro/layer*,main" includes the plain text "/kro/layer". A lone "*" leaves an empty
    // pattern, which is found in every address: "-,*" blocks everything. Lines with another sign
    // are skipped.
    filter_lists lists;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t comma = line.find(',');
        if (line.empty() || comma == std::string::npos)
            continue;
        const std::string sign = line.substr(0, comma);
        const std::size_t next = line.find(',', comma + 1);
        std::string pattern = line.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        if (sign.empty() || pattern.empty())
            continue;
        std::string plain;
        for (char c : pattern)
            if (c != '*')
                plain += c;
        if (sign == "+")
            lists.include.push_back(plain);
        else if (sign == "-")
            lists.exclude.push_back(plain);
    }
    return lists;
}

}  // namespace

bool kro_osc::filter_passes(const wxString &address) const
{
    const filter_lists lists = parse_filter(filter.utf8_string());
    const std::string a = address.utf8_string();
    // With no include lines everything is a candidate; otherwise one must match. Excludes are
    // tested last and win over includes.
    if (!lists.include.empty()) {
        bool any = false;
        for (const std::string &p : lists.include)
            any = any || a.find(p) != std::string::npos;
        if (!any)
            return false;
    }
    for (const std::string &p : lists.exclude)
        if (a.find(p) != std::string::npos)
            return false;
    return true;
}

// filter_passes reads the member, not the config, so a setting changed elsewhere takes effect only
// after this call.
wxString kro_osc::load_filter()
{
    singleton_ref<kro_config> cfg;
    filter = wxString::FromUTF8(osc_settings::filter_out.get(*cfg));
    return filter;
}

void kro_osc::store_filter(const wxString &text)
{
    singleton_ref<kro_config> cfg;
    cfg->set_string(osc_settings::filter_out.section, osc_settings::filter_out.key, text.utf8_string());
    filter = text;
}

void kro_osc::mirror_state()
{
    try {
        if (send_snapshot && global_trackmanager && filter_passes("/kro/trackmanager")) {
            // Cleared before the work, so a snapshot that does not fit is reported once and not
            // retried each frame. While the filter blocks it, the request stays pending.
            send_snapshot = false;
            TiXmlDocument document;
            TiXmlElement *patch = new TiXmlElement("KroventisPatch_V2_0");
            TiXmlElement *track = new TiXmlElement("Track");
            // LinkEndChild passes ownership on: the document frees both elements, so they must not
            // be deleted here.
            patch->LinkEndChild(track);
            document.LinkEndChild(patch);
            global_trackmanager->save_active_track_xml(*track);
            TiXmlPrinter printer;
            printer.SetStreamPrinting();
            document.Accept(&printer);
            const std::string text = printer.CStr();
            std::vector<char> packed(text.size() * 2 + 16);
            const unsigned n = lzf_compress(text.data(), unsigned(text.size()), packed.data(), unsigned(packed.size()));
            char buffer[packet_buffer];
            try {
                // Failed packing takes the same path as a full buffer. Catching it here lets the
                // values below still go out; the outer catch would skip them.
                if (n == 0)
                    throw osc::OutOfBufferMemoryException();
                osc::OutboundPacketStream p(buffer, sizeof buffer);
                p << osc::BeginBundle(1) << osc::BeginMessage("/kro/trackmanager")
                  << osc::Blob(packed.data(), osc::osc_bundle_element_size_t(n)) << osc::EndMessage << osc::EndBundle;
                send_to_target(p.Data(), p.Size());
            } catch (const osc::OutOfBufferMemoryException &) {
                report_error("OSC: the active track's snapshot (" + std::to_string(text.size()) +
                             " bytes) does not fit into one packet and was not sent");
            }
        }

        std::map<std::string, float> values;
        if (collect_values)
            collect_values(values);
        else if (global_trackmanager)
            global_trackmanager->collect_widget_values("/kro/", values);
        // Read and cleared once, before sending: the flag covers this call only.
        const bool all_now = peer_datagram_serviced;
        peer_datagram_serviced = false;
        auto entry = values.begin();
        do {
            char buffer[packet_buffer];
            osc::OutboundPacketStream p(buffer, sizeof buffer);
            p << osc::BeginBundle(1);
            int count = 0;
            // The size is tested before a value is added, so a bundle at 1399 bytes still takes
            // one more and may end above the limit.
            for (; entry != values.end() && p.Size() <= mirror_packet_limit; ++entry) {
                auto sent = last_sent.find(entry->first);
                if (sent != last_sent.end() && sent->second == entry->second)
                    continue;
                // Recorded before the filter is asked: a withheld value counts as handled and goes
                // out only when it changes again after the filter lets it through. Values the loop
                // did not reach are not recorded, so the next call still sees them as changed.
                last_sent[entry->first] = entry->second;
                if (!filter_passes(wxString::FromUTF8(entry->first)))
                    continue;
                p << osc::BeginMessage(entry->first.c_str()) << entry->second << osc::EndMessage;
                ++count;
            }
            p << osc::EndBundle;
            if (count > 0)
                send_to_target(p.Data(), p.Size());
        } while (all_now && entry != values.end());
    } catch (...) {
        // Ends this frame's mirror; what went out or was recorded stays.
    }
}
