/*
 * Defines the product's name, edition, version and build number and joins them into display texts,
 * with placeholder words where the build date or time macro is undefined.
 */
#include "core/kro_version.h"

// Stamped by CMake at configure time for this one file.
#ifndef KRO_BUILD_DATE
#define KRO_BUILD_DATE "unknown date"
#endif
#ifndef KRO_BUILD_TIME
#define KRO_BUILD_TIME "unknown time"
#endif

const char *const kro_product_name = "Kroventis";
const char *const kro_edition_text = "Taravox Multihead Edition Linux";
const char *const kro_version_text = "4.6.14";
const int kro_build_number = 2614;

std::string kro_build_date_text()
{
    // Starts from a std::string because two character pointers cannot be added.
    return std::string(KRO_BUILD_DATE) + "/" + KRO_BUILD_TIME;
}

std::string kro_full_version_text()
{
    return std::string(kro_product_name) + " " + kro_edition_text + " " + kro_version_text + " BUILD " +
           std::to_string(kro_build_number) + "\n" + kro_build_date_text();
}
