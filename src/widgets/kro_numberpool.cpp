#include "widgets/kro_numberpool.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <vector>

#include <wx/tokenzr.h>

namespace {

// A decimal integer with leading blanks allowed and nothing after it.
bool read_int(const wxString &text, long &out)
{
    const std::string s = text.ToStdString();
    if (s.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    out = std::strtol(s.c_str(), &end, 10);
    return end != s.c_str() && *end == '\0' && errno != ERANGE && out >= INT_MIN && out <= INT_MAX;
}

std::mt19937 &generator()
{
    static std::mt19937 g{std::random_device{}()};
    return g;
}

}  // namespace

int parse_number_expression(const wxString &pool)
{
    std::vector<int> numbers;
    wxStringTokenizer items(pool, ",", wxTOKEN_RET_EMPTY_ALL);
    while (items.HasMoreTokens()) {
        const wxString item = items.GetNextToken();
        wxArrayString parts = wxSplit(item, 'x', '\0');
        long count = 1;
        wxString range;
        if (parts.size() == 1) {
            range = parts[0];
        } else if (parts.size() == 2 && read_int(parts[0], count)) {
            range = parts[1];
        } else {
            continue;
        }
        wxArrayString bounds = wxSplit(range, '-', '\0');
        long lo, hi;
        if (bounds.size() == 1 && read_int(bounds[0], lo)) {
            hi = lo;
        } else if (bounds.size() == 2 && read_int(bounds[0], lo) && read_int(bounds[1], hi)) {
        } else {
            continue;  // negative numbers cannot be written
        }
        if (hi < lo)
            std::swap(lo, hi);  // a reversed range draws from the same numbers
        // A pool is a short list typed by the operator; a huge count is cut.
        count = std::min(count, 100000L);
        std::uniform_int_distribution<long> draw(lo, hi);
        for (long i = 0; i < count; ++i)
            numbers.push_back(static_cast<int>(draw(generator())));
    }
    if (numbers.empty())
        return 0;
    std::shuffle(numbers.begin(), numbers.end(), generator());
    return numbers.front();
}
