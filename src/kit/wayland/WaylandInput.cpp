// SPDX-License-Identifier: MIT
// The seats of the Wayland backend: keyboards through xkbcommon (keysyms, text, modifiers, and
// kit's own auto-repeat at the compositor's rate) and pointers (buttons, motion, the wheel),
// delivered to the window under the pointer or with the keyboard focus. Listeners run in the
// dispatch of kit's queue; what they deliver runs after it, in the event pump.
#include "kit/wayland/WaylandBackend.h"

#include "kit/Log.h"
#include "kit/View.h"
#include "kit/Window.h"
#include "kit/WindowInput.h"

#include <kestal/kit.h>

#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kit {
namespace {

using Seat = WaylandBackend::Seat;

// Each listener below gets as `data` the Seat given when it was added, and passes the event to
// that seat's backend. No listener keeps state of its own; what an event leaves behind is in the
// Seat.
Seat *seatOf(void *data) { return static_cast<Seat *>(data); }

void seatCapabilities(void *data, wl_seat *, uint32_t caps) {
    seatOf(data)->backend->onSeatCapabilities(seatOf(data), caps);
}
void seatName(void *, wl_seat *, const char *) {}
const wl_seat_listener kSeatListener = {seatCapabilities, seatName};

void keymap(void *data, wl_keyboard *, uint32_t format, int fd, uint32_t size) {
    seatOf(data)->backend->onKeymap(seatOf(data), format, fd, size);
}
void keyEnter(void *data, wl_keyboard *, uint32_t, wl_surface *surface, wl_array *) {
    seatOf(data)->backend->onKeyboardEnter(seatOf(data), surface);
}
void keyLeave(void *data, wl_keyboard *, uint32_t, wl_surface *) {
    seatOf(data)->backend->onKeyboardLeave(seatOf(data));
}
void key(void *data, wl_keyboard *, uint32_t, uint32_t time, uint32_t k, uint32_t state) {
    seatOf(data)->backend->onKey(seatOf(data), time, k, state);
}
void modifiers(void *data, wl_keyboard *, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
               uint32_t group) {
    seatOf(data)->backend->onModifiers(seatOf(data), depressed, latched, locked, group);
}
void repeatInfo(void *data, wl_keyboard *, int32_t rate, int32_t delay) {
    seatOf(data)->backend->onRepeatInfo(seatOf(data), rate, delay);
}
const wl_keyboard_listener kKeyboardListener = {keymap, keyEnter, keyLeave, key, modifiers, repeatInfo};

void pointerEnter(void *data, wl_pointer *, uint32_t serial, wl_surface *surface, wl_fixed_t x, wl_fixed_t y) {
    seatOf(data)->backend->onPointerEnter(seatOf(data), serial, surface, x, y);
}
void pointerLeave(void *data, wl_pointer *, uint32_t, wl_surface *surface) {
    seatOf(data)->backend->onPointerLeave(seatOf(data), surface);
}
void pointerMotion(void *data, wl_pointer *, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
    seatOf(data)->backend->onPointerMotion(seatOf(data), time, x, y);
}
void pointerButton(void *data, wl_pointer *, uint32_t, uint32_t time, uint32_t button, uint32_t state) {
    seatOf(data)->backend->onPointerButton(seatOf(data), time, button, state);
}
void pointerAxis(void *data, wl_pointer *, uint32_t time, uint32_t axis, wl_fixed_t value) {
    seatOf(data)->backend->onPointerAxis(seatOf(data), time, axis, value);
}
void pointerFrame(void *data, wl_pointer *) { seatOf(data)->backend->onPointerFrame(seatOf(data)); }
void pointerAxisSource(void *, wl_pointer *, uint32_t) {}
void pointerAxisStop(void *, wl_pointer *, uint32_t, uint32_t) {}
void pointerAxisDiscrete(void *data, wl_pointer *, uint32_t axis, int32_t discrete) {
    seatOf(data)->backend->onPointerAxisDiscrete(seatOf(data), axis, discrete);
}
void pointerAxis120(void *, wl_pointer *, uint32_t, int32_t) {} // not bound: version 8
// libwayland calls these by position, so they stand in the order of the protocol's pointer events.
// The ignored ones need a function too, since an event that finds a null entry ends the program.
const wl_pointer_listener kPointerListener = {pointerEnter,        pointerLeave,  pointerMotion,     pointerButton,
                                              pointerAxis,         pointerFrame,  pointerAxisSource, pointerAxisStop,
                                              pointerAxisDiscrete, pointerAxis120};

// Linux's button codes (BTN_LEFT and on) as kit's buttons: left, right and middle, then back
// (BTN_SIDE), forward (BTN_EXTRA) and the rest from 6 on.
int kitButton(uint32_t code) {
    switch (code) {
    case 0x110: return KIT_BUTTON_LEFT;
    case 0x111: return KIT_BUTTON_RIGHT;
    case 0x112: return KIT_BUTTON_MIDDLE;
    case 0x113: return KIT_BUTTON_BACK;
    case 0x114: return KIT_BUTTON_FORWARD;
    // 0x115 gives 6 and 0x12f, the last one taken, gives 32. Codes outside the range give 0, which
    // onPointerButton drops.
    default: return code > 0x114 && code < 0x110 + 32 ? static_cast<int>(code - 0x110 + 1) : 0;
    }
}

// The protocol leaves the base of these times undefined, so only the difference of two of them
// means anything. 1500 ms gives 1.5.
double secondsOf(uint32_t ms) { return static_cast<double>(ms) / 1000.0; }

// Wayland's wheel values are in surface pixels, ten to a wheel's click where the compositor
// gives no steps.
constexpr double kAxisPerStep = 10.0;

} // namespace

// The listener keeps a raw pointer to the Seat. That holds because seats_ owns each one through a
// unique_ptr: when the vector grows the pointers move, but the Seat stays where it is.
void WaylandBackend::addSeat(uint32_t name, uint32_t version) {
    auto s = std::make_unique<Seat>();
    s->backend = this;
    s->name = name;
    // Binding stops at version 5, which brings the frame and discrete wheel events that the scroll
    // code relies on, and never asks for more than the compositor offers.
    s->seat =
        static_cast<wl_seat *>(wl_registry_bind(registry_, name, &wl_seat_interface, std::min<uint32_t>(version, 5)));
    wl_seat_add_listener(s->seat, &kSeatListener, s.get());
    seats_.push_back(std::move(s));
}

void WaylandBackend::dropSeat(Seat *seat) {
    // Must come first: repeatSeat_ would otherwise point at a freed Seat when the timer next
    // fires.
    if (repeatSeat_ == seat) armRepeat(seat, false);
    if (seat->keyboard) wl_keyboard_destroy(seat->keyboard);
    if (seat->pointer) wl_pointer_destroy(seat->pointer);
    if (seat->state) xkb_state_unref(seat->state);
    if (seat->keymap) xkb_keymap_unref(seat->keymap);
    wl_seat_destroy(seat->seat);
    // This frees the Seat, so `seat` is invalid afterwards. The Wayland objects whose listeners
    // point to it are gone by now.
    seats_.erase(std::remove_if(seats_.begin(), seats_.end(), [&](auto &p) { return p.get() == seat; }), seats_.end());
}

// The compositor may send this again whenever devices come or go. Comparing the wanted state with
// the object held means that a repeated capability neither makes a second keyboard or pointer nor
// destroys one twice.
void WaylandBackend::onSeatCapabilities(Seat *s, uint32_t caps) {
    const bool keyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD, pointer = caps & WL_SEAT_CAPABILITY_POINTER;
    if (keyboard && !s->keyboard) {
        s->keyboard = wl_seat_get_keyboard(s->seat);
        wl_keyboard_add_listener(s->keyboard, &kKeyboardListener, s);
    } else if (!keyboard && s->keyboard) {
        // Done here by hand, so that the focus, the held keys and a running repeat end with the
        // keyboard whether or not a leave event came before.
        onKeyboardLeave(s);
        wl_keyboard_destroy(s->keyboard);
        s->keyboard = nullptr;
    }
    if (pointer && !s->pointer) {
        s->pointer = wl_seat_get_pointer(s->seat);
        wl_pointer_add_listener(s->pointer, &kPointerListener, s);
    } else if (!pointer && s->pointer) {
        wl_pointer_destroy(s->pointer);
        s->pointer = nullptr;
        s->pointerWindow = 0;
        s->pointerSurface = nullptr;
    }
}

// The descriptor belongs to this function, and each path closes it. It may be closed right after
// mmap, since a mapping outlives its descriptor.
void WaylandBackend::onKeymap(Seat *s, uint32_t format, int fd, uint32_t size) {
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || !xkb_ || size == 0) {
        ::close(fd);
        return;
    }
    void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return;
    // The compositor's string ends with a terminating zero within `size`.
    xkb_keymap *km = xkb_keymap_new_from_buffer(xkb_, static_cast<const char *>(map),
                                                strnlen(static_cast<const char *>(map), size),
                                                XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ::munmap(map, size);
    if (!km) {
        log(LogLevel::Error, "kit: the compositor's keymap could not be read; keys carry no symbols");
        return;
    }
    // The old state and keymap go only once the new keymap has compiled, so a failed one leaves
    // the earlier pair in use. The new state starts with no modifiers set until onModifiers fills
    // it.
    if (s->state) xkb_state_unref(s->state);
    if (s->keymap) xkb_keymap_unref(s->keymap);
    s->keymap = km;
    s->state = xkb_state_new(km);
}

// The keys already held on entering come in the array that the listener leaves out, so they give
// no press here. Their later release is still delivered. A surface that is no window's gives id 0,
// and onKey then drops the keys.
void WaylandBackend::onKeyboardEnter(Seat *s, wl_surface *surface) {
    WindowRec *rec = recOfSurface(surface);
    s->keyWindow = rec ? rec->id : 0;
    s->keysDown.clear();
}

void WaylandBackend::onKeyboardLeave(Seat *s) {
    s->keyWindow = 0;
    s->keysDown.clear(); // their releases go elsewhere now
    if (repeatSeat_ == s) armRepeat(s, false);
}

unsigned WaylandBackend::modifiersOf(const Seat *s) const {
    unsigned m = 0;
    if (!s || !s->state) return m;
    auto on = [&](const char *name) {
        // The effective set joins held, latched and locked modifiers, so Caps Lock counts while it
        // is on, not just while its key is down. A name the keymap lacks gives -1, hence the test
        // for more than 0.
        return xkb_state_mod_name_is_active(s->state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    if (on(XKB_MOD_NAME_SHIFT)) m |= KIT_MOD_SHIFT;
    if (on(XKB_MOD_NAME_CTRL)) m |= KIT_MOD_CONTROL;
    if (on(XKB_MOD_NAME_ALT)) m |= KIT_MOD_ALT;
    if (on(XKB_MOD_NAME_LOGO)) m |= KIT_MOD_SUPER;
    if (on(XKB_MOD_NAME_CAPS)) m |= KIT_MOD_CAPS_LOCK;
    if (on(XKB_MOD_NAME_NUM)) m |= KIT_MOD_NUM_LOCK;
    return m;
}

void WaylandBackend::onKey(Seat *s, uint32_t time, uint32_t code, uint32_t state) {
    if (!s->keyWindow) return;
    const bool down = state == WL_KEYBOARD_KEY_STATE_PRESSED;
    KeyInput k;
    k.down = down;
    // For example, evdev code 30 becomes keycode 38. keysDown and repeatKey hold the evdev code,
    // so onRepeatTimer adds the 8 again.
    k.keycode = code + 8; // xkb's (and X's) numbering of the evdev code
    k.modifiers = modifiersOf(s);
    k.buttons = s->buttons;
    k.time = secondsOf(time);
    if (s->state) {
        k.keysym = xkb_state_key_get_one_sym(s->state, k.keycode);
        if (down) {
            char text[64] = {0};
            xkb_state_key_get_utf8(s->state, k.keycode, text, sizeof text);
            k.text = text;
        }
    }
    auto held = std::find(s->keysDown.begin(), s->keysDown.end(), code);
    if (down) {
        // A second press without a release between is marked as a repeat, and the code is not
        // entered twice, so one release is enough to clear it.
        k.repeat = held != s->keysDown.end();
        if (!k.repeat) s->keysDown.push_back(code);
        const bool repeats = s->keymap && xkb_keymap_key_repeats(s->keymap, k.keycode);
        if (repeats) {
            // Set before arming: at a rate of 0 armRepeat takes its off path and puts it back to
            // 0. A key that does not repeat leaves the timer alone, so pressing Shift while A is
            // held lets A go on.
            s->repeatKey = code;
            armRepeat(s, true);
        }
    } else {
        if (held != s->keysDown.end()) s->keysDown.erase(held);
        // Only the key that is repeating stops the timer. With A held and then B, releasing A
        // leaves B repeating; releasing B ends it, and A does not resume.
        if (s->repeatKey == code) armRepeat(s, false);
    }
    const uint64_t id = s->keyWindow;
    // The window is captured by id, not by pointer, as it may be gone when this runs. The Ref then
    // keeps it alive should the handler let go of it during delivery. The other deliveries below
    // do the same.
    later([this, id, k] {
        if (Window *w = windowById(id)) {
            Ref<Window> keep(w);
            deliverKey(w, k);
        }
    });
}

void WaylandBackend::onModifiers(Seat *s, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
    // The group is passed as the locked layout, with the held and latched layouts at 0. Without a
    // keymap there is no state to update, and the event is dropped.
    if (s->state) xkb_state_update_mask(s->state, depressed, latched, locked, 0, 0, group);
}

void WaylandBackend::onRepeatInfo(Seat *s, int32_t rate, int32_t delay) {
    // Negative values become 0, and a rate of 0 turns repeat off. A timer already running keeps
    // its old pace until the next press arms it again.
    s->repeatRate = std::max(rate, 0);
    s->repeatDelay = std::max(delay, 0);
}

// The key-repeat timer: after the compositor's delay, then at its rate, while the key is held.
void WaylandBackend::armRepeat(Seat *s, bool on) {
    // Left all zero, this disarms the timer, which is what the off path needs.
    itimerspec t{};
    if (on && s->repeatRate > 0) {
        repeatSeat_ = s;
        t.it_value.tv_sec = s->repeatDelay / 1000;
        // A first expiry of zero would disarm the timer, so a delay of 0 waits 1 ns. A delay of
        // 600 ms at rate 25 gives 600,000,000 ns, then an interval of 40,000,000 ns. Whole seconds
        // are split off because tv_nsec must stay below a second: rate 1 gives 1 s and 0 ns.
        t.it_value.tv_nsec = (s->repeatDelay % 1000) * 1000000L + (s->repeatDelay == 0 ? 1 : 0);
        const long interval = 1000000000L / s->repeatRate;
        t.it_interval.tv_sec = interval / 1000000000L;
        t.it_interval.tv_nsec = interval % 1000000000L;
    } else {
        if (repeatSeat_ == s) repeatSeat_ = nullptr;
        s->repeatKey = 0;
    }
    ::timerfd_settime(repeatFd_, 0, &t, nullptr);
}

void WaylandBackend::onRepeatTimer() {
    uint64_t count = 0;
    // Reading takes the count of expiries and resets it; unread, the descriptor would stay
    // readable and wake the loop again and again.
    if (::read(repeatFd_, &count, sizeof count) != sizeof count || count == 0) return;
    Seat *s = repeatSeat_;
    if (!s || !s->repeatKey || !s->keyWindow) return;
    KeyInput k;
    k.down = true;
    k.repeat = true;
    k.keycode = s->repeatKey + 8;
    // Modifiers, keysym and text are looked up anew at each repeat, so pressing Shift while a key
    // repeats changes the text from then on.
    k.modifiers = modifiersOf(s);
    k.buttons = s->buttons;
    if (s->state) {
        k.keysym = xkb_state_key_get_one_sym(s->state, k.keycode);
        char text[64] = {0};
        xkb_state_key_get_utf8(s->state, k.keycode, text, sizeof text);
        k.text = text;
    }
    // Repeats missed while the loop was busy are not made up for: one stands for them.
    const uint64_t id = s->keyWindow;
    later([this, id, k] {
        if (Window *w = windowById(id)) {
            Ref<Window> keep(w);
            deliverKey(w, k);
        }
    });
}

// Where the pointer is in the window of the surface it is on: a view's surface lies at its
// placement within the window's surface. Window coordinates are top-down here.
void WaylandBackend::pointerAt(Seat *s, wl_surface *surface, double sx, double sy) {
    double ox = 0, oy = 0;
    uint64_t id = 0;
    {
        // The lock covers both maps while they are searched and ends before the seat is written.
        std::lock_guard<std::mutex> g(m_);
        for (auto &[w, rec] : windows_)
            if (rec->surface == surface) id = rec->id;
        // A view at (20, 30) with the pointer at (5, 6) on its surface gives (25, 36) in the
        // window. A surface found in neither map leaves the id at 0, meaning no window.
        if (!id)
            for (auto &[v, rec] : views_)
                if (rec->surface == surface) {
                    id = rec->windowId;
                    ox = rec->placed.x;
                    oy = rec->placed.y;
                }
    }
    s->pointerWindow = id;
    s->pointerSurface = id ? surface : nullptr;
    s->pointerX = sx + ox;
    s->pointerY = sy + oy;
}

void WaylandBackend::onPointerEnter(Seat *s, uint32_t serial, wl_surface *surface, wl_fixed_t x, wl_fixed_t y) {
    pointerAt(s, surface, wl_fixed_to_double(x), wl_fixed_to_double(y));
    // The compositor accepts a cursor change only with the serial of the latest enter, so it is
    // kept for later ones.
    s->pointerSerial = serial;
    // Over a window whose pointer is hidden: no cursor image.
    WindowRec *rec = recById(s->pointerWindow);
    if (rec && rec->pointerHidden && s->pointer) wl_pointer_set_cursor(s->pointer, serial, nullptr, 0, 0);
}

void WaylandBackend::onPointerLeave(Seat *s, wl_surface *surface) {
    // A leave for a surface other than the current one is ignored, so it cannot undo a newer
    // enter. The surface is null when kit has already destroyed it.
    if (s->pointerSurface == surface || !surface) {
        s->pointerWindow = 0;
        s->pointerSurface = nullptr;
    }
}

namespace {
// A pointer event for the window, in its coordinates (lower-left origin) at delivery time.
void deliverAt(Window *w, PointerInput p, double topDownY) {
    // Flipped only now, as the window's height may have changed since the event was queued. At
    // height 600, a top-down 36 becomes 564.
    p.location.y = w->height() - topDownY;
    deliverPointer(w, p);
}
} // namespace

void WaylandBackend::onPointerMotion(Seat *s, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
    if (!s->pointerWindow) return;
    // Looked up afresh on each motion, so a view that has moved since the pointer entered gives
    // its present offset.
    pointerAt(s, s->pointerSurface, wl_fixed_to_double(x), wl_fixed_to_double(y));
    PointerInput p;
    p.kind = PointerInput::Kind::Moved;
    p.location.x = s->pointerX;
    p.modifiers = modifiersOf(s);
    p.buttons = s->buttons;
    p.time = secondsOf(time);
    const uint64_t id = s->pointerWindow;
    const double ty = s->pointerY;
    later([this, id, p, ty] {
        Window *w = windowById(id);
        // Only while the host listens: motion says nothing to kit's own views.
        if (w && w->hasEventHandler()) {
            Ref<Window> keep(w);
            deliverAt(w, p, ty);
        }
    });
}

void WaylandBackend::onPointerButton(Seat *s, uint32_t time, uint32_t button, uint32_t state) {
    if (!s->pointerWindow) return;
    const int b = kitButton(button);
    if (!b) return;
    const bool down = state == WL_POINTER_BUTTON_STATE_PRESSED;
    PointerInput p;
    p.kind = down ? PointerInput::Kind::Down : PointerInput::Kind::Up;
    p.button = b;
    p.location.x = s->pointerX;
    p.modifiers = modifiersOf(s);
    p.buttons = s->buttons; // held just before
    p.time = secondsOf(time);
    // Changed after `p` was filled: pressing left while right is held reports right alone, and the
    // next event reports both.
    if (down) s->buttons |= KIT_BUTTON_MASK(b);
    else s->buttons &= ~KIT_BUTTON_MASK(b);
    const uint64_t id = s->pointerWindow;
    const double ty = s->pointerY;
    later([this, id, p, ty] {
        if (Window *w = windowById(id)) {
            Ref<Window> keep(w);
            deliverAt(w, p, ty);
        }
    });
}

void WaylandBackend::onPointerAxis(Seat *s, uint32_t time, uint32_t axis, wl_fixed_t value) {
    // Set even when the value itself is skipped, because onPointerFrame delivers nothing without
    // it, and the discrete event brings no time of its own.
    s->axisSeen = true;
    s->axisTime = time;
    if (s->axisDiscrete) return; // this frame's steps say it already
    const double steps = wl_fixed_to_double(value) / kAxisPerStep;
    // Wayland's vertical axis grows downwards; kit's scrollY > 0 is away from the user.
    if (axis == WL_POINTER_AXIS_VERTICAL_SCROLL) s->axisY -= steps;
    else s->axisX += steps;
}

void WaylandBackend::onPointerAxisDiscrete(Seat *s, uint32_t axis, int32_t discrete) {
    // The first step of a frame discards the pixel values summed so far, so the two are not added
    // together. A value of 15 and then one step down goes from -1.5 to 0 to -1.
    if (!s->axisDiscrete) {
        s->axisDiscrete = true;
        s->axisX = s->axisY = 0;
    }
    if (axis == WL_POINTER_AXIS_VERTICAL_SCROLL) s->axisY -= discrete;
    else s->axisX += discrete;
}

void WaylandBackend::onPointerFrame(Seat *s) {
    const bool seen = s->axisSeen;
    const double dx = s->axisX, dy = s->axisY;
    // Cleared before the test below, so a frame that delivers nothing, such as one over no window,
    // does not carry its scroll into the next.
    s->axisSeen = s->axisDiscrete = false;
    s->axisX = s->axisY = 0;
    if (!seen || !s->pointerWindow || (dx == 0 && dy == 0)) return;
    PointerInput p;
    p.kind = PointerInput::Kind::Scroll;
    p.location.x = s->pointerX;
    p.scrollX = dx;
    p.scrollY = dy;
    p.modifiers = modifiersOf(s);
    p.buttons = s->buttons;
    p.time = secondsOf(s->axisTime);
    const uint64_t id = s->pointerWindow;
    const double ty = s->pointerY;
    later([this, id, p, ty] {
        Window *w = windowById(id);
        if (w && w->hasEventHandler()) {
            Ref<Window> keep(w);
            deliverAt(w, p, ty);
        }
    });
}

// A window going: no seat's focus stays on it.
void WaylandBackend::forgetWindow(uint64_t id) {
    for (auto &s : seats_) {
        // Goes through onKeyboardLeave, not just a reset of the id, so that a key repeating into
        // this window stops as well.
        if (s->keyWindow == id) onKeyboardLeave(s.get());
        if (s->pointerWindow == id) {
            s->pointerWindow = 0;
            s->pointerSurface = nullptr;
        }
    }
}

} // namespace kit
