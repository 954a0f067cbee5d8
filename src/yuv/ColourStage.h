/* SPDX-License-Identifier: MIT */
// The colour stage's programs: the whole fragment program of a picture that is not plain BT.709
// SDR (rules/ToneMap.h: PQ and HLG tone-mapped to the SDR output, other primaries converted and
// gamut-mapped into BT.709), generated in GLSL from the rules of src/rules for a sample layout
// and a transfer. The program cache (ProgramCache.h) keeps them beside the ARB programs of SDR
// pictures.
//
// GLSL rather than ARB: side by side on llvmpipe the same stage in ARB pushed a 1080p PQ
// picture at 1.80 to 1.85 times the SDR push, in GLSL at 1.74 to 1.79 (bench/README.md), and a
// core-profile or GLES context will need GLSL anyway.
//
// A program reads the planes on units 0, 1 and 2 (two-plane layouts: luma on 0, chroma pairs
// on 1), the YUV matrix's parameter rows as the uniform coefficient[4] (as the ARB programs'
// program.local[0..3]), and its tables (rules::stageTables) as 1D float textures on units 3
// (light), 4 (the tone curve's gain) and 5 (the output transfer, with HLG's OOTF gain in its
// green channel).
#pragma once

#include "rules/ColourMatrix.h"

#include <epoxy/gl.h>

#include <array>
#include <string>

namespace kestal {

inline constexpr int kLightTableUnit = 3;
inline constexpr int kGainTableUnit = 4;
inline constexpr int kEncodeTableUnit = 5;

// The program text for a layout (two planes: luma and chroma pairs) and a transfer (SDR: the
// stage of SDR pictures in other primaries).
std::string colourStageProgramText(bool twoPlanes, rules::Transfer transfer);

// The GLSL a plane program is written in: 1.20 for compatibility contexts, read through the
// fixed-function texture coordinates (the library's own views); 1.30 and 1.50 for desktop
// contexts of GL 3.0 and 3.2 on (core profiles included), and ES 3.00, which have a vertex
// stage of their own (planeVertexText) and read the tables as 2D textures one texel high.
enum class GLSLDialect { Compat120, Desktop130, Desktop150, ES300 };

// The fragment program of a layout and a dialect: the samples through the YUV matrix
// (coefficient[4]), then, with stage, the colour stage of the transfer as above; without it
// the matrixed samples are the colour (the SDR pictures the ARB programs draw elsewhere).
std::string planeFragmentText(GLSLDialect dialect, bool twoPlanes, bool stage, rules::Transfer transfer);
// The vertex program that goes with it (empty for Compat120): attributes position (in the
// viewport, -1..1) and coord (luma texture coordinate); uniforms chromaScale and chromaOffset
// give the chroma coordinate from the luma one.
std::string planeVertexText(GLSLDialect dialect);

// Compiles and links a program text; 0 (with a log line naming the driver's message) when GL
// refuses it. Its samplers are set to their units. Needs GLSL 1.20; the program in use is left
// as it was.
GLuint compileColourStageProgram(const std::string &text);

// Sets the samplers of a plane program (planeY, planeU, planeV and the stage's tables) to their
// texture units; a sampler the program does not have is passed over. The program must be the
// one in use.
void setPlaneSamplerUnits(GLuint program);

// A stage's uniforms and tables, as floats.
struct ColourStageValues {
    float toOutput[9];  // row-major, linear source RGB to linear BT.709
    float luminance[3]; // the source primaries' luminance row (HLG's OOTF)
    std::array<float, rules::kLightTableSize> light;
    std::array<float, rules::kStageTableSize> gain, encode, ootf;
};
ColourStageValues colourStageValues(const rules::ColourStage &stage);

// With the program in use: its uniforms, the YUV parameter rows among them.
void loadColourStageUniforms(GLuint program, const ColourStageValues &values, const float rows[4][4]);

// Fills the three table textures (names made by the caller) with the stage's tables, each on
// its unit; unit 0 is active after, the unpack state restored.
void loadColourStageTables(const GLuint tables[3], const ColourStageValues &values);

} // namespace kestal
