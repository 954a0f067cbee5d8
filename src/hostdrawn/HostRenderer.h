/* SPDX-License-Identifier: MIT */
// The GL side of a host-drawn view: everything it makes and draws in a context of the host's.
//
// The objects (plane textures, programs, the colour stage's tables, the OSD texture, one vertex
// array and one buffer) belong to the context that was current when they were made. Every
// call needs that context current on the calling thread. None calls glGetError, so that the
// host's own error flag stays as the host left it.
#pragma once

#include "kit/Bitmap.h"
#include "rules/ColourMatrix.h"
#include "rules/Geometry.h"
#include "yuv/ColourStage.h"

#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kestal {

class PlayImageBuffer;
struct PixelFormatInfo;

// Which context is current on the calling thread: an EGL context, or a GLX one (looked up in
// the process only once a host has loaded GLX). Both null when none is.
struct HostContextId {
    void *egl = nullptr;
    void *glx = nullptr;
    explicit operator bool() const { return egl || glx; }
    bool operator==(const HostContextId &) const = default;
};
HostContextId currentHostContext();

// What a context offers the renderer.
struct HostContextKind {
    bool es = false;   // OpenGL ES
    bool core = false; // a desktop core profile
    int version = 0;   // 10 x major + minor
    GLSLDialect dialect = GLSLDialect::Desktop150;
    bool norm16 = true;    // 16-bit normalised textures (ES: GL_EXT_texture_norm16)
    bool samplers = false; // sampler objects (GL 3.3, ES 3.0)
};
// The current context's kind; false (with why in reason) for a context the renderer cannot
// draw in: desktop GL before 3.0, OpenGL ES before 3.0.
bool hostContextKind(HostContextKind &kind, const char *&reason);

class HostRenderer {
public:
    // For the context current now (id), of the given kind. Makes nothing yet.
    HostRenderer(HostContextId id, HostContextKind kind);
    // No GL call: deleteObjects() first when the context is current.
    ~HostRenderer() = default;

    HostContextId context() const { return id_; }
    const HostContextKind &contextKind() const { return kind_; }
    // Whether the objects made so far still exist in the current context (a context destroyed
    // and another made at the same address has none of them).
    bool objectsLive() const;
    // GL_MAX_TEXTURE_SIZE, asked once.
    GLint textureLimit();

    // Uploads the buffer's picture when serial differs from the one uploaded last (textures
    // made anew for a new size or format). KS_OK; KS_ERROR_TOO_LARGE beyond the texture limit,
    // KS_ERROR_UNSUPPORTED for deep samples where the context has no 16-bit textures,
    // KS_ERROR_GL when a program is refused: the textures are then emptied.
    int32_t takePicture(const PlayImageBuffer *buffer, uint64_t serial);
    bool hasPicture() const { return tex_[0] != 0 && hasPicture_; }
    // Draws the picture uploaded last in region (fractions of the viewport, lower-left origin)
    // in the colours of the description. KS_ERROR_GL when its program is refused.
    int32_t drawPicture(const rules::Rect &region, const rules::ColourDescription &colour);
    // Uploads the OSD bitmap when serial differs from the last one (null: no OSD), then blends
    // it over region.
    void drawOSD(kit::BitmapImageRep *bitmap, uint64_t serial, const rules::Rect &region);

    // Deletes every object (the context current).
    void deleteObjects();

private:
    struct Program {
        bool twoPlanes = false, stage = false;
        rules::Transfer transfer = rules::Transfer::SDR;
        GLuint name = 0;
        GLint coefficient = -1, toOutput = -1, sourceLuminance = -1, chromaScale = -1, chromaOffset = -1;
    };
    Program *program(bool twoPlanes, bool stage, rules::Transfer transfer);
    GLuint link(const std::string &vertex, const std::string &fragment);
    void makeQuadObjects();
    void quad(int first, const rules::Rect &region, double s0, double t0, double s1, double t1);
    void deletePlaneTextures();

    HostContextId id_;
    HostContextKind kind_;
    GLint maxTexture_ = 0;

    GLuint vao_ = 0, vbo_ = 0;
    std::vector<Program> programs_;
    GLuint osdProgram_ = 0;
    bool osdProgramRefused_ = false;

    // The plane textures and what they hold.
    GLuint tex_[3] = {0, 0, 0};
    GLint texW_[3] = {0, 0, 0}, texH_[3] = {0, 0, 0};
    const PixelFormatInfo *format_ = nullptr;
    int bits_ = 8;
    bool hasPicture_ = false;
    uint64_t pictureSerial_ = ~uint64_t(0);
    rules::Rect visible_{0, 0, 1, 1};

    // The colour stage's tables and the description they were made for.
    GLuint tables_[3] = {0, 0, 0};
    bool tablesFor_ = false;
    rules::ColourDescription tablesDescription_{};
    std::unique_ptr<ColourStageValues> stageValues_;

    GLuint osdTexture_ = 0;
    uint64_t osdSerial_ = ~uint64_t(0);
};

// Every piece of GL state the renderer changes, read when made and put back when it goes.
class HostGLState {
public:
    explicit HostGLState(const HostContextKind &kind);
    ~HostGLState();
    HostGLState(const HostGLState &) = delete;
    HostGLState &operator=(const HostGLState &) = delete;

    // The texture units the renderer uses: 0 to 5.
    static constexpr int kUnits = 6;

private:
    HostContextKind kind_;
    GLint program_ = 0, vao_ = 0, arrayBuffer_ = 0, unpackBuffer_ = 0, activeTexture_ = 0;
    GLint textures_[kUnits] = {}, samplers_[kUnits] = {};
    GLint unpack_[5] = {}; // alignment, row length, skip rows, skip pixels, swap bytes
    GLint drawFramebuffer_ = 0;
    GLint viewport_[4] = {}, scissorBox_[4] = {};
    GLint blendSrcRGB_ = 0, blendDstRGB_ = 0, blendSrcAlpha_ = 0, blendDstAlpha_ = 0, blendEqRGB_ = 0,
          blendEqAlpha_ = 0;
    GLboolean colourMask_[4] = {};
    GLfloat clearColour_[4] = {};
    GLint polygonMode_[2] = {};
    struct Cap {
        GLenum cap;
        GLboolean on;
    };
    std::vector<Cap> caps_;
};

} // namespace kestal
