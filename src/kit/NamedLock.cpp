#include "NamedLock.h"

#include "Log.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace kit {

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

namespace lockorder {
namespace {

#ifdef NDEBUG
std::atomic<bool> g_enabled{false};
#else
std::atomic<bool> g_enabled{true};
#endif
std::atomic<int> g_violations{0};

// Rank in the documented order; 0 for locks outside it (not checked). Locks of equal rank
// are never held together.
int rankOf(const char *name) {
    struct Entry {
        const char *name;
        int rank;
    };
    static const Entry table[] = {
        {"Display_Callback", 10},
        {"context lock", 20},
        {"YUVImage", 30},
        {"OSDMessage", 30},
        {"VOutDisplayObject_RenderTexture", 40},
        {"VOutSubpicObject", 40},
        {"VOutTextRender_BeginTask", 50},
        {"VOutTextRender_Rendering", 60},
    };
    for (const Entry &e : table)
        if (std::strcmp(e.name, name) == 0) return e.rank;
    return 0;
}

struct Held {
    const char *name;
    const void *lock;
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

void willAcquire(const char *name, const void *lock) {
    ThreadState &t = self();
    std::lock_guard<std::mutex> g(t.m);
    for (Held &h : t.held)
        if (h.lock == lock) {
            ++h.depth; // re-entry is always allowed
            return;
        }
    const int rank = rankOf(name);
    if (rank) {
        for (const Held &h : t.held) {
            const int heldRank = rankOf(h.name);
            if (heldRank && heldRank >= rank) {
                g_violations.fetch_add(1);
                log("lock order: taking \"%s\" while holding \"%s\"", name, h.name);
                break;
            }
        }
    }
    t.held.push_back(Held{name, lock, 1});
}

void released(const void *lock) {
    ThreadState &t = self();
    std::lock_guard<std::mutex> g(t.m);
    for (auto it = t.held.rbegin(); it != t.held.rend(); ++it)
        if (it->lock == lock) {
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
