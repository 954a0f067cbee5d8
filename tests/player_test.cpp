// SPDX-License-Identifier: MIT
// The player run headless: its test pattern, y4m files and clips that ffmpeg makes here, the
// placement options, frame capture, and the refusal of files it cannot show. Every picture is
// checked in the screenshot the player writes of its window.
#include "TestPattern.h"
#include "hdr_reference.h"
#include "player_clips.h"
#include "process_util.h"

#include <cstdio>
#include <fstream>
#include <regex>

using namespace proc;
using namespace playtest;

namespace {

const auto &kBars = play::barColours();
constexpr double kBarsPart = 2.0 / 3.0; // of the pattern's height
// Levels between an HDR clip's flat areas and the reference made from its 10-bit samples.
constexpr int kHDRClipTolerance = 3;

// A YUV4MPEG2 file whose pictures are the eight bars over the whole height, made with the
// matrix the view applies for that height. `cut` bytes are left off the end.
void writeBarsY4m(const std::string &file, int w, int h, int frames, size_t cut = 0, const char *colour = "420jpeg",
                  const char *sampleAspect = "1:1") {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch), v(u.size());
    auto bar = [&](int x) {
        return play::rgbToYuv(kBars[std::min(7, x * 8 / w)][0], kBars[std::min(7, x * 8 / w)][1],
                              kBars[std::min(7, x * 8 / w)][2], h);
    };
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) y[static_cast<size_t>(r) * w + x] = bar(x).y;
    for (int r = 0; r < ch; ++r)
        for (int x = 0; x < cw; ++x) {
            u[static_cast<size_t>(r) * cw + x] = bar(std::min(2 * x, w - 1)).u;
            v[static_cast<size_t>(r) * cw + x] = bar(std::min(2 * x, w - 1)).v;
        }
    std::string data = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A" + sampleAspect +
                       " C" + colour + "\n";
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
    const char *path; // how the player says it pushes the pictures
    bool paddedPitch; // the decoder's line size is wider than the picture
};

TEST(PlayerTest, ClipsMadeByFFmpegShowTheirBars) {
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-qp", "0", "-preset", "ultrafast"};
    auto with = [&](const char *pixfmt) {
        auto v = h264;
        v.insert(v.end(), {"-pix_fmt", pixfmt});
        return v;
    };
    // clang-format off
    const Clip clips[] = {
        {"h264 in mp4", "clip.mp4", 640, 360, with("yuv420p"), "decoder planes, no copy", false},
        {"width not a multiple of 8", "clip.mp4", 630, 360, with("yuv420p"), "decoder planes, no copy", true},
        {"padded line sizes", "clip.mp4", 600, 336, with("yuv420p"), "decoder planes, no copy", true},
        {"odd sizes, ffv1 in mkv", "clip.mkv", 631, 353, {"-c:v", "ffv1", "-pix_fmt", "yuv420p"},
         "decoder planes, no copy", true},
        {"4:4:4 pushed as it is", "clip.mp4", 640, 360, with("yuv444p"), "decoder planes, no copy", false},
        {"10-bit pushed as it is", "clip.mp4", 640, 360, with("yuv420p10le"), "decoder planes, no copy", false},
        {"4:4:0 converted", "clip.nut", 640, 360, {"-c:v", "rawvideo", "-pix_fmt", "yuv440p"},
         "converted to 4:2:0 by libswscale (yuv440p is not a format the library takes)", false},
    };
    // clang-format on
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
        std::vector<std::string> args = {"--size", "640x360", "--window",     "800x360",    "--frames",
                                         "2",      "--fast",  "--screenshot", dir / "s.png"};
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

// A white picture: the player's OSD reads on it, white letters inside a dark outline.
TEST(PlayerTest, TheOSDReadsOnAWhitePicture) {
    TempDir dir;
    const int w = 320, h = 240;
    std::string data = "YUV4MPEG2 W320 H240 F25:1 Ip A1:1 C420jpeg\n";
    for (int f = 0; f < 20; ++f) {
        data += "FRAME\n";
        data.append(size_t(w) * h, char(255));
        data.append(size_t(w) * h / 2, char(128));
    }
    std::ofstream(dir / "white.y4m", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    Result r = runPlayer({"--osd", "Kestal OSD", "--screenshot", dir / "s.png", dir / "white.y4m"});
    ASSERT_EQ(r.status, 0) << r.err;
    RgbImage img = readImage(dir / "s.png");
    ASSERT_EQ(img.width, w);
    int darkest = 255;
    long dark = 0, white = 0;
    for (int y = 31; y < 61; ++y)
        for (int x = 15; x < 135; ++x) {
            const int g = img.at(x, y)[1];
            darkest = std::min(darkest, g);
            if (g < 60) ++dark;
            if (g > 245) ++white;
        }
    EXPECT_LE(darkest, 20);
    EXPECT_GT(dark, 100);
    EXPECT_GT(white, 100);
    EXPECT_GE(img.at(5, 100)[1], 250); // the picture itself stays white
}

// s saves what is shown: the first kestal-play-NNNN.png free in --screenshot-dir, said on the
// OSD and with --verbose; a folder that is not there is said too, and the playing goes on.
TEST(PlayerTest, TheSKeySavesScreenshots) {
    TempDir dir;
    writeBarsY4m(dir / "bars.y4m", 320, 240, 50);
    std::ofstream(dir / "kestal-play-0002.png") << "taken"; // a name already used is passed over
    Result r = runPlayer({"--verbose", "--pause", "--screenshot-dir", dir.path(), "--keys", "s,wait:0.3,s,wait:0.3,q",
                          dir / "bars.y4m"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"kestal-play-0001.png", "kestal-play-0003.png"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(r.err.find("kestal-play: screenshot saved to " + dir / name), std::string::npos) << r.err;
        const std::vector<std::string> t = osdTexts(r.err);
        EXPECT_TRUE(std::any_of(t.begin(), t.end(), [&](const std::string &s) {
            return s.find("Screenshot " + dir / name) != std::string::npos;
        })) << r.err;
        RgbImage shot = readImage(dir / name);
        ASSERT_EQ(shot.width, 320);
        ASSERT_EQ(shot.height, 240);
        expectBars(shot, 0, 0, 320, 240, 1.0, kBars, 8);
    }
    std::ifstream kept(dir / "kestal-play-0002.png");
    std::string taken;
    kept >> taken;
    EXPECT_EQ(taken, "taken");

    Result missing = runPlayer({"--verbose", "--pause", "--screenshot-dir", dir / "no such folder", "--keys",
                                "s,wait:0.3,q", dir / "bars.y4m"});
    ASSERT_EQ(missing.status, 0) << missing.err;
    const std::vector<std::string> t = osdTexts(missing.err);
    EXPECT_TRUE(std::any_of(t.begin(), t.end(), [](const std::string &s) {
        return s.find("Screenshot failed") != std::string::npos;
    })) << missing.err;
    EXPECT_NE(missing.err.find("not saved"), std::string::npos) << missing.err;
}

TEST(PlayerTest, CaptureWritesTheLastPictureAsBmp) {
    TempDir dir;
    const std::string bmp = dir / "last \xc3\xa9t\xc3\xa9.bmp"; // a non-ASCII name goes through wchar_t
    Result r =
        runPlayer({"--size", "320x240", "--frames", "3", "--fast", "--capture", bmp, "--screenshot", dir / "s.png"});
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
        {"a key script with a key the player has not", {"--keys", "space,x"}, 2, "no key is named 'x'"},
        {"a key script with a bad time", {"--keys", "space@soon"}, 2, "needs seconds or 'end' after @"},
        {"a speed out of range", {"--speed", "100"}, 2, "--speed"},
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
    Result r =
        run({playerPath(), "--quiet", "--size", "320x240", "--frames", "2", "--fast", "--screenshot", dir / "s.png"},
            {"DISPLAY=:9876"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("running headless"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("headless"), std::string::npos) << r.out;
    expectBars(readImage(dir / "s.png"), 0, 0, 320, 240, kBarsPart, kBars);
}

// ---- Geometry: the stream's own sample aspect and rotation, and the window fitted to it.

// A 720 x 576 picture of 64:45 samples is seen 1024 x 576: the window opens at that size and the
// picture fills it without bars, whichever container and codec carry the ratio.
TEST(PlayerTest, AnamorphicClipsFillTheirDisplayWidth) {
    TempDir dir;
    writeBarsY4m(dir / "ana.y4m", 720, 576, 3, 0, "420jpeg", "64:45");
    ASSERT_EQ(
        ffmpeg({"-i", dir / "ana.y4m", "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast", dir / "ana.mp4"}).status,
        0);
    ASSERT_EQ(ffmpeg({"-i", dir / "ana.y4m", "-c:v", "mpeg2video", "-q:v", "1", dir / "ana.mkv"}).status, 0);
    for (const char *file : {"ana.y4m", "ana.mp4", "ana.mkv"}) {
        SCOPED_TRACE(file);
        Result r = runPlayer({"--fast", "--verbose", "--screenshot", dir / "s.png", dir / file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("sample aspect 64:45"), std::string::npos) << r.err;
        RgbImage img = readImage(dir / "s.png");
        ASSERT_EQ(img.width, 1024);
        ASSERT_EQ(img.height, 576);
        // Bar 0 (grey) reaches the left edge: no black bar there.
        expectBars(img, 0, 0, 1024, 576, 1.0, kBars, 6);
        EXPECT_FALSE(isBlack(img, 0, 0, 8, 576, 40)) << "a black bar on the left";
    }
}

// Tiny pictures open a window whose longer side is 320, in their proportions, and fill it.
TEST(PlayerTest, TinyClipsOpenAWindowTheyCanBeSeenIn) {
    struct Case {
        int w, h, windowW, windowH;
    } cases[] = {{32, 18, 320, 180}, {2, 2, 320, 320}, {40, 120, 107, 320}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TempDir dir;
        writeBarsY4m(dir / "tiny.y4m", c.w, c.h, 2);
        Result r = runPlayer({"--fast", "--screenshot", dir / "s.png", dir / "tiny.y4m"});
        ASSERT_EQ(r.status, 0) << r.err;
        RgbImage img = readImage(dir / "s.png");
        ASSERT_EQ(img.width, c.windowW);
        ASSERT_EQ(img.height, c.windowH);
        if (c.w >= 32) expectBars(img, 0, 0, c.windowW, c.windowH, 1.0, kBars, 6);
        EXPECT_FALSE(isBlack(img, 0, 0, c.windowW / 4, c.windowH, 40));
    }
}

// A clip whose display matrix says to turn it is shown upright: as ffmpeg shows it, turned by
// its own rule, on the same pixels.
TEST(PlayerTest, RotatedClipsPlayUpright) {
    TempDir dir;
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "smptebars=size=320x180:rate=25", "-frames:v", "3", "-c:v", "libx264", "-qp",
                      "0", "-preset", "ultrafast", "-pix_fmt", "yuv420p", dir / "plain.mp4"})
                  .status,
              0);
    struct Case {
        const char *rotate;
        int w, h;
        const char *filters;
    } cases[] = {{"90", 180, 320, "transpose"}, {"180", 320, 180, "hflip,vflip"}, {"270", 180, 320, "transpose"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("rotate=") + c.rotate);
        ASSERT_EQ(ffmpeg({"-i", dir / "plain.mp4", "-c", "copy", "-metadata:s:v:0", std::string("rotate=") + c.rotate,
                          dir / "rot.mp4"})
                      .status,
                  0);
        ASSERT_EQ(ffmpeg({"-i", dir / "rot.mp4", "-frames:v", "1", dir / "ref.png"}).status, 0);
        Result r = runPlayer({"--fast", "--verbose", "--screenshot", dir / "s.png", dir / "rot.mp4"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("turned upright by libavfilter (") + c.filters), std::string::npos) << r.err;
        RgbImage ref = readImage(dir / "ref.png"), img = readImage(dir / "s.png");
        ASSERT_EQ(ref.width, c.w);
        ASSERT_EQ(img.width, c.w);
        ASSERT_EQ(img.height, c.h);
        long compared = 0;
        EXPECT_LE(flatDifference(ref, img, compared), 8);
        EXPECT_GT(compared, c.w * c.h / 2);
    }
}

// ---- Colours: the stream's range and matrix, on the GPU where the view takes the format,
// after libswscale (keeping both) where it does not.

struct ColourClip {
    const char *name;
    const char *file;
    int w, h;
    std::vector<std::string> encode; // ffmpeg's options for the clip, made from SMPTE bars
    const char *pixFmt;              // what the decoder gives
    double kr, kb;                   // the matrix the picture is to be shown in
    bool full;                       // and its range
    const char *path;                // how the player says it pushes the pictures
};

const std::vector<ColourClip> &colourClips() {
    static const std::vector<std::string> x264 = {"-c:v", "libx264", "-qp", "0", "-preset", "ultrafast"};
    auto h264 = [](std::vector<std::string> more) {
        std::vector<std::string> v = x264;
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    // clang-format off
    static const std::vector<ColourClip> clips = {
        {"full-range H.264 (yuvj420p)", "c.mp4", 640, 360, h264({"-pix_fmt", "yuvj420p"}), "yuvj420p", 0.299, 0.114,
         true, "decoder planes, no copy"},
        {"MJPEG", "c.avi", 640, 360, {"-c:v", "mjpeg", "-qmin", "1", "-q:v", "1", "-pix_fmt", "yuvj420p"}, "yuvj420p", 0.299, 0.114,
         true, "decoder planes, no copy"},
        {"color_range=pc on yuv420p, 720p", "c.mp4", 1280, 720,
         h264({"-vf", "scale=out_range=full", "-pix_fmt", "yuv420p", "-color_range", "pc"}), "yuvj420p", 0.2126, 0.0722,
         true, "decoder planes, no copy"},
        {"BT.470BG-tagged 1080p", "c.mp4", 1920, 1080, h264({"-pix_fmt", "yuv420p", "-colorspace", "bt470bg"}),
         "yuv420p", 0.299, 0.114, false, "decoder planes, no copy"},
        {"BT.709-tagged 576 lines", "c.mkv", 720, 576, h264({"-pix_fmt", "yuv420p", "-colorspace", "bt709"}), "yuv420p",
         0.2126, 0.0722, false, "decoder planes, no copy"},
        {"BT.2020-tagged 720p", "c.mkv", 1280, 720, h264({"-pix_fmt", "yuv420p", "-colorspace", "bt2020nc"}), "yuv420p",
         0.2627, 0.0593, false, "decoder planes, no copy"},
        {"full-range 4:2:2 MJPEG", "c.avi", 640, 360, {"-c:v", "mjpeg", "-qmin", "1", "-q:v", "1", "-pix_fmt", "yuvj422p"}, "yuvj422p",
         0.299, 0.114, true, "decoder planes, no copy"},
        {"full-range 4:4:4 H.264", "c.mkv", 640, 360,
         h264({"-vf", "scale=out_range=full", "-pix_fmt", "yuv444p", "-color_range", "pc"}), "yuvj444p", 0.299, 0.114,
         true, "decoder planes, no copy"},
        {"10-bit full-range BT.709 at 360 lines", "c.mkv", 640, 360,
         h264({"-vf", "scale=out_range=full", "-pix_fmt", "yuv420p10le", "-color_range", "pc", "-colorspace", "bt709"}),
         "yuv420p10le", 0.2126, 0.0722, true, "decoder planes, no copy"},
        {"10-bit 4:2:2 BT.470BG 1080p", "c.mkv", 1920, 1080,
         h264({"-pix_fmt", "yuv422p10le", "-colorspace", "bt470bg"}), "yuv422p10le", 0.299, 0.114, false,
         "decoder planes, no copy"},
        {"NV12", "c.nut", 640, 360, {"-c:v", "rawvideo", "-pix_fmt", "nv12"}, "nv12", 0.299, 0.114, false,
         "decoder planes, no copy"},
        {"y4m with XCOLORRANGE=FULL", "c.y4m", 640, 360, {"-pix_fmt", "yuvj420p", "-strict", "-1"}, "yuv420p", 0.299,
         0.114, true, "file planes"},
    };
    // clang-format on
    return clips;
}

// Each clip's picture matches, in its flat parts, the picture its own samples stand for in its
// range and matrix, computed here in double precision, within 3 levels.
TEST(PlayerTest, RangesAndMatricesAreShownAsTheStreamSays) {
    for (const ColourClip &c : colourClips()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = {
            "-f",        "lavfi",
            "-i",        "smptebars=size=" + std::to_string(c.w) + "x" + std::to_string(c.h) + ":rate=25",
            "-frames:v", "1"};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(dir / c.file);
        Result enc = ffmpeg(args);
        ASSERT_EQ(enc.status, 0) << enc.err;
        Samples samples;
        std::string decoded;
        ASSERT_TRUE(decodeSamples(dir, dir / c.file, c.w, c.h, samples, decoded)) << decoded;
        EXPECT_EQ(decoded, c.pixFmt);
        const RgbImage reference = referenceRgb(samples, c.kr, c.kb, c.full);
        Result r = runPlayer({"--verbose", "--fast", "--screenshot", dir / "s.png", dir / c.file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
        const RgbImage img = readImage(dir / "s.png");
        ASSERT_EQ(img.width, c.w);
        ASSERT_EQ(img.height, c.h);
        long compared = 0;
        EXPECT_LE(flatSampleDifference(samples, reference, img, compared), 3);
        EXPECT_GT(compared, c.w * c.h * 2 / 5);
    }
}

// HDR10 and HLG clips (10-bit HEVC, BT.2020, without loss): the player says it tone-maps, with
// the peak the metadata gives, and shows the bars as the documented curve has them
// (tests/hdr_reference.h) from the clip's own samples, where they are flat.
TEST(PlayerTest, HDRClipsAreToneMappedAsTheStreamSays) {
    const struct {
        const char *name, *params, *line;
        hdrref::Transfer transfer;
        double peak;
    } clips[] = {
        {"HDR10",
         "lossless=1:log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
         "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):max-cll=800,400",
         "HDR10 (PQ, 800 nits) shown on SDR", hdrref::Transfer::PQ, 800},
        {"HLG", "lossless=1:log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc",
         "HLG (1000 nits) shown on SDR", hdrref::Transfer::HLG, 1000},
    };
    const int w = 640, h = 360;
    for (const auto &c : clips) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Result enc = ffmpeg({"-f", "lavfi", "-i", "smptebars=size=640x360:rate=25", "-frames:v", "1", "-pix_fmt",
                             "yuv420p10le", "-c:v", "libx265", "-x265-params", c.params, dir / "c.mp4"});
        ASSERT_EQ(enc.status, 0) << enc.err;
        Samples samples;
        std::string decoded;
        ASSERT_TRUE(decodeSamples(dir, dir / "c.mp4", w, h, samples, decoded)) << decoded;
        ASSERT_EQ(decoded, "yuv420p10le");
        RgbImage reference;
        reference.width = w;
        reference.height = h;
        reference.px.resize(size_t(w) * h * 3);
        const hdrref::Stage stage{c.transfer, c.peak};
        for (size_t i = 0; i < samples.y.size(); ++i) {
            const std::array<double, 3> rgb =
                picref::toRGB(samples.y[i] / 4, samples.u[i] / 4, samples.v[i] / 4, picref::kBT2020);
            const std::array<double, 3> out = hdrref::shade({rgb[0] / 255, rgb[1] / 255, rgb[2] / 255}, stage);
            for (int k = 0; k < 3; ++k)
                reference.px[i * 3 + size_t(k)] = static_cast<unsigned char>(std::lround(out[k]));
        }
        Result r = runPlayer({"--fast", "--screenshot", dir / "s.png", dir / "c.mp4"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        const RgbImage img = readImage(dir / "s.png");
        ASSERT_EQ(img.width, w);
        long compared = 0;
        const int worst = flatSampleDifference(samples, reference, img, compared);
        if (std::getenv("HDR_VERBOSE")) std::printf("%s: worst %d over %ld pixels\n", c.name, worst, compared);
        EXPECT_LE(worst, kHDRClipTolerance);
        EXPECT_GT(compared, w * h * 2 / 5);
    }
}

// An H.264 clip whose chroma is sited left (declared so by its y4m source, written into the
// stream's VUI by x264): the player passes the stream's chroma location on, and the picture
// matches, at sharp colour edges in every row, a reference that sites chroma there, within 3
// levels, where the centre-sited reference is far off.
TEST(PlayerTest, LeftSitedH264IsShownWithItsChromaWhereItLies) {
    TempDir dir;
    const int w = 320, h = 180, cw = w / 2, ch = h / 2;
    // Bands three luma columns wide of two colours: chroma changes between samples at every
    // band edge, where half a luma column of siting moves the colour by many levels.
    const play::Yuv a = play::rgbToYuv(230, 38, 26, h), b = play::rgbToYuv(26, 51, 230, h);
    auto band = [&](int x) { return (x / 3) % 2 ? b : a; };
    std::string data = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 C420mpeg2\n";
    for (int f = 0; f < 2; ++f) {
        data += "FRAME\n";
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) data += char(band(x).y);
        for (int r = 0; r < ch; ++r)
            for (int x = 0; x < cw; ++x) data += char(band(2 * x).u);
        for (int r = 0; r < ch; ++r)
            for (int x = 0; x < cw; ++x) data += char(band(2 * x).v);
    }
    std::ofstream(dir / "left.y4m", std::ios::binary).write(data.data(), std::streamsize(data.size()));
    Result enc = ffmpeg({"-i", dir / "left.y4m", "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast", "-pix_fmt",
                         "yuv420p", dir / "left.mkv"});
    ASSERT_EQ(enc.status, 0) << enc.err;
    Samples s;
    std::string decoded;
    ASSERT_TRUE(decodeSamples(dir, dir / "left.mkv", w, h, s, decoded)) << decoded;
    Result r = runPlayer({"--verbose", "--fast", "--screenshot", dir / "s.png", dir / "left.mkv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("chroma location 0"), std::string::npos) << r.err;
    const RgbImage img = readImage(dir / "s.png");
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    // The reference: chroma sample i at luma column 2i (left), row 2j + 0.5 (centred between
    // its two rows), bilinear between samples, edge samples repeated; BT.601, limited range.
    auto chroma = [&](const std::vector<double> &perPixel, double cx, double cy) {
        auto at = [&](int i, int j) {
            i = std::clamp(i, 0, cw - 1), j = std::clamp(j, 0, ch - 1);
            return perPixel[static_cast<size_t>(2 * j) * w + 2 * i];
        };
        const int i0 = int(std::floor(cx)), j0 = int(std::floor(cy));
        const double fx = cx - i0, fy = cy - j0;
        return (1 - fy) * ((1 - fx) * at(i0, j0) + fx * at(i0 + 1, j0)) +
               fy * ((1 - fx) * at(i0, j0 + 1) + fx * at(i0 + 1, j0 + 1));
    };
    double worstLeft = 0, worstCentre = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double Y = s.y[static_cast<size_t>(y) * w + x];
            for (bool left : {true, false}) {
                const double cx = left ? x / 2.0 : (x + 0.5) / 2 - 0.5, cy = (y + 0.5) / 2 - 0.5;
                const double pb = (chroma(s.u, cx, cy) - 128) / 224, pr = (chroma(s.v, cx, cy) - 128) / 224;
                const double yy = (Y - 16) / 219, kr = 0.299, kb = 0.114, kg = 1 - kr - kb;
                const double rgb[3] = {yy + 2 * (1 - kr) * pr,
                                       yy - (2 * kb * (1 - kb) / kg) * pb - (2 * kr * (1 - kr) / kg) * pr,
                                       yy + 2 * (1 - kb) * pb};
                const unsigned char *px = img.at(x, y);
                for (int c = 0; c < 3; ++c) {
                    const double d = std::fabs(px[c] - std::clamp(rgb[c], 0.0, 1.0) * 255);
                    (left ? worstLeft : worstCentre) = std::max(left ? worstLeft : worstCentre, d);
                }
            }
        }
    EXPECT_LE(worstLeft, 3) << "against the left-sited reference";
    EXPECT_GT(worstCentre, 20) << "the centre-sited reference should be far off at the band edges";
}

// Clips in the formats decoders hand over besides 8-bit 4:2:0, as small as their codecs allow:
// each is shown, at every pixel (the bars' flat areas and their edges alike), as its own
// samples stand for in its matrix, range and chroma siting, within 3 levels (1 for 10 bits).
TEST(PlayerTest, EachDecodedFormatIsShownAsItsSamplesStandFor) {
    static const std::vector<std::string> x264 = {"-c:v", "libx264", "-qp", "0", "-preset", "ultrafast"};
    auto with = [](std::vector<std::string> codec, std::vector<std::string> more) {
        codec.insert(codec.end(), more.begin(), more.end());
        return codec;
    };
    using picref::Siting;
    const struct {
        const char *name, *file;
        int w, h;
        std::vector<std::string> encode; // ffmpeg's options, the source being SMPTE bars
        const char *pixFmt;              // what the decoder gives
        picref::Matrix matrix;
        Siting siting;                      // as the stream, else its codec, declares it
        std::vector<std::string> play = {}; // more options for the player
        // Levels allowed. The 10-bit clips are made from RGB, so that their samples use all ten
        // bits: cut to 8 bits on the way they come out over 3 levels off, shown in their own
        // depth within a level.
        double tolerance = 3;
        // clang-format off
    } clips[] = {
        {"4:4:4 H.264", "c.mkv", 64, 48, with(x264, {"-pix_fmt", "yuv444p"}), "yuv444p", picref::kBT601, Siting::Left},
        {"4:4:4 VP9", "c.webm", 64, 48,
         {"-c:v", "libvpx-vp9", "-lossless", "1", "-deadline", "realtime", "-cpu-used", "8", "-pix_fmt", "yuv444p"},
         "yuv444p", picref::kBT601, Siting::Unspecified},
        {"4:2:2 H.264, BT.709", "c.mkv", 64, 48, with(x264, {"-pix_fmt", "yuv422p", "-colorspace", "bt709"}), "yuv422p",
         picref::kBT709, Siting::Left},
        // DV says its pictures are interlaced, with samples 8:9 wide: shown here as they are, one
        // sample a pixel, so that the screen holds the samples themselves.
        {"DV 4:1:1 (NTSC)", "c.dv", 720, 480, {"-c:v", "dvvideo", "-pix_fmt", "yuv411p"}, "yuv411p", picref::kBT601,
         Siting::TopLeft, {"--keys", "d@0", "--aspect", "3:2"}},
        {"10-bit 4:2:0 HEVC, BT.709", "c.mkv", 64, 48,
         {"-vf", "format=rgb24", "-c:v", "libx265", "-x265-params", "lossless=1:log-level=error", "-pix_fmt", "yuv420p10le",
          "-colorspace", "bt709"},
         "yuv420p10le", picref::kBT709, Siting::Left, {}, 1},
        {"10-bit 4:2:0 AV1", "c.mkv", 64, 48,
         {"-vf", "format=rgb24", "-c:v", "libaom-av1", "-crf", "0", "-cpu-used", "8", "-usage", "realtime", "-pix_fmt", "yuv420p10le"},
         "yuv420p10le", picref::kBT601, Siting::Unspecified, {}, 1},
    };
    // clang-format on
    for (const auto &c : clips) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        std::vector<std::string> args = {"-f", "lavfi", "-i", "smptebars=size=" + size + ":rate=25", "-frames:v", "4"};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(dir / c.file);
        Result enc = ffmpeg(args);
        ASSERT_EQ(enc.status, 0) << enc.err;
        Samples samples;
        std::string decoded;
        ASSERT_TRUE(decodeSamples(dir, dir / c.file, c.w, c.h, samples, decoded)) << decoded;
        ASSERT_EQ(decoded, c.pixFmt);
        std::vector<std::string> play = {"--verbose", "--fast", "--window", size, "--screenshot", dir / "s.png"};
        play.insert(play.end(), c.play.begin(), c.play.end());
        play.push_back(dir / c.file);
        Result r = runPlayer(play);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("libswscale"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("chroma location " + std::to_string(static_cast<int>(c.siting))), std::string::npos)
            << r.err;
        // A key pressed (DV's d) says so on the OSD, in the upper left, for a moment: those rows
        // are left out then.
        const int fromRow = c.play.empty() ? 0 : 120;
        const double worst =
            sitedDifference(samplePlanes(samples, decoded), c.matrix, c.siting, readImage(dir / "s.png"), fromRow);
        if (std::getenv("CLIPS_VERBOSE")) std::printf("%s: worst %.2f\n", c.name, worst);
        EXPECT_GE(worst, 0) << "the screenshot is not " << size;
        EXPECT_LE(worst, c.tolerance);
    }
}

// ---- Controls, driven by --keys: pause, seek, frame step, loop, keep-open.

// Paused at the picture of 1 s, the player still shows it 1.5 s later.
TEST(PlayerTest, PauseHoldsThePicture) {
    TempDir dir;
    writeIndexY4m(dir / "index.y4m", 320, 240, 300, 10);
    Result r = runPlayer({"--keys", "space@1,wait:1.5,q", "--screenshot", dir / "s.png", dir / "index.y4m"});
    ASSERT_EQ(r.status, 0) << r.err;
    const int shown = indexShown(readImage(dir / "s.png"));
    EXPECT_GE(shown, 10);
    EXPECT_LT(shown, 20) << "playing on would have shown 25 by then";
    // And playing on after the pause starts where it stopped, not where the clock went meanwhile.
    Result on =
        runPlayer({"--keys", "space@1,wait:1.5,space,wait:0.5,q", "--screenshot", dir / "on.png", dir / "index.y4m"});
    ASSERT_EQ(on.status, 0) << on.err;
    // Had the clock gone on during the pause, the pictures after it would be late and dropped
    // up to 1.5 s further on (picture 30 and more).
    const int after = indexShown(readImage(dir / "on.png"));
    EXPECT_GT(after, shown);
    EXPECT_LT(after, 25) << "the pause was made up for by skipping ahead";
}

// Seeks land on a picture the stream can start at within one key-frame interval of the target,
// on the side it was asked for: H.264 with a key frame every 2 s, FFV1 with every picture a key
// frame, and a y4m file (every picture a key frame) all reach the target.
TEST(PlayerTest, SeeksLandWithinOneKeyFrameIntervalOfTheTarget) {
    TempDir dir;
    constexpr int kFps = 10, kFrames = 800; // 80 s
    ASSERT_TRUE(makeIndexClip(dir, "gop.mp4", 160, 120, kFrames, kFps, 20));
    ASSERT_TRUE(makeIndexClip(dir, "intra.mkv", 160, 120, kFrames, kFps, 1, true));
    writeIndexY4m(dir / "index.y4m", 160, 120, kFrames, kFps);
    struct Clip {
        const char *file;
        int gop; // pictures from one key frame to the next
    } clips[] = {{"gop.mp4", 20}, {"intra.mkv", 1}, {"index.y4m", 1}};
    auto landing = [&](const Clip &c, const std::string &keys) {
        Result r = runPlayer(
            {"--pause", "--hr-seek", "no", "--keys", keys + ",q", "--screenshot", dir / "s.png", dir / c.file});
        EXPECT_EQ(r.status, 0) << r.err;
        return indexShown(readImage(dir / "s.png"));
    };
    for (const Clip &c : clips) {
        SCOPED_TRACE(c.file);
        // From the first picture: 5 s and 60 s on.
        const int right = landing(c, "right"), up = landing(c, "up");
        EXPECT_GE(right, 50);
        EXPECT_LE(right, 50 + c.gop);
        EXPECT_GE(up, 600);
        EXPECT_LE(up, 600 + c.gop);
        // Back from there: 5 s and 60 s.
        const int left = landing(c, "up,left"), down = landing(c, "up,down");
        EXPECT_LE(left, up - 50);
        EXPECT_GE(left, up - 50 - c.gop);
        EXPECT_LE(down, up - 600);
        EXPECT_GE(down, 0);
        // Before the start: the first picture. Past the end: the end, where the player stops
        // on the last picture it showed.
        EXPECT_EQ(landing(c, "left"), 0);
        EXPECT_EQ(landing(c, "up,up"), up);
    }
}

// Exact navigation: seeks decode on from the key frame before the target to the picture at it
// (key frames 2 s apart here), as the arrows (5 s), Shift and the arrows (1 s) and the number
// keys (10 % to 80 %) ask; ',' steps back one picture, across a key frame too; --start begins
// on its picture and --end stops before its own. --hr-seek no lands on key frames instead.
TEST(PlayerTest, ExactSeeksStepsStartAndEndLandOnTheirPictures) {
    TempDir dir;
    ASSERT_TRUE(makeIndexClip(dir, "gop.mp4", 160, 120, 300, 10, 20)); // 30 s
    struct Case {
        std::vector<std::string> args;
        const char *keys;
        int index;
    } cases[] = {
        {{"--pause"}, "right", 50},
        {{"--pause"}, "right,right,left", 50},
        {{"--pause"}, "shift+right", 10},
        {{"--pause"}, "shift+right,shift+right,shift+left", 10},
        {{"--pause"}, "5", 150},
        {{"--pause"}, "8,1", 30},
        {{"--pause"}, ".,.,.,comma", 2},
        {{"--pause"}, "right,comma", 49},
        {{"--pause"}, "right,comma,comma,.", 49},
        {{"--pause", "--start", "3.7"}, "", 37},
        {{"--pause", "--start", "3.7"}, "comma", 36},
        {{"--pause", "--start", "3.7"}, "right", 87},
        {{"--pause", "--hr-seek", "no"}, "right", 60},
        {{"--fast", "--start", "2", "--end", "4"}, "", 39},
        {{"--start", "28"}, "", 299},
        {{"--start", "40"}, "", 299}, // past the last picture: that one
    };
    for (const Case &c : cases) {
        std::string name = c.keys;
        for (const std::string &a : c.args) name += " " + a;
        SCOPED_TRACE(name);
        std::vector<std::string> args = c.args;
        const std::string keys = *c.keys ? std::string(c.keys) + ",wait:0.3,q" : "";
        if (!keys.empty()) args.insert(args.end(), {"--keys", keys});
        if (keys.empty() && c.args[0] == "--pause") args.insert(args.end(), {"--keys", "wait:0.3,q"});
        args.insert(args.end(), {"--screenshot", dir / "s.png", dir / "gop.mp4"});
        Result r = runPlayer(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(indexShown(readImage(dir / "s.png")), c.index);
        if (c.args[0] == "--fast") {
            EXPECT_EQ(summaryOf(r.out).shown, 20) << r.out; // 2 s to 4 s
        }
    }
    // An end before the start is refused.
    Result bad = runPlayer({"--start", "5", "--end", "4", dir / "gop.mp4"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--end must come after --start"), std::string::npos) << bad.err;
}

// Pictures whose fields differ (even rows white, odd rows black) in a stream flagged
// interlaced are deinterlaced (yadif) without being asked, and shown combed after d; a stream
// flagged progressive is shown as it is, and deinterlaced after d.
TEST(PlayerTest, InterlacedStreamsAreDeinterlacedAndDTogglesIt) {
    TempDir dir;
    {
        std::ofstream out(dir / "comb.y4m", std::ios::binary);
        out << "YUV4MPEG2 W320 H240 F25:1 It A1:1 C420jpeg\n";
        std::string y;
        for (int r = 0; r < 240; ++r) y += std::string(320, static_cast<char>(r % 2 ? 16 : 235));
        const std::string c(320 * 240 / 2, static_cast<char>(128));
        for (int f = 0; f < 20; ++f) out << "FRAME\n" << y << c;
    }
    ASSERT_EQ(ffmpeg({"-i", dir / "comb.y4m", "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast", "-flags",
                      "+ildct+ilme", "-x264-params", "tff=1", dir / "interlaced.mp4"})
                  .status,
              0);
    ASSERT_EQ(ffmpeg({"-i", dir / "comb.y4m", "-vf", "setfield=prog", "-c:v", "libx264", "-qp", "0", "-preset",
                      "ultrafast", dir / "progressive.mp4"})
                  .status,
              0);
    // The largest step from one row to the next down a column near the right edge, away from
    // the OSD's upper-left corner, where the key's message may show.
    auto combing = [](const RgbImage &img) {
        int worst = 0;
        const int x = img.width - 8;
        for (int y = img.height / 4; y < img.height * 3 / 4; ++y)
            worst = std::max(worst, std::abs(img.at(x, y)[1] - img.at(x, y + 1)[1]));
        return worst;
    };
    struct Case {
        const char *file, *keys;
        bool combed;
    } cases[] = {
        {"interlaced.mp4", "", false},
        {"interlaced.mp4", "d@0", true},
        {"progressive.mp4", "", true},
        {"progressive.mp4", "d@0", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.keys);
        std::vector<std::string> args = {"--fast", "--screenshot", dir / "s.png"};
        if (*c.keys) args.insert(args.end(), {"--keys", c.keys});
        args.push_back(dir / c.file);
        Result r = runPlayer(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Turning it off drops the picture the deinterlacer held back.
        EXPECT_GE(summaryOf(r.out).shown, *c.keys ? 19 : 20) << r.out;
        const int step = combing(readImage(dir / "s.png"));
        if (c.combed) {
            EXPECT_GT(step, 150);
        } else {
            EXPECT_LT(step, 60);
        }
    }
}

// Several files play one after the other in the window of the first; > goes on to the next
// and < back to the one before (the first again from its start); a file that cannot be opened
// is passed over, said, and makes the exit status 1.
TEST(PlayerTest, SeveralFilesPlayAsAPlaylist) {
    TempDir dir;
    writeIndexY4m(dir / "a.y4m", 320, 240, 20, 25);
    writeIndexY4m(dir / "b.y4m", 256, 192, 20, 25);
    writeIndexY4m(dir / "c.y4m", 192, 144, 20, 25);
    // The sizes of the files played, in order, from the line each ends with.
    auto played = [](const std::string &out) {
        std::vector<std::string> sizes;
        static const std::regex line("kestal-play: (\\d+) frames in [^(]*\\((\\d+x\\d+) ");
        for (std::sregex_iterator i(out.begin(), out.end(), line), e; i != e; ++i) sizes.push_back((*i)[2]);
        return sizes;
    };
    const std::string a = dir / "a.y4m", b = dir / "b.y4m", c = dir / "c.y4m";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> sizes;
        int status, last; // the exit status, the index of the last picture shown
    } cases[] = {
        {"in order", {"--fast", a, b, c}, {"320x240", "256x192", "192x144"}, 0, 19},
        {"on, back, on",
         {"--fast", "--keys", ">@0.2,<@0.2,>@0.2", a, b, c},
         {"320x240", "256x192", "320x240", "256x192", "192x144"},
         0,
         19},
        {"back from the first", {"--fast", "--keys", "<@0.4", a, b}, {"320x240", "320x240", "256x192"}, 0, 19},
        {"a missing file", {"--fast", a, dir / "none.y4m", c}, {"320x240", "192x144"}, 1, 19},
        {"the last one kept open",
         {"--fast", "--keep-open", "--keys", "left@end,q", a, b},
         {"320x240", "256x192"},
         0,
         0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> args = k.args;
        args.insert(args.begin(), {"--screenshot", dir / "s.png"});
        Result r = runPlayer(args);
        EXPECT_EQ(r.status, k.status) << r.err;
        EXPECT_EQ(played(r.out), k.sizes) << r.out;
        // The last file's picture fills the first's window (all 4:3).
        EXPECT_EQ(indexShown(readImage(dir / "s.png")), k.last);
        if (k.status) {
            EXPECT_NE(r.err.find("none.y4m"), std::string::npos) << r.err;
        }
    }
}

// '.' shows the next picture and pauses: three steps from the first picture show picture 3,
// and one after a seek shows the picture after the one the seek landed on.
TEST(PlayerTest, FrameStepAdvancesOnePicture) {
    TempDir dir;
    ASSERT_TRUE(makeIndexClip(dir, "gop.mp4", 160, 120, 200, 10, 20));
    struct Case {
        std::vector<std::string> args;
        const char *keys;
        int index;
    } cases[] = {
        {{"--pause"}, ".,.,.", 3},
        {{"--pause"}, "right", -1}, // where the seek lands, for the next case
        {{"--pause"}, "right,.", -2},
        {{}, ".", -3}, // '.' while playing pauses, with one picture more than was on screen
    };
    int landed = -1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        std::vector<std::string> args = c.args;
        args.insert(args.end(),
                    {"--keys", std::string(c.keys) + ",wait:0.5,q", "--screenshot", dir / "s.png", dir / "gop.mp4"});
        Result r = runPlayer(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const int shown = indexShown(readImage(dir / "s.png"));
        if (c.index >= 0) {
            EXPECT_EQ(shown, c.index);
        } else if (c.index == -1) {
            landed = shown;
        } else if (c.index == -2) {
            EXPECT_EQ(shown, landed + 1);
        } else {
            EXPECT_GE(shown, 1);
            EXPECT_LT(shown, 20) << "still playing";
        }
    }
}

// At the end: --loop (or the l key) starts again; --keep-open stays on the last picture,
// paused, where a seek back still works; by default the player ends.
TEST(PlayerTest, TheEndLoopsStaysOpenOrEnds) {
    TempDir dir;
    writeIndexY4m(dir / "index.y4m", 320, 240, 20, 25);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int index;
        long shown;
    } cases[] = {
        {"the end", {"--fast"}, 19, 20},
        {"--loop", {"--fast", "--loop", "--frames", "50"}, 9, 50},
        {"l at the first picture", {"--fast", "--keys", "l@0", "--frames", "50"}, 9, 50},
        {"l twice", {"--fast", "--keys", "l@0,l@0.2", "--frames", "50"}, 19, 20},
        {"--keep-open, then back", {"--fast", "--keep-open", "--keys", "left@end,q"}, 0, 21},
        {"--keep-open, space plays again", {"--fast", "--keep-open", "--keys", "space@end,q@end"}, 19, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--screenshot", dir / "s.png", dir / "index.y4m"});
        Result r = runPlayer(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(indexShown(readImage(dir / "s.png")), c.index);
        EXPECT_EQ(summaryOf(r.out).shown, c.shown) << r.out;
    }
}

// ---- Pacing.

// The process stopped for a second (SIGSTOP, then SIGCONT): the pictures due meanwhile are
// dropped and counted, and the rest are shown at their times, not raced through.
TEST(PlayerTest, AStallDropsPicturesInsteadOfRacing) {
    Result r =
        runWithAStall({playerPath(), "--headless", "--verbose", "--size", "320x240", "--fps", "25", "--frames", "200"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Summary s = summaryOf(r.out);
    ASSERT_GE(s.shown, 0) << r.out;
    EXPECT_EQ(s.shown + s.dropped, 200) << r.out;
    // A second at 25 pictures a second, less the one shown at once on waking.
    EXPECT_GE(s.dropped, 20) << r.out;
}

// The pictures are shown at their timestamps, not before: 50 pictures at 25 a second take at
// least the 1.96 s from the first one's time to the last one's, at speed 2 half of that; every
// picture is either shown or counted as dropped.
TEST(PlayerTest, PicturesAreNotShownBeforeTheirTimes) {
    struct Case {
        const char *speed;
        double atLeast;
    } cases[] = {{"1", 1.96}, {"2", 0.98}, {"0.5", 3.92}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        Result r = runPlayer({"--size", "160x120", "--fps", "25", "--frames", "50", "--speed", c.speed});
        ASSERT_EQ(r.status, 0) << r.err;
        const Summary s = summaryOf(r.out);
        EXPECT_GE(s.seconds, c.atLeast) << r.out;
        EXPECT_EQ(s.shown + s.dropped, 50) << r.out;
    }
}

// ---- The OSD: the position in the media, the state, and what each key did.

TEST(PlayerTest, TheOSDShowsThePositionTheStateAndEachKeysEffect) {
    TempDir dir;
    writeIndexY4m(dir / "index.y4m", 320, 240, 700, 10); // 70 s
    // Paused, 60 s on: the OSD says where, of how long, and that it is paused.
    Result r = runPlayer(
        {"--verbose", "--pause", "--osd-stats", "--keys", "up,wait:1,space@60,wait:0.5,q", dir / "index.y4m"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> texts = osdTexts(r.err);
    auto shows = [&](const std::string &what) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string &t) { return t.find(what) != std::string::npos; });
    };
    EXPECT_TRUE(shows("Seek +60 s: 01:00.0 / 01:10.0")) << r.err;
    EXPECT_TRUE(shows("01:00.0 / 01:10.0  paused  1.00x  0 dropped")) << r.err;
    EXPECT_TRUE(shows("Playing: 01:00.0 / 01:10.0")) << r.err;
    EXPECT_TRUE(shows("playing  1.00x")) << r.err;
    // Keys without --osd-stats: the effect shows for a moment, and then the OSD goes.
    struct Case {
        const char *keys;
        bool shown;
        const char *text;
    } cases[] = {
        {"right,wait:0.7,q", true, "Seek +5 s: 00:05.0 / 01:10.0"},
        {".,wait:0.7,q", true, "Step: 00:00.1 / 01:10.0"},
        {"],wait:0.7,q", true, "Speed 1.25x"},
        {"l,wait:0.7,q", true, "Loop on"},
        {"a,wait:0.7,q", true, "Resize mode 2 (16:9)"},
        {"f,wait:0.7,q", true, "Full screen: not available here"},
        {"right,wait:4,q", false, "Seek +5 s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        Result k =
            runPlayer({"--verbose", "--pause", "--keys", c.keys, "--screenshot", dir / "s.png", dir / "index.y4m"});
        ASSERT_EQ(k.status, 0) << k.err;
        const std::vector<std::string> t = osdTexts(k.err);
        ASSERT_FALSE(t.empty()) << k.err;
        EXPECT_TRUE(std::any_of(t.begin(), t.end(), [&](const std::string &s) {
            return s.find(c.text) != std::string::npos;
        })) << k.err;
        EXPECT_EQ(t.back() != "(none)", c.shown) << k.err;
        // On screen: text over the upper left of the picture, whose upper half is white or
        // black columns there.
        RgbImage img = readImage(dir / "s.png");
        ASSERT_FALSE(img.empty());
        long grey = 0;
        for (int y = 31; y < 61; ++y)
            for (int x = 15; x < 135; ++x) {
                const unsigned char *p = img.at(x, y);
                if (p[1] > 40 && p[1] < 215) ++grey; // the text's antialiased edges and outline
            }
        EXPECT_EQ(grey > 20, c.shown) << grey;
    }
}

// ---- Input and what the player says about itself.

// "-" plays the standard input: a y4m stream and a Matroska file piped in.
TEST(PlayerTest, TheStandardInputPlays) {
    TempDir dir;
    writeBarsY4m(dir / "bars.y4m", 320, 240, 3);
    ASSERT_EQ(ffmpeg({"-i", dir / "bars.y4m", "-c:v", "ffv1", dir / "bars.mkv"}).status, 0);
    for (const char *file : {"bars.y4m", "bars.mkv"}) {
        SCOPED_TRACE(file);
        // A seek cannot work on a pipe: it is refused and the playing goes on.
        Result r =
            run({"sh", "-c", "exec \"$0\" --headless --quiet --fast --keys right@0 --screenshot \"$1\" - < \"$2\"",
                 playerPath(), dir / "s.png", dir / file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("3 frames"), std::string::npos) << r.out;
        expectBars(readImage(dir / "s.png"), 0, 0, 320, 240, 1.0, kBars);
    }
}

TEST(PlayerTest, VersionAndHelpSayWhatItIs) {
    Result v = run({playerPath(), "--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("kestal-play ", 0), 0u) << v.out;
    Result h = run({playerPath(), "--help"});
    EXPECT_EQ(h.status, 0);
    for (const char *what :
         {"with its sound", "- reads the standard", "--loop", "--keep-open", "--keys", "space pause", "f full screen"})
        EXPECT_NE(h.out.find(what), std::string::npos) << what;
}

} // namespace
