// kit's C interface has no input calls yet; kit's backends hand key presses and close requests
// to its internal hook (kit/WindowInput.h), which this file, alone in the player, uses.
#include "WindowEvents.h"

#include "kit/Window.h"
#include "kit/WindowInput.h"

namespace play {

void watchWindow(KitObjectRef window, std::function<void(Key)> onKey, std::function<void()> onClose) {
    kit::Window *w = window ? dynamic_cast<kit::Window *>(kit::Object::fromHandle(window)) : nullptr;
    if (!w || !onKey) {
        kit::setKeyPressHandler(nullptr);
    } else {
        kit::setKeyPressHandler([w, onKey](const kit::WindowKey &k) {
            if (k.window != w) return;
            if (k.text == "q" || k.text == "Q" || k.keysym == 0xff1b /* Escape */) onKey(Key::Quit);
            else if (k.text == "a" || k.text == "A") onKey(Key::NextResizeMode);
            else if (k.text == "o" || k.text == "O") onKey(Key::ToggleOSD);
        });
    }
    if (!w || !onClose) {
        kit::setCloseHandler(nullptr);
    } else {
        kit::setCloseHandler([w, onClose](kit::Window *closed) {
            if (closed == w) onClose();
        });
    }
}

} // namespace play
