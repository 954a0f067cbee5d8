// SPDX-License-Identifier: MIT
// kit's registry of live objects: the address of every kit::Object from its construction to
// its destruction, in shards of their own lock so that threads that make objects or check
// handles at the same time rarely meet.
#include "Object.h"

#include "Log.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace kit {
namespace {

struct Shard {
    std::mutex m;
    std::unordered_set<const Object *> live;
};

constexpr size_t kShards = 32;

// Made on first use and never destroyed: objects that outlive static destruction (a thread's
// run loop, caches) still find it.
std::array<Shard, kShards> &shards() {
    static auto *s = new std::array<Shard, kShards>;
    return *s;
}

Shard &shardOf(const void *p) {
    // Objects are at least 16-byte aligned; mix the rest of the address.
    auto a = reinterpret_cast<uintptr_t>(p) >> 4;
    a ^= a >> 7;
    return shards()[(a * 0x9e3779b97f4a7c15ull) >> 59];
}

} // namespace

Object::Object() {
    Shard &s = shardOf(this);
    std::lock_guard<std::mutex> g(s.m);
    s.live.insert(this);
}

Object::~Object() {
    Shard &s = shardOf(this);
    std::lock_guard<std::mutex> g(s.m);
    s.live.erase(this);
}

bool Object::isLive(const void *h) {
    if (!h) return false;
    Shard &s = shardOf(h);
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.live.find(static_cast<const Object *>(h));
    // An object whose last reference is gone is being destroyed: no longer one to use.
    return it != s.live.end() && (*it)->retainCount() > 0;
}

Object *Object::fromHandle(const void *h, const char *caller) {
    if (!h) return nullptr;
    if (isLive(h)) return const_cast<Object *>(static_cast<const Object *>(h));
    if (caller)
        refuse(kErrorBadHandle, "%s: %p is not a live kit object (never made by kit, or already released); ignored",
               caller, h);
    return nullptr;
}

} // namespace kit
