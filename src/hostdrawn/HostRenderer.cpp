// SPDX-License-Identifier: MIT
#include "HostRenderer.h"

#include "frames/PictureFormat.h"
#include "frames/PlayImageBuffer.h"
#include "kit/HostCurrent.h"
#include "kit/Log.h"
#include "yuv/PlaneTextures.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace kestal {

namespace {

// Draws a picture and an OSD bitmap with OpenGL inside a context owned by a host, and puts the
// host's GL state back afterwards. hostContextKind decides whether the context will do and which
// shader dialect it takes. takePicture turns a buffer into plane textures, which drawPicture
// samples through a program chosen by plane layout and colour stage; drawOSD uploads and blends in
// one call. Uploads are keyed by serial numbers, and both draws share one vertex array and one
// vertex buffer. The renderer changes bindings, blending and unpack settings without restoring
// them, so a HostGLState has to live around its calls.
std::string logOf(GLuint object, bool isShader) {
    GLint length = 0;
    if (isShader) glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    else glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    // At least two zeroed bytes, so that the text is terminated and data() is valid even when the
    // driver reports no log at all.
    std::vector<char> text(static_cast<size_t>(length > 0 ? length : 1) + 1, '\0');
    if (isShader) glGetShaderInfoLog(object, length, nullptr, text.data());
    else glGetProgramInfoLog(object, length, nullptr, text.data());
    return std::string(text.data());
}

// The opening lines of a shader written here by hand. The version directive has to come first in
// the text, and a fragment shader in ES has no default float precision, so that dialect sets one.
const char *dialectHeader(GLSLDialect d) {
    switch (d) {
    case GLSLDialect::Compat120: return "#version 120\n";
    case GLSLDialect::Desktop130: return "#version 130\n";
    case GLSLDialect::Desktop150: return "#version 150\n";
    case GLSLDialect::ES300: return "#version 300 es\nprecision highp float;\n";
    }
    // Reached only by a value outside the enumeration, since the switch covers the four dialects.
    return "";
}

// Acts on the texture bound to the active unit, so bind first. GL's default minifying filter reads
// mipmaps; only level 0 is ever uploaded, and without the linear filter set here the texture would
// be incomplete. Clamping keeps linear filtering at one edge from mixing in texels of the opposite
// edge.
void setPlaneParameters() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

} // namespace

HostContextId currentHostContext() {
    const kit::CurrentGLContext c = kit::currentGLContext();
    HostContextId id;
    id.egl = c.egl;
    id.glx = c.glx;
    return id;
}

// Fills kind from scratch, so nothing of the caller's earlier value survives. On failure reason is
// set and kind is only partly filled; on success reason is left untouched.
bool hostContextKind(HostContextKind &kind, const char *&reason) {
    kind = HostContextKind{};
    kind.es = !epoxy_is_desktop_gl();
    kind.version = epoxy_gl_version();
    if (kind.es) {
        if (kind.version < 30) {
            reason = "an OpenGL ES context before 3.0";
            return false;
        }
        kind.dialect = GLSLDialect::ES300;
        // Sixteen-bit normalised textures are an extension in ES. On desktop GL they are part of
        // the base version, so that branch keeps the default of true.
        kind.norm16 = epoxy_has_gl_extension("GL_EXT_texture_norm16");
        kind.samplers = true;
        return true;
    }
    if (kind.version < 30) {
        reason = "a desktop OpenGL context before 3.0";
        return false;
    }
    // Profiles exist from 3.2 on, and the mask cannot be queried before that. Versions 3.0 and 3.1
    // therefore keep core as false.
    if (kind.version >= 32) {
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        kind.core = (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
    }
    // Version 31 gives Desktop130 and version 32 gives Desktop150. Compat120 is never chosen here,
    // which the OSD's fragment text relies on.
    kind.dialect = kind.version >= 32 ? GLSLDialect::Desktop150 : GLSLDialect::Desktop130;
    kind.samplers = kind.version >= 33 || epoxy_has_gl_extension("GL_ARB_sampler_objects");
    return true;
}

HostRenderer::HostRenderer(HostContextId id, HostContextKind kind) : id_(id), kind_(kind) {}

// A name of 0 means the object was not made yet and does not count as lost, so a renderer that has
// made nothing reports true. The check asks GL whether the names still mean objects of the right
// type in the current context.
bool HostRenderer::objectsLive() const {
    if (vao_ != 0 && !glIsVertexArray(vao_)) return false;
    if (tex_[0] != 0 && !glIsTexture(tex_[0])) return false;
    for (const Program &p : programs_)
        if (p.name != 0 && !glIsProgram(p.name)) return false;
    return true;
}

GLint HostRenderer::textureLimit() {
    if (maxTexture_ == 0) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture_);
    return maxTexture_;
}

// Compiles both texts and links them, returning 0 with a logged message when a step is refused. No
// shader or program object is left behind on failure. The caller owns the returned program.
GLuint HostRenderer::link(const std::string &vertex, const std::string &fragment) {
    GLuint shaders[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    const std::string *texts[2] = {&vertex, &fragment};
    for (int i = 0; i < 2; ++i) {
        const char *source = texts[i]->c_str();
        glShaderSource(shaders[i], 1, &source, nullptr);
        glCompileShader(shaders[i]);
        GLint ok = 0;
        glGetShaderiv(shaders[i], GL_COMPILE_STATUS, &ok);
        if (!ok) {
            kit::log(kit::LogLevel::Error, "host-drawn view: a %s program was refused: %s",
                     i == 0 ? "vertex" : "fragment", logOf(shaders[i], true).c_str());
            // Both shaders were created before the loop, so both are deleted whichever one failed.
            glDeleteShader(shaders[0]);
            glDeleteShader(shaders[1]);
            return 0;
        }
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, shaders[0]);
    glAttachShader(program, shaders[1]);
    // Locations take effect only at the next link, so they are bound before it. They must match
    // the attribute indices that makeQuadObjects sets up: 0 for the position, 1 for the texture
    // coordinate. This is what lets one vertex array serve every program.
    glBindAttribLocation(program, 0, "position");
    glBindAttribLocation(program, 1, "coord");
    // ES 3.0 has no such call; there a single fragment output goes to location 0 by itself.
    if (!kind_.es) glBindFragDataLocation(program, 0, "fragColor");
    glLinkProgram(program);
    glDeleteShader(shaders[0]); // they go with the program
    glDeleteShader(shaders[1]);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        kit::log(kit::LogLevel::Error, "host-drawn view: a program did not link: %s", logOf(program, false).c_str());
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Finds or builds the program for a layout, stage and transfer. A refused program is stored too,
// with name 0, so it is not compiled again for each frame; null is returned for it. The pointer
// leads into programs_, and a later call that adds an entry can move the entries, so use it before
// calling again.
HostRenderer::Program *HostRenderer::program(bool twoPlanes, bool stage, rules::Transfer transfer) {
    // Without the stage the transfer makes no difference to the program, so it is folded to one
    // value. Otherwise the same shader would be built once per transfer.
    if (!stage) transfer = rules::Transfer::SDR; // one SDR program per layout
    for (Program &p : programs_)
        if (p.twoPlanes == twoPlanes && p.stage == stage && p.transfer == transfer) return p.name ? &p : nullptr;
    Program p;
    p.twoPlanes = twoPlanes;
    p.stage = stage;
    p.transfer = transfer;
    p.name = link(planeVertexText(kind_.dialect), planeFragmentText(kind_.dialect, twoPlanes, stage, transfer));
    if (p.name) {
        // The program in use is the host's again when the render ends (HostGLState).
        glUseProgram(p.name);
        setPlaneSamplerUnits(p.name);
        p.coefficient = glGetUniformLocation(p.name, "coefficient");
        p.toOutput = glGetUniformLocation(p.name, "toOutput");
        p.sourceLuminance = glGetUniformLocation(p.name, "sourceLuminance");
        p.chromaScale = glGetUniformLocation(p.name, "chromaScale");
        p.chromaOffset = glGetUniformLocation(p.name, "chromaOffset");
    }
    // Stored whether or not the link succeeded, so that the search above finds a refusal next
    // time.
    programs_.push_back(p);
    return p.name ? &programs_.back() : nullptr;
}

// Makes the vertex array and its buffer once; later calls return at once, so both draws can call
// it each time. The attribute pointers record the buffer bound at that moment, which is why the
// buffer is bound before they are set.
void HostRenderer::makeQuadObjects() {
    if (vao_ != 0) return;
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // Eight vertices of (x, y, s, t): the picture's strip, then the OSD's.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(8 * 4 * sizeof(float)), nullptr, GL_STREAM_DRAW);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                          reinterpret_cast<const void *>(2 * sizeof(float)));
}

// Writes four vertices starting at index first and draws them as a strip. The picture uses first =
// 0 and the OSD first = 4, so neither overwrites the other's half of the buffer. The program,
// textures and blending must be set by the caller, and makeQuadObjects must have run.
void HostRenderer::quad(int first, const rules::Rect &r, double s0, double t0, double s1, double t1) {
    // From fractions of the viewport to clip space, which runs from -1 to 1. With x = 0.25 and
    // width = 0.5, left is -0.5 and right is 0.5.
    const float left = float(2 * r.x - 1), right = float(2 * (r.x + r.width) - 1);
    const float bottom = float(2 * r.y - 1), top = float(2 * (r.y + r.height) - 1);
    // The first row of the texture (t0) along the top edge.
    const float v[16] = {left, top,    float(s0), float(t0), right, top,    float(s1), float(t0),
                         left, bottom, float(s0), float(t1), right, bottom, float(s1), float(t1)};
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // The offset is in bytes: for first = 4 it is 4 * 4 * 4 = 64, just past the picture's four
    // vertices.
    glBufferSubData(GL_ARRAY_BUFFER, GLintptr(first * 4 * sizeof(float)), sizeof v, v);
    glDrawArrays(GL_TRIANGLE_STRIP, first, 4);
}

// Returns the plane state to empty. The first name stands for the whole set, and GL ignores the
// zero left in the third place by a two-plane format. pictureSerial_ is not touched, so
// takePicture can call this in the middle of an upload.
void HostRenderer::deletePlaneTextures() {
    if (tex_[0] != 0) glDeleteTextures(3, tex_);
    std::memset(tex_, 0, sizeof tex_);
    std::memset(texW_, 0, sizeof texW_);
    std::memset(texH_, 0, sizeof texH_);
    format_ = nullptr;
    hasPicture_ = false;
}

// Brings the plane textures up to date with the buffer. Storage is kept while format and size stay
// the same and only the pixels are replaced. It leaves the unpack settings, the active unit and
// the texture bindings changed.
int32_t HostRenderer::takePicture(const PlayImageBuffer *buffer, uint64_t serial) {
    if (serial == pictureSerial_) return KS_OK;
    // Recorded before any check, so a refused picture reports its error once. Further calls with
    // the same serial return KS_OK, and hasPicture() stays false until another serial brings a
    // usable picture.
    pictureSerial_ = serial;
    const PlayYUVImage *p = buffer && buffer->isValid() ? buffer->imageInfo() : nullptr;
    const PlanePicture *g = buffer && buffer->isValid() ? buffer->picture() : nullptr;
    if (!p && !g) {
        // Only the flag is cleared. The textures stay allocated, so the next picture of the same
        // format and size can reuse them.
        hasPicture_ = false;
        return KS_OK;
    }
    // The planes as one record: a 4:2:0 picture of the buffer's own (its width padded to a
    // multiple of 8, the margins left out by the visible region), or one of any format.
    PlanePicture picture;
    if (g) {
        picture = *g;
        visible_ = rules::Rect{0, 0, 1, 1};
    } else {
        picture.format = pixelFormatInfo(KS_PIXEL_FORMAT_I420);
        picture.width = p->width;
        picture.height = p->height;
        picture.planes[0] = p->y, picture.planes[1] = p->u, picture.planes[2] = p->v;
        picture.pitches[0] = p->y_pitch, picture.pitches[1] = p->u_pitch, picture.pitches[2] = p->v_pitch;
        picture.bits = 8;
        // The part of the padded texture that holds picture, as texture fractions. drawPicture
        // uses it as the quad's texture coordinates, so the margins are never drawn.
        const kit::Rect v = visibleTextureRegion(*buffer);
        visible_ = rules::Rect{v.x(), v.y(), v.width(), v.height()};
    }
    const PixelFormatInfo &f = *picture.format;
    const GLint limit = textureLimit();
    if (picture.width > limit || picture.height > limit) {
        hasPicture_ = false;
        return KS_ERROR_TOO_LARGE;
    }
    const bool deep = f.sampleBytes == 2;
    // Two-byte samples go into GL_R16 and GL_RG16 textures, which this context does not have.
    if (deep && !kind_.norm16) {
        hasPicture_ = false;
        return KS_ERROR_UNSUPPORTED;
    }
    const int n = f.planeCount();
    // Sizes for three planes; a semi-planar format uses the first two, its second texture holding
    // both chroma samples as the red and green of one texel.
    const GLint w[3] = {picture.width, chromaWidth(f, picture.width), chromaWidth(f, picture.width)};
    const GLint h[3] = {picture.height, chromaHeight(f, picture.height), chromaHeight(f, picture.height)};
    auto internalOf = [&](int i) -> GLint {
        const bool pairs = i > 0 && f.semiPlanar();
        return pairs ? (deep ? GL_RG16 : GL_RG8) : (deep ? GL_R16 : GL_R8);
    };
    // Client memory, not a buffer of the host's, from here on.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // The format is compared by address and the pointer is kept for drawPicture, so a format
    // record must stay where it is while its picture is in use. Only the luma size is compared,
    // because the chroma sizes follow from it and the format.
    if (format_ != &f || texW_[0] != w[0] || texH_[0] != h[0]) {
        deletePlaneTextures();
        glGenTextures(n, tex_);
        for (int i = 0; i < n; ++i) {
            glActiveTexture(GL_TEXTURE0 + GLenum(i));
            glBindTexture(GL_TEXTURE_2D, tex_[i]);
            setPlaneParameters();
            const bool pairs = i > 0 && f.semiPlanar();
            // A null pointer only allocates storage; the pixels come in the loop below. That
            // reading holds because no unpack buffer is bound, otherwise null would mean offset 0
            // in that buffer.
            glTexImage2D(GL_TEXTURE_2D, 0, internalOf(i), w[i], h[i], 0, pairs ? GL_RG : GL_RED,
                         deep ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, nullptr);
            texW_[i] = w[i];
            texH_[i] = h[i];
        }
        format_ = &f;
    }
    // Set for every upload, outside the test above, because the bit count belongs to the picture
    // and is not part of what decides on new textures.
    bits_ = picture.bits;
    // Every unpack setting that matters is set here, since the host may have left any value.
    // Alignment 1 stops GL from rounding rows up, so the row length below alone decides the
    // distance between rows.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    if (!kind_.es) glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    for (int i = 0; i < n; ++i) {
        const bool pairs = i > 0 && f.semiPlanar();
        const int texelBytes = f.sampleBytes * (pairs ? 2 : 1);
        // The pitch is in bytes, while GL counts a row in texels. An 8-bit plane of chroma pairs
        // with a pitch of 1920 has 2 bytes per texel, so its row length is 960.
        const int32_t texels = picture.pitches[i] / texelBytes;
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        glBindTexture(GL_TEXTURE_2D, tex_[i]);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, texels > texW_[i] ? texels : texW_[i]);
        if (picture.planes[i])
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texW_[i], texH_[i], pairs ? GL_RG : GL_RED,
                            deep ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, picture.planes[i]);
    }
    hasPicture_ = true;
    return KS_OK;
}

// Draws from the textures that takePicture left, and does nothing when there is no picture. The
// colour description is applied here and not at upload, so changed colours need no new upload.
int32_t HostRenderer::drawPicture(const rules::Rect &region, const rules::ColourDescription &colour) {
    if (!hasPicture()) return KS_OK;
    makeQuadObjects();
    const PixelFormatInfo &f = *format_;
    // A context whose textures cannot hold the light table draws SDR without the stage.
    const bool stage = rules::needsColourStage(colour) && textureLimit() >= rules::kLightTableSize;
    Program *prog = program(f.semiPlanar(), stage, colour.transfer);
    if (!prog) return KS_ERROR_GL;
    glUseProgram(prog->name);
    float rows[4][4];
    planeParameterRows(f, bits_, colour, texH_[0], rows);
    glUniform4fv(prog->coefficient, 4, &rows[0][0]);
    if (stage) {
        // The stage's values and textures are rebuilt only when the primaries, transfer or
        // metadata change. The rest of the description reaches the shader as uniforms on each
        // draw, so a change there keeps the tables.
        if (!stageValues_ || !tablesFor_ || tablesDescription_.primaries != colour.primaries ||
            tablesDescription_.transfer != colour.transfer || !(tablesDescription_.metadata == colour.metadata)) {
            stageValues_ = std::make_unique<ColourStageValues>(
                colourStageValues(rules::colourStageFor(colour.primaries, colour.transfer, colour.metadata)));
            if (tables_[0] == 0) glGenTextures(3, tables_);
            // The tables as 2D textures one texel high, read at their texel centres.
            std::vector<float> pairs(2 * size_t(rules::kStageTableSize));
            for (size_t i = 0; i < size_t(rules::kStageTableSize); ++i)
                pairs[2 * i] = stageValues_->encode[i], pairs[2 * i + 1] = stageValues_->ootf[i];
            // takePicture leaves its own row length and alignment behind; these suit tightly
            // packed floats of 4 bytes.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            const int units[3] = {kLightTableUnit, kGainTableUnit, kEncodeTableUnit};
            for (int i = 0; i < 3; ++i) {
                glActiveTexture(GL_TEXTURE0 + GLenum(units[i]));
                glBindTexture(GL_TEXTURE_2D, tables_[i]);
                // Nearest, because ES 3.0 does not filter 32-bit float textures without an
                // extension; a linear filter would make them incomplete.
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                if (i == 0)
                    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, rules::kLightTableSize, 1, 0, GL_RED, GL_FLOAT,
                                 stageValues_->light.data());
                else if (i == 1)
                    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, rules::kStageTableSize, 1, 0, GL_RED, GL_FLOAT,
                                 stageValues_->gain.data());
                else
                    glTexImage2D(GL_TEXTURE_2D, 0, GL_RG32F, rules::kStageTableSize, 1, 0, GL_RG, GL_FLOAT,
                                 pairs.data());
            }
            tablesFor_ = true;
            tablesDescription_ = colour;
        }
        // GL_TRUE has GL transpose the matrix, whose nine values are stored row by row.
        glUniformMatrix3fv(prog->toOutput, 1, GL_TRUE, stageValues_->toOutput);
        glUniform3fv(prog->sourceLuminance, 1, stageValues_->luminance);
        // Bound again on each draw, also when the tables were not rebuilt, since the bindings do
        // not last between renders.
        const int units[3] = {kLightTableUnit, kGainTableUnit, kEncodeTableUnit};
        for (int i = 0; i < 3; ++i) {
            glActiveTexture(GL_TEXTURE0 + GLenum(units[i]));
            glBindTexture(GL_TEXTURE_2D, tables_[i]);
        }
    }
    // The chroma coordinate from the luma one (PlaneTextureSet::drawPlaneQuad's rule): every
    // chroma sample over the luma pixels it belongs to, moved to the chroma location.
    const rules::ChromaOffset o = rules::chromaOffset(colour.chromaLocation, f.sx, f.sy);
    // Corrects for a chroma plane that covers slightly more than the luma plane. A luma width of 5
    // with sx = 2 and a chroma width of 3 gives 5 / 6, because the three chroma samples span six
    // luma pixels. A luma width of 6 gives exactly 1.
    const float scale[2] = {float(double(texW_[0]) / (double(f.sx) * texW_[1])),
                            float(double(texH_[0]) / (double(f.sy) * texH_[1]))};
    const float offset[2] = {float(o.dx / texW_[1]), float(o.dy / texH_[1])};
    glUniform2fv(prog->chromaScale, 1, scale);
    glUniform2fv(prog->chromaOffset, 1, offset);
    // With two planes the third name is 0, which just leaves unit 2 without a texture.
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        glBindTexture(GL_TEXTURE_2D, tex_[i]);
    }
    quad(0, region, visible_.x, visible_.y, visible_.x + visible_.width, visible_.y + visible_.height);
    return KS_OK;
}

// The upload comes before the region is looked at, so a new bitmap is taken in even when there is
// nowhere to draw it yet. A null or unusable bitmap drops the old texture, and the call then draws
// nothing.
void HostRenderer::drawOSD(kit::BitmapImageRep *bitmap, uint64_t serial, const rules::Rect &region) {
    if (serial != osdSerial_) {
        osdSerial_ = serial;
        if (osdTexture_ != 0) glDeleteTextures(1, &osdTexture_);
        osdTexture_ = 0;
        const int bpp = bitmap ? (bitmap->hasAlpha() ? 4 : 3) : 0;
        // Accepts only 8-bit interleaved RGB or RGBA with no padding inside a pixel, within the
        // texture limit. The null test comes first and guards the calls after it.
        const bool drawable = bitmap && bitmap->bitmapData() && bitmap->bitsPerSample() == 8 &&
                              bitmap->samplesPerPixel() == bpp && bitmap->bitsPerPixel() == bpp * 8 &&
                              bitmap->pixelsWide() >= 1 && bitmap->pixelsHigh() >= 1 &&
                              bitmap->pixelsWide() <= textureLimit() && bitmap->pixelsHigh() <= textureLimit();
        if (drawable) {
            const int w = bitmap->pixelsWide(), h = bitmap->pixelsHigh();
            const long stride = bitmap->bytesPerRow();
            const unsigned char *pixels = bitmap->bitmapData();
            std::vector<unsigned char> packed;
            // GL takes the row length in whole pixels only. RGB rows of 5 pixels with a stride of
            // 16 bytes leave a remainder of 1, so they are copied into rows of 15 bytes.
            if (stride % bpp != 0) {
                // A stride of no whole pixels: packed tight first.
                packed.resize(size_t(w) * bpp * size_t(h));
                for (int y = 0; y < h; ++y)
                    std::memcpy(&packed[size_t(y) * w * bpp], pixels + size_t(y) * size_t(stride), size_t(w) * bpp);
                pixels = packed.data();
            }
            glGenTextures(1, &osdTexture_);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, osdTexture_);
            setPlaneParameters();
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, packed.empty() ? GLint(stride / bpp) : w);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, bpp == 4 ? GL_RGBA8 : GL_RGB8, w, h, 0, bpp == 4 ? GL_RGBA : GL_RGB,
                         GL_UNSIGNED_BYTE, pixels);
        }
    }
    // Written as a negated test so that a NaN width or height is turned away too.
    if (osdTexture_ == 0 || !(region.width > 0 && region.height > 0) || !std::isfinite(region.x) ||
        !std::isfinite(region.y))
        return;
    // Built on first need. A refusal is remembered, so the link is not tried and logged again on
    // each frame.
    if (osdProgram_ == 0 && !osdProgramRefused_) {
        const std::string fragment = std::string(dialectHeader(kind_.dialect)) +
                                     "uniform sampler2D osd;\n"
                                     "in vec2 lumaCoord;\n"
                                     "out vec4 fragColor;\n"
                                     "void main() { fragColor = texture(osd, lumaCoord); }\n";
        osdProgram_ = link(planeVertexText(kind_.dialect), fragment);
        osdProgramRefused_ = osdProgram_ == 0;
        if (osdProgram_) {
            // Uniform values stay with the program, so they are set once. The vertex text is
            // shared with the picture's programs; scale 1 and offset 0 make its chroma coordinate
            // equal to the plain one.
            glUseProgram(osdProgram_);
            glUniform1i(glGetUniformLocation(osdProgram_, "osd"), 0);
            glUniform2f(glGetUniformLocation(osdProgram_, "chromaScale"), 1, 1);
            glUniform2f(glGetUniformLocation(osdProgram_, "chromaOffset"), 0, 0);
        }
    }
    if (!osdProgram_) return;
    makeQuadObjects();
    glUseProgram(osdProgram_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, osdTexture_);
    // Blended with its alpha, as the main view blends it.
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    quad(4, region, 0, 0, 1, 1);
    // Off again, because drawPicture relies on blending being disabled and does not set it itself.
    glDisable(GL_BLEND);
}

// Leaves the renderer as if nothing had been drawn, so that later calls make the objects again.
void HostRenderer::deleteObjects() {
    deletePlaneTextures();
    for (const Program &p : programs_)
        if (p.name) glDeleteProgram(p.name);
    programs_.clear();
    if (osdProgram_) glDeleteProgram(osdProgram_);
    osdProgram_ = 0;
    if (tables_[0]) glDeleteTextures(3, tables_);
    std::memset(tables_, 0, sizeof tables_);
    // Makes the next staged draw rebuild the tables, even if its colours are the ones used last.
    tablesFor_ = false;
    if (osdTexture_) glDeleteTextures(1, &osdTexture_);
    osdTexture_ = 0;
    // The all-ones serial stands for nothing uploaded. Without this reset the next call with an
    // unchanged serial would skip its upload and find no texture.
    osdSerial_ = pictureSerial_ = ~uint64_t(0);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    if (vbo_) glDeleteBuffers(1, &vbo_);
    vao_ = vbo_ = 0;
}

// ---- The host's state ----

HostGLState::HostGLState(const HostContextKind &kind) : kind_(kind) {
    // The constructor reads each value before changing it, and the context must be current here
    // and in the destructor.
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao_);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
    // Read before the loop below, which moves the active unit.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
    for (int i = 0; i < kUnits; ++i) {
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures_[i]);
        if (kind_.samplers) {
            glGetIntegerv(GL_SAMPLER_BINDING, &samplers_[i]);
            // A sampler of the host's would override the textures' own filtering.
            if (samplers_[i] != 0) glBindSampler(GLuint(i), 0);
        }
    }
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_[0]);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpack_[1]);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &unpack_[2]);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &unpack_[3]);
    if (!kind_.es) glGetIntegerv(GL_UNPACK_SWAP_BYTES, &unpack_[4]);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer_);
    glGetIntegerv(GL_VIEWPORT, viewport_);
    glGetIntegerv(GL_SCISSOR_BOX, scissorBox_);
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRGB_);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRGB_);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha_);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha_);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &blendEqRGB_);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blendEqAlpha_);
    glGetBooleanv(GL_COLOR_WRITEMASK, colourMask_);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour_);
    if (!kind_.es) glGetIntegerv(GL_POLYGON_MODE, polygonMode_);
    // The capabilities the draw needs off (the scissor is turned on for it).
    // clang-format off
    std::vector<GLenum> caps = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_SCISSOR_TEST,
                                GL_RASTERIZER_DISCARD, GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_COVERAGE, GL_DITHER};
    // clang-format on
    if (!kind_.es) {
        caps.insert(caps.end(), {GL_FRAMEBUFFER_SRGB, GL_COLOR_LOGIC_OP});
        for (GLenum c = GL_CLIP_DISTANCE0; c < GL_CLIP_DISTANCE0 + 8; ++c) caps.push_back(c);
        // Still applied after a GLSL program in a compatibility context (and no enum of a core one).
        if (!kind_.core) caps.push_back(GL_ALPHA_TEST);
    }
    // The earlier setting of each capability is kept whether on or off, and those found on are
    // switched off. Dithering is recorded but left as the host has it.
    for (GLenum c : caps) {
        const GLboolean on = glIsEnabled(c);
        caps_.push_back(Cap{c, on});
        if (on && c != GL_DITHER) glDisable(c);
    }
    // A host may have masked a colour channel or chosen wireframe drawing, and either would spoil
    // the quads.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (!kind_.es && (polygonMode_[0] != GL_FILL || polygonMode_[1] != GL_FILL))
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

HostGLState::~HostGLState() {
    // Both directions are needed: what the renderer turned on, such as the scissor, has to go off
    // again if the host had it off.
    for (const Cap &c : caps_) {
        if (c.on) glEnable(c.cap);
        else glDisable(c.cap);
    }
    if (!kind_.es && (polygonMode_[0] != GL_FILL || polygonMode_[1] != GL_FILL)) {
        // Core profiles take one mode for both faces.
        glPolygonMode(GL_FRONT_AND_BACK, GLenum(polygonMode_[0]));
    }
    glClearColor(clearColour_[0], clearColour_[1], clearColour_[2], clearColour_[3]);
    glColorMask(colourMask_[0], colourMask_[1], colourMask_[2], colourMask_[3]);
    glBlendEquationSeparate(GLenum(blendEqRGB_), GLenum(blendEqAlpha_));
    glBlendFuncSeparate(GLenum(blendSrcRGB_), GLenum(blendDstRGB_), GLenum(blendSrcAlpha_), GLenum(blendDstAlpha_));
    glScissor(scissorBox_[0], scissorBox_[1], scissorBox_[2], scissorBox_[3]);
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer_));
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_[0]);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, unpack_[1]);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, unpack_[2]);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, unpack_[3]);
    if (!kind_.es) glPixelStorei(GL_UNPACK_SWAP_BYTES, unpack_[4]);
    // Walks the same units as the constructor. A sampler is bound again only where there was one,
    // since the constructor unbound just those.
    for (int i = kUnits - 1; i >= 0; --i) {
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        glBindTexture(GL_TEXTURE_2D, GLuint(textures_[i]));
        if (kind_.samplers && samplers_[i] != 0) glBindSampler(GLuint(i), GLuint(samplers_[i]));
    }
    // Only after the loop, which leaves unit 0 active.
    glActiveTexture(GLenum(activeTexture_));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpackBuffer_));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer_));
    glBindVertexArray(GLuint(vao_));
    glUseProgram(GLuint(program_));
}

} // namespace kestal
