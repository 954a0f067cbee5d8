#include "NamedLock.h"

#include <map>
#include <memory>
#include <string>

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

} // namespace kit
