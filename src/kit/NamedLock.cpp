// SPDX-License-Identifier: MIT
#include "NamedLock.h"

#include "Log.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace kit {

// Keeps one process-wide recursive mutex per name and, separately, checks that each thread takes
// ranked locks in rising order. A guard calls willAcquire before it blocks on the mutex and
// released after unlocking; in between, the lock has an entry in the thread's own held list. A
// registry of those lists lets heldLocksReport read them from another thread. A violation is
// logged and counted, but the lock is taken all the same.
std::recursive_mutex &NamedLock::get(const char *name) {
    // Locks live for the whole process; the registry itself is never torn down so that
    // threads still running at exit can use them.
    static std::mutex *registryMutex = new std::mutex;
    static auto *registry = new std::map<std::string, std::unique_ptr<std::recursive_mutex>>;
    std::lock_guard<std::mutex> g(*registryMutex);
    auto &slot = (*registry)[name ? name : ""];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    return *slot;
}

std::recursive_mutex &NamedLock::mutex() const {
    std::recursive_mutex *m = mutex_.load(std::memory_order_acquire);
    if (!m) {
        // Threads that race here all get the registry's one mutex of the name.
        m = &get(name_);
        mutex_.store(m, std::memory_order_release);
    }
    return *m;
}

namespace lockorder {
namespace {

#ifdef NDEBUG
std::atomic<bool> g_enabled{false};
#else
std::atomic<bool> g_enabled{true};
#endif
std::atomic<int> g_violations{0};

// Registered ranks: a list that only grows, so that the checker reads it without a lock.
struct Rank {
    std::string name;
    int rank;
    const Rank *next;
};

class Ranks {
public:
    Ranks() { // kit's own
        add(kGLLockName, kGLLockRank);
        add(kContextLockName, kContextLockRank);
    }

    bool add(const char *name, int rank) {
        // 0 stands for no rank yet, as registerRank lets only ranks above 0 through. With "A" at
        // 5, a second 5 returns true, while 7 leaves the 5 in place and returns false.
        int had = 0;
        {
            std::lock_guard<std::mutex> g(m_);
            for (const Rank *r = head_.load(std::memory_order_acquire); r && !had; r = r->next)
                if (r->name == name) had = r->rank;
            if (!had) {
                // The node is complete before the release store publishes it, so readers that load
                // the head with acquire need no lock.
                head_.store(new Rank{name, rank, head_.load(std::memory_order_relaxed)}, std::memory_order_release);
                return true;
            }
        }
        if (had == rank) return true;
        // Logged with m_ let go: the line may reach the handler within this call, and a handler
        // that registers a rank needs m_.
        log(LogLevel::Warning, "lock order: \"%s\" has rank %d already; %d refused", name, had, rank);
        return false;
    }

    int of(const char *name) const {
        for (const Rank *r = head_.load(std::memory_order_acquire); r; r = r->next)
            if (r->name == name) return r->rank;
        return 0;
    }

private:
    std::mutex m_; // registrations
    std::atomic<const Rank *> head_{nullptr};
};

// Never torn down: threads still running at exit take and check locks.
Ranks &ranks() {
    static auto *r = new Ranks;
    return *r;
}

struct Held {
    const char *name;
    const void *lock;
    int rank;
    int depth;
};

struct ThreadState {
    std::thread::id id = std::this_thread::get_id();
    std::mutex m; // guards `held` against the report
    std::vector<Held> held;
};

std::mutex &registryMutex() {
    static auto *m = new std::mutex;
    return *m;
}
std::vector<ThreadState *> &registry() {
    static auto *r = new std::vector<ThreadState *>;
    return *r;
}

// Takes the state out of the registry before freeing it, under the mutex the report holds
// throughout, so the report never meets a freed state.
struct ThreadSlot {
    ThreadState *state = nullptr;
    ~ThreadSlot() {
        if (!state) return;
        std::lock_guard<std::mutex> g(registryMutex());
        auto &r = registry();
        r.erase(std::remove(r.begin(), r.end(), state), r.end());
        delete state;
    }
};
thread_local ThreadSlot t_slot;

ThreadState &self() {
    if (!t_slot.state) {
        t_slot.state = new ThreadState;
        std::lock_guard<std::mutex> g(registryMutex());
        registry().push_back(t_slot.state);
    }
    return *t_slot.state;
}

} // namespace

bool enabled() { return g_enabled.load(std::memory_order_relaxed); }
void setEnabled(bool on) { g_enabled.store(on, std::memory_order_relaxed); }
int violations() { return g_violations.load(); }

bool registerRank(const char *name, int rank) {
    if (!name) return false;
    if (rank <= 0) {
        log(LogLevel::Warning, "lock order: rank %d for \"%s\" refused; ranks are above 0", rank, name);
        return false;
    }
    return ranks().add(name, rank);
}

int rankOf(const char *name) { return name ? ranks().of(name) : 0; }

void willAcquire(const char *name, const void *lock) {
    // Comes before t.m is locked, since a thread's first call takes the registry mutex, and
    // heldLocksReport locks that one before any t.m.
    ThreadState &t = self();
    const char *conflict = nullptr;
    {
        std::lock_guard<std::mutex> g(t.m);
        for (Held &h : t.held)
            if (h.lock == lock) {
                ++h.depth; // re-entry is always allowed
                return;
            }
        const int rank = rankOf(name);
        if (rank) {
            for (const Held &h : t.held) {
                // Holding "context lock" (20) and taking "GL" (19) conflicts, as 20 >= 19; the
                // other way round 19 >= 20 is false and passes. Equal ranks conflict, and a held
                // lock of rank 0 is skipped.
                if (h.rank && h.rank >= rank) {
                    conflict = h.name;
                    break;
                }
            }
        }
        // Added even after a conflict, so that released finds it. The entry precedes the actual
        // locking, so a report also lists a lock the thread is still waiting for.
        t.held.push_back(Held{name, lock, rank, 1});
    }
    if (conflict) {
        g_violations.fetch_add(1);
        // The thread holds a ranked lock, so the line waits until it has let its locks go.
        log(LogLevel::Error, "lock order: taking \"%s\" while holding \"%s\"", name, conflict);
    }
}

void released(const void *lock) {
    ThreadState &t = self();
    std::lock_guard<std::mutex> g(t.m);
    for (auto it = t.held.rbegin(); it != t.held.rend(); ++it)
        if (it->lock == lock) {
            // A reverse iterator's base() is one element further on, hence std::next: for the last
            // of 3 entries, it.base() is the end and std::next(it).base() is index 2.
            if (--it->depth == 0) t.held.erase(std::next(it).base());
            return;
        }
}

std::string heldLocksReport() {
    std::ostringstream out;
    std::lock_guard<std::mutex> g(registryMutex());
    for (ThreadState *t : registry()) {
        std::lock_guard<std::mutex> tg(t->m);
        if (t->held.empty()) continue;
        out << "thread " << t->id << " holds";
        for (const Held &h : t->held) out << " \"" << h.name << "\"";
        out << "\n";
    }
    return out.str();
}

} // namespace lockorder
} // namespace kit
