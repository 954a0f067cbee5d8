/* SPDX-License-Identifier: MIT */
// A view without a drawable of its own: it keeps the latest picture, its placement settings,
// colour description and OSD as the main view does, and draws them into a framebuffer of the
// host's, in the host's current GL context, when the host asks (render). A push copies the
// picture before it returns; the render uploads that copy into textures made in the host's
// context (HostRenderer) and tells nothing to kit's contexts.
#pragma once

#include "frames/PictureFormat.h"
#include "frames/PictureRefusal.h"
#include "kit/Object.h"
#include "osd/VOutTextRender.h"
#include "rules/ColourMatrix.h"
#include "rules/Geometry.h"
#include "rules/PlacementSettings.h"

#include <kestal/kestal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace kit {
class BitmapImageRep;
class String;
} // namespace kit

namespace kestal {

class HostRenderer;
class PlayImageBuffer;

class HostDrawnDisplayView : public kit::Object, public VOutTextRenderDelegate {
public:
    // The largest width and height a view and a render may have, in pixels (GL's own limits
    // are checked at each render as well).
    static constexpr int32_t kMaxSize = 16384;

    // Null (with the last error set) when the OSD renderer cannot be made.
    static kit::Ref<HostDrawnDisplayView> create(int32_t width, int32_t height);
    // Deletes the GL objects when the context they were made in is current on this thread;
    // otherwise forgets them (they go with that context).
    ~HostDrawnDisplayView() override;

    // Pictures (any thread): copied before these return. A picture the view cannot show (a
    // null plane, beyond the texture limit once a render has learnt it, no memory for the
    // copy) changes nothing and sets the last error. A taken picture calls the redraw
    // callback.
    void drawYUVImage(const PlayYUVImage *picture);
    int32_t showPicture(const KS_PICTURE &record);

    // Placement settings (any thread), with the main view's rules.
    void setAspectRatio(float width, float height);
    void setDefaultAspectRatio(float width, float height);
    void setScaleFactor(float width, float height);
    void setFullScreen(bool flag);
    // The region of the latest picture in a view of the last render's size (before any
    // render: the size the view was made with).
    tagRECT imageDisplayRegion() const;

    // Colours (any thread).
    void setMatrixAndRange(rules::ColourDescription description);
    void setChromaLocation(rules::ChromaLocation location);
    void setColorPrimaries(rules::Primaries primaries);
    void setColorTransfer(rules::Transfer transfer);
    void setHDRMetadata(const rules::HDRMetadata &metadata);
    rules::ColourDescription colorDescription() const;

    // OSD (any thread): the text is laid out by the OSD worker; its bitmap is drawn by the
    // renders after it arrives. needsDisplay: the redraw callback is called once it has.
    void setOSD(kit::String *text, bool needsDisplay);
    void setOSDStyle(const VOutTextRender::Style *style);
    void renderDidFinish(kit::BitmapImageRep *bitmap, kit::String *context, int64_t taskId) override;
    // A text too large for a bitmap keeps the OSD shown.
    void renderWasRefused(kit::String *) override {}

    // The host's redraw callback (null: none). Once this returns the former callback is not
    // running and is not called again.
    void setRedrawCallback(KS_REDRAW_CALLBACK callback, void *user);
    // Calls it, when there is one.
    void requestRedraw();

    // The host's thread, its context current: draws into framebuffer (0: the default one) of
    // width x height pixels. KS_OK, or a KS_ERROR_* with the last error set.
    int32_t render(uint32_t framebuffer, int32_t width, int32_t height);

private:
    HostDrawnDisplayView(int32_t width, int32_t height);
    // Puts a picture into the spare buffer (take), makes it the buffer's own and swaps it with
    // the one shown; false, nothing shown changed, when take refused or memory ran out.
    bool takeIntoSpare(const std::function<bool(PlayImageBuffer &)> &take);
    void storeVideoSize(int32_t width, int32_t height);

    RefusalLog refusals_;
    // The texture limit of the context the view last rendered in; 0 until a render.
    std::atomic<int32_t> textureLimit_{0};

    // Pictures: the intake mutex serialises pushes and guards spare_; pictureMutex_ guards
    // buffer_ and serial_ (taken after the intake mutex, and by the render).
    std::mutex intakeMutex_;
    kit::Ref<PlayImageBuffer> spare_;
    mutable std::mutex pictureMutex_;
    kit::Ref<PlayImageBuffer> buffer_;
    uint64_t serial_ = 0; // counts the pictures taken (and emptyings)

    // Placement and colours, guarded by settingsMutex_.
    mutable std::mutex settingsMutex_;
    // What the placement rules take; no default ratio until one is set, as the main view.
    rules::PlacementSettings settings_{.defaultAspectRatio = {0, 0}};
    bool placementTraced_ = false; // the trace of the current settings has been logged
    rules::Size size_{0, 0};       // the last render's, or the creation size
    rules::ColourDescription colour_{};

    // OSD, guarded by osdMutex_.
    kit::Ref<VOutTextRender> osdRender_;
    mutable std::mutex osdMutex_;
    kit::Ref<kit::BitmapImageRep> osdImage_;
    kit::Ref<kit::String> osdText_;
    uint64_t osdSerial_ = 0; // counts the bitmaps (and removals) the renders follow
    bool osdNeedsDisplay_ = false;

    // The redraw callback; the mutex is held while it runs.
    std::recursive_mutex callbackMutex_;
    KS_REDRAW_CALLBACK callback_ = nullptr;
    void *callbackUser_ = nullptr;

    // The GL side, used only by render and the destructor (renderMutex_).
    std::mutex renderMutex_;
    std::unique_ptr<HostRenderer> renderer_;
};

} // namespace kestal
