// SPDX-License-Identifier: MIT
// Hosts on kit's Wayland backend, through kit.h: kit started on the host's own connection
// (KitInitWithWaylandDisplay), kit windows embedded in a top-level surface the host made with
// libwayland itself (KitWindowCreateForWaylandSurface, KitWindowSetHostSize), input going to
// the host's surface or to kit's, and the two sides' event queues kept apart. What the
// compositor shows is read from weston's screenshots.
//
// This program has a main() of its own: the host connects to a weston of the program's own and
// starts kit on that connection before any test runs.
#include "process_util.h"
#include "support/gl_test_util.h"
#include "support/wayland_fixture.h"
#include "support/yuv_test_util.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include "kit/Window.h"

#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace proc;
using namespace wltest;

namespace wltest {
Weston &compositor() {
    static Weston w;
    return w;
}
} // namespace wltest

namespace {

// The host: its own connection, its globals and its seat's pointer, all on the connection's
// default queue, which only the host dispatches.
struct Host {
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_compositor *compositor = nullptr;
    wl_shm *shm = nullptr;
    xdg_wm_base *wm = nullptr;
    wl_seat *seat = nullptr;
    wl_pointer *pointer = nullptr;
    // Pointer events the host's own surfaces got: enters and button presses, by surface.
    std::vector<wl_surface *> entered, pressed;
    wl_surface *under = nullptr;

    // Dispatches what the host's queue holds, after a round trip.
    void roundTrip() { wl_display_roundtrip(display); }
};
Host g_host;

void onGlobal(void *, wl_registry *r, uint32_t name, const char *iface, uint32_t version) {
    if (std::strcmp(iface, wl_compositor_interface.name) == 0)
        g_host.compositor = static_cast<wl_compositor *>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
    else if (std::strcmp(iface, wl_shm_interface.name) == 0)
        g_host.shm = static_cast<wl_shm *>(wl_registry_bind(r, name, &wl_shm_interface, 1));
    else if (std::strcmp(iface, xdg_wm_base_interface.name) == 0)
        g_host.wm = static_cast<xdg_wm_base *>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
    else if (std::strcmp(iface, wl_seat_interface.name) == 0 && !g_host.seat)
        g_host.seat = static_cast<wl_seat *>(wl_registry_bind(r, name, &wl_seat_interface, std::min(version, 5u)));
}
void onGlobalRemove(void *, wl_registry *, uint32_t) {}
const wl_registry_listener kRegistry = {onGlobal, onGlobalRemove};
void onPing(void *, xdg_wm_base *wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); }
const xdg_wm_base_listener kWm = {onPing};

void pointerEnter(void *, wl_pointer *, uint32_t, wl_surface *s, wl_fixed_t, wl_fixed_t) {
    g_host.entered.push_back(s);
    g_host.under = s;
}
void pointerLeave(void *, wl_pointer *, uint32_t, wl_surface *) { g_host.under = nullptr; }
void pointerMotion(void *, wl_pointer *, uint32_t, wl_fixed_t, wl_fixed_t) {}
void pointerButton(void *, wl_pointer *, uint32_t, uint32_t, uint32_t, uint32_t state) {
    if (state == WL_POINTER_BUTTON_STATE_PRESSED) g_host.pressed.push_back(g_host.under);
}
void pointerAxis(void *, wl_pointer *, uint32_t, uint32_t, wl_fixed_t) {}
void pointerFrame(void *, wl_pointer *) {}
void pointerAxisSource(void *, wl_pointer *, uint32_t) {}
void pointerAxisStop(void *, wl_pointer *, uint32_t, uint32_t) {}
void pointerAxisDiscrete(void *, wl_pointer *, uint32_t, int32_t) {}
void pointerAxis120(void *, wl_pointer *, uint32_t, int32_t) {}
const wl_pointer_listener kPointer = {pointerEnter,        pointerLeave,  pointerMotion,     pointerButton,
                                      pointerAxis,         pointerFrame,  pointerAxisSource, pointerAxisStop,
                                      pointerAxisDiscrete, pointerAxis120};

void seatCapabilities(void *, wl_seat *seat, uint32_t caps) {
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !g_host.pointer) {
        g_host.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(g_host.pointer, &kPointer, nullptr);
    }
}
void seatName(void *, wl_seat *, const char *) {}
const wl_seat_listener kSeat = {seatCapabilities, seatName};

// The host's connection to the program's weston, and kit started on it.
bool connectAndStartKit() {
    g_host.display = wl_display_connect(nullptr);
    if (!g_host.display) return false;
    g_host.registry = wl_display_get_registry(g_host.display);
    wl_registry_add_listener(g_host.registry, &kRegistry, nullptr);
    g_host.roundTrip();
    if (!g_host.compositor || !g_host.shm || !g_host.wm || !g_host.seat) return false;
    xdg_wm_base_add_listener(g_host.wm, &kWm, nullptr);
    wl_seat_add_listener(g_host.seat, &kSeat, nullptr);
    g_host.roundTrip();
    return KitInitWithWaylandDisplay(g_host.display) == 1;
}

// Runs kit's main loop and the host's queue together until `done` holds, at most `seconds`.
bool pumpBoth(const std::function<bool()> &done, double seconds = 20) {
    auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        wl_display_dispatch_pending(g_host.display);
        wl_display_flush(g_host.display);
        if (done()) return true;
        if (Clock::now() > until) return false;
        KitRunLoopRunFor(0.01);
        g_host.roundTrip();
    }
}

// A shared-memory buffer of one colour. It lives as long as the window that shows it: the
// compositor may read it again after releasing it (weston's CPU renderer shows what the surface
// last had).
struct HostBuffer {
    wl_buffer *buffer = nullptr;
    void *data = MAP_FAILED;
    size_t size = 0;
    HostBuffer(int width, int height, uint32_t xrgb) {
        size = static_cast<size_t>(width) * height * 4;
        const int fd = ::memfd_create("host", MFD_CLOEXEC);
        if (fd < 0) return;
        if (::ftruncate(fd, static_cast<off_t>(size)) == 0)
            data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data != MAP_FAILED) {
            auto *px = static_cast<uint32_t *>(data);
            for (size_t i = 0; i < size / 4; ++i) px[i] = xrgb;
            wl_shm_pool *pool = wl_shm_create_pool(g_host.shm, fd, static_cast<int32_t>(size));
            buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
            wl_shm_pool_destroy(pool);
        }
        ::close(fd);
    }
    ~HostBuffer() {
        if (buffer) wl_buffer_destroy(buffer);
        if (data != MAP_FAILED) ::munmap(data, size);
    }
};

// A top-level window of the host's: an xdg-shell surface showing one colour.
class HostWindow {
public:
    explicit HostWindow(const char *title) {
        surface = wl_compositor_create_surface(g_host.compositor);
        xdgSurface_ = xdg_wm_base_get_xdg_surface(g_host.wm, surface);
        static const xdg_surface_listener surfaceListener = {[](void *self, xdg_surface *s, uint32_t serial) {
            xdg_surface_ack_configure(s, serial);
            static_cast<HostWindow *>(self)->configured_ = true;
        }};
        xdg_surface_add_listener(xdgSurface_, &surfaceListener, this);
        toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
        static const xdg_toplevel_listener toplevelListener = {
            [](void *, xdg_toplevel *, int32_t, int32_t, wl_array *) {}, [](void *, xdg_toplevel *) {},
            [](void *, xdg_toplevel *, int32_t, int32_t) {}, [](void *, xdg_toplevel *, wl_array *) {}};
        xdg_toplevel_add_listener(toplevel_, &toplevelListener, this);
        xdg_toplevel_set_title(toplevel_, title);
        wl_surface_commit(surface);
        for (int i = 0; i < 50 && !configured_; ++i) g_host.roundTrip();
    }
    ~HostWindow() { destroy(); }

    // Shows `xrgb` at width x height and commits.
    void show(int width, int height, uint32_t xrgb) {
        buffers_.push_back(std::make_unique<HostBuffer>(width, height, xrgb));
        wl_surface_attach(surface, buffers_.back()->buffer, 0, 0);
        wl_surface_damage_buffer(surface, 0, 0, width, height);
        xdg_surface_set_window_geometry(xdgSurface_, 0, 0, width, height);
        commit();
    }
    void commit() {
        wl_surface_commit(surface);
        wl_display_flush(g_host.display);
    }
    void destroy() {
        if (!surface) return;
        xdg_toplevel_destroy(toplevel_);
        xdg_surface_destroy(xdgSurface_);
        wl_surface_destroy(surface);
        surface = nullptr;
        g_host.roundTrip();
        buffers_.clear();
    }
    bool configured() const { return configured_; }

    wl_surface *surface = nullptr;

private:
    xdg_surface *xdgSurface_ = nullptr;
    xdg_toplevel *toplevel_ = nullptr;
    bool configured_ = false;
    std::vector<std::unique_ptr<HostBuffer>> buffers_;
};

// A picture of one colour, to find on weston's output.
testutil::Image solidImage(int width, int height, int r, int g, int b) {
    testutil::Image img;
    img.width = width;
    img.height = height;
    img.rgba.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = static_cast<unsigned char>(r);
        img.rgba[i + 1] = static_cast<unsigned char>(g);
        img.rgba[i + 2] = static_cast<unsigned char>(b);
        img.rgba[i + 3] = 255;
    }
    return img;
}

// Where `img` shows on the output, once it does; kit's loop and the host's queue run meanwhile.
std::optional<std::pair<int, int>> waitShown(const std::function<testutil::Image()> &img, double seconds = 30) {
    return waitForImage(
        [&] {
            wl_display_dispatch_pending(g_host.display);
            wl_display_flush(g_host.display);
            return img();
        },
        seconds);
}

// The host's own colour, (0x20, 0x50, 0xc0). weston's CPU renderer blends even XRGB buffers by
// their unused byte: it is 0xff.
constexpr uint32_t kBlue = 0xff2050c0;

// ---- Starting on the host's connection ----

TEST(HostWayland, KitRunsOnTheHostsConnection) {
    EXPECT_EQ(KitWaylandDisplay(), g_host.display);
    EXPECT_EQ(KitGetBackend(), KIT_BACKEND_WAYLAND);
    EXPECT_STREQ(KitGetBackendName(), "wayland");
    // Again on the same connection: kit runs there already.
    EXPECT_EQ(KitInitWithWaylandDisplay(g_host.display), 1);
    EXPECT_EQ(KitInit(KIT_BACKEND_WAYLAND), 1);
    testutil::LogCapture log;
    // Another connection, or none: refused, and kit stays on the host's.
    wl_display *other = wl_display_connect(nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(KitInitWithWaylandDisplay(other), 0);
    EXPECT_EQ(KitInitWithWaylandDisplay(nullptr), 0);
    EXPECT_TRUE(log.contains("KitInitWithWaylandDisplay: kit runs already on another connection or backend; refused"));
    EXPECT_EQ(KitWaylandDisplay(), g_host.display);
    wl_display_disconnect(other);
}

// ---- Embedding ----

// A kit window in the host's top-level surface: the view shows at its frame in the host's
// surface, the window follows the size the host gives it, and when the kit window goes the
// host's surface shows its own picture again and goes on working.
TEST(HostWayland, AKitWindowInTheHostsSurfaceShowsItsViewsAndFollowsTheHostsSize) {
    HostWindow host("host");
    ASSERT_TRUE(host.configured());
    host.show(400, 300, kBlue);
    auto hostAt = waitShown([] { return solidImage(400, 300, 0x20, 0x50, 0xc0); });
    ASSERT_TRUE(hostAt) << "weston does not show the host's surface";

    KitObjectRef win = KitWindowCreateForWaylandSurface(g_host.display, host.surface, 400, 300);
    ASSERT_NE(win, nullptr);
    const unsigned long kitSurface = KitWindowNativeHandle(win);
    EXPECT_NE(kitSurface, 0ul);
    EXPECT_NE(kitSurface, reinterpret_cast<unsigned long>(host.surface));
    double frame[4];
    KitViewGetFrame(KitWindowContentView(win), frame);
    EXPECT_EQ(frame[2], 400);
    EXPECT_EQ(frame[3], 300);
    SeenEvents seen;
    ASSERT_EQ(KitWindowSetEventHandler(win, SeenEvents::handler, &seen), 1);
    kit::View *content = asView(KitWindowContentView(win));
    auto back = makeColourView(kit::Rect(0, 0, 400, 300)); // follows the window's size
    back->colour = {0, 1, 0};
    back->setAutoresizingMask(kit::ViewWidthSizable | kit::ViewHeightSizable);
    content->addSubview(back.get());
    auto red = makeColourView(kit::Rect(50, 40, 200, 120)); // held to the lower-left corner
    content->addSubview(red.get());
    host.commit(); // kit's subsurface takes its place with the host's commit
    ASSERT_TRUE(pumpBoth([&] { return red->draws > 0 && back->draws > 0; }));

    testutil::Image img = testutil::readWindow(win, 400, 300);
    ASSERT_FALSE(img.empty());
    EXPECT_TRUE(near(img.at(150, 300 - 40 - 60), 255, 0, 0));
    EXPECT_TRUE(near(img.at(10, 10), 0, 255, 0));
    testutil::Image own = testutil::readView(red->handle());
    ASSERT_EQ(own.width, 200);
    EXPECT_TRUE(near(own.at(100, 60), 255, 0, 0));
    // On the output: kit's picture exactly where the host's surface is.
    auto at = waitShown([&] { return testutil::readWindow(win, 400, 300); });
    ASSERT_TRUE(at) << "weston does not show kit's window";
    EXPECT_EQ(*at, *hostAt);
    RgbImage shot = compositor().screenshot();
    EXPECT_TRUE(shows(shot, at->first + 50, at->second + 300 - 40 - 120, 200, 120, 255, 0, 0));

    // The host's surface grows; kit follows when told.
    host.show(500, 360, kBlue);
    ASSERT_EQ(KitWindowSetHostSize(win, 500, 360), 1);
    auto resizes = seen.ofType(KIT_EVENT_RESIZE);
    ASSERT_EQ(resizes.size(), 1u);
    EXPECT_EQ(resizes[0].width, 500);
    EXPECT_EQ(resizes[0].height, 360);
    KitViewGetFrame(KitWindowContentView(win), frame);
    EXPECT_EQ(frame[2], 500);
    EXPECT_EQ(frame[3], 360);
    EXPECT_EQ(KitWindowSetHostSize(win, 500, 360), 1); // the size it has: nothing more
    EXPECT_EQ(seen.ofType(KIT_EVENT_RESIZE).size(), 1u);
    // Full screen is the host's surface's to take, not kit's: refused, the size kept.
    EXPECT_EQ(KitWindowSetFullScreen(win, 1), 0);
    EXPECT_EQ(KitWindowIsFullScreen(win), 0);
    ASSERT_TRUE(pumpBoth([&] {
        testutil::Image now = testutil::readWindow(win, 500, 360);
        return !now.empty() && near(now.at(490, 5), 0, 255, 0) && near(now.at(150, 360 - 40 - 60), 255, 0, 0);
    })) << "the views do not follow the host's size";
    at = waitShown([&] { return testutil::readWindow(win, 500, 360); });
    ASSERT_TRUE(at) << "weston does not show kit's window at the host's new size";
    EXPECT_EQ(*at, *hostAt);
    shot = compositor().screenshot();
    EXPECT_TRUE(shows(shot, at->first + 50, at->second + 360 - 40 - 120, 200, 120, 255, 0, 0));
    EXPECT_TRUE(shows(shot, at->first + 300, at->second, 200, 100, 0, 255, 0));

    // The kit window goes; the host's surface stays, its own picture shows with its next
    // commit, and it goes on working.
    red->removeFromSuperview();
    back->removeFromSuperview();
    KitRelease(win);
    host.commit();
    EXPECT_TRUE(waitShown([] { return solidImage(500, 360, 0x20, 0x50, 0xc0); })) << "the host's own picture";
    host.show(300, 200, 0xffc08020);
    auto later = waitShown([] { return solidImage(300, 200, 0xc0, 0x80, 0x20); });
    EXPECT_TRUE(later) << "the host's surface no longer shows what it commits";
    if (later) {
        EXPECT_EQ(*later, *hostAt);
    }
    EXPECT_EQ(wl_display_get_error(g_host.display), 0);
}

// kit covers nothing of the host's surface but its views: around a view the compositor shows
// the host's own picture, KitWindowReadPixels gives transparent black there (the host's, which
// kit cannot read), and a press there goes to the host's surface even while the kit window has
// a handler; a press on the view goes to the handler.
TEST(HostWayland, TheHostsSurfaceShowsAndTakesThePointerAroundTheViews) {
    HostWindow host("around host");
    host.show(400, 300, kBlue);
    auto hostAt = waitShown([] { return solidImage(400, 300, 0x20, 0x50, 0xc0); });
    ASSERT_TRUE(hostAt);
    KitObjectRef win = KitWindowCreateForWaylandSurface(g_host.display, host.surface, 400, 300);
    ASSERT_NE(win, nullptr);
    SeenEvents seen;
    ASSERT_EQ(KitWindowSetEventHandler(win, SeenEvents::handler, &seen), 1);
    auto red = makeColourView(kit::Rect(100, 80, 160, 120));
    asView(KitWindowContentView(win))->addSubview(red.get());
    host.commit();
    ASSERT_TRUE(pumpBoth([&] { return red->draws > 0; }));

    testutil::Image read = testutil::readWindow(win, 400, 300);
    ASSERT_FALSE(read.empty());
    const int inX = 180, inY = 300 - 80 - 60; // the view's centre, top-down
    EXPECT_TRUE(near(read.at(inX, inY), 255, 0, 0));
    EXPECT_EQ(read.at(inX, inY)[3], 255);
    for (auto [x, y] : {std::pair{5, 5}, std::pair{395, 295}, std::pair{99, inY}, std::pair{inX, 300 - 80}}) {
        const unsigned char *p = read.at(x, y);
        EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) << "at " << x << ", " << y;
    }
    // On the output: the host's blue with the red view in it, nothing else of kit's.
    testutil::Image want = solidImage(400, 300, 0x20, 0x50, 0xc0);
    for (int y = 300 - 80 - 120; y < 300 - 80; ++y)
        for (int x = 100; x < 260; ++x) {
            unsigned char *p = &want.rgba[(static_cast<size_t>(y) * 400 + x) * 4];
            p[0] = 255, p[1] = 0, p[2] = 0;
        }
    auto at = waitShown([&] { return want; });
    ASSERT_TRUE(at) << "the host's surface does not show around kit's view";
    EXPECT_EQ(*at, *hostAt);

    auto &c = compositor();
    c.park();
    g_host.pressed.clear();
    ASSERT_TRUE(c.click(BTN_LEFT, hostAt->first + 20, hostAt->second + 20));
    ASSERT_TRUE(pumpBoth([&] { return !g_host.pressed.empty(); })) << "the host's surface does not get the press";
    EXPECT_EQ(g_host.pressed[0], host.surface);
    EXPECT_TRUE(seen.ofType(KIT_EVENT_MOUSE_DOWN).empty()) << "kit's handler got a press outside its views";
    c.park();
    ASSERT_TRUE(c.click(BTN_LEFT, hostAt->first + inX, hostAt->second + inY));
    ASSERT_TRUE(pumpBoth([&] { return !seen.ofType(KIT_EVENT_MOUSE_DOWN).empty(); })) << "the view's press";
    EXPECT_EQ(seen.ofType(KIT_EVENT_MOUSE_DOWN)[0].view, red->handle());
    red->removeFromSuperview();
    KitRelease(win);
    EXPECT_EQ(wl_display_get_error(g_host.display), 0);
}

// A Kestal view in the host's surface shows what a host thread pushes, at the host's place.
TEST(HostWayland, AKestalViewInTheHostsSurfaceShowsPicturesPushedFromAHostThread) {
    HostWindow host("kestal host");
    host.show(320, 180, kBlue);
    auto hostAt = waitShown([] { return solidImage(320, 180, 0x20, 0x50, 0xc0); });
    ASSERT_TRUE(hostAt);
    KitObjectRef win = KitWindowCreateForWaylandSurface(g_host.display, host.surface, 320, 180);
    ASSERT_NE(win, nullptr);
    FRAME_RECT frame{0, 0, 320, 180};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(win), &frame);
    ASSERT_NE(view, nullptr);
    host.commit();
    testutil::TestPicture pic(320, 180);
    pic.fill(145, 54, 34);
    const auto want = testutil::expectedRGB(145, 54, 34, 180);
    const int r = int(std::lround(want[0])), g = int(std::lround(want[1])), b = int(std::lround(want[2]));
    YUV_IMAGE rec = pic.record();
    std::thread([&] { KSShowYUV420Image(view, &rec); }).join();
    testutil::Image img = testutil::readWindow(win, 320, 180);
    ASSERT_FALSE(img.empty());
    EXPECT_TRUE(near(img.at(160, 90), r, g, b));
    auto at = waitShown([&] { return solidImage(320, 180, r, g, b); });
    ASSERT_TRUE(at) << "weston does not show the pushed picture";
    EXPECT_EQ(*at, *hostAt);
    KSDestroyKestal(view);
    KitRelease(win);
}

// A host that gives its surface a new size about a thousand times a second while four threads
// push into a Kestal view in it as fast as they can: the host's calls and the main loop keep
// returning, and the view ends at the last size with the picture placed for it.
TEST(HostWayland, AHostSizeStormWhileThreadsPushLeavesTheMainLoopRunning) {
    testutil::LogCapture log;
    HostWindow host("storm host");
    host.show(400, 300, kBlue);
    ASSERT_TRUE(waitShown([] { return solidImage(400, 300, 0x20, 0x50, 0xc0); }));
    KitObjectRef win = KitWindowCreateForWaylandSurface(g_host.display, host.surface, 400, 300);
    ASSERT_NE(win, nullptr);
    FRAME_RECT frame{0, 0, 400, 300};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(win), &frame);
    ASSERT_NE(view, nullptr);
    host.commit();
    testutil::TestPicture pic(320, 240);
    pic.fill(145, 54, 34);
    const auto want = testutil::expectedRGB(145, 54, 34, 240);
    const int r = int(std::lround(want[0])), g = int(std::lround(want[1])), b = int(std::lround(want[2]));
    YUV_IMAGE rec = pic.record();
    KitRunLoopRunFor(0.05);

    using namespace std::chrono;
    // A thread that holds the view's context lock, as a pushing thread does for most of its
    // time, does not hold the host's call up: the view takes the size in a later display pass.
    // (The holder lets go after 10 s in any case, so that a call that waits shows as slow.)
    {
        auto *gl = dynamic_cast<kit::OpenGLView *>(kit::Object::fromHandle(static_cast<KitObjectRef>(view)));
        ASSERT_NE(gl, nullptr);
        std::atomic<bool> held{false}, letGo{false};
        std::thread holder([&] {
            kit::ContextLock lk(gl->openGLContext());
            held = true;
            const auto giveUp = Clock::now() + seconds(10);
            while (!letGo && Clock::now() < giveUp) std::this_thread::sleep_for(milliseconds(1));
        });
        while (!held) std::this_thread::yield();
        const auto t0 = Clock::now();
        EXPECT_EQ(KitWindowSetHostSize(win, 420, 320), 1);
        const double took = duration<double>(Clock::now() - t0).count();
        letGo = true;
        holder.join();
        EXPECT_LT(took, 5.0) << "KitWindowSetHostSize waited for the thread that held the view's lock";
        ASSERT_TRUE(pumpBoth([&] { return gl->openGLContext()->drawableWidth() == 420; }));
    }

    std::atomic<bool> stop{false};
    std::atomic<int> pushes[4] = {};
    std::vector<std::thread> pushers;
    for (auto &count : pushes)
        pushers.emplace_back([&] {
            while (!stop) {
                KSShowYUV420Image(view, &rec);
                ++count;
            }
        });
    // The host's loop: a new size about every millisecond, kit's loop run in between.
    double slowest = 0, slowestSet = 0;
    int calls = 0;
    const auto until = Clock::now() + seconds(3);
    for (int i = 0; Clock::now() < until; ++i) {
        const auto t0 = Clock::now();
        EXPECT_EQ(KitWindowSetHostSize(win, 300 + (i * 37) % 400, 200 + (i * 53) % 300), 1);
        const auto t1 = Clock::now();
        KitRunLoopRunFor(0.001);
        slowest = std::max(slowest, duration<double>(Clock::now() - t0).count());
        slowestSet = std::max(slowestSet, duration<double>(t1 - t0).count());
        ++calls;
        wl_display_dispatch_pending(g_host.display);
        wl_display_flush(g_host.display);
    }
    constexpr int kLastW = 640, kLastH = 240;
    host.show(kLastW, kLastH, kBlue);
    ASSERT_EQ(KitWindowSetHostSize(win, kLastW, kLastH), 1);
    stop = true;
    for (auto &t : pushers) t.join();
    RecordProperty("slowest_call_ms", std::to_string(std::lround(slowest * 1000)));
    RecordProperty("slowest_set_ms", std::to_string(std::lround(slowestSet * 1000)));
    RecordProperty("calls", std::to_string(calls));
    EXPECT_LT(slowest, 5.0) << "the slowest KitWindowSetHostSize with KitRunLoopRunFor(0.001) of " << calls;
    for (auto &count : pushes) EXPECT_GT(count.load(), 10) << "every thread pushed all along";

    // The last size wins: the view, and the picture in proportion within it (4:3 in 640 x 240:
    // 320 x 240 from x = 160), in what kit's views present.
    double f[4] = {};
    KitViewGetFrame(static_cast<KitObjectRef>(view), f);
    EXPECT_EQ(f[2], kLastW);
    EXPECT_EQ(f[3], kLastH);
    auto placed = [&] {
        testutil::Image img = testutil::readWindow(win, kLastW, kLastH);
        if (img.empty()) return false;
        for (int x : {162, 320, 477})
            if (!near(img.at(x, 120), r, g, b) || !near(img.at(x, 2), r, g, b) || !near(img.at(x, 237), r, g, b))
                return false;
        for (int x : {5, 157, 482, 635})
            if (!near(img.at(x, 120), 0, 0, 0)) return false;
        return true;
    };
    EXPECT_TRUE(pumpBoth(placed)) << "the picture placed for 640 x 240";
    EXPECT_FALSE(log.contains("GL error"));
    KSDestroyKestal(view);
    KitRelease(win);
    EXPECT_EQ(wl_display_get_error(g_host.display), 0);
}

// Without a handler the pointer goes through kit's surfaces to the host's; with one, kit's
// surfaces take it and the handler gets it in window coordinates.
TEST(HostWayland, AnEmbeddedWindowTakesInputOnlyWithAHandler) {
    HostWindow host("input host");
    host.show(300, 200, kBlue);
    auto hostAt = waitShown([] { return solidImage(300, 200, 0x20, 0x50, 0xc0); });
    ASSERT_TRUE(hostAt);
    KitObjectRef win = KitWindowCreateForWaylandSurface(g_host.display, host.surface, 300, 200);
    ASSERT_NE(win, nullptr);
    auto view = makeColourView(kit::Rect(0, 0, 300, 200));
    asView(KitWindowContentView(win))->addSubview(view.get());
    host.commit();
    ASSERT_TRUE(pumpBoth([&] { return view->draws > 0; }));
    ASSERT_TRUE(waitShown([&] { return testutil::readWindow(win, 300, 200); }));
    auto &c = compositor();
    const int x = hostAt->first + 100, y = hostAt->second + 50;

    g_host.pressed.clear();
    ASSERT_TRUE(c.click(BTN_LEFT, x, y));
    ASSERT_TRUE(pumpBoth([&] { return !g_host.pressed.empty(); })) << "the host's surface does not get the press";
    EXPECT_EQ(g_host.pressed[0], host.surface);

    SeenEvents seen;
    ASSERT_EQ(KitWindowSetEventHandler(win, SeenEvents::handler, &seen), 1);
    c.park();
    g_host.pressed.clear();
    ASSERT_TRUE(c.click(BTN_LEFT, x, y));
    ASSERT_TRUE(pumpBoth([&] { return !seen.ofType(KIT_EVENT_MOUSE_DOWN).empty(); }))
        << "the handler does not get the press";
    const KitEvent down = seen.ofType(KIT_EVENT_MOUSE_DOWN)[0];
    EXPECT_EQ(down.window, win);
    EXPECT_EQ(down.x, 100);
    EXPECT_EQ(down.y, 150); // lower-left origin
    EXPECT_EQ(down.view, view->handle());
    // The host's own pointer hears of every surface of the connection, kit's too; its own
    // surface got nothing.
    EXPECT_EQ(std::count(g_host.pressed.begin(), g_host.pressed.end(), host.surface), 0)
        << "the host's surface got a press over kit's window";

    ASSERT_EQ(KitWindowSetEventHandler(win, nullptr, nullptr), 1);
    c.park();
    g_host.pressed.clear();
    ASSERT_TRUE(c.click(BTN_LEFT, x, y));
    ASSERT_TRUE(pumpBoth([&] { return !g_host.pressed.empty(); })) << "the host does not get the pointer back";
    EXPECT_EQ(g_host.pressed[0], host.surface);
    EXPECT_EQ(seen.ofType(KIT_EVENT_MOUSE_DOWN).size(), 1u);
    view->removeFromSuperview();
    KitRelease(win);
}

// kit's events stay on kit's queue and the host's on the default one: the host's round trips
// never run kit's handlers (they run in kit's dispatch, which the host's loop is told is due),
// and kit's loop never runs the host's listeners.
TEST(HostWayland, EachSideDispatchesOnlyItsOwnEvents) {
    // The host's callback waits for the host's dispatch, however long kit's loop runs.
    bool synced = false;
    static const wl_callback_listener doneListener = {[](void *data, wl_callback *cb, uint32_t) {
        *static_cast<bool *>(data) = true;
        wl_callback_destroy(cb);
    }};
    wl_callback_add_listener(wl_display_sync(g_host.display), &doneListener, &synced);
    wl_display_flush(g_host.display);
    for (int i = 0; i < 20; ++i) KitRunLoopRunFor(0.02);
    EXPECT_FALSE(synced) << "kit's loop ran the host's listener";
    wl_display_roundtrip(g_host.display);
    EXPECT_TRUE(synced);

    // A press on kit's window read by the host's round trip reaches kit's handler in kit's
    // dispatch, which the host's loop learns is due.
    HostWindow host("queues host");
    host.show(200, 150, kBlue);
    auto hostAt = waitShown([] { return solidImage(200, 150, 0x20, 0x50, 0xc0); });
    ASSERT_TRUE(hostAt);
    KitObjectRef win = KitWindowCreateForWaylandSurface(g_host.display, host.surface, 200, 150);
    ASSERT_NE(win, nullptr);
    SeenEvents seen;
    ASSERT_EQ(KitWindowSetEventHandler(win, SeenEvents::handler, &seen), 1);
    auto view = makeColourView(kit::Rect(0, 0, 200, 150)); // kit's window takes input in its views only
    asView(KitWindowContentView(win))->addSubview(view.get());
    host.commit();
    ASSERT_TRUE(pumpBoth([&] { return view->draws > 0; }));
    ASSERT_TRUE(waitShown([&] { return testutil::readWindow(win, 200, 150); }));
    for (int i = 0; i < 10; ++i) KitRunLoopDispatch();
    seen.events.clear();
    ASSERT_TRUE(compositor().click(BTN_LEFT, hostAt->first + 20, hostAt->second + 20));
    auto until = Clock::now() + std::chrono::seconds(20);
    bool delivered = false;
    while (!delivered && Clock::now() < until) {
        const size_t before = seen.events.size();
        wl_display_roundtrip(g_host.display); // reads kit's events too, onto kit's queue
        ASSERT_EQ(seen.events.size(), before) << "the host's round trip ran kit's handler";
        if (KitRunLoopTimeout() != 0) continue;
        KitRunLoopDispatch();
        delivered = !seen.ofType(KIT_EVENT_MOUSE_DOWN).empty();
    }
    EXPECT_TRUE(delivered) << "kit's events read by the host are not due work, or not delivered";
    view->removeFromSuperview();
    KitRelease(win);
}

// On the host's connection kit makes its top-level windows' xdg-shell objects itself (libdecor
// would need the connection's default queue, which is the host's): it asks a compositor that
// offers server-side decorations (the test seat's manager, here) for them. Embedded windows ask
// for none.
TEST(HostWayland, AToplevelWindowAsksForTheCompositorsDecorations) {
    const size_t before = compositor().log().size();
    HostWindow host("decorations host");
    host.show(100, 80, kBlue);
    KitObjectRef embedded = KitWindowCreateForWaylandSurface(g_host.display, host.surface, 100, 80);
    ASSERT_NE(embedded, nullptr);
    KitRunLoopRunFor(0.05);
    EXPECT_EQ(compositor().log().find("kestal test seat: decoration", before), std::string::npos)
        << "an embedded window asked for decorations";
    KitObjectRef own = KitWindowCreate(120, 90, "decorated by the compositor");
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(pumpUntil([&] {
        return compositor().log().find("kestal test seat: decoration mode 2 asked", before) != std::string::npos;
    })) << "no server-side mode (2) was asked for";
    KitRelease(own);
    KitRelease(embedded);
}

TEST(HostWayland, EmbeddingRefusesWhatIsNoHostSurface) {
    HostWindow host("refusals host");
    host.show(100, 80, kBlue);
    testutil::LogCapture log;
    wl_surface *s = host.surface;
    EXPECT_EQ(KitWindowCreateForWaylandSurface(nullptr, s, 100, 80), nullptr);
    EXPECT_EQ(KitWindowCreateForWaylandSurface(g_host.display, nullptr, 100, 80), nullptr);
    for (auto [w, h] : {std::pair{0, 80}, std::pair{100, -1}, std::pair{16385, 80}, std::pair{100, 16385}})
        EXPECT_EQ(KitWindowCreateForWaylandSurface(g_host.display, s, w, h), nullptr) << w << " x " << h;
    int notKits = 0; // any address that is not kit's connection
    EXPECT_EQ(KitWindowCreateForWaylandSurface(&notKits, s, 100, 80), nullptr);
    EXPECT_TRUE(log.contains("is not the connection kit uses"));
    // kit's own surfaces: a window's and a view's.
    KitObjectRef own = KitWindowCreate(120, 90, "own");
    auto view = makeColourView(kit::Rect(0, 0, 60, 40));
    asView(KitWindowContentView(own))->addSubview(view.get());
    KitRunLoopRunFor(0.05);
    for (unsigned long handle : {KitWindowNativeHandle(own), KitViewNativeHandle(view->handle())}) {
        ASSERT_NE(handle, 0ul);
        EXPECT_EQ(KitWindowCreateForWaylandSurface(g_host.display, reinterpret_cast<void *>(handle), 60, 40), nullptr);
    }
    // On Wayland a native handle alone is not enough.
    EXPECT_EQ(KitWindowCreateForNative(reinterpret_cast<unsigned long>(s)), nullptr);
    EXPECT_TRUE(log.contains("on Wayland a host's surface is embedded in with KitWindowCreateForWaylandSurface"));
    // A surface with a kit window in it already.
    KitObjectRef first = KitWindowCreateForWaylandSurface(g_host.display, s, 100, 80);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(KitWindowCreateForWaylandSurface(g_host.display, s, 100, 80), nullptr);
    EXPECT_EQ(KitWindowCreateForWaylandSurface(g_host.display, reinterpret_cast<void *>(KitWindowNativeHandle(first)),
                                               100, 80),
              nullptr);
    // The host size of what is no embedded window, or no size.
    EXPECT_EQ(KitWindowSetHostSize(own, 200, 100), 0);
    EXPECT_EQ(KitWindowSetHostSize(KitWindowContentView(first), 200, 100), 0);
    EXPECT_EQ(KitWindowSetHostSize(nullptr, 200, 100), 0);
    for (auto [w, h] : {std::pair{0, 80}, std::pair{100, -5}, std::pair{20000, 80}})
        EXPECT_EQ(KitWindowSetHostSize(first, w, h), 0) << w << " x " << h;
    EXPECT_EQ(asWindow(first)->width(), 100);
    // Off the main thread.
    std::thread([&] {
        EXPECT_EQ(KitWindowSetHostSize(first, 120, 90), 0);
        EXPECT_EQ(KitWindowCreateForWaylandSurface(g_host.display, s, 100, 80), nullptr);
    }).join();
    EXPECT_TRUE(log.contains("KitWindowSetHostSize: not on the main thread; ignored"));
    // Once the kit window has gone the surface takes one again.
    KitRelease(first);
    EXPECT_EQ(KitWindowSetHostSize(first, 120, 90), 0);
    KitObjectRef again = KitWindowCreateForWaylandSurface(g_host.display, s, 100, 80);
    EXPECT_NE(again, nullptr);
    KitRelease(again);
    view->removeFromSuperview();
    KitRelease(own);
    EXPECT_EQ(wl_display_get_error(g_host.display), 0);
}

// The host destroys its surface with kit's window still in it: nothing fails then, nor when
// the kit window is released.
TEST(HostWayland, TheHostSurfaceGoingFirstLeavesTheKitWindowHarmless) {
    auto host = std::make_unique<HostWindow>("going host");
    host->show(160, 120, kBlue);
    KitObjectRef win = KitWindowCreateForWaylandSurface(g_host.display, host->surface, 160, 120);
    ASSERT_NE(win, nullptr);
    auto view = makeColourView(kit::Rect(0, 0, 160, 120));
    asView(KitWindowContentView(win))->addSubview(view.get());
    host->commit();
    ASSERT_TRUE(pumpBoth([&] { return view->draws > 0; }));
    host.reset();
    std::thread([&] {
        for (int i = 0; i < 5; ++i) view->draw();
    }).join();
    KitRunLoopRunFor(0.1);
    EXPECT_TRUE(near(testutil::readView(view->handle()).at(80, 60), 255, 0, 0));
    view->removeFromSuperview();
    KitRelease(win);
    KitRunLoopRunFor(0.05);
    g_host.roundTrip();
    EXPECT_EQ(wl_display_get_error(g_host.display), 0);
}

} // namespace

int main(int argc, char **argv) {
    return runOnOwnWeston(argc, argv, "host_wayland_test", connectAndStartKit, 1, {"KESTAL_TEST_XDG_DECORATION=1"});
}
