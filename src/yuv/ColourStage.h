// The colour stage of the plane programs: what follows the matrix for a picture that is not
// plain BT.709 SDR (rules/ToneMap.h: PQ and HLG tone-mapped to the SDR output, other primaries
// converted and gamut-mapped into BT.709), generated from the rules of src/rules. SDR pictures
// in the output's primaries have none (the matrixed RGB is the output, clamped by the
// framebuffer). The stage reads the matrixed, unclamped RGB from the program's TEMP rgb and
// writes result.color.rgb; it uses program parameters 4 to 7 (0..3 are the matrix's rows) and
// its two tables (rules::stageTables) as 1D float textures on units 3 and 4, luminance ones, so
// that a fetch gives the value in every component its write mask keeps.
#pragma once

#include "rules/ColourMatrix.h"

#include <epoxy/gl.h>

#include <array>
#include <string>

namespace kestal {

// The stage's text for a transfer (SDR: the stage of SDR pictures in other primaries).
std::string colourStageText(rules::Transfer transfer);

inline constexpr int kLightTableUnit = 3;
inline constexpr int kGainTableUnit = 4;
inline constexpr int kFirstStageParameter = 4;
inline constexpr int kStageParameterCount = 4;

// A stage's parameters and tables, as floats.
struct ColourStageValues {
    // Parameters 4..6: the rows of the linear source RGB to linear BT.709 matrix; 7: the
    // source primaries' luminance row (HLG's OOTF).
    float parameters[kStageParameterCount][4];
    std::array<float, rules::kStageTableSize> light, gain;
};
ColourStageValues colourStageValues(const rules::ColourStage &stage);

// Fills the two table textures (names made by the caller) with the stage's tables, each on its
// own unit; unit 0 is active after, the unpack state restored.
void loadColourStageTables(const GLuint tables[2], const ColourStageValues &values);

} // namespace kestal
