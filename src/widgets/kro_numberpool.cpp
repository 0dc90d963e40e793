#include "widgets/kro_numberpool.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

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
    // Each item stands for count numbers drawn from its range; one of all
    // those numbers is picked. Picking an item by its count's weight and then
    // a number of its range gives the same odds without making the list,
    // which a pool read from a file could make as large as it likes.
    int64_t total = 0;
    long chosen_lo = 0, chosen_hi = 0;
    bool chosen = false;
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
        if (count < 1)
            continue;
        if (hi < lo)
            std::swap(lo, hi);  // a reversed range draws from the same numbers
        // One pass: the item replaces the one kept with the odds of its share
        // of the weight seen so far.
        total += count;
        std::uniform_int_distribution<int64_t> share(0, total - 1);
        if (share(generator()) < count) {
            chosen_lo = lo;
            chosen_hi = hi;
            chosen = true;
        }
    }
    if (!chosen)
        return 0;
    std::uniform_int_distribution<long> draw(chosen_lo, chosen_hi);
    return static_cast<int>(draw(generator()));
}
