#include "platform/kernel/handles.h"

namespace platform {

HANDLE HandleTable::Add(std::shared_ptr<KernelObject> object) {
    std::lock_guard<std::mutex> hold(lock_);
    HANDLE h = next_;
    next_ += 4; // Windows hands out multiples of four
    objects_[h] = std::move(object);
    return h;
}

std::shared_ptr<KernelObject> HandleTable::Get(HANDLE handle) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
}

bool HandleTable::Remove(HANDLE handle) {
    std::lock_guard<std::mutex> hold(lock_);
    return objects_.erase(handle) != 0;
}

HandleTable& Handles() {
    static auto* table = new HandleTable(); // never destroyed: detached threads may close handles at exit
    return *table;
}

} // namespace platform
