/* SPDX-License-Identifier: MIT */
// The numbers by which KSSetDisplayResizeMode knows the resize modes. A number outside the
// table is ignored.
#pragma once

#include "rules/ResizeMode.h"

#include <cstdint>
#include <iterator>
#include <optional>

namespace kestal {

inline constexpr rules::ResizeMode kResizeModeTable[] = {
    rules::ResizeMode::Stretch,         // 0
    rules::ResizeMode::KeepProportions, // 1
    rules::ResizeMode::Force16x9,       // 2
    rules::ResizeMode::Force4x3,        // 3
};
inline constexpr int32_t kResizeModeCount = static_cast<int32_t>(std::size(kResizeModeTable));

inline std::optional<rules::ResizeMode> resizeModeNumbered(int32_t number) {
    if (number < 0 || number >= kResizeModeCount) return std::nullopt;
    return kResizeModeTable[number];
}

} // namespace kestal
