// Saving a 1920 x 1080 media frame as a BMP against its floor: libyuv's conversion of the
// same frame into a ready buffer plus writing the same number of bytes to a file in the same
// folder. Both run in every iteration, side by side; the counters give each one's time per
// frame and the ratio (target: 1.5 or less).
#include "imagelib/QM_ImageProc.h"

#include <kestal/kestal.h>

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void BM_CaptureAgainstFloor(benchmark::State &state) {
    const int w = 1920, h = 1080;
    MEDIA_FRAME *frame = CreateYV12Frame(w, h, 0, 1);
    if (!frame) {
        state.SkipWithError("no frame");
        return;
    }
    YUV_IMAGE *r = MediaFrame_2_YUVImage(frame);
    for (int i = 0; i < w * h; ++i) r->y[i] = uint8_t(16 + i % 220);

    char tmpl[] = "/tmp/kestal-capture-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no folder");
        ReleaseYV12Frame(frame);
        return;
    }
    const std::string folder = tmpl, ours = folder + "/capture.bmp", floorFile = folder + "/floor.bin";
    std::wstring oursWide(ours.begin(), ours.end());

    const size_t rowBytes = (size_t(w) * 3 + 3) / 4 * 4;
    const size_t fileBytes = 54 + rowBytes * h;
    std::vector<uint8_t> rgb(fileBytes, 0);

    double capture = 0, floor = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int32_t saved = CaptureMediaFrameToFile(frame, w, h, oursWide.c_str());
        const auto t1 = Clock::now();
        libyuv::I420ToRGB24Matrix(r->y, r->y_pitch, r->u, r->u_pitch, r->v, r->v_pitch, rgb.data() + 54,
                                  int(rowBytes), &libyuv::kYuvH709Constants, w, -h);
        const int fd = ::open(floorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const bool wrote = fd >= 0 && ::write(fd, rgb.data(), fileBytes) == ssize_t(fileBytes);
        if (fd >= 0) ::close(fd);
        const auto t2 = Clock::now();
        if (!saved || !wrote) {
            state.SkipWithError("a save failed");
            break;
        }
        capture += std::chrono::duration<double>(t1 - t0).count();
        floor += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["capture_ms"] = capture / n * 1e3;
        state.counters["floor_ms"] = floor / n * 1e3;
        state.counters["ratio"] = floor > 0 ? capture / floor : 0;
    }
    ::unlink(ours.c_str());
    ::unlink(floorFile.c_str());
    ::rmdir(folder.c_str());
    ReleaseYV12Frame(frame);
}
BENCHMARK(BM_CaptureAgainstFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
