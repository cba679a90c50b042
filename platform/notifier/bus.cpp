/*
 * Connects through a local handle and moves it out only on success, so a failure leaves the
 * caller's handle untouched.
 */
#include "platform/notifier/bus.h"

namespace platform::notifier {

int ConnectBus(const std::string& address, Bus* out) {
    Bus bus;
    int r = 0;
    if (address.empty()) {
        r = sd_bus_open_user(bus.Put());
    } else {
        r = sd_bus_new(bus.Put());
        if (r >= 0)
            r = sd_bus_set_address(bus, address.c_str());
        // Must precede sd_bus_start, which then sends the bus its Hello.
        if (r >= 0)
            r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0)
            r = sd_bus_start(bus);
    }
    if (r < 0)
        return r;
    *out = std::move(bus);
    return 0;
}

} // namespace platform::notifier
