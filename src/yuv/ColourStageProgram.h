// The GLSL fragment program of pictures that go through the colour stage (rules/ToneMap.h):
// the YUV matrix as the YUV program has it, then the stage for one transfer (PQ, HLG, or SDR
// in other primaries). The text is generated from the rules' constants; one program per
// transfer and context, made on first use and kept with the plane textures' owner.
#pragma once

#include "rules/ToneMap.h"

#include <epoxy/gl.h>

#include <array>
#include <string>

namespace kestal {

// The program text for a transfer.
std::string colourStageProgramText(rules::Transfer transfer);

// Compiles and links the program of a transfer; 0 (with a warning line naming the driver's
// log) when GL refuses it. Needs a context with GLSL 1.20 current. The program's samplers
// are set to units 0, 1 and 2.
GLuint makeColourStageProgram(rules::Transfer transfer);

// The stage's tables (rules::stageTables) are 1D textures on these units.
inline constexpr int kLightTableUnit = 3;
inline constexpr int kGainTableUnit = 4;
inline constexpr int kEncodeTableUnit = 5;

// The uniforms and tables of a stage, as floats.
struct ColourStageUniforms {
    float toOutput[9];  // row-major, linear source RGB to linear BT.709
    float luminance[3]; // the source primaries' luminance row (HLG's OOTF)
    std::array<float, rules::kStageTableSize> light, gain, encode, ootf; // encode and ootf: one texture
};
ColourStageUniforms colourStageUniforms(const rules::ColourStage &stage);

// With the program in use: its uniforms, the YUV parameter rows among them (rows[c] is
// column c of the YUV matrix, as the YUV program's local parameters).
void loadColourStageUniforms(GLuint program, const ColourStageUniforms &u, const float rows[4][4]);

// Fills the three table textures (names made by the caller) with the stage's tables, on the
// active unit; the unpack state is restored.
void loadColourStageTables(const GLuint tables[3], const ColourStageUniforms &u);

} // namespace kestal
