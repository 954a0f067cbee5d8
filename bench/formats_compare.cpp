// SPDX-License-Identifier: MIT
// The push of every pixel format at 1080p against a plain-GL floor for the same format, and
// against I420's push, side by side in one run.
//
//   formats_compare [frames-per-sample] [repetitions]
//
// Each format's floor is the same GL work written plainly: one sub-image upload per plane into
// textures of the format's sample size (made once), the program for that layout with its four
// parameter rows, one quad over a 1280 x 720 drawable, the buffer swap and a one-pixel
// read-back. The push is KSShowPicture into a view of that size, read back the same way.
// Pictures come from a ring larger than the cache; variants are interleaved and warmed up, so
// program compilation is not timed. Ratios are paired within each repetition; the median is
// printed. Then the capture of a 1080p view against its floor (the same offscreen draw and
// read-back written plainly, and the same BMP writer).
#include "frames/PictureFormat.h"
#include "imagelib/ImageFile.h"
#include "kit/OpenGLView.h"
#include "view/DisplayOpenGLView.h"
#include "yuv/ProgramCache.h"
#include "yuv/YUVProgram.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kestal;

namespace {

// Picture size of every upload, texture and offscreen capture here, while the views stay 1280 x
// 720, so each on-screen draw also scales. Both numbers divide by 4, so subsampled chroma comes
// out whole, and kH is even, which the row flip of the capture floor relies on.
constexpr int kW = 1920, kH = 1080;

// A picture of one format as a host holds it: tight planes.
struct Frame {
    const PixelFormatInfo *f;
    std::vector<uint8_t> planes[3];
    KS_PICTURE record{};
    // The record points into this object's own vectors. Moving a Frame, as a growing ring does,
    // keeps those buffers and so the pointers; a copy would still point at the source's planes.
    Frame(const PixelFormatInfo &fmt, int seed) : f(&fmt) {
        record.format = fmt.format;
        record.width = kW;
        record.height = kH;
        for (int i = 0; i < fmt.planeCount(); ++i) {
            const int64_t row = planeRowBytes(fmt, i, kW);
            const int32_t rows = planeRows(fmt, i, kH);
            planes[i].resize(size_t(row) * size_t(rows));
            // With two-byte samples the odd bytes, the high ones on a little-endian machine, run
            // through 0 to 2 and the even ones through 16 to 235, so a word is at most 2 * 256 +
            // 235 = 747 and fits 10 bits. For seed 0, plane 0, bytes 2 and 3 are 30 and 1, the
            // sample 286. One-byte samples are 16 to 235 throughout.
            for (size_t k = 0; k < planes[i].size(); ++k)
                planes[i][k] =
                    uint8_t(fmt.sampleBytes == 2 && k % 2 ? (k / 2 + seed) % 3 : 16 + (k * 7 + seed * 5 + i) % 220);
            record.planes[i] = planes[i].data();
            // The pitch is in bytes; the floors turn it into texels before handing it to GL.
            record.pitches[i] = int32_t(row);
        }
    }
};

const uint32_t kAttrs[] = {kit::PFADoubleBuffer, kit::PFAColorSize, 24, kit::PFAAlphaSize, 8, kit::PFADepthSize, 24, 0};

// Reading into client memory cannot return before the drawing that the pixel depends on is done,
// so the GPU's work falls inside the timed span. The value is not used. The caller must have the
// context current and the wanted framebuffer bound for reading.
void readOnePixel() {
    unsigned char px[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
}

// The textures of a format: 8-bit planes GL_LUMINANCE, 16-bit ones GL_LUMINANCE16, chroma
// pairs GL_RG8 / GL_RG16.
struct TexFormat {
    GLint internal;
    GLenum format, type;
    // Bytes of one texel, not of one sample: a 16-bit chroma pair is 4. It is the divisor from
    // byte pitch to GL_UNPACK_ROW_LENGTH.
    int texelBytes;
};
// Plane 0 is single samples in every layout; only the later plane of a semi-planar format holds
// pairs. The internal format and the client type must both follow the sample size, or GL would
// read the plane at the wrong width.
TexFormat texFormat(const PixelFormatInfo &f, int plane) {
    const bool deep = f.sampleBytes == 2, pairs = plane > 0 && f.semiPlanar();
    if (pairs)
        return {deep ? GL_RG16 : GL_RG8, GL_RG, GLenum(deep ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE), f.sampleBytes * 2};
    return {deep ? GL_LUMINANCE16 : GL_LUMINANCE, GL_LUMINANCE, GLenum(deep ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE),
            f.sampleBytes};
}

// The constructor does the one-time work and frame() repeats only what each picture costs.
// GLSLFloor and the capture floor in main reuse the view, textures and rows. The format is held by
// reference and must outlive the object.
struct Floor {
    const PixelFormatInfo &f;
    kit::Ref<kit::OpenGLView> view;
    GLuint tex[3] = {0, 0, 0};
    GLuint program = 0;
    // Rows 0 to 2 are the colour weights of the three samples and row 3 is the constant added to
    // them, as the GLSL text in GLSLFloor spells out.
    float rows[4][4];
    int tw[3], th[3];
    explicit Floor(const PixelFormatInfo &fmt) : f(fmt) {
        view = kit::make<kit::OpenGLView>();
        view->initWithFrame(kit::Rect(0, 0, 1280, 720), kit::PixelFormat::create(kAttrs).get());
        kit::ContextLock lk(view->openGLContext());
        glViewport(0, 0, 1280, 720);
        ProgramKey key;
        // Two-plane programs take both chroma samples from one texture, so the layout has to match
        // what texFormat chooses for plane 1.
        key.layout = f.semiPlanar() ? SampleLayout::TwoPlanes : SampleLayout::ThreePlanes;
        program = compileProgramText(programText(key));
        parameterRows(matrixForHeight(kH), rows);
        glGenTextures(f.planeCount(), tex);
        for (int i = 0; i < f.planeCount(); ++i) {
            // Chroma textures have the format's own sample size: 960 x 540 for I420, 1920 x 1080
            // for I444. Plane i stays on texture unit i everywhere.
            tw[i] = i ? chromaWidth(f, kW) : kW;
            th[i] = i ? chromaHeight(f, kH) : kH;
            const TexFormat t = texFormat(f, i);
            glActiveTextureARB(GL_TEXTURE0_ARB + i);
            glBindTexture(GL_TEXTURE_2D, tex[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            // The default minifying filter expects mipmaps; without this line a texture with level
            // 0 alone would be incomplete and could not be sampled.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            // The null pointer allocates storage only, so that frame() can update it with
            // glTexSubImage2D and never pays for an allocation.
            glTexImage2D(GL_TEXTURE_2D, 0, t.internal, tw[i], th[i], 0, t.format, t.type, nullptr);
        }
        glActiveTextureARB(GL_TEXTURE0_ARB);
    }
    void frame(const Frame &p) {
        kit::ContextLock lk(view->openGLContext());
        // The planes are tight; the default alignment of 4 would round each row's stride up to a
        // multiple of 4 bytes.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int i = 0; i < f.planeCount(); ++i) {
            const TexFormat t = texFormat(f, i);
            glActiveTextureARB(GL_TEXTURE0_ARB + i);
            glBindTexture(GL_TEXTURE_2D, tex[i]);
            // GL counts the row length in texels: an I010 luma row is 3840 / 2 = 1920, an NV12
            // chroma row 1920 / 2 = 960.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, p.record.pitches[i] / t.texelBytes);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw[i], th[i], t.format, t.type, p.planes[i].data());
        }
        glClear(GL_COLOR_BUFFER_BIT);
        glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
        glEnable(GL_FRAGMENT_PROGRAM_ARB);
        // Local parameters belong to the program bound at the time, so the bind has to come first.
        for (int i = 0; i < 4; ++i) glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, i, rows[i]);
        glBegin(GL_QUADS);
        // Corners in clip space, clockwise from the top left. Texture t = 0 goes with y = 1, which
        // puts the picture's first row at the top of the drawable.
        const float s[4] = {0, 1, 1, 0}, t[4] = {0, 0, 1, 1}, x[4] = {-1, 1, 1, -1}, y[4] = {1, 1, -1, -1};
        for (int k = 0; k < 4; ++k) {
            // glVertex takes whatever coordinates are current, so every plane's coordinate is set
            // before it.
            for (int i = 0; i < f.planeCount(); ++i) glMultiTexCoord2fARB(GL_TEXTURE0_ARB + i, s[k], t[k]);
            glVertex2f(x[k], y[k]);
        }
        glEnd();
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
        // The swap comes before the read-back, so the timed frame includes presenting, as it does
        // for a push.
        view->openGLContext()->flushBuffer();
        readOnePixel();
    }
};

// The same floor drawn through a GLSL program of the same arithmetic instead of the ARB
// program: which of the two languages costs less per frame on this driver.
struct GLSLFloor : Floor {
    GLuint glsl = 0;
    GLint rowsAt = -1;
    // The base constructor has already made the view, textures, parameter rows and ARB program;
    // this adds only the GLSL program in the same context.
    explicit GLSLFloor(const PixelFormatInfo &fmt) : Floor(fmt) {
        kit::ContextLock lk(view->openGLContext());
        const char *vs = "#version 120\n"
                         "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_TexCoord[1] = gl_MultiTexCoord1;"
                         " gl_TexCoord[2] = gl_MultiTexCoord2; gl_Position = gl_Vertex; }";
        // Only the chroma fetch depends on the layout: a two-plane format takes both samples from
        // p1's red and green, a three-plane one takes red from p1 and from p2. The arithmetic
        // after it is the same.
        const std::string fs =
            std::string("#version 120\n"
                        "uniform sampler2D p0, p1, p2; uniform vec4 rows[4];\n"
                        "void main() { vec3 s; s.x = texture2D(p0, gl_TexCoord[0].st).r;") +
            (f.semiPlanar() ? " s.yz = texture2D(p1, gl_TexCoord[1].st).rg;"
                            : " s.y = texture2D(p1, gl_TexCoord[1].st).r; s.z = texture2D(p2, gl_TexCoord[2].st).r;") +
            " gl_FragColor = vec4(rows[3].rgb + s.x * rows[0].rgb + s.y * rows[1].rgb + s.z * rows[2].rgb, 1.0); }";
        // Aborts on a compile failure, since a frame drawn without the shader would still yield a
        // time, and a meaningless one.
        auto shader = [](GLenum type, const char *text) {
            GLuint sh = glCreateShader(type);
            glShaderSource(sh, 1, &text, nullptr);
            glCompileShader(sh);
            GLint ok = 0;
            glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
            if (!ok) std::abort();
            return sh;
        };
        glsl = glCreateProgram();
        glAttachShader(glsl, shader(GL_VERTEX_SHADER, vs));
        glAttachShader(glsl, shader(GL_FRAGMENT_SHADER, fs.c_str()));
        glLinkProgram(glsl);
        GLint ok = 0;
        glGetProgramiv(glsl, GL_LINK_STATUS, &ok);
        if (!ok) std::abort();
        // glUniform1i acts on the program in use, so the samplers can be set only after this call.
        // Each is given the unit its plane is bound to.
        glUseProgram(glsl);
        glUniform1i(glGetUniformLocation(glsl, "p0"), 0);
        glUniform1i(glGetUniformLocation(glsl, "p1"), 1);
        if (!f.semiPlanar()) glUniform1i(glGetUniformLocation(glsl, "p2"), 2);
        rowsAt = glGetUniformLocation(glsl, "rows");
        // A GLSL program in use takes precedence over ARB programs, so none is left active.
        glUseProgram(0);
    }
    // Hides Floor::frame and is not virtual: it runs only when called through a GLSLFloor, as main
    // does. Uploads, quad, swap and read-back repeat the base's steps so that the program is the
    // one difference.
    void frame(const Frame &p) {
        kit::ContextLock lk(view->openGLContext());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int i = 0; i < f.planeCount(); ++i) {
            const TexFormat t = texFormat(f, i);
            glActiveTextureARB(GL_TEXTURE0_ARB + i);
            glBindTexture(GL_TEXTURE_2D, tex[i]);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, p.record.pitches[i] / t.texelBytes);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw[i], th[i], t.format, t.type, p.planes[i].data());
        }
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(glsl);
        // Sends all four rows at once, 16 floats lying contiguously from rows[0][0].
        glUniform4fv(rowsAt, 4, &rows[0][0]);
        glBegin(GL_QUADS);
        const float s[4] = {0, 1, 1, 0}, t[4] = {0, 0, 1, 1}, x[4] = {-1, 1, 1, -1}, y[4] = {1, 1, -1, -1};
        for (int k = 0; k < 4; ++k) {
            for (int i = 0; i < f.planeCount(); ++i) glMultiTexCoord2fARB(GL_TEXTURE0_ARB + i, s[k], t[k]);
            glVertex2f(x[k], y[k]);
        }
        glEnd();
        glUseProgram(0);
        view->openGLContext()->flushBuffer();
        readOnePixel();
    }
};

// Owns the handle and destroys it in the destructor, so a copy would destroy the view twice; main
// keeps these behind pointers.
struct Push {
    KSHANDLE h;
    Push() {
        FRAME_RECT fr{0, 0, 1280, 720};
        h = KSCreateKestal(nullptr, &fr);
    }
    ~Push() { KSDestroyKestal(h); }
    void frame(const Frame &p) {
        // A failed push would be quicker than a real one and spoil the median, so the run stops.
        if (KSShowPicture(h, &p.record) != KS_OK) std::abort();
        auto *v = dynamic_cast<DisplayOpenGLView *>(kit::Object::fromHandle(h));
        kit::ContextLock lk(v->openGLContext());
        // The picture has been presented by now, so the read has to come from the front
        // framebuffer to wait for that frame.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, v->openGLContext()->frontFramebuffer());
        readOnePixel();
    }
};

// Sorts its own copy, so the callers' samples keep their repetition order. With an even count it
// gives the upper middle value: 3 for 1, 2, 3, 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The mean over one sample of frames. The index passed to run lets the caller walk its ring;
// frames must be at least 1, which main's clamping ensures.
template <class F> double timeMs(int frames, F &&run) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) run(i);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
}

} // namespace

int main(int argc, char **argv) {
    // atoi gives 0 for text that is not a number, and the clamp makes that 1, so no sample divides
    // by zero.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    if (!KitInit(KIT_BACKEND_HEADLESS)) return 1;
    KitLogSetHandler([](const char *, void *) {}, nullptr);

    // The order matters: later code picks I420 as index 0, NV12 as 2 and I010 as 7.
    const int32_t formats[] = {KS_PIXEL_FORMAT_I420, KS_PIXEL_FORMAT_YV12, KS_PIXEL_FORMAT_NV12, KS_PIXEL_FORMAT_NV21,
                               KS_PIXEL_FORMAT_I422, KS_PIXEL_FORMAT_I444, KS_PIXEL_FORMAT_I411, KS_PIXEL_FORMAT_I010,
                               KS_PIXEL_FORMAT_I210, KS_PIXEL_FORMAT_I410, KS_PIXEL_FORMAT_P010, KS_PIXEL_FORMAT_P016,
                               KS_PIXEL_FORMAT_I012};
    // floor and push are plain pointers so that a Row can move when rowsOut grows without its
    // views being destroyed; main deletes them at the end.
    struct Row {
        const PixelFormatInfo *f;
        std::vector<Frame> ring;
        Floor *floor;
        Push *push;
        std::vector<double> floorMs, pushMs, ratio;
    };
    std::vector<Row> rowsOut;
    for (int32_t fmt : formats) {
        const PixelFormatInfo &f = *pixelFormatInfo(fmt);
        Row r{&f, {}, new Floor(f), new Push, {}, {}, {}};
        for (int i = 0; i < 4; ++i) r.ring.emplace_back(f, i);
        // Three untimed frames on each side compile the programs and create the textures before
        // any sample is taken.
        for (int i = 0; i < 3; ++i) r.floor->frame(r.ring[size_t(i) % 4]), r.push->frame(r.ring[size_t(i) % 4]);
        rowsOut.push_back(std::move(r));
    }
    std::vector<double> nv12OverI420;
    for (int rep = 0; rep < reps; ++rep) {
        for (Row &r : rowsOut) {
            // Floor and push run back to back on the same pictures, so slow drift in machine speed
            // affects both and largely cancels in their ratio. A floor of 2.0 ms and a push of 2.1
            // ms give 1.05.
            const double fl = timeMs(frames, [&](int i) { r.floor->frame(r.ring[size_t(i) % r.ring.size()]); });
            const double pu = timeMs(frames, [&](int i) { r.push->frame(r.ring[size_t(i) % r.ring.size()]); });
            r.floorMs.push_back(fl);
            r.pushMs.push_back(pu);
            r.ratio.push_back(pu / fl);
        }
        // Both back() values come from the repetition just finished, which keeps this ratio
        // paired. The table's last column divides two medians instead, so the two figures can
        // differ slightly.
        nv12OverI420.push_back(rowsOut[2].pushMs.back() / rowsOut[0].pushMs.back());
    }
    std::printf("%-6s %12s %12s %12s %14s\n", "format", "floor ms", "push ms", "push/floor", "push/I420 push");
    const double i420 = median(rowsOut[0].pushMs);
    for (Row &r : rowsOut)
        std::printf("%-6s %12.3f %12.3f %12.3f %14.3f\n", r.f->name, median(r.floorMs), median(r.pushMs),
                    median(r.ratio), median(r.pushMs) / i420);
    std::printf("NV12 push / I420 push (paired): %.3f (target <= 1.05)\n", median(nv12OverI420));

    // ARB against GLSL, the same floor otherwise, for a three-plane and a two-plane format.
    for (int index : {0, 2, 7}) {
        Row &r = rowsOut[size_t(index)];
        GLSLFloor g(*r.f);
        // Warms up the new GLSL view, and the older floor again, before they are compared.
        for (int i = 0; i < 3; ++i) g.frame(r.ring[size_t(i) % 4]), r.floor->frame(r.ring[size_t(i) % 4]);
        std::vector<double> arb, glslMs, ratio;
        for (int rep = 0; rep < reps; ++rep) {
            // The ARB floor is timed afresh rather than taken from floorMs, so that both languages
            // are measured under the same conditions.
            const double a = timeMs(frames, [&](int i) { r.floor->frame(r.ring[size_t(i) % r.ring.size()]); });
            const double b = timeMs(frames, [&](int i) { g.frame(r.ring[size_t(i) % r.ring.size()]); });
            arb.push_back(a);
            glslMs.push_back(b);
            ratio.push_back(b / a);
        }
        std::printf("%s floor, ARB program %.3f ms, GLSL program %.3f ms, GLSL / ARB %.3f\n", r.f->name, median(arb),
                    median(glslMs), median(ratio));
    }
    std::printf("each push / its floor: target <= 1.10\n");

    // The capture of a 1080p NV12 view against its floor: the same offscreen draw written
    // plainly (a framebuffer of the picture's size, the quad, glReadPixels, the row flip) and
    // the same BMP writer, into the same folder.
    {
        Row &r = rowsOut[2];
        const std::string dir = "/tmp";
        const std::string a = dir + "/kestal-formats-compare-a.bmp", b = dir + "/kestal-formats-compare-b.bmp";
        std::vector<double> cap, flo, ratio;
        // rgba holds the whole picture, 1920 * 1080 * 4 = 8294400 bytes; row is the spare line for
        // swapping rows. Both are allocated once, outside the timed work.
        std::vector<uint8_t> rgba(size_t(kW) * kH * 4), row(size_t(kW) * 4);
        // Draws from the textures the last floor frame filled, so no upload is timed. The
        // framebuffer and renderbuffer are made and deleted on each call and count towards the
        // floor.
        auto floorCapture = [&](int) {
            Floor &fl = *r.floor;
            kit::ContextLock lk(fl.view->openGLContext());
            GLuint fbo = 0, rb = 0;
            glGenFramebuffers(1, &fbo);
            glGenRenderbuffers(1, &rb);
            glBindRenderbuffer(GL_RENDERBUFFER, rb);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kW, kH);
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
            // The viewport must cover the whole renderbuffer, or the picture would be drawn at
            // 1280 x 720 in one corner of it.
            glViewport(0, 0, kW, kH);
            glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, fl.program);
            glEnable(GL_FRAGMENT_PROGRAM_ARB);
            for (int i = 0; i < 4; ++i) glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, i, fl.rows[i]);
            // Two planes are enough because this row is NV12.
            for (int i = 0; i < 2; ++i) {
                glActiveTextureARB(GL_TEXTURE0_ARB + i);
                glBindTexture(GL_TEXTURE_2D, fl.tex[i]);
            }
            glBegin(GL_QUADS);
            const float s[4] = {0, 1, 1, 0}, t[4] = {0, 0, 1, 1}, x[4] = {-1, 1, 1, -1}, y[4] = {1, 1, -1, -1};
            for (int k = 0; k < 4; ++k) {
                for (int i = 0; i < 2; ++i) glMultiTexCoord2fARB(GL_TEXTURE0_ARB + i, s[k], t[k]);
                glVertex2f(x[k], y[k]);
            }
            glEnd();
            glDisable(GL_FRAGMENT_PROGRAM_ARB);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteRenderbuffers(1, &rb);
            glDeleteFramebuffers(1, &fbo);
            // Floor sets its viewport only in the constructor, so it has to be put back for any
            // later frame().
            glViewport(0, 0, 1280, 720);
            // glReadPixels returns the bottom row first. Rows yy and 1079 - yy trade places, from
            // 0 with 1079 to 539 with 540; going past the half would swap them back.
            for (int yy = 0; yy < kH / 2; ++yy) {
                std::copy_n(rgba.data() + size_t(yy) * kW * 4, row.size(), row.data());
                std::copy_n(rgba.data() + size_t(kH - 1 - yy) * kW * 4, row.size(), rgba.data() + size_t(yy) * kW * 4);
                std::copy_n(row.data(), row.size(), rgba.data() + size_t(kH - 1 - yy) * kW * 4);
            }
            imagelib::saveImageFile(b, imagelib::ImageFileType::BMP, rgba.data(), kW, kH, int64_t(kW) * 4);
        };
        auto capture = [&](int) {
            if (KSCaptureViewToFile(r.push->h, a.c_str(), KS_CAPTURE_BMP) != KS_OK) std::abort();
        };
        // One untimed capture each, so first-use costs and the creation of the files stay out of
        // the samples.
        capture(0), floorCapture(0);
        // Captures are sampled with a quarter of the frames, 5 for the default 20, and at least
        // one.
        const int n = std::max(1, frames / 4);
        for (int rep = 0; rep < reps; ++rep) {
            // The declarators are evaluated left to right, so the floor is always timed before the
            // capture.
            const double fl = timeMs(n, floorCapture), ca = timeMs(n, capture);
            flo.push_back(fl);
            cap.push_back(ca);
            ratio.push_back(ca / fl);
        }
        std::printf("capture 1080p NV12 to BMP: floor %.2f ms, KSCaptureViewToFile %.2f ms, ratio %.3f\n", median(flo),
                    median(cap), median(ratio));
        unlink(a.c_str());
        unlink(b.c_str());
    }
    for (Row &r : rowsOut) {
        delete r.push;
        delete r.floor;
    }
    return 0;
}
