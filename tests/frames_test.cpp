// SPDX-License-Identifier: MIT
// Media frames made by CreateYV12Frame, the YUV record inside them, and the conversion of
// the host's record into a PlayYUVImage.
#include "frames/FrameRecords.h"

#include <kestal/kestal.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Checks planar frames from creation to conversion. One parameterised suite compares each plane's
// pitch, offset and fill with a table of expected numbers, and a second feeds sizes that must give
// null. The remaining tests cover the lookup of the YUV record inside a frame and its copy into
// the player's picture struct. Frames that are created successfully are released at the end of the
// test that made them.
struct Made {
    int32_t w, h, alpha;
    // Half the luma size, rounded up, so odd sizes keep a chroma sample for the last column and
    // row: 721 x 577 gives 361 x 289.
    int chromaW, chromaH;
    ptrdiff_t vOffset, uOffset, alphaOffset; // from the Y plane; alphaOffset -1 when none
    // Sum of the planes without the 512 spare bytes; with alpha the luma size counts twice, as 2 *
    // 416017 + 2 * 104329 = 1040692.
    int64_t planeBytes;
};

class CreateYV12FrameTest : public ::testing::TestWithParam<Made> {};

TEST_P(CreateYV12FrameTest, LaysOutAndFillsThePlanes) {
    const Made m = GetParam();
    MEDIA_FRAME *f = CreateYV12Frame(m.w, m.h, m.alpha, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, 2);
    EXPECT_EQ(f->subtype, 1);
    EXPECT_EQ(f->content.video.kind, 1);
    EXPECT_EQ(f->time0, -1);
    EXPECT_EQ(f->time1, -1);
    EXPECT_EQ(f->flags, 0);

    const YUV_IMAGE &r = f->content.video.image.yuv;
    EXPECT_EQ(r.format, 2);
    EXPECT_EQ(r.width, m.w);
    EXPECT_EQ(r.height, m.h);
    EXPECT_EQ(r.y_pitch, m.w);
    EXPECT_EQ(r.u_pitch, m.chromaW);
    EXPECT_EQ(r.v_pitch, m.chromaW);
    // V comes before U in memory, so V starts right where luma ends and U one chroma plane later.
    EXPECT_EQ(r.v - r.y, m.vOffset);
    EXPECT_EQ(r.u - r.y, m.uOffset);
    if (m.alphaOffset < 0) {
        EXPECT_EQ(r.a, nullptr);
    } else {
        EXPECT_EQ(r.a - r.y, m.alphaOffset);
    }

    const size_t luma = size_t(m.w) * m.h, chroma = size_t(m.chromaW) * m.chromaH;
    auto all = [](const uint8_t *p, size_t n, uint8_t value) {
        for (size_t i = 0; i < n; ++i)
            if (p[i] != value) return false;
        return true;
    };
    // Luma 16 with both chroma planes at 128 is black in video range, and alpha 255 is opaque.
    EXPECT_TRUE(all(r.y, luma, 16));
    EXPECT_TRUE(all(r.u, chroma, 128));
    EXPECT_TRUE(all(r.v, chroma, 128));
    if (r.a) {
        EXPECT_TRUE(all(r.a, luma, 255));
    }

    // The plane array carries 512 bytes beyond the planes; touching the last of them is in
    // bounds (the sanitizer build checks it).
    r.y[m.planeBytes + 511] = 1;
    EXPECT_EQ(MediaFrame_2_YUVImage(f), &f->content.video.image.yuv);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(MediaFrame_2_YUVImage(f)), reinterpret_cast<uint8_t *>(f) + 16);
    ReleaseYV12Frame(f);
}

// Traced for 3 x 5: luma takes 15 bytes and each chroma plane 2 * 3 = 6, so V is at 15, U at 21
// and the planes end at 27.
INSTANTIATE_TEST_SUITE_P(Sizes, CreateYV12FrameTest,
                         ::testing::Values(Made{720, 576, 0, 360, 288, 414720, 518400, -1, 622080},
                                           Made{721, 577, 1, 361, 289, 416017, 520346, 624675, 1040692},
                                           Made{1, 1, 0, 1, 1, 1, 2, -1, 3}, Made{1, 1, 1, 1, 1, 1, 2, 3, 4},
                                           Made{8, 1, 0, 4, 1, 8, 12, -1, 16}, Made{3, 5, 0, 2, 3, 15, 21, -1, 27}),
                         [](const auto &i) {
                             // Test names must be unique within the suite; the suffix separates
                             // the two 1 x 1 rows.
                             return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) +
                                    (i.param.alpha ? "_alpha" : "");
                         });

// Without the fill the plane bytes are not checked, only the layout: V at 230400 and U at 230400 +
// 57600 = 288000.
TEST(CreateYV12Frame, UnfilledFrameHasTheSameLayout) {
    MEDIA_FRAME *f = CreateYV12Frame(640, 360, 0, 0);
    ASSERT_NE(f, nullptr);
    const YUV_IMAGE &r = f->content.video.image.yuv;
    EXPECT_EQ(r.v - r.y, 640 * 360);
    EXPECT_EQ(r.u - r.y, 640 * 360 + 320 * 180);
    EXPECT_EQ(r.a, nullptr);
    ReleaseYV12Frame(f);
}

struct Refused {
    int32_t w, h, alpha;
};

class CreateYV12FrameRefusal : public ::testing::TestWithParam<Refused> {};

// Sizes below 1 x 1 and plane arrays beyond a signed 32-bit size give null; in 32-bit
// arithmetic several of these would wrap to a small positive size (92682 x 92682 gives
// 27798 bytes) and the fill would then run far past the array.
TEST_P(CreateYV12FrameRefusal, GivesNull) {
    const Refused r = GetParam();
    EXPECT_EQ(CreateYV12Frame(r.w, r.h, r.alpha, 1), nullptr);
    // The refusal must not depend on the fill flag.
    EXPECT_EQ(CreateYV12Frame(r.w, r.h, r.alpha, 0), nullptr);
}

// -100 x -5 has a positive product, so each side needs its own check. 46341 squared is 2147488281,
// just over the signed limit of 2147483647. For INT32_MAX x 1 luma alone still fits, and the two
// chroma planes of 2^30 bytes push the sum over.
INSTANTIATE_TEST_SUITE_P(Sizes, CreateYV12FrameRefusal,
                         ::testing::Values(Refused{0, 10, 0}, Refused{10, 0, 0}, Refused{-1, 10, 0},
                                           Refused{100, -5, 0}, Refused{-100, -5, 1}, Refused{INT32_MIN, 1, 0},
                                           Refused{1, INT32_MIN, 0}, Refused{92682, 92682, 0}, Refused{46341, 46341, 0},
                                           Refused{65536, 65536, 1}, Refused{37838, 37838, 1}, Refused{INT32_MAX, 1, 0},
                                           Refused{INT32_MAX, INT32_MAX, 1}),
                         [](const auto &i) {
                             auto n = [](int32_t v) {
                                 // Widened before abs because INT32_MIN has no positive 32-bit
                                 // counterpart; the "m" stands in for a minus sign, which test
                                 // names do not allow.
                                 return (v < 0 ? "m" : "") + std::to_string(std::abs(int64_t(v)));
                             };
                             return n(i.param.w) + "x" + n(i.param.h) + (i.param.alpha ? "_alpha" : "");
                         });

TEST(CreateYV12Frame, ReleaseIgnoresNull) { ReleaseYV12Frame(nullptr); }

TEST(MediaFrame_2_YUVImage, OnlyKindOneHoldsAPicture) {
    EXPECT_EQ(MediaFrame_2_YUVImage(nullptr), nullptr);
    MEDIA_FRAME f{};
    for (int kind : {0, 2, -1, 3}) {
        f.content.video.kind = kind;
        EXPECT_EQ(MediaFrame_2_YUVImage(&f), nullptr) << kind;
    }
    // The planes are still null here, so the kind alone decides whether the record is returned.
    f.content.video.kind = 1;
    EXPECT_EQ(reinterpret_cast<uint8_t *>(MediaFrame_2_YUVImage(&f)), reinterpret_cast<uint8_t *>(&f) + 16);
}

TEST(ToPlayYUVImage, CopiesThePictureFieldsOnly) {
    // Only the addresses matter; the bytes are never read.
    uint8_t planes[3];
    PlayYUVImage results[2];
    for (int fillByte : {0x00, 0xA5}) {
        YUV_IMAGE r;
        std::memset(&r, fillByte, sizeof r); // the unread bytes differ between the two runs
        r.y = planes;
        r.u = planes + 1;
        r.v = planes + 2;
        r.a = nullptr;
        r.width = 1913;
        // A negative height has to come through unchanged, neither rejected nor made positive.
        r.height = -7;
        r.y_pitch = 2000;
        r.u_pitch = 1001;
        r.v_pitch = 1003;
        results[fillByte ? 1 : 0] = kestal::toPlayYUVImage(r);
    }
    for (const PlayYUVImage &p : results) {
        EXPECT_EQ(p.y, planes);
        EXPECT_EQ(p.u, planes + 1);
        EXPECT_EQ(p.v, planes + 2);
        EXPECT_EQ(p.a, nullptr);
        EXPECT_EQ(p.width, 1913);
        EXPECT_EQ(p.height, -7);
        EXPECT_EQ(p.y_pitch, 2000);
        EXPECT_EQ(p.u_pitch, 1001);
        EXPECT_EQ(p.v_pitch, 1003);
    }
    // Four 8-byte pointers and five 4-byte integers make 52 bytes; the comparison stops there,
    // leaving out any padding after them.
    EXPECT_EQ(std::memcmp(&results[0], &results[1], 52), 0);
}

TEST(ToPlayYUVImage, ReadsTheRecordInsideAFrame) {
    MEDIA_FRAME *f = CreateYV12Frame(33, 17, 1, 0);
    ASSERT_NE(f, nullptr);
    const YUV_IMAGE *r = MediaFrame_2_YUVImage(f);
    ASSERT_NE(r, nullptr);
    // The plane pointers are carried over as they are, so the result refers to the frame's own
    // planes and holds no copy.
    const PlayYUVImage p = kestal::toPlayYUVImage(*r);
    EXPECT_EQ(p.y, r->y);
    EXPECT_EQ(p.u, r->u);
    EXPECT_EQ(p.v, r->v);
    EXPECT_EQ(p.a, r->a);
    EXPECT_EQ(p.width, 33);
    EXPECT_EQ(p.height, 17);
    EXPECT_EQ(p.y_pitch, 33);
    EXPECT_EQ(p.u_pitch, 17);
    EXPECT_EQ(p.v_pitch, 17);
    ReleaseYV12Frame(f);
}

} // namespace
