// Key presses and close requests of on-screen windows. kit's C interface has no input calls, so
// a host that needs them (the player) links kit's static library and watches them here. Both
// handlers run on the main thread, inside the main run loop's event pump.
#pragma once

#include <functional>
#include <string>

namespace kit {

class Window;

struct WindowKey {
    Window *window = nullptr; // not retained; alive for the handler's call
    unsigned long keysym = 0; // X keysym: 'q' is 0x71, Escape 0xff1b
    std::string text;         // what the key types, UTF-8; empty for keys that type nothing
};

// Replaces the handler; null removes it.
void setKeyPressHandler(std::function<void(const WindowKey &)> handler);

// The user asked to close a window (the window manager's WM_DELETE_WINDOW). The window's
// closeRequested() is set before the handler runs. Without a handler kit hides the window.
void setCloseHandler(std::function<void(Window *)> handler);

} // namespace kit
