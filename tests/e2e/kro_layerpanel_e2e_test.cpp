// Starts the real program at its default window size (a 1024 x 650 canvas)
// and puts a picture on a layer: the layer manager then shows the layer's
// panel, whose every control must be legible there.
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;
using units = kro_e2e::canvas_units;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool bright(const colour &c) { return c.r + c.g + c.b > 120; }

// The default window: no set width of its own, so the layer manager spans
// 8.5 units to the set at 15, over the lower half of the canvas.
std::string default_window_config(const std::string &misc = "")
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" " + misc + " />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "</Configuration0></KroventisConfiguration20>\n";
}

bool white(const colour &c) { return c.r > 230 && c.g > 230 && c.b > 230; }
bool pure_white(const colour &c) { return c.r == 255 && c.g == 255 && c.b == 255; }
bool orange(const colour &c) { return c.r > 180 && c.g > 60 && c.g < 200 && c.b < 90; }
bool handle_grey(const colour &c) { return c.r > 170 && c.r < 215 && c.g == c.r && c.b == c.r; }
bool black(const colour &c) { return c.r == 0 && c.g == 0 && c.b == 0; }

// The layer's panel as the screen shows it inside the layer manager's place
// (x0 <= x < x1, y0 <= y < y1): the slider rows by their orange bars, the
// picture by its white, the right scale handle by its grey on the picture's
// right edge.
struct shown_panel {
    struct slider_row {
        int top = 0, bottom = 0;  // the bar's rows
        int caption_x0 = 0;       // inside the row's outline
        int bar_x0 = 0;           // where the caption ends
    };
    std::vector<slider_row> sliders;  // from the top
    int picture_x0 = -1, picture_x1 = -1, picture_y0 = -1, picture_y1 = -1;
    int handle_y = -1;

    shown_panel(const picture &p, int x0, int x1, int y0, int y1)
    {
        for (int y = y0; y < y1; ++y) {
            int first_orange = -1;
            for (int x = x0; x < x1 && first_orange < 0; ++x)
                if (orange(p.pixel(x, y)))
                    first_orange = x;
            if (first_orange < 0)
                continue;
            if (!sliders.empty() && sliders.back().bottom == y - 1) {
                sliders.back().bottom = y;
                continue;
            }
            slider_row row;
            row.top = row.bottom = y;
            row.bar_x0 = first_orange;
            sliders.push_back(row);
        }
        for (slider_row &row : sliders) {
            const int y = (row.top + row.bottom) / 2;
            int x = x0;
            while (x < row.bar_x0 && black(p.pixel(x, y)))
                ++x;
            while (x < row.bar_x0 && white(p.pixel(x, y)))
                ++x;
            // The outline is a pixel or two of light grey.
            while (x < row.bar_x0 && p.pixel(x, y).r > 150)
                ++x;
            row.caption_x0 = x;
        }
        // The picture: the tallest block of rows above the sliders that each
        // hold a long run of white (an outline is one row high).
        const int above = sliders.empty() ? y1 : sliders.front().top;
        int block_top = -1, block_x0 = 0, block_x1 = 0;
        for (int y = y0; y <= above; ++y) {
            int longest = 0, longest_first = -1;
            for (int x = x0, run = 0; y < above && x < x1; ++x) {
                run = pure_white(p.pixel(x, y)) ? run + 1 : 0;
                if (run > longest) {
                    longest = run;
                    longest_first = x - run + 1;
                }
            }
            if (longest >= (x1 - x0) / 4) {
                if (block_top < 0)
                    block_top = y;
                if (block_top == y || longest_first < block_x0)
                    block_x0 = longest_first;
                if (block_top == y || longest_first + longest > block_x1)
                    block_x1 = longest_first + longest;
                continue;
            }
            if (block_top >= 0 && y - block_top > picture_y1 - picture_y0) {
                picture_y0 = block_top;
                picture_y1 = y;
                picture_x0 = block_x0;
                picture_x1 = block_x1;
            }
            block_top = -1;
        }
        if (picture_y0 < 0)
            return;
        // The longest run of grey rows (the close box's glyph above it has
        // grey edges too).
        int best = 0;
        for (int y = picture_y0, run = 0; y < picture_y1; ++y) {
            run = handle_grey(p.pixel(picture_x1 - 3, y)) ? run + 1 : 0;
            if (run > best && run >= 5) {
                best = run;
                handle_y = y - run / 2;
            }
        }
    }
    bool whole() const { return sliders.size() == 6 && picture_y0 >= 0 && handle_y >= 0; }
    int pitch() const { return sliders.size() < 2 ? 0 : sliders[1].top - sliders[0].top; }
};

// The text read whole: the same letters, whatever their case (the reader
// takes a Y for a y now and then; a cut caption lacks letters).
bool reads_as(const std::string &read, const std::string &caption)
{
    if (read.size() != caption.size())
        return false;
    for (size_t i = 0; i < read.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(read[i])) != std::tolower(static_cast<unsigned char>(caption[i])))
            return false;
    return true;
}

class LayerPanelE2e : public kro_e2e::program_test {
protected:
    LayerPanelE2e() : program_test(default_window_config()) {}
    explicit LayerPanelE2e(const std::string &config_text) : program_test(config_text) {}

    // Starts the program, drops a white picture as a clip and puts it on a
    // layer with its "+": the canvas once the layer manager's place (8.5
    // units across to the set at 15, the lower half of the canvas) shows
    // the layer's panel whole.
    void show_panel()
    {
        if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
            GTEST_SKIP() << "needs xdotool and ImageMagick";
        const std::string file = make_picture("white.png", "rgb(255,255,255)", 64, 48);
        run = std::make_unique<kro_e2e::program_run>(work(), resources());
        canvas = kro_e2e::wait_for_canvas(*run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run->err();
        const units at(canvas);
        kro_e2e::xdnd_source source;
        ASSERT_TRUE(source.ready());
        int drop_x = 0, drop_y = 0;
        kro_e2e::first_clip_drop_point(at, drop_x, drop_y);
        ASSERT_EQ(source.drop(canvas.id, {file}, drop_x, drop_y), "");
        ASSERT_FALSE(kro_e2e::wait_for(
                         *run, canvas, [&](const picture &p) { return bright(p.pixel(at.x(2.2), at.y(4))); }, 30)
                         .rgb.empty())
            << "the picture never showed in its clip\n" << run->err();
        kro_e2e::click(canvas, at.x(0.2 + 3.49 + 0.11), at.y(2.0 + 3.75 + 0.11));
        x0 = at.x(8.5);
        x1 = at.x(15.0);
        y0 = at.y(at.top / 2) + 1;
        y1 = canvas.height;
        shown = kro_e2e::wait_for(
            *run, canvas, [&](const picture &p) { return shown_panel(p, x0, x1, y0, y1).whole(); }, 60);
        ASSERT_FALSE(shown.rgb.empty()) << "the layer's panel never showed whole\n" << run->err();
    }

    std::unique_ptr<kro_e2e::program_run> run;
    x_window canvas;
    picture shown;
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

}  // namespace

TEST_F(LayerPanelE2e, ThePanelOfALayerIsLegibleAtTheDefaultWindowSize)
{
    show_panel();
    if (HasFatalFailure() || IsSkipped())
        return;
    kro_e2e::program_run &run = *this->run;
    const shown_panel panel(shown, x0, x1, y0, y1);
    EXPECT_GE(panel.pitch(), 15) << "a control row is too low for its text";

    // Six slider rows, each caption read whole in its box left of the bar.
    const char *captions[] = {"Opacity", "TranslationX", "TranslationY", "Scale", "ScaleXY", "Rotation"};
    for (size_t i = 0; i < 6; ++i) {
        const shown_panel::slider_row &row = panel.sliders[i];
        const std::string read = kro_e2e::read_line(shown, row.caption_x0, row.top, row.bar_x0 - 1, row.bottom + 1);
        EXPECT_TRUE(reads_as(read, captions[i])) << captions[i] << " reads \"" << read << "\"";
    }
    // "Reset" on its button in the row above, as wide as a caption; "Create
    // Patch" at the top of the place, before the track count's choice.
    const shown_panel::slider_row &first = panel.sliders.front();
    const std::string reset = kro_e2e::read_line(shown, first.caption_x0, first.top - panel.pitch(), first.bar_x0 - 1,
                                                 first.bottom + 1 - panel.pitch());
    EXPECT_TRUE(reads_as(reset, "Reset")) << "Reset reads \"" << reset << "\"";
    const std::string top_row = kro_e2e::read_line(shown, (x0 + x1) / 2, y0, x1, y0 + panel.pitch() + 6);
    const size_t patch = top_row.find("Create Patch");
    EXPECT_TRUE(patch != std::string::npos &&
                (patch + 12 == top_row.size() || !std::isalpha(static_cast<unsigned char>(top_row[patch + 12]))))
        << "the top row reads \"" << top_row << "\"";

    // The right scale handle dragged onto the picture's centre leaves the
    // picture no size: the whole box goes dark but for the two grey handles
    // met there.
    const int from_x = panel.picture_x1 - 4, from_y = panel.handle_y;
    const int to_x = (panel.picture_x0 + panel.picture_x1) / 2 - 4;
    kro_e2e::move_to(canvas, from_x, from_y);
    pause_ms(150);
    kro_e2e::xdotool("mousedown 1");
    pause_ms(150);
    for (int i = 1; i <= 10; ++i) {
        kro_e2e::move_to(canvas, from_x + (to_x - from_x) * i / 10, from_y);
        pause_ms(100);
    }
    pause_ms(150);
    kro_e2e::xdotool("mouseup 1");
    const int box_x0 = panel.picture_x0, box_x1 = panel.picture_x1, box_y0 = panel.picture_y0,
              box_y1 = panel.picture_y1;
    auto lit_in_box = [&](const picture &p) {
        int n = 0;
        for (int y = box_y0; y < box_y1; y += 2)
            for (int x = box_x0; x < box_x1; x += 2)
                n += white(p.pixel(x, y));
        return n;
    };
    shown = kro_e2e::wait_for(run, canvas, [&](const picture &p) { return lit_in_box(p) < 4; }, 30);
    EXPECT_FALSE(shown.rgb.empty()) << "the picture kept its size after the handle reached its centre\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

namespace {

// The length of the orange bar along the middle row of a slider, from its start.
int bar_length(const picture &p, const shown_panel::slider_row &row)
{
    const int y = (row.top + row.bottom) / 2;
    int x = row.bar_x0;
    while (x < p.width && orange(p.pixel(x, y)))
        ++x;
    return x - row.bar_x0;
}

// A new layer stands at its full opacity at once: the Opacity bar is the
// whole length of a slider from the first screenshot on.
class LayerUndoE2e : public LayerPanelE2e {
protected:
    LayerUndoE2e() : LayerPanelE2e(default_window_config("layer_default_fadein=\"0\"")) {}
};

}  // namespace

// The Scale slider dragged with the pointer, then the main menu's Undo and
// Redo by their shortcuts: the slider goes back to where it was and forward
// again, as the output's layer does.
TEST_F(LayerUndoE2e, UndoAndRedoTakeTheScaleSliderBackAndForth)
{
    show_panel();
    if (HasFatalFailure() || IsSkipped())
        return;
    kro_e2e::program_run &run = *this->run;
    const shown_panel panel(shown, x0, x1, y0, y1);
    // Opacity stands at 1: its bar is the whole length of a slider.
    const int full = bar_length(shown, panel.sliders[0]);
    const shown_panel::slider_row scale = panel.sliders[3];
    ASSERT_GT(full, 40);
    const int before = bar_length(shown, scale);
    ASSERT_LT(before, full / 2) << "Scale starts at 0.2";

    const int y = (scale.top + scale.bottom) / 2;
    kro_e2e::move_to(canvas, scale.bar_x0 + full * 3 / 4, y);
    pause_ms(150);
    kro_e2e::xdotool("mousedown 1");
    for (int i = 1; i <= 5; ++i) {
        pause_ms(80);
        kro_e2e::move_to(canvas, scale.bar_x0 + full * 3 / 4 + i, y);
    }
    pause_ms(150);
    kro_e2e::xdotool("mouseup 1");
    auto moved = [&](const picture &p) { return bar_length(p, scale) > full * 2 / 3; };
    auto back = [&](const picture &p) { return std::abs(bar_length(p, scale) - before) <= 2; };
    ASSERT_FALSE(kro_e2e::wait_for(run, canvas, moved, 30).rgb.empty()) << "the drag never moved Scale\n" << run.err();

    x_window main;
    for (const x_window &w : kro_e2e::windows_of(run.id()))
        if (w.width > main.width)
            main = w;
    for (const auto &[keys, condition, what] :
         {std::tuple{"ctrl+z", std::function<bool(const picture &)>(back), "Undo left Scale where the drag put it"},
          std::tuple{"ctrl+shift+z", std::function<bool(const picture &)>(moved), "Redo left Scale where it was"}}) {
        kro_e2e::xdotool("windowfocus --sync " + main.id);
        kro_e2e::xdotool(std::string("key --clearmodifiers ") + keys);
        EXPECT_FALSE(kro_e2e::wait_for(run, canvas, condition, 30).rgb.empty()) << what << "\n" << run.err();
    }
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
