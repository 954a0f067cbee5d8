/* SPDX-License-Identifier: MIT */
// The numbers by which KSSetColorDescription knows the colour matrices and ranges (kestal.h's
// KS_COLOR_MATRIX_* and KS_COLOR_RANGE_*), and KSSetColorPrimaries and KSSetColorTransfer their
// values (KS_COLOR_PRIMARIES_*, KS_COLOR_TRANSFER_*). A number outside the tables makes none.
#pragma once

#include "rules/ColourMatrix.h"

#include <kestal/kestal.h>

#include <cmath>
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

inline std::optional<rules::Primaries> primariesNumbered(int32_t primaries) {
    switch (primaries) {
    case KS_COLOR_PRIMARIES_AUTO: return rules::Primaries::Auto;
    case KS_COLOR_PRIMARIES_BT709: return rules::Primaries::BT709;
    case KS_COLOR_PRIMARIES_BT601_525: return rules::Primaries::BT601_525;
    case KS_COLOR_PRIMARIES_BT601_625: return rules::Primaries::BT601_625;
    case KS_COLOR_PRIMARIES_BT2020: return rules::Primaries::BT2020;
    }
    return std::nullopt;
}

inline std::optional<rules::Transfer> transferNumbered(int32_t transfer) {
    switch (transfer) {
    case KS_COLOR_TRANSFER_SDR: return rules::Transfer::SDR;
    case KS_COLOR_TRANSFER_PQ: return rules::Transfer::PQ;
    case KS_COLOR_TRANSFER_HLG: return rules::Transfer::HLG;
    }
    return std::nullopt;
}

// The metadata KSSetHDRMetadata takes: each value finite, 0 (not given) or positive, peaks up
// to PQ's 10000 nits, a minimum below a given peak.
inline std::optional<rules::HDRMetadata> hdrMetadataOf(double peak, double minimum, double maxCLL) {
    for (double v : {peak, minimum, maxCLL})
        if (!std::isfinite(v) || v < 0) return std::nullopt;
    if (peak > rules::kPQPeakNits || maxCLL > rules::kPQPeakNits) return std::nullopt;
    if (peak > 0 && minimum >= peak) return std::nullopt;
    return rules::HDRMetadata{peak, minimum, maxCLL};
}

} // namespace kestal
