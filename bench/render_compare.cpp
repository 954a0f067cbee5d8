// SPDX-License-Identifier: MIT
// The renderer and the push path against a plain-GL floor, side by side in one run.
//
//   render_compare [frames-per-sample] [repetitions]
//
// Every variant draws a 1920 x 1080 picture (and 1918 x 1080 for the copy path) into a
// 1280 x 720 drawable and makes the frame complete with a one-pixel read-back. Pictures come
// from a ring larger than the cache; variants are interleaved and warmed up, so program
// compilation is not timed. Ratios are paired within each repetition; the median is printed.
#include "frames/PlayImageBuffer.h"
#include "kit/OpenGLView.h"
#include "view/DisplayOpenGLView.h"
#include "yuv/VOutDisplayObject.h"
#include "yuv/YUVProgram.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace kestal;

namespace {

// A planar 4:2:0 picture whose three planes are tightly packed, with no padding at the end of a
// row. It owns the bytes; play() and record() only hand out pointers into them.
struct Picture {
    int w, h;
    std::vector<uint8_t> y, u, v;
    Picture(int w_, int h_, int seed) : w(w_), h(h_) {
        y.resize(size_t(w) * h);
        // Chroma sizes round up, so an odd width or height keeps its last column or row: 1918 x
        // 1080 gives 959 x 540, and a width of 1919 would give 960.
        u.resize(size_t((w + 1) / 2) * ((h + 1) / 2));
        v.resize(u.size());
        // The modulo keeps luma within 16 to 235 and, below, chroma within 16 to 239. The seed
        // shifts the pattern, so pictures with neighbouring seeds differ.
        for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(16 + (i * 7 + seed) % 220);
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = uint8_t(16 + (i * 3 + seed) % 224);
            v[i] = uint8_t(16 + (i * 5 + seed) % 224);
        }
    }
    // The result borrows this picture's planes, so the picture must outlive every use of it. The
    // casts are there because the fields take non-const pointers.
    PlayYUVImage play() const {
        PlayYUVImage p{};
        p.y = const_cast<uint8_t *>(y.data());
        p.u = const_cast<uint8_t *>(u.data());
        p.v = const_cast<uint8_t *>(v.data());
        p.width = w;
        p.height = h;
        p.y_pitch = w;
        p.u_pitch = p.v_pitch = (w + 1) / 2;
        return p;
    }
    YUV_IMAGE record() const {
        PlayYUVImage p = play();
        YUV_IMAGE r{};
        r.y = p.y, r.u = p.u, r.v = p.v, r.width = p.width, r.height = p.height;
        r.y_pitch = p.y_pitch, r.u_pitch = p.u_pitch, r.v_pitch = p.v_pitch;
        return r;
    }
};

// A list ended by 0: the double-buffer flag stands alone, while each size is followed by its
// value. Floor and Renderer share it, so both draw into the same pixel format.
const uint32_t kAttrs[] = {kit::PFADoubleBuffer, kit::PFAColorSize, 24, kit::PFAAlphaSize, 8, kit::PFADepthSize, 24, 0};

// glReadPixels into client memory cannot return before the drawing it depends on is done, which
// brings that work inside the timed interval. It reads the current context's read framebuffer, so
// callers hold the context lock and choose the framebuffer first.
void readOnePixel() {
    unsigned char px[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
}

// The same GL work written plainly: three sub-image uploads, the program with its four
// local parameters, one quad.
struct Floor {
    kit::Ref<kit::OpenGLView> view;
    GLuint tex[3] = {0, 0, 0};
    GLuint program = 0;
    float rows[4][4];
    // Everything that can be done once is done here: the program, the matrix rows for this height
    // and the texture storage. The sizes are fixed from now on, so frame() must be given pictures
    // of the same w and h.
    explicit Floor(int w, int h) {
        view = kit::make<kit::OpenGLView>();
        view->initWithFrame(kit::Rect(0, 0, 1280, 720), kit::PixelFormat::create(kAttrs).get());
        kit::ContextLock lk(view->openGLContext());
        glViewport(0, 0, 1280, 720);
        program = loadYUVProgram();
        parameterRows(matrixForHeight(h), rows);
        glGenTextures(3, tex);
        for (int i = 0; i < 3; ++i) {
            glActiveTextureARB(GL_TEXTURE0_ARB + i);
            glBindTexture(GL_TEXTURE_2D, tex[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            // The default minifying filter expects mipmaps, and only level 0 is ever given;
            // without this line the textures would be incomplete.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            // Plane 0 is luma at full size; planes 1 and 2 are chroma at half size, rounded up as
            // in Picture.
            int tw = i ? (w + 1) / 2 : w, th = i ? (h + 1) / 2 : h;
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, tw, th, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
        }
        glActiveTextureARB(GL_TEXTURE0_ARB);
    }
    void frame(const Picture &p) {
        kit::ContextLock lk(view->openGLContext());
        const uint8_t *planes[3] = {p.y.data(), p.u.data(), p.v.data()};
        // Rows follow each other without padding. With the default alignment of 4, a 959-byte row
        // would be taken as 960 and each later row would slip by one more byte.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int i = 0; i < 3; ++i) {
            glActiveTextureARB(GL_TEXTURE0_ARB + i);
            glBindTexture(GL_TEXTURE_2D, tex[i]);
            int tw = i ? (p.w + 1) / 2 : p.w, th = i ? (p.h + 1) / 2 : p.h;
            glPixelStorei(GL_UNPACK_ROW_LENGTH, tw);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, th, GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[i]);
        }
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_FRAGMENT_PROGRAM_ARB);
        for (int i = 0; i < 4; ++i) glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, i, rows[i]);
        glBegin(GL_QUADS);
        // A 16:9 picture in a 16:9 output covers the whole viewport.
        glMultiTexCoord2fARB(GL_TEXTURE0_ARB, 0, 0);
        // Texture row 0 is the first row uploaded, the top of the picture, so t = 0 goes with y =
        // 1; pairing it with y = -1 would draw the picture upside down.
        glMultiTexCoord2fARB(GL_TEXTURE1_ARB, 0, 0);
        glMultiTexCoord2fARB(GL_TEXTURE2_ARB, 0, 0);
        glVertex2f(-1, 1);
        glMultiTexCoord2fARB(GL_TEXTURE0_ARB, 1, 0);
        glMultiTexCoord2fARB(GL_TEXTURE1_ARB, 1, 0);
        glMultiTexCoord2fARB(GL_TEXTURE2_ARB, 1, 0);
        glVertex2f(1, 1);
        glMultiTexCoord2fARB(GL_TEXTURE0_ARB, 1, 1);
        glMultiTexCoord2fARB(GL_TEXTURE1_ARB, 1, 1);
        glMultiTexCoord2fARB(GL_TEXTURE2_ARB, 1, 1);
        glVertex2f(1, -1);
        glMultiTexCoord2fARB(GL_TEXTURE0_ARB, 0, 1);
        glMultiTexCoord2fARB(GL_TEXTURE1_ARB, 0, 1);
        glMultiTexCoord2fARB(GL_TEXTURE2_ARB, 0, 1);
        glVertex2f(-1, -1);
        glEnd();
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
        // Presenting comes before the read, so its cost is part of the frame, as it is in
        // Renderer.
        view->openGLContext()->flushBuffer();
        readOnePixel();
    }
};

// The renderer object alone, in its own context.
struct Renderer {
    kit::Ref<kit::OpenGLView> view;
    kit::Ref<VOutDisplayObject> vdo = kit::make<VOutDisplayObject>();
    kit::Ref<PlayImageBuffer> buffer = kit::make<PlayImageBuffer>();
    Renderer() {
        view = kit::make<kit::OpenGLView>();
        view->initWithFrame(kit::Rect(0, 0, 1280, 720), kit::PixelFormat::create(kAttrs).get());
    }
    // The display object is dropped by hand while the context is locked. Left to member
    // destruction, it would go after the lock had been released.
    ~Renderer() {
        kit::ContextLock lk(view->openGLContext());
        vdo = nullptr;
    }
    void frame(const Picture &p) {
        kit::ContextLock lk(view->openGLContext());
        // img points into p's planes. The buffer is filled, drawn and invalidated before either
        // goes out of scope.
        PlayYUVImage img = p.play();
        buffer->updateImage(&img);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        vdo->drawYUVImage(buffer.get(), kit::Rect(0, 0, 1, 1));
        buffer->invalidate();
        view->openGLContext()->flushBuffer();
        readOnePixel();
    }
};

// The exported push into a view of the output size.
struct Push {
    KSHANDLE h;
    Push() {
        FRAME_RECT f{0, 0, 1280, 720};
        h = KSCreateKestal(nullptr, &f);
    }
    ~Push() { KSDestroyKestal(h); }
    void frame(const Picture &p) {
        YUV_IMAGE r = p.record();
        KSShowYUV420Image(h, &r);
        auto *v = dynamic_cast<DisplayOpenGLView *>(kit::Object::fromHandle(h));
        kit::ContextLock lk(v->openGLContext());
        // The push presents by itself, so the pixel is taken from the framebuffer that holds the
        // presented frame, not from whichever one happens to be bound for reading.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, v->openGLContext()->frontFramebuffer());
        readOnePixel();
    }
};

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    // Text that is not a number parses as 0 and is raised to 1, so the division by frames below is
    // never by zero.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    if (!KitInit(KIT_BACKEND_HEADLESS)) return 1;
    KitLogSetHandler([](const char *, void *) {}, nullptr); // the placement trace is not timed output

    std::vector<Picture> ring, ringOdd;
    // One 1920 x 1080 picture takes 3,110,400 bytes, so eight of them come to about 25 MB.
    for (int i = 0; i < 8; ++i) {
        ring.emplace_back(1920, 1080, i);
        ringOdd.emplace_back(1918, 1080, i);
    }
    Floor floor(1920, 1080);
    Renderer renderer;
    // One view for each picture size, so neither sees the size change between frames.
    Push push, pushOdd;

    struct Variant {
        const char *name;
        std::function<void(int)> run;
        std::vector<double> ms;
    };
    // The ratios below pick variants by position, so a new one belongs at the end. The lambdas
    // hold references to the objects above, which must outlive this list.
    std::vector<Variant> variants = {
        {"floor (plain GL)", [&](int i) { floor.frame(ring[i % ring.size()]); }, {}},
        {"VOutDisplayObject", [&](int i) { renderer.frame(ring[i % ring.size()]); }, {}},
        {"KSShowYUV420Image 1920", [&](int i) { push.frame(ring[i % ring.size()]); }, {}},
        {"KSShowYUV420Image 1918", [&](int i) { pushOdd.frame(ringOdd[i % ringOdd.size()]); }, {}},
    };
    for (auto &v : variants)
        for (int i = 0; i < 3; ++i) v.run(i); // warm-up: programs compiled, textures made

    std::vector<double> rRenderer, rPush, rOdd;
    for (int rep = 0; rep < reps; ++rep) {
        for (auto &v : variants) {
            auto t0 = std::chrono::steady_clock::now();
            // The index restarts at 0 for every sample, so all variants walk their ring alike: 20
            // frames use pictures 0 to 7 twice, then 0 to 3.
            for (int i = 0; i < frames; ++i) v.run(i);
            auto t1 = std::chrono::steady_clock::now();
            v.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count() / frames);
        }
        // Both times come from the same repetition, so a slowdown that hits the whole repetition
        // largely cancels out: 2.2 ms over 2.0 ms gives 1.10, and so does 3.3 over 3.0.
        rRenderer.push_back(variants[1].ms.back() / variants[0].ms.back());
        rPush.push_back(variants[2].ms.back() / variants[0].ms.back());
        // Measured against the 1920 push and not the floor, to show what the other width alone
        // changes.
        rOdd.push_back(variants[3].ms.back() / variants[2].ms.back());
    }
    std::printf("%-26s %10s %10s %10s\n", "variant (1280x720 out)", "median ms", "min ms", "max ms");
    for (auto &v : variants)
        std::printf("%-26s %10.3f %10.3f %10.3f\n", v.name, median(v.ms), *std::min_element(v.ms.begin(), v.ms.end()),
                    *std::max_element(v.ms.begin(), v.ms.end()));
    // This is the median of the paired ratios, which can differ from the quotient of the medians
    // in the table. The targets are only printed; missing one does not change the exit code.
    std::printf("renderer / floor      : %.3f (target <= 1.10)\n", median(rRenderer));
    std::printf("push / floor          : %.3f (target <= 1.10)\n", median(rPush));
    std::printf("push 1918 / push 1920 : %.3f\n", median(rOdd));
    return 0;
}
