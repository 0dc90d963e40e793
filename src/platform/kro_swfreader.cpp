#include "platform/kro_swfreader.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>

namespace kro_swfreader {

namespace {

bool verbose = false;

// Reads bits most significant first, then bytes little-endian, inside the
// buffer only.
class bit_reader {
public:
    explicit bit_reader(const std::string &data, size_t start) : data(data), byte(start) {}
    bool bits(int n, uint32_t &value)
    {
        value = 0;
        for (int i = 0; i < n; ++i) {
            if (byte >= data.size())
                return false;
            const int bit = (static_cast<unsigned char>(data[byte]) >> (7 - bit_pos)) & 1;
            value = (value << 1) | uint32_t(bit);
            if (++bit_pos == 8) {
                bit_pos = 0;
                ++byte;
            }
        }
        return true;
    }
    bool signed_bits(int n, int32_t &value)
    {
        uint32_t raw = 0;
        if (!bits(n, raw))
            return false;
        if (n > 0 && n < 32 && (raw & (1u << (n - 1))))
            raw |= ~((1u << n) - 1);
        value = int32_t(raw);
        return true;
    }
    void align()
    {
        if (bit_pos) {
            bit_pos = 0;
            ++byte;
        }
    }
    bool u16(uint16_t &value)
    {
        align();
        if (byte + 2 > data.size())
            return false;
        value = uint16_t(static_cast<unsigned char>(data[byte]) | static_cast<unsigned char>(data[byte + 1]) << 8);
        byte += 2;
        return true;
    }
    bool u32(uint32_t &value)
    {
        uint16_t low = 0, high = 0;
        if (!u16(low) || !u16(high))
            return false;
        value = uint32_t(low) | uint32_t(high) << 16;
        return true;
    }
    size_t position() const { return byte; }
    void skip(size_t n) { byte = n > data.size() - std::min(byte, data.size()) ? data.size() : byte + n; }

private:
    const std::string &data;
    size_t byte;
    int bit_pos = 0;
};

// Inflates from byte 8 on until out holds limit bytes or the stream ends.
bool inflate_body(const std::string &packed, std::string &out, size_t limit)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    out.assign(packed, 0, 8);
    std::string chunk(65536, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data() + 8));
    stream.avail_in = uInt(packed.size() - 8);
    int result = Z_OK;
    while (out.size() < limit + 8 && result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(&chunk[0]);
        stream.avail_out = uInt(std::min(chunk.size(), limit + 8 - out.size()));
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk.data(), chunk.size() - stream.avail_out);
        if (result == Z_BUF_ERROR && stream.avail_in == 0)
            break;  // what is there is all there is
    }
    inflateEnd(&stream);
    return result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR;
}

movie_info refuse(const std::string &why)
{
    movie_info info;
    info.problem = why;
    if (verbose)
        std::fprintf(stderr, "swf: %s\n", why.c_str());
    return info;
}

}  // namespace

void set_verbose_parse(bool on) { verbose = on; }

movie_info parse_movie_info(const std::string &head)
{
    if (head.size() < 8)
        return refuse("file too short for a header");
    const std::string signature = head.substr(0, 3);
    if (signature == "ZWS")
        return refuse("LZMA-packed movies are not read");
    if (signature != "FWS" && signature != "CWS")
        return refuse("no SWF signature");
    std::string body;
    if (signature == "CWS") {
        if (!inflate_body(head, body, max_unpacked))
            return refuse("packed data cannot be unpacked");
    }
    const std::string &data = signature == "CWS" ? body : head;

    movie_info info;
    bit_reader in(data, 8);
    uint32_t nbits = 0;
    int32_t box[4] = {};
    if (!in.bits(5, nbits))
        return refuse("header cut short");
    for (int32_t &v : box)
        if (!in.signed_bits(int(nbits), v))
            return refuse("header cut short");
    const int64_t width = (int64_t(box[1]) - box[0]) / 20, height = (int64_t(box[3]) - box[2]) / 20;
    if (width < 1 || height < 1 || width > max_edge || height > max_edge)
        return refuse("frame size out of range");
    uint16_t rate = 0, frames = 0;
    if (!in.u16(rate) || !in.u16(frames))
        return refuse("header cut short");
    info.width = int(width);
    info.height = int(height);
    info.frame_rate = float(rate) / 256.0f;
    info.frame_count = frames;
    info.version = static_cast<unsigned char>(head[3]);
    if (info.version == 0)
        return refuse("version 0");

    // The tags of the first frame: its background colour.
    for (;;) {
        uint16_t header = 0;
        if (!in.u16(header))
            break;
        const unsigned code = header >> 6;
        uint32_t length = header & 0x3f;
        if (length == 0x3f && !in.u32(length))
            break;
        if (code == 0 || code == 1)
            break;
        if (code == 9 && length >= 3 && in.position() + 3 <= data.size()) {
            for (int i = 0; i < 3; ++i)
                info.background[i] = static_cast<unsigned char>(data[in.position() + size_t(i)]);
            info.has_background = true;
        }
        in.skip(length);
    }
    return info;
}

movie_info get_movie_info(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return refuse("file cannot be read");
    std::string head(max_unpacked + 8, '\0');
    file.read(&head[0], std::streamsize(head.size()));
    head.resize(size_t(file.gcount()));
    return parse_movie_info(head);
}

std::shared_ptr<movie_definition> create_movie(const std::string &path)
{
    const movie_info info = get_movie_info(path);
    if (info.version == 0)
        return nullptr;
    return std::make_shared<movie_definition>(info);
}

std::shared_ptr<movie_interface> create_instance(const std::shared_ptr<movie_definition> &definition)
{
    if (!definition)
        return nullptr;
    return std::make_shared<movie_interface>(definition);
}

// --- the playing movie

movie_interface::movie_interface(std::shared_ptr<movie_definition> def) : definition(std::move(def)) {}

namespace {

// A rate of 0 plays one frame a second; a movie has at least one frame.
double rate_of(const movie_info &info) { return info.frame_rate > 0 ? double(info.frame_rate) : 1.0; }
int frames_of(const movie_info &info) { return std::max(1, info.frame_count); }

}  // namespace

void movie_interface::goto_frame(int target)
{
    frame = std::clamp(target, 0, frames_of(definition->info) - 1);
    seconds = double(frame) / rate_of(definition->info);
}

void movie_interface::advance(double delta)
{
    if (!(delta > 0) || !std::isfinite(delta))
        return;
    const double rate = rate_of(definition->info);
    const int frames = frames_of(definition->info);
    seconds += delta;
    const double position = std::floor(seconds * rate);
    if (position >= frames) {
        looped = true;
        seconds = std::fmod(seconds, double(frames) / rate);
    }
    frame = std::clamp(int(std::floor(seconds * rate)), 0, frames - 1);
}

void movie_interface::restart()
{
    seconds = 0;
    frame = 0;
    looped = false;
}

void movie_interface::set_display_viewport(int x, int y, int w, int h)
{
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = w;
    viewport[3] = h;
}

void movie_interface::display(const fill_function &fill) const
{
    if (viewport[2] <= 0 || viewport[3] <= 0 || !fill)
        return;
    const unsigned char *c = definition->info.background;
    const float rgba[4] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f};
    fill(rgba, viewport);
}

void movie_interface::notify_mouse_state(int x, int y, int b)
{
    mx = x;
    my = y;
    buttons = b;
}

void movie_interface::set_variable(const std::string &path, const std::string &value) { variables[path] = value; }

std::string movie_interface::get_variable(const std::string &path) const
{
    const auto it = variables.find(path);
    return it == variables.end() ? std::string() : it->second;
}

}  // namespace kro_swfreader
