// SPDX-License-Identifier: MIT
#include "Menu.h"

#include "Log.h"

#include <mutex>

namespace kit {
namespace {
// Logs each menu pop-up, then reports it to the one process-wide observer.
std::mutex g_observerMutex;
Menu::Observer g_observer;
} // namespace

void Menu::setPopUpObserver(Observer observer) {
    std::lock_guard<std::mutex> g(g_observerMutex);
    g_observer = std::move(observer);
}

void Menu::popUpMenuPositioningItem(int item, Point location, View *inView) {
    log(LogLevel::Info, "kit: menu \"%s\" popped up at (%g, %g)", title_.c_str(), location.x, location.y);
    Observer obs;
    {
        // Copied under the mutex and called after it is released, so an observer may itself call
        // setPopUpObserver without deadlocking.
        std::lock_guard<std::mutex> g(g_observerMutex);
        obs = g_observer;
    }
    if (obs) obs(this, location, inView);
}

} // namespace kit
