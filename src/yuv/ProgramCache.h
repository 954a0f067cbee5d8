/* SPDX-License-Identifier: MIT */
// The fragment programs of the plane textures: their text generated from what a picture needs
// (how its samples lie in the textures, their depth, where its chroma sits, its transfer), and
// a cache of the programs of one GL context, each compiled once.
//
// A program is made of stages: the fetch of Y, Cb and Cr from the plane textures, the matrix
// of the colour rules (rules/ColourMatrix.h, as parameter rows 0..3), then the colour stage of
// the picture's transfer: none for SDR pictures in the output's primaries, whose matrixed RGB is
// the output; the others are the colour stage's GLSL programs (ColourStage.h). The 8-bit
// three-plane SDR program is kYUVProgramText itself, whatever the format's subsampling.
#pragma once

#include "rules/ColourMatrix.h"

#include <epoxy/gl.h>

#include <string>
#include <vector>

namespace kestal {

// How the program finds the samples: three single-channel textures on units 0, 1 and 2, or
// the luma texture on unit 0 and a two-channel texture of chroma pairs (Cb in its first
// channel) on unit 1. A Cr Cb order (NV21) swaps the parameter rows, not the program.
enum class SampleLayout { ThreePlanes, TwoPlanes };

struct ProgramKey {
    SampleLayout layout = SampleLayout::ThreePlanes;
    // Bits per sample of the textures' containers (8, or 16 for every deep format): the
    // normalisation by the significant bits is folded into the parameter rows.
    int containerBits = 8;
    // Where chroma sits; honoured through the chroma units' texture coordinates, so that the
    // text is the same for every location.
    rules::ChromaLocation siting = rules::ChromaLocation::Unspecified;
    rules::Transfer transfer = rules::Transfer::SDR;
    // Whether the picture goes through the colour stage (rules::needsColourStage): PQ and HLG
    // always, SDR in primaries other than the output's.
    bool colourStage = false;
    bool operator==(const ProgramKey &) const = default;
};

// The text of the program for a key: in the ARB fragment program language, or for a key with
// the colour stage the stage's GLSL program (ColourStage.h).
std::string programText(const ProgramKey &key);
// Whether a key's program is GLSL (used with glUseProgram) rather than ARB.
inline bool isGLSLProgram(const ProgramKey &key) { return key.colourStage; }

// Compiles one program text (bound to GL_FRAGMENT_PROGRAM_ARB, the binding left in force):
// its name, or 0 when the text is refused.
GLuint compileProgramText(const std::string &text);

// The programs of one context, each made the first time it is asked for and bound on every
// ask. Every call needs that context current.
class ProgramCache {
public:
    // The key's program, bound (an ARB one to GL_FRAGMENT_PROGRAM_ARB; a GLSL one made the
    // program in use); 0 when its text was refused (asked again, it is not retried).
    GLuint bind(const ProgramKey &key);
    // Programs compiled so far (refused ones included).
    size_t size() const { return entries_.size(); }
    // Deletes every program (the context current).
    void deleteAll();
    // Forgets them without a GL call (their context is gone).
    void forget() { entries_.clear(); }

private:
    struct Entry {
        ProgramKey key;
        GLuint name;
    };
    std::vector<Entry> entries_;
};

} // namespace kestal
