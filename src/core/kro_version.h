#pragma once
// The product's names and version, shared by the window title, the About
// dialog and the update check.
#include <string>

extern const char *const kro_product_name;
extern const char *const kro_edition_text;
// The version the update check compares with the published one.
extern const char *const kro_version_text;
extern const int kro_build_number;

// "<date>/<time>" of the build, as CMake stamped it (fixed by
// SOURCE_DATE_EPOCH when that is set).
std::string kro_build_date_text();
// "Kroventis <edition> 4.6.14 BUILD 2614", a line break, the build date.
std::string kro_full_version_text();
