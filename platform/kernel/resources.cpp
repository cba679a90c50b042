#include "platform/kernel/resources.h"

#include <mutex>
#include <vector>

namespace platform {
namespace {
std::mutex g_lock;
std::vector<Resource> g_resources;
} // namespace

void RegisterResources(std::span<const Resource> table) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (const auto& r : table) {
        bool replaced = false;
        for (auto& existing : g_resources)
            if (existing.type == r.type && existing.id == r.id) {
                existing = r;
                replaced = true;
            }
        if (!replaced)
            g_resources.push_back(r);
    }
}

const Resource* FindResource(ResourceType type, int id) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (const auto& r : g_resources)
        if (r.type == type && r.id == id)
            return &r;
    return nullptr;
}

} // namespace platform
