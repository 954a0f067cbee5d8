// SPDX-License-Identifier: MIT
// The host-drawn view (KSCreateHostDrawnKestal) in contexts kit knows nothing of: the test's
// own surfaceless EGL contexts (compatibility, core 3.2 and OpenGL ES 3), each drawing into a
// framebuffer object of its own. What a render draws is read back with glReadPixels and
// compared with what a KSCreateKestal view of the same size shows of the same picture and
// settings (KitViewReadPixels). Everything goes through kestal.h and kit.h.
#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include <kestal/kestal.h>
#include <kestal/kestal.hpp>
#include <kestal/kit.h>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testutil::Image;
using testutil::TestPicture;

// Shows one picture with one group of settings through two routes and compares the pixels: a kit
// window read back as the reference, and a host-drawn view rendered into a framebuffer of a
// context made here. Pictures and settings come from one table, so both routes get the same calls
// in the same order, and a difference of 3 levels in 255 is allowed per channel. Further tests
// cover the host's GL state, moves between contexts, refused input, pushes from a second thread
// and the C++ wrapper. A render needs the host's context current on the calling thread; pushes and
// settings are also made without it.
enum class Profile { Compat, Core, GLES };

const char *profileName(Profile p) { return p == Profile::Compat ? "Compat" : p == Profile::Core ? "Core" : "GLES"; }

// The buffer is turned into a string as C text, so KSGetLastError has to leave it terminated. With
// no text pointer only the code comes back.
int32_t lastError(std::string *text = nullptr) {
    char message[512];
    const int32_t code = KSGetLastError(message, sizeof message);
    if (text) *text = message;
    return code;
}

// Gives the run loop up to 1000 turns of 0.01 s, about ten seconds, and tests the condition before
// each one. The condition has to be cheap enough to be called that often.
bool pumpUntil(const std::function<bool()> &done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        KitRunLoopRunFor(0.01);
    }
    // One more look after the last turn, so that a condition met during it still counts.
    return done();
}

// A surfaceless EGL context of one profile with a w x h RGBA8 framebuffer object, as a host's
// own context is: kit never sees it.
class OwnContext {
public:
    // Each failed step returns early and leaves ok_ false, so callers must ask ok() before
    // drawing. On success the new context stays current on the calling thread with its framebuffer
    // bound.
    OwnContext(Profile profile, int w, int h) : w_(w), h_(h) {
        dpy_ = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (dpy_ == EGL_NO_DISPLAY || !eglInitialize(dpy_, nullptr, nullptr)) return;
        const bool es = profile == Profile::GLES;
        // The bound API decides which kind of context eglCreateContext makes, so this has to come
        // before it.
        if (!eglBindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API)) return;
        // EGL_SURFACE_TYPE defaults to window configs, which a surfaceless platform need not
        // offer. EGL_DONT_CARE lifts that condition, as no surface is made here.
        const EGLint want[] = {EGL_RENDERABLE_TYPE, es ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_BIT, EGL_SURFACE_TYPE,
                               EGL_DONT_CARE, EGL_NONE};
        EGLConfig cfg = nullptr;
        EGLint n = 0;
        if (!eglChooseConfig(dpy_, want, &cfg, 1, &n) || n < 1) return;
        // Compat adds nothing before the terminator, so it takes the context version EGL gives by
        // default. Core asks for 3.2 with the core profile bit and GLES for major version 3.
        std::vector<EGLint> attrs;
        if (profile == Profile::Core)
            attrs = {EGL_CONTEXT_MAJOR_VERSION,       3,
                     EGL_CONTEXT_MINOR_VERSION,       2,
                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT};
        if (profile == Profile::GLES) attrs = {EGL_CONTEXT_MAJOR_VERSION, 3};
        attrs.push_back(EGL_NONE);
        ctx_ = eglCreateContext(dpy_, cfg, EGL_NO_CONTEXT, attrs.data());
        // From here on GL calls need the context current. It has no surface, so its default
        // framebuffer cannot be drawn to and the renderbuffer below is the target.
        if (ctx_ == EGL_NO_CONTEXT || !makeCurrent()) return;
        glGenRenderbuffers(1, &rb_);
        glBindRenderbuffer(GL_RENDERBUFFER, rb_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb_);
        ok_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (ok_) core_ = profile == Profile::Core && epoxy_gl_version() >= 32;
    }
    // The GL objects go first, while the context can still be made current; names left at 0 by an
    // early return are ignored by glDelete. The display stays initialised because other contexts
    // made from it share it.
    ~OwnContext() {
        if (ctx_ == EGL_NO_CONTEXT) return;
        if (makeCurrent()) {
            glDeleteFramebuffers(1, &fbo_);
            glDeleteRenderbuffers(1, &rb_);
        }
        // A context that is still current is only marked for destruction, so it is released first.
        // The thread is left with no current context.
        eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(dpy_, ctx_);
    }
    bool ok() const { return ok_; }
    // Binds to the calling thread only. A context can be current on one thread at a time, so
    // another thread cannot take it while this one holds it.
    bool makeCurrent() { return eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx_) == EGL_TRUE; }
    GLuint fbo() const { return fbo_; }
    // The framebuffer's pixels, top row first.
    Image read() {
        // The context must be current. The call changes the read framebuffer binding and the pack
        // alignment, so checks of host state have to come before it.
        Image img;
        img.width = w_;
        img.height = h_;
        img.rgba.resize(size_t(w_) * h_ * 4);
        std::vector<unsigned char> rows(img.rgba.size());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        // glReadPixels delivers the bottom row first, so rows are copied in reverse. With a height
        // of 4, output row 0 comes from row 3 and output row 3 from row 0.
        for (int y = 0; y < h_; ++y)
            std::memcpy(&img.rgba[size_t(y) * w_ * 4], &rows[size_t(h_ - 1 - y) * w_ * 4], size_t(w_) * 4);
        return img;
    }

private:
    int w_, h_;
    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLContext ctx_ = EGL_NO_CONTEXT;
    GLuint fbo_ = 0, rb_ = 0;
    bool ok_ = false, core_ = false;
};

// The largest difference of red, green or blue between two images of one size, and where.
struct Difference {
    // The position belongs to the worst value and stays 0, 0 when the images are equal.
    int worst = 0, x = 0, y = 0;
};
// Walks the size of the first image, so the second must be at least as large. Alpha is left out.
Difference compare(const Image &a, const Image &b) {
    Difference d;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int e = std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
                // Strictly greater keeps the first pixel, in row order, that reaches the worst
                // value.
                if (e > d.worst) d = Difference{e, x, y};
            }
    return d;
}

std::string rgbAt(const Image &img, int x, int y) {
    const unsigned char *p = img.at(x, y);
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
}

// One picture and the settings it is shown with.
struct Case {
    const char *name;
    // The size of the view and framebuffer, not of the picture. The two differ in several cases so
    // that scaling and bars are compared too.
    int width, height;
    // Applied to the reference view and to the host-drawn view, before the push in both.
    std::function<void(KSHANDLE)> settings;
    // Pushes the picture into a view (the pictures own their planes for the test's span).
    std::function<void(KSHANDLE)> push;
};

// The push functions hold shared pointers to the planes, so the pixel data lives as long as the
// returned cases do.
std::vector<Case> cases() {
    auto gradient = std::make_shared<TestPicture>(640, 360);
    // Luma runs from 16 to 235 and wraps: x = 100, y = 0 gives 16 + 300 % 220 = 96. The two chroma
    // planes vary along different axes, so swapped planes or axes change the colours.
    gradient->fillWith([](int x, int y) { return uint8_t(16 + (x * 3 + y) % 220); },
                       [](int x, int y) { return uint8_t(40 + (x * 5) % 180); },
                       [](int x, int y) { return uint8_t(200 - (y * 3) % 150); });
    // 317 x 179 cannot be halved evenly, so the last column and row of luma share their chroma
    // with no neighbour. The pitches of 333 and 170 are wider than the rows, so reading rows back
    // to back would shear the picture.
    auto odd = std::make_shared<TestPicture>(317, 179, 333, 170);
    // Chroma flips between two values at each column in one plane and each row in the other, so
    // sampling that is off by one changes the colour strongly.
    odd->fillWith([](int x, int y) { return uint8_t((x + 2 * y) % 256); },
                  [](int x, int) { return uint8_t(x % 2 ? 60 : 200); },
                  [](int, int y) { return uint8_t(y % 2 ? 90 : 170); });
    // 10-bit 4:2:0, high-aligned (P010): a ramp of luma, chroma pairs of two hues.
    const int pw = 200, ph = 120;
    auto p010y = std::make_shared<std::vector<uint16_t>>(size_t(pw) * ph);
    // Each chroma row holds pw / 2 pairs, which is pw samples again, and there are half as many
    // rows as in luma.
    auto p010c = std::make_shared<std::vector<uint16_t>>(size_t(pw) * (ph / 2));
    // The ten bits sit at the top of each 16-bit sample. Luma goes from 64 at x = 0 to 935 at x =
    // 199; at x = 100 it is 64 + 438 = 502, stored as 502 << 6 = 32128.
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) (*p010y)[size_t(y) * pw + x] = uint16_t((64 + (x * 876) / pw) << 6);
    // The first value of a pair changes at half height and the second at half width, which gives
    // four quadrants of different colour.
    for (int y = 0; y < ph / 2; ++y)
        for (int x = 0; x < pw / 2; ++x) {
            (*p010c)[size_t(y) * pw + 2 * x] = uint16_t((y < ph / 4 ? 300 : 700) << 6);
            (*p010c)[size_t(y) * pw + 2 * x + 1] = uint16_t((x < pw / 4 ? 400 : 620) << 6);
        }
    // Returns a push function that keeps its own reference to the picture. The record is built at
    // each push and lives only for that call.
    auto pushYUV = [](std::shared_ptr<TestPicture> p) {
        return [p](KSHANDLE v) {
            const YUV_IMAGE r = p->record();
            KSShowYUV420Image(v, &r);
        };
    };
    auto pushP010 = [=](KSHANDLE v) {
        KS_PICTURE pic{};
        pic.format = KS_PIXEL_FORMAT_P010;
        pic.width = pw;
        pic.height = ph;
        pic.planes[0] = p010y->data();
        pic.planes[1] = p010c->data();
        // Pitches count bytes, not samples: 200 samples of two bytes make 400. A chroma row has
        // 100 pairs, so its pitch is the same.
        pic.pitches[0] = pic.pitches[1] = pw * 2;
        EXPECT_EQ(KSShowPicture(v, &pic), KS_OK);
    };
    // 8-bit pictures of other layouts through KSShowPicture: NV21 (Cr Cb pairs) and I422.
    const int qw = 150, qh = 100;
    // This luma plane serves both the NV21 and the I422 picture, which have the same size.
    auto nv21y = std::make_shared<std::vector<uint8_t>>(size_t(qw) * qh);
    auto nv21c = std::make_shared<std::vector<uint8_t>>(size_t(qw) * (qh / 2));
    for (size_t i = 0; i < nv21y->size(); ++i) (*nv21y)[i] = uint8_t(30 + (i * 13) % 200);
    // Even bytes, the Cr of each pair, fall between 91 and 190, and odd bytes, the Cb, between 70
    // and 189. They follow different patterns, so reading the pairs in the other order gives other
    // colours.
    for (size_t i = 0; i < nv21c->size(); ++i) (*nv21c)[i] = uint8_t(i % 2 ? 70 + (i / 7) % 120 : 190 - (i / 5) % 100);
    // 4:2:2 halves the width only, so each chroma plane is 75 x 100 where 4:2:0 would have 50
    // rows.
    auto i422u = std::make_shared<std::vector<uint8_t>>(size_t(qw / 2) * qh);
    auto i422v = std::make_shared<std::vector<uint8_t>>(size_t(qw / 2) * qh);
    for (size_t i = 0; i < i422u->size(); ++i)
        (*i422u)[i] = uint8_t(60 + (i * 3) % 140), (*i422v)[i] = uint8_t(200 - (i * 7) % 150);
    auto pushNV21 = [=](KSHANDLE v) {
        KS_PICTURE pic{};
        pic.format = KS_PIXEL_FORMAT_NV21;
        pic.width = qw, pic.height = qh;
        pic.planes[0] = nv21y->data(), pic.planes[1] = nv21c->data();
        pic.pitches[0] = pic.pitches[1] = qw;
        EXPECT_EQ(KSShowPicture(v, &pic), KS_OK);
    };
    auto pushI422 = [=](KSHANDLE v) {
        KS_PICTURE pic{};
        pic.format = KS_PIXEL_FORMAT_I422;
        pic.width = qw, pic.height = qh;
        pic.planes[0] = nv21y->data(), pic.planes[1] = i422u->data(), pic.planes[2] = i422v->data();
        pic.pitches[0] = qw, pic.pitches[1] = pic.pitches[2] = qw / 2;
        EXPECT_EQ(KSShowPicture(v, &pic), KS_OK);
    };
    // In the first case 640 x 360 goes into 320 x 240: the picture takes 320 x 180 and leaves 30
    // rows of bar above and below. Some others do not come out in whole pixels: 16:9 in a width of
    // 210 is 118.125 high and 4:3 in a height of 200 is 266.67 wide, so both views have to round
    // alike.
    return {
        {"letterboxed gradient", 320, 240, [](KSHANDLE) {}, pushYUV(gradient)},
        {"NV21, top-left chroma", 150, 100, [](KSHANDLE v) { KSSetChromaLocation(v, KS_CHROMA_LOCATION_TOPLEFT); },
         pushNV21},
        {"I422 16:9 in BT.601 full range", 210, 150,
         [](KSHANDLE v) {
             KSSetDisplayResizeMode(v, KS_RESIZE_MODE_16_9);
             KSSetColorDescription(v, KS_COLOR_MATRIX_BT601, KS_COLOR_RANGE_FULL);
         },
         pushI422},
        {"odd size, padded pitches, 4:3, BT.709 full range, left chroma", 300, 200,
         [](KSHANDLE v) {
             KSSetDisplayResizeMode(v, KS_RESIZE_MODE_4_3);
             KSSetColorDescription(v, KS_COLOR_MATRIX_BT709, KS_COLOR_RANGE_FULL);
             KSSetChromaLocation(v, KS_CHROMA_LOCATION_LEFT);
         },
         pushYUV(odd)},
        {"stretched and scaled", 257, 131,
         [](KSHANDLE v) {
             KSSetDisplayResizeMode(v, KS_RESIZE_MODE_STRETCH);
             KSSetGeometricScaleFactor(v, 0.5f);
         },
         pushYUV(odd)},
        {"P010 PQ in BT.2020, tone-mapped", 240, 160,
         [](KSHANDLE v) {
             // The last case pushes the same samples without these settings, so a fault seen here
             // and not there points to the colour conversion.
             KSSetColorPrimaries(v, KS_COLOR_PRIMARIES_BT2020);
             KSSetColorTransfer(v, KS_COLOR_TRANSFER_PQ);
             KSSetHDRMetadata(v, 1000, 0.005, 1000);
         },
         pushP010},
        {"P010 SDR", 200, 120, [](KSHANDLE) {}, pushP010},
    };
}

// A window holding a KSCreateKestal view of w x h: the reference.
struct MainView {
    // Both stay null when creation fails; callers assert on the view before they use it.
    KitObjectRef window = nullptr;
    KSHANDLE view = nullptr;
    MainView(int w, int h) {
        window = KitWindowCreate(w, h, "reference");
        // The view fills the window's content from its origin, so its pixels line up one to one
        // with the host's framebuffer.
        const FRAME_RECT frame{0, 0, w, h};
        if (window) view = KSCreateKestal(KitWindowContentView(window), &frame);
    }
    // The view goes before the window whose content view it was created in.
    ~MainView() {
        KSDestroyKestal(view);
        KitRelease(window);
    }
    Image read() const { return testutil::readView(static_cast<KitObjectRef>(view)); }
};

// The count is atomic because pushes from another thread raise it too. The view is given this
// object's address, so it must outlive the callback's registration.
struct Redraws {
    std::atomic<int> count{0};
    // Static, so that it can be passed as a plain function pointer; the object comes back through
    // user.
    static void call(void *user) { static_cast<Redraws *>(user)->count.fetch_add(1); }
};

class HostDrawn : public ::testing::TestWithParam<Profile> {};

TEST_P(HostDrawn, DrawsWhatTheMainViewShows) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        MainView reference(c.width, c.height);
        ASSERT_NE(reference.view, nullptr);
        c.settings(reference.view);
        c.push(reference.view);
        // Copied out before the host's context becomes current on this thread, so the reference
        // does not depend on that context.
        const Image want = reference.read();
        ASSERT_FALSE(want.empty());

        OwnContext host(GetParam(), c.width, c.height);
        // Leaves the whole test, not just this case, since the other cases need the same profile.
        if (!host.ok()) GTEST_SKIP() << profileName(GetParam()) << " context not available";
        // The creation size differs from each case's size on purpose of the comparison: the size
        // passed to the render has to decide the layout, and the display regions below would
        // differ if 160 x 90 were still used.
        KSHANDLE view = KSCreateHostDrawnKestal(160, 90);
        ASSERT_NE(view, nullptr);
        Redraws redraws;
        // Set before the settings, so the count of 1 below also shows that the settings made no
        // request of their own.
        ASSERT_EQ(KSSetRedrawCallback(view, Redraws::call, &redraws), KS_OK);
        c.settings(view);
        c.push(view);
        EXPECT_EQ(redraws.count.load(), 1) << "one push, one redraw request";
        ASSERT_TRUE(host.makeCurrent());
        // The lambda runs only when the assertion fails, so the error text is fetched right after
        // the render that set it.
        ASSERT_EQ(KSRenderHostDrawnKestal(view, host.fbo(), c.width, c.height), KS_OK) << [] {
            std::string t;
            lastError(&t);
            return t;
        }();
        const Image got = host.read();
        const Difference d = compare(want, got);
        EXPECT_LE(d.worst, 3) << "at " << d.x << ", " << d.y << " (from the top): " << rgbAt(got, d.x, d.y) << " for "
                              << rgbAt(want, d.x, d.y);
        // The regions are compared exactly, without the tolerance allowed for colours: a layout
        // one pixel off fails here even where the pixels hardly differ.
        tagRECT a{}, b{};
        KSGetImageDisplayRegion(reference.view, &a);
        KSGetImageDisplayRegion(view, &b);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.top, b.top);
        EXPECT_EQ(a.right, b.right);
        EXPECT_EQ(a.bottom, b.bottom);
        KSDestroyKestal(view); // with the context current: its objects go now
    }
}

// An ASSERT or a skip in here returns from this function only, so the caller has to check for both
// afterwards.
void checkOSD(Profile profile, bool styled) {
    const int w = 320, h = 180;
    KS_OSD_STYLE style{};
    style.structSize = sizeof style;
    style.pointSize = 24;
    // The box has alpha 128, so about half of the picture shows through it: under the black box a
    // channel of 100 comes out near 50. That makes the blending itself visible in the comparison.
    const uint8_t fill[4] = {250, 240, 40, 255}, outline[4] = {20, 20, 160, 255}, box[4] = {0, 0, 0, 128};
    std::memcpy(style.textColor, fill, 4);
    std::memcpy(style.outlineColor, outline, 4);
    std::memcpy(style.boxColor, box, 4);
    style.outlineWidth = 2;
    style.boxPadding = 6;
    TestPicture picture(320, 180);
    // A flat colour, so that strong differences between the images with and without the message
    // come from the OSD alone.
    picture.fill(60, 110, 150);
    const YUV_IMAGE record = picture.record();
    KitObjectRef text = KitStringCreate("OSD 12:34 ÅÉ");

    MainView reference(w, h);
    ASSERT_NE(reference.view, nullptr);
    if (styled) {
        ASSERT_EQ(KSSetOSDStyle(reference.view, &style), KS_OK);
    }
    KSShowYUV420Image(reference.view, &record);
    // The picture without a message is the baseline for deciding whether an OSD is there at all.
    const Image before = reference.read();
    KSSetOSDMessage(reference.view, text, 1);
    Image want;
    // The message may appear some turns later, so the view is read again until a channel differs
    // from the baseline by more than 100. The last image read stays in want as the reference.
    ASSERT_TRUE(pumpUntil([&] {
        want = reference.read();
        return !want.empty() && compare(before, want).worst > 100;
    })) << "the main view never showed its OSD";

    OwnContext host(profile, w, h);
    if (!host.ok()) GTEST_SKIP() << profileName(profile) << " context not available";
    KSHANDLE view = KSCreateHostDrawnKestal(w, h);
    ASSERT_NE(view, nullptr);
    Redraws redraws;
    KSSetRedrawCallback(view, Redraws::call, &redraws);
    if (styled) {
        ASSERT_EQ(KSSetOSDStyle(view, &style), KS_OK);
    }
    KSShowYUV420Image(view, &record);
    KSSetOSDMessage(view, text, 1);
    // One request comes from the picture and the second from the message. Rendering after the
    // first alone could draw the picture without its OSD.
    ASSERT_TRUE(pumpUntil([&] { return redraws.count.load() >= 2; })) << "no redraw asked for the OSD";
    ASSERT_TRUE(host.makeCurrent());
    ASSERT_EQ(KSRenderHostDrawnKestal(view, host.fbo(), w, h), KS_OK);
    const Image got = host.read();
    const Difference d = compare(want, got);
    EXPECT_LE(d.worst, 3) << "at " << d.x << ", " << d.y << ": " << rgbAt(got, d.x, d.y) << " for "
                          << rgbAt(want, d.x, d.y);
    // Tells a missing OSD from one that is drawn but blended differently, should the comparison
    // above fail.
    EXPECT_GT(compare(before, got).worst, 100) << "no OSD drawn";

    // Taken away again, the picture alone.
    KSSetOSDMessage(view, nullptr, 1);
    // Rendered at once, without waiting for a redraw request: removing the message has to take
    // effect for the next render.
    ASSERT_EQ(KSRenderHostDrawnKestal(view, host.fbo(), w, h), KS_OK);
    EXPECT_LE(compare(before, host.read()).worst, 3);
    KSDestroyKestal(view);
    KitRelease(text);
}

TEST_P(HostDrawn, BlendsTheOSDAsTheMainViewDoes) {
    for (const bool styled : {false, true}) {
        SCOPED_TRACE(styled ? "a translucent box and an outline" : "the default style");
        checkOSD(GetParam(), styled);
        // Without this the loop would go on to the second style after a failure or a skip.
        if (HasFatalFailure() || IsSkipped()) return;
    }
}

// The state a host had before the render is the state it has after, and its own drawing then
// comes out as it would have without the render.
TEST_P(HostDrawn, LeavesTheHostsStateAsItWas) {
    // Gives each piece of state an unusual value, renders, then queries it all. The values differ
    // from GL's defaults, so a render that resets state to defaults is caught as well as one that
    // leaves its own.
    const int w = 64, h = 48;
    OwnContext host(GetParam(), w, h);
    if (!host.ok()) GTEST_SKIP() << profileName(GetParam()) << " context not available";
    const bool es = GetParam() == Profile::GLES;
    TestPicture picture(64, 48);
    picture.fill(120, 90, 200);
    KSHANDLE view = KSCreateHostDrawnKestal(w, h);
    const YUV_IMAGE record = picture.record();
    KSShowYUV420Image(view, &record);
    KSSetOSDMessage(view, nullptr, 0);
    ASSERT_TRUE(host.makeCurrent());

    // The host's own objects and odd state.
    GLuint textures[2], vao = 0, buffer = 0, fbo = 0, rb = 0, unpack = 0;
    glGenTextures(2, textures);
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &buffer);
    glGenBuffers(1, &unpack);
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 8, 8);
    // A second framebuffer, different from the one passed to the render. The draw binding checked
    // later can therefore only match if it was restored.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    const char *vs = es ? "#version 300 es\nvoid main() { gl_Position = vec4(0.0); }\n"
                        : "#version 130\nvoid main() { gl_Position = vec4(0.0); }\n";
    const char *fs = es ? "#version 300 es\nprecision mediump float;\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n"
                        : "#version 130\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    // Nothing is drawn with this program; it only has to link, because glUseProgram rejects a
    // program that did not.
    GLuint program = glCreateProgram();
    for (auto [type, text] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
        GLuint s = glCreateShader(type);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        glAttachShader(program, s);
        // The shader is only flagged here and lives on until the program it is attached to is
        // deleted.
        glDeleteShader(s);
    }
    glLinkProgram(program);
    glUseProgram(program);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // With an unpack buffer bound, the pointer given to a texture upload is read as an offset into
    // that buffer, so a render has to unbind it before uploading from memory and bind it again
    // after.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
    // Units 1 and 3 get different textures and unit 3 stays active, while unit 0 keeps none. A
    // render that restores only the active unit, or only the unit it used, can be told apart.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    // Left in place, this would step 77 pixels per row through a picture 64 wide, and the skip
    // below would start three rows down.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 77);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 3);
    glEnable(GL_BLEND);
    // Source and destination factors differ between colour and alpha, so both pairs have to be
    // saved separately.
    glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_DST_ALPHA);
    glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_SCISSOR_TEST);
    // Still in force, this would limit the draw to 3 x 4 pixels. Four different numbers show up a
    // swap of any two.
    glScissor(1, 2, 3, 4);
    glViewport(5, 6, 7, 8);
    // Would drop green and alpha from the picture. The alternating pattern needs all four flags
    // restored one by one.
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    // OpenGL ES 3 has neither of these two states in its core, so they are set and checked on
    // desktop contexts only.
    if (!es) {
        // Each would change or drop the picture's pixels if left on for the draw.
        glEnable(GL_COLOR_LOGIC_OP);
        glLogicOp(GL_INVERT);
        glEnable(GL_CLIP_DISTANCE0);
    }
    // The alpha test exists only in the compatibility profile. GL_NEVER would discard every
    // fragment of the picture.
    if (GetParam() == Profile::Compat) {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_NEVER, 0);
    }
    // Clears errors left from the setup, so that the one raised next is the one found after the
    // render.
    while (glGetError() != GL_NO_ERROR) {
    }
    glEnable(0x7fff); // an error of the host's that it has not read yet
    const GLenum pending = GL_INVALID_ENUM;
    ASSERT_EQ(KSRenderHostDrawnKestal(view, host.fbo(), w, h), KS_OK);

    // Asked before the queries below, since an error from one of them would land in the same
    // place.
    EXPECT_EQ(glGetError(), pending) << "the host's error flag was read or changed";
    // Starts from -1, which none of the expected values is, so a query that GL refuses cannot pass
    // as a match.
    auto integer = [](GLenum what) {
        GLint v = -1;
        glGetIntegerv(what, &v);
        return v;
    };
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), GLint(program));
    EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), GLint(vao));
    EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING), GLint(buffer));
    EXPECT_EQ(integer(GL_PIXEL_UNPACK_BUFFER_BINDING), GLint(unpack));
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GLint(GL_TEXTURE3));
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), GLint(textures[0]));
    // The active unit was checked above, so it can be changed now to look at the other units. It
    // is put back before the remaining checks.
    glActiveTexture(GL_TEXTURE1);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), GLint(textures[1]));
    glActiveTexture(GL_TEXTURE0);
    // Nothing was bound here, so a texture the render leaves on unit 0 shows up as a name other
    // than 0.
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0);
    glActiveTexture(GL_TEXTURE3);
    EXPECT_EQ(integer(GL_UNPACK_ALIGNMENT), 8);
    EXPECT_EQ(integer(GL_UNPACK_ROW_LENGTH), 77);
    EXPECT_EQ(integer(GL_UNPACK_SKIP_ROWS), 3);
    EXPECT_EQ(integer(GL_DRAW_FRAMEBUFFER_BINDING), GLint(fbo));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    if (!es) {
        EXPECT_TRUE(glIsEnabled(GL_COLOR_LOGIC_OP) && glIsEnabled(GL_CLIP_DISTANCE0));
    }
    if (GetParam() == Profile::Compat) {
        EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
    }
    EXPECT_EQ(integer(GL_BLEND_SRC_RGB), GL_ONE);
    EXPECT_EQ(integer(GL_BLEND_DST_ALPHA), GL_DST_ALPHA);
    EXPECT_EQ(integer(GL_BLEND_EQUATION_RGB), GL_FUNC_REVERSE_SUBTRACT);
    GLint box[4], vp[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(std::vector<GLint>(box, box + 4), (std::vector<GLint>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{5, 6, 7, 8}));
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[1], 0.5f);

    // And the picture was drawn all the same: its colour in the middle.
    const Image got = host.read();
    // The last argument is the picture's height, as in the other calls of this helper.
    const std::array<double, 3> rgb = testutil::expectedRGB(120, 90, 200, 48);
    const unsigned char *p = got.at(w / 2, h / 2);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], rgb[c], 3) << "channel " << c;

    glDeleteProgram(program);
    glDeleteTextures(2, textures);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(1, &buffer);
    glDeleteBuffers(1, &unpack);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &rb);
    KSDestroyKestal(view);
}

// The last argument names each instance after its profile, so results read Compat, Core or GLES
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Contexts, HostDrawn, ::testing::Values(Profile::Compat, Profile::Core, Profile::GLES),
                         [](const ::testing::TestParamInfo<Profile> &i) { return std::string(profileName(i.param)); });

// Objects made in one context are left to it when the view renders in another, and when the
// view goes without that context current; a render in each context draws the picture.
TEST(HostDrawnObjects, FollowTheContextAndGoWithoutGLOffIt) {
    TestPicture picture(96, 64);
    picture.fill(170, 60, 190);
    const YUV_IMAGE record = picture.record();
    const std::array<double, 3> rgb = testutil::expectedRGB(170, 60, 190, 64);
    // Reads through the context it is given, which must be current. It looks at the centre pixel
    // of the 96 x 64 framebuffer.
    auto centreOk = [&](OwnContext &c) {
        const Image img = c.read();
        const unsigned char *p = img.at(48, 32);
        return std::abs(p[0] - rgb[0]) <= 3 && std::abs(p[1] - rgb[1]) <= 3 && std::abs(p[2] - rgb[2]) <= 3;
    };
    OwnContext a(Profile::Core, 96, 64), b(Profile::Compat, 96, 64);
    ASSERT_TRUE(a.ok() && b.ok());
    KSHANDLE view = KSCreateHostDrawnKestal(96, 64);
    KSShowYUV420Image(view, &record);
    // Goes back to the first context at the end, so the view also has to cope with a context it
    // has already drawn in and left.
    for (OwnContext *c : {&a, &b, &a}) {
        ASSERT_TRUE(c->makeCurrent());
        ASSERT_EQ(KSRenderHostDrawnKestal(view, c->fbo(), 96, 64), KS_OK);
        EXPECT_TRUE(centreOk(*c));
    }
    // Destroyed on another thread with no context current: no GL call there, and context a
    // draws on as before.
    std::thread([view] { KSDestroyKestal(view); }).join();
    ASSERT_TRUE(a.makeCurrent());
    // The clear goes to context a's own framebuffer, bound since its constructor: it works only if
    // the renders gave the binding back and the destruction on the other thread left a's objects
    // alone.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(a.read().at(10, 10)[2], 255);
}

TEST(HostDrawnInput, RefusesWithAReadableError) {
    struct Refusal {
        const char *what;
        std::function<int32_t()> call;
        // Expected twice: as the result of the call and as the last error afterwards.
        int32_t code;
    };
    OwnContext host(Profile::Core, 32, 32);
    ASSERT_TRUE(host.ok());
    KSHANDLE view = KSCreateHostDrawnKestal(32, 32);
    ASSERT_NE(view, nullptr);
    MainView other(32, 32);
    KitObjectRef plain = KitObjectCreate();
    // Its address stands for a pointer that is not null and yet belongs to no kit object.
    int local = 0;
    // Functions that return no error code are wrapped to return lastError() instead. The create
    // rows return 0 if a view is made after all, which does not match the expected code.
    const std::vector<Refusal> table = {
        {"render of null", [] { return KSRenderHostDrawnKestal(nullptr, 0, 32, 32); }, KS_ERROR_BAD_HANDLE},
        {"render of a main view", [&] { return KSRenderHostDrawnKestal(other.view, 0, 32, 32); }, KS_ERROR_BAD_HANDLE},
        {"render of a plain kit object", [&] { return KSRenderHostDrawnKestal(plain, 0, 32, 32); },
         KS_ERROR_BAD_HANDLE},
        {"render of no kit object", [&] { return KSRenderHostDrawnKestal(&local, 0, 32, 32); }, KS_ERROR_BAD_HANDLE},
        {"zero width", [&] { return KSRenderHostDrawnKestal(view, host.fbo(), 0, 32); }, KS_ERROR_INVALID_ARGUMENT},
        {"negative height", [&] { return KSRenderHostDrawnKestal(view, host.fbo(), 32, -4); },
         KS_ERROR_INVALID_ARGUMENT},
        {"huge size", [&] { return KSRenderHostDrawnKestal(view, host.fbo(), 1 << 30, 32); }, KS_ERROR_TOO_LARGE},
        {"no such framebuffer", [&] { return KSRenderHostDrawnKestal(view, 4242, 32, 32); }, KS_ERROR_INVALID_ARGUMENT},
        {"callback of null", [] { return KSSetRedrawCallback(nullptr, nullptr, nullptr); }, KS_ERROR_BAD_HANDLE},
        {"callback of a main view", [&] { return KSSetRedrawCallback(other.view, nullptr, nullptr); },
         KS_ERROR_BAD_HANDLE},
        {"capture", [&] { return KSCaptureViewToFile(view, "/nonexistent/x.png", KS_CAPTURE_PNG); },
         KS_ERROR_UNSUPPORTED},
        {"frame callback",
         [&] {
             KSSetGetFrameCallback(view, nullptr, nullptr);
             return lastError();
         },
         KS_ERROR_UNSUPPORTED},
        {"null plane",
         [&] {
             TestPicture p(16, 16);
             YUV_IMAGE r = p.record();
             // The other fields stay valid, so the missing plane is the only reason for a refusal.
             r.u = nullptr;
             KSShowYUV420Image(view, &r);
             return lastError();
         },
         KS_ERROR_INVALID_ARGUMENT},
        {"view of zero width", [] { return KSCreateHostDrawnKestal(0, 10) ? 0 : lastError(); },
         KS_ERROR_INVALID_ARGUMENT},
        {"view of negative height", [] { return KSCreateHostDrawnKestal(10, -1) ? 0 : lastError(); },
         KS_ERROR_INVALID_ARGUMENT},
        {"view too wide", [] { return KSCreateHostDrawnKestal(100000, 10) ? 0 : lastError(); }, KS_ERROR_TOO_LARGE},
    };
    // Made current after the main view was created, so that the render rows are refused for their
    // arguments and not for want of a context.
    ASSERT_TRUE(host.makeCurrent());
    for (const Refusal &r : table) {
        // Without this, a row that sets no error could pass on the one left by the row before.
        KSClearLastError();
        std::string text;
        EXPECT_EQ(r.call(), r.code) << r.what;
        EXPECT_EQ(lastError(&text), r.code) << r.what;
        EXPECT_FALSE(text.empty()) << r.what;
    }
    // NaN and infinite settings are stored as unset, as on every view; the render still draws.
    KSSetDefaultAspectRatio(view, NAN, 1);
    KSSetGeometricScaleFactor(view, INFINITY);
    EXPECT_EQ(KSRenderHostDrawnKestal(view, host.fbo(), 32, 32), KS_OK);
    // No context current on the thread.
    std::thread([&] {
        KSClearLastError();
        // A new thread starts with no current context, whatever the main thread has. Handle and
        // size are valid, so the missing context is what gets reported.
        EXPECT_EQ(KSRenderHostDrawnKestal(view, 0, 32, 32), KS_ERROR_GL);
        std::string text;
        EXPECT_EQ(lastError(&text), KS_ERROR_GL);
        EXPECT_NE(text.find("no OpenGL context"), std::string::npos) << text;
    }).join();
    KSDestroyKestal(view);
    KitRelease(plain);
}

// Pushes from another thread while the host renders: each render shows one whole picture.
TEST(HostDrawnThreads, PushesWhileTheHostRenders) {
    OwnContext host(Profile::Core, 64, 64);
    ASSERT_TRUE(host.ok());
    KSHANDLE view = KSCreateHostDrawnKestal(64, 64);
    Redraws redraws;
    KSSetRedrawCallback(view, Redraws::call, &redraws);
    // A fixed number of pictures, rendered against until the last one is in (however slowly
    // the pusher gets its turns on a loaded machine).
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        TestPicture a(64, 64), b(64, 64);
        a.fill(81, 90, 240);
        b.fill(145, 54, 34);
        // Odd turns push b, so the last picture, i = 299, is b. The check after the loop relies on
        // this.
        for (int i = 0; i < 300; ++i) {
            const YUV_IMAGE r = (i % 2 ? b : a).record();
            KSShowYUV420Image(view, &r);
        }
        // Set after the last push has returned, so a render begun after seeing it must show that
        // picture.
        done = true;
    });
    ASSERT_TRUE(host.makeCurrent());
    const std::array<double, 3> ca = testutil::expectedRGB(81, 90, 240, 64),
                                cb = testutil::expectedRGB(145, 54, 34, 64);
    auto is = [](const unsigned char *p, const std::array<double, 3> &c) {
        return std::abs(p[0] - c[0]) <= 3 && std::abs(p[1] - c[1]) <= 3 && std::abs(p[2] - c[2]) <= 3;
    };
    int renders = 0;
    for (bool last = false; !last; ++renders) {
        // Read before the render, not after: the pass that sees true still renders once more, and
        // that render has the last picture.
        last = done.load();
        if (KSRenderHostDrawnKestal(view, host.fbo(), 64, 64) != KS_OK) {
            ADD_FAILURE() << "render " << renders << " failed";
            // Leaves the loop instead of the function, because destroying a thread that has not
            // been joined ends the program.
            break;
        }
        const Image img = host.read();
        // Two rows near opposite ends of the picture. One colour above and the other below would
        // mean that a push replaced the planes in the middle of a render.
        const unsigned char *top = img.at(32, 2), *bottom = img.at(32, 61);
        // The first renders may come before the first push, when there is no picture to show yet.
        const bool black = top[0] < 3 && top[1] < 3 && top[2] < 3 && bottom[0] < 3;
        EXPECT_TRUE(black || (is(top, ca) && is(bottom, ca)) || (is(top, cb) && is(bottom, cb)))
            << "render " << renders << ": " << rgbAt(img, 32, 2) << " over " << rgbAt(img, 32, 61);
        if (last) {
            EXPECT_TRUE(is(top, cb) && is(bottom, cb)) << "the last picture is not the one shown";
        }
    }
    pusher.join();
    // Read after the join, so all pushes are counted. Exactly 300 also means that renders ask for
    // no redraw themselves.
    EXPECT_EQ(redraws.count.load(), 300);
    // KSUpdate asks the host for a redraw too; without a callback nothing is called.
    const int before = redraws.count.load();
    KSUpdate(view);
    EXPECT_EQ(redraws.count.load(), before + 1);
    // From here on the count must stand still, through the update and the push that follow.
    KSSetRedrawCallback(view, nullptr, nullptr);
    KSUpdate(view);
    const TestPicture grey(64, 64);
    const YUV_IMAGE r = grey.record();
    KSShowYUV420Image(view, &r);
    EXPECT_EQ(redraws.count.load(), before + 1);
    KSDestroyKestal(view);
}

// The C++ layer's typed view: no cast at any call, and the same pixels.
TEST(HostDrawnCpp, RendersThroughTheTypedView) {
    OwnContext host(Profile::Core, 48, 32);
    ASSERT_TRUE(host.ok());
    kestal::HostDrawnView view = kestal::HostDrawnView::create(48, 32);
    ASSERT_TRUE(view);
    TestPicture picture(48, 32);
    picture.fill(145, 54, 34);
    view.showYUV420Image(picture.record());
    ASSERT_TRUE(host.makeCurrent());
    ASSERT_EQ(view.render(host.fbo(), 48, 32), KS_OK);
    const std::array<double, 3> rgb = testutil::expectedRGB(145, 54, 34, 32);
    const Image img = host.read();
    const unsigned char *p = img.at(24, 16);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], rgb[c], 3);
    // The picture has the size of the framebuffer, so its region reaches the right edge at 48.
    EXPECT_EQ(view.displayRegion().right, 48);
    // Called while the host's context is still current, and leaves the typed view empty, which the
    // next line checks.
    view.destroy();
    EXPECT_FALSE(view);
}

} // namespace
