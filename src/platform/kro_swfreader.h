#pragma once
// The Flash movie kit of the Flash medium: a small SWF reader that takes a
// file's header (size, frame rate, frame count), its background colour and
// what its frames show, and plays that: a frame clock over the frame count,
// the display list of each frame drawn into pixels (shapes with solid,
// gradient and bitmap fills and lines, JPEG and lossless pictures, static
// text of embedded glyphs, sprites), the mouse state and a table of script
// variables. Scripts (ActionScript) are not run: a movie's buttons and
// actions do nothing, and its variables are only those set from outside.
//
// SWF header (all numbers little-endian):
//   0  3 bytes  "FWS" (plain) or "CWS" (zlib from byte 8 on); "ZWS" (LZMA)
//               is refused
//   3  1 byte   version
//   4  4 bytes  length of the whole file, unpacked
//   8  RECT     5 bits nbits, then x min, x max, y min, y max of nbits bits
//               each (signed, in twips, 1/20 pixel), padded to a byte
//   .  2 bytes  frame rate, 8.8 fixed point
//   .  2 bytes  frame count
//   .  tags     16 bits: code << 6 | length (63: a 32-bit length follows);
//               9 SetBackgroundColor (R, G, B), 1 ShowFrame, 0 End
// The header's reader reads the bytes up to the first ShowFrame, unpacked at
// most 1 MiB; a movie's content is read from at most 64 MiB (the tags are
// listed above their reader in kro_swfreader.cpp).
//
// GUI thread only (display has the caller draw with the current GL context).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kro_swfreader {

struct movie_content;

struct movie_info {
    int version = 0;  // 0: the file is unreadable or no SWF
    int width = 0, height = 0;  // pixels, 1 to 4096
    float frame_rate = 0;       // frames a second as the header has it (0 allowed)
    int frame_count = 0;        // as the header has it
    bool has_background = false;
    unsigned char background[3] = {255, 255, 255};  // white without the tag
    std::string problem;        // why version is 0
};

// The largest edge a movie may have, and the most bytes unpacked.
constexpr int max_edge = 4096;
constexpr size_t max_unpacked = 1u << 20;
constexpr size_t max_movie_bytes = 64u << 20;

// Reads the header of the file; version 0 with the reason on failure.
movie_info get_movie_info(const std::string &path);
// The same over the first bytes of a file (for the fuzzer and the tests).
movie_info parse_movie_info(const std::string &bytes);

void set_verbose_parse(bool on);

class movie_definition {
public:
    explicit movie_definition(const movie_info &info) : info(info) {}
    const movie_info info;
    // What the frames show; null when only the header was read.
    std::shared_ptr<const movie_content> content;
};

class movie_interface {
public:
    explicit movie_interface(std::shared_ptr<movie_definition> definition);

    void goto_frame(int frame);
    // Moves the clock on by the seconds; passing the last frame loops.
    void advance(double seconds);
    bool has_looped() const { return looped; }
    void restart();
    int current_frame() const { return frame; }

    void set_display_viewport(int x, int y, int w, int h);
    // Fills the display viewport (x, y, width, height) with the background
    // colour through the caller's fill, which draws with the program's GL
    // state layer.
    using fill_function = std::function<void(const float rgba[4], const int box[4])>;
    void display(const fill_function &fill) const;
    // The current frame drawn into width x height pixels (RGBA, rows bottom
    // first as GL keeps them), over the background colour.
    void render(std::vector<uint8_t> &rgba, int width, int height) const;

    void notify_mouse_state(int x, int y, int buttons);
    int mouse_x() const { return mx; }
    int mouse_y() const { return my; }
    int mouse_buttons() const { return buttons; }

    void set_variable(const std::string &path, const std::string &value);
    // The empty text for a variable never set.
    std::string get_variable(const std::string &path) const;

private:
    std::shared_ptr<movie_definition> definition;
    double seconds = 0;
    int frame = 0;
    bool looped = false;
    int viewport[4] = {0, 0, 0, 0};
    int mx = 0, my = 0, buttons = 0;
    std::map<std::string, std::string> variables;
};

// The definition of a readable file (or its bytes); null otherwise.
std::shared_ptr<movie_definition> create_movie(const std::string &path);
std::shared_ptr<movie_definition> parse_movie(const std::string &bytes);
std::shared_ptr<movie_interface> create_instance(const std::shared_ptr<movie_definition> &definition);

}  // namespace kro_swfreader
