/* SPDX-License-Identifier: MIT */
// The colour stage of the plane programs: what follows the matrix for a picture's transfer,
// generated from the rules of src/rules. SDR pictures have none (the matrixed RGB is the
// output, clamped by the framebuffer). A stage for another transfer reads the matrixed,
// unclamped RGB from the program's TEMP rgb and writes result.color.rgb; it may use program
// parameters from 4 on (0..3 are the matrix's rows).
#pragma once

#include "rules/ColourMatrix.h"

#include <string>

namespace kestal {

std::string colourStageText(rules::Transfer transfer);

} // namespace kestal
