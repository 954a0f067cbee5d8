/* SPDX-License-Identifier: MIT */
// The main video view: a double-buffered OpenGL view that shows the last pushed planar YUV
// 4:2:0 picture, placed by the host's settings, with an OSD text blended over it.
#pragma once

#include "kit/OpenGLView.h"
#include "frames/PictureRefusal.h"
#include "osd/VOutTextRender.h"
#include "rules/ColourMatrix.h"
#include "rules/Geometry.h"

#include <kestal/kestal.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace kit {
class BitmapImageRep;
class String;
} // namespace kit

namespace kestal {

class GetFrameCallbackObject;
class PlayImageBuffer;
class VOutDisplayObject;
class VOutSubpicObject;

class DisplayOpenGLView : public kit::OpenGLView, public VOutTextRenderDelegate {
public:
    // Main thread only; null elsewhere or when no context can be made.
    static kit::Ref<DisplayOpenGLView> create(kit::Rect frame);
    ~DisplayOpenGLView() override;

    bool lockgl();
    void unlockgl();

    // Pictures and redraws. A picture the view cannot show (a null plane, wider or taller
    // than the context's texture limit, no memory for its copy) changes nothing and is named
    // in a warning line, at most one a second.
    void drawYUVImage(const PlayYUVImage *picture);
    // The same for a picture of any format, checked by readPicture (KSShowPicture): KS_OK,
    // or the KS_ERROR_* of the refusal (which changes nothing and is named in the warning).
    int32_t showPicture(const KS_PICTURE &record);
    void render();
    // What the view shows of its latest picture, at the picture's own size (scale 1, no OSD),
    // drawn through the same textures and program into an offscreen framebuffer: RGBA, top
    // row first. VOutDisplayObject::renderPicture's results, KS_ERROR_GL without a context.
    int32_t capturePicture(std::vector<uint8_t> &rgba, int32_t &width, int32_t &height);
    void drawLastFrame();
    void fillBlack();

    // Placement settings (any thread).
    void setVideoWidth(int32_t width, int32_t height);
    void setAspectRatio(float width, float height);
    void setDefaultAspectRatio(float width, float height);
    void setScaleFactor(float width, float height);
    void setFullScreen(bool flag);
    bool fullScreen() const;
    void setFillScreen(bool flag);
    bool fillScreen() const;
    void caculateDisplayRect();
    tagRECT imageDisplayRegion() const;
    // The colours of the pictures (any thread): used from the next picture or redraw.
    void setColorDescription(rules::ColourDescription description);
    rules::ColourDescription colorDescription() const;
    // The matrix and range of a description, the rest left as it is (KSSetColorDescription),
    // and the other parts each on its own: the chroma location (KSSetChromaLocation), the
    // primaries, the transfer and the HDR metadata (KSSetColorPrimaries, KSSetColorTransfer,
    // KSSetHDRMetadata).
    void setMatrixAndRange(rules::ColourDescription description);
    void setChromaLocation(rules::ChromaLocation location);
    void setColorPrimaries(rules::Primaries primaries);
    void setColorTransfer(rules::Transfer transfer);
    void setHDRMetadata(const rules::HDRMetadata &metadata);
    kit::Rect displayRegion() const; // the region in fractions of the view
    bool needsPlacement() const;
    kit::Size videoSize() const; // the size of the last picture, (-1, -1) when unknown

    // OSD.
    void setOSD(kit::String *text, bool needsDisplay);
    // The OSD's style (null: the default); the current text, if any, is rendered again in
    // it and shown as setOSD would show it with the needsDisplay flag of its last call.
    void setOSDStyle(const VOutTextRender::Style *style);
    void renderDidFinish(kit::BitmapImageRep *bitmap, kit::String *context, int64_t taskId) override;
    // A text too large for a bitmap changes nothing: the OSD shown stays.
    void renderWasRefused(kit::String *) override {}
    void caculateOSDRegion();
    kit::Rect osdDisplayRegion() const;
    bool hasOSDImage() const;
    kit::Ref<kit::BitmapImageRep> osdImage() const;

    // Frame-pull callback registration.
    void setCallback(GetFrameCallbackObject *object);
    GetFrameCallbackObject *callbackObject() const { return _callbackObject.get(); }

    // kit's calls.
    void drawRect(kit::Rect dirty) override;
    void reshape() override;
    void update() override;
    void renewGState() override;
    void rightMouseDown(kit::Event *event) override;
    bool mouseDownCanMoveWindow() override { return true; }

    VOutDisplayObject *renderer() const { return _vdo.get(); }
    PlayImageBuffer *buffer() const { return _buffer.get(); }
    VOutSubpicObject *subpicture() const { return _osdDisplay.get(); }
    VOutTextRender *textRender() const { return _osdRender.get(); }

private:
    DisplayOpenGLView();
    bool initWithFrame(kit::Rect frame);
    void clearDisplay(); // buffer, OSD texture, plane textures, black, present
    // The drawable has pixels to draw into (a view smaller than a point, or one whose
    // drawable could not be made, has none). With the context locked.
    bool hasPixels();

    kit::Ref<VOutDisplayObject> _vdo;
    kit::Ref<PlayImageBuffer> _buffer;

    // Placement fields: written on host threads, read by the drawing thread; each is read
    // and written whole under placementMutex_. Their setters follow the rules of
    // rules/PlacementSettings.h.
    mutable std::mutex placementMutex_;
    rules::Size _aspectRatio{-1, -1};
    rules::Size _scaleFactor{-1, -1};
    rules::Size _videoSize{-1, -1};
    bool _bFillScreen = false;
    bool _bCaculateBoundsFlag = true;
    bool _bFullScreen = false;
    rules::Size _defaultAspectRatio{0, 0};
    kit::Ref<GetFrameCallbackObject> _callbackObject;
    rules::Rect _imageDisplayRegion{0, 0, 0, 0};

    // OSD fields, guarded by "OSDMessage".
    kit::Ref<VOutTextRender> _osdRender;
    kit::Ref<VOutSubpicObject> _osdDisplay;
    kit::Ref<kit::BitmapImageRep> _osdImage;
    kit::Ref<kit::String> _osdText; // the last text set, for a change of style
    kit::Rect _osdDisplayRegion{0, 0, 0, 0};
    std::atomic<bool> _osdNeedsDisplay{false};

    mutable std::mutex colourMutex_;
    rules::ColourDescription colour_{}; // guarded by colourMutex_
    RefusalLog refusals_;

    // A delivery that runs inside setOSD (the renderer had no worker) leaves its GL work
    // to setOSD, which does it after leaving "OSDMessage".
    bool deferredClear_ = false;
    bool deferredRedraw_ = false;
};

} // namespace kestal
