// SPDX-License-Identifier: MIT
// The layer-backed view as a host makes and drives it: through kestal.h and kit.h only
// (KSCreateLayerKestal and the KS calls on its handle), pixels read back with
// KitViewReadPixels, refusals read with KSGetLastError. Beside each layer-backed view a
// KSCreateKestal view of the same size is given the same pictures and settings: the two must
// place the picture alike and show the same colours.
//
// The same tests run in X11 windows (layer_view_capi_x11_test.cpp) and on Wayland
// (layer_view_capi_wayland_test.cpp).
#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testutil::Image;
using testutil::TestPicture;

constexpr int kW = 320, kH = 240;

int32_t lastError(std::string *text = nullptr) {
    char message[512];
    const int32_t code = KSGetLastError(message, sizeof message);
    if (text) *text = message;
    return code;
}

// Runs the main run loop until `done`, at most about ten seconds (generous for a loaded
// machine); returns whether `done` came true.
bool pumpUntil(const std::function<bool()> &done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        KitRunLoopRunFor(0.01);
    }
    return done();
}

// Pixel (x, y) of a read-back image, y measured from the bottom as views measure it.
const unsigned char *fromBottom(const Image &img, int x, int y) { return img.at(x, img.height - 1 - y); }

bool near(const unsigned char *p, const std::array<double, 3> &rgb, double tol = 3) {
    return std::abs(p[0] - rgb[0]) <= tol && std::abs(p[1] - rgb[1]) <= tol && std::abs(p[2] - rgb[2]) <= tol;
}

std::string rgbText(const unsigned char *p) {
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
}

// A window of kW x kH holding one view of the kind asked for, filling its content view.
struct Host {
    KitObjectRef window = nullptr;
    KSHANDLE view = nullptr;
    explicit Host(bool layerBacked, int w = kW, int h = kH) {
        window = KitWindowCreate(w, h, layerBacked ? "layer-backed view" : "main view");
        const FRAME_RECT frame{0, 0, w, h};
        if (window)
            view = layerBacked ? KSCreateLayerKestal(KitWindowContentView(window), &frame)
                               : KSCreateKestal(KitWindowContentView(window), &frame);
    }
    ~Host() {
        KSDestroyKestal(view);
        KitRelease(window);
    }
    Image read() const { return testutil::readView(static_cast<KitObjectRef>(view)); }
};

// Reads the view once the main run loop has drawn what was pushed: until the pixel at (x, y)
// (from the bottom) is near rgb, at most the pump's limit.
Image readWhen(const Host &host, int x, int y, const std::array<double, 3> &rgb) {
    Image img;
    pumpUntil([&] {
        img = host.read();
        return !img.empty() && near(fromBottom(img, x, y), rgb);
    });
    return img;
}

// The settings of one placement case, applied the same way to both kinds of view.
struct Settings {
    int32_t mode = KS_RESIZE_MODE_KEEP_ASPECT;
    float defaultRatio[2] = {0, 0};
    int32_t displayScale[2] = {0, 0};
    float scale = KS_SCALE_FIT;
    void applyTo(KSHANDLE v) const {
        KSSetDisplayResizeMode(v, mode);
        if (displayScale[0] || displayScale[1]) KSSetDisplayScale(v, displayScale[0], displayScale[1]);
        else KSSetDefaultAspectRatio(v, defaultRatio[0], defaultRatio[1]);
        KSSetGeometricScaleFactor(v, scale);
    }
};

struct PlacementCase {
    const char *name;
    int width, height;
    Settings settings;
    tagRECT expected; // in the kW x kH view
};

// A flat picture: Y 120, U 100, V 160, away from clamping.
constexpr int kY = 120, kU = 100, kV = 160;

} // namespace

// Every placement setting through the C calls: the layer-backed view reports the main view's
// region, and draws the picture there (just inside each edge) and black just outside.
TEST(LayerViewHandle, PlacesThePictureWhereTheMainViewDoes) {
    // clang-format off
    const PlacementCase cases[] = {
        {"fitted, wider than the view", 640, 360, {}, {0, 30, 320, 210}},
        {"fitted, grown", 100, 100, {}, {40, 0, 280, 240}},
        {"stretched", 100, 100, {KS_RESIZE_MODE_STRETCH}, {0, 0, 320, 240}},
        {"forced 16:9", 100, 100, {KS_RESIZE_MODE_16_9}, {0, 30, 320, 210}},
        {"actual size", 100, 100, {KS_RESIZE_MODE_KEEP_ASPECT, {0, 0}, {0, 0}, KS_SCALE_ACTUAL_SIZE}, {110, 70, 210, 170}},
        {"scale 2, beyond the view: fitted", 1000, 100, {KS_RESIZE_MODE_KEEP_ASPECT, {0, 0}, {0, 0}, 2.0f}, {0, 104, 320, 136}},
        {"default ratio 2:1", 100, 100, {KS_RESIZE_MODE_KEEP_ASPECT, {2.0f, 1.0f}}, {0, 40, 320, 200}},
        {"display scale 4:3 at actual size", 90, 90, {KS_RESIZE_MODE_KEEP_ASPECT, {0, 0}, {4, 3}, KS_SCALE_ACTUAL_SIZE}, {100, 75, 220, 165}},
    };
    // clang-format on
    Host layer(true), main(false);
    ASSERT_TRUE(layer.view && main.view);
    for (const PlacementCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestPicture pic(c.width, c.height);
        pic.fill(kY, kU, kV);
        const YUV_IMAGE rec = pic.record();
        const auto rgb = testutil::expectedRGB(kY, kU, kV, c.height);
        for (KSHANDLE v : {layer.view, main.view}) {
            c.settings.applyTo(v);
            KSShowYUV420Image(v, &rec);
        }
        const tagRECT want = c.expected;
        const int cx = (want.left + want.right) / 2, cy = (want.top + want.bottom) / 2;
        // Just inside and just outside each edge, at the middle of the other axis.
        struct Probe {
            int x, y;
            bool inside;
        };
        std::vector<Probe> probes;
        for (const Probe &p :
             {Probe{want.left + 1, cy, true}, Probe{want.right - 2, cy, true}, Probe{cx, want.top + 1, true},
              Probe{cx, want.bottom - 2, true}, Probe{want.left - 2, cy, false}, Probe{want.right + 1, cy, false},
              Probe{cx, want.top - 2, false}, Probe{cx, want.bottom + 1, false}})
            if (p.x >= 0 && p.x < kW && p.y >= 0 && p.y < kH) probes.push_back(p);
        auto probeOk = [&](const Image &img, const Probe &p) {
            const unsigned char *px = fromBottom(img, p.x, p.y);
            return p.inside ? near(px, rgb) : near(px, {0, 0, 0}, 1);
        };
        // The layer-backed view draws in a later display pass: wait for this case's picture.
        Image img;
        pumpUntil([&] {
            img = layer.read();
            return !img.empty() &&
                   std::all_of(probes.begin(), probes.end(), [&](const Probe &p) { return probeOk(img, p); });
        });
        ASSERT_FALSE(img.empty());
        for (const Probe &p : probes)
            EXPECT_TRUE(probeOk(img, p)) << "at " << p.x << ", " << p.y << (p.inside ? " (inside): " : " (outside): ")
                                         << rgbText(fromBottom(img, p.x, p.y));
        tagRECT fromMain{}, fromLayer{};
        KSGetImageDisplayRegion(main.view, &fromMain);
        KSGetImageDisplayRegion(layer.view, &fromLayer);
        for (const tagRECT &r : {fromMain, fromLayer}) {
            EXPECT_EQ(r.left, want.left);
            EXPECT_EQ(r.top, want.top);
            EXPECT_EQ(r.right, want.right);
            EXPECT_EQ(r.bottom, want.bottom);
        }
    }
}

// The colour calls and every pixel format reach the layer-backed view: with the same picture
// and description the whole view equals the main view within 3 levels, and the description
// visibly changes what it shows.
TEST(LayerViewHandle, ShowsWhatTheMainViewShowsForEachDescriptionAndFormat) {
    // Chroma that changes every sample column, so that the chroma location shows, and luma
    // that changes every row.
    TestPicture pic(kW, kH);
    pic.fillWith([](int, int y) { return uint8_t(60 + (y * 3) % 120); },
                 [](int x, int) { return uint8_t(x % 2 ? 70 : 180); },
                 [](int x, int) { return uint8_t(x % 3 ? 100 : 200); });
    const YUV_IMAGE rec = pic.record();
    // The same picture as NV12: Y, then interleaved U, V.
    std::vector<uint8_t> uv(size_t(pic.chromaWidth()) * 2 * pic.chromaHeight());
    for (int y = 0; y < pic.chromaHeight(); ++y)
        for (int x = 0; x < pic.chromaWidth(); ++x) {
            uv[(size_t(y) * pic.chromaWidth() + x) * 2] = pic.u[size_t(y) * pic.cPitch + x];
            uv[(size_t(y) * pic.chromaWidth() + x) * 2 + 1] = pic.v[size_t(y) * pic.cPitch + x];
        }
    KS_PICTURE nv12{};
    nv12.format = KS_PIXEL_FORMAT_NV12;
    nv12.width = kW;
    nv12.height = kH;
    nv12.planes[0] = pic.y.data();
    nv12.planes[1] = uv.data();
    nv12.pitches[0] = pic.yPitch;
    nv12.pitches[1] = pic.chromaWidth() * 2;

    struct Case {
        const char *name;
        int32_t matrix, range, location;
        bool asNV12;
        int32_t transfer = KS_COLOR_TRANSFER_SDR, primaries = KS_COLOR_PRIMARIES_AUTO;
        double peakNits = 0;
    } cases[] = {
        {"defaults", KS_COLOR_MATRIX_AUTO, KS_COLOR_RANGE_LIMITED, KS_CHROMA_LOCATION_UNSPECIFIED, false},
        {"BT.709 full range", KS_COLOR_MATRIX_BT709, KS_COLOR_RANGE_FULL, KS_CHROMA_LOCATION_UNSPECIFIED, false},
        {"left-sited chroma", KS_COLOR_MATRIX_AUTO, KS_COLOR_RANGE_LIMITED, KS_CHROMA_LOCATION_LEFT, false},
        {"NV12, BT.2020, top-left chroma", KS_COLOR_MATRIX_BT2020, KS_COLOR_RANGE_LIMITED, KS_CHROMA_LOCATION_TOPLEFT,
         true},
        {"PQ in BT.2020 primaries, mastered at 1000 nits", KS_COLOR_MATRIX_AUTO, KS_COLOR_RANGE_LIMITED,
         KS_CHROMA_LOCATION_UNSPECIFIED, false, KS_COLOR_TRANSFER_PQ, KS_COLOR_PRIMARIES_BT2020, 1000},
    };
    Host layer(true), main(false);
    ASSERT_TRUE(layer.view && main.view);
    Image defaults;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (KSHANDLE v : {layer.view, main.view}) {
            KSSetColorDescription(v, c.matrix, c.range);
            EXPECT_EQ(KSSetChromaLocation(v, c.location), KS_OK);
            EXPECT_EQ(KSSetColorTransfer(v, c.transfer), KS_OK);
            EXPECT_EQ(KSSetColorPrimaries(v, c.primaries), KS_OK);
            EXPECT_EQ(KSSetHDRMetadata(v, c.peakNits, 0, 0), KS_OK);
            if (c.asNV12) EXPECT_EQ(KSShowPicture(v, &nv12), KS_OK);
            else KSShowYUV420Image(v, &rec);
        }
        const Image want = main.read();
        ASSERT_FALSE(want.empty());
        // The layer view draws in the main run loop's next pass: wait until its whole picture
        // equals the main view's, else report the worst pixel.
        Image got;
        int worst = 0, wx = 0, wy = 0;
        pumpUntil([&] {
            got = layer.read();
            if (got.empty() || got.width != want.width || got.height != want.height) return false;
            worst = 0;
            for (int y = 0; y < got.height; ++y)
                for (int x = 0; x < got.width; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const int d = std::abs(got.at(x, y)[k] - want.at(x, y)[k]);
                        if (d > worst) worst = d, wx = x, wy = y;
                    }
            return worst <= 3;
        });
        ASSERT_FALSE(got.empty());
        EXPECT_LE(worst, 3) << "at " << wx << ", " << wy << " (from the top): " << rgbText(got.at(wx, wy))
                            << " against " << rgbText(want.at(wx, wy));
        if (defaults.empty()) {
            defaults = got;
        } else {
            // Each description is a visible change from the defaults somewhere.
            int most = 0;
            for (size_t i = 0; i < got.rgba.size(); ++i)
                most = std::max(most, std::abs(got.rgba[i] - defaults.rgba[i]));
            EXPECT_GT(most, 10);
        }
    }
}

// A picture pushed from a host thread while the main thread runs its loop is shown; the view
// follows its parent's size.
TEST(LayerViewHandle, PushFromAHostThreadAndFollowTheParentsSize) {
    Host layer(true);
    ASSERT_TRUE(layer.view);
    TestPicture pic(64, 48);
    pic.fill(kY, kU, kV);
    const YUV_IMAGE rec = pic.record();
    std::atomic<bool> pushed{false};
    std::thread host([&] {
        KSShowYUV420Image(layer.view, &rec);
        pushed = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return pushed.load(); }));
    host.join();
    const auto rgb = testutil::expectedRGB(kY, kU, kV, 48);
    Image img = readWhen(layer, kW / 2, kH / 2, rgb);
    ASSERT_FALSE(img.empty());
    EXPECT_TRUE(near(fromBottom(img, kW / 2, kH / 2), rgb)) << rgbText(fromBottom(img, kW / 2, kH / 2));

    // The content view grows to 400 x 200: the view with it, and the 4:3 picture, fitted to
    // full height, is 266 wide, centred: black at x 40, picture at x 80.
    KitViewSetFrame(KitWindowContentView(layer.window), 0, 0, 400, 200);
    double frame[4] = {};
    KitViewGetFrame(static_cast<KitObjectRef>(layer.view), frame);
    EXPECT_EQ(frame[2], 400);
    EXPECT_EQ(frame[3], 200);
    KSShowYUV420Image(layer.view, &rec);
    pumpUntil([&] {
        img = layer.read();
        return img.width == 400 && near(fromBottom(img, 80, 100), rgb) && near(fromBottom(img, 40, 100), {0, 0, 0}, 1);
    });
    ASSERT_EQ(img.width, 400);
    EXPECT_TRUE(near(fromBottom(img, 80, 100), rgb)) << rgbText(fromBottom(img, 80, 100));
    EXPECT_TRUE(near(fromBottom(img, 40, 100), {0, 0, 0}, 1)) << rgbText(fromBottom(img, 40, 100));
    tagRECT r{};
    KSGetImageDisplayRegion(layer.view, &r);
    EXPECT_EQ(r.left, 66);
    EXPECT_EQ(r.right, 333);
}

// Every call on a layer-backed view's handle that refuses says so in the last error, and none
// of them changes the picture shown; the calls the view does not take are named as such.
TEST(LayerViewHandle, RefusalsSetTheLastErrorAndKeepThePicture) {
    Host layer(true);
    ASSERT_TRUE(layer.view);
    KSHANDLE v = layer.view;
    TestPicture pic(64, 48);
    pic.fill(kY, kU, kV);
    const YUV_IMAGE good = pic.record();
    KSShowYUV420Image(v, &good);
    const auto rgb = testutil::expectedRGB(kY, kU, kV, 48);
    ASSERT_TRUE(near(fromBottom(readWhen(layer, kW / 2, kH / 2, rgb), kW / 2, kH / 2), rgb));

    YUV_IMAGE nullPlane = good;
    nullPlane.u = nullptr;
    // Beyond the texture limit (known once the view has drawn): 20000 x 2.
    TestPicture wide(20000, 2);
    const YUV_IMAGE tooWide = wide.record();
    KS_PICTURE unknown{};
    unknown.format = 99;
    unknown.width = 64;
    unknown.height = 48;
    unknown.planes[0] = pic.y.data();
    unknown.planes[1] = pic.u.data();
    unknown.planes[2] = pic.v.data();
    KS_PICTURE noPlane = unknown;
    noPlane.format = KS_PIXEL_FORMAT_I420;
    noPlane.planes[2] = nullptr;
    KitObjectRef text = KitStringCreate("OSD");
    const std::string shot = ::testing::TempDir() + "layer_view_capi_shot.png";

    const struct {
        const char *name;
        std::function<int32_t()> call; // the code returned, or KS_OK for calls that return none
        int32_t code;                  // the last error (and the code returned, where there is one)
        // clang-format off
    } cases[] = {
        {"null YUV record", [&] { KSShowYUV420Image(v, nullptr); return 0; }, KS_ERROR_INVALID_ARGUMENT},
        {"null plane", [&] { KSShowYUV420Image(v, &nullPlane); return 0; }, KS_ERROR_INVALID_ARGUMENT},
        {"beyond the texture limit", [&] { KSShowYUV420Image(v, &tooWide); return 0; }, KS_ERROR_TOO_LARGE},
        {"null picture", [&] { return KSShowPicture(v, nullptr); }, KS_ERROR_INVALID_ARGUMENT},
        {"unknown format", [&] { return KSShowPicture(v, &unknown); }, KS_ERROR_UNSUPPORTED},
        {"null plane in a picture", [&] { return KSShowPicture(v, &noPlane); }, KS_ERROR_INVALID_ARGUMENT},
        {"unknown resize mode", [&] { KSSetDisplayResizeMode(v, 4); return 0; }, KS_ERROR_INVALID_ARGUMENT},
        {"unknown matrix", [&] { KSSetColorDescription(v, 9, KS_COLOR_RANGE_FULL); return 0; }, KS_ERROR_INVALID_ARGUMENT},
        {"unknown chroma location", [&] { return KSSetChromaLocation(v, 6); }, KS_ERROR_INVALID_ARGUMENT},
        {"RGB32", [&] { KSShowRGB32Image(v, 4, 4, pic.y.data()); return 0; }, KS_ERROR_UNSUPPORTED},
        {"RGB24", [&] { KSShowRGB24Image(v, 4, 4, 12, pic.y.data()); return 0; }, KS_ERROR_UNSUPPORTED},
        {"OSD", [&] { KSSetOSDMessage(v, text, 1); return 0; }, KS_ERROR_UNSUPPORTED},
        {"OSD style", [&] { return KSSetOSDStyle(v, nullptr); }, KS_ERROR_UNSUPPORTED},
        {"frame-pull callback", [&] { KSSetGetFrameCallback(v, nullptr, nullptr); return 0; }, KS_ERROR_UNSUPPORTED},
        {"view capture", [&] { return KSCaptureViewToFile(v, shot.c_str(), KS_CAPTURE_PNG); }, KS_ERROR_UNSUPPORTED},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KSClearLastError();
        const int32_t returned = c.call();
        if (returned != 0) {
            EXPECT_EQ(returned, c.code);
        }
        std::string message;
        EXPECT_EQ(lastError(&message), c.code) << message;
        EXPECT_FALSE(message.empty());
        if (c.code == KS_ERROR_UNSUPPORTED && std::string(c.name) != "unknown format" &&
            std::string(c.name).rfind("RGB", 0) != 0) {
            EXPECT_NE(message.find("layer-backed"), std::string::npos) << message;
        }
        KSUpdate(v);
        testutil::pump();
        const Image img = layer.read();
        ASSERT_FALSE(img.empty());
        EXPECT_TRUE(near(fromBottom(img, kW / 2, kH / 2), rgb)) << rgbText(fromBottom(img, kW / 2, kH / 2));
    }
    EXPECT_FALSE(std::filesystem::exists(shot));
    KitRelease(text);
}

// Making one: the frame and the parent as KSCreateKestal takes them, and the refusals.
TEST(LayerViewHandle, CreationAndDestruction) {
    KitObjectRef window = KitWindowCreate(kW, kH, "layer-backed views");
    ASSERT_NE(window, nullptr);
    KitObjectRef content = KitWindowContentView(window);

    const FRAME_RECT frame{10, 20, 100, 50};
    KSHANDLE inParent = KSCreateLayerKestal(content, &frame);
    ASSERT_NE(inParent, nullptr);
    EXPECT_EQ(KSGetHwnd(inParent), inParent);
    EXPECT_EQ(KitViewSuperview(static_cast<KitObjectRef>(inParent)), content);
    double f[4] = {};
    KitViewGetFrame(static_cast<KitObjectRef>(inParent), f);
    EXPECT_EQ(f[0], 10);
    EXPECT_EQ(f[1], 20);
    EXPECT_EQ(f[2], 100);
    EXPECT_EQ(f[3], 50);
    // Black before the first picture.
    testutil::pump();
    const Image black = testutil::readView(static_cast<KitObjectRef>(inParent));
    ASSERT_EQ(black.width, 100);
    EXPECT_TRUE(near(black.at(50, 25), {0, 0, 0}, 1)) << rgbText(black.at(50, 25));

    // No frame: 160 x 90; a kit object that is no view as parent: made, in no parent.
    KitObjectRef notAView = KitStringCreate("not a view");
    KSHANDLE loose = KSCreateLayerKestal(notAView, nullptr);
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(KitViewSuperview(static_cast<KitObjectRef>(loose)), nullptr);
    KitViewGetFrame(static_cast<KitObjectRef>(loose), f);
    EXPECT_EQ(f[2], 160);
    EXPECT_EQ(f[3], 90);
    KitRelease(notAView);

    // Refused: a parent that is no kit object, and any thread but the main one.
    KSClearLastError();
    int fake = 0;
    EXPECT_EQ(KSCreateLayerKestal(&fake, &frame), nullptr);
    EXPECT_EQ(lastError(), KS_ERROR_BAD_HANDLE);
    KSHANDLE fromThread = &fake;
    int32_t threadError = KS_OK;
    std::thread([&] {
        fromThread = KSCreateLayerKestal(content, &frame);
        threadError = lastError();
    }).join();
    EXPECT_EQ(fromThread, nullptr);
    EXPECT_EQ(threadError, KS_ERROR_WRONG_THREAD);
    EXPECT_EQ(KitViewSubviewCount(content), 1);

    // Frames of no area, negative, or wider than any texture: made, refused by nothing, and
    // reporting the display region a main view of that frame reports.
    TestPicture pic(32, 24);
    pic.fill(kY, kU, kV);
    const YUV_IMAGE rec = pic.record();
    const FRAME_RECT odd[] = {{0, 0, 0, 0}, {-5, -5, -10, -10}, {0, 0, 100000, 3}};
    for (const FRAME_RECT &bad : odd) {
        SCOPED_TRACE(std::to_string(bad.width) + " x " + std::to_string(bad.height));
        KSHANDLE v = KSCreateLayerKestal(content, &bad), m = KSCreateKestal(content, &bad);
        ASSERT_NE(v, nullptr);
        ASSERT_NE(m, nullptr);
        for (float scale : {KS_SCALE_FIT, KS_SCALE_ACTUAL_SIZE}) {
            tagRECT r{}, want{};
            for (KSHANDLE h : {v, m}) {
                KSSetGeometricScaleFactor(h, scale);
                KSShowYUV420Image(h, &rec);
            }
            testutil::pump();
            KSGetImageDisplayRegion(v, &r);
            KSGetImageDisplayRegion(m, &want);
            EXPECT_EQ(r.left, want.left);
            EXPECT_EQ(r.top, want.top);
            EXPECT_EQ(r.right, want.right);
            EXPECT_EQ(r.bottom, want.bottom);
        }
        for (KSHANDLE h : {v, m}) {
            KitViewRemoveFromSuperview(static_cast<KitObjectRef>(h));
            KSDestroyKestal(h);
        }
    }

    // The host's reference of a view in no parent is its last: the handle is dead afterwards.
    KSDestroyKestal(loose);
    KSClearLastError();
    KSUpdate(loose);
    EXPECT_EQ(lastError(), KS_ERROR_BAD_HANDLE);
    // One in a parent lives on there until it is removed.
    KSDestroyKestal(inParent);
    EXPECT_EQ(KitViewSubviewCount(content), 1);
    KitViewRemoveFromSuperview(static_cast<KitObjectRef>(inParent));
    EXPECT_EQ(KitViewSubviewCount(content), 0);
    KitRelease(window);
}
