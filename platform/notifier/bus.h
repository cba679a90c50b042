// Owning handles for sd-bus objects, so that no path of a call forgets a reference: a connection is flushed
// and closed when its handle goes, a slot or a message dropped. They convert to the plain pointer, so the
// library's calls take them as they are; Put() hands a call the place for a new reference.
#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <utility>

namespace platform::notifier {

template <class T, T* (*Unref)(T*)> class BusHandle {
public:
    BusHandle() = default;
    explicit BusHandle(T* owned) : p_(owned) {}
    ~BusHandle() { reset(); }
    BusHandle(BusHandle&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    BusHandle& operator=(BusHandle&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    BusHandle(const BusHandle&) = delete;
    BusHandle& operator=(const BusHandle&) = delete;

    T* get() const { return p_; }
    operator T*() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For a call that gives a new reference through T**: what was held goes first.
    T** Put() {
        reset();
        return &p_;
    }
    void reset(T* owned = nullptr) {
        if (p_)
            Unref(p_);
        p_ = owned;
    }

private:
    T* p_ = nullptr;
};

using Bus = BusHandle<sd_bus, sd_bus_flush_close_unref>;
using Slot = BusHandle<sd_bus_slot, sd_bus_slot_unref>;
using Message = BusHandle<sd_bus_message, sd_bus_message_unref>;

// A reference of our own to a message the library lends to a callback, to answer it later.
inline Message Keep(sd_bus_message* lent) {
    return Message(sd_bus_message_ref(lent));
}

// An error that a call may fill in, freed when it goes.
struct BusError : sd_bus_error {
    BusError() : sd_bus_error(SD_BUS_ERROR_NULL) {}
    ~BusError() { sd_bus_error_free(this); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
};

// A client connection to the bus at `address`; empty: the session bus of this login. 0, or a negative errno.
int ConnectBus(const std::string& address, Bus* out);

} // namespace platform::notifier
