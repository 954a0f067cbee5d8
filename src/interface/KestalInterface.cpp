// The exported view functions: thin adapters from the host's C arguments to view operations.
#include <kestal/kestal.h>

#include "ColourDescriptionTable.h"
#include "ExportGuard.h"
#include "ResizeModeTable.h"
#include "frames/FrameRecords.h"
#include "kit/Log.h"
#include "kit/String.h"
#include "rules/PlacementSettings.h"
#include "view/DisplayOpenGLView.h"
#include "view/GetFrameCallbackObject.h"

using kestal::DisplayOpenGLView;
using kestal::guardedCall;

namespace {

// A handle is the view itself; anything that is not one of our views is ignored.
DisplayOpenGLView *asView(KSHANDLE handle) {
    if (!handle) return nullptr;
    return dynamic_cast<DisplayOpenGLView *>(kit::Object::fromHandle(handle));
}

} // namespace

extern "C" {

// Each function's body runs guarded: an exception refuses that call (ExportGuard.h).

KESTAL_API KSHANDLE KSCreateKestal(void *parent, const FRAME_RECT *frame) {
    return guardedCall("KSCreateKestal", KSHANDLE(nullptr), [&]() -> KSHANDLE {
        kit::Ref<DisplayOpenGLView> view = DisplayOpenGLView::create(kit::Rect(0, 0, 160, 90));
        if (!view) return nullptr;
        if (frame) view->setFrame(kit::Rect(frame->x, frame->y, frame->width, frame->height));
        if (parent) {
            if (auto *p = dynamic_cast<kit::View *>(kit::Object::fromHandle(parent))) p->addSubview(view.get());
        }
        return view.detach()->handle();
    });
}

KESTAL_API void KSDestroyKestal(KSHANDLE handle) {
    guardedCall("KSDestroyKestal", [&] {
        if (DisplayOpenGLView *v = asView(handle)) v->release();
    });
}

KESTAL_API KSHANDLE KSGetHwnd(KSHANDLE handle) { return handle; }

KESTAL_API void KSUpdate(KSHANDLE handle) {
    guardedCall("KSUpdate", [&] {
        if (DisplayOpenGLView *v = asView(handle)) v->setNeedsDisplay(true);
    });
}

KESTAL_API void KSShowYUV420Image(KSHANDLE handle, const YUV_IMAGE *image) {
    guardedCall("KSShowYUV420Image", [&] {
        DisplayOpenGLView *v = asView(handle);
        if (!v || !image) return;
        PlayYUVImage picture = kestal::toPlayYUVImage(*image);
        v->drawYUVImage(&picture);
    });
}

KESTAL_API void KSShowRGB32Image(KSHANDLE handle, int32_t, int32_t, const void *) {
    if (!handle) return;
    kit::log("#Warning: 不能绘制RGB32数据");
}

KESTAL_API void KSShowRGB24Image(KSHANDLE handle, int32_t, int32_t, int32_t, const void *) {
    if (!handle) return;
    kit::log("#Warning: 不能绘制RGB24数据");
}

KESTAL_API void KSSetDisplayResizeMode(KSHANDLE handle, int32_t mode) {
    guardedCall("KSSetDisplayResizeMode", [&] {
        DisplayOpenGLView *v = asView(handle);
        if (!v) return;
        if (auto m = kestal::resizeModeNumbered(mode)) kestal::rules::applyResizeMode(*m, *v);
    });
}

KESTAL_API void KSSetDisplayScale(KSHANDLE handle, int32_t width, int32_t height) {
    guardedCall("KSSetDisplayScale", [&] {
        DisplayOpenGLView *v = asView(handle);
        if (!v) return;
        const kestal::rules::RatioRequest ratio = kestal::rules::displayScaleRatio(width, height);
        v->setDefaultAspectRatio(ratio.width, ratio.height);
    });
}

KESTAL_API void KSSetDefaultAspectRatio(KSHANDLE handle, float widthRatio, float heightRatio) {
    guardedCall("KSSetDefaultAspectRatio", [&] {
        if (DisplayOpenGLView *v = asView(handle)) v->setDefaultAspectRatio(widthRatio, heightRatio);
    });
}

KESTAL_API void KSSetGeometricScaleFactor(KSHANDLE handle, float factor) {
    guardedCall("KSSetGeometricScaleFactor", [&] {
        if (DisplayOpenGLView *v = asView(handle)) v->setScaleFactor(factor, factor);
    });
}

KESTAL_API void KSGetImageDisplayRegion(KSHANDLE handle, tagRECT *region) {
    if (!region) return;
    guardedCall("KSGetImageDisplayRegion", [&] {
        DisplayOpenGLView *v = asView(handle);
        *region = v ? v->imageDisplayRegion() : tagRECT{0, 0, 0, 0};
    });
}

KESTAL_API void KSSetOSDMessage(KSHANDLE handle, void *message, int needsDisplay) {
    guardedCall("KSSetOSDMessage", [&] {
        DisplayOpenGLView *v = asView(handle);
        if (!v) return;
        kit::String *text = message ? dynamic_cast<kit::String *>(kit::Object::fromHandle(message)) : nullptr;
        v->setOSD(text, (needsDisplay & 1) != 0);
    });
}

KESTAL_API void KSSetGetFrameCallback(KSHANDLE handle, GetFrameCallback callback, void *userObj) {
    guardedCall("KSSetGetFrameCallback", [&] {
        auto object = kit::make<kestal::GetFrameCallbackObject>();
        object->setCallback(callback);
        object->setUserObj(userObj);
        if (DisplayOpenGLView *v = asView(handle)) v->setCallback(object.get());
    });
}

KESTAL_API void KSSetColorDescription(KSHANDLE handle, int32_t matrix, int32_t range) {
    guardedCall("KSSetColorDescription", [&] {
        DisplayOpenGLView *v = asView(handle);
        if (!v) return;
        if (auto d = kestal::colourDescriptionNumbered(matrix, range)) v->setColorDescription(*d);
    });
}

} // extern "C"
