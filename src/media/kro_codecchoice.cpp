#include "media/kro_codecchoice.h"

#include <wx/thread.h>

#include <memory>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "media/kro_cachedquicktime.h"
#include "platform/kro_moviereader.h"

kro_codec_asker ask_codec_choice;
std::function<bool()> codec_choice_on_main_thread = [] { return wxThread::IsMain(); };

namespace {

std::string name_with_extension(const std::string &file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

}  // namespace

bool external_codec_for_file(const std::string &file)
{
    kro_moviereader::initialise_library();
    auto probe = std::make_unique<kro_moviereader>(file, kro_moviereader::mode::playback);
    if (probe->open() != 0)
        return false;
    singleton_ref<kro_config> cfg;
    std::string key = file;
    const std::string section = "/media/mediafilesettings/" + kro_config::sanitize_key(key);
    // Names that sanitize alike share one entry: an answer stored for
    // another file is no answer for this one.
    const std::string owner = cfg->get_string(section, "filename", file);
    if (owner != file)
        cfg->set_string(section, "internal_externalcodec", "unknown");
    cfg->set_string(section, "filename", file);
    // The internal way is the cached movie's: for a kind it does not read
    // (an mp4, say) there is no choice, and a stored "internal" would only
    // make the file unopenable.
    const bool internal_reads = kro_cachedquicktime_kind.recognises(file);
    const std::string stored = cfg->get_string(section, "internal_externalcodec", "unknown");
    if (stored == "external")
        return true;
    if (stored == "internal")
        return !internal_reads;
    if (stored != "unknown")
        return true;
    if (cfg->get_bool("/media/avi/", "prefer_external", true) ||
        cfg->get_bool("/media/quicktime/", "prefer_external", true)) {
        cfg->set_string(section, "internal_externalcodec", "external");
        return true;
    }
    if (!codec_choice_on_main_thread())
        return true;
    if (probe->has_video())
        probe->decode_video();
    if (!probe->has_video() && probe->has_audio()) {
        // The cached way has no sound.
        cfg->set_string(section, "internal_externalcodec", "external");
        return true;
    }
    probe.reset();
    if (!internal_reads)
        return true;
    bool remember = true;
    const bool internal = ask_codec_choice ? ask_codec_choice(name_with_extension(file), remember) : false;
    if (ask_codec_choice && remember)
        cfg->set_string(section, "internal_externalcodec", internal ? "internal" : "external");
    return !internal;
}
