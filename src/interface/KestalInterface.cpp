// SPDX-License-Identifier: MIT
// The exported view functions: thin adapters from the host's C arguments to view operations.
#include <kestal/kestal.h>

#include "ColourDescriptionTable.h"
#include "LastError.h"
#include "HostDrawnCalls.h"
#include "LayerViewCalls.h"
#include "ResizeModeTable.h"
#include "frames/FrameRecords.h"
#include "imagelib/ImageFile.h"
#include "kit/CApiGuards.h"
#include "kit/Log.h"
#include "kit/String.h"
#include "rules/PlacementSettings.h"
#include "hostdrawn/HostDrawnDisplayView.h"
#include "layerview/DisplayLayerView.h"
#include "view/DisplayOpenGLView.h"
#include "view/GetFrameCallbackObject.h"

using kestal::DisplayOpenGLView;
using kit::capi::guarded;

namespace {

// A handle is the view itself; anything that is not one of our views is ignored, as the
// thread's last error says (KS_ERROR_BAD_HANDLE; KS_ERROR_UNSUPPORTED for a layer-backed view,
// whose handle the functions that take it hand to LayerViewCalls.h before they get here). A pointer that is no live kit object at all
// is refused without being read, with a log line naming the C function (the caller); a null
// handle or a kit object of another kind is ignored without one.
DisplayOpenGLView *asView(KSHANDLE handle, const char *caller) {
    if (!handle) {
        ks::setLastError(KS_ERROR_BAD_HANDLE, "%s: no view given (null); ignored", caller);
        return nullptr;
    }
    // For a pointer that is no live kit object this gives null, having named the caller in the
    // log. The cast below then gives null too, and the branch for other kinds is skipped.
    kit::Object *object = kit::Object::fromHandle(handle, caller);
    auto *view = dynamic_cast<DisplayOpenGLView *>(object);
    if (object && !view) {
        // The two other kinds of view get KS_ERROR_UNSUPPORTED, which tells the host that its
        // handle is good but the call is not for it. The codes these helpers return are dropped:
        // asView reports by null and the last error.
        if (dynamic_cast<kestal::DisplayLayerView *>(object)) kestal::layercalls::unsupported(caller);
        else if (dynamic_cast<kestal::HostDrawnDisplayView *>(object)) kestal::hostcalls::unsupported(caller);
        else
            ks::setLastError(KS_ERROR_BAD_HANDLE, "%s: %p is a kit object but not a Kestal view; ignored", caller,
                             handle);
    }
    return view;
}

// Runs body on the view a handle names, a main view or a host-drawn view (both have the
// setters the functions below call, with the same rules); false, with the last error set as
// asView sets it, for any other handle.
template <class Body> bool withView(KSHANDLE handle, const char *caller, Body &&body) {
    // The host-drawn view is tried first because that probe is silent, while asView would record
    // KS_ERROR_UNSUPPORTED for such a handle. The body is compiled once for each class, so
    // whatever it calls on the view must exist in both.
    if (auto *h = kestal::hostDrawnViewOf(handle)) {
        body(*h);
        return true;
    }
    if (DisplayOpenGLView *v = asView(handle, caller)) {
        body(*v);
        return true;
    }
    return false;
}

} // namespace

extern "C" {

// Each function's body runs guarded: an exception refuses that call (kit/CApiGuards.h).

KESTAL_API KSHANDLE KSCreateKestal(void *parent, const FRAME_RECT *frame) {
    return guarded("KSCreateKestal", KSHANDLE(nullptr), [&]() -> KSHANDLE {
        // A parent that is no kit object (a host's X window id, most likely) makes no view: the
        // host asked for a view inside something that kit cannot put one in.
        if (parent && !kit::Object::isLive(parent)) {
            kit::refuse(KS_ERROR_BAD_HANDLE,
                        "KSCreateKestal: the parent %p is not a live kit view (a window system's window is embedded "
                        "with KitWindowCreateForNative); no view made",
                        parent);
            return nullptr;
        }
        // Taken before the attempt, to tell afterwards whether anything recorded an error on the
        // way. If the serial goes from 7 to 8, the more exact reason is already there and is kept;
        // if it is still 7, the general message below is recorded.
        const uint64_t serial = kit::lastErrorSerial();
        // 160 x 90 is the size a view has when the host gives no frame.
        kit::Ref<DisplayOpenGLView> view = DisplayOpenGLView::create(kit::Rect(0, 0, 160, 90));
        if (!view) {
            if (kit::lastErrorSerial() == serial)
                kit::refuse(KS_ERROR_GL,
                            "KSCreateKestal: no OpenGL view could be made (no suitable pixel format); no view made");
            return nullptr;
        }
        // Set before the view joins its parent, so that it arrives there with the host's frame.
        if (frame) view->setFrame(kit::Rect(frame->x, frame->y, frame->width, frame->height));
        if (parent) {
            // The check at the top proved only that the parent is a live kit object. The cast
            // finds out whether it is a view; with any other kind the new view is returned without
            // a parent.
            if (auto *p = dynamic_cast<kit::View *>(kit::Object::fromHandle(parent))) p->addSubview(view.get());
        }
        // The reference passes from the Ref to the host, which gives it back with KSDestroyKestal.
        return view.detach()->handle();
    });
}

KESTAL_API void KSDestroyKestal(KSHANDLE handle) {
    // A host-drawn view deletes its GL objects in the host's context, which must stay current
    // for it: not through the guard, which lets go of a host's GLX context for the call.
    if (kestal::hostDrawnViewOf(handle)) return kestal::hostcalls::destroy(handle);
    guarded("KSDestroyKestal", [&] {
        // Layer-backed views are taken out before asView, which would refuse them as unsupported
        // and leave them alive.
        if (auto *l = kestal::layerViewOf(handle)) return kestal::layercalls::destroy(*l);
        // Releases the host's reference, the one KSCreateKestal detached. The view itself goes
        // when nothing else, such as a parent, still holds it.
        if (DisplayOpenGLView *v = asView(handle, "KSDestroyKestal")) v->release();
    });
}

KESTAL_API KSHANDLE KSGetHwnd(KSHANDLE handle) {
    if (!handle) ks::setLastError(KS_ERROR_BAD_HANDLE, "KSGetHwnd: no view given (null)");
    // A handle is the object's own pointer, so the answer is the handle itself once it proves
    // live. Any live kit object passes here, not only a view.
    return kit::Object::fromHandle(handle, "KSGetHwnd") ? handle : nullptr;
}

KESTAL_API void KSUpdate(KSHANDLE handle) {
    guarded("KSUpdate", [&] {
        if (auto *l = kestal::layerViewOf(handle)) return kestal::layercalls::update(*l);
        // Not through withView, because the two kinds of view are asked to redraw by different
        // calls.
        if (auto *h = kestal::hostDrawnViewOf(handle)) return h->requestRedraw();
        if (DisplayOpenGLView *v = asView(handle, "KSUpdate")) v->setNeedsDisplay(true);
    });
}

KESTAL_API void KSShowYUV420Image(KSHANDLE handle, const YUV_IMAGE *image) {
    guarded("KSShowYUV420Image", [&] {
        if (auto *l = kestal::layerViewOf(handle)) return kestal::layercalls::showYUV420Image(*l, image);
        withView(handle, "KSShowYUV420Image", [&](auto &v) {
            // Looked at only once the handle has named a view, so a bad handle with a null picture
            // is reported as a bad handle.
            if (!image) {
                ks::setLastError(KS_ERROR_INVALID_ARGUMENT,
                                 "KSShowYUV420Image: no picture record given (null); ignored");
                return;
            }
            // The converted record is a local of this body: the pointer handed to drawYUVImage is
            // good only until that call returns.
            PlayYUVImage picture = kestal::toPlayYUVImage(*image);
            v.drawYUVImage(&picture);
        });
    });
}

// Packed RGB is not drawn: a Kestal view (of either kind) says so in its warning line; any other handle is
// ignored, as for every view function.
KESTAL_API void KSShowRGB32Image(KSHANDLE handle, int32_t, int32_t, const void *) {
    guarded("KSShowRGB32Image", [&] {
        // The order matters: the first two probes are silent and asView, which records an error,
        // runs only when both have failed. A Kestal view of any kind gets past this line to the
        // warning; for any other handle the error asView set is the one that stays.
        if (!kestal::layerViewOf(handle) && !kestal::hostDrawnViewOf(handle) && !asView(handle, "KSShowRGB32Image"))
            return;
        kit::log(kit::LogLevel::Warning, "#Warning: 不能绘制RGB32数据");
        ks::setLastError(KS_ERROR_UNSUPPORTED, "KSShowRGB32Image: packed RGB pictures are not drawn");
    });
}

KESTAL_API void KSShowRGB24Image(KSHANDLE handle, int32_t, int32_t, int32_t, const void *) {
    guarded("KSShowRGB24Image", [&] {
        // The same test as in KSShowRGB32Image, with asView last because it is the one that
        // reports.
        if (!kestal::layerViewOf(handle) && !kestal::hostDrawnViewOf(handle) && !asView(handle, "KSShowRGB24Image"))
            return;
        kit::log(kit::LogLevel::Warning, "#Warning: 不能绘制RGB24数据");
        ks::setLastError(KS_ERROR_UNSUPPORTED, "KSShowRGB24Image: packed RGB pictures are not drawn");
    });
}

KESTAL_API void KSSetDisplayResizeMode(KSHANDLE handle, int32_t mode) {
    guarded("KSSetDisplayResizeMode", [&] {
        if (auto *l = kestal::layerViewOf(handle)) return kestal::layercalls::setDisplayResizeMode(*l, mode);
        withView(handle, "KSSetDisplayResizeMode", [&](auto &v) {
            // The table gives nothing for a number it does not know, and the view then keeps the
            // mode it had.
            if (auto m = kestal::resizeModeNumbered(mode)) kestal::rules::applyResizeMode(*m, v);
            else
                ks::setLastError(KS_ERROR_INVALID_ARGUMENT,
                                 "KSSetDisplayResizeMode: %d is not a KS_RESIZE_MODE_* value; ignored", mode);
        });
    });
}

KESTAL_API void KSSetDisplayScale(KSHANDLE handle, int32_t width, int32_t height) {
    guarded("KSSetDisplayScale", [&] {
        if (auto *l = kestal::layerViewOf(handle)) return kestal::layercalls::setDisplayScale(*l, width, height);
        withView(handle, "KSSetDisplayScale", [&](auto &v) {
            // The width and height become a ratio that goes to the setter KSSetDefaultAspectRatio
            // uses too, so both functions write one and the same setting of the view.
            const kestal::rules::RatioRequest ratio = kestal::rules::displayScaleRatio(width, height);
            v.setDefaultAspectRatio(ratio.width, ratio.height);
        });
    });
}

KESTAL_API void KSSetDefaultAspectRatio(KSHANDLE handle, float widthRatio, float heightRatio) {
    guarded("KSSetDefaultAspectRatio", [&] {
        if (auto *l = kestal::layerViewOf(handle))
            return kestal::layercalls::setDefaultAspectRatio(*l, widthRatio, heightRatio);
        withView(handle, "KSSetDefaultAspectRatio", [&](auto &v) { v.setDefaultAspectRatio(widthRatio, heightRatio); });
    });
}

KESTAL_API void KSSetGeometricScaleFactor(KSHANDLE handle, float factor) {
    guarded("KSSetGeometricScaleFactor", [&] {
        if (auto *l = kestal::layerViewOf(handle)) return kestal::layercalls::setGeometricScaleFactor(*l, factor);
        // One factor for both axes, so this call does not change the picture's proportions.
        withView(handle, "KSSetGeometricScaleFactor", [&](auto &v) { v.setScaleFactor(factor, factor); });
    });
}

KESTAL_API void KSGetImageDisplayRegion(KSHANDLE handle, tagRECT *region) {
    if (!region) {
        // Checked before the handle and outside the guard: without a record there is nowhere to
        // put an answer, so the view is not even looked up.
        ks::setLastError(KS_ERROR_INVALID_ARGUMENT, "KSGetImageDisplayRegion: no record given (null)");
        return;
    }
    guarded("KSGetImageDisplayRegion", [&] {
        if (auto *l = kestal::layerViewOf(handle)) {
            *region = kestal::layercalls::imageDisplayRegion(*l);
            return;
        }
        *region = tagRECT{0, 0, 0, 0};
        // The zero rectangle written just before is the answer when withView refuses the handle;
        // the host then reads 0, 0, 0, 0 and not whatever its record held.
        withView(handle, "KSGetImageDisplayRegion", [&](auto &v) { *region = v.imageDisplayRegion(); });
    });
}

KESTAL_API void KSSetOSDMessage(KSHANDLE handle, void *message, int needsDisplay) {
    guarded("KSSetOSDMessage", [&] {
        // With no branch for a layer-backed view, such a handle reaches asView inside withView and
        // is recorded as unsupported.
        withView(handle, "KSSetOSDMessage", [&](auto &v) {
            kit::Object *object = kit::Object::fromHandle(message, "KSSetOSDMessage");
            // Tells a null message, which is a valid request and goes on to setOSD as null, from a
            // pointer that is no live object, which leaves the present text alone.
            if (message && !object) return; // refused: nothing changes
            // A live object that is not a String casts to null and acts like a null message.
            kit::String *text = dynamic_cast<kit::String *>(object);
            // Only the lowest bit counts: 1 and 3 ask for a redraw, 0 and 2 do not.
            v.setOSD(text, (needsDisplay & 1) != 0);
        });
    });
}

KESTAL_API int32_t KSSetOSDStyle(KSHANDLE handle, const KS_OSD_STYLE *style) {
    return guarded("KSSetOSDStyle", int32_t(KS_ERROR_NO_MEMORY), [&]() -> int32_t {
        if (kestal::layerViewOf(handle)) return kestal::layercalls::unsupported("KSSetOSDStyle");
        kestal::HostDrawnDisplayView *h = kestal::hostDrawnViewOf(handle);
        // asView runs only when the handle is no host-drawn view, since it would record an error
        // for one. After the next line exactly one of h and v is set, and apply relies on that.
        DisplayOpenGLView *v = h ? nullptr : asView(handle, "KSSetOSDStyle");
        if (!v && !h) return KS_ERROR_BAD_HANDLE;
        auto apply = [&](const kestal::VOutTextRender::Style *s) {
            if (h) h->setOSDStyle(s);
            else v->setOSDStyle(s);
        };
        if (!style) {
            // A null style is a request of its own and not an error: it is passed on as null and
            // succeeds.
            apply(nullptr);
            return KS_OK;
        }
        auto refuse = [](const char *what, double value) {
            ks::setLastError(KS_ERROR_INVALID_ARGUMENT, "KSSetOSDStyle: %s %g is out of range; nothing changes", what,
                             value);
            // The cast makes the lambda return int32_t, as the body does, so each check can return
            // its result directly.
            return int32_t(KS_ERROR_INVALID_ARGUMENT);
        };
        // First of the checks, because the other fields can be relied on only if host and library
        // agree on the record's layout. The size must match exactly; neither a shorter nor a
        // longer record is taken.
        if (style->structSize != sizeof(KS_OSD_STYLE)) return refuse("structSize", double(style->structSize));
        // Written so that NaN fails every test.
        if (!(style->pointSize >= 1 && style->pointSize <= 256)) return refuse("pointSize", style->pointSize);
        // Both limits are allowed, and 0 is a valid width. Turned round into "below 0 or above
        // 32", the test would let NaN through, as both comparisons are false for it.
        if (!(style->outlineWidth >= 0 && style->outlineWidth <= 32))
            return refuse("outlineWidth", style->outlineWidth);
        if (!(style->boxPadding >= 0 && style->boxPadding <= 256)) return refuse("boxPadding", style->boxPadding);
        // Filled only after every check has passed and applied in one call at the end, so a
        // refused style leaves no part of itself in the view.
        kestal::VOutTextRender::Style s;
        s.pointSize = style->pointSize;
        s.outlineWidth = style->outlineWidth;
        s.boxPadding = style->boxPadding;
        for (int c = 0; c < 4; ++c) {
            s.text[c] = style->textColor[c];
            s.outline[c] = style->outlineColor[c];
            s.box[c] = style->boxColor[c];
        }
        apply(&s);
        return KS_OK;
    });
}

KESTAL_API void KSSetGetFrameCallback(KSHANDLE handle, GetFrameCallback callback, void *userObj) {
    guarded("KSSetGetFrameCallback", [&] {
        // Neither withView nor a layer branch here: only the main view takes a frame callback, and
        // asView records the other two kinds as unsupported.
        DisplayOpenGLView *v = asView(handle, "KSSetGetFrameCallback");
        if (!v) return;
        // Each call makes a new object and fills in both the callback and the user value before
        // the view sees it, so the view is not handed one host's callback with another's user
        // value.
        auto object = kit::make<kestal::GetFrameCallbackObject>();
        object->setCallback(callback);
        object->setUserObj(userObj);
        v->setCallback(object.get());
    });
}

KESTAL_API void KSSetColorDescription(KSHANDLE handle, int32_t matrix, int32_t range) {
    guarded("KSSetColorDescription", [&] {
        if (auto *l = kestal::layerViewOf(handle)) return kestal::layercalls::setColorDescription(*l, matrix, range);
        withView(handle, "KSSetColorDescription", [&](auto &v) {
            // Both numbers must be known: a valid matrix with an unknown range gives nothing, and
            // neither is changed. The description built here carries only the matrix and the
            // range, its other fields being defaults, so it goes to the setter for those two.
            if (auto d = kestal::colourDescriptionNumbered(matrix, range)) v.setMatrixAndRange(*d);
            else
                ks::setLastError(
                    KS_ERROR_INVALID_ARGUMENT,
                    "KSSetColorDescription: %d, %d is not a KS_COLOR_MATRIX_* and a KS_COLOR_RANGE_* value; ignored",
                    matrix, range);
        });
    });
}

KESTAL_API int32_t KSShowPicture(KSHANDLE handle, const KS_PICTURE *picture) {
    return guarded("KSShowPicture", int32_t(KS_ERROR_NO_MEMORY), [&]() -> int32_t {
        if (auto *l = kestal::layerViewOf(handle)) return kestal::layercalls::showPicture(*l, picture);
        // What the host gets if withView refuses the handle, since the body that would replace it
        // does not run then. Inside the body a return leaves only the lambda, so the result has to
        // travel through this variable.
        int32_t code = KS_ERROR_BAD_HANDLE;
        withView(handle, "KSShowPicture", [&](auto &v) {
            if (!picture) {
                ks::setLastError(KS_ERROR_INVALID_ARGUMENT, "KSShowPicture: the picture is null; nothing changes");
                code = KS_ERROR_INVALID_ARGUMENT;
                return;
            }
            // The view's own result goes back to the host unchanged.
            code = v.showPicture(*picture);
        });
        return code;
    });
}

KESTAL_API int32_t KSSetChromaLocation(KSHANDLE handle, int32_t location) {
    return guarded("KSSetChromaLocation", int32_t(KS_ERROR_NO_MEMORY), [&]() -> int32_t {
        if (auto *l = kestal::layerViewOf(handle)) return kestal::layercalls::setChromaLocation(*l, location);
        int32_t code = KS_ERROR_BAD_HANDLE;
        withView(handle, "KSSetChromaLocation", [&](auto &v) {
            // The test treats the constants as one unbroken run from UNSPECIFIED to BOTTOM. A
            // location added after BOTTOM is refused until the upper limit here moves with it.
            if (location < KS_CHROMA_LOCATION_UNSPECIFIED || location > KS_CHROMA_LOCATION_BOTTOM) {
                ks::setLastError(KS_ERROR_INVALID_ARGUMENT,
                                 "KSSetChromaLocation: %d is not a KS_CHROMA_LOCATION_* value; ignored", location);
                code = KS_ERROR_INVALID_ARGUMENT;
                return;
            }
            // There is no table between the two: the C number becomes the enum value as it is, so
            // rules::ChromaLocation must keep the numbers of KS_CHROMA_LOCATION_*.
            v.setChromaLocation(static_cast<kestal::rules::ChromaLocation>(location));
            code = KS_OK;
        });
        return code;
    });
}

KESTAL_API int32_t KSCaptureViewToFile(KSHANDLE handle, const char *path, int32_t flags) {
    return guarded("KSCaptureViewToFile", int32_t(KS_ERROR_NO_MEMORY), [&]() -> int32_t {
        // Both kinds are answered here and not left to asView, which would record
        // KS_ERROR_UNSUPPORTED but return null, and this function would then return
        // KS_ERROR_BAD_HANDLE.
        if (kestal::layerViewOf(handle)) return kestal::layercalls::unsupported("KSCaptureViewToFile");
        if (kestal::hostDrawnViewOf(handle)) return kestal::hostcalls::unsupported("KSCaptureViewToFile");
        DisplayOpenGLView *v = asView(handle, "KSCaptureViewToFile");
        if (!v) return KS_ERROR_BAD_HANDLE;
        // The null test must stay ahead of the look at the first character. When path and flags
        // are both wrong, the log line names the path.
        if (!path || !*path || flags < KS_CAPTURE_BY_NAME || flags > KS_CAPTURE_BMP) {
            kit::log(kit::LogLevel::Warning, "KSCaptureViewToFile: %s; not saved",
                     !path || !*path ? "no path" : "unknown flags");
            return KS_ERROR_INVALID_ARGUMENT;
        }
        using kestal::imagelib::ImageFileType;
        // An explicit flag outranks the name: KS_CAPTURE_BMP with a path ending in .png writes a
        // BMP. The name decides only when neither format is asked for.
        const ImageFileType type = flags == KS_CAPTURE_PNG   ? ImageFileType::PNG
                                   : flags == KS_CAPTURE_BMP ? ImageFileType::BMP
                                                             : kestal::imagelib::imageFileTypeForName(path);
        std::vector<uint8_t> rgba;
        int32_t w = 0, h = 0;
        // The pixels and both sizes are used only if this gives KS_OK. Any other code is returned
        // to the host as it is, and the choice below only finds words for the log.
        const int32_t drawn = v->capturePicture(rgba, w, h);
        if (drawn != KS_OK) {
            kit::log(kit::LogLevel::Warning, "KSCaptureViewToFile: %s; not saved",
                     drawn == KS_ERROR_NOTHING_TO_SHOW ? "the view shows no picture"
                     : drawn == KS_ERROR_TOO_LARGE     ? "the picture is beyond the GL framebuffer limit"
                     : drawn == KS_ERROR_NO_MEMORY     ? "out of memory"
                                                       : "GL could not draw the picture offscreen");
            return drawn;
        }
        // Rows are packed at four bytes a pixel, so a width of 1920 gives a step of 7680. The
        // width is widened before the multiplication, which in 32 bits would overflow from
        // 536870912 pixels on.
        if (!kestal::imagelib::saveImageFile(path, type, rgba.data(), w, h, int64_t(w) * 4)) {
            kit::log(kit::LogLevel::Warning, "KSCaptureViewToFile: %s could not be written; not saved", path);
            return KS_ERROR_IO;
        }
        return KS_OK;
    });
}

KESTAL_API int32_t KSGetLastError(char *message, size_t size) { return kit::lastError(message, size); }

KESTAL_API void KSClearLastError(void) { ks::clearLastError(); }

KESTAL_API int32_t KSSetColorPrimaries(KSHANDLE handle, int32_t primaries) {
    return guarded("KSSetColorPrimaries", int32_t(KS_ERROR_BAD_HANDLE), [&]() -> int32_t {
        // A layer-backed view takes the description too (its layer draws through the same
        // programs).
        kestal::DisplayLayerView *l = kestal::layerViewOf(handle);
        // Each lookup runs only if the one before found nothing, with asView last because it
        // records an error. At most one of the three pointers is set.
        kestal::HostDrawnDisplayView *h = l ? nullptr : kestal::hostDrawnViewOf(handle);
        DisplayOpenGLView *v = l || h ? nullptr : asView(handle, "KSSetColorPrimaries");
        if (!l && !v && !h) return KS_ERROR_BAD_HANDLE;
        // The handle is judged before the number, so a call with both wrong returns
        // KS_ERROR_BAD_HANDLE.
        const auto p = kestal::primariesNumbered(primaries);
        if (!p) {
            ks::setLastError(KS_ERROR_INVALID_ARGUMENT,
                             "KSSetColorPrimaries: %d is not a KS_COLOR_PRIMARIES_* value; ignored", primaries);
            return KS_ERROR_INVALID_ARGUMENT;
        }
        if (l) {
            // The layer-backed view is given a whole description, so its present one is read,
            // changed in one field and written back. Starting from an empty one would undo earlier
            // calls: a view set to PQ would lose that when its primaries are set to BT2020.
            kestal::rules::ColourDescription d = l->colorDescription();
            d.primaries = *p;
            l->setColorDescription(d);
        } else {
            // One of the two is set here, since l is null and the case of all three null has
            // returned.
            h ? h->setColorPrimaries(*p) : v->setColorPrimaries(*p);
        }
        return KS_OK;
    });
}

KESTAL_API int32_t KSSetColorTransfer(KSHANDLE handle, int32_t transfer) {
    return guarded("KSSetColorTransfer", int32_t(KS_ERROR_BAD_HANDLE), [&]() -> int32_t {
        // A layer-backed view takes the description too (its layer draws through the same
        // programs).
        kestal::DisplayLayerView *l = kestal::layerViewOf(handle);
        // The same chain as in KSSetColorPrimaries: silent probes first, then asView, which
        // reports.
        kestal::HostDrawnDisplayView *h = l ? nullptr : kestal::hostDrawnViewOf(handle);
        DisplayOpenGLView *v = l || h ? nullptr : asView(handle, "KSSetColorTransfer");
        if (!l && !v && !h) return KS_ERROR_BAD_HANDLE;
        // The table has SDR, PQ and HLG but no automatic choice, unlike the primaries; any other
        // number is refused and the view keeps its transfer.
        const auto t = kestal::transferNumbered(transfer);
        if (!t) {
            ks::setLastError(KS_ERROR_INVALID_ARGUMENT,
                             "KSSetColorTransfer: %d is not a KS_COLOR_TRANSFER_* value; ignored", transfer);
            return KS_ERROR_INVALID_ARGUMENT;
        }
        if (l) {
            // Read, changed and written back whole, so the matrix, range, primaries and metadata
            // set earlier survive.
            kestal::rules::ColourDescription d = l->colorDescription();
            d.transfer = *t;
            l->setColorDescription(d);
        } else {
            h ? h->setColorTransfer(*t) : v->setColorTransfer(*t);
        }
        return KS_OK;
    });
}

KESTAL_API int32_t KSSetHDRMetadata(KSHANDLE handle, double masteringPeakNits, double masteringMinNits,
                                    double maxCLLNits) {
    return guarded("KSSetHDRMetadata", int32_t(KS_ERROR_BAD_HANDLE), [&]() -> int32_t {
        // A layer-backed view takes the description too (its layer draws through the same
        // programs).
        kestal::DisplayLayerView *l = kestal::layerViewOf(handle);
        kestal::HostDrawnDisplayView *h = l ? nullptr : kestal::hostDrawnViewOf(handle);
        DisplayOpenGLView *v = l || h ? nullptr : asView(handle, "KSSetHDRMetadata");
        if (!l && !v && !h) return KS_ERROR_BAD_HANDLE;
        // The three values are accepted or refused together. 1000, 0.005, 0 passes, with MaxCLL
        // not given; 1000, 1000, 0 fails because the minimum is not below the peak; 0, 0.005, 0
        // passes because a peak of 0 means not given and there is nothing to compare with. NaN,
        // infinity and negative values fail.
        const auto m = kestal::hdrMetadataOf(masteringPeakNits, masteringMinNits, maxCLLNits);
        if (!m) {
            ks::setLastError(
                KS_ERROR_INVALID_ARGUMENT,
                "KSSetHDRMetadata: %g, %g, %g nits are not a peak, a minimum and a MaxCLL (each 0 to 10000, "
                "the minimum below the peak); ignored",
                masteringPeakNits, masteringMinNits, maxCLLNits);
            return KS_ERROR_INVALID_ARGUMENT;
        }
        if (l) {
            kestal::rules::ColourDescription d = l->colorDescription();
            // Replaces all three values at once, so a 0 in this call also clears a value given by
            // an earlier one. The rest of the description stays as it was read.
            d.metadata = *m;
            l->setColorDescription(d);
        } else {
            h ? h->setHDRMetadata(*m) : v->setHDRMetadata(*m);
        }
        return KS_OK;
    });
}

} // extern "C"
