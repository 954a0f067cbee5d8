// SPDX-License-Identifier: MIT
// What kit leaves of a host's own state on X11: the calling thread's current EGL or GLX
// context after every call that may draw, the host's X error handler, and a process that
// outlives its X server.
//
// This program has a main() of its own: the host's X error handler is installed before kit
// starts on an Xvfb of the program's own; run with --lost-server-child it is instead the host
// whose X server dies (a process of its own, with a server of its own).
#include "support/x11_fixture.h"
#include "support/yuv_test_util.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include "kit/x11/X11Backend.h"
#include "layerview/DisplayLayerView.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <epoxy/glx.h>

#include <poll.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace x11test;
using testutil::SeenEvents;

namespace {

// The host's own X error handler: the errors it was given.
std::mutex g_hostErrorsMutex;
std::vector<XErrorEvent> g_hostErrors;
int hostErrorHandler(Display *, XErrorEvent *e) {
    std::lock_guard<std::mutex> g(g_hostErrorsMutex);
    g_hostErrors.push_back(*e);
    return 0;
}
int hostErrorsAbout(XID id, int code) {
    std::lock_guard<std::mutex> g(g_hostErrorsMutex);
    int n = 0;
    for (const XErrorEvent &e : g_hostErrors) n += e.resourceid == id && e.error_code == code;
    return n;
}

// kit's log lines, from any thread.
struct LogLines {
    std::mutex m;
    std::vector<std::string> lines;
    static void handler(const char *line, void *self) {
        auto *l = static_cast<LogLines *>(self);
        std::lock_guard<std::mutex> g(l->m);
        l->lines.emplace_back(line);
    }
    int containing(const char *text) {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (const std::string &s : lines) n += s.find(text) != std::string::npos;
        return n;
    }
};

// A host's own GL context, current on the calling thread: EGL (OpenGL ES bound, drawing to a
// pbuffer of its own) or GLX (drawing to an X window of the host's own connection). Each can
// tell whether it is still what the thread has current, and whether the host's drawing still
// works there.
class HostContext {
public:
    virtual ~HostContext() = default;
    virtual bool makeCurrent() = 0;
    // What the thread has current now differs from the host's: a description, or empty.
    virtual std::string changed() const = 0;
    // Clears to a colour and reads it back through the host's context.
    std::array<unsigned char, 4> clearAndRead(float r, float g, float b) {
        std::array<unsigned char, 4> px{};
        glViewport(0, 0, 8, 8);
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
};

class HostEGL final : public HostContext {
public:
    HostEGL() {
        dpy_ = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (dpy_ == EGL_NO_DISPLAY || !eglInitialize(dpy_, nullptr, nullptr)) return;
        // clang-format off
        const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
        // clang-format on
        EGLConfig cfg = nullptr;
        EGLint n = 0;
        if (!eglChooseConfig(dpy_, want, &cfg, 1, &n) || n < 1) return;
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        ctx_ = eglCreateContext(dpy_, cfg, EGL_NO_CONTEXT, version);
        const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
        pbuffer_ = eglCreatePbufferSurface(dpy_, cfg, size);
    }
    ~HostEGL() override {
        if (eglGetCurrentContext() == ctx_) eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (pbuffer_ != EGL_NO_SURFACE) eglDestroySurface(dpy_, pbuffer_);
        if (ctx_ != EGL_NO_CONTEXT) eglDestroyContext(dpy_, ctx_);
        eglBindAPI(EGL_OPENGL_API);
    }
    bool makeCurrent() override {
        return ctx_ != EGL_NO_CONTEXT && pbuffer_ != EGL_NO_SURFACE && eglBindAPI(EGL_OPENGL_ES_API) &&
               eglMakeCurrent(dpy_, pbuffer_, pbuffer_, ctx_);
    }
    std::string changed() const override {
        std::string out;
        if (eglGetCurrentContext() != ctx_) out += " context";
        if (eglGetCurrentDisplay() != dpy_) out += " display";
        if (eglGetCurrentSurface(EGL_DRAW) != pbuffer_) out += " draw surface";
        if (eglGetCurrentSurface(EGL_READ) != pbuffer_) out += " read surface";
        if (eglQueryAPI() != EGL_OPENGL_ES_API) out += " bound API";
        return out;
    }

private:
    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLContext ctx_ = EGL_NO_CONTEXT;
    EGLSurface pbuffer_ = EGL_NO_SURFACE;
};

class HostGLX final : public HostContext {
public:
    explicit HostGLX(Display *x) : x_(x) {
        // clang-format off
        const int want[] = {GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RED_SIZE, 8,
                            GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DOUBLEBUFFER, True, None};
        // clang-format on
        int n = 0;
        GLXFBConfig *configs = glXChooseFBConfig(x_, DefaultScreen(x_), want, &n);
        if (!configs || n < 1) return;
        XVisualInfo *vi = glXGetVisualFromFBConfig(x_, configs[0]);
        if (vi) {
            XSetWindowAttributes a{};
            a.colormap = XCreateColormap(x_, DefaultRootWindow(x_), vi->visual, AllocNone);
            win_ = XCreateWindow(x_, DefaultRootWindow(x_), 0, 0, 8, 8, 0, vi->depth, InputOutput, vi->visual,
                                 CWColormap, &a);
            XMapWindow(x_, win_);
            XSync(x_, False);
            XFree(vi);
            ctx_ = glXCreateNewContext(x_, configs[0], GLX_RGBA_TYPE, nullptr, True);
        }
        XFree(configs);
    }
    ~HostGLX() override {
        if (glXGetCurrentContext() == ctx_) glXMakeContextCurrent(x_, None, None, nullptr);
        if (ctx_) glXDestroyContext(x_, ctx_);
        if (win_) XDestroyWindow(x_, win_);
        XSync(x_, False);
    }
    bool makeCurrent() override { return ctx_ && glXMakeContextCurrent(x_, win_, win_, ctx_); }
    std::string changed() const override {
        std::string out;
        if (glXGetCurrentContext() != ctx_) out += " context";
        if (glXGetCurrentDrawable() != win_) out += " draw drawable";
        if (glXGetCurrentReadDrawable() != win_) out += " read drawable";
        return out;
    }

private:
    Display *x_;
    ::Window win_ = 0;
    GLXContext ctx_ = nullptr;
};

std::array<int, 3> rgbOf(int Y, int U, int V, int height) {
    auto c = testutil::expectedRGB(Y, U, V, height);
    return {int(std::lround(c[0])), int(std::lround(c[1])), int(std::lround(c[2]))};
}

// The centre pixel of what a view presents.
bool viewShows(KitObjectRef view, const std::array<int, 3> &rgb) {
    double f[4] = {0, 0, 0, 0};
    KitViewGetFrame(view, f);
    const int w = int(f[2]), h = int(f[3]);
    if (w < 1 || h < 1) return false;
    std::vector<unsigned char> px(size_t(w) * h * 4);
    if (!KitViewReadPixels(view, px.data(), w * 4)) return false;
    return near(&px[(size_t(h / 2) * w + w / 2) * 4], rgb[0], rgb[1], rgb[2]);
}

class HostStateTest : public X11Test {
protected:
    // Runs every call of kit.h and kestal.h that may make a context current, on the main
    // thread and (the pushes) on a thread of the host's, with the host's own context current
    // before each; after each the thread has the host's context current still and the host's
    // drawing works. kit's own drawing works too: the view shows what was pushed.
    void everyCallLeavesTheContext(const std::function<std::unique_ptr<HostContext>()> &makeHost) {
        LogLines log;
        KitLogSetHandler(LogLines::handler, &log);
        std::unique_ptr<HostContext> host = makeHost();
        ASSERT_TRUE(host->makeCurrent());
        ASSERT_EQ(host->changed(), "");

        testutil::TestPicture pic(160, 120);
        pic.fill(150, 60, 190);
        const YUV_IMAGE rec = pic.record();
        const auto rgb = rgbOf(150, 60, 190, 120);
        KitObjectRef win = nullptr, content = nullptr, text = KitStringCreate("Host");
        KSHANDLE view = nullptr;
        SeenEvents seen;
        std::vector<unsigned char> pixels(320 * 240 * 4);
        struct Case {
            const char *call;
            std::function<void()> run;
        };
        // clang-format off
        const Case cases[] = {
            {"KitWindowCreate", [&] { win = KitWindowCreate(320, 240, "host state"); content = KitWindowContentView(win); }},
            {"KitWindowSetEventHandler", [&] { KitWindowSetEventHandler(win, SeenEvents::handler, &seen); }},
            {"KSCreateKestal", [&] { FRAME_RECT f{0, 0, 320, 240}; view = KSCreateKestal(content, &f); }},
            {"KSShowYUV420Image", [&] { KSShowYUV420Image(view, &rec); }},
            {"KSSetOSDMessage", [&] { KSSetOSDMessage(view, text, 1); }},
            {"KSSetDisplayResizeMode", [&] { KSSetDisplayResizeMode(view, 1); }},
            {"KSSetDefaultAspectRatio", [&] { KSSetDefaultAspectRatio(view, 4, 3); }},
            {"KSUpdate", [&] { KSUpdate(view); }},
            {"KitRunLoopRunFor", [&] { KitRunLoopRunFor(0.05); }},
            {"KitRunLoopDispatch", [&] { KSUpdate(view); KitRunLoopDispatch(); }},
            {"KSShowYUV420Image from a host thread", [&] {
                 std::string changed;
                 std::thread([&] {
                     std::unique_ptr<HostContext> own = makeHost();
                     if (!own->makeCurrent()) { changed = "not made current"; return; }
                     KSShowYUV420Image(view, &rec);
                     KSSetOSDMessage(view, text, 1);
                     changed = own->changed();
                     const auto px = own->clearAndRead(0, 1, 0);
                     if (px[1] != 255 || px[0] != 0) changed += " drawing";
                 }).join();
                 EXPECT_EQ(changed, "") << "on the pushing thread";
             }},
            {"KitViewReadPixels", [&] { EXPECT_TRUE(viewShows(static_cast<KitObjectRef>(view), rgb)); }},
            {"KitWindowReadPixels", [&] { EXPECT_EQ(KitWindowReadPixels(win, pixels.data(), 320 * 4), 1); }},
            {"KitViewSetFrame", [&] { KitViewSetFrame(static_cast<KitObjectRef>(view), 10, 10, 200, 150); }},
            {"KitViewSetFrame and a display pass", [&] { KSShowYUV420Image(view, &rec); KitRunLoopRunFor(0.05); }},
            {"KitViewRemoveFromSuperview", [&] { KitViewRemoveFromSuperview(static_cast<KitObjectRef>(view)); }},
            {"KSDestroyKestal", [&] { KSDestroyKestal(view); }},
            {"KitRelease of the window", [&] { KitRelease(win); }},
        };
        // clang-format on
        float shade = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.call);
            c.run();
            EXPECT_EQ(host->changed(), "") << "changed after " << c.call;
            // The host's own drawing goes on in its context, with what it left bound.
            shade = shade > 0.9f ? 0.1f : shade + 0.1f;
            const auto px = host->clearAndRead(shade, 0, 1);
            EXPECT_NEAR(px[0], shade * 255, 2);
            EXPECT_EQ(px[2], 255);
        }
        KitRelease(text);
        KitRunLoopRunFor(0.05);
        KitLogSetHandler(nullptr, nullptr);
        EXPECT_EQ(log.containing("eglMakeCurrent failed"), 0);
        EXPECT_EQ(log.containing("could not"), 0);
    }
};

TEST_F(HostStateTest, EveryCallLeavesTheHostsEGLContextCurrent) {
    everyCallLeavesTheContext([] { return std::make_unique<HostEGL>(); });
}

TEST_F(HostStateTest, EveryCallLeavesTheHostsGLXContextCurrentAndKitStillDraws) {
    everyCallLeavesTheContext([this] { return std::make_unique<HostGLX>(x_); });
}

// Errors of the host's own connection go to the handler the host installed before kit
// started; errors of kit's own connection stay kit's (logged, not passed on).
TEST_F(HostStateTest, TheHostsErrorHandlerGetsItsOwnErrors) {
    LogLines log;
    KitLogSetHandler(LogLines::handler, &log);
    const XID notAWindow = 0x3ffff01;
    XMapWindow(x_, notAWindow);
    XSync(x_, False);
    KitRunLoopRunFor(0.02);
    EXPECT_EQ(hostErrorsAbout(notAWindow, BadWindow), 1);
    EXPECT_EQ(log.containing("X error"), 0);

    const XID notKitsWindow = 0x3ffff02;
    Display *kits = kit::eventConnection();
    ASSERT_NE(kits, nullptr);
    XMapWindow(kits, notKitsWindow);
    XSync(kits, False);
    KitRunLoopRunFor(0.02);
    EXPECT_EQ(hostErrorsAbout(notKitsWindow, BadWindow), 0);
    EXPECT_EQ(log.containing("X error BadWindow"), 1);
    KitLogSetHandler(nullptr, nullptr);
}

// The host's process outlives its X server: kit's windows let their native windows go, the
// host hears of it once, and pushes go on into views of both kinds, with an OSD text, drawn off
// screen and read back.
TEST(HostStateProcess, TheHostLivesOnWhenTheXServerDies) {
    char self[4096] = {0};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    Process child;
    ASSERT_TRUE(child.start({self, "--lost-server-child"}, {"KESTAL_LOG=warning"}));
    const int status = child.wait(240);
    EXPECT_EQ(status, 0) << child.out() << child.err();
    EXPECT_NE(child.out().find("the host lives on"), std::string::npos) << child.out();
    EXPECT_NE(child.err().find("connection to the X server"), std::string::npos) << child.err();
}

// The child's side: each failure ends it with a status of its own.
int lostServerChild() {
    XServer server;
    if (!server.start(640, 480)) return 10;
    ::setenv("DISPLAY", server.display().c_str(), 1);
    if (!KitInit(KIT_BACKEND_X11)) return 11;
    KitObjectRef win = KitWindowCreate(320, 240, "lost server");
    if (!win) return 12;
    SeenEvents seen;
    KitWindowSetEventHandler(win, SeenEvents::handler, &seen);
    FRAME_RECT frame{0, 0, 320, 240};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(win), &frame);
    if (!view) return 13;
    const auto viewRef = static_cast<KitObjectRef>(view);
    auto layered = kit::make<kestal::DisplayLayerView>(kit::Rect(0, 0, 80, 60));
    asView(KitWindowContentView(win))->addSubview(layered.get());
    KitObjectRef text = KitStringCreate("Lost");
    KSSetOSDMessage(view, text, 1);
    KitRunLoopRunFor(0.05);
    if (!KitViewNativeHandle(viewRef) || !KitViewNativeHandle(layered->handle())) return 14;
    // A host loop's descriptor, which waits on the X connection too until it breaks.
    const int hostLoop = KitRunLoopGetDescriptor();
    if (hostLoop < 0) return 23;

    testutil::TestPicture before(160, 120), after(160, 120);
    before.fill(150, 60, 190);
    after.fill(90, 200, 70);
    const YUV_IMAGE recs[2] = {before.record(), after.record()};
    const PlayYUVImage plays[2] = {before.play(), after.play()};
    std::atomic<int> phase{0};
    std::atomic<int> pushes[2] = {0, 0};
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        while (!stop.load()) {
            const int p = phase.load();
            KSShowYUV420Image(view, &recs[p]);
            layered->drawYUVImage(&plays[p]);
            ++pushes[p];
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto lost = [&] { return seen.ofType(KIT_EVENT_CONNECTION_LOST).size(); };
    int status = 0;
    if (!pumpUntil([&] { return pushes[0].load() >= 5; }, 60)) status = 15;
    if (!status) {
        server.stop();
        // The pushes go on while kit finds out, and after.
        if (!pumpUntil([&] { return lost() > 0; }, 60)) status = 16;
    }
    if (!status) {
        phase = 1;
        if (!pumpUntil([&] { return pushes[1].load() >= 10; }, 60)) status = 17;
    }
    KSSetOSDMessage(view, text, 1);
    const auto shown = rgbOf(90, 200, 70, 120);
    if (!status && !pumpUntil([&] { return viewShows(viewRef, shown) && viewShows(layered->handle(), shown); }, 30))
        status = 18;
    if (!status && (KitViewNativeHandle(viewRef) || KitWindowNativeHandle(win))) status = 19;
    if (!status && KitWindowCreate(100, 100, "after") != nullptr) status = 20;
    if (!status && KitWindowCreateForNative(1) != nullptr) status = 21;
    KitRunLoopRunFor(0.2);
    if (!status && lost() != 1) status = 22;
    stop = true;
    pusher.join();
    // With the work done, the host's loop sleeps: the dead connection does not wake it.
    auto idle = [&] {
        KitRunLoopDispatch();
        pollfd p{hostLoop, POLLIN, 0};
        return ::poll(&p, 1, 100) == 0;
    };
    if (!status && !pumpUntil(idle, 30)) status = 24;
    KSDestroyKestal(view);
    layered->removeFromSuperview();
    layered = nullptr;
    KitRelease(text);
    KitRelease(win);
    KitRunLoopRunFor(0.05);
    if (!status) std::printf("the host lives on after %d and %d pushes\n", pushes[0].load(), pushes[1].load());
    std::fflush(stdout);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--lost-server-child") == 0) return lostServerChild();
    ::testing::InitGoogleTest(&argc, argv);
    XServer server;
    if (!GTEST_FLAG_GET(list_tests)) {
        if (!server.start()) {
            std::fprintf(stderr, "host_state_x11_test: Xvfb could not be started\n");
            return 1;
        }
        ::setenv("DISPLAY", server.display().c_str(), 1);
        XInitThreads();
        // The host's own handler, in force before kit starts.
        XSetErrorHandler(hostErrorHandler);
        if (!KitInit(KIT_BACKEND_X11)) {
            std::fprintf(stderr, "host_state_x11_test: kit could not start on %s\n", server.display().c_str());
            return 1;
        }
    }
    testutil::installGLErrorListener();
    return RUN_ALL_TESTS();
}
