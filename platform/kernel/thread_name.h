// Names the calling thread (at most 15 characters are kept), so that top -H and a debugger show who is who.
#pragma once

namespace platform {

void NameCurrentThread(const char* name);

} // namespace platform
