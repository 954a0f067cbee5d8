/* SPDX-License-Identifier: MIT */
// Context menus and mouse events.
#pragma once

#include "Geometry.h"
#include "Object.h"
#include "String.h"

#include <functional>
#include <string>
#include <vector>

namespace kit {

class View;

class Event : public Object {
public:
    enum class Type { RightMouseDown, LeftMouseDown, KeyDown };
    Event(Type t, Point locationInWindow) : type_(t), location_(locationInWindow) {}
    Type type() const { return type_; }
    Point locationInWindow() const { return location_; }

private:
    Type type_;
    Point location_;
};

class Menu : public Object {
public:
    explicit Menu(std::string title = {}) : title_(std::move(title)) {}
    void addItem(std::string title) { items_.push_back(std::move(title)); }
    const std::vector<std::string> &items() const { return items_; }
    const std::string &title() const { return title_; }

    // Pops the menu up at a point of a view (view coordinates). kit has no menu UI of its
    // own: the pop-up is logged and reported to the observer, if any.
    void popUpMenuPositioningItem(int item, Point location, View *inView);

    // Observes every pop-up in the process (a host or a test).
    using Observer = std::function<void(Menu *, Point, View *)>;
    static void setPopUpObserver(Observer observer);

private:
    std::string title_;
    std::vector<std::string> items_;
};

} // namespace kit
