// Pixels between kit's RGBA8 images (top row first) and X images of TrueColor visuals, in
// whatever layout the image has: 16, 24 or 32 bits a pixel, either byte order.
#pragma once

#include <X11/Xlib.h>

namespace kit {

// Copies an X image into RGBA8 at (dx, dy) of a destination of dw x dh pixels; what falls
// outside is left out. Alpha is 255.
void copyImage(XImage *img, const Visual *visual, unsigned char *rgba, int stride, int dx, int dy, int dw, int dh);

// Fills the whole of an X image (its data already allocated) from RGBA8 of at least the
// image's size. Alpha is dropped: bits of the pixel that no colour mask claims are set, so a
// visual with an alpha channel shows the picture opaque.
void fillImage(XImage *img, const Visual *visual, const unsigned char *rgba, int stride);

} // namespace kit
