/* SPDX-License-Identifier: MIT */
// The numbers by which KSSetColorDescription knows the colour matrices and ranges (kestal.h's
// KS_COLOR_MATRIX_* and KS_COLOR_RANGE_*). A number outside the tables makes no description.
#pragma once

#include "rules/ColourMatrix.h"

#include <kestal/kestal.h>

#include <cstdint>
#include <optional>

namespace kestal {

inline std::optional<rules::ColourDescription> colourDescriptionNumbered(int32_t matrix, int32_t range) {
    rules::ColourDescription d;
    switch (matrix) {
    case KS_COLOR_MATRIX_AUTO: d.hasStandard = false; break;
    case KS_COLOR_MATRIX_BT601: d.hasStandard = true, d.standard = rules::ColourStandard::BT601; break;
    case KS_COLOR_MATRIX_BT709: d.hasStandard = true, d.standard = rules::ColourStandard::BT709; break;
    case KS_COLOR_MATRIX_BT2020: d.hasStandard = true, d.standard = rules::ColourStandard::BT2020; break;
    default: return std::nullopt;
    }
    switch (range) {
    case KS_COLOR_RANGE_LIMITED: d.range = rules::ColourRange::Limited; break;
    case KS_COLOR_RANGE_FULL: d.range = rules::ColourRange::Full; break;
    default: return std::nullopt;
    }
    return d;
}

} // namespace kestal
