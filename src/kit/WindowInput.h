// Input of on-screen windows, as backends deliver it: key presses, close requests and right
// clicks. kit's C interface has no input calls yet, so a host that needs keys and closes (the
// player) links kit's static library and watches them here; right clicks go to the view under
// the pointer. Everything here runs on the main thread, inside the main run loop's event pump,
// except the setters. The headless backend has no input and never delivers any.
#pragma once

#include "Geometry.h"

#include <functional>
#include <string>

namespace kit {

class Window;

struct WindowKey {
    Window *window = nullptr; // not retained; alive for the handler's call
    // The key's symbol in the X keysym numbering, which xkbcommon shares: 'q' is 0x71,
    // Escape 0xff1b.
    unsigned long keysym = 0;
    std::string text; // what the key types, UTF-8; empty for keys that type nothing
};

// Replaces the handler; null removes it. Any thread.
void setKeyPressHandler(std::function<void(const WindowKey &)> handler);

// The user asked to close a window (the window manager's close button). The window's
// closeRequested() is set before the handler runs. Without a handler the backend hides the
// window. Any thread.
void setCloseHandler(std::function<void(Window *)> handler);

// For backends, on the main thread: hand a key press to the host's handler, if any.
void deliverKeyPress(const WindowKey &key);
// For backends, on the main thread: marks the window as asked to close and hands it to the
// host's handler. False when there is no handler, and the backend hides the window itself.
bool deliverCloseRequest(Window *window);
// For backends, on the main thread: a right click at a point in window coordinates (origin at
// the lower-left corner, y up) goes to the deepest view under it (rightMouseDown).
void deliverRightMouseDown(Window *window, Point locationInWindow);

} // namespace kit
