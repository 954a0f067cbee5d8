// SPDX-License-Identifier: MIT
#include "ProgramCache.h"

#include "ColourStage.h"
#include "kit/Log.h"
#include "GLCheck.h"
#include "YUVProgram.h"

namespace kestal {

namespace {

// The samples into src.x (Y), src.y (Cb) and src.z (Cr).
std::string fetchStage(SampleLayout layout) {
    if (layout == SampleLayout::ThreePlanes)
        return "TEMP src;"
               "TEX src.x,  fragment.texcoord[0], texture[0], 2D;"
               "TEX src.y, fragment.texcoord[1], texture[1], 2D;"
               "TEX src.z, fragment.texcoord[2], texture[2], 2D;";
    // The swizzle xxyw with the write mask yz puts the pair's first channel (Cb) into src.y and
    // its second (Cr) into src.z, so the matrix stage reads the same three components in either
    // layout.
    return "TEMP src;"
           "TEMP pair;"
           "TEX src.x, fragment.texcoord[0], texture[0], 2D;"
           "TEX pair, fragment.texcoord[1], texture[1], 2D;"
           "MOV src.yz, pair.xxyw;";
}

// The matrix of the parameter rows applied to src, into target.
std::string matrixStage(const char *target) {
    // Builds up Y * row 0 + row 3, then adds Cb * row 1 and Cr * row 2. Row 3 is the constant
    // term, so it goes in with the first MAD. Only the last MAD writes to target, which therefore
    // has to carry its own write mask.
    return std::string("PARAM coefficient[4] = { program.local[0..3] };"
                       "TEMP tmp;"
                       "MAD  tmp.rgb,          src.xxxx, coefficient[0], coefficient[3];"
                       "MAD  tmp.rgb,          src.yyyy, coefficient[1], tmp;"
                       "MAD  ") +
           target + ", src.zzzz, coefficient[2], tmp;";
}

} // namespace

std::string programText(const ProgramKey &key) {
    if (isGLSLProgram(key)) return colourStageProgramText(key.layout == SampleLayout::TwoPlanes, key.transfer);
    // Container depth and siting do not alter the text, so a 16-bit three-plane key without the
    // colour stage gets this text too; its depth is handled by the parameter rows.
    if (key.layout == SampleLayout::ThreePlanes) return std::string(kYUVProgramText, size_t(kYUVProgramTextLength));
    std::string text = "!!ARBfp1.0"
                       "OPTION ARB_precision_hint_fastest;";
    text += fetchStage(key.layout);
    text += matrixStage("result.color.rgb");
    text += "END";
    return text;
}

GLuint compileProgramText(const std::string &text) {
    if (text == std::string(kYUVProgramText, size_t(kYUVProgramTextLength))) return loadYUVProgram();
    GLuint program = 0;
#ifndef NDEBUG
    KESTAL_GL_CHECK_ENTRY("compileProgramText");
#else
    // Stale errors are drained so that the read after the load reports that load alone. The bound
    // of 16 ends the loop even if GL keeps returning an error.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
#endif
    glGenProgramsARB(1, &program);
    glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
    glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(text.size()), text.data());
    const GLenum loaded = glGetError();
    // Only GL_INVALID_OPERATION counts as a refusal. The position and message are read for the log
    // before the name is deleted.
    if (loaded == GL_INVALID_OPERATION) {
        GLint at = -1;
        glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &at);
        const GLubyte *why = glGetString(GL_PROGRAM_ERROR_STRING_ARB);
        kit::log(kit::LogLevel::Error, "a fragment program was refused at %d: %s", at,
                 why ? reinterpret_cast<const char *>(why) : "");
        glDeleteProgramsARB(1, &program);
        program = 0;
    }
#ifndef NDEBUG
    if (loaded != GL_NO_ERROR) reportGLError(loaded, "compileProgramText: glProgramStringARB", __FILE__, __LINE__);
    KESTAL_GL_CHECK("compileProgramText");
#endif
    return program;
}

GLuint ProgramCache::bind(const ProgramKey &key) {
    const bool glsl = isGLSLProgram(key);
    // All fields of the key are compared, so two keys that differ only in siting hold separate
    // entries and programs although their text is equal.
    for (const Entry &e : entries_)
        if (e.key == key) {
            if (e.name != 0 && glsl) glUseProgram(e.name);
            if (e.name != 0 && !glsl) glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, e.name);
            return e.name;
        }
    const GLuint name = glsl ? compileColourStageProgram(programText(key)) : compileProgramText(programText(key));
    // An ARB program was already bound while it was compiled; a GLSL one still has to be put in
    // use.
    if (name != 0 && glsl) glUseProgram(name);
    // A refused program is stored with name 0, which is what stops later asks from compiling it
    // again.
    entries_.push_back(Entry{key, name});
    return name;
}

void ProgramCache::deleteAll() {
    for (const Entry &e : entries_) {
        if (e.name == 0) continue;
        // ARB and GLSL programs have different delete calls, and the key tells which kind the name
        // belongs to.
        if (isGLSLProgram(e.key)) glDeleteProgram(e.name);
        else glDeleteProgramsARB(1, &e.name);
    }
    entries_.clear();
}

} // namespace kestal
