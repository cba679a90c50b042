// Resources compiled into the executable: a table of (type, id) -> bytes that the program's resource
// library registers at start-up.
//
// Threads: the tables are registered at start-up, before other threads look resources up, since a later
// registration may move the entries a lookup returned; after that FindResource may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

enum class ResourceType { Dialog, Menu, IconGroup, Html, String };

struct Resource {
    ResourceType type;
    int id;
    const void* data; // bytes, or the structured template of its type
    std::size_t size;
};

void RegisterResources(std::span<const Resource> table);
const Resource* FindResource(ResourceType type, int id);

} // namespace platform
