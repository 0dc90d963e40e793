#include "grabbers/kro_colormatrix_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <tinyxml.h>
#include <wx/intl.h>

#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"

namespace {

constexpr int damp_minimum = 10, damp_maximum = 50000, damp_step = 100, damp_default = 1000;

const char *const curve_names[4] = {"rgb_spline", "r_spline", "g_spline", "b_spline"};

using target_tables = std::array<std::array<double, 256>, 4>;

// One value's step towards its target m: at most up or down, never past it.
inline double damped(double m, double v, double up, double down)
{
    const double rise = std::min(m, std::max(0.0, v + up));
    const double fall = std::min(1.0, std::max(m, v - down));
    return m > v ? rise : m < v ? fall : v;
}

// The byte of a value: the values lie in 0 .. 1, so the floor of v x 256 is
// its truncation, and 256 becomes 255.
inline uint8_t level_of(double v)
{
    const int level = int(v * 256.0);
    return uint8_t(level > 255 ? 255 : level);
}

#if defined(__x86_64__) || defined(__i386__)
// damped() a pixel (four values) a step, with the same comparisons in the
// same order, and their bytes into out unless it is null (it may be bytes).
// Stops at the first pixel with a byte value whose targets are not made yet
// (NaN) and answers its index; n when all are done.
__attribute__((target("avx2"))) std::size_t damp_avx2(const uint8_t *bytes, std::size_t from, std::size_t n,
                                                      double *values, const target_tables &targets, double up,
                                                      double down, uint8_t *out)
{
    const __m256d scale = _mm256_set1_pd(256.0);
    const __m256d step_up = _mm256_set1_pd(up), step_down = _mm256_set1_pd(down);
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    std::size_t i = from;
    for (; i + 4 <= n; i += 4) {
        const __m256d m = _mm256_set_pd(targets[3][bytes[i + 3]], targets[2][bytes[i + 2]],
                                        targets[1][bytes[i + 1]], targets[0][bytes[i]]);
        if (_mm256_movemask_pd(_mm256_cmp_pd(m, m, _CMP_UNORD_Q)))
            return i;
        const __m256d v = _mm256_loadu_pd(values + i);
        // min(a, b) = b < a ? b : a is _mm256_min_pd(b, a); max alike.
        const __m256d rise = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(v, step_up), zero), m);
        const __m256d fall = _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(v, step_down), m), one);
        __m256d damped = _mm256_blendv_pd(v, fall, _mm256_cmp_pd(m, v, _CMP_LT_OQ));
        damped = _mm256_blendv_pd(damped, rise, _mm256_cmp_pd(m, v, _CMP_GT_OQ));
        _mm256_storeu_pd(values + i, damped);
        if (out) {
            // As level_of: truncated, 256 saturated to 255.
            const __m128i levels = _mm256_cvttpd_epi32(_mm256_mul_pd(damped, scale));
            const int four = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(levels, levels), levels));
            std::memcpy(out + i, &four, 4);
        }
    }
    return i;
}
#endif

// The leading values damp_avx2 did, where the processor has it; from when
// it has not.
std::size_t damp_fast(const uint8_t *bytes, std::size_t from, std::size_t n, double *values,
                      const target_tables &targets, double up, double down, uint8_t *out)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return damp_avx2(bytes, from, n, values, targets, up, down, out);
#endif
    (void)out;
    (void)bytes;
    (void)n;
    (void)values;
    (void)targets;
    (void)up;
    (void)down;
    return from;
}

}  // namespace

kro_colormatrix_control::kro_colormatrix_control()
{
    const kro_wptr<kro_widget> self(this);
    for (kro_intcontrol *field : {&damp_up, &damp_down}) {
        field->set_range(damp_minimum, damp_maximum, damp_step);
        field->set_value(damp_default);
    }
    for (const char *label : {"Damp Up", "Damp Down", "Brightness", "Red Curve", "Green Curve", "Blue Curve"})
        page_labels.Add(wxGetTranslation(label));
    page_choice.set_items(&page_labels);
    page_choice.set_visible_rows(3);
    page_choice.set_selection(page_damp_up);
    for (kro_splinecontrol *curve : {&rgb_spline, &r_spline, &g_spline, &b_spline}) {
        curve->set_points({wxRealPoint(0, 0.5), wxRealPoint(0.5, 0.5), wxRealPoint(0.95, 0.5)}, 0);
        curve->set_command_target(self, 0);
    }
    clear_tables();
    last_time = show_clock_ms.load();
}

kro_colormatrix_control::~kro_colormatrix_control()
{
    page_choice.set_items(nullptr);
}

void kro_colormatrix_control::set_size(int w, int h)
{
    std::vector<double>().swap(damped_values);
    width = std::max(0, w);
    height = std::max(0, h);
    last_time = show_clock_ms.load();
    const std::size_t n = std::size_t(width) * std::size_t(height) * 4;
    if (n)
        damped_values.assign(n, 0.0);
}

void kro_colormatrix_control::clear_tables()
{
    for (auto &table : curve_tables)
        table.fill(0.0);
    for (auto &table : targets)
        table.fill(std::numeric_limits<double>::quiet_NaN());
    sampled.fill(false);
}

void kro_colormatrix_control::sample(int e)
{
    const double x = e / 256.0;
    kro_splinecontrol *curves[4] = {&rgb_spline, &r_spline, &g_spline, &b_spline};
    for (int k = 0; k < 4; ++k)
        curve_tables[k][e] = 2.0 * curves[k]->value_at(x);
    for (int c = 0; c < 3; ++c)
        targets[c][e] = std::clamp(x * curve_tables[0][e] * curve_tables[c + 1][e], 0.0, 1.0);
    targets[3][e] = x;
    sampled[e] = true;
}

void kro_colormatrix_control::apply(const uint8_t *bytes) { damp(bytes, nullptr); }

void kro_colormatrix_control::apply_and_write_back(uint8_t *bytes) { damp(bytes, bytes); }

void kro_colormatrix_control::damp(const uint8_t *bytes, uint8_t *out)
{
    const int now = show_clock_ms.load();
    // A clock that stepped back (a sync, the 32-bit wrap) moves nothing.
    const int64_t elapsed = int64_t(now) - int64_t(last_time);
    const double dt = elapsed > 0 ? double(elapsed) : 0.0;
    last_time = now;
    const double up = dt / std::max(1, damp_up.get_value());
    const double down = dt / std::max(1, damp_down.get_value());
    const std::size_t n = damped_values.size();
    if (!bytes)
        return;
    double *values = damped_values.data();
    // The fast loop stops at a pixel with a byte value not sampled yet: it
    // is sampled and done here, and the fast loop goes on after it.
    for (std::size_t i = 0; i < n;) {
        i = damp_fast(bytes, i, n, values, targets, up, down, out);
        const std::size_t end = std::min(n, (i | 3) + 1);
        for (; i < end; ++i) {
            const uint8_t e = bytes[i];
            if (!sampled[e])
                sample(e);
            values[i] = damped(targets[i & 3][e], values[i], up, down);
            if (out)
                out[i] = level_of(values[i]);
        }
    }
}

void kro_colormatrix_control::write_back(uint8_t *bytes) const
{
    if (!bytes)
        return;
    const double *values = damped_values.data();
    const std::size_t n = damped_values.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // As level_of, sixteen at a time.
    const __m128d scale = _mm_set1_pd(256.0);
    for (; i + 16 <= n; i += 16) {
        __m128i levels[8];
        for (int k = 0; k < 8; ++k)
            levels[k] = _mm_cvttpd_epi32(_mm_mul_pd(_mm_loadu_pd(values + i + 2 * k), scale));
        // Two levels in the low half of each; gather them four to a register.
        const __m128i a = _mm_unpacklo_epi64(levels[0], levels[1]), b = _mm_unpacklo_epi64(levels[2], levels[3]);
        const __m128i c = _mm_unpacklo_epi64(levels[4], levels[5]), d = _mm_unpacklo_epi64(levels[6], levels[7]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + i),
                         _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
#endif
    for (; i < n; ++i)
        bytes[i] = level_of(values[i]);
}

void kro_colormatrix_control::command(float code, float, float, float origin)
{
    if (int(code) == 0 && int(origin) == 1)
        clear_tables();
}

void kro_colormatrix_control::save_xml(TiXmlNode *parent_node)
{
    TiXmlElement e("ColorMatrixControl");
    e.SetAttribute("damp_up", damp_up.get_value());
    e.SetAttribute("damp_down", damp_down.get_value());
    kro_splinecontrol *curves[4] = {&rgb_spline, &r_spline, &g_spline, &b_spline};
    for (int k = 0; k < 4; ++k) {
        TiXmlElement child(curve_names[k]);
        curves[k]->save_xml(&child);
        e.InsertEndChild(child);
    }
    parent_node->InsertEndChild(e);
}

void kro_colormatrix_control::load_xml(TiXmlElement *node, intptr_t context)
{
    if (!node)
        return;
    int up = 0, down = 0;
    node->QueryIntAttribute("damp_up", &up);
    node->QueryIntAttribute("damp_down", &down);
    damp_up.set_value(up);
    damp_down.set_value(down);
    kro_splinecontrol *curves[4] = {&rgb_spline, &r_spline, &g_spline, &b_spline};
    for (int k = 0; k < 4; ++k)
        if (TiXmlElement *child = node->FirstChildElement(curve_names[k]))
            curves[k]->load_xml(child, context);
}

void kro_colormatrix_control::paint()
{
    gl_lift_guard lift(0.01);
    kro_widget::paint();
    gl_lift_guard above(0.02);
    gl_set_color(0.35f, 0.35f, 0.35f, 1);
    page_choice.paint();
    gl_matrix_guard beside;
    gl_translate(page_choice.bbox.x2 - page_choice.bbox.x1 + 0.5, 0, 0);
    const int page = page_choice.get_selection();
    if (page == page_damp_up || page == page_damp_down) {
        kro_intcontrol &field = page == page_damp_up ? damp_up : damp_down;
        field.paint();
        return;
    }
    kro_splinecontrol *curves[4] = {&rgb_spline, &r_spline, &g_spline, &b_spline};
    if (page < page_brightness || page > page_blue)
        return;
    kro_splinecontrol &curve = *curves[page - page_brightness];
    curve.scale_to_pixels(90, 90);
    curve.draw(true);
    gl_lift_guard outline(0.01);
    gl_set_color(1, 1, 1, 1);
    curve.draw_bbox_outline();
}
