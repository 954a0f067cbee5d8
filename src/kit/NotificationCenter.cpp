// SPDX-License-Identifier: MIT
#include "NotificationCenter.h"

#include <algorithm>

namespace kit {

// Delivers named notifications synchronously, on the posting thread, to handlers kept in one list.
// A post copies the matching entries under the mutex, then calls each handler without it, so a
// handler may add, remove or post in turn. Shared ownership keeps an entry alive for a post that
// has already picked it.
const char ViewFrameDidChangeNotification[] = "ViewFrameDidChangeNotification";

NotificationCenter *NotificationCenter::defaultCenter() {
    // Never destroyed: views may unregister during static destruction.
    static NotificationCenter *center = new NotificationCenter;
    return center;
}

void NotificationCenter::addObserver(const void *observer, const char *name, Object *object, Handler handler) {
    if (!handler) return;
    auto e = std::make_shared<Entry>(Entry{observer, name ? name : "", object, std::move(handler)});
    std::lock_guard<std::mutex> g(mutex_);
    entries_.push_back(std::move(e));
}

void NotificationCenter::removeObserver(const void *observer) { removeObserver(observer, nullptr, nullptr); }

void NotificationCenter::removeObserver(const void *observer, const char *name, Object *object) {
    std::vector<std::shared_ptr<Entry>> gone; // handlers are destroyed outside the lock
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto matches = [&](const std::shared_ptr<Entry> &e) {
            // A null name or object widens the removal: a name with a null object removes the
            // observer's entries of that name for every object.
            return e->observer == observer && (!name || e->name == name) && (!object || e->object == object);
        };
        for (auto &e : entries_)
            if (matches(e)) {
                // Erasing the entry does not reach the copies a running post holds; this flag
                // does, and the post checks it before each call.
                e->removed = true;
                gone.push_back(e);
            }
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(), matches), entries_.end());
    }
}

size_t NotificationCenter::observerCount(const void *observer) const {
    std::lock_guard<std::mutex> g(mutex_);
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                             [&](const std::shared_ptr<Entry> &e) { return e->observer == observer; }));
}

void NotificationCenter::postNotification(const char *name, Object *object) {
    if (!name) return;
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // An entry without a name or object matches any: one registered with only an object gets
        // every name posted for that object.
        for (auto &e : entries_)
            if ((e->name.empty() || e->name == name) && (!e->object || e->object == object)) targets.push_back(e);
    }
    if (targets.empty()) return;
    auto n = make<Notification>(name, object);
    for (auto &e : targets) {
        {
            // An earlier handler of this post may have removed a later registration.
            std::lock_guard<std::mutex> g(mutex_);
            if (e->removed) continue;
        }
        e->handler(n.get());
    }
}

} // namespace kit
