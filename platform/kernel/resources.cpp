/*
 * Keeps one process-wide list in which a (type, id) pair occurs once; registration replaces or
 * appends entries, and lookup scans the list and returns a pointer into it, not a copy.
 */
#include "platform/kernel/resources.h"

#include <mutex>
#include <vector>

namespace platform {
namespace {
std::mutex g_lock;
std::vector<Resource>& Resources() {
    static auto* resources = new std::vector<Resource>(); // usable by global objects at any time
    return *resources;
}
} // namespace

void RegisterResources(std::span<const Resource> table) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (const auto& r : table) {
        bool replaced = false;
        for (auto& existing : Resources())
            if (existing.type == r.type && existing.id == r.id) {
                // Overwritten in place, so a pointer returned earlier for this pair now shows the
                // new data.
                existing = r;
                replaced = true;
            }
        if (!replaced)
            Resources().push_back(r);
    }
}

const Resource* FindResource(ResourceType type, int id) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (const auto& r : Resources())
        if (r.type == type && r.id == id)
            return &r;
    return nullptr;
}

} // namespace platform
