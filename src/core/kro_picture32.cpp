/*
 * Converts a FreeImage bitmap to 32 bits by one of three routes, chosen by its pixel type.
 * Standard and 16-bit colour pictures go straight to the library's conversion, float colour is
 * converted here pixel by pixel, and the remaining types pass through an intermediate standard
 * bitmap. The input is left to the caller on each route.
 */
#include "core/kro_picture32.h"

#include <FreeImage.h>

namespace {

const char *type_name(FREE_IMAGE_TYPE type)
{
    switch (type) {
    case FIT_BITMAP:
        return "standard";
    case FIT_UINT16:
        return "16-bit grey";
    case FIT_INT16:
        return "signed 16-bit grey";
    case FIT_UINT32:
        return "32-bit grey";
    case FIT_INT32:
        return "signed 32-bit grey";
    case FIT_FLOAT:
        return "float grey";
    case FIT_DOUBLE:
        return "double grey";
    case FIT_COMPLEX:
        return "complex";
    case FIT_RGB16:
        return "16-bit RGB";
    case FIT_RGBA16:
        return "16-bit RGBA";
    case FIT_RGBF:
        return "float RGB";
    case FIT_RGBAF:
        return "float RGBA";
    default:
        return "unknown";
    }
}

// Frees the intermediate bitmap on every return; null means there is none.
struct unloader {
    FIBITMAP *bitmap;
    ~unloader()
    {
        if (bitmap)
            FreeImage_Unload(bitmap);
    }
};

// Values of 0 .. 1 become 0 .. 255, what lies outside is clipped.
FIBITMAP *float_colour_to_32bits(FIBITMAP *picture, int channels)
{
    const unsigned w = FreeImage_GetWidth(picture), h = FreeImage_GetHeight(picture);
    FIBITMAP *out = FreeImage_Allocate(int(w), int(h), 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!out)
        return nullptr;
    // The negated test sends NaN to 0, and large values are caught before the cast to int, which
    // could not hold them. Adding 0.5 rounds to nearest: 0.5 becomes 128.
    auto byte = [](float v) { return BYTE(!(v > 0) ? 0 : v >= 1 ? 255 : int(v * 255 + 0.5f)); };
    for (unsigned y = 0; y < h; ++y) {
        // Rows are fetched one by one because a bitmap's scan lines may be padded.
        const float *in = reinterpret_cast<const float *>(FreeImage_GetScanLine(picture, int(y)));
        BYTE *row = FreeImage_GetScanLine(out, int(y));
        for (unsigned x = 0; x < w; ++x, in += channels, row += 4) {
            row[FI_RGBA_RED] = byte(in[0]);
            row[FI_RGBA_GREEN] = byte(in[1]);
            row[FI_RGBA_BLUE] = byte(in[2]);
            row[FI_RGBA_ALPHA] = channels == 4 ? byte(in[3]) : 255;
        }
    }
    return out;
}

}  // namespace

FIBITMAP *kro_picture_to_32bits(FIBITMAP *picture, std::string &why)
{
    if (!picture || !FreeImage_HasPixels(picture)) {
        why = "it holds no pixels";
        return nullptr;
    }
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(picture);
    // Stays null when the picture is converted directly, so the caller's own bitmap is not
    // unloaded here.
    unloader standard{nullptr};
    FIBITMAP *source = picture;
    switch (type) {
    case FIT_BITMAP:
    case FIT_RGB16:
    case FIT_RGBA16:
        break;
    case FIT_RGBF:
    case FIT_RGBAF:
        return float_colour_to_32bits(picture, type == FIT_RGBAF ? 4 : 3);
    // The scaling is relative to each picture: 16-bit grey values from 100 to 300 spread over 0 to
    // 255.
    default:
        // One channel: scaled from its own least to its greatest value.
        standard.bitmap = FreeImage_ConvertToStandardType(picture, TRUE);
        source = standard.bitmap;
        break;
    }
    // A failed intermediate conversion leaves source null and ends in the same message as a failed
    // final one. That message describes the original picture, not the intermediate.
    FIBITMAP *converted = source ? FreeImage_ConvertTo32Bits(source) : nullptr;
    if (!converted)
        why = std::string("its ") + type_name(type) + " pixels of " + std::to_string(FreeImage_GetBPP(picture)) +
              " bits cannot be converted to 8 bits a channel";
    return converted;
}
