// Process-wide re-entrant locks identified by a constant name. Every user of a name shares
// one mutex.
#pragma once

#include <mutex>

namespace kit {

class NamedLock {
public:
    static std::recursive_mutex &get(const char *name);
};

// RAII hold of a named lock.
class NamedLockGuard {
public:
    explicit NamedLockGuard(const char *name) : m_(NamedLock::get(name)) { m_.lock(); }
    ~NamedLockGuard() { m_.unlock(); }
    NamedLockGuard(const NamedLockGuard &) = delete;
    NamedLockGuard &operator=(const NamedLockGuard &) = delete;

private:
    std::recursive_mutex &m_;
};

} // namespace kit
