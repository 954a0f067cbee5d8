// SPDX-License-Identifier: MIT
// The picture buffer: pictures kept by reference, copies into its own padded frame (read
// back byte for byte), margins, frame reuse, and refusal of pictures it cannot hold.
#include "frames/PlayImageBuffer.h"

#include "support/yuv_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cctype>
#include <cstring>
#include <vector>
#include <climits>
#include <string>
#include <cmath>
#include <limits>

using kestal::AlignSize;
using kestal::PlayImageBuffer;
using testutil::TestPicture;

namespace {

// Rounding works toward positive infinity, so -9 gives -8 and not -16. The last two inputs have no
// multiple of eight above them that fits in int32_t: INT32_MAX - 6 would need 2147483648, and the
// expected answer is then 0 instead of a wrapped negative width.
TEST(AlignSize, RoundsUpToMultiplesOfEight) {
    // clang-format off
    const struct { int32_t in, out; } cases[] = {
        {1, 8}, {8, 8}, {9, 16}, {1917, 1920}, {0, 0}, {1918, 1920}, {-9, -8}, {-8, -8},
        {INT32_MAX - 7, INT32_MAX - 7}, {INT32_MAX - 6, 0}, {INT32_MAX, 0}};
    for (const auto &c : cases) EXPECT_EQ(AlignSize(c.in), c.out) << c.in;
}

// The width loses its fraction before it is aligned: 8.9 becomes 8 and stays 8, where rounding up
// first would give 16. A width that is NaN, infinite or has no aligned int32_t value comes out as
// 0, while the height passes through untouched, fraction included (3.5).
TEST(PlayImageBuffer, CaculateGLSizeAlignsTheWidthOnly) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct { double w, h, outW; } cases[] = {
        {1917, 3.5, 1920}, {8.9, 1, 8}, {1920, 1080, 1920}, {0, 0, 0},
        {nan, 2, 0}, {1e20, 2, 0}, {-1e20, 2, 0}, {std::numeric_limits<double>::infinity(), 2, 0},
        {2147483647.5, 2, 0}};
    for (const auto &c : cases) {
        const kit::Size s = PlayImageBuffer::caculateGLSize(kit::Size{c.w, c.h});
        EXPECT_EQ(s.width, c.outW) << c.w;
        EXPECT_EQ(s.height, c.h) << c.w;
    }
    // clang-format on
}

// An empty buffer still answers its accessors: the record is null and both margins are zero.
// Callers therefore have to test isValid() or the pointer before they read the record.
TEST(PlayImageBuffer, StartsEmpty) {
    PlayImageBuffer b;
    EXPECT_FALSE(b.isValid());
    EXPECT_EQ(b.imageInfo(), nullptr);
    EXPECT_FALSE(b.isDataCopyed());
    EXPECT_EQ(b.minXMargin(), 0u);
    EXPECT_EQ(b.maxXMargin(), 0u);
}

// A width of 1920 needs no padding, so no bytes are copied: the held record points at the host's
// planes and takes over their pitches. The host must keep those planes alive and unchanged for as
// long as the buffer refers to them.
TEST(PlayImageBuffer, KeepsAMultipleOfEightByReference) {
    TestPicture pic(1920, 1080);
    pic.fill(50, 60, 70);
    const PlayYUVImage p = pic.play();
    PlayImageBuffer b;
    b.updateImage(&p);
    ASSERT_TRUE(b.isValid());
    EXPECT_FALSE(b.isDataCopyed());
    EXPECT_EQ(b.minXMargin(), 0u);
    EXPECT_EQ(b.maxXMargin(), 0u);
    const PlayYUVImage *held = b.imageInfo();
    ASSERT_NE(held, nullptr);
    // The record itself is the buffer's own even when the planes are not, so its address differs
    // from the caller's while the plane pointers below are equal.
    EXPECT_NE(held, &p);
    EXPECT_EQ(held->y, p.y);
    EXPECT_EQ(held->u, p.u);
    EXPECT_EQ(held->v, p.v);
    EXPECT_EQ(held->width, 1920);
    EXPECT_EQ(held->height, 1080);
    EXPECT_EQ(held->y_pitch, p.y_pitch);
    EXPECT_EQ(held->u_pitch, p.u_pitch);
    EXPECT_EQ(held->v_pitch, p.v_pitch);
}

// One picture layout with the frame expected from it. The numbers depend on each other: aligned is
// w rounded up to eight, minMargin equals offset, and minMargin + w + maxMargin equals aligned, as
// in 2 + 1913 + 5 = 1920.
struct CopyCase {
    int w, h, yPitch, cPitch; // 0: tight
    int aligned, offset;      // A and D
    uint32_t minMargin, maxMargin;
};

uint8_t lumaAt(int x, int y) { return uint8_t(30 + (x * 7 + y * 13) % 200); }
uint8_t cbAt(int x, int y) { return uint8_t(20 + (x * 5 + y * 3) % 210); }
uint8_t crAt(int x, int y) { return uint8_t(25 + (x * 11 + y * 17) % 205); }

class PlayImageBufferCopy : public ::testing::TestWithParam<CopyCase> {};

// Every byte of the buffer's frame: the picture at D (chroma at D / 2), read with its own
// pitches, every chroma row and column of an odd size, and the edge samples repeated in the
// margins.
TEST_P(PlayImageBufferCopy, CopiesIntoAPaddedFrame) {
    const CopyCase c = GetParam();
    TestPicture pic(c.w, c.h, c.yPitch, c.cPitch, 255);
    pic.fillWith(lumaAt, cbAt, crAt);
    const PlayYUVImage p = pic.play();

    PlayImageBuffer b;
    b.updateImage(&p);
    ASSERT_TRUE(b.isValid());
    EXPECT_TRUE(b.isDataCopyed());
    EXPECT_EQ(b.minXMargin(), c.minMargin);
    EXPECT_EQ(b.maxXMargin(), c.maxMargin);
    const PlayYUVImage *f = b.imageInfo();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->width, c.aligned);
    ASSERT_EQ(f->height, c.h);
    ASSERT_EQ(f->y_pitch, c.aligned);
    ASSERT_EQ(f->u_pitch, c.aligned / 2);
    ASSERT_EQ(f->v_pitch, c.aligned / 2);
    EXPECT_EQ(f->a, nullptr);

    const int D = c.offset, cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.aligned; ++x) {
            // Margin columns repeat the picture's edge samples.
            const uint8_t want = lumaAt(std::clamp(x - D, 0, c.w - 1), y);
            if (f->y[size_t(y) * f->y_pitch + x] != want && wrong++ < 5)
                ADD_FAILURE() << "Y at " << x << "," << y << ": " << int(f->y[size_t(y) * f->y_pitch + x]) << " want "
                              << int(want);
        }
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < c.aligned / 2; ++x) {
            // Chroma margin columns repeat the picture's edge samples.
            const int sx = std::clamp(x - D / 2, 0, cw - 1);
            const uint8_t wantU = cbAt(sx, y);
            const uint8_t wantV = crAt(sx, y);
            if (f->u[size_t(y) * f->u_pitch + x] != wantU && wrong++ < 5) ADD_FAILURE() << "U at " << x << "," << y;
            if (f->v[size_t(y) * f->v_pitch + x] != wantV && wrong++ < 5) ADD_FAILURE() << "V at " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0);
}

// A buffer that pads at upload keeps the same picture by reference, with its row steps, the
// margins of the copy and the copy's width for the textures; its own copy, when asked for,
// is the copy above byte for byte. Rows going upward are still copied.
TEST_P(PlayImageBufferCopy, PaddedAtUploadKeepsTheHostsPlanesWithTheCopysMargins) {
    const CopyCase c = GetParam();
    TestPicture pic(c.w, c.h, c.yPitch, c.cPitch, 255);
    pic.fillWith(lumaAt, cbAt, crAt);
    const PlayYUVImage p = pic.play();
    const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;

    PlayImageBuffer copying, b;
    b.setPadsAtUpload(true);
    ASSERT_EQ(copying.updateImage(&p), PlayImageBuffer::Intake::Taken);
    ASSERT_EQ(b.updateImage(&p), PlayImageBuffer::Intake::Taken);
    EXPECT_FALSE(b.isDataCopyed());
    EXPECT_EQ(b.minXMargin(), c.minMargin);
    EXPECT_EQ(b.maxXMargin(), c.maxMargin);
    EXPECT_EQ(b.textureWidth(), c.aligned);
    EXPECT_EQ(copying.textureWidth(), c.aligned);
    const PlayYUVImage *held = b.imageInfo();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->y, p.y);
    EXPECT_EQ(held->u, p.u);
    EXPECT_EQ(held->v, p.v);
    EXPECT_EQ(held->width, c.w);
    EXPECT_EQ(held->height, c.h);
    EXPECT_EQ(held->y_pitch, std::max(c.yPitch, c.w));
    EXPECT_EQ(held->u_pitch, std::max(c.cPitch, cw));
    EXPECT_EQ(held->v_pitch, std::max(c.cPitch, cw));

    ASSERT_TRUE(b.keepOwnCopy());
    EXPECT_TRUE(b.isDataCopyed());
    const PlayYUVImage *own = b.imageInfo(), *want = copying.imageInfo();
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->width, c.aligned);
    EXPECT_EQ(b.textureWidth(), c.aligned);
    EXPECT_EQ(b.minXMargin(), c.minMargin);
    EXPECT_EQ(b.maxXMargin(), c.maxMargin);
    EXPECT_EQ(std::memcmp(own->y, want->y, size_t(c.aligned) * size_t(c.h)), 0);
    EXPECT_EQ(std::memcmp(own->u, want->u, size_t(c.aligned / 2) * size_t(ch)), 0);
    EXPECT_EQ(std::memcmp(own->v, want->v, size_t(c.aligned / 2) * size_t(ch)), 0);

    // Rows upward in memory (the last row first, a negative pitch): copied all the same.
    const int yStep = std::max(c.yPitch, c.w);
    PlayYUVImage flipped = p;
    flipped.y = p.y + ptrdiff_t(c.h - 1) * yStep;
    flipped.y_pitch = -yStep;
    ASSERT_EQ(b.updateImage(&flipped), PlayImageBuffer::Intake::Taken);
    EXPECT_TRUE(b.isDataCopyed());
    ASSERT_EQ(b.imageInfo()->width, c.aligned);
    for (int y = 0; y < c.h; ++y)
        EXPECT_EQ(b.imageInfo()->y[size_t(y) * size_t(c.aligned) + size_t(c.offset)], lumaAt(0, c.h - 1 - y)) << y;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PlayImageBufferCopy,
    // The left margin D is even, so that chroma lies over its luma: half the padding rounded
    // down to an even number; the right margin takes the rest.
    ::testing::Values(CopyCase{1918, 1080, 0, 0, 1920, 0, 0, 2}, CopyCase{1913, 800, 0, 0, 1920, 2, 2, 5},
                      // Padded pitches, chroma rows not half the luma pitch apart.
                      CopyCase{1918, 1080, 2048, 1000, 1920, 0, 0, 2}, CopyCase{1913, 801, 1950, 977, 1920, 2, 2, 5},
                      CopyCase{7, 3, 9, 6, 8, 0, 0, 1}, CopyCase{1, 1, 0, 0, 8, 2, 2, 5},
                      CopyCase{9, 5, 64, 64, 16, 2, 2, 5}, CopyCase{1278, 720, 1280, 700, 1280, 0, 0, 2},
                      CopyCase{13, 2, 0, 0, 16, 0, 0, 3}, CopyCase{1917, 9, 0, 0, 1920, 0, 0, 3},
                      CopyCase{853, 480, 0, 0, 856, 0, 0, 3}, CopyCase{1, 7, 0, 0, 8, 2, 2, 5}),
    [](const auto &i) {
        return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) + "_pitch" + std::to_string(i.param.yPitch) +
               "_" + std::to_string(i.param.cPitch);
    });

// Three updates in a row on one buffer: a copy, a picture held by reference, then the first
// picture again. The reference must not release the buffer's own frame, or a stream that
// alternates between sizes would allocate again on each switch. A last picture of another size
// then needs a 1280 x 720 frame.
TEST(PlayImageBuffer, KeepsItsFrameAcrossReferencesAndReplacesItOnASizeChange) {
    TestPicture wide(1918, 1080), hd(1280, 720), hdOdd(1278, 720);
    wide.fill(100, 90, 80);
    hd.fill(101, 91, 81);
    hdOdd.fill(102, 92, 82);
    const PlayYUVImage pw = wide.play(), ph = hd.play(), po = hdOdd.play();

    PlayImageBuffer b;
    b.updateImage(&pw);
    ASSERT_TRUE(b.isDataCopyed());
    // Kept for its address only, to recognise the same frame later; it is not read through after
    // the buffer has moved on.
    uint8_t *frameY = b.imageInfo()->y;

    b.updateImage(&ph);
    ASSERT_TRUE(b.isValid());
    EXPECT_FALSE(b.isDataCopyed());
    EXPECT_EQ(b.imageInfo()->y, ph.y);
    EXPECT_EQ(b.minXMargin(), 0u);

    // The 1920 x 1080 frame stayed: the next picture of that size lands in it again.
    b.updateImage(&pw);
    EXPECT_TRUE(b.isDataCopyed());
    EXPECT_EQ(b.imageInfo()->y, frameY);

    b.updateImage(&po);
    ASSERT_TRUE(b.isValid());
    EXPECT_TRUE(b.isDataCopyed());
    EXPECT_EQ(b.imageInfo()->width, 1280);
    EXPECT_EQ(b.imageInfo()->height, 720);
    EXPECT_EQ(b.minXMargin(), 0u);
    EXPECT_EQ(b.maxXMargin(), 2u);
    EXPECT_EQ(b.imageInfo()->y[0], 102);
    // Column 1277 is the last one of the picture, and 1279 is the second of the two margin columns
    // that pad 1278 to 1280.
    EXPECT_EQ(b.imageInfo()->y[1277], 102);
    EXPECT_EQ(b.imageInfo()->y[1279], 102); // the margin repeats the last column
}

// After invalidate() the buffer reports itself empty but holds on to its frame memory. The two
// pictures differ in every plane, so a margin left over from the first one would be visible after
// the second update.
TEST(PlayImageBuffer, InvalidateKeepsTheFrameAndTheNextPictureFillsItsMargins) {
    TestPicture first(1913, 20), second(1913, 20);
    first.fill(200, 100, 150);
    second.fill(60, 140, 110);
    const PlayYUVImage p1 = first.play(), p2 = second.play();

    PlayImageBuffer b;
    b.updateImage(&p1);
    uint8_t *frameY = b.imageInfo()->y;
    b.invalidate();
    EXPECT_FALSE(b.isValid());
    EXPECT_EQ(b.imageInfo(), nullptr);
    EXPECT_FALSE(b.isDataCopyed());
    EXPECT_EQ(b.minXMargin(), 0u);
    EXPECT_EQ(b.maxXMargin(), 0u);

    b.updateImage(&p2);
    ASSERT_TRUE(b.isValid());
    const PlayYUVImage *f = b.imageInfo();
    EXPECT_EQ(f->y, frameY);
    EXPECT_EQ(b.minXMargin(), 2u);
    EXPECT_EQ(b.maxXMargin(), 5u);
    for (int y = 0; y < 20; ++y) {
        // The margins carry the second picture's edge samples, not the first's.
        const uint8_t *row = f->y + size_t(y) * 1920;
        // With D = 2, columns 0 and 1 are the left margin, 2 and 1914 the first and last picture
        // columns, and 1915 and 1919 the ends of the right margin.
        for (int x : {0, 1, 2, 1000, 1914, 1915, 1919}) EXPECT_EQ(row[x], 60) << x;
        const uint8_t *u = f->u + size_t(y / 2) * 960;
        // In chroma the left margin is column 0, the picture's 957 samples fill columns 1 to 957,
        // and 959 is the last margin column. Using y / 2 visits each of the ten chroma rows twice.
        for (int x : {0, 1, 500, 957, 959}) EXPECT_EQ(u[x], 140) << x;
    }
}

// Padded pitches alone do not force a copy: 64 is a multiple of eight, so the picture is first
// held by reference. keepOwnCopy() then moves it into the buffer's own frame, which is what lets
// the host overwrite its planes.
TEST(PlayImageBuffer, KeepOwnCopyDetachesAPictureHeldByReference) {
    TestPicture pic(64, 9, 80, 40, 255);
    pic.fillWith(lumaAt, cbAt, crAt);
    const PlayYUVImage p = pic.play();
    PlayImageBuffer b;
    b.updateImage(&p);
    ASSERT_FALSE(b.isDataCopyed());
    ASSERT_TRUE(b.keepOwnCopy());
    EXPECT_TRUE(b.isDataCopyed());
    const PlayYUVImage *f = b.imageInfo();
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->y, p.y);
    EXPECT_EQ(f->width, 64);
    EXPECT_EQ(b.minXMargin(), 0u);
    EXPECT_EQ(b.maxXMargin(), 0u);
    // The host reuses its planes: the buffer's picture stays.
    std::fill(pic.y.begin(), pic.y.end(), 0);
    // Overwriting the source makes the loops below fail if the buffer still pointed at the host's
    // memory.
    std::fill(pic.u.begin(), pic.u.end(), 0);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(f->y[size_t(y) * f->y_pitch + x], lumaAt(x, y)) << x << "," << y;
    // Nine luma rows have five chroma rows; the last one covers a single luma row and must be
    // copied too.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(f->u[size_t(y) * f->u_pitch + x], cbAt(x, y)) << x << "," << y;
    // A copy already the buffer's own stays as it is.
    EXPECT_TRUE(b.keepOwnCopy());
    EXPECT_EQ(b.imageInfo()->y, f->y);
}

// Width 1918 makes the first picture a copied one, so the null update has a real copy flag to
// reset. Calling clear() on a buffer that is already empty, and calling it twice, must be
// harmless.
TEST(PlayImageBuffer, NullEmptiesTheBuffer) {
    TestPicture pic(1918, 16);
    pic.fill(70, 80, 90);
    const PlayYUVImage p = pic.play();
    PlayImageBuffer b;
    b.updateImage(&p);
    ASSERT_TRUE(b.isValid());
    b.updateImage(nullptr);
    EXPECT_FALSE(b.isValid());
    EXPECT_EQ(b.imageInfo(), nullptr);
    EXPECT_FALSE(b.isDataCopyed());
    EXPECT_EQ(b.minXMargin(), 0u);
    b.clear();
    b.clear();
    EXPECT_FALSE(b.isValid());
}

// A picture the buffer does not take, with the answer expected from updateImage(). The pitches and
// null flags are set one by one so that a case can spoil a single property and leave the rest
// acceptable.
struct BadCase {
    const char *what;
    int w, h, yPitch, uPitch, vPitch;
    bool nullY, nullU;
    PlayImageBuffer::Intake intake; // Emptied or Refused
};

class PlayImageBufferRefusal : public ::testing::TestWithParam<BadCase> {};

// Each bad picture follows a good copied one: a picture smaller than 1 x 1 empties the
// buffer; one it cannot hold leaves it as it was.
TEST_P(PlayImageBufferRefusal, EmptiesOrKeepsThePreviousPicture) {
    const BadCase c = GetParam();
    TestPicture good(1913, 8);
    good.fill(40, 50, 60);
    const PlayYUVImage pg = good.play();
    // Far smaller than some of the pictures that claim to lie in it, so those must be turned down
    // from their record alone, before a sample is read.
    uint8_t scratch[4096] = {};

    PlayYUVImage bad{};
    bad.y = c.nullY ? nullptr : scratch;
    bad.u = c.nullU ? nullptr : scratch;
    bad.v = scratch;
    bad.width = c.w;
    bad.height = c.h;
    bad.y_pitch = c.yPitch;
    bad.u_pitch = c.uPitch;
    bad.v_pitch = c.vPitch;

    PlayImageBuffer b;
    EXPECT_EQ(b.updateImage(&pg), PlayImageBuffer::Intake::Taken);
    ASSERT_TRUE(b.isValid());
    // Copied by value, since the buffer's own record may change during the next update and could
    // not then serve as the earlier state.
    const PlayYUVImage before = *b.imageInfo();
    EXPECT_EQ(b.updateImage(&bad), c.intake) << c.what;
    if (c.intake == PlayImageBuffer::Intake::Emptied) {
        EXPECT_FALSE(b.isValid()) << c.what;
        EXPECT_EQ(b.imageInfo(), nullptr) << c.what;
        EXPECT_FALSE(b.isDataCopyed()) << c.what;
        EXPECT_EQ(b.minXMargin(), 0u) << c.what;
        EXPECT_EQ(b.maxXMargin(), 0u) << c.what;
    } else {
        ASSERT_TRUE(b.isValid()) << c.what;
        EXPECT_EQ(b.imageInfo()->y, before.y) << c.what;
        EXPECT_EQ(b.imageInfo()->width, 1920) << c.what;
        // Reads a sample as well as comparing the pointer, because a refused picture must leave
        // the frame's contents alone and not just its address.
        EXPECT_EQ(b.imageInfo()->y[1000], 40) << c.what;
        EXPECT_TRUE(b.isDataCopyed()) << c.what;
        EXPECT_EQ(b.minXMargin(), 2u) << c.what;
        EXPECT_EQ(b.maxXMargin(), 5u) << c.what;
    }
    // A good picture afterwards is taken as usual.
    b.updateImage(&pg);
    EXPECT_TRUE(b.isValid());
}

using Intake = PlayImageBuffer::Intake;
INSTANTIATE_TEST_SUITE_P(Pictures, PlayImageBufferRefusal,
                         ::testing::Values(BadCase{"width 0", 0, 8, 8, 4, 4, false, false, Intake::Emptied},
                                           BadCase{"width -9", -9, 8, 8, 4, 4, false, false, Intake::Emptied},
                                           BadCase{"height -1", 16, -1, 16, 8, 8, false, false, Intake::Emptied},
                                           BadCase{"height 0", 7, 0, 8, 4, 4, false, false, Intake::Emptied},
                                           BadCase{"width INT32_MAX", INT32_MAX, 1, INT32_MAX, INT32_MAX, INT32_MAX,
                                                   false, false, Intake::Refused},
                                           BadCase{"width INT32_MAX - 6", INT32_MAX - 6, 1, INT32_MAX, INT32_MAX,
                                                   INT32_MAX, false, false, Intake::Refused},
                                           BadCase{"frame too large", 1913, 1 << 30, 1913, 957, 957, false, false,
                                                   Intake::Refused},
                                           BadCase{"null Y plane", 7, 2, 8, 4, 4, true, false, Intake::Refused},
                                           BadCase{"null U plane", 7, 2, 8, 4, 4, false, true, Intake::Refused}),
                         [](const auto &i) {
                             std::string n;
                             for (const char *c = i.param.what; *c; ++c)
                                 n += std::isalnum((unsigned char)*c) ? *c : '_';
                             return n;
                         });

// The planes of a picture in a host's layout: each row `pitch` bytes after the previous one
// (upward in memory for a negative pitch); the plane's bytes are exactly what the layout
// needs, with `pad` between rows.
struct Laid {
    std::vector<uint8_t> bytes;
    // The picture's top row, which is not the start of the storage when rows run upward. It points
    // into bytes, so the object must outlive each use of the pointer, and a copied object would
    // still point into the original.
    uint8_t *ptr = nullptr;
    Laid(const std::vector<uint8_t> &rows, int width, int height, int pitch) {
        // The real distance between rows. A pitch whose size is below the row means packed rows:
        // 0, 1 and -1 all give a step of width, while -100 for a width of 64 gives 100.
        const long step = std::max(std::abs(long(pitch)), long(width));
        // The last row gets no padding, so the storage ends with its last sample: 64 x 32 at pitch
        // 80 takes 80 * 31 + 64 = 2544 bytes. The filler 0xEE (238) lies above the highest sample
        // value of 229 and cannot pass for picture data.
        bytes.assign(size_t(step) * size_t(height - 1) + size_t(width), 0xEE);
        const bool up = pitch < 0;
        // Going upward, row 0 lies highest: at pitch -100 with 32 rows it starts at byte 3100, and
        // row 31 ends up at byte 0.
        ptr = bytes.data() + (up ? size_t(step) * size_t(height - 1) : 0);
        for (int r = 0; r < height; ++r)
            std::copy_n(rows.begin() + long(r) * width, width, ptr + (up ? -1 : 1) * long(r) * step);
    }
};

// Row r of a held plane.
const uint8_t *heldRow(const uint8_t *plane, int pitch, int r) { return plane + long(r) * pitch; }

struct PitchCase {
    int w, h;
    int yPitch, cPitch; // as the record says them
};

class PlayImageBufferPitches : public ::testing::TestWithParam<PitchCase> {};

// A pitch below the row (0 and 1 included) means packed rows; a negative one rows upward in
// memory: whatever the layout, the buffer holds the same picture.
TEST_P(PlayImageBufferPitches, EveryLayoutHoldsThePicture) {
    const PitchCase c = GetParam();
    const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
    // Tightly packed originals. They feed the laid-out planes and later serve as the expected
    // rows, so the comparison does not depend on any pitch arithmetic in the source layout.
    std::vector<uint8_t> Y(size_t(c.w) * c.h), U(size_t(cw) * ch), V(U.size());
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) Y[size_t(y) * c.w + x] = lumaAt(x, y);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            U[size_t(y) * cw + x] = cbAt(x, y);
            V[size_t(y) * cw + x] = crAt(x, y);
        }
    // Declared before the buffer and alive until the test ends, because layouts that are not
    // copied are read straight from these planes.
    Laid y(Y, c.w, c.h, c.yPitch), u(U, cw, ch, c.cPitch), v(V, cw, ch, c.cPitch);
    PlayYUVImage p{};
    p.y = y.ptr;
    p.u = u.ptr;
    p.v = v.ptr;
    p.width = c.w;
    p.height = c.h;
    // The record carries the pitch as the host states it, 0 or negative included, and not the step
    // worked out in Laid; interpreting it is the buffer's job.
    p.y_pitch = c.yPitch;
    p.u_pitch = p.v_pitch = c.cPitch;

    PlayImageBuffer b;
    ASSERT_EQ(b.updateImage(&p), PlayImageBuffer::Intake::Taken);
    const PlayYUVImage *f = b.imageInfo();
    ASSERT_NE(f, nullptr);
    // Rows upward in memory cannot be uploaded as they lie: they are copied.
    EXPECT_EQ(b.isDataCopyed(), c.w % 8 != 0 || c.yPitch < 0 || c.cPitch < 0);
    // Even for a picture held by reference, the held pitch is a usable one: a stated 0 or 1 must
    // have been turned into at least the row length, or the row arithmetic below would read the
    // wrong bytes.
    EXPECT_GE(f->y_pitch, f->width);
    EXPECT_GE(f->u_pitch, (f->width + 1) / 2);
    // Taken from the buffer so that one comparison serves both kinds of holding: it is 0 for a
    // reference, and for a copy it skips the left margin, by D in luma and D / 2 in chroma.
    const int D = int(b.minXMargin());
    int wrong = 0;
    for (int r = 0; r < c.h; ++r)
        if (std::memcmp(heldRow(f->y, f->y_pitch, r) + D, &Y[size_t(r) * c.w], size_t(c.w)) != 0 && wrong++ < 3)
            ADD_FAILURE() << "Y row " << r;
    for (int r = 0; r < ch; ++r) {
        if (std::memcmp(heldRow(f->u, f->u_pitch, r) + D / 2, &U[size_t(r) * cw], size_t(cw)) != 0 && wrong++ < 3)
            ADD_FAILURE() << "U row " << r;
        if (std::memcmp(heldRow(f->v, f->v_pitch, r) + D / 2, &V[size_t(r) * cw], size_t(cw)) != 0 && wrong++ < 3)
            ADD_FAILURE() << "V row " << r;
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PlayImageBufferPitches,
                         ::testing::Values(PitchCase{64, 32, 0, 0}, PitchCase{64, 32, 1, 1}, PitchCase{64, 32, 64, 32},
                                           PitchCase{64, 32, 80, 48}, PitchCase{64, 32, -64, -32},
                                           PitchCase{64, 32, -100, -40}, PitchCase{64, 32, 64, 0},
                                           PitchCase{1918, 1080, 1918, 0}, PitchCase{1918, 1080, 0, 0},
                                           PitchCase{1918, 1080, -2048, -1024}, PitchCase{853, 481, 1, 1},
                                           PitchCase{853, 481, -853, -427}, PitchCase{853, 481, -1, -1},
                                           PitchCase{7, 3, 0, 1}),
                         [](const auto &i) {
                             auto n = [](int v) { return v < 0 ? "m" + std::to_string(-v) : std::to_string(v); };
                             return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) + "_pitch" +
                                    n(i.param.yPitch) + "_" + n(i.param.cPitch);
                         });

} // namespace
