// SPDX-License-Identifier: MIT
// Frame capture to BMP, read back by an independent decoder (stb_image): size, colours in
// the right places with the right matrix, every pixel against the exact reference, the cases
// in which nothing is written and an existing file is left as it was, and replacing a file:
// whole or not at all, with its mode, and nothing left behind by a process killed mid-save.
#include "support/temp_path.h"
#include "imagelib/QM_ImageProc.h"
#include "imagelib/YUVToBGR.h"
#include "imagelib/ReplaceFile.h"

#include "capture_reference.h"

#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include <kestal/kestal.h>

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using testutil::TestPicture;

namespace {

struct Decoded {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb; // top row first
    const unsigned char *at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

Decoded decode(const fs::path &file) {
    Decoded d;
    int n = 0;
    unsigned char *data = stbi_load(file.c_str(), &d.width, &d.height, &n, 3);
    if (!data) return Decoded{};
    d.rgb.assign(data, data + size_t(d.width) * d.height * 3);
    stbi_image_free(data);
    return d;
}

std::wstring wide(const fs::path &p) {
    std::wstring w;
    for (unsigned char c : p.string()) w += wchar_t(c); // test paths are ASCII
    return w;
}

std::string contents(const fs::path &p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

size_t entries(const fs::path &dir) {
    return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<char> tmpl = testutil::tempTemplate("kestal-capture");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl.data();
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

// A media frame that points at a test picture's separately allocated planes.
MEDIA_FRAME frameOf(const TestPicture &pic) {
    MEDIA_FRAME f{};
    f.content.video.kind = 1;
    f.content.video.image.yuv = pic.record();
    return f;
}

// Captures the top-left w x h part of the frame to out and decodes the file: an empty picture
// (width 0) when the capture did not report success.
Decoded captureAndDecode(const MEDIA_FRAME &f, int w, int h, const fs::path &out) {
    if (CaptureMediaFrameToFile(&f, w, h, wide(out).c_str()) != 1) return Decoded{};
    return decode(out);
}

TEST_F(Capture, SavesABlackFrameMadeByCreateYV12Frame) {
    MEDIA_FRAME *f = CreateYV12Frame(320, 240, 0, 1);
    ASSERT_NE(f, nullptr);
    const fs::path out = dir / "black.bmp";
    EXPECT_EQ(CaptureMediaFrameToFile(f, 320, 240, wide(out).c_str()), 1);
    ReleaseYV12Frame(f);

    const Decoded d = decode(out);
    ASSERT_EQ(d.width, 320);
    ASSERT_EQ(d.height, 240);
    int worst = 0;
    for (unsigned char c : d.rgb) worst = std::max(worst, int(c));
    EXPECT_LE(worst, 2);
    // Header, 960-byte rows: no padding at this width.
    EXPECT_EQ(fs::file_size(out), 54u + 960u * 240u);
    EXPECT_EQ(entries(dir), 1u); // no temporary file left beside it
}

struct Quadrants {
    int w, h, yPitch, cPitch; // pitches padded beyond the rows
    int captureW, captureH;   // the part saved, from the top left
};

struct Colour {
    uint8_t y, u, v;
};
// Top left, top right, bottom left, bottom right.
const Colour kQuadrant[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {180, 128, 128}};

int quadrantOf(int x, int y, int w, int h) { return (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0); }

class CaptureQuadrants : public Capture, public ::testing::WithParamInterface<Quadrants> {};

TEST_P(CaptureQuadrants, ColoursLandInTheirPlaces) {
    const Quadrants q = GetParam();
    TestPicture pic(q.w, q.h, q.yPitch, q.cPitch, 255);
    pic.fillWith([&](int x, int y) { return kQuadrant[quadrantOf(x, y, q.w, q.h)].y; },
                 [&](int x, int y) { return kQuadrant[quadrantOf(2 * x, 2 * y, q.w, q.h)].u; },
                 [&](int x, int y) { return kQuadrant[quadrantOf(2 * x, 2 * y, q.w, q.h)].v; });
    const MEDIA_FRAME f = frameOf(pic);
    const fs::path out = dir / "quadrants.bmp";
    ASSERT_EQ(CaptureMediaFrameToFile(&f, q.captureW, q.captureH, wide(out).c_str()), 1);

    const Decoded d = decode(out);
    ASSERT_EQ(d.width, q.captureW);
    ASSERT_EQ(d.height, q.captureH);
    // Rows padded to whole 32-bit words.
    EXPECT_EQ(fs::file_size(out), 54u + size_t((q.captureW * 3 + 3) / 4 * 4) * q.captureH);

    // Sample the middle of each quadrant of the saved part, away from chroma boundaries.
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx) {
            const int x = q.captureW * (1 + 2 * qx) / 4, y = q.captureH * (1 + 2 * qy) / 4;
            const Colour c = kQuadrant[quadrantOf(x, y, q.w, q.h)];
            const auto want = testutil::expectedRGB(c.y, c.u, c.v, q.captureH);
            const unsigned char *got = d.at(x, y);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 3.0) << "channel " << i << " at " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CaptureQuadrants,
                         ::testing::Values(Quadrants{320, 240, 352, 200, 320, 240},    // BT.601
                                           Quadrants{1280, 720, 1344, 700, 1280, 720}, // BT.709
                                           Quadrants{321, 243, 330, 170, 321, 243},    // odd sizes
                                           Quadrants{64, 48, 80, 48, 33, 21},          // the top-left part
                                           Quadrants{1920, 1080, 1920, 960, 1920, 1080}),
                         [](const auto &i) {
                             return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) + "_saved" +
                                    std::to_string(i.param.captureW) + "x" + std::to_string(i.param.captureH);
                         });

// A part is exactly that part of the whole picture's capture, as the display shows it: inside
// it only the top-left colour; along its last column and row the next quadrant's chroma
// blends in by a quarter, as it does there in the whole picture.
TEST_F(Capture, TopLeftPartIsThatPartOfTheWholePicture) {
    TestPicture pic(320, 240, 400, 200, 255);
    pic.fillWith([&](int x, int y) { return kQuadrant[quadrantOf(x, y, 320, 240)].y; },
                 [&](int x, int y) { return kQuadrant[quadrantOf(2 * x, 2 * y, 320, 240)].u; },
                 [&](int x, int y) { return kQuadrant[quadrantOf(2 * x, 2 * y, 320, 240)].v; });
    const MEDIA_FRAME f = frameOf(pic);
    const Decoded d = captureAndDecode(f, 160, 120, dir / "part.bmp");
    const Decoded whole = captureAndDecode(f, 320, 240, dir / "whole.bmp");
    ASSERT_EQ(d.width, 160);
    ASSERT_EQ(d.height, 120);
    ASSERT_EQ(whole.width, 320);
    const auto want = testutil::expectedRGB(kQuadrant[0].y, kQuadrant[0].u, kQuadrant[0].v, 120);
    int off = 0, differ = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            for (int i = 0; i < 3; ++i) {
                differ += d.at(x, y)[i] != whole.at(x, y)[i];
                if (x < 159 && y < 119) off += std::abs(d.at(x, y)[i] - want[i]) > 3;
            }
    EXPECT_EQ(off, 0);
    EXPECT_EQ(differ, 0);
}

TEST_F(Capture, RefusesBadArgumentsAndWritesNothing) {
    MEDIA_FRAME *good = CreateYV12Frame(64, 48, 0, 1);
    ASSERT_NE(good, nullptr);
    MEDIA_FRAME otherKind = *good;
    otherKind.content.video.kind = 2;
    MEDIA_FRAME nullPlane = *good;
    nullPlane.content.video.image.yuv.u = nullptr;
    const std::wstring file = wide(dir / "x.bmp");
    const wchar_t surrogate[] = {L'a', wchar_t(0xD800), 0};
    const wchar_t tooLarge[] = {L'a', wchar_t(0x110000), 0};
    const wchar_t negative[] = {L'a', wchar_t(-1), 0};
    const std::wstring badName1 = wide(dir) + L"/" + surrogate;
    const std::wstring badName2 = wide(dir) + L"/" + tooLarge;
    const std::wstring badName3 = wide(dir) + L"/" + negative;
    const std::wstring missingFolder = wide(dir) + L"/no/such/x.bmp";

    const struct {
        const char *what;
        const MEDIA_FRAME *frame;
        int32_t w, h;
        const wchar_t *path;
    } cases[] = {
        {"null frame", nullptr, 64, 48, file.c_str()},
        {"null path", good, 64, 48, nullptr},
        {"width 0", good, 0, 48, file.c_str()},
        {"height -1", good, 64, -1, file.c_str()},
        {"kind 2", &otherKind, 64, 48, file.c_str()},
        {"wider than the frame", good, 65, 48, file.c_str()},
        {"taller than the frame", good, 64, 49, file.c_str()},
        {"huge", good, INT32_MAX, INT32_MAX, file.c_str()},
        {"null plane", &nullPlane, 64, 48, file.c_str()},
        {"empty path", good, 64, 48, L""},
        {"surrogate in the path", good, 64, 48, badName1.c_str()},
        {"code point above 0x10FFFF", good, 64, 48, badName2.c_str()},
        {"negative code point", good, 64, 48, badName3.c_str()},
        {"missing folder", good, 64, 48, missingFolder.c_str()},
    };
    for (const auto &c : cases) {
        testutil::LogCapture log;
        EXPECT_EQ(CaptureMediaFrameToFile(c.frame, c.w, c.h, c.path), 0) << c.what;
        EXPECT_EQ(entries(dir), 0u) << c.what;
        EXPECT_TRUE(log.contains("CaptureMediaFrameToFile: ")) << c.what << ": no line says why";
    }
    ReleaseYV12Frame(good);
}

TEST_F(Capture, FrameClaimingAHugePictureIsRefused) {
    // A host frame that claims a picture far larger than any bitmap; nothing is read.
    uint8_t plane[64] = {};
    MEDIA_FRAME f{};
    f.content.video.kind = 1;
    YUV_IMAGE &r = f.content.video.image.yuv;
    r.y = r.u = r.v = plane;
    r.width = r.height = 100000;
    r.y_pitch = 100000;
    r.u_pitch = r.v_pitch = 50000;
    EXPECT_EQ(CaptureMediaFrameToFile(&f, 100000, 100000, wide(dir / "huge.bmp").c_str()), 0);
    EXPECT_EQ(entries(dir), 0u);
}

TEST_F(Capture, NonAsciiPathIsWrittenAsUtf8) {
    MEDIA_FRAME *f = CreateYV12Frame(16, 16, 0, 1);
    ASSERT_NE(f, nullptr);
    const std::wstring path = wide(dir) + L"/caf\u00e9-\u65e5\U0001F600.bmp";
    EXPECT_EQ(CaptureMediaFrameToFile(f, 16, 16, path.c_str()), 1);
    ReleaseYV12Frame(f);
    const fs::path expected = dir / "caf\xc3\xa9-\xe6\x97\xa5\xf0\x9f\x98\x80.bmp";
    EXPECT_TRUE(fs::exists(expected));
    EXPECT_EQ(decode(expected).width, 16);
}

TEST_F(Capture, ReplacesAnExistingFileWhenTheSaveSucceeds) {
    const fs::path out = dir / "old.bmp";
    std::ofstream(out) << "old contents";
    MEDIA_FRAME *f = CreateYV12Frame(40, 30, 0, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CaptureMediaFrameToFile(f, 40, 30, wide(out).c_str()), 1);
    ReleaseYV12Frame(f);
    EXPECT_EQ(decode(out).width, 40);
    EXPECT_EQ(entries(dir), 1u);
}

TEST_F(Capture, TargetThatIsAFolderIsKept) {
    const fs::path target = dir / "folder.bmp";
    fs::create_directory(target);
    std::ofstream(target / "inside") << "kept";
    MEDIA_FRAME *f = CreateYV12Frame(40, 30, 0, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CaptureMediaFrameToFile(f, 40, 30, wide(target).c_str()), 0);
    ReleaseYV12Frame(f);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(contents(target / "inside"), "kept");
    EXPECT_EQ(entries(dir), 1u); // no temporary file left
}

TEST_F(Capture, FailedWriteLeavesTheExistingFileAsItWas) {
    const fs::path out = dir / "keep.bmp";
    std::ofstream(out) << "previous picture";
    MEDIA_FRAME *f = CreateYV12Frame(320, 240, 0, 1);
    ASSERT_NE(f, nullptr);

    // Files may grow to 1000 bytes only: the bitmap's write fails part way.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int32_t result = CaptureMediaFrameToFile(f, 320, 240, wide(out).c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    ReleaseYV12Frame(f);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(contents(out), "previous picture");
    EXPECT_EQ(entries(dir), 1u);
}

TEST_F(Capture, UnwritableFolderGivesZeroAndLeavesNothing) {
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    MEDIA_FRAME *f = CreateYV12Frame(40, 30, 0, 1);
    ASSERT_NE(f, nullptr);

    // As root, permissions bind only once this thread's file-system identity is not root.
    const bool root = geteuid() == 0;
    if (root) setfsuid(65534);
    const bool probe = std::ofstream(locked / "probe").is_open();
    const int32_t result = probe ? -1 : CaptureMediaFrameToFile(f, 40, 30, wide(locked / "x.bmp").c_str());
    if (root) setfsuid(0);
    ReleaseYV12Frame(f);
    if (probe) {
        fs::remove(locked / "probe");
        GTEST_SKIP() << "the folder could not be made unwritable here";
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(entries(locked), 0u);
}

TEST_F(Capture, ImageObjectSavesOnlyBmp) {
    HDIIMAGE image = DICreate();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(DIGetBits(image), nullptr);
    EXPECT_EQ(DIGetBitmapInfo(image), nullptr);
    const fs::path out = dir / "typed";
    EXPECT_EQ(DISaveEx(image, wide(out).c_str(), L"image/bmp"), 0); // no bitmap yet

    // Refusals leave no bitmap.
    EXPECT_EQ(DISetContent(image, 3, 2, 32), 0);
    EXPECT_EQ(DISetContent(image, 0, 2, 24), 0);
    EXPECT_EQ(DISetContent(image, 100000, 100000, 24), 0);
    EXPECT_EQ(DIGetBits(image), nullptr);

    ASSERT_EQ(DISetContent(image, 3, 2, 24), 1);
    const tagBITMAPINFOHEADER *info = DIGetBitmapInfo(image);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->biWidth, 3);
    EXPECT_EQ(info->biHeight, 2);
    EXPECT_EQ(info->biBitCount, 24);
    EXPECT_EQ(DIRowBytes(*info), 12);
    EXPECT_EQ(info->biSizeImage, 24u);
    // Bottom row first: row 0 of the bits is the picture's lower row.
    auto *bits = static_cast<uint8_t *>(DIGetBits(image));
    for (int x = 0; x < 3; ++x) {
        uint8_t *lower = bits + 3 * x, *upper = bits + 12 + 3 * x;
        lower[0] = 10, lower[1] = 20, lower[2] = 30; // blue, green, red
        upper[0] = 200, upper[1] = 100, upper[2] = uint8_t(50 + x);
    }

    std::ofstream(out) << "existing";
    for (const wchar_t *type : {L"image/png", L"image/bmpx", L"bmp", L""})
        EXPECT_EQ(DISaveEx(image, wide(out).c_str(), type), 0);
    EXPECT_EQ(DISaveEx(image, wide(out).c_str(), nullptr), 0);
    EXPECT_EQ(contents(out), "existing");

    ASSERT_NE(DISaveEx(image, wide(out).c_str(), L"Image/BMP"), 0);
    DIDestroy(image);
    DIDestroy(nullptr);

    const std::string bytes = contents(out);
    ASSERT_EQ(bytes.size(), 54u + 24u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(bytes[9 + 54], 0); // row padding is zero
    const Decoded d = decode(out);
    ASSERT_EQ(d.width, 3);
    ASSERT_EQ(d.height, 2);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(d.at(x, 0)[0], 50 + x); // upper row, red first once decoded
        EXPECT_EQ(d.at(x, 0)[2], 200);
        EXPECT_EQ(d.at(x, 1)[0], 30);
        EXPECT_EQ(d.at(x, 1)[2], 10);
    }
}

// ---- Colours: every pixel against the exact reference (capture_reference.h) ----

// Largest difference of a decoded capture (red, green, blue) from the reference (blue, green,
// red), with where it is.
struct Worst {
    double diff = 0;
    int x = -1, y = -1, channel = -1;
};
Worst worstAgainst(const Decoded &d, const std::vector<double> &bgr) {
    Worst w;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double e = std::fabs(d.at(x, y)[c] - bgr[(size_t(y) * d.width + x) * 3 + 2 - c]);
                if (e > w.diff) w = Worst{e, x, y, c};
            }
    return w;
}
std::string describe(const Worst &w) {
    return "worst " + std::to_string(w.diff) + " at " + std::to_string(w.x) + "," + std::to_string(w.y) + " channel " +
           std::to_string(w.channel);
}

enum class Pattern { Bars, Cells, Noise };

// Flat fields (75 % bars: their luma and chroma edges fall where the bar widths put them),
// sharp colour edges both ways (cells of 7 x 5 chroma samples in saturated colours), and noise
// (every chroma sample different: any misplaced or mis-weighted sample shows).
void paint(TestPicture &pic, Pattern pattern) {
    const capref::Matrix m = capref::displayMatrix(pic.height);
    const double bars[7][3] = {{.75, .75, .75}, {.75, .75, 0}, {0, .75, .75}, {0, .75, 0},
                               {.75, 0, .75},   {.75, 0, 0},   {0, 0, .75}};
    const double cells[6][3] = {{1, 0, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    std::mt19937 random(pic.width * 7919 + pic.height);
    std::vector<uint8_t> noise(size_t(pic.width) * pic.height * 3);
    for (auto &n : noise) n = uint8_t(16 + random() % 225);
    // (x, y) in luma pixels for luma, in chroma samples for chroma; which: 0 Y, 1 Cb, 2 Cr.
    auto sample = [&](int x, int y, int which) -> uint8_t {
        const int scale = which == 0 ? 2 : 1, w = which == 0 ? pic.width : pic.chromaWidth();
        const double *c = nullptr;
        switch (pattern) {
        case Pattern::Bars: c = bars[std::min(6, x * 7 / w)]; break;
        case Pattern::Cells: c = cells[(x / (7 * scale) + 2 * (y / (5 * scale))) % 6]; break;
        case Pattern::Noise: return noise[(size_t(y) * pic.width + x) * 3 + which];
        }
        return capref::encode(c[0], c[1], c[2], m)[which];
    };
    pic.fillWith([&](int x, int y) { return sample(x, y, 0); }, [&](int x, int y) { return sample(x, y, 1); },
                 [&](int x, int y) { return sample(x, y, 2); });
}

struct Fidelity {
    int w, h;
    Pattern pattern;
};

class CaptureFidelity : public Capture, public ::testing::WithParamInterface<Fidelity> {};

// A 1:1 capture matches the exact reference within 2 levels at every pixel, edges and the
// first and last rows and columns included; pitches are padded with bytes that must not show.
TEST_P(CaptureFidelity, EveryPixelWithinTwoLevelsOfTheExactReference) {
    const Fidelity p = GetParam();
    TestPicture pic(p.w, p.h, p.w + 7, (p.w + 1) / 2 + 5, 255);
    paint(pic, p.pattern);
    const Decoded d = captureAndDecode(frameOf(pic), p.w, p.h, dir / "fidelity.bmp");
    ASSERT_EQ(d.width, p.w);
    ASSERT_EQ(d.height, p.h);
    const Worst w = worstAgainst(d, capref::referenceBGR(pic.record(), p.w, p.h));
    EXPECT_LE(w.diff, 2.0) << describe(w);
}

std::vector<Fidelity> fidelityTable() {
    const std::pair<int, int> sizes[] = {{1920, 1080}, {720, 576}, {853, 480}, {1281, 721}, {1917, 1079},
                                         {1918, 577},  {13, 9},    {2, 2},     {1, 1},      {9, 1}};
    std::vector<Fidelity> table;
    for (auto [w, h] : sizes)
        for (Pattern pattern : {Pattern::Bars, Pattern::Cells, Pattern::Noise}) table.push_back({w, h, pattern});
    return table;
}

std::string fidelityName(const ::testing::TestParamInfo<Fidelity> &i) {
    static const char *const patterns[] = {"bars", "cells", "noise"};
    return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) + "_" + patterns[int(i.param.pattern)];
}

INSTANTIATE_TEST_SUITE_P(Pictures, CaptureFidelity, ::testing::ValuesIn(fidelityTable()), fidelityName);

// Every layout the picture record documents saves the same file: packed rows given with their
// width, as 0 or as 1 (below a row: packed), padded rows, and rows upward in memory from the
// plane pointers (negative pitches), tight or padded; each within 2 levels of the reference.
TEST_F(Capture, EveryPitchConventionSavesTheSamePicture) {
    const int w = 853, h = 481, cw = (w + 1) / 2, ch = (h + 1) / 2;
    TestPicture pic(w, h, w, cw, 255);
    paint(pic, Pattern::Noise);
    const std::vector<uint8_t> want = [&] {
        const Decoded d = captureAndDecode(frameOf(pic), w, h, dir / "packed.bmp");
        EXPECT_EQ(d.width, w);
        EXPECT_LE(worstAgainst(d, capref::referenceBGR(pic.record(), w, h)).diff, 2.0);
        return d.rgb;
    }();
    const struct {
        const char *what;
        int y, c;
    } layouts[] = {{"pitches 0", 0, 0},
                   {"pitches 1", 1, 1},
                   {"padded", w + 37, cw + 21},
                   {"upward", -w, -cw},
                   {"upward, padded", -(w + 64), -(cw + 32)},
                   {"upward, pitches -1", -1, -1}};
    for (const auto &l : layouts) {
        SCOPED_TRACE(l.what);
        // The planes laid out as the pitches say, the bytes between rows 0xEE.
        auto lay = [](const std::vector<uint8_t> &src, int width, int rows, int srcPitch, int pitch,
                      std::vector<uint8_t> &dst) {
            const long step = std::max(std::labs(long(pitch)), long(width));
            dst.assign(size_t(step) * size_t(rows - 1) + size_t(width), 0xEE);
            uint8_t *first = dst.data() + (pitch < 0 ? size_t(step) * size_t(rows - 1) : 0);
            for (int r = 0; r < rows; ++r)
                std::copy_n(src.begin() + long(r) * srcPitch, width, first + (pitch < 0 ? -1 : 1) * long(r) * step);
            return first;
        };
        std::vector<uint8_t> y, u, v;
        MEDIA_FRAME f{};
        f.content.video.kind = 1;
        YUV_IMAGE &r = f.content.video.image.yuv;
        r.y = lay(pic.y, w, h, pic.yPitch, l.y, y);
        r.u = lay(pic.u, cw, ch, pic.cPitch, l.c, u);
        r.v = lay(pic.v, cw, ch, pic.cPitch, l.c, v);
        r.width = w;
        r.height = h;
        r.y_pitch = l.y;
        r.u_pitch = r.v_pitch = l.c;
        const Decoded d = captureAndDecode(f, w, h, dir / "layout.bmp");
        ASSERT_EQ(d.width, w);
        EXPECT_EQ(d.rgb, want);
    }
}

// Each instruction set the conversion has computes the same integers as its scalar code:
// the same bytes, on pictures whose rows end inside a vector and cross the 1024-pixel strips,
// and the scalar code is itself within 2 levels of the exact reference.
TEST(ConversionKernels, EveryInstructionSetGivesTheScalarCodesBytes) {
    using kestal::imagelib::Simd;
    const std::pair<int, int> sizes[] = {{1920, 1080}, {2049, 9}, {1023, 7}, {33, 5}, {31, 600}, {17, 3}, {15, 2}};
    for (auto [w, h] : sizes)
        for (Pattern pattern : {Pattern::Cells, Pattern::Noise}) {
            TestPicture pic(w, h, w + 3, (w + 1) / 2 + 1, 255);
            paint(pic, pattern);
            const Ipp8u *planes[3] = {pic.y.data(), pic.u.data(), pic.v.data()};
            const int pitches[3] = {pic.yPitch, pic.cPitch, pic.cPitch};
            auto convert = [&](Simd simd) {
                std::vector<uint8_t> bgr(size_t(w) * h * 3 + 1, 0xA5); // one byte more: nothing beyond
                EXPECT_EQ(kestal::imagelib::yuv420ToBGR(planes, pitches, IppiSize{w, h}, bgr.data(), w * 3,
                                                        IppiSize{w, h}, simd),
                          ippStsNoErr);
                EXPECT_EQ(bgr.back(), 0xA5);
                return bgr;
            };
            const std::vector<uint8_t> scalar = convert(Simd::Scalar);
            const std::vector<double> exact = capref::referenceBGR(pic.record(), w, h);
            double worst = 0;
            for (size_t i = 0; i < exact.size(); ++i) worst = std::max(worst, std::fabs(scalar[i] - exact[i]));
            EXPECT_LE(worst, 2.0) << w << "x" << h;
            for (Simd simd : {Simd::Sse2, Simd::Avx2}) {
                if (simd > kestal::imagelib::bestSimd()) continue;
                EXPECT_TRUE(convert(simd) == scalar) << w << "x" << h << " instruction set " << int(simd);
            }
        }
    std::printf("this processor's widest instruction set: %d\n", int(kestal::imagelib::bestSimd()));
}

// Full and three-quarter primaries and secondaries come out at their nominal levels (a blue at
// 100 % is (0, 0, 255), the 75 % yellow's blue is 0), BT.709 at 1080 lines and BT.601 at 576.
TEST_F(Capture, PrimariesAndSecondariesComeOutAtTheirNominalLevels) {
    const double colours[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0},
                                 {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {0, 0, 0}};
    for (int height : {1080, 576})
        for (double level : {1.0, 0.75})
            for (const auto &c : colours) {
                const auto ycc =
                    capref::encode(c[0] * level, c[1] * level, c[2] * level, capref::displayMatrix(height));
                TestPicture pic(16, height);
                pic.fill(ycc[0], ycc[1], ycc[2]);
                const Decoded d = captureAndDecode(frameOf(pic), 16, height, dir / "colour.bmp");
                ASSERT_EQ(d.height, height);
                double worst = 0;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < 16; ++x)
                        for (int i = 0; i < 3; ++i)
                            worst = std::max(worst, std::fabs(d.at(x, y)[i] - 255 * level * c[i]));
                EXPECT_LE(worst, 2.0) << "(" << c[0] << "," << c[1] << "," << c[2] << ") at " << level * 100 << " %, "
                                      << height << " lines: first pixel " << int(d.at(0, 0)[0]) << ","
                                      << int(d.at(0, 0)[1]) << "," << int(d.at(0, 0)[2]);
            }
}

// A part of the picture takes the matrix of the whole picture's height (a 500-row part of a
// 1080-row frame is BT.709), and its pixels are those of the whole picture, chroma beyond the
// part's edges included: odd and even part sizes against the reference of the whole.
TEST_F(Capture, PartTakesTheWholePicturesMatrixAndChroma) {
    TestPicture pic(1920, 1080, 1920, 960, 255);
    paint(pic, Pattern::Noise);
    const MEDIA_FRAME f = frameOf(pic);
    const std::vector<double> whole = capref::referenceBGR(pic.record(), 1920, 1080);
    for (auto [w, h] : {std::pair{640, 500}, {641, 501}, {1919, 1}, {1, 577}}) {
        const Decoded d = captureAndDecode(f, w, h, dir / "part.bmp");
        ASSERT_EQ(d.width, w);
        std::vector<double> part(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            std::copy_n(whole.begin() + size_t(y) * 1920 * 3, size_t(w) * 3, part.begin() + size_t(y) * w * 3);
        const Worst worst = worstAgainst(d, part);
        EXPECT_LE(worst.diff, 2.0) << w << "x" << h << ": " << describe(worst);
    }
    // The same flat colour under the two matrices differs by far more than that.
    TestPicture flat(1920, 1080);
    flat.fill(110, 100, 220);
    const auto bt709 = capref::toBGR(110, 100, 220, capref::displayMatrix(1080));
    const auto bt601 = capref::toBGR(110, 100, 220, capref::displayMatrix(500));
    const Decoded d = captureAndDecode(frameOf(flat), 64, 500, dir / "flat.bmp");
    ASSERT_EQ(d.height, 500);
    const unsigned char *px = d.at(10, 10);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], bt709[2 - c], 2.0) << "channel " << c;
    EXPECT_GT(std::fabs(bt709[1] - bt601[1]), 20.0); // green: 66 against 46
}

// ---- Replacing the target: whole or not at all, its mode kept, nothing left behind ----

std::vector<std::string> names(const fs::path &folder) {
    std::vector<std::string> n;
    for (const auto &e : fs::directory_iterator(folder)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
}

// A capture process killed at any moment leaves the target either as it was or as a whole new
// BMP, and leaves no file of its own behind: at most the one name under which a finished file
// waits for its rename, complete, and the next capture to the target takes that away.
TEST_F(Capture, KilledCapturesLeaveNothingBehind) {
    MEDIA_FRAME *frame = CreateYV12Frame(1920, 1080, 0, 1);
    ASSERT_NE(frame, nullptr);
    YUV_IMAGE *r = MediaFrame_2_YUVImage(frame);
    for (int i = 0; i < 1920 * 1080; ++i) r->y[i] = uint8_t(16 + i % 219);

    // What a whole capture of this frame is, and how long one takes.
    const fs::path model = dir / "model.bmp";
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(CaptureMediaFrameToFile(frame, 1920, 1080, wide(model).c_str()), 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string complete = contents(model);
    fs::remove(model);

    const fs::path folder = dir / "target";
    fs::create_directory(folder);
    const fs::path target = folder / "capture.bmp";
    const std::wstring path = wide(target);
    const std::string old = "the previous capture";

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay(0, std::max(1, int(seconds * 3e6)));
    int keptOld = 0, replaced = 0, waiting = 0;
    for (int kill = 0; kill < 40; ++kill) {
        // Each child finds the old file first, so each kill shows whether it came before the
        // child's first capture was whole.
        std::ofstream(target, std::ios::trunc) << old;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) CaptureMediaFrameToFile(frame, 1920, 1080, path.c_str());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        const std::string now = contents(target);
        ASSERT_TRUE(now == old || now == complete) << "kill " << kill << ": a target of " << now.size() << " bytes";
        (now == old ? keptOld : replaced)++;
        const std::vector<std::string> left = names(folder);
        ASSERT_LE(left.size(), 2u) << "kill " << kill << ": " << left.size() << " files";
        for (const std::string &n : left)
            if (n != "capture.bmp") {
                ++waiting;
                EXPECT_EQ(contents(folder / n), complete) << "kill " << kill << ": " << n << " is not a whole capture";
            }
    }
    ASSERT_EQ(CaptureMediaFrameToFile(frame, 1920, 1080, path.c_str()), 1);
    EXPECT_EQ(names(folder), std::vector<std::string>{"capture.bmp"});
    EXPECT_EQ(contents(target), complete);
    ReleaseYV12Frame(frame);
    std::printf("40 kills: the old target kept %d times, replaced %d; a finished file waiting for its rename %d\n",
                keptOld, replaced, waiting);
}

mode_t modeOf(const fs::path &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool writeText(int fd, const void *text) {
    const std::string &s = *static_cast<const std::string *>(text);
    return ::write(fd, s.data(), s.size()) == ssize_t(s.size());
}
// Writes a little, then fails as a full disk would.
bool failPartWay(int fd, const void *) {
    (void)!::write(fd, "half", 4);
    return false;
}

// Saves through both kinds of staging file: the unnamed one (the capture's own way, on this
// file system) and the named one (where a file system has no unnamed files).
class Staged : public Capture, public ::testing::WithParamInterface<kestal::imagelib::Staging> {
protected:
    bool save(const fs::path &target, const std::string &text) {
        return kestal::imagelib::replaceFile(target.string(), writeText, &text, GetParam());
    }
};

// How a file is replaced: by a capture, or by either kind of staging file directly.
enum class SaveWay { Capture, Unnamed, Named };

class Replacing : public Capture, public ::testing::WithParamInterface<SaveWay> {
protected:
    // Saves new contents at target; false when the save failed.
    bool save(const fs::path &target) {
        static const std::string text = "new";
        switch (GetParam()) {
        case SaveWay::Capture: {
            MEDIA_FRAME *f = CreateYV12Frame(8, 8, 0, 1);
            const bool saved = f && CaptureMediaFrameToFile(f, 8, 8, wide(target).c_str()) == 1;
            ReleaseYV12Frame(f);
            return saved;
        }
        case SaveWay::Unnamed:
            return kestal::imagelib::replaceFile(target.string(), writeText, &text, kestal::imagelib::Staging::Unnamed);
        case SaveWay::Named:
            return kestal::imagelib::replaceFile(target.string(), writeText, &text, kestal::imagelib::Staging::Named);
        }
        return false;
    }
};

// A replaced file keeps its permission bits (a private 0600 capture stays private) and, where
// this process may give files away, its owner and group; a new file gets 0666 less the umask.
TEST_P(Replacing, KeepsTheModeAndOwner) {
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604)}) {
        const fs::path target = dir / "private.bmp";
        std::ofstream(target) << "old";
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_TRUE(save(target));
        EXPECT_NE(contents(target), "old");
        EXPECT_EQ(modeOf(target), mode) << std::oct << mode;
        fs::remove(target);
    }
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
        const fs::path target = dir / "new.bmp";
        const mode_t before = ::umask(mask);
        const bool saved = save(target);
        ::umask(before);
        ASSERT_TRUE(saved);
        EXPECT_EQ(modeOf(target), 0666 & ~mask) << "umask " << std::oct << mask;
        fs::remove(target);
    }
    EXPECT_EQ(entries(dir), 0u);
    if (geteuid() != 0) GTEST_SKIP() << "only a privileged process can keep another user's ownership";
    const fs::path target = dir / "owned.bmp";
    std::ofstream(target) << "old";
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(save(target));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

INSTANTIATE_TEST_SUITE_P(Ways, Replacing, ::testing::Values(SaveWay::Capture, SaveWay::Unnamed, SaveWay::Named),
                         [](const auto &i) {
                             return i.param == SaveWay::Capture   ? "Capture"
                                    : i.param == SaveWay::Unnamed ? "Unnamed"
                                                                  : "Named";
                         });

// A save that fails part way leaves the target as it was and nothing else; one that succeeds
// leaves only the target.
TEST_P(Staged, WholeOrNotAtAll) {
    const fs::path target = dir / "t.bmp";
    std::ofstream(target) << "old";
    EXPECT_FALSE(kestal::imagelib::replaceFile(target.string(), failPartWay, nullptr, GetParam()));
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(names(dir), std::vector<std::string>{"t.bmp"});
    EXPECT_TRUE(save(target, "new"));
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(names(dir), std::vector<std::string>{"t.bmp"});
    // Nothing to name, a folder that is not there, a target that is a folder.
    EXPECT_FALSE(save(dir / "", "x"));
    EXPECT_FALSE(save(dir / "none" / "t.bmp", "x"));
    fs::create_directory(dir / "sub");
    EXPECT_FALSE(save(dir / "sub", "x"));
    EXPECT_EQ(names(dir), (std::vector<std::string>{"sub", "t.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Staged,
                         ::testing::Values(kestal::imagelib::Staging::Unnamed, kestal::imagelib::Staging::Named),
                         [](const auto &i) {
                             return i.param == kestal::imagelib::Staging::Unnamed ? "Unnamed" : "Named";
                         });

// The file that a capture killed between linking its finished file in and renaming it leaves
// (".<name>.kestal-part") is replaced by the next capture to that target, and goes with it.
TEST_F(Capture, NextCaptureTakesAFinishedFileLeftBeforeItsRename) {
    const fs::path target = dir / "shot.bmp";
    std::ofstream(target) << "old";
    std::ofstream(dir / ".shot.bmp.kestal-part") << "left by a process that died";
    MEDIA_FRAME *f = CreateYV12Frame(40, 30, 0, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CaptureMediaFrameToFile(f, 40, 30, wide(target).c_str()), 1);
    ReleaseYV12Frame(f);
    EXPECT_EQ(decode(target).width, 40);
    EXPECT_EQ(names(dir), std::vector<std::string>{"shot.bmp"});
}

} // namespace
