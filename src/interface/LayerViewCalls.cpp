// SPDX-License-Identifier: MIT
// The layer-backed view through the C interface: its creation, and the exported view functions
// for its handle, which act on it as they act on the main view wherever it has the same
// setting (see LayerViewCalls.h).
#include "LayerViewCalls.h"

#include "ColourDescriptionTable.h"
#include "LastError.h"
#include "ResizeModeTable.h"
#include "frames/FrameRecords.h"
#include "kit/CApiGuards.h"
#include "kit/RunLoop.h"
#include "layerview/DisplayLayerView.h"
#include "rules/PlacementSettings.h"
#include "rules/ResizeMode.h"

namespace kestal {

DisplayLayerView *layerViewOf(KSHANDLE handle) {
    if (!handle || !kit::Object::isLive(handle)) return nullptr;
    return dynamic_cast<DisplayLayerView *>(kit::Object::fromHandle(handle));
}

namespace layercalls {

void destroy(DisplayLayerView &view) { view.release(); }

void update(DisplayLayerView &view) { view.update(); }

void showYUV420Image(DisplayLayerView &view, const YUV_IMAGE *image) {
    if (!image) {
        ks::setLastError(KS_ERROR_INVALID_ARGUMENT, "KSShowYUV420Image: no picture record given (null); ignored");
        return;
    }
    // The display layer copies the planes before this returns, or refuses the picture (and
    // says why in the last error).
    PlayYUVImage picture = toPlayYUVImage(*image);
    view.drawYUVImage(&picture);
}

int32_t showPicture(DisplayLayerView &view, const KS_PICTURE *picture) {
    if (!picture) {
        ks::setLastError(KS_ERROR_INVALID_ARGUMENT, "KSShowPicture: the picture is null; nothing changes");
        return KS_ERROR_INVALID_ARGUMENT;
    }
    const uint64_t serial = kit::lastErrorSerial();
    const int32_t code = view.showPicture(*picture);
    if (code != KS_OK && kit::lastErrorSerial() == serial)
        ks::setLastError(code,
                         "KSShowPicture: a picture of %d x %d is refused (the layer-backed view has no display layer)",
                         picture->width, picture->height);
    return code;
}

void setDisplayResizeMode(DisplayLayerView &view, int32_t mode) {
    if (auto m = resizeModeNumbered(mode)) rules::applyResizeMode(*m, view);
    else
        ks::setLastError(KS_ERROR_INVALID_ARGUMENT,
                         "KSSetDisplayResizeMode: %d is not a KS_RESIZE_MODE_* value; ignored", mode);
}

void setDisplayScale(DisplayLayerView &view, int32_t width, int32_t height) {
    const rules::RatioRequest ratio = rules::displayScaleRatio(width, height);
    view.setDefaultAspectRatio(ratio.width, ratio.height);
}

void setDefaultAspectRatio(DisplayLayerView &view, float widthRatio, float heightRatio) {
    view.setDefaultAspectRatio(widthRatio, heightRatio);
}

void setGeometricScaleFactor(DisplayLayerView &view, float factor) {
    // The view's own rule fits the picture whenever "draw to the largest region" is on (its
    // default), so a factor would never show. A factor turns it off and no factor turns it
    // back on: the picture is then shown at factor x its size when that fits and fitted
    // otherwise, as in the main view.
    view.setScaleFactor(factor, factor);
    view.setDrawMaxRegion(!rules::isSet(factor));
}

tagRECT imageDisplayRegion(const DisplayLayerView &view) { return view.imageDisplayRegion(); }

void setColorDescription(DisplayLayerView &view, int32_t matrix, int32_t range) {
    if (auto d = colourDescriptionNumbered(matrix, range)) view.setMatrixAndRange(*d);
    else
        ks::setLastError(
            KS_ERROR_INVALID_ARGUMENT,
            "KSSetColorDescription: %d, %d is not a KS_COLOR_MATRIX_* and a KS_COLOR_RANGE_* value; ignored", matrix,
            range);
}

int32_t setChromaLocation(DisplayLayerView &view, int32_t location) {
    if (location < KS_CHROMA_LOCATION_UNSPECIFIED || location > KS_CHROMA_LOCATION_BOTTOM) {
        ks::setLastError(KS_ERROR_INVALID_ARGUMENT,
                         "KSSetChromaLocation: %d is not a KS_CHROMA_LOCATION_* value; ignored", location);
        return KS_ERROR_INVALID_ARGUMENT;
    }
    view.setChromaLocation(static_cast<rules::ChromaLocation>(location));
    return KS_OK;
}

int32_t unsupported(const char *caller) {
    ks::setLastError(KS_ERROR_UNSUPPORTED,
                     "%s: a layer-backed view (KSCreateLayerKestal) does not take this call; ignored", caller);
    return KS_ERROR_UNSUPPORTED;
}

} // namespace layercalls
} // namespace kestal

extern "C" {

KESTAL_API KSHANDLE KSCreateLayerKestal(void *parent, const FRAME_RECT *frame) {
    return kit::capi::guarded("KSCreateLayerKestal", KSHANDLE(nullptr), [&]() -> KSHANDLE {
        if (!kit::checkMainThread("KSCreateLayerKestal")) return nullptr;
        // As KSCreateKestal: a parent that is no kit object (a window system's window, most
        // likely) makes no view; a kit object that is not a view makes one in no parent.
        if (parent && !kit::Object::isLive(parent)) {
            kit::refuse(
                KS_ERROR_BAD_HANDLE,
                "KSCreateLayerKestal: the parent %p is not a live kit view (a window system's window is embedded "
                "with KitWindowCreateForNative); no view made",
                parent);
            return nullptr;
        }
        kit::Ref<kestal::DisplayLayerView> view = kit::make<kestal::DisplayLayerView>(kit::Rect(0, 0, 160, 90));
        view->setAutoresizingMask(kit::ViewWidthSizable | kit::ViewHeightSizable);
        if (frame) view->setFrame(kit::Rect(frame->x, frame->y, frame->width, frame->height));
        if (parent) {
            if (auto *p = dynamic_cast<kit::View *>(kit::Object::fromHandle(parent))) p->addSubview(view.get());
        }
        return view.detach()->handle();
    });
}

} // extern "C"
