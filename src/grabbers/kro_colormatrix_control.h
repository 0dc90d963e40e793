#pragma once
// The colour treatment of a DMX grabber: every byte of the grabbed RGBA
// picture goes through tone curves (one "Brightness" curve for red, green
// and blue, and one curve per colour; alpha is never curved) and is then
// damped over show-clock time, separately for rising and falling values, so
// that lamps fade instead of jumping. A curve at 0.5 leaves a value as it
// is, at 1.0 doubles it. Painted on the DMX page below its button, with a
// page choice for the two damping times and the four curves. GUI thread.
//
// XML: <ColorMatrixControl damp_up damp_down>  (milliseconds, 10 .. 50000)
//        <rgb_spline><SplineCurve .../></rgb_spline>  then r_spline,
//        g_spline, b_spline
//      </ColorMatrixControl>
#include <array>
#include <cstdint>
#include <vector>

#include <wx/arrstr.h>

#include "mapping/kro_splinecontrol.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_intcontrol.h"
#include "widgets/kro_widget.h"

class kro_colormatrix_control : public kro_widget {
public:
    // Pages of the page choice.
    enum : int { page_damp_up = 0, page_damp_down, page_brightness, page_red, page_green, page_blue };

    kro_colormatrix_control();
    ~kro_colormatrix_control() override;

    int get_type_code() override { return 36; }
    // The page choice, the fields and the curves take their own events.
    void handle_mouse(t_widget_mouse_event &) override {}
    void paint() override;
    // A changed curve (code 0, origin 1) clears the tables.
    void command(float code, float value, float value2, float origin) override;
    void save_xml(TiXmlNode *parent_node) override;
    void load_xml(TiXmlElement *node, intptr_t context) override;

    // The picture size; every value starts at 0, the clock stamped now.
    void set_size(int width, int height);
    // New damped values from width x height x 4 RGBA bytes.
    void apply(const uint8_t *bytes);
    // The damped values back into the bytes.
    void write_back(uint8_t *bytes) const;
    // apply, then write_back into the same bytes, in one pass.
    void apply_and_write_back(uint8_t *bytes);
    void clear_tables();

    int width = 0, height = 0;
    std::vector<double> damped_values;
    int last_time = 0;
    // Per byte value: twice the brightness, red, green and blue curve.
    std::array<std::array<double, 256>, 4> curve_tables{};
    // Whether the four entries of a byte value have been sampled.
    std::array<bool, 256> sampled{};
    wxArrayString page_labels;
    kro_choice2 page_choice;
    kro_splinecontrol rgb_spline;
    kro_splinecontrol r_spline;
    kro_splinecontrol g_spline;
    kro_splinecontrol b_spline;
    kro_intcontrol damp_up;
    kro_intcontrol damp_down;

private:
    // apply, writing each value's byte into out as well unless it is null.
    void damp(const uint8_t *bytes, uint8_t *out);
    // Samples the four curves at the byte value and makes its targets.
    void sample(int byte);
    // Per channel (R, G, B, A) and byte value, once sampled: the value the
    // damping moves towards, the curved level clamped to 0 .. 1; NaN until
    // sampled.
    std::array<std::array<double, 256>, 4> targets;
};
