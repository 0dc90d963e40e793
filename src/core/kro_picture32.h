#pragma once
// A decoded picture in the one form the program's readers of masks and maps
// use: 32 bits a pixel, 8 a channel (BGRA in memory). The image library's
// 32-bit conversion takes only standard bitmaps and 16-bit RGB(A): grey or
// float pictures of 16 and 32 bits a channel are scaled to 8 bits first,
// palette pictures expanded.
#include <string>

struct FIBITMAP;

// A new bitmap (the caller unloads it), or null with why saying what the
// picture holds that cannot be converted.
FIBITMAP *kro_picture_to_32bits(FIBITMAP *picture, std::string &why);
