#pragma once
// Watches the output's frame rate against its target on the wall clock (the
// show clock advances one frame period per frame, whatever the machine
// manages, so it cannot tell). The rate is measured over the frames of the
// last three seconds: it is low once that falls below half the target, and
// recovered once it reaches four fifths of it again.
// A low rate asks for a log record at its start and then at most once a
// minute while it lasts; its end asks for one more. Time is the caller's
// (milliseconds of a monotonic clock). GUI thread only.
#include <cstdint>
#include <deque>
#include <string>

class kro_frameratewatch {
public:
    static constexpr int64_t window_ms = 3000;
    static constexpr double low_share = 0.5;
    static constexpr double recovered_share = 0.8;
    static constexpr int64_t log_interval_ms = 60000;

    enum class t_report { none, low, still_low, recovered };

    // One frame handled at now_ms for a target of target_fps frames a
    // second; says what the log window should record. suspensions is the
    // count of times frames were held (frames_suspension_count): when it
    // changed since the last frame, the time between is no measure of the
    // machine and the measurement starts afresh (see pause).
    t_report frame(int64_t now_ms, double target_fps, unsigned suspensions);
    // Frames did not run (a modal dialog held them): the measurement starts
    // afresh; a low rate stays reported until a new measurement clears it.
    void pause();

    bool low() const { return is_low; }
    // Frames a second over the last measurement; 0 before the first.
    double measured() const { return measured_fps; }
    double target() const { return target_fps; }
    // "output 3.0 fps of 25 fps", the status line's and log's wording.
    std::string text() const;

private:
    std::deque<int64_t> times;
    double measured_fps = 0;
    double target_fps = 0;
    bool is_low = false;
    bool logged_since_low = false;
    int64_t last_log_ms = 0;
    bool ever_logged = false;
    unsigned suspensions_seen = 0;
};

// The main canvas's watch: fed by its frame handler, shown by the status line.
extern kro_frameratewatch output_frame_rate;
