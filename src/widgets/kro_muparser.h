#pragma once
// muParser as the system library was built: with narrow strings. wxWidgets
// defines _UNICODE and a wide _T, which would switch muParser's headers to
// wide strings that do not match the library, so both are hidden around the
// include.
#pragma push_macro("_UNICODE")
#pragma push_macro("_T")
#undef _UNICODE
#undef _T
#include <muParser.h>
#undef _T
#pragma pop_macro("_T")
#pragma pop_macro("_UNICODE")
