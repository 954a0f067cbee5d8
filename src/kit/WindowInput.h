/* SPDX-License-Identifier: MIT */
// Input and window-system events of on-screen windows, as backends deliver them: keys, mouse,
// resizes, close requests, exposures and destruction. Each goes to the window's event handler
// (kit.h's KitWindowSetEventHandler) as a KitEvent; right clicks also go to the view under the
// pointer (rightMouseDown). Everything here runs on the main thread, inside the main run loop's
// event pump. Locations are in window coordinates: points, origin at the lower-left corner,
// y up. The headless backend has no input and never delivers any.
#pragma once

#include "Geometry.h"

#include <string>

namespace kit {

class View;
class Window;

struct KeyInput {
    bool down = true;
    bool repeat = false;      // a press of a key already held (auto-repeat)
    unsigned long keysym = 0; // X's keysym numbering, which xkbcommon shares: 'q' 0x71, Escape 0xff1b
    unsigned keycode = 0;
    std::string text;       // what the key types, UTF-8; empty for keys that type nothing
    unsigned modifiers = 0; // KIT_MOD_*
    unsigned buttons = 0;   // KIT_BUTTON_MASK bits
    double time = 0;        // seconds
};

struct PointerInput {
    enum class Kind { Down, Up, Moved, Scroll };
    Kind kind = Kind::Moved;
    Point location; // window coordinates
    int button = 0; // KIT_BUTTON_*
    double scrollX = 0, scrollY = 0;
    unsigned modifiers = 0;
    unsigned buttons = 0;
    double time = 0;
};

void deliverKey(Window *window, const KeyInput &key);
// Mouse buttons, motion and the wheel. A right button's press also goes to the deepest view
// under the pointer (rightMouseDown), after the handler, whether there is one or not.
void deliverPointer(Window *window, const PointerInput &pointer);
// The window system resized the window; its size is already the new one.
void deliverResize(Window *window);
// The user asked to close a window (the window manager's close button). The window's
// closeRequested() is set first. False when the window has no handler: the backend then hides
// the window itself.
bool deliverCloseRequest(Window *window);
// Part of a window, or of a view's own native window (view non-null), must be shown again;
// `area` in window coordinates.
void deliverExpose(Window *window, View *view, Rect area);
// The window's native window was destroyed from outside; the backend has already let go of it.
void deliverDestroyed(Window *window);
// The window system's connection was lost; the backend has already let go of the window's
// native window.
void deliverConnectionLost(Window *window);

} // namespace kit
