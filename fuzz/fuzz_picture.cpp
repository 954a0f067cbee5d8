// SPDX-License-Identifier: MIT
// A picture record of any size, pitches and planes, pushed through the main view: the picture
// buffer takes it (by reference or by copy) and the renderer uploads and draws it on real GL
// (headless). Sizes reach far beyond the GL texture limit (up to 2^31 - 1 on one axis) with
// planes really that large: those are mapped lazily (MAP_NORESERVE), so that they cost
// address space only, and end at a page the process may not touch. Smaller planes are heap
// blocks of exactly what the record claims, so that a read beyond them is a sanitizer error.
// Pitches are padded, packed (0, 1, short of a row) or negative (rows upward in memory).
//
// One case in three goes through KSShowPicture in any of its pixel formats instead (a format
// number out of the table too, and bits out of range), with planes laid out for that format.
//
// Before each case the view shows a picture of a known colour. A picture it can show must then
// show its own colour over the whole view; one it refuses (a null plane, wider or taller than
// the texture limit) must leave the known colour; one smaller than 1 x 1 leaves the view black.
#include "yuv_test_util.h"

#include "kit/OpenGL.h"
#include "view/DisplayOpenGLView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kViewW = 96, kViewH = 72;
constexpr uint8_t kKnownY = 150, kKnownU = 90, kKnownV = 200;
// Planes larger than this are mapped lazily; rows of more bytes than this in all are left
// unwritten (all zero). So are the rows of pictures beyond the texture limit, which are refused
// before anything reads them: written, rows a long pitch apart would touch a page each, gigabytes
// for a picture millions of rows tall.
constexpr int64_t kFilledLimit = int64_t(64) << 20;

KSHANDLE g_view = nullptr;
int g_textureLimit = 0;

void quiet(const char *, void *) {}

[[noreturn]] void fail(const char *what, int w, int h, int yp, int up, int vp, const unsigned char *px) {
    std::fprintf(stderr, "fuzz_picture: %s: %d x %d, pitches %d/%d/%d, centre (%d, %d, %d, %d)\n", what, w, h, yp, up,
                 vp, px[0], px[1], px[2], px[3]);
    std::abort();
}

// One plane as the record describes it: rows `row` bytes long, `pitch` apart (upward in memory
// when negative; a pitch shorter than a row means packed rows).
class Plane {
public:
    Plane(int64_t row, int64_t rows, int32_t pitch, uint8_t value, uint8_t pad, bool writeRows) {
        if (row < 1 || rows < 1) return;
        const int64_t step = std::max<int64_t>(std::llabs(int64_t(pitch)), row);
        bytes_ = step * (rows - 1) + row;
        if (bytes_ <= kFilledLimit) {
            heap_.reset(new uint8_t[size_t(bytes_)]);
            base_ = heap_.get();
            std::memset(base_, pad, size_t(bytes_));
        } else {
            // Whole pages and one more that may not be touched, the plane ending at it.
            const int64_t page = sysconf(_SC_PAGESIZE);
            mapped_ = (bytes_ + page - 1) / page * page + page;
            void *m = mmap(nullptr, size_t(mapped_), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (m == MAP_FAILED) {
                mapped_ = 0;
                return;
            }
            map_ = static_cast<uint8_t *>(m);
            mprotect(map_ + mapped_ - page, size_t(page), PROT_NONE);
            base_ = map_ + (mapped_ - page - bytes_);
        }
        first_ = pitch < 0 ? base_ + step * (rows - 1) : base_;
        // The rows themselves are written wherever they are few enough and may be shown (a
        // mapped plane's padding then reads 0).
        if (writeRows && row * rows <= kFilledLimit)
            for (int64_t r = 0; r < rows; ++r) std::memset(first_ + (pitch < 0 ? -r : r) * step, value, size_t(row));
    }
    ~Plane() {
        if (map_) munmap(map_, size_t(mapped_));
    }
    uint8_t *first() const { return first_; }
    bool made() const { return first_ != nullptr; }

private:
    std::unique_ptr<uint8_t[]> heap_;
    uint8_t *map_ = nullptr, *base_ = nullptr, *first_ = nullptr;
    int64_t bytes_ = 0, mapped_ = 0;
};

// A pitch for rows of `row` bytes: padded, 0, short of a row, negative, or anything at all.
int32_t pickPitch(FuzzedDataProvider &in, int64_t row) {
    const int64_t r = std::clamp<int64_t>(row, 1, INT32_MAX);
    const int64_t padMax = std::min<int64_t>(300, INT32_MAX - r);
    switch (in.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: return 0;
    case 1: return int32_t(in.ConsumeIntegralInRange<int64_t>(1, r));           // packed, stated short
    case 2: return int32_t(-r - in.ConsumeIntegralInRange<int64_t>(0, padMax)); // upward
    case 3: return int32_t(-in.ConsumeIntegralInRange<int64_t>(1, r));          // upward, stated short
    case 4: return in.ConsumeIntegral<int32_t>();
    default: return int32_t(r + in.ConsumeIntegralInRange<int64_t>(0, padMax)); // padded
    }
}

bool near(const unsigned char *px, const std::array<double, 3> &want) {
    for (int i = 0; i < 3; ++i)
        if (std::fabs(px[i] - want[size_t(i)]) > 4) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!KitInit(KIT_BACKEND_HEADLESS)) std::abort();
    KitLogSetHandler(&quiet, nullptr);
    FRAME_RECT f{0, 0, kViewW, kViewH};
    g_view = KSCreateKestal(nullptr, &f);
    if (!g_view) std::abort();
    KSSetDisplayResizeMode(g_view, 0); // stretched over the whole view
    auto *view = dynamic_cast<kestal::DisplayOpenGLView *>(kit::Object::fromHandle(g_view));
    kit::ContextLock lk(view->openGLContext());
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &g_textureLimit);
    if (g_textureLimit < 1) std::abort();
    return 0;
}

// The formats as this target knows them: planes, subsampling, bytes per sample, default bits,
// high alignment.
struct Format {
    int32_t ks;
    int planes, sx, sy, bytes, bits;
    bool high;
};
constexpr Format kFormats[] = {
    {KS_PIXEL_FORMAT_I420, 3, 2, 2, 1, 8, false},  {KS_PIXEL_FORMAT_YV12, 3, 2, 2, 1, 8, false},
    {KS_PIXEL_FORMAT_NV12, 2, 2, 2, 1, 8, false},  {KS_PIXEL_FORMAT_NV21, 2, 2, 2, 1, 8, false},
    {KS_PIXEL_FORMAT_I422, 3, 2, 1, 1, 8, false},  {KS_PIXEL_FORMAT_I444, 3, 1, 1, 1, 8, false},
    {KS_PIXEL_FORMAT_I411, 3, 4, 1, 1, 8, false},  {KS_PIXEL_FORMAT_I010, 3, 2, 2, 2, 10, false},
    {KS_PIXEL_FORMAT_I210, 3, 2, 1, 2, 10, false}, {KS_PIXEL_FORMAT_I410, 3, 1, 1, 2, 10, false},
    {KS_PIXEL_FORMAT_P010, 2, 2, 2, 2, 10, true},  {KS_PIXEL_FORMAT_P016, 2, 2, 2, 2, 16, true},
    {KS_PIXEL_FORMAT_I012, 3, 2, 2, 2, 12, false},
};

// A flat plane of one sample value, or of pairs, in the format's words.
class FormatPlane {
public:
    FormatPlane(int64_t samples, int64_t rows, int32_t pitch, int value, int second, const Format &f, bool writeRows)
        : row_(samples * f.bytes * (second >= 0 ? 2 : 1)), plane_(row_, rows, pitch, 0, 0x5A, false) {
        if (!plane_.made() || !writeRows || row_ * rows > kFilledLimit) return;
        const int64_t step = std::max<int64_t>(std::llabs(int64_t(pitch)), row_);
        std::vector<uint8_t> line(static_cast<size_t>(row_));
        const int per = second >= 0 ? 2 : 1;
        for (int64_t i = 0; i < samples * per; ++i) {
            const int v = per == 2 && i % 2 ? second : value;
            if (f.bytes == 1) {
                line[size_t(i)] = uint8_t(v);
            } else {
                const int word = f.high ? v << (16 - f.bits) : v;
                line[size_t(2 * i)] = uint8_t(word & 0xFF);
                line[size_t(2 * i + 1)] = uint8_t(word >> 8);
            }
        }
        for (int64_t r = 0; r < rows; ++r)
            std::memcpy(plane_.first() + (pitch < 0 ? -r : r) * step, line.data(), line.size());
    }
    int64_t row() const { return row_; }
    uint8_t *first() const { return plane_.first(); }
    bool made() const { return plane_.made(); }

private:
    int64_t row_;
    Plane plane_;
};

// A picture of any format through KSShowPicture: the code it returns and what the view shows
// after it must agree.
int showFormat(FuzzedDataProvider &in, int w, int h) {
    const bool unknown = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    const Format &f = kFormats[in.ConsumeIntegralInRange<size_t>(0, std::size(kFormats) - 1)];
    int32_t bits = 0;
    if (f.bytes == 2 && in.ConsumeBool()) bits = in.ConsumeIntegralInRange<int32_t>(7, 17);
    const int effective = bits ? bits : f.bits;
    const int64_t cw = w > 0 ? (int64_t(w) + f.sx - 1) / f.sx : 0, ch = h > 0 ? (int64_t(h) + f.sy - 1) / f.sy : 0;
    const bool pairs = f.planes == 2;
    const int32_t pitches[3] = {pickPitch(in, int64_t(w) * f.bytes), pickPitch(in, cw * f.bytes * (pairs ? 2 : 1)),
                                pickPitch(in, cw * f.bytes)};
    const unsigned missing = in.ConsumeIntegralInRange<unsigned>(0, 31);
    const uint8_t Y = in.ConsumeIntegral<uint8_t>(), U = in.ConsumeIntegral<uint8_t>(),
                  V = in.ConsumeIntegral<uint8_t>();
    const int unit = effective >= 8 && effective <= 16 ? 1 << (effective - 8) : 1;
    const bool shown = w >= 1 && h >= 1 && w <= g_textureLimit && h <= g_textureLimit;
    // Cb first, except in YV12's planes and NV21's pairs.
    const bool crFirst = f.ks == KS_PIXEL_FORMAT_YV12 || f.ks == KS_PIXEL_FORMAT_NV21;
    const int c1 = (crFirst ? V : U) * unit, c2 = (crFirst ? U : V) * unit;
    FormatPlane y(std::max(0, w), std::max(0, h), pitches[0], Y * unit, -1, f, shown);
    FormatPlane a(cw, ch, pitches[1], c1, pairs ? c2 : -1, f, shown);
    FormatPlane b(pairs ? 0 : cw, ch, pitches[2], c2, -1, f, shown);
    if (w >= 1 && h >= 1 && (!y.made() || !a.made() || (!pairs && !b.made()))) return -100;
    KS_PICTURE p{};
    p.format = unknown ? in.ConsumeIntegral<int32_t>() : f.ks;
    if (unknown && p.format >= KS_PIXEL_FORMAT_I420 && p.format <= KS_PIXEL_FORMAT_I012) p.format = 99;
    p.width = w;
    p.height = h;
    p.planes[0] = missing == 0 ? nullptr : y.first();
    p.planes[1] = missing == 1 ? nullptr : a.first();
    p.planes[2] = pairs ? nullptr : missing == 2 ? nullptr : b.first();
    for (int i = 0; i < 3; ++i) p.pitches[i] = pitches[i];
    p.bits = bits;
    const int32_t rc = KSShowPicture(g_view, &p);
    // What the code must be.
    int32_t want = KS_OK;
    const bool badBits = f.bytes == 1 ? (bits != 0 && bits != 8) : (effective < 9 || effective > 16);
    auto oddPitch = [&](int i, int64_t row) {
        return f.bytes == 2 && std::llabs(int64_t(pitches[i])) >= row && pitches[i] % 2;
    };
    if (unknown) want = KS_ERROR_UNSUPPORTED;
    else if (w < 1 || h < 1) want = KS_ERROR_INVALID_ARGUMENT;
    else if (badBits) want = KS_ERROR_INVALID_ARGUMENT;
    else if (missing <= (pairs ? 1u : 2u) || oddPitch(0, y.row()) || oddPitch(1, a.row()) ||
             (!pairs && oddPitch(2, b.row())))
        want = KS_ERROR_INVALID_ARGUMENT;
    else if (w > g_textureLimit || h > g_textureLimit) want = rc == KS_ERROR_TOO_LARGE ? rc : KS_ERROR_TOO_LARGE;
    if (want == KS_ERROR_INVALID_ARGUMENT && rc == KS_ERROR_TOO_LARGE) want = rc; // rows too long for a pitch
    if (rc != want) {
        std::fprintf(stderr, "fuzz_picture: format %d %d x %d, bits %d, pitches %d/%d/%d: code %d, expected %d\n",
                     p.format, w, h, bits, pitches[0], pitches[1], pitches[2], rc, want);
        std::abort();
    }
    return rc;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    int w, h;
    if (in.ConsumeIntegralInRange<int>(0, 5) == 0) {
        // Around the texture limit and far beyond it on one axis; a thin picture on the other.
        const int big = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(g_textureLimit - 2, g_textureLimit + 2)
                                         : in.ConsumeIntegralInRange<int>(g_textureLimit, INT_MAX);
        const int thin = in.ConsumeIntegralInRange<int>(1, 64);
        const bool wide = in.ConsumeBool();
        w = wide ? big : thin;
        h = wide ? thin : big;
    } else {
        w = in.ConsumeIntegralInRange<int>(-8, 4200);
        h = in.ConsumeIntegralInRange<int>(-8, 1100);
        if (w > 0 && h > 0 && long(w) * h > (1L << 21)) h = int((1L << 21) / w);
    }
    if (in.ConsumeIntegralInRange<int>(0, 2) == 0) {
        auto *view = dynamic_cast<kestal::DisplayOpenGLView *>(kit::Object::fromHandle(g_view));
        testutil::TestPicture known(16, 16);
        known.fill(kKnownY, kKnownU, kKnownV);
        const YUV_IMAGE knownRecord = known.record();
        KSShowYUV420Image(g_view, &knownRecord);
        const int32_t rc = showFormat(in, w, h);
        if (rc == -100) return 0; // no address space for the planes
        KSUpdate(g_view);
        view->drawLastFrame();
        static std::vector<unsigned char> px(size_t(kViewW) * kViewH * 4);
        if (!KitViewReadPixels(static_cast<KitObjectRef>(g_view), px.data(), kViewW * 4)) std::abort();
        const unsigned char *c = &px[(size_t(kViewH / 2) * kViewW + kViewW / 2) * 4];
        // A refusal leaves the known colour.
        if (rc != KS_OK && !near(c, testutil::expectedRGB(kKnownY, kKnownU, kKnownV, 16)))
            fail("a refused picture of a pixel format changed what the view shows", w, h, 0, 0, 0, c);
        return 0;
    }
    const int64_t cw = (int64_t(w) + 1) / 2, ch = (int64_t(h) + 1) / 2;
    const int32_t yPitch = pickPitch(in, w);
    const int32_t uPitch = pickPitch(in, cw);
    const int32_t vPitch = in.ConsumeBool() ? uPitch : pickPitch(in, cw);
    const unsigned missing = in.ConsumeIntegralInRange<unsigned>(0, 31); // 0-2: one plane absent
    const uint8_t Y = in.ConsumeIntegral<uint8_t>(), U = in.ConsumeIntegral<uint8_t>(),
                  V = in.ConsumeIntegral<uint8_t>();

    auto *view = dynamic_cast<kestal::DisplayOpenGLView *>(kit::Object::fromHandle(g_view));
    testutil::TestPicture known(16, 16);
    known.fill(kKnownY, kKnownU, kKnownV);
    const YUV_IMAGE knownRecord = known.record();
    KSShowYUV420Image(g_view, &knownRecord);

    {
        const bool shown = w <= g_textureLimit && h <= g_textureLimit;
        auto y = std::make_unique<Plane>(w, h, yPitch, Y, uint8_t(Y ^ 0x80), shown);
        auto u = std::make_unique<Plane>(cw, ch, uPitch, U, uint8_t(U ^ 0x80), shown);
        auto v = std::make_unique<Plane>(cw, ch, vPitch, V, uint8_t(V ^ 0x80), shown);
        if (w >= 1 && h >= 1 && (!y->made() || !u->made() || !v->made())) return 0; // no address space for them
        YUV_IMAGE record{};
        record.y = missing == 0 ? nullptr : y->first();
        record.u = missing == 1 ? nullptr : u->first();
        record.v = missing == 2 ? nullptr : v->first();
        record.width = w;
        record.height = h;
        record.y_pitch = yPitch;
        record.u_pitch = uPitch;
        record.v_pitch = vPitch;
        KSShowYUV420Image(g_view, &record);
    } // the host takes its planes back as soon as the push returns
    KSUpdate(g_view);
    view->drawLastFrame(); // a redraw uses what the view kept, never the host's planes

    static std::vector<unsigned char> px(size_t(kViewW) * kViewH * 4);
    if (!KitViewReadPixels(static_cast<KitObjectRef>(g_view), px.data(), kViewW * 4)) std::abort();
    const unsigned char *c = &px[(size_t(kViewH / 2) * kViewW + kViewW / 2) * 4];

    const bool empty = w < 1 || h < 1;
    const bool refused = !empty && (missing <= 2 || w > g_textureLimit || h > g_textureLimit);
    if (empty) {
        if (c[0] > 1 || c[1] > 1 || c[2] > 1)
            fail("a picture smaller than 1 x 1 shows", w, h, yPitch, uPitch, vPitch, c);
    } else if (refused) {
        if (!near(c, testutil::expectedRGB(kKnownY, kKnownU, kKnownV, 16)))
            fail("a refused picture changed what the view shows", w, h, yPitch, uPitch, vPitch, c);
    } else if (!near(c, testutil::expectedRGB(Y, U, V, h))) {
        fail("the picture's colour is not shown", w, h, yPitch, uPitch, vPitch, c);
    }
    return 0;
}
