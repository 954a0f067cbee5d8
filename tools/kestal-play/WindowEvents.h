// Key presses and the close button of the player's window.
#pragma once

#include <kestal/kit.h>

#include <functional>

namespace play {

enum class Key { Quit, NextResizeMode, ToggleOSD };

// Calls onKey for q / Escape, a and o pressed in `window`, and onClose when the user closes
// it. Both run on the main thread while the main run loop runs. Null handlers stop watching.
void watchWindow(KitObjectRef window, std::function<void(Key)> onKey, std::function<void()> onClose);

} // namespace play
