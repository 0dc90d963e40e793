#pragma once
// Number pools such as "1-3,4,5,2x6-8": items separated by ",", each a range
// or a count, "x" and a range; one number is drawn from the shuffled pool.
#include <wx/string.h>

// 0 for an empty pool; unreadable items are skipped.
int parse_number_expression(const wxString &pool);
