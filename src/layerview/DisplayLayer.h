/* SPDX-License-Identifier: MIT */
// An OpenGL layer that shows the last planar YUV 4:2:0 picture handed to it: the layer copies
// the picture into a buffer of its own before the hand-over returns, uploads the three planes into single-channel textures
// and converts them to RGB with the YUV fragment program, over the whole layer.
#pragma once

#include "frames/PictureRefusal.h"
#include "kit/Geometry.h"
#include "kit/Layer.h"
#include "rules/ColourMatrix.h"
#include "yuv/PlaneTextures.h"

#include <kestal/kestal.h>

#include <functional>
#include <mutex>

namespace kestal {

class PlayImageBuffer;

// The plane-texture state belongs to the layer's context and is used with it locked; the
// buffer shown is guarded by the process-wide lock "YUVImage", the spare one by the layer's
// intake mutex (taken before "YUVImage").
class DisplayLayer : public kit::OpenGLLayer, public kit::LayerDelegate, public PlaneTextureSet {
public:
    // Its own delegate, never sized by its superlayer, single-sided.
    DisplayLayer();
    ~DisplayLayer() override;

    // No change of the layer is animated.
    kit::Ref<kit::Object> actionForLayer(kit::Layer *layer, const char *key) override;
    // Drawn only when marked.
    bool asynchronous() const override { return false; }
    kit::Ref<kit::OpenGLContext> copyCGLContextForPixelFormat(kit::PixelFormat *format) override;
    // Deletes the textures and the program in the context before it goes.
    void releaseCGLContext(kit::OpenGLContext *context) override;
    void drawInCGLContext(kit::OpenGLContext *context, kit::PixelFormat *format, double layerTime,
                          const kit::TimeStamp *displayTime) override;

    // Any thread: takes a picture (null empties the layer) and has the main thread mark the
    // layer, without waiting. The picture is copied before this returns: the caller may free
    // or reuse its planes at once. The copy is made outside "YUVImage", into a spare buffer
    // that then changes places with the one shown, so that the draws of other views and of the
    // main thread do not wait for it. A picture the layer cannot show (see refuses), or one
    // there is no memory to copy, changes nothing.
    void drawYUVImage(const PlayYUVImage *picture);
    // The same for a picture of any format (readPicture's): KS_OK, KS_ERROR_TOO_LARGE beyond
    // the known texture limit, KS_ERROR_NO_MEMORY without memory for a copy; a refusal
    // changes nothing and is named in the warning.
    int32_t showPicture(const PlanePicture &picture);
    // Names a refusal of a record (readPicture's) in the warning, as refuses does, and sets
    // the last error to its code (a KS_ERROR_*).
    void warnRefused(int32_t width, int32_t height, const char *reason, int32_t code);
    // Any thread: whether the layer refuses a picture: one of at least 1 x 1 with a null
    // plane, or wider or taller than the texture limit of the layer's context. The limit is
    // known once the layer has drawn in its context; until then such a picture is taken and
    // refused when the layer draws (which then shows nothing). A refusal keeps the picture
    // shown and is named in a warning line, at most one a second.
    bool refuses(const PlayYUVImage &picture);
    // Any thread: the colours of the pictures, used from the next draw.
    void setColorDescription(rules::ColourDescription description);
    rules::ColourDescription colorDescription() const;
    // Any thread: has the main thread mark the layer and waits until it has.
    void update();
    // Main thread: sizes the layer to rect's size and places it at rect's origin from the
    // centre of its superlayer.
    void reshape(kit::Rect rect);
    // The layer's buffer, null before the first picture; not retained for the caller, and
    // replaced by the next picture (read it only while no host thread hands the layer one).
    PlayImageBuffer *displayBuffer() const;

    // Fit the textures, program and parameters to a picture size (in the layer's context).
    void initTextures(int32_t width, int32_t height);
    void deleteTextures();
    // What the draw set up is read through the plane-texture set's accessors.

private:
    void deleteGLObjects(kit::OpenGLContext *context);
    void refuse(const PlayYUVImage &picture, const PictureRefusal &refusal);

    RefusalLog refusals_;
    mutable std::mutex colourMutex_;
    rules::ColourDescription colour_{}; // guarded by colourMutex_

    kit::Ref<PlayImageBuffer> _buffer;
    // Serialises the pictures handed to this layer; guards spare_, the buffer the next picture
    // is copied into (the one shown before, whose frame is reused at the same size).
    std::mutex intakeMutex_;
    kit::Ref<PlayImageBuffer> spare_;
    // Lets `take` put the next picture into the spare buffer (false: the buffer refused it),
    // makes the spare hold its own copy and swaps it with the buffer shown; false, with nothing
    // shown changed, when the buffer refuses it or memory runs out.
    bool takeIntoSpare(const std::function<bool(PlayImageBuffer &)> &take);
    // Asks the main thread to draw the layer again (at once when there is no main run loop).
    void markForTheMainThread();
};

} // namespace kestal
