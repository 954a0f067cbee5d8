/* SPDX-License-Identifier: MIT */
// The YUV to RGB fragment program, its two colour matrices and their parameter rows.
#pragma once

#include "rules/ColourMatrix.h"

#include <epoxy/gl.h>

namespace kestal {

// The program text, without line breaks; loaded with its exact length.
extern const char kYUVProgramText[];
extern const int kYUVProgramTextLength;

// Limited range to full range conversions, rows red, green, blue; columns multiply Y, U, V;
// the fourth column is the constant term. Derived from each standard's Kr and Kb
// (rules/ColourMatrix.h).
inline constexpr const double (&matrix_bt601_tv2full)[3][4] =
    rules::colourMatrix(rules::ColourStandard::BT601, rules::ColourRange::Limited).m;
inline constexpr const double (&matrix_bt709_tv2full)[3][4] =
    rules::colourMatrix(rules::ColourStandard::BT709, rules::ColourRange::Limited).m;

// The limited-range matrix of the standard chosen by the picture's height
// (rules::standardForHeight): BT.601 up to 576 lines, BT.709 above.
const double (*matrixForHeight(int height))[4];

// Row c = (M[0][c], M[1][c], M[2][c], 0) as floats: local parameter c of the program.
void parameterRows(const double (*matrix)[4], float rows[4][4]);

// Generates a program name, binds it to GL_FRAGMENT_PROGRAM_ARB and loads the text.
// Returns 0 (and deletes the name) when the text is refused. The binding stays in force.
GLuint loadYUVProgram();

} // namespace kestal
