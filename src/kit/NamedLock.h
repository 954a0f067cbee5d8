// Process-wide re-entrant locks identified by a constant name. Every user of a name shares
// one mutex.
#pragma once

#include <mutex>
#include <string>

namespace kit {

class NamedLock {
public:
    static std::recursive_mutex &get(const char *name);
};

// Lock-order checking. The library's locks have a documented order:
//   "Display_Callback", a context lock, "YUVImage", "VOutDisplayObject_RenderTexture";
//   a context lock, "OSDMessage", "VOutSubpicObject"; "OSDMessage", "VOutTextRender_BeginTask",
//   "VOutTextRender_Rendering"; "YUVImage" and "OSDMessage" are never held together, and
//   nothing waits for a context lock while holding either.
// When checking is on, taking a lock out of that order logs one line naming both locks and
// counts a violation. On by default in debug builds.
namespace lockorder {
bool enabled();
void setEnabled(bool on);
// Calls around a blocking acquisition and a release; `name` must outlive the hold.
void willAcquire(const char *name, const void *lock);
void released(const void *lock);
int violations();
// Every thread's held locks, one line per thread that holds any.
std::string heldLocksReport();
} // namespace lockorder

// RAII hold of a named lock.
class NamedLockGuard {
public:
    explicit NamedLockGuard(const char *name) : m_(NamedLock::get(name)) {
        if (lockorder::enabled()) {
            lockorder::willAcquire(name, &m_);
            checked_ = true;
        }
        m_.lock();
    }
    ~NamedLockGuard() {
        m_.unlock();
        if (checked_) lockorder::released(&m_);
    }
    NamedLockGuard(const NamedLockGuard &) = delete;
    NamedLockGuard &operator=(const NamedLockGuard &) = delete;

private:
    std::recursive_mutex &m_;
    bool checked_ = false;
};

} // namespace kit
