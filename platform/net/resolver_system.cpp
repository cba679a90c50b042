// The blocking lookups of the system resolver: one lookup object each, waited on until it answers, so
// nothing of a lookup is left in the resolver library once the call returns.
#include "platform/net/resolver.h"
#include "platform/net/reverse_lookups.h"

namespace platform {
namespace {

bool LookUpAndWait(const BYTE* address, bool ipv6, std::string& name) {
    ReverseLookups lookups;
    bool ended = false, found = false;
    lookups.AskSystem(address, ipv6, [&](bool named, const std::string& text) {
        ended = true;
        found = named;
        if (named)
            name = text;
    });
    while (!ended)
        lookups.Wait(-1); // the resolver's own time-outs end it
    return found;
}

} // namespace

bool SystemReverseLookup(DWORD addressNetOrder, std::string& name) {
    return LookUpAndWait(reinterpret_cast<const BYTE*>(&addressNetOrder), false, name);
}

bool SystemReverseLookup6(const BYTE* address, std::string& name) {
    return LookUpAndWait(address, true, name);
}

} // namespace platform
