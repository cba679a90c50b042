// The process's table of kernel object handles (threads and the like).
//
// Threads: any thread may add, get and remove handles; the table is locked. An object stays alive for
// whoever got it from Get, also once its handle is removed.
#pragma once

#include "platform/kernel/win_types.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform {

struct KernelObject {
    virtual ~KernelObject() = default;
    virtual DWORD Wait(DWORD milliseconds) = 0;
};

class HandleTable {
public:
    HANDLE Add(std::shared_ptr<KernelObject> object);
    std::shared_ptr<KernelObject> Get(HANDLE handle) const;
    bool Remove(HANDLE handle);

private:
    mutable std::mutex lock_;
    std::map<HANDLE, std::shared_ptr<KernelObject>> objects_;
    HANDLE next_ = 0x100;
};

HandleTable& Handles();

} // namespace platform
