// Clips for the player's tests, made here: pictures that carry their own index (so that a
// screenshot tells which picture is on screen), encoded by ffmpeg; and what the player prints.
#pragma once

#include "process_util.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace playtest {

using namespace proc;

constexpr int kIndexBits = 12;

// A YUV4MPEG2 file of `frames` grey pictures, picture k showing k in binary: twelve columns,
// the most significant bit on the left, white for 1 and black for 0 in the upper half, the
// other way round in the lower half.
inline void writeIndexY4m(const std::string &file, int w, int h, int frames, int fps, const std::string &header = "") {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> y(static_cast<size_t>(w) * h);
    const std::vector<uint8_t> c(static_cast<size_t>(cw) * ch * 2, 128);
    std::ofstream out(file, std::ios::binary);
    out << "YUV4MPEG2 W" << w << " H" << h << " F" << fps << ":1 Ip A1:1 C420jpeg" << header << "\n";
    for (int f = 0; f < frames; ++f) {
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) {
                const int bit = kIndexBits - 1 - std::min(kIndexBits - 1, x * kIndexBits / w);
                const bool one = ((f >> bit) & 1) != 0;
                y[static_cast<size_t>(r) * w + x] = (one != (r >= h / 2)) ? 235 : 16;
            }
        out << "FRAME\n";
        out.write(reinterpret_cast<const char *>(y.data()), static_cast<std::streamsize>(y.size()));
        out.write(reinterpret_cast<const char *>(c.data()), static_cast<std::streamsize>(c.size()));
    }
}

// The index a picture of writeIndexY4m shows, drawn at (x0, y0) with the size w x h in the
// image (top-down); -1 when the image shows no such picture there (the halves disagree). Read
// low in the upper half, below where the OSD's lines go in a picture of 240 rows or more.
inline int indexShown(const RgbImage &img, double x0, double y0, double w, double h) {
    if (img.empty()) return -1;
    int index = 0;
    for (int i = 0; i < kIndexBits; ++i) {
        const int x = static_cast<int>(x0 + (i + 0.5) * w / kIndexBits);
        const int top = static_cast<int>(y0 + h * 0.45), bottom = static_cast<int>(y0 + h * 0.8);
        if (x < 0 || x >= img.width || bottom >= img.height) return -1;
        const bool one = img.at(x, top)[1] > 128, lowerOne = img.at(x, bottom)[1] > 128;
        if (one == lowerOne) return -1;
        index = index * 2 + (one ? 1 : 0);
    }
    return index;
}
inline int indexShown(const RgbImage &img) { return indexShown(img, 0, 0, img.width, img.height); }

// Runs ffmpeg (quiet, no questions); its status, stderr in `err`.
inline Result ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"});
    return run(args);
}

// An index clip encoded by ffmpeg: H.264 without loss, a key frame every `gop` pictures and
// none between; a `gop` of 1 with ffv1 (every picture a key frame) when `intra`.
inline bool makeIndexClip(const TempDir &dir, const std::string &name, int w, int h, int frames, int fps, int gop,
                          bool intra = false) {
    writeIndexY4m(dir / "index.y4m", w, h, frames, fps);
    std::vector<std::string> args = {"-i", dir / "index.y4m"};
    if (intra) {
        args.insert(args.end(), {"-c:v", "ffv1", "-g", "1"});
    } else {
        const std::string g = std::to_string(gop);
        args.insert(args.end(), {"-c:v", "libx264", "-qp", "0", "-preset", "ultrafast", "-g", g, "-keyint_min", g,
                                 "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
    }
    args.push_back(dir / name);
    return ffmpeg(args).status == 0;
}

// The numbers of the player's last line: "N frames in T s, F fps, L late, D dropped (...)".
struct Summary {
    long shown = -1, late = -1, dropped = -1;
    double seconds = -1;
};
inline Summary summaryOf(const std::string &out) {
    Summary s;
    const size_t at = out.rfind("kestal-play: ");
    if (at == std::string::npos) return s;
    double fps = 0;
    if (std::sscanf(out.c_str() + at, "kestal-play: %ld frames in %lf s, %lf fps, %ld late, %ld dropped", &s.shown,
                    &s.seconds, &fps, &s.late, &s.dropped) != 5)
        return Summary{};
    return s;
}

// The OSD texts the player wrote (--verbose prints each as "kestal-play: OSD: ..." with its
// lines joined by " | ").
inline std::vector<std::string> osdTexts(const std::string &err) {
    std::vector<std::string> out;
    const std::string mark = "kestal-play: OSD: ";
    for (size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1)) {
        const size_t end = err.find('\n', at);
        out.push_back(err.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size()));
    }
    return out;
}

} // namespace playtest

namespace playtest {

// Compares two images of one size where the reference is flat (each channel within 8 levels
// over the 5 x 5 pixels around), so that the chroma interpolation of colour edges, which
// differs between any two renderers, is left out. `compared` counts the pixels compared; the
// result is the largest difference found there (-1 for images of different sizes).
inline int flatDifference(const RgbImage &reference, const RgbImage &img, long &compared) {
    compared = 0;
    if (reference.empty() || reference.width != img.width || reference.height != img.height) return -1;
    auto flat = [&](int x, int y) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                for (int c = 0; c < 3; ++c) {
                    const int xx = std::clamp(x + dx, 0, reference.width - 1), yy = std::clamp(y + dy, 0, reference.height - 1);
                    if (std::abs(reference.at(xx, yy)[c] - reference.at(x, y)[c]) > 8) return false;
                }
        return true;
    };
    int worst = 0;
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x) {
            if (!flat(x, y)) continue;
            ++compared;
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(reference.at(x, y)[c] - img.at(x, y)[c]));
        }
    return worst;
}

} // namespace playtest
