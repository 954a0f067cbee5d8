// The exported view functions: thin adapters from the host's C arguments to view operations.
#include <kestal/kestal.h>

#include "frames/FrameRecords.h"
#include "kit/Log.h"
#include "kit/String.h"
#include "view/DisplayOpenGLView.h"
#include "view/GetFrameCallbackObject.h"

using kestal::DisplayOpenGLView;

namespace {

// A handle is the view itself; anything that is not one of our views is ignored.
DisplayOpenGLView *asView(KSHANDLE handle) {
    if (!handle) return nullptr;
    return dynamic_cast<DisplayOpenGLView *>(kit::Object::fromHandle(handle));
}

} // namespace

extern "C" {

KESTAL_API KSHANDLE KSCreateKestal(void *parent, const FRAME_RECT *frame) {
    kit::Ref<DisplayOpenGLView> view = DisplayOpenGLView::create(kit::Rect(0, 0, 160, 90));
    if (!view) return nullptr;
    if (frame) view->setFrame(kit::Rect(frame->x, frame->y, frame->width, frame->height));
    if (parent) {
        if (auto *p = dynamic_cast<kit::View *>(kit::Object::fromHandle(parent))) p->addSubview(view.get());
    }
    return view.detach()->handle();
}

KESTAL_API void KSDestroyKestal(KSHANDLE handle) {
    if (DisplayOpenGLView *v = asView(handle)) v->release();
}

KESTAL_API KSHANDLE KSGetHwnd(KSHANDLE handle) { return handle; }

KESTAL_API void KSUpdate(KSHANDLE handle) {
    if (DisplayOpenGLView *v = asView(handle)) v->setNeedsDisplay(true);
}

KESTAL_API void KSShowYUV420Image(KSHANDLE handle, const YUV_IMAGE *image) {
    DisplayOpenGLView *v = asView(handle);
    if (!v || !image) return;
    PlayYUVImage picture = kestal::toPlayYUVImage(*image);
    v->drawYUVImage(&picture);
}

KESTAL_API void KSShowRGB32Image(KSHANDLE handle, int32_t, int32_t, const void *) {
    if (!handle) return;
    kit::log(kit::LogLevel::Warning, "#Warning: 不能绘制RGB32数据");
}

KESTAL_API void KSShowRGB24Image(KSHANDLE handle, int32_t, int32_t, int32_t, const void *) {
    if (!handle) return;
    kit::log(kit::LogLevel::Warning, "#Warning: 不能绘制RGB24数据");
}

KESTAL_API void KSSetDisplayResizeMode(KSHANDLE handle, int32_t mode) {
    DisplayOpenGLView *v = asView(handle);
    if (!v) return;
    switch (mode) {
    case 0:
        v->setFullScreen(true);
        break;
    case 1:
        v->setFullScreen(false);
        v->setAspectRatio(-1.0f, -1.0f);
        break;
    case 2:
        v->setAspectRatio(16.0f, 9.0f);
        v->setFullScreen(false);
        break;
    case 3:
        v->setAspectRatio(4.0f, 3.0f);
        v->setFullScreen(false);
        break;
    default:
        break;
    }
}

KESTAL_API void KSSetDisplayScale(KSHANDLE handle, int32_t width, int32_t height) {
    DisplayOpenGLView *v = asView(handle);
    if (!v) return;
    if (width == 0 || height == 0)
        v->setDefaultAspectRatio(-1.0f, -1.0f);
    else
        v->setDefaultAspectRatio(static_cast<float>(width), static_cast<float>(height));
}

KESTAL_API void KSSetDefaultAspectRatio(KSHANDLE handle, float widthRatio, float heightRatio) {
    if (DisplayOpenGLView *v = asView(handle)) v->setDefaultAspectRatio(widthRatio, heightRatio);
}

KESTAL_API void KSSetGeometricScaleFactor(KSHANDLE handle, float factor) {
    if (DisplayOpenGLView *v = asView(handle)) v->setScaleFactor(factor, factor);
}

KESTAL_API void KSGetImageDisplayRegion(KSHANDLE handle, tagRECT *region) {
    if (!region) return;
    DisplayOpenGLView *v = asView(handle);
    *region = v ? v->imageDisplayRegion() : tagRECT{0, 0, 0, 0};
}

KESTAL_API void KSSetOSDMessage(KSHANDLE handle, void *message, int needsDisplay) {
    DisplayOpenGLView *v = asView(handle);
    if (!v) return;
    kit::String *text = message ? dynamic_cast<kit::String *>(kit::Object::fromHandle(message)) : nullptr;
    v->setOSD(text, (needsDisplay & 1) != 0);
}

KESTAL_API void KSSetGetFrameCallback(KSHANDLE handle, GetFrameCallback callback, void *userObj) {
    auto object = kit::make<kestal::GetFrameCallbackObject>();
    object->setCallback(callback);
    object->setUserObj(userObj);
    if (DisplayOpenGLView *v = asView(handle)) v->setCallback(object.get());
}

} // extern "C"
