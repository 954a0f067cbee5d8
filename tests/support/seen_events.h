/* SPDX-License-Identifier: MIT */
// What a kit window's event handler saw, for the tests of every backend.
#pragma once

#include <kestal/kit.h>

#include <functional>
#include <vector>

namespace testutil {

// What an event handler saw: a copy of each event's record (its text included); `also` runs
// for each event as it arrives.
struct SeenEvents {
    std::vector<KitEvent> events;
    std::function<void(const KitEvent &)> also;
    static void handler(const KitEvent *e, void *self) {
        auto *s = static_cast<SeenEvents *>(self);
        s->events.push_back(*e);
        if (s->also) s->also(*e);
    }
    std::vector<KitEvent> ofType(int type) const {
        std::vector<KitEvent> out;
        for (const KitEvent &e : events)
            if (e.type == type) out.push_back(e);
        return out;
    }
};

} // namespace testutil
