// The player run headless: its test pattern, y4m files and clips that ffmpeg makes here, the
// placement options, frame capture, and the refusal of files it cannot show. Every picture is
// checked in the screenshot the player writes of its window.
#include "TestPattern.h"
#include "process_util.h"

#include <cstdio>
#include <fstream>

using namespace proc;

namespace {

const auto &kBars = play::barColours();
constexpr double kBarsPart = 2.0 / 3.0; // of the pattern's height

// A YUV4MPEG2 file whose pictures are the eight bars over the whole height, made with the
// matrix the view applies for that height. `cut` bytes are left off the end.
void writeBarsY4m(const std::string &file, int w, int h, int frames, size_t cut = 0, const char *colour = "420jpeg") {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch), v(u.size());
    auto bar = [&](int x) { return play::rgbToYuv(kBars[std::min(7, x * 8 / w)][0], kBars[std::min(7, x * 8 / w)][1],
                                                  kBars[std::min(7, x * 8 / w)][2], h); };
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) y[static_cast<size_t>(r) * w + x] = bar(x).y;
    for (int r = 0; r < ch; ++r)
        for (int x = 0; x < cw; ++x) {
            u[static_cast<size_t>(r) * cw + x] = bar(std::min(2 * x, w - 1)).u;
            v[static_cast<size_t>(r) * cw + x] = bar(std::min(2 * x, w - 1)).v;
        }
    std::string data = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 C" + colour + "\n";
    for (int f = 0; f < frames; ++f) {
        data += "FRAME\n";
        data.append(y.begin(), y.end());
        data.append(u.begin(), u.end());
        data.append(v.begin(), v.end());
    }
    data.resize(data.size() - std::min(cut, data.size()));
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

Result runPlayer(std::vector<std::string> args) {
    args.insert(args.begin(), {playerPath(), "--headless", "--quiet"});
    return run(args);
}

// Centre of the red (moving box) pixels in the lower part of an image; -1 when there are none.
double redCentreX(const RgbImage &img, int fromRow) {
    double sum = 0;
    long n = 0;
    for (int y = fromRow; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const unsigned char *p = img.at(x, y);
            if (p[0] > 200 && p[1] < 60 && p[2] < 60) {
                sum += x;
                ++n;
            }
        }
    return n ? sum / static_cast<double>(n) : -1;
}

TEST(PlayerTest, TestPatternShowsBarsRampBoxAndCounter) {
    struct Case {
        int w, h; // BT.601 up to 576 lines, BT.709 above; odd sizes are copied by the view's buffer
    } cases[] = {{640, 360}, {1280, 720}, {333, 187}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TempDir dir;
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        Result r = runPlayer({"--size", size, "--frames", "3", "--fast", "--screenshot", dir / "s.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("3 frames"), std::string::npos) << r.out;
        RgbImage img = readImage(dir / "s.png");
        ASSERT_EQ(img.width, c.w);
        ASSERT_EQ(img.height, c.h);
        expectBars(img, 0, 0, c.w, c.h, kBarsPart, kBars);
        // The ramp rises from black on the left to white on the right.
        const int row = c.h * 2 / 3 + 2;
        int prev = -1;
        for (int i = 0; i <= 4; ++i) {
            const int x = std::min(c.w - 1, i * (c.w - 1) / 4);
            const int lum = img.at(x, row)[1];
            EXPECT_GT(lum, prev) << "ramp at " << x;
            prev = lum;
        }
        EXPECT_LT(img.at(0, row)[1], 12);
        EXPECT_GT(img.at(c.w - 1, row)[1], 240);
        EXPECT_GE(redCentreX(img, c.h * 2 / 3), 0) << "no moving box";
    }
}

TEST(PlayerTest, TestPatternMovesFromFrameToFrame) {
    TempDir dir;
    ASSERT_EQ(runPlayer({"--size", "640x360", "--frames", "2", "--fast", "--screenshot", dir / "a.png"}).status, 0);
    ASSERT_EQ(runPlayer({"--size", "640x360", "--frames", "40", "--fast", "--screenshot", dir / "b.png"}).status, 0);
    RgbImage a = readImage(dir / "a.png"), b = readImage(dir / "b.png");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_GT(redCentreX(b, 240), redCentreX(a, 240) + 50) << "the box moves right";
    // The frame counter in the lower right differs; the bars stay.
    bool counterDiffers = false;
    for (int y = 300; y < 360 && !counterDiffers; ++y)
        for (int x = 520; x < 640; ++x)
            if (std::abs(a.at(x, y)[1] - b.at(x, y)[1]) > 100) counterDiffers = true;
    EXPECT_TRUE(counterDiffers);
    expectBars(b, 0, 0, 640, 360, kBarsPart, kBars);
}

struct Clip {
    const char *name;
    const char *file; // the container goes by the extension
    int w, h;
    std::vector<std::string> encode;
    const char *path;  // how the player says it pushes the pictures
    bool paddedPitch;  // the decoder's line size is wider than the picture
};

TEST(PlayerTest, ClipsMadeByFFmpegShowTheirBars) {
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-qp", "0", "-preset", "ultrafast"};
    auto with = [&](const char *pixfmt) {
        auto v = h264;
        v.insert(v.end(), {"-pix_fmt", pixfmt});
        return v;
    };
    const Clip clips[] = {
        {"h264 in mp4", "clip.mp4", 640, 360, with("yuv420p"), "decoder planes, no copy", false},
        {"width not a multiple of 8", "clip.mp4", 630, 360, with("yuv420p"), "decoder planes, no copy", true},
        {"padded line sizes", "clip.mp4", 600, 336, with("yuv420p"), "decoder planes, no copy", true},
        {"odd sizes, ffv1 in mkv", "clip.mkv", 631, 353, {"-c:v", "ffv1", "-pix_fmt", "yuv420p"},
         "decoder planes, no copy", true},
        {"4:4:4 converted", "clip.mp4", 640, 360, with("yuv444p"), "converted to 4:2:0", false},
        {"10-bit converted", "clip.mp4", 640, 360, with("yuv420p10le"), "converted to 4:2:0", false},
    };
    for (const Clip &c : clips) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeBarsY4m(dir / "bars.y4m", c.w, c.h, 3);
        std::vector<std::string> cmd = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", dir / "bars.y4m"};
        cmd.insert(cmd.end(), c.encode.begin(), c.encode.end());
        cmd.push_back(dir / c.file);
        Result enc = run(cmd);
        ASSERT_EQ(enc.status, 0) << enc.err;
        Result r = runPlayer({"--verbose", "--fast", "--screenshot", dir / "s.png", dir / c.file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("3 frames"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
        int pw = 0, ph = 0, pitch = 0;
        const size_t at = r.err.find("picture ");
        ASSERT_NE(at, std::string::npos) << r.err;
        ASSERT_EQ(std::sscanf(r.err.c_str() + at, "picture %dx%d, pitches %d", &pw, &ph, &pitch), 3);
        EXPECT_EQ(pw, c.w);
        EXPECT_EQ(ph, c.h);
        if (c.paddedPitch) {
            EXPECT_GT(pitch, c.w);
        }
        RgbImage img = readImage(dir / "s.png");
        ASSERT_EQ(img.width, c.w);
        ASSERT_EQ(img.height, c.h);
        expectBars(img, 0, 0, c.w, c.h, 1.0, kBars);
    }
}

TEST(PlayerTest, Y4mFilesPlayInOrder) {
    TempDir dir;
    for (auto [w, h] : {std::pair{320, 240}, std::pair{331, 179}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        writeBarsY4m(dir / "bars.y4m", w, h, 4);
        Result r = runPlayer({"--fast", "--screenshot", dir / "s.png", dir / "bars.y4m"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("4 frames"), std::string::npos) << r.out;
        RgbImage img = readImage(dir / "s.png");
        ASSERT_EQ(img.width, w);
        expectBars(img, 0, 0, w, h, 1.0, kBars);
    }
}

TEST(PlayerTest, PlacementOptionsPlaceThePicture) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        double x, y, w, h; // where the 640 x 360 pattern lands in an 800 x 360 window, top-down
    } cases[] = {
        {"keep proportions", {"--resize-mode", "1"}, 80, 0, 640, 360},
        {"stretch", {"--resize-mode", "0"}, 0, 0, 800, 360},
        {"forced 4:3", {"--resize-mode", "3"}, 160, 0, 480, 360},
        {"default aspect 4:3", {"--aspect", "4:3"}, 160, 0, 480, 360},
        {"scale factor 0.5", {"--scale", "0.5"}, 240, 90, 320, 180},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = {"--size", "640x360", "--window", "800x360", "--frames", "2", "--fast",
                                         "--screenshot", dir / "s.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = runPlayer(args);
        ASSERT_EQ(r.status, 0) << r.err;
        RgbImage img = readImage(dir / "s.png");
        ASSERT_EQ(img.width, 800);
        ASSERT_EQ(img.height, 360);
        expectBars(img, c.x, c.y, c.w, c.h, kBarsPart, kBars);
        const int left = static_cast<int>(c.x), top = static_cast<int>(c.y);
        if (left > 2) {
            EXPECT_TRUE(isBlack(img, 0, 0, left - 1, 360)) << "left margin";
        }
        if (top > 2) {
            EXPECT_TRUE(isBlack(img, 0, 0, 800, top - 1)) << "top margin";
        }
    }
}

TEST(PlayerTest, OSDTextAndLiveStatsShowInTheUpperLeft) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool shown;
    } cases[] = {
        {"no OSD", {}, false},
        {"a text", {"--osd", "Kestal OSD"}, true},
        {"live stats", {"--osd-stats"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Paced, so that the OSD's worker has rendered the text before the last picture.
        std::vector<std::string> args = {"--size", "640x360", "--frames", "40", "--screenshot", dir / "s.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = runPlayer(args);
        ASSERT_EQ(r.status, 0) << r.err;
        RgbImage img = readImage(dir / "s.png");
        ASSERT_EQ(img.width, 640);
        EXPECT_EQ(osdShown(img, kBars), c.shown);
        expectBars(img, 0, 0, 640, 360, kBarsPart, kBars); // the OSD covers none of the bars' centres
    }
}

TEST(PlayerTest, CaptureWritesTheLastPictureAsBmp) {
    TempDir dir;
    const std::string bmp = dir / "last \xc3\xa9t\xc3\xa9.bmp"; // a non-ASCII name goes through wchar_t
    Result r = runPlayer({"--size", "320x240", "--frames", "3", "--fast", "--capture", bmp, "--screenshot", dir / "s.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    RgbImage cap = readImage(bmp), shot = readImage(dir / "s.png");
    ASSERT_EQ(cap.width, 320);
    ASSERT_EQ(cap.height, 240);
    // The same picture as on screen, converted by the image library instead of the GPU: the
    // two differ only where chroma is interpolated differently, at colour edges.
    expectBars(cap, 0, 0, 320, 240, kBarsPart, kBars, 8);
    ASSERT_EQ(shot.width, 320);
    auto flat = [&](int x, int y) {
        for (int d = -2; d <= 2; ++d)
            for (int c = 0; c < 3; ++c) {
                const int here = shot.at(x, y)[c];
                if (std::abs(shot.at(std::clamp(x + d, 0, 319), y)[c] - here) > 8 ||
                    std::abs(shot.at(x, std::clamp(y + d, 0, 239))[c] - here) > 8)
                    return false;
            }
        return true;
    };
    long compared = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            if (!flat(x, y)) continue;
            ++compared;
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(cap.at(x, y)[c], shot.at(x, y)[c], 10) << x << "," << y << " channel " << c;
        }
    EXPECT_GT(compared, 320 * 240 * 3 / 4);
}

TEST(PlayerTest, FilesItCannotShowFailClearly) {
    TempDir dir;
    std::ofstream(dir / "text.mp4") << "this is a text file, not a video\n";
    writeBarsY4m(dir / "cut.y4m", 64, 48, 2, 1000);
    writeBarsY4m(dir / "wide.y4m", 64, 48, 2, 0, "444");
    std::ofstream(dir / "nohead.y4m") << "FRAME\nnot a stream header\n";
    writeBarsY4m(dir / "empty.y4m", 64, 48, 0);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        const char *message;
    } cases[] = {
        {"missing file", {dir / "missing.mp4"}, 1, "cannot open"},
        {"text named .mp4", {dir / "text.mp4"}, 1, "is not a video FFmpeg can read"},
        {"truncated y4m", {dir / "cut.y4m"}, 1, "frame 1 is truncated"},
        {"4:4:4 y4m", {dir / "wide.y4m"}, 1, "only 8-bit 4:2:0"},
        {"y4m without header", {dir / "nohead.y4m"}, 1, "not a YUV4MPEG2 file"},
        {"y4m without pictures", {dir / "empty.y4m"}, 1, "holds no pictures"},
        {"a directory", {dir.path()}, 1, "is not a file"},
        {"bad size", {"--size", "0x0"}, 2, "--size"},
        {"unknown option", {"--bogus"}, 2, "unknown option"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = runPlayer(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The pictures before the cut were shown.
    Result r = runPlayer({dir / "cut.y4m"});
    EXPECT_NE(r.out.find("1 frames"), std::string::npos) << r.out;
}

TEST(PlayerTest, WithoutAnXDisplayItRunsHeadless) {
    TempDir dir;
    Result r = run({playerPath(), "--quiet", "--size", "320x240", "--frames", "2", "--fast", "--screenshot", dir / "s.png"},
                   {"DISPLAY=:9876"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("running headless"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("headless"), std::string::npos) << r.out;
    expectBars(readImage(dir / "s.png"), 0, 0, 320, 240, kBarsPart, kBars);
}

} // namespace
