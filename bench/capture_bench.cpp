// SPDX-License-Identifier: MIT
// Frame capture against its floor, and the colour conversions it could use, side by side.
//
// First a table: how far each candidate conversion lands from the exact colours the display
// shows (tests/capture_reference.h) on flat bars, sharp colour edges and noise, at each size.
// Then, per size, every iteration runs each side once, in an order shuffled anew each time:
//   capture          CaptureMediaFrameToFile of the frame to a file (replacing it)
//   floor            the least a durable capture does: the fastest conversion on the machine
//                    (libyuv's, nearest chroma) into a bitmap kept from call to call, the
//                    same bytes written over an existing file in the same folder, fsync
//   floor, no fsync  the same without the fsync (the floor before captures were made durable);
//                    what it leaves to be written is flushed after its timing, since a journal
//                    commit writes out every file's pending data and would bill the next side
//   conv_*           each conversion alone, into a kept bitmap
// --folder=PATH writes the files there instead of /tmp (a tmpfs, for instance, where fsync
// costs nothing).
// Counters: milliseconds per frame of each side (means), and capture / floor and
// capture / floor-without-fsync as the median and quartiles of the per-iteration ratios
// (target: capture / floor 1.5 or less).
#include "imagelib/QM_Image.h"
#include "imagelib/YUVToBGR.h"

#include "../tests/capture_reference.h"

#include <kestal/kestal.h>

#include <benchmark/benchmark.h>
#include <libyuv.h>

#if defined(KESTAL_BENCH_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Where the files are written: --folder=PATH, /tmp by default.
std::string g_folder = "/tmp";

// A picture of its own planes, packed rows.
struct Picture {
    int w, h;
    std::vector<uint8_t> y, u, v;
    Picture(int width, int height)
        : w(width), h(height), y(size_t(w) * h), u(size_t((w + 1) / 2) * ((h + 1) / 2)), v(u.size()) {}
    int cw() const { return (w + 1) / 2; }
    int ch() const { return (h + 1) / 2; }
    YUV_IMAGE record() const {
        YUV_IMAGE r{};
        r.y = const_cast<uint8_t *>(y.data());
        r.u = const_cast<uint8_t *>(u.data());
        r.v = const_cast<uint8_t *>(v.data());
        r.width = w;
        r.height = h;
        r.y_pitch = w;
        r.u_pitch = r.v_pitch = cw();
        return r;
    }
};

enum class Content { Bars, Edges, Noise };

Picture makePicture(int w, int h, Content content) {
    Picture p(w, h);
    const capref::Matrix m = capref::displayMatrix(h);
    const double bars[7][3] = {{.75, .75, .75}, {.75, .75, 0}, {0, .75, .75}, {0, .75, 0},
                               {.75, 0, .75},   {.75, 0, 0},   {0, 0, .75}};
    const double cells[6][3] = {{1, 0, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    std::mt19937 random(w * 31 + h);
    // which: 0 luma (x, y in pixels), 1 and 2 chroma (in chroma samples).
    auto sample = [&](int x, int y, int which) -> uint8_t {
        const int scale = which == 0 ? 2 : 1;
        if (content == Content::Noise) return uint8_t(16 + random() % 225);
        const double *c = content == Content::Bars ? bars[std::min(6, x * 7 / (which == 0 ? w : p.cw()))]
                                                   : cells[(x / (7 * scale) + 2 * (y / (5 * scale))) % 6];
        return capref::encode(c[0], c[1], c[2], m)[which];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.y[size_t(y) * w + x] = sample(x, y, 0);
    for (int y = 0; y < p.ch(); ++y)
        for (int x = 0; x < p.cw(); ++x) {
            p.u[size_t(y) * p.cw() + x] = sample(x, y, 1);
            p.v[size_t(y) * p.cw() + x] = sample(x, y, 2);
        }
    return p;
}

// A conversion of a whole picture into 24-bit pixels blue, green, red, top row first.
using Convert = std::function<void(const Picture &, uint8_t *bgr, int stride)>;

struct Candidate {
    const char *name;
    Convert convert;
};

#if defined(KESTAL_BENCH_SWSCALE)
// libswscale with accurate rounding, full chroma interpolation and bilinear filtering, the
// display's matrix and range; one context per picture size, made before timing.
Convert swscaleConvert() {
    struct Context {
        SwsContext *sws = nullptr;
        int w = 0, h = 0;
    };
    auto context = std::make_shared<Context>();
    return [context](const Picture &p, uint8_t *bgr, int stride) {
        if (!context->sws || context->w != p.w || context->h != p.h) {
            sws_freeContext(context->sws);
            context->sws = sws_getContext(p.w, p.h, AV_PIX_FMT_YUV420P, p.w, p.h, AV_PIX_FMT_BGR24,
                                          SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                          nullptr);
            const int *coefficients = sws_getCoefficients(p.h > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601);
            sws_setColorspaceDetails(context->sws, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
            context->w = p.w;
            context->h = p.h;
        }
        const uint8_t *src[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
        const int srcStride[4] = {p.w, p.cw(), p.cw(), 0};
        uint8_t *dst[4] = {bgr, nullptr, nullptr, nullptr};
        const int dstStride[4] = {stride, 0, 0, 0};
        sws_scale(context->sws, src, srcStride, 0, p.h, dst, dstStride);
    };
}
#endif

// The capture's own conversion, with the widest instruction set or a narrower one.
void ours(const Picture &p, uint8_t *bgr, int stride, kestal::imagelib::Simd simd) {
    const Ipp8u *planes[3] = {p.y.data(), p.u.data(), p.v.data()};
    const int pitches[3] = {p.w, p.cw(), p.cw()};
    kestal::imagelib::yuv420ToBGR(planes, pitches, IppiSize{p.w, p.h}, bgr, stride, IppiSize{p.w, p.h}, simd);
}

const libyuv::YuvConstants *libyuvMatrix(int h) {
    return h > 576 ? &libyuv::kYuvH709Constants : &libyuv::kYuvI601Constants;
}

const std::vector<Candidate> &candidates() {
    static const std::vector<Candidate> list = {
        {"ours",
         [](const Picture &p, uint8_t *bgr, int stride) { ours(p, bgr, stride, kestal::imagelib::bestSimd()); }},
        {"ours_sse2",
         [](const Picture &p, uint8_t *bgr, int stride) { ours(p, bgr, stride, kestal::imagelib::Simd::Sse2); }},
        {"libyuv_nearest",
         [](const Picture &p, uint8_t *bgr, int stride) {
             libyuv::I420ToRGB24Matrix(p.y.data(), p.w, p.u.data(), p.cw(), p.v.data(), p.cw(), bgr, stride,
                                       libyuvMatrix(p.h), p.w, p.h);
         }},
        {"libyuv_bilinear",
         [](const Picture &p, uint8_t *bgr, int stride) {
             libyuv::I420ToRGB24MatrixFilter(p.y.data(), p.w, p.u.data(), p.cw(), p.v.data(), p.cw(), bgr, stride,
                                             libyuvMatrix(p.h), p.w, p.h, libyuv::kFilterBilinear);
         }},
#if defined(KESTAL_BENCH_SWSCALE)
        {"swscale_accurate", swscaleConvert()},
#endif
    };
    return list;
}

// The worst difference from the exact colours, and the share of samples more than 2 off.
void printAccuracy() {
    const std::pair<int, int> sizes[] = {{1920, 1080}, {720, 576}, {853, 480}, {1917, 1079}};
    const char *contentNames[] = {"bars", "edges", "noise"};
    std::printf(
        "Conversion against the exact colours: worst difference in levels (share of samples more than 2 off)\n");
    std::printf("%-12s %-7s", "size", "content");
    for (const Candidate &c : candidates()) std::printf(" %18s", c.name);
    std::printf("\n");
    for (auto [w, h] : sizes)
        for (int k = 0; k < 3; ++k) {
            const Picture p = makePicture(w, h, Content(k));
            const std::vector<double> exact = capref::referenceBGR(p.record(), w, h);
            std::printf("%-12s %-7s", (std::to_string(w) + "x" + std::to_string(h)).c_str(), contentNames[k]);
            for (const Candidate &c : candidates()) {
                std::vector<uint8_t> bgr(size_t(w) * h * 3);
                c.convert(p, bgr.data(), w * 3);
                double worst = 0;
                size_t over = 0;
                for (size_t i = 0; i < bgr.size(); ++i) {
                    const double e = std::abs(bgr[i] - exact[i]);
                    worst = std::max(worst, e);
                    over += e > 2;
                }
                char cell[64];
                std::snprintf(cell, sizeof cell, "%.2f (%.2f %%)", worst, 100.0 * double(over) / double(bgr.size()));
                std::printf(" %18s", cell);
            }
            std::printf("\n");
        }
    std::printf("\n");
    std::fflush(stdout);
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

// Writes the 54 header bytes and the pixels over an existing file; fsync when durable.
bool writeFloor(const std::string &file, const std::vector<uint8_t> &bytes, bool durable) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    if (durable && ::fsync(fd) != 0) ok = false;
    return ::close(fd) == 0 && ok;
}

// Flushes what the side without fsync left to be written, outside its timing: a journal
// commit writes out every file's pending data with it, so it would otherwise land on the
// next side that syncs.
void settle(const std::string &file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void BM_CaptureAgainstFloor(benchmark::State &state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const Picture picture = makePicture(w, h, Content::Noise);
    MEDIA_FRAME frame{};
    frame.content.video.kind = 1;
    frame.content.video.image.yuv = picture.record();

    std::string tmpl = g_folder + "/kestal-capture-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        state.SkipWithError("no folder");
        return;
    }
    const std::string folder = tmpl, ours = folder + "/capture.bmp", floorFile = folder + "/floor.bmp";
    const std::wstring oursWide(ours.begin(), ours.end());
    const size_t rowBytes = (size_t(w) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> floorBytes(54 + rowBytes * h, 0);
    std::vector<uint8_t> converted(rowBytes * h);

    struct Side {
        std::string name;
        std::function<bool()> run;
        std::function<void()> settle; // untimed, after run
        double seconds = 0;
        std::vector<double> samples;
    };
    std::vector<Side> sides;
    auto add = [&](std::string name, std::function<bool()> run, std::function<void()> settle = {}) {
        sides.push_back(Side{std::move(name), std::move(run), std::move(settle), 0, {}});
    };
    add("capture", [&] { return CaptureMediaFrameToFile(&frame, w, h, oursWide.c_str()) == 1; });
    auto floorConversion = [&] {
        libyuv::I420ToRGB24Matrix(picture.y.data(), w, picture.u.data(), picture.cw(), picture.v.data(), picture.cw(),
                                  floorBytes.data() + 54 + rowBytes * (h - 1), -int(rowBytes), libyuvMatrix(h), w, h);
    };
    add("floor", [&] {
        floorConversion();
        return writeFloor(floorFile, floorBytes, true);
    });
    add(
        "floor_nofsync",
        [&] {
            floorConversion();
            return writeFloor(floorFile, floorBytes, false);
        },
        [&] { settle(floorFile); });
    for (const Candidate &c : candidates())
        add(std::string("conv_") + c.name, [&, convert = c.convert] {
            convert(picture, converted.data(), int(rowBytes));
            return true;
        });
    for (Side &s : sides) s.run(); // warm-up: files exist, contexts made

    std::vector<size_t> order(sides.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::mt19937 shuffler(7);
    for (auto _ : state) {
        double total = 0;
        std::shuffle(order.begin(), order.end(), shuffler);
        for (size_t k : order) {
            Side &s = sides[k];
            const auto t0 = Clock::now();
            const bool ok = s.run();
            const double t = std::chrono::duration<double>(Clock::now() - t0).count();
            if (!ok) {
                state.SkipWithError(("a save failed: " + s.name).c_str());
                break;
            }
            if (s.settle) s.settle();
            s.seconds += t;
            s.samples.push_back(t);
            total += t;
        }
        state.SetIterationTime(total);
    }
    const double n = double(state.iterations());
    if (n > 0 && sides[0].samples.size() == size_t(n)) {
        for (const Side &s : sides) state.counters[s.name + "_ms"] = s.seconds / n * 1e3;
        for (int f = 1; f <= 2; ++f) {
            std::vector<double> ratio;
            for (size_t i = 0; i < sides[0].samples.size(); ++i)
                ratio.push_back(sides[0].samples[i] / sides[f].samples[i]);
            const std::string name = f == 1 ? "ratio" : "ratio_nofsync";
            state.counters[name] = percentile(ratio, 0.5);
            state.counters[name + "_p25"] = percentile(ratio, 0.25);
            state.counters[name + "_p75"] = percentile(ratio, 0.75);
        }
    }
    ::unlink(ours.c_str());
    ::unlink(floorFile.c_str());
    ::rmdir(folder.c_str());
}
BENCHMARK(BM_CaptureAgainstFloor)
    ->Args({1920, 1080})
    ->Args({720, 576})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(4.0);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--folder=", 0) == 0) {
            g_folder = argv[i] + 9;
            for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    printAccuracy();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
