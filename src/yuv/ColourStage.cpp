// SPDX-License-Identifier: MIT
#include "ColourStage.h"

namespace kestal {

std::string colourStageText(rules::Transfer transfer) {
    switch (transfer) {
    case rules::Transfer::SDR: return {};
    }
    return {};
}

} // namespace kestal
