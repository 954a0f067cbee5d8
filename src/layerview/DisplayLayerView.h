/* SPDX-License-Identifier: MIT */
// A layer-backed view that carries a DisplayLayer in its backing layer and places the picture
// in it: the size of the last picture, a forced aspect ratio, a geometric scale factor and
// three flags give the size of the display layer, which is centred in the view.
#pragma once

#include "DisplayLayer.h"

#include "kit/NotificationCenter.h"
#include "kit/View.h"
#include "rules/ColourMatrix.h"
#include "rules/Geometry.h"

#include <kestal/kestal.h>

#include <mutex>

namespace kestal {

class DisplayLayerView : public kit::View, public kit::LayerDelegate {
public:
    // Any thread; the view observes its own frame changes.
    explicit DisplayLayerView(kit::Rect frame);
    ~DisplayLayerView() override;

    void setupLayers();
    kit::Ref<kit::Object> actionForLayer(kit::Layer *layer, const char *key) override;
    void recreateDisplayLayer();
    void viewDidMoveToWindow() override;

    // Any thread. A picture the display layer refuses (DisplayLayer::refuses) changes nothing:
    // size, placement and the picture shown stay.
    void drawYUVImage(const PlayYUVImage *picture);
    // Any thread: KSShowPicture for this view, a picture of any format; the planes must stay
    // valid as drawYUVImage's (until the next picture has been handed over). KS_OK or the
    // KS_ERROR_* of a refusal, which changes nothing here either.
    int32_t showPicture(const KS_PICTURE &record);
    // Any thread: the colours of the pictures (the matrix, or the choice by height, the range,
    // the chroma location, the primaries, the transfer and the HDR metadata), used from the
    // next picture or redraw; kept for a display layer made later.
    void setColorDescription(rules::ColourDescription description);
    rules::ColourDescription colorDescription() const;
    // Any thread: the matrix and range of a description, the chroma location left as it is
    // (KSSetColorDescription), and the chroma location alone (KSSetChromaLocation).
    void setMatrixAndRange(rules::ColourDescription description);
    void setChromaLocation(rules::ChromaLocation location);
    void update();
    void fillBlack();
    void setAspectRatio(float widthRatio, float heightRatio);
    void setScaleFactor(float widthFactor, float heightFactor);
    void setVideoWidth(int32_t width, int32_t height);
    // Any thread: the ratio used when none is forced, as the main view's (KSSetDefaultAspectRatio
    // on this view's handle). Unset until a host sets one, which leaves the placement as the
    // view's own rule has it.
    void setDefaultAspectRatio(float widthRatio, float heightRatio);
    kit::Size defaultAspectRatio() const;
    // Where the last placement put the display layer, in whole points of the view, as the main
    // view's KSGetImageDisplayRegion reports it; zeros before the first placement.
    tagRECT imageDisplayRegion() const;
    void viewFrameChanged(kit::Notification *notification);
    // Main thread.
    void caculateDisplayRect();
    void drawRect(kit::Rect rect) override;

    bool fillScreen() const;
    void setFillScreen(bool flag);
    bool drawMaxRegion() const;
    void setDrawMaxRegion(bool flag);
    bool fullScreen() const;
    void setFullScreen(bool flag);

    // The current display layer (a reference the caller holds), null when none.
    kit::Ref<DisplayLayer> displayLayer() const;
    kit::Size aspectRatio() const;
    kit::Size scaleFactor() const;
    kit::Size videoSize() const;
    bool needsPlacement() const;

private:
    // The view's fields are read and written whole under this lock; the placement takes a
    // copy of them (and clears the flag) in one step, so a change made meanwhile is not lost.
    // Their setters follow the rules of rules/PlacementSettings.h.
    mutable std::mutex stateMutex_;
    // Guards _dispLayer: a caller takes a reference under it, so a layer being handed a
    // picture stays alive while the main thread replaces it.
    mutable std::mutex layerMutex_;

    kit::Ref<DisplayLayer> _dispLayer;
    rules::Size _aspectRatio;
    rules::Size _scaleFactor;
    rules::Size _videoSize;
    rules::Size _defaultAspectRatio{-1, -1};
    rules::Rect _imageDisplayRegion{};
    bool _bFillScreen;
    bool _bDrawMaxRegion;
    bool _bCaculateBoundsFlag;
    bool _bFullScreen;
    rules::ColourDescription _colour{};
};

} // namespace kestal
