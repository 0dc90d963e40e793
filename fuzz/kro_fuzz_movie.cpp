// The movie reader on a file of the input's bytes: opened for playback, a
// few pictures decoded and turned into pixels, a seek, sound. Whatever the
// file holds, a failure code is all the reader may give; the pictures it
// does give are of the size it reported.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "kro_fuzz_file.h"
#include "platform/kro_moviereader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = [] {
        av_log_set_level(AV_LOG_QUIET);
        return kro_fuzz_scratch("kro_fuzz_movie", ".bin");
    }();
    if (!kro_fuzz_write(path, data, size))
        return 0;

    kro_moviereader reader(path, kro_moviereader::mode::playback);
    if (reader.open() == 0) {
        const int w = reader.width(), h = reader.height();
        if (w < 0 || h < 0 || w > kro_moviereader::max_edge || h > kro_moviereader::max_edge)
            std::abort();
        reader.codec_facts();
        for (int i = 0; i < 4 && reader.has_video(); ++i) {
            if (reader.decode_video() != 0)
                break;
            if (const uint8_t *picture = reader.picture_bgra()) {
                volatile uint8_t last = picture[size_t(w) * size_t(h) * 4 - 1];
                (void)last;
            }
        }
        if (reader.has_video()) {
            std::vector<uint8_t> y(size_t(w) * size_t(h)), u(size_t(w / 2) * size_t((h + 1) / 2)),
                v(size_t(w / 2) * size_t((h + 1) / 2));
            if (w > 0 && h > 0)
                reader.copy_yuv420(y.data(), u.data(), v.data());
        }
        for (int i = 0; i < 4 && reader.has_audio(); ++i)
            if (reader.decode_audio() != 0)
                break;
        reader.seek_ms(0);
        if (reader.has_video())
            reader.decode_video();
    }
    reader.close();
    return 0;
}
