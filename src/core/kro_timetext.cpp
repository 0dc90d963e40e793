/*
 * Converts between milliseconds and the time texts, and orders dotted version strings. The parsers
 * cut a text into pieces with split or split_blanks and read each piece either leniently, by its
 * leading digits, or strictly, as a whole number. In parse_time_to_ms the sums go through
 * clamp_to_int, so oversized input ends at the int limits instead of wrapping. Timecodes ask
 * read_clamped_framerate on each conversion, so a text parses back to about the same time only
 * while that setting is unchanged.
 */
#include "core/kro_timetext.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

#include "core/kro_config.h"
#include "core/kro_error.h"

namespace {

// Pieces between separators; empty pieces count, a trailing separator adds none.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> pieces;
    std::string::size_type begin = 0;
    while (begin < text.size()) {
        std::string::size_type end = text.find(separator, begin);
        if (end == std::string::npos)
            end = text.size();
        pieces.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return pieces;
}

std::vector<std::string> split_blanks(const std::string &text)
{
    std::vector<std::string> pieces;
    const char *blanks = " \t\r\n";
    std::string::size_type begin = text.find_first_not_of(blanks);
    while (begin != std::string::npos) {
        std::string::size_type end = text.find_first_of(blanks, begin);
        pieces.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        begin = end == std::string::npos ? end : text.find_first_not_of(blanks, end);
    }
    return pieces;
}

// Compares in the wide type before narrowing, because int(v) alone would drop the upper bits.
int clamp_to_int(long long v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v); }

int clamp_to_int(double v)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(v))
        return 0;
    if (v <= double(INT_MIN))
        return INT_MIN;
    if (v >= double(INT_MAX))
        return INT_MAX;
    return int(v);  // truncates toward zero
}

// Leading blanks, a sign and the digits up to the first other character;
// 0 when there are none.
int leading_int(const std::string &piece)
{
    const char *text = piece.c_str();
    char *end = nullptr;
    // strtoll saturates on overflow, so an endless row of digits still ends as INT_MAX after the
    // clamp.
    long long v = strtoll(text, &end, 10);
    return end == text ? 0 : clamp_to_int(v);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The whole piece is a decimal integer.
bool whole_int(const std::string &piece, long long &value)
{
    // Reading piece[0] of an empty string yields the terminating zero, so an empty piece is
    // refused by the size test below, as is a lone sign.
    size_t i = piece[0] == '+' || piece[0] == '-' ? 1 : 0;
    if (i >= piece.size())
        return false;
    // Checked by hand because strtoll would accept leading blanks and ignore trailing text.
    for (size_t k = i; k < piece.size(); ++k)
        if (!digit(piece[k]))
            return false;
    value = strtoll(piece.c_str(), nullptr, 10);
    return true;
}

// The whole piece is a decimal floating-point number ("2", "2.5", ".5",
// "-1e3"), with "." as the separator whatever the locale.
bool whole_number(const std::string &piece, double &value)
{
    size_t i = 0, n = piece.size();
    if (i < n && (piece[i] == '+' || piece[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < n && digit(piece[i]))
        ++i, ++digits;
    if (i < n && piece[i] == '.') {
        ++i;
        while (i < n && digit(piece[i]))
            ++i, ++digits;
    }
    // Digits on both sides of the point are counted together: "2." and ".5" pass, "." does not.
    if (digits == 0)
        return false;
    if (i < n && (piece[i] == 'e' || piece[i] == 'E')) {
        size_t k = i + 1;
        if (k < n && (piece[k] == '+' || piece[k] == '-'))
            ++k;
        if (k >= n || !digit(piece[k]))
            return false;
        while (k < n && digit(piece[k]))
            ++k;
        i = k;
    }
    if (i != n)
        return false;
    // Created once and kept for the life of the process. The checks above matter as well, since
    // strtod_l alone would also take "inf", "nan" and hexadecimal.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    value = strtod_l(piece.c_str(), nullptr, c_locale);
    return true;
}

bool ends_with(const std::string &text, const char *ending, size_t length)
{
    // The size test comes first because the subtraction would wrap for a shorter text.
    return text.size() >= length && text.compare(text.size() - length, length, ending) == 0;
}

}  // namespace

std::string format_time(int ms, int mode)
{
    char buffer[96];
    if (mode == 0) {
        snprintf(buffer, sizeof buffer, "%ld", long(ms));
        return buffer;
    }
    if (mode != 1 && mode != 2)
        return std::string();
    // Each unit subtracts the larger units already counted. 3723480 ms gives 1 hour, 62 - 60 = 2
    // minutes, 3723 - 3720 = 3 seconds and 480 ms; at 25 frames per second a frame lasts 40 ms, so
    // mode 2 prints "01:02:03:12".
    int hours = ms / 3600000;
    int minutes = ms / 60000 - hours * 60;
    int seconds = ms / 1000 - (ms / 60000) * 60;
    int millis = ms % 1000;
    if (mode == 2) {
        float frame_length = 1000.0f / float(read_clamped_framerate());
        int frames = int(float(millis) / frame_length);
        snprintf(buffer, sizeof buffer, "%.2i:%.2i:%.2i:%.2i", hours, minutes, seconds, frames);
        return buffer;
    }
    std::string text;
    auto part = [&](int value, const char *unit) {
        if (!text.empty())
            text += ' ';
        snprintf(buffer, sizeof buffer, "%d%s", value, unit);
        text += buffer;
    };
    if (hours > 0)
        part(hours, "h");
    if (minutes > 0)
        part(minutes, "m");
    if (seconds > 0)
        part(seconds, "s");
    // Units that are zero are left out, but a time of zero still needs one part, hence "0ms".
    if (millis > 0 || (hours == 0 && minutes == 0 && seconds == 0))
        part(millis, "ms");
    return text;
}

int parse_time_to_ms(const std::string &text)
{
    std::vector<std::string> fields = split(text, ':');
    if (fields.size() == 4) {
        // The products are formed in 64 bits, since a field can be as large as INT_MAX. Fields are
        // not held to 59: "0:90:0:0" is 5400000 ms.
        long long whole = (long long)leading_int(fields[0]) * 3600000 + (long long)leading_int(fields[1]) * 60000 +
                          (long long)leading_int(fields[2]) * 1000;
        float frame_length = 1000.0f / float(read_clamped_framerate());
        return clamp_to_int(double(whole) + double(leading_int(fields[3])) * double(frame_length));
    }

    struct unit {
        const char *name;
        size_t length;
        double ms;
    };
    // "ms" before "s", so that the longer ending wins.
    static const unit endings[] = {{"ms", 2, 1.0}, {"s", 1, 1000.0}, {"m", 1, 60000.0}, {"h", 1, 3600000.0}};

    int total = 0;
    // A number whose unit is not known yet. It waits here until the next piece names the unit or
    // shows that there is none.
    double pending = 0.0;
    for (const std::string &piece : split_blanks(text)) {
        double number = 0.0;
        if (whole_number(piece, number)) {
            // Two numbers in a row settle the first as milliseconds, so "2 3" gives 5.
            total = clamp_to_int(total + pending);
            pending = number;
        } else {
            double factor = 1.0;
            if (piece == "s")
                factor = 1000.0;
            else if (piece == "m")
                factor = 60000.0;
            else if (piece == "h")
                factor = 3600000.0;
            // A lone unit scales the waiting number: "2.5 s" gives 2500. Any other piece settles
            // it as milliseconds, so "10 500ms" adds 10 here and 500 below.
            total = clamp_to_int(total + factor * pending);
            pending = 0.0;
        }
        for (const unit &u : endings) {
            if (!ends_with(piece, u.name, u.length))
                continue;
            // Handles a number joined to its unit, as in "30m". For a lone "s" the rest is empty
            // and whole_number refuses it, so the value added above is not counted twice.
            if (whole_number(piece.substr(0, piece.size() - u.length), number))
                total = clamp_to_int(total + number * u.ms);
            break;
        }
    }
    // A number at the end of the text has no piece after it to settle it, so it is added here.
    return clamp_to_int(total + pending);
}

int64_t parse_hms_to_ms(const std::string &text)
{
    std::vector<std::string> fields = split(text, ':');
    int64_t part[3] = {0, 0, 0};
    for (size_t i = 0; i < 3 && i < fields.size(); ++i)
        part[i] = leading_int(fields[i]);
    // Fields count from the left, so "1:30" is an hour and a half, 5400000 ms. Even three fields
    // of INT_MAX fit in 64 bits.
    return ((part[0] * 60 + part[1]) * 60 + part[2]) * 1000;
}

int compare_version_strings(const std::string &a, const std::string &b)
{
    std::vector<std::string> left = split(a, '.');
    std::vector<std::string> right = split(b, '.');
    if (left.size() != 3 || right.size() != 3) {
        report_error("Ill formatted tokens");
        return 0;
    }
    for (size_t i = 0; i < 3; ++i) {
        long long x = 0, y = 0;
        // A field that is not an integer on either side is passed over, and the remaining fields
        // still decide.
        if (left[i].empty() || right[i].empty() || !whole_int(left[i], x) || !whole_int(right[i], y))
            continue;
        // The first difference decides, by number and not by text: "4.10.0" ranks above "4.9.0"
        // because 10 > 9.
        if (x != y)
            return x > y ? -1 : 1;
    }
    return 0;
}
