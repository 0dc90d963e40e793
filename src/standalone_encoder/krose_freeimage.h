/*
 * Ties a FreeImage bitmap to a scope, so early returns free it too.
 */
#pragma once
#include <FreeImage.h>

// Frees a FreeImage picture when the scope ends.
struct freeimage_picture {
    FIBITMAP *dib = nullptr;
    explicit freeimage_picture(FIBITMAP *dib) : dib(dib) {}
    ~freeimage_picture()
    {
        if (dib)
            FreeImage_Unload(dib);
    }
    freeimage_picture(const freeimage_picture &) = delete;
    freeimage_picture &operator=(const freeimage_picture &) = delete;
    // Takes ownership of other, which must not be the bitmap already held.
    void reset(FIBITMAP *other)
    {
        if (dib)
            FreeImage_Unload(dib);
        dib = other;
    }
};
