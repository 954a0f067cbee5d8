// kit's compositor: draws the OpenGL layers of a layer tree that ask for it, and composites a
// tree into an RGBA8 image on the CPU.
#pragma once

#include "Layer.h"

namespace kit {

class Compositor {
public:
    // Main thread, in the display pass: every layer of the tree that is marked (an OpenGL
    // layer also when asynchronous) redraws its contents. True when any layer did.
    static bool displayTree(Layer *root);

    // Composites root and its sublayers over rgba (width x height, top row first,
    // premultiplied), whose lower-left corner is the origin of root's superlayer coordinate
    // space. Each layer draws its background colour, then its contents placed by its contents
    // gravity, then its sublayers in order, then its border, each over what lies below.
    static void compose(Layer *root, unsigned char *rgba, int stride, int width, int height);

    // Premultiplied RGBA8 pixels of src over those of dst.
    static void blendOver(unsigned char *dst, const unsigned char *src, int pixels);
};

} // namespace kit
