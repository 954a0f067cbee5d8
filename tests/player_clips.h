/* SPDX-License-Identifier: MIT */
// Clips for the player's tests, made here: pictures that carry their own index (so that a
// screenshot tells which picture is on screen), encoded by ffmpeg; what the player prints; the
// samples a decoder made of a clip and the exact picture they stand for; comparing pictures
// where they are flat.
#pragma once

#include "picture_reference.h"
#include "process_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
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

// Runs the player with `args` (which include --verbose, so that it says when its first
// picture is on screen), stops the process (SIGSTOP) for a second once it has played for a
// second, and lets it go on to its end (SIGCONT).
inline Result runWithAStall(const std::vector<std::string> &args) {
    Result r;
    Process p;
    p.ownProcessGroup = true;
    if (!p.start(args)) return r;
    if (!p.waitForOutput("kestal-play: picture ", 60)) {
        r.err = "no picture came: " + p.err();
        return r;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(p.pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(p.pid(), SIGCONT);
    r.status = p.wait(120);
    r.out = p.out();
    r.err = p.err();
    return r;
}

// The OSD texts the player wrote (--verbose prints each as "kestal-play: OSD: ..." with its
// lines joined by " | ").
inline std::vector<std::string> osdTexts(const std::string &err) {
    std::vector<std::string> out;
    const std::string mark = "kestal-play: OSD: ";
    for (size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1)) {
        const size_t end = err.find('\n', at);
        out.push_back(
            err.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size()));
    }
    return out;
}


// The largest difference of two images of one size in any channel, over the pixels where
// flat(x, y) holds, which `compared` counts.
template <class Flat> int differenceWhere(const RgbImage &reference, const RgbImage &img, long &compared, Flat flat) {
    int worst = 0;
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x) {
            if (!flat(x, y)) continue;
            ++compared;
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(reference.at(x, y)[c] - img.at(x, y)[c]));
        }
    return worst;
}

// Compares two images of one size where the reference is flat (each channel within 8 levels
// over the pixels up to `radius` away each way), so that the chroma interpolation and
// resampling at colour edges, which differ between any two renderers, are left out. `compared` counts the pixels compared; the
// result is the largest difference found there (-1 for images of different sizes).
inline int flatDifference(const RgbImage &reference, const RgbImage &img, long &compared, int radius = 2) {
    compared = 0;
    if (reference.empty() || reference.width != img.width || reference.height != img.height) return -1;
    auto flat = [&](int x, int y) {
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx)
                for (int c = 0; c < 3; ++c) {
                    const int xx = std::clamp(x + dx, 0, reference.width - 1),
                              yy = std::clamp(y + dy, 0, reference.height - 1);
                    if (std::abs(reference.at(xx, yy)[c] - reference.at(x, y)[c]) > 8) return false;
                }
        return true;
    };
    return differenceWhere(reference, img, compared, flat);
}


// The samples of a clip's first picture as its decoder made them, each pixel's Y, U and V
// (chroma from the sample it lies in), in the clip's own bit depth.
struct Samples {
    int width = 0, height = 0, bits = 8;
    std::vector<double> y, u, v;
};

// How the raw pictures of a pixel format lie: planar (or NV12's interleaved chroma), chroma
// subsampling, bytes per sample.
struct RawLayout {
    const char *pixFmt;
    int sx, sy; // chroma subsampling
    int bits;   // 8 or 10 (10: two bytes, little-endian)
    bool nv12;  // chroma in one plane, U and V interleaved
};
inline const RawLayout *rawLayout(const std::string &pixFmt) {
    static const RawLayout layouts[] = {
        {"yuv420p", 2, 2, 8, false},      {"yuvj420p", 2, 2, 8, false},     {"yuv422p", 2, 1, 8, false},
        {"yuvj422p", 2, 1, 8, false},     {"yuv444p", 1, 1, 8, false},      {"yuvj444p", 1, 1, 8, false},
        {"yuv420p10le", 2, 2, 10, false}, {"yuv422p10le", 2, 1, 10, false}, {"nv12", 2, 2, 8, true},
        {"yuv411p", 4, 1, 8, false},      {"yuvj411p", 4, 1, 8, false},     {"yuv444p10le", 1, 1, 10, false},
    };
    for (const RawLayout &l : layouts)
        if (pixFmt == l.pixFmt) return &l;
    return nullptr;
}

// The pixel format the decoder gives for a clip's video, as ffprobe says.
inline std::string decodedFormat(const std::string &clip) {
    Result r = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=pix_fmt", "-of",
                    "csv=p=0", clip});
    std::string f = r.out;
    while (!f.empty() && (f.back() == '\n' || f.back() == '\r' || f.back() == ' ')) f.pop_back();
    return f;
}

// Decodes the first picture of `clip` with ffmpeg into raw samples of the decoder's own pixel
// format (no conversion), and reads them; `pixFmt` tells which format that was.
inline bool decodeSamples(const TempDir &dir, const std::string &clip, int w, int h, Samples &s, std::string &pixFmt) {
    pixFmt = decodedFormat(clip);
    const RawLayout *l = rawLayout(pixFmt);
    if (!l) return false;
    const std::string raw = dir / "samples.raw";
    if (ffmpeg({"-i", clip, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", pixFmt, raw}).status != 0) return false;
    std::ifstream in(raw, std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int bytes = l->bits > 8 ? 2 : 1;
    const int cw = (w + l->sx - 1) / l->sx, ch = (h + l->sy - 1) / l->sy;
    const size_t ySize = static_cast<size_t>(w) * h * bytes, cSize = static_cast<size_t>(cw) * ch * bytes;
    if (data.size() < ySize + 2 * cSize) return false;
    auto at = [&](size_t offset) {
        return bytes == 1 ? double(data[offset]) : double(data[offset] | (data[offset + 1] << 8));
    };
    s = Samples{w, h, l->bits, {}, {}, {}};
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const size_t c = static_cast<size_t>(r / l->sy) * cw + static_cast<size_t>(x / l->sx);
            s.y.push_back(at((static_cast<size_t>(r) * w + x) * bytes));
            if (l->nv12) {
                s.u.push_back(at(ySize + 2 * c));
                s.v.push_back(at(ySize + 2 * c + 1));
            } else {
                s.u.push_back(at(ySize + c * bytes));
                s.v.push_back(at(ySize + cSize + c * bytes));
            }
        }
    return true;
}

// The picture the samples stand for, in RGB, computed in double precision: the matrix's Kr and
// Kb, full range (0 to 2^bits - 1) or limited (16 to 235, chroma 16 to 240, scaled to the
// depth).
inline RgbImage referenceRgb(const Samples &s, double kr, double kb, bool full) {
    RgbImage img;
    img.width = s.width;
    img.height = s.height;
    img.px.resize(static_cast<size_t>(s.width) * s.height * 3);
    const double scale = double(1 << (s.bits - 8)), top = double((1 << s.bits) - 1);
    const double kg = 1 - kr - kb;
    for (size_t i = 0; i < s.y.size(); ++i) {
        const double y = full ? s.y[i] / top : (s.y[i] - 16 * scale) / (219 * scale);
        const double pb = (s.u[i] - 128 * scale) / (full ? top : 224 * scale);
        const double pr = (s.v[i] - 128 * scale) / (full ? top : 224 * scale);
        const double r = y + 2 * (1 - kr) * pr, b = y + 2 * (1 - kb) * pb, g = (y - kr * r - kb * b) / kg;
        for (int c = 0; c < 3; ++c) {
            const double v = c == 0 ? r : c == 1 ? g : b;
            img.px[i * 3 + static_cast<size_t>(c)] =
                static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
        }
    }
    return img;
}


// Where a picture's samples are flat: Y, U and V each within one step of the pixel's own over
// the pixels up to `radius` away each way (a window cut at the picture's edges). Made once per
// picture: as the largest and smallest sample of each window, a row pass then a column pass,
// so that a test polling the screen compares each poll's image without doing this again.
struct FlatSamples {
    int width = 0, height = 0;
    std::vector<unsigned char> flat; // one per pixel, rows top first
};

inline FlatSamples flatSamples(const Samples &s, int radius = 4) {
    FlatSamples f{s.width, s.height, std::vector<unsigned char>(static_cast<size_t>(s.width) * s.height, 1)};
    const double step = double(1 << (s.bits - 8));
    const int w = s.width, h = s.height;
    std::vector<double> rowMax(f.flat.size()), rowMin(f.flat.size());
    for (const std::vector<double> *plane : {&s.y, &s.u, &s.v}) {
        const std::vector<double> &p = *plane;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t row = static_cast<size_t>(y) * w;
                double hi = p[row + x], lo = hi;
                for (int xx = std::max(0, x - radius); xx <= std::min(w - 1, x + radius); ++xx) {
                    hi = std::max(hi, p[row + xx]);
                    lo = std::min(lo, p[row + xx]);
                }
                rowMax[row + x] = hi;
                rowMin[row + x] = lo;
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t at = static_cast<size_t>(y) * w + x;
                double hi = rowMax[at], lo = rowMin[at];
                for (int yy = std::max(0, y - radius); yy <= std::min(h - 1, y + radius); ++yy) {
                    hi = std::max(hi, rowMax[static_cast<size_t>(yy) * w + x]);
                    lo = std::min(lo, rowMin[static_cast<size_t>(yy) * w + x]);
                }
                if (hi - p[at] > step || p[at] - lo > step) f.flat[at] = 0;
            }
    }
    return f;
}

// As flatDifference, for a reference made from samples: pixels are compared where the samples
// themselves are flat (flatSamples), so that no way of interpolating chroma between its samples
// can change the colour there.
inline int flatSampleDifference(const FlatSamples &f, const RgbImage &reference, const RgbImage &img, long &compared) {
    compared = 0;
    if (reference.empty() || reference.width != img.width || reference.height != img.height ||
        reference.width != f.width || reference.height != f.height)
        return -1;
    return differenceWhere(reference, img, compared,
                           [&](int x, int y) { return f.flat[static_cast<size_t>(y) * f.width + x] != 0; });
}

inline int flatSampleDifference(const Samples &s, const RgbImage &reference, const RgbImage &img, long &compared,
                                int radius = 4) {
    return flatSampleDifference(flatSamples(s, radius), reference, img, compared);
}

// The samples as their planes, on the 8-bit scale (a deep sample v as v / 2^(bits - 8)), for
// the reference of any subsampling and siting; `pixFmt` is the format decodeSamples read.
inline picref::Samples samplePlanes(const Samples &s, const std::string &pixFmt) {
    const RawLayout *l = rawLayout(pixFmt);
    const int sx = l ? l->sx : 2, sy = l ? l->sy : 2;
    picref::Samples p(s.width, s.height, sx, sy);
    const double scale = double(1 << (s.bits - 8));
    for (size_t i = 0; i < p.y.size(); ++i) p.y[i] = s.y[i] / scale;
    for (int j = 0; j < p.ch(); ++j)
        for (int i = 0; i < p.cw(); ++i) {
            const size_t at = static_cast<size_t>(j * sy) * s.width + static_cast<size_t>(i * sx);
            p.u[static_cast<size_t>(j) * p.cw() + i] = s.u[at] / scale;
            p.v[static_cast<size_t>(j) * p.cw() + i] = s.v[at] / scale;
        }
    return p;
}

// The largest difference, over every pixel and channel, between an image at the samples' own
// size and the picture they stand for there (unrounded), with chroma sited as `siting` says and
// interpolated bilinearly between its samples: at colour edges as much as in flat areas. -1
// for an image of another size.
// Rows above `fromRow` are left out: where a key's OSD message may lie (the OSD is drawn from
// the main loop, so whether the last picture has it depends on timing).
inline double sitedDifference(const picref::Samples &p, picref::Matrix m, picref::Siting siting, const RgbImage &img,
                              int fromRow = 0) {
    if (img.width != p.w || img.height != p.h) return -1;
    const double ox = picref::chromaOrigin(siting, p.sx, true), oy = picref::chromaOrigin(siting, p.sy, false);
    double worst = 0;
    for (int y = std::max(0, fromRow); y < p.h; ++y) {
        const picref::Tap ty = picref::tapAt(y + 0.5, p.h, p.sy, oy);
        for (int x = 0; x < p.w; ++x) {
            const std::array<double, 3> rgb = picref::sample(p, picref::tapAt(x + 0.5, p.w, p.sx, ox), ty, m);
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::fabs(img.at(x, y)[c] - rgb[static_cast<size_t>(c)]));
        }
    }
    return worst;
}

} // namespace playtest
