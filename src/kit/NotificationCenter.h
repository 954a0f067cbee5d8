/* SPDX-License-Identifier: MIT */
// Notifications: a name and the object that posted it, delivered synchronously on the posting
// thread to every observer registered for that name and object.
#pragma once

#include "Object.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kit {

// Posted by a view whose frame changed (origin or size), when the view posts frame-change
// notifications; the object is the view.
extern const char ViewFrameDidChangeNotification[];

class Notification : public Object {
public:
    Notification(std::string name, Object *object) : name_(std::move(name)), object_(object) {}
    const std::string &name() const { return name_; }
    Object *object() const { return object_; } // not retained

private:
    std::string name_;
    Object *object_;
};

class NotificationCenter : public Object {
public:
    using Handler = std::function<void(Notification *)>;

    static NotificationCenter *defaultCenter();

    // Registers handler for notifications named name (null: any name) posted by object
    // (null: any object). The observer is a key for removal; neither it nor the object is
    // retained. An empty handler is ignored.
    void addObserver(const void *observer, const char *name, Object *object, Handler handler);
    // Removes every registration of the observer, or those for one name and object (a null
    // name or object matches any). A removed registration receives no delivery that starts
    // after the removal.
    void removeObserver(const void *observer);
    void removeObserver(const void *observer, const char *name, Object *object);
    // Registrations of an observer.
    size_t observerCount(const void *observer) const;

    // Delivers to the matching registrations, in the order they were made, on this thread.
    void postNotification(const char *name, Object *object);

private:
    struct Entry {
        const void *observer;
        std::string name; // empty: any
        Object *object;
        Handler handler;
        bool removed = false; // guarded by mutex_
    };
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace kit
