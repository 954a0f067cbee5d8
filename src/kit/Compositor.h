/* SPDX-License-Identifier: MIT */
// kit's compositor: draws the OpenGL layers of a layer tree that ask for it, and composites a
// tree into an RGBA8 image on the CPU.
#pragma once

#include "Layer.h"

namespace kit {

// A layer tree that is, in effect, one OpenGL layer over its root's background: the root
// covers the target and draws only an opaque background colour; its one sublayer is an OpenGL
// layer showing its own drawing, with no sublayers, background or border of its own, at whole
// pixels of the target, so that each pixel of its drawable is one pixel of the target. What
// compose draws for such a tree is the background with the layer's drawing copied over it, which
// a backend can show without compositing (the layer's drawing straight on the screen, the
// background around it).
struct SoleOpenGLLayer {
    Ref<OpenGLLayer> layer;
    int x = 0, y = 0, width = 0, height = 0; // where the layer lies: target pixels, origin lower left
    Color background;                        // the root's, opaque
};

class Compositor {
public:
    // Whether root (composited into a width x height target) is such a tree; fills `out`.
    static bool findSoleOpenGLLayer(Layer *root, int width, int height, SoleOpenGLLayer &out);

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
